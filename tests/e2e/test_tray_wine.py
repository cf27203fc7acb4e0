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

            windows = []
            deadline = time.monotonic() + 30
            while not windows and time.monotonic() < deadline:
                found = subprocess.run(["xdotool", "search", "--name", "Belvoran Pairing Request"],
                                       capture_output=True, text=True)
                windows = found.stdout.split()
                time.sleep(0.2)
            self.assertTrue(windows, "the pairing prompt did not appear: " + tray.output())
            # Yes is the prompt's default button.
            subprocess.run(["xdotool", "key", "--window", windows[-1], "Return"], check=True)

            flags = None
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                _, _, body = tray.request("GET", "/v1/info", token=TOKEN)
                data = json.loads(body)["data"]
                flags = (data["allow_input_commands"], data["allow_power_commands"])
                if flags == (True, True):
                    break
                time.sleep(0.2)
            self.assertEqual(flags, (True, True), tray.output())
            self.assertIn("Belvoran pairing approved on the desktop", tray.output())
            status, _, body = tray.request(
                "POST", "/v1/command", body={"type": "mouse_move", "delta_x": 3, "delta_y": 4},
                token=TOKEN)
            self.assertEqual((status, json.loads(body)["message"]), (200, "mouse moved by 3, 4"))


if __name__ == "__main__":
    unittest.main()
