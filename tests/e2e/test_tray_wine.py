"""The Windows tray of the .exe under Wine with Xvfb (the Windows lane): the tray serves the API,
a second instance exits with status 0, and a pairing prompt answered Yes with xdotool switches on
input and power control."""

import json
import os
import shutil
import subprocess
import time
import unittest

import harness
from harness import TOKEN, Server


@unittest.skipUnless(harness.WINE and os.environ.get("DISPLAY"), "Windows lane (Wine with a display)")
@unittest.skipUnless(shutil.which("xdotool"), "xdotool is missing: apt-get install -y xdotool")
class WineTray(unittest.TestCase):
    def test_tray_pairs_with_desktop_approval_and_refuses_a_second_instance(self):
        tray = Server(args=())
        tray.env["DISPLAY"] = os.environ["DISPLAY"]
        with tray:
            second = subprocess.run(harness.command(*tray.args), env=tray.env,
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                    timeout=120)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertIn("Belvoran is already running; exiting this second instance", second.stdout)

            status, _, body = tray.request("POST", "/v1/pairing/activate", token=TOKEN)
            self.assertEqual(status, 200, body)
            self.assertEqual(json.loads(body)["data"]["status"], "pending_approval")

            # Yes is the prompt's default button. The box may be found while Wine is still
            # creating it (the key is then lost or refused), so Return goes to every visible
            # prompt again until the approval shows.
            flags, seen = None, False
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                for window in xdo("search", "--onlyvisible", "--name",
                                  "Belvoran Pairing Request").split():
                    seen = True
                    xdo("key", "--window", window, "Return")
                time.sleep(0.5)
                _, _, body = tray.request("GET", "/v1/info", token=TOKEN)
                data = json.loads(body)["data"]
                flags = (data["allow_input_commands"], data["allow_power_commands"])
                if flags == (True, True):
                    break
            self.assertTrue(seen, "the pairing prompt did not appear: " + tray.output())
            self.assertEqual(flags, (True, True), tray.output())
            self.assertIn("Belvoran pairing approved on the desktop", tray.output())
            status, _, body = tray.request(
                "POST", "/v1/command", body={"type": "mouse_move", "delta_x": 3, "delta_y": 4},
                token=TOKEN)
            self.assertEqual((status, json.loads(body)["message"]), (200, "mouse moved by 3, 4"))


    def test_pairing_popup_shows_the_token_and_closes(self):
        tools = [t for t in ("zbarimg", "import") if not shutil.which(t)]
        self.assertFalse(tools, "missing tools (apt-get install -y zbar-tools imagemagick)")
        tray = Server(args=())
        tray.env["DISPLAY"] = os.environ["DISPLAY"]
        with tray:
            systray = wait_for_window("Wine System Tray")
            deadline = time.monotonic() + 30
            while "tray icon ready" not in tray.output() and time.monotonic() < deadline:
                time.sleep(0.2)

            def menu_shown():
                # The open menu is an unnamed window of the program (the popup has a name).
                return any(not xdo("getwindowname", w).strip()
                           for w in xdo("search", "--onlyvisible", "--class", "belvoran").split())

            def choose_view_item():
                # Wine's tray window draws its own title bar; the icon sits just below it, and
                # the menu opens at the pointer (the first one can take a while).
                xdo("mousemove", "--window", systray, "10", "32", "click", "3")
                deadline = time.monotonic() + 10
                while not menu_shown() and time.monotonic() < deadline:
                    time.sleep(0.1)
                time.sleep(0.5)
                xdo("mousemove", "--window", systray, "94", "69", "click", "1")

            def popup_open():
                return bool(xdo("search", "--onlyvisible", "--name", "Belvoran Pairing").split())

            def wait_state(want, what):
                deadline = time.monotonic() + 20
                while popup_open() != want and time.monotonic() < deadline:
                    time.sleep(0.2)
                self.assertEqual(popup_open(), want, what + ": " + tray.output())

            choose_view_item()
            wait_state(True, "the popup did not open")
            shot = os.path.join(tray.home, "screen.png")
            subprocess.run(["import", "-window", "root", shot], check=True, timeout=30)
            scanned = subprocess.run(["zbarimg", "-q", "--raw", shot], capture_output=True,
                                     text=True, timeout=30)
            self.assertEqual(scanned.stdout.strip(), TOKEN)

            xdo("key", "Escape")
            wait_state(False, "Escape did not close the popup")

            choose_view_item()
            wait_state(True, "the popup did not open again")
            # Wine sees only presses on its own windows (not on the bare root window): press on
            # the tray window's title bar, which lies outside the popup.
            xdo("mousemove", "--window", systray, "80", "8", "click", "1")
            wait_state(False, "a click outside did not close the popup")

            choose_view_item()
            wait_state(True, "the popup did not open a third time")
            # The press on the tray icon that opens the menu is not a press outside, and the
            # menu taking the focus does not close it: choosing the item again does.
            time.sleep(1)
            self.assertTrue(popup_open(), "opening the menu closed the popup: " + tray.output())
            choose_view_item()
            wait_state(False, "choosing the item again did not close the popup")


def xdo(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20).stdout


def wait_for_window(name, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = xdo("search", "--name", name).split()
        if found:
            return found[0]
        time.sleep(0.2)
    raise AssertionError(f"no window named {name!r}")


if __name__ == "__main__":
    unittest.main()
