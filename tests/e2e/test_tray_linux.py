"""The Qt tray of the real binary on an X display: a tray host (trayer, an XEmbed notification
area) on the lane's Xvfb, pairing approved through the desktop prompt with xdotool, the second
instance, the menu's Quit, and the start without a tray host or without a display.

Runs in the X11 lane (DISPLAY set, for example under scripts/run-x11-lane.sh's Xvfb); outside it
the tests that need a display are skipped with the reason. Needs trayer and xdotool there."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

DISPLAY = os.environ.get("DISPLAY", "")
TOKEN = harness.TOKEN
NEED_LANE = "needs the X11 lane (DISPLAY unset): run it under Xvfb, e.g. scripts/run-x11-lane.sh"


def require_tools(*names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        raise AssertionError("missing tools for the tray lane: " + ", ".join(missing) +
                             " (apt-get install -y " + " ".join(missing) + ")")


def xdotool(*args, check=False):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20,
                          check=check)


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def windows_named(name):
    r = xdotool("search", "--name", name)
    return [w for w in r.stdout.split() if w]


class TrayProcess:
    """The binary in tray mode with a private data folder, its configuration at the default
    path (the tray's actions and the desktop approval save there)."""

    def __init__(self, config=None, display=DISPLAY, home=None, binary=None):
        self.binary = os.path.abspath(binary or harness.BINARY)
        self.tmp = None
        if home is None:
            self.tmp = tempfile.TemporaryDirectory(prefix="bc-tray-")
            home = self.tmp.name
        self.home = home
        self.port = harness.free_port()
        self.data = os.path.join(home, ".config", "Belvoran Companion")
        os.makedirs(self.data, exist_ok=True)
        self.config_path = os.path.join(self.data, "belvoran.config.json")
        cfg = {"bind_address": f"0.0.0.0:{self.port}", "api_token": TOKEN, "token_storage": "file",
               "launch_on_startup": False, "device_name": "Lane Desk"}
        cfg.update(config or {})
        if not os.path.exists(self.config_path):
            with open(self.config_path, "w") as f:
                json.dump(cfg, f)
        else:
            with open(self.config_path) as f:
                self.port = int(json.load(f)["bind_address"].rsplit(":", 1)[1])
        self.env = harness.base_env(home)
        if display:
            self.env["DISPLAY"] = display
        else:
            self.env.pop("DISPLAY", None)
        self.log_path = os.path.join(home, f"tray-{time.monotonic_ns()}.log")
        self.proc = None

    def start(self):
        self.log = open(self.log_path, "w")
        # Started from the data folder, so the assets folder is looked up there, not in the build.
        self.proc = subprocess.Popen([self.binary], env=self.env, cwd=self.home,
                                     stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.PIPE, text=True)
        return self

    def wait_exit(self, timeout=30):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("tray did not exit: " + self.output())
        return code, self.proc.stderr.read()

    def output(self):
        try:
            with open(self.log_path) as f:
                return f.read()
        except OSError:
            return ""

    def wait_log(self, text, timeout=20):
        def seen():
            if self.proc.poll() is not None and text not in self.output():
                raise AssertionError(f"tray exited ({self.proc.returncode}) before logging "
                                     f"{text!r}: {self.output()} {self.proc.stderr.read()}")
            return text in self.output()
        wait_for(seen, timeout, repr(text))

    def wait_listening(self, timeout=20):
        def up():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return True
            except OSError:
                return False
        wait_for(up, timeout, f"the API on port {self.port}")

    def request(self, method, path):
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request(method, path, headers={"x-belvoran-token": TOKEN})
            resp = conn.getresponse()
            return resp.status, json.loads(resp.read() or b"null")
        finally:
            conn.close()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(timeout=10)
        if self.proc and self.proc.stderr:
            self.proc.stderr.close()
        if hasattr(self, "log") and not self.log.closed:
            self.log.close()

    def cleanup(self):
        self.stop()
        if self.tmp:
            self.tmp.cleanup()


@unittest.skipIf(harness.WINE, "the Qt tray of the Linux build")
@unittest.skipIf(not os.path.exists(harness.BINARY), "binary not built: " + harness.BINARY)
class WithoutDisplay(unittest.TestCase):
    def test_tray_fails_clearly_without_a_display(self):
        tray = TrayProcess(display=None).start()
        try:
            code, err = tray.wait_exit()
            self.assertEqual(code, 1, tray.output())
            self.assertIn("DISPLAY is not set", err)
            self.assertIn("failed to initialize tray icon", tray.output())
        finally:
            tray.cleanup()

    def test_tray_without_its_qt_module_fails_clearly(self):
        # The Qt shell is a module beside the executable; a copy of the executable alone
        # cannot show the tray and says which file it is missing.
        with tempfile.TemporaryDirectory(prefix="bc-lone-") as lone:
            binary = os.path.join(lone, "belvoran-companion")
            shutil.copy2(harness.BINARY, binary)
            tray = TrayProcess(display=None, binary=binary).start()
            try:
                code, err = tray.wait_exit()
                self.assertEqual(code, 1, tray.output())
                self.assertIn("cannot load the desktop shell module " +
                              os.path.join(lone, "belvoran-companion-qt.so"), err)
            finally:
                tray.cleanup()


@unittest.skipIf(harness.WINE, "the Qt tray of the Linux build")
@unittest.skipIf(not DISPLAY, NEED_LANE)
@unittest.skipIf(not os.path.exists(harness.BINARY), "binary not built: " + harness.BINARY)
class TrayOnX11(unittest.TestCase):
    trayer = None

    @classmethod
    def setUpClass(cls):
        require_tools("trayer", "xdotool")

    @classmethod
    def start_trayer(cls):
        if cls.trayer and cls.trayer.poll() is None:
            return
        cls.trayer = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
             "--height", "32", "--SetDockType", "false", "--transparent", "false"],
            env=dict(os.environ), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        wait_for(lambda: windows_named("panel") or xdotool("search", "--class", "trayer").stdout.split(),
                 15, "the trayer window")
        time.sleep(0.5)  # the tray selection is taken right after the window appears

    @classmethod
    def stop_trayer(cls):
        if cls.trayer and cls.trayer.poll() is None:
            cls.trayer.terminate()
            cls.trayer.wait(timeout=10)
        cls.trayer = None

    @classmethod
    def tearDownClass(cls):
        cls.stop_trayer()

    def test_1_without_a_tray_host_the_tray_fails_with_status_1(self):
        self.stop_trayer()
        tray = TrayProcess().start()
        try:
            code, err = tray.wait_exit()
            self.assertEqual(code, 1, tray.output())
            self.assertIn("no system tray is available", err)
            self.assertIn("failed to initialize tray icon", tray.output())
        finally:
            tray.cleanup()

    def test_2_pairing_is_approved_on_the_desktop(self):
        self.start_trayer()
        tray = TrayProcess().start()
        try:
            tray.wait_log("Belvoran tray icon ready")
            tray.wait_listening()
            status, body = tray.request("GET", "/v1/info")
            self.assertEqual(status, 200, body)
            self.assertFalse(body["data"]["allow_input_commands"])

            status, body = tray.request("POST", "/v1/pairing/activate")
            self.assertEqual(status, 200, body)
            self.assertEqual(body["data"]["status"], "pending_approval")
            prompt = wait_for(lambda: windows_named("Belvoran Pairing Request"), 15,
                              "the pairing prompt")[0]
            # The prompt is always on top and the HTTP side never waited for it.
            status, _ = tray.request("GET", "/v1/health")
            self.assertEqual(status, 200)

            def approved():
                _, info = tray.request("GET", "/v1/info")
                return info["data"]["allow_input_commands"] and info["data"]["allow_power_commands"]

            xdotool("windowfocus", "--sync", prompt)
            xdotool("key", "--window", prompt, "alt+y")
            try:
                wait_for(approved, 5, "approval through alt+y")
            except AssertionError:
                xdotool("windowfocus", "--sync", prompt)
                xdotool("key", "Return")
                wait_for(approved, 10, "approval")
            with open(tray.config_path) as f:
                saved = json.load(f)
            self.assertTrue(saved["allow_input_commands"])
            self.assertTrue(saved["allow_power_commands"])
            tray.wait_log("Belvoran pairing approved on the desktop; input and power control enabled")

            # The once-a-second watcher picks up an edit of the file on disk.
            saved["device_name"] = "Renamed Desk"
            with open(tray.config_path, "w") as f:
                json.dump(saved, f)
            tray.wait_log("Belvoran config changed on disk, reloaded in memory", timeout=10)
            _, info = tray.request("GET", "/v1/info")
            self.assertEqual(info["data"]["device_name"], "Renamed Desk")

            # With input approved, a mouse move reaches the X pointer.
            xdotool("mousemove", "200", "200")
            import http.client
            conn = http.client.HTTPConnection("127.0.0.1", tray.port, timeout=10)
            conn.request("POST", "/v1/command", body=json.dumps({"type": "mouse_move", "delta_x": 37, "delta_y": 21}),
                         headers={"x-belvoran-token": TOKEN, "Content-Type": "application/json"})
            resp = conn.getresponse()
            reply = resp.read()
            conn.close()
            self.assertEqual(resp.status, 200, reply)
            loc = xdotool("getmouselocation", "--shell").stdout
            fields = dict(line.split("=", 1) for line in loc.split() if "=" in line)
            self.assertEqual((int(fields["X"]), int(fields["Y"])), (237, 221))

            # A second instance finds the first and leaves with status 0.
            second = TrayProcess(home=tray.home).start()
            code, _ = second.wait_exit()
            self.assertEqual(code, 0, second.output())
            self.assertIn("Belvoran is already running; exiting this second instance", second.output())
            second.stop()

            # Quit from the menu: a click on the icon opens it; Quit is the last item.
            icon = self.tray_icon_window()
            xdotool("mousemove", "--window", icon, "5", "5")
            xdotool("click", "1")
            time.sleep(0.7)
            xdotool("key", "Up")
            xdotool("key", "Return")
            code, err = tray.wait_exit(timeout=20)
            self.assertEqual(code, 0, tray.output() + err)
            self.assertIn("Belvoran quit requested from tray", tray.output())
        finally:
            tray.cleanup()

    def test_3_pairing_popup_shows_the_token_and_closes(self):
        require_tools("zbarimg", "import", "xwininfo")
        self.start_trayer()
        tray = TrayProcess().start()
        try:
            tray.wait_log("Belvoran tray icon ready")
            icon = self.tray_icon_window()

            def choose_view_item():
                # The first enabled item under the status line.
                xdotool("mousemove", "--window", icon, "5", "5")
                xdotool("click", "1")
                time.sleep(0.7)
                xdotool("key", "Down")
                xdotool("key", "Return")
                time.sleep(0.8)

            def visible():
                return [w for w in windows_named("Belvoran Pairing")
                        if "Belvoran Pairing Request" not in w and "IsViewable" in subprocess.run(
                            ["xwininfo", "-id", w], capture_output=True, text=True).stdout]

            choose_view_item()
            wait_for(visible, 10, "the pairing popup")
            shot = os.path.join(tray.home, "screen.png")
            subprocess.run(["import", "-window", "root", shot], check=True, timeout=30)
            scanned = subprocess.run(["zbarimg", "-q", "--raw", shot], capture_output=True,
                                     text=True, timeout=30).stdout.strip()
            self.assertEqual(scanned, TOKEN)

            xdotool("key", "Escape")
            wait_for(lambda: not visible(), 5, "Escape to close the popup")

            choose_view_item()
            wait_for(visible, 10, "the popup again")
            xdotool("mousemove", "40", "700")
            xdotool("click", "1")
            wait_for(lambda: not visible(), 5, "a click outside to close the popup")

            choose_view_item()
            wait_for(visible, 10, "the popup a third time")
            choose_view_item()
            wait_for(lambda: not visible(), 5, "the menu item to close the popup")
            self.assertNotIn("failed to render pairing popup", tray.output())
        finally:
            tray.cleanup()

    def tray_icon_window(self):
        """The icon embedded in trayer: the smallest visible window inside trayer's panel."""
        panel = (windows_named("panel") or xdotool("search", "--class", "trayer").stdout.split())[0]
        tree = subprocess.run(["xwininfo", "-tree", "-id", panel], capture_output=True, text=True).stdout
        children = [line.split()[0] for line in tree.splitlines()
                    if line.strip().startswith("0x") and "x" in line]
        return children[-1] if children else panel


if __name__ == "__main__":
    unittest.main()
