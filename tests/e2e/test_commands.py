"""The command and wake routes of the real headless binary. Wake packets go only to a UDP socket
on 127.0.0.1; no power action is ever requested with the power switch on."""

import json
import socket
import unittest

from harness import TOKEN, Server


def envelope(ok, message):
    return json.dumps({"ok": ok, "message": message}, separators=(",", ":")).encode()


class CommandEndpointTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(config={"allow_input_commands": True}).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def receive_wake(self, path, body_for_port):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as rx:
            rx.bind(("127.0.0.1", 0))
            rx.settimeout(10)
            port = rx.getsockname()[1]
            status, _, body = self.server.request("POST", path, body=body_for_port(port),
                                                  token=TOKEN)
            self.assertEqual((status, body), (200, envelope(True, "wake packet sent")))
            packet, _ = rx.recvfrom(2048)
        return packet

    def test_wake_packet_reaches_a_loopback_socket(self):
        mac = bytes.fromhex("a0b1c2d3e4f5")
        for path, body in [
            ("/v1/wake", lambda p: {"mac": "A0-B1-C2-D3-E4-F5", "broadcast": "127.0.0.1", "port": p}),
            ("/v1/command", lambda p: {"type": "wake", "mac": "a0b1.c2d3.e4f5",
                                       "broadcast": "127.0.0.1", "port": p}),
        ]:
            packet = self.receive_wake(path, body)
            self.assertEqual(packet, b"\xff" * 6 + mac * 16)

    def test_bad_mac_is_400(self):
        status, _, body = self.server.request(
            "POST", "/v1/wake", body={"mac": "00:11:22", "broadcast": "127.0.0.1"}, token=TOKEN)
        self.assertEqual(status, 400)
        self.assertFalse(json.loads(body)["ok"])

    def test_checks_in_order(self):
        cases = [
            # No token: 401 before anything else the handler does.
            ({"type": "mouse_move", "delta_x": 1, "delta_y": 2}, None, 401, "unauthorized"),
            # The pre-logon service refuses input even though the switch is on.
            ({"type": "mouse_move", "delta_x": 1, "delta_y": 2}, TOKEN, 403,
             "input commands are not available from the pre-logon service"),
            ({"type": "text_input", "text": "x"}, TOKEN, 403,
             "input commands are not available from the pre-logon service"),
            ({"type": "system", "action": "lock"}, TOKEN, 403,
             "power commands are disabled in the config"),
        ]
        for body, token, status, message in cases:
            got, _, data = self.server.request("POST", "/v1/command", body=body, token=token)
            self.assertEqual((got, data), (status, envelope(False, message)), body)


if __name__ == "__main__":
    unittest.main()
