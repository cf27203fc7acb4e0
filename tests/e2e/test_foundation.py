"""The program's start, its command line and the headless server's basic answers."""

import json
import os
import signal
import unittest

from harness import WINE, Server, host_path, run_once, TOKEN
import tempfile


class CommandLineTest(unittest.TestCase):
    def test_config_path_without_value(self):
        with tempfile.TemporaryDirectory() as home:
            r = run_once(["--headless-server", "--config-path"], home)
            self.assertEqual(r.returncode, 1)
            self.assertIn("--config-path requires a path value", r.stderr)
            self.assertFalse(os.path.exists(os.path.join(home, "belvoran.config.json")))

    @unittest.skipIf(WINE, "Linux data folder rules")
    def test_data_folder_needs_home(self):
        with tempfile.TemporaryDirectory() as home:
            r = run_once(["--headless-server"], home, unset=("HOME", "XDG_CONFIG_HOME"))
            self.assertEqual(r.returncode, 1)
            self.assertIn("HOME", r.stderr)

    @unittest.skipIf(WINE, "Linux data folder rules")
    def test_default_path_is_created_under_xdg_config_home(self):
        with tempfile.TemporaryDirectory() as home:
            # A malformed file at the default path: the start fails and leaves it as it was.
            folder = os.path.join(home, ".config", "Belvoran Companion")
            os.makedirs(folder)
            path = os.path.join(folder, "belvoran.config.json")
            with open(path, "w") as f:
                f.write('{"discovery_port": 70000}')
            r = run_once(["--headless-server"], home)
            self.assertEqual(r.returncode, 1)
            self.assertTrue(r.stderr.strip())
            with open(path) as f:
                self.assertEqual(f.read(), '{"discovery_port": 70000}')

    @unittest.skipIf(WINE, "Linux file modes")
    def test_new_data_folder_and_file_are_private(self):
        with tempfile.TemporaryDirectory() as home:
            folder = os.path.join(home, ".config", "Belvoran Companion")
            # --config-path points elsewhere, yet the default folder is still made.
            r = run_once(["--prepare-install-config", "--config-path",
                          os.path.join(home, "other.json")], home,
                         env_extra={"BELVORAN_SYSTEMD_UNIT_DIR": os.path.join(home, "units"),
                                    "BELVORAN_SYSTEMCTL": "true"})
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
            self.assertEqual(os.stat(os.path.join(home, "other.json")).st_mode & 0o777, 0o600)


class HeadlessServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(config={"device_name": "Desk One"}).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_start_event_and_canonical_file(self):
        out = self.server.output()
        self.assertIn("Belvoran headless server starting", out)
        self.assertIn(f"bind=127.0.0.1:{self.server.port}", out)
        self.assertIn("Belvoran HTTP listener ready", out)
        self.assertNotIn(TOKEN, out)
        cfg = self.server.config_file()
        self.assertEqual(list(cfg), [
            "bind_address", "discovery_port", "discovery_message", "api_token", "token_storage",
            "device_name", "launch_on_startup", "allow_input_commands", "allow_power_commands",
            "allow_remote_connections", "allow_discovery", "require_auth_for_info"])
        self.assertEqual(cfg["device_name"], "Desk One")

    def test_root_and_health(self):
        status, headers, body = self.server.request("GET", "/")
        self.assertEqual((status, body), (200, b'{"ok":true,"message":"Belvoran companion is running"}'))
        self.assertEqual(headers["content-type"], "application/json")
        status, _, body = self.server.request("GET", "/v1/health?x=1")
        self.assertEqual(status, 200)
        self.assertEqual(body, b'{"ok":true,"message":"companion online","data":'
                               b'{"status":"online","device_name":"Desk One","version":"0.1.0"}}')
        status, headers, body = self.server.request("HEAD", "/v1/health")
        self.assertEqual((status, body), (200, b""))

    def test_unknown_paths_and_methods(self):
        for path in ("/v1/health/", "/V1/HEALTH", "/nothing"):
            status, _, body = self.server.request("GET", path)
            self.assertEqual((status, body), (404, b""), path)
        status, headers, body = self.server.request("GET", "/v1/command")
        self.assertEqual((status, headers.get("allow"), body), (405, "POST", b""))
        status, headers, _ = self.server.request("POST", "/v1/health", body="")
        self.assertEqual(status, 405)
        self.assertEqual([m.strip() for m in headers["allow"].split(",")], ["GET", "HEAD"])

    def test_body_rejections_come_before_the_token(self):
        cases = [
            ({"Content-Type": "text/plain"}, '{"type":"mouse_move","delta_x":1,"delta_y":1}', 415,
             "Expected request with `Content-Type: application/json`"),
            ({"Content-Type": "application/json"}, "x" * 8193, 413,
             "Failed to buffer the request body: length limit exceeded"),
            ({"Content-Type": "application/json"}, '{"type":', 400,
             "Failed to parse the request body as JSON: "),
            ({"Content-Type": "application/json; charset=utf-8"}, '{"type":"fly"}', 422,
             "Failed to deserialize the JSON body into the target type: "),
            ({"Content-Type": "application/json"}, '{"type":"mouse_move","delta_x":5}', 422,
             "Failed to deserialize the JSON body into the target type: "),
        ]
        for headers, body, status, text in cases:
            got, h, data = self.server.request("POST", "/v1/command", body=body, headers=headers)
            self.assertEqual(got, status, data)
            self.assertTrue(data.decode().startswith(text), data)
            self.assertEqual(h["content-type"], "text/plain; charset=utf-8")

    def test_malformed_request_gets_400_and_server_keeps_serving(self):
        reply = self.server.raw(b"NOT A REQUEST\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 400"), reply)
        reply = self.server.raw(b"GET / HTTP/1.1\r\nBad Header Line\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 400"), reply)
        status, _, _ = self.server.request("GET", "/v1/health")
        self.assertEqual(status, 200)

    def test_oversized_header_block(self):
        reply = self.server.raw(b"GET / HTTP/1.1\r\nX-Big: " + b"a" * 9000 + b"\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 431"), reply[:100])


@unittest.skipIf(WINE, "POSIX signals")
class SignalTest(unittest.TestCase):
    def test_sigterm_and_sigint_end_with_status_zero(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with Server() as server:
                self.assertEqual(server.request("GET", "/")[0], 200)
                self.assertEqual(server.stop(sig), 0)


if __name__ == "__main__":
    unittest.main()
