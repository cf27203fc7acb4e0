"""Token checks and lockout, pairing, info and UDP discovery of the headless server, over
loopback only."""

import http.client
import json
import socket
import time
import unittest

from harness import TOKEN, WINE, Server, free_port

PROBE = b"belvoran:discover"


def request_from(server, source_ip, method, path, token=None):
    """A request whose connection comes from another loopback address (another client)."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10,
                                      source_address=(source_ip, 0))
    try:
        headers = {"x-belvoran-token": token} if token is not None else {}
        conn.request(method, path, headers=headers)
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


def envelope(ok, message):
    return json.dumps({"ok": ok, "message": message}, separators=(",", ":")).encode()


UNAUTHORIZED = envelope(False, "unauthorized")


def with_config(server, **changes):
    """Rewrites the configuration file of a server that has not been started yet."""
    with open(server.config_path) as f:
        cfg = json.load(f)
    cfg.update(changes)
    with open(server.config_path, "w") as f:
        json.dump(cfg, f)
    return server


def discovery_server(udp_port, **extra):
    s = Server(config={"device_name": "Desk One"})
    return with_config(s, allow_remote_connections=True, bind_address=f"127.0.0.1:{s.port}",
                       allow_discovery=True, discovery_port=udp_port, **extra)


class Phone:
    """A UDP client on 127.0.0.1; probes go only to 127.0.0.1, never to a broadcast address."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))

    def close(self):
        self.sock.close()

    def send(self, port, payload):
        self.sock.sendto(payload, ("127.0.0.1", port))

    def receive(self, timeout):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recvfrom(4096)
        except (socket.timeout, ConnectionResetError):
            return None

    def pending(self):
        self.sock.setblocking(False)
        try:
            self.sock.recvfrom(4096)
            return True
        except (BlockingIOError, ConnectionResetError):
            return False
        finally:
            self.sock.setblocking(True)


def probe_until_answered(port, payload=PROBE, total=30 if WINE else 10):
    """The responder binds its socket just after the listener: retry until it answers."""
    phone = Phone()
    try:
        deadline = time.monotonic() + total
        while time.monotonic() < deadline:
            phone.send(port, payload)
            got = phone.receive(0.3)
            if got:
                return got
        return None
    finally:
        phone.close()


class LockoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_eight_wrong_tokens_lock_the_address(self):
        ip = "127.0.0.11"
        for i in range(8):
            status, body = request_from(self.server, ip, "GET", "/v1/pairing/check", "wrong")
            self.assertEqual((status, body), (401, UNAUTHORIZED), i)
        # Locked: even the right token gets 429, on every protected route.
        locked = envelope(False, "too many failed attempts; try again in 59 seconds")
        self.assertEqual(request_from(self.server, ip, "GET", "/v1/pairing/check", TOKEN),
                         (429, locked))
        for method, path in (("POST", "/v1/pairing/activate"), ("GET", "/v1/info")):
            status, body = request_from(self.server, ip, method, path, TOKEN)
            self.assertEqual(status, 429)
            self.assertRegex(body.decode(), r'^\{"ok":false,"message":"too many failed attempts; '
                                            r'try again in [1-5]?[0-9] seconds"\}$')
        # Other clients are counted apart; the open routes stay open.
        self.assertEqual(request_from(self.server, "127.0.0.12", "GET", "/v1/pairing/check",
                                      TOKEN), (200, envelope(True, "pairing token accepted")))
        self.assertEqual(request_from(self.server, ip, "GET", "/v1/health")[0], 200)
        # The handlers log nothing, and never the token.
        out = self.server.output()
        self.assertNotIn(TOKEN, out)
        self.assertNotIn("unauthorized", out)

    def test_success_clears_the_count(self):
        ip = "127.0.0.13"
        for _ in range(2):
            for _ in range(7):
                self.assertEqual(request_from(self.server, ip, "GET", "/v1/pairing/check",
                                              "wrong")[0], 401)
            self.assertEqual(request_from(self.server, ip, "GET", "/v1/pairing/check",
                                          TOKEN)[0], 200)

    def test_header_rules(self):
        ip = "127.0.0.14"
        # (Spaces around a header value are HTTP framing, removed before the value is read.)
        cases = [None, TOKEN + "0", TOKEN.upper(), "", TOKEN[:-1], TOKEN[:10] + " " + TOKEN[11:]]
        for token in cases:
            self.assertEqual(request_from(self.server, ip, "GET", "/v1/pairing/check", token),
                             (401, UNAUTHORIZED), repr(token))
        # A byte above 126 in the header is no token at all.
        reply = self.server.raw(b"GET /v1/pairing/check HTTP/1.1\r\nHost: x\r\n"
                                b"x-belvoran-token: " + TOKEN.encode() + b"\xff\r\n"
                                b"Connection: close\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 401"), reply[:80])
        # HEAD runs the check too and answers without a body.
        status, _, body = self.server.request("HEAD", "/v1/pairing/check")
        self.assertEqual((status, body), (401, b""))
        status, _, body = self.server.request("GET", "/v1/pairing/check", token=TOKEN)
        self.assertEqual((status, body), (200, envelope(True, "pairing token accepted")))


class PairingHeadlessTest(unittest.TestCase):
    def test_activation_is_refused_without_a_desktop(self):
        with Server() as server:
            status, _, body = server.request("POST", "/v1/pairing/activate", token="nope")
            self.assertEqual((status, body), (401, UNAUTHORIZED))
            status, headers, body = server.request("POST", "/v1/pairing/activate", token=TOKEN)
            self.assertEqual(status, 403)
            self.assertEqual(headers["content-type"], "application/json")
            self.assertEqual(body, envelope(
                False, "no one is signed in on this computer right now, so pairing cannot be "
                       "confirmed; open the Belvoran tray app on the desktop and try again"))
            self.assertNotIn("pairing confirmation prompt", server.output())
            cfg = server.config_file()
            self.assertFalse(cfg["allow_input_commands"])
            self.assertFalse(cfg["allow_power_commands"])


class InfoTest(unittest.TestCase):
    TAIL = ["wol_port", "bind_address", "discovery_port", "allow_remote_connections",
            "allow_discovery", "allow_input_commands", "allow_power_commands"]
    OPTIONAL = ["interface_name", "mac_address", "subnet_mask", "broadcast_address",
                "ping_address"]

    def check_details(self, data, server):
        keys = list(data)
        self.assertEqual(keys[:2], ["device_name", "local_ip"])
        self.assertEqual(keys[-7:], self.TAIL)
        middle = keys[2:-7]
        self.assertEqual(middle, [k for k in self.OPTIONAL if k in middle])
        self.assertEqual(data["device_name"], "Desk One")
        if "ping_address" in data:
            self.assertEqual(data["ping_address"], data["local_ip"])
            self.assertIn("interface_name", data)
        else:
            self.assertEqual(middle, [])
            self.assertEqual(data["local_ip"], "127.0.0.1")
        self.assertEqual(data["wol_port"], 9)
        if "mac_address" in data:
            self.assertRegex(data["mac_address"], r"^[0-9A-F]{2}(:[0-9A-F]{2})*$")

    def test_open_info_counts_nothing(self):
        with Server(config={"device_name": "Desk One", "require_auth_for_info": False,
                            "allow_discovery": True}) as server:
            for _ in range(10):
                status, _, body = server.request("GET", "/v1/info")
                self.assertEqual(status, 200)
            doc = json.loads(body)
            self.assertEqual(list(doc), ["ok", "message", "data"])
            self.assertEqual((doc["ok"], doc["message"]), (True, "companion details"))
            data = doc["data"]
            self.check_details(data, server)
            # Remote access is off: the loopback listener, and discovery reported off.
            self.assertEqual(data["bind_address"], f"127.0.0.1:{server.port}")
            self.assertEqual(data["discovery_port"], 41234)
            self.assertFalse(data["allow_remote_connections"])
            self.assertFalse(data["allow_discovery"])
            self.assertFalse(data["allow_input_commands"])
            self.assertFalse(data["allow_power_commands"])
            # Ten open requests counted nothing: seven failures still do not lock.
            for _ in range(7):
                self.assertEqual(server.request("GET", "/v1/pairing/check")[0], 401)
            self.assertEqual(server.request("GET", "/v1/pairing/check", token=TOKEN)[0], 200)
            self.assertIn("Belvoran UDP discovery disabled until remote access is enabled",
                          server.output())

    def test_info_needs_the_token_by_default(self):
        with Server(config={"device_name": "Desk One"}) as server:
            status, _, body = server.request("GET", "/v1/info")
            self.assertEqual((status, body), (401, UNAUTHORIZED))
            status, _, body = server.request("GET", "/v1/info", token=TOKEN)
            self.assertEqual(status, 200)
            self.check_details(json.loads(body)["data"], server)


class DiscoveryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.udp_port = free_port(socket.SOCK_DGRAM)
        cls.server = discovery_server(cls.udp_port).__enter__()
        cls.first = probe_until_answered(cls.udp_port, PROBE + b"\r\n")

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def answered(self, payload):
        """Sends `payload`, then a valid probe from a second phone; replies come in order, so
        once the second is answered any reply to the first has arrived too."""
        first, second = Phone(), Phone()
        try:
            first.send(self.udp_port, payload)
            second.send(self.udp_port, PROBE)
            self.assertIsNotNone(second.receive(10), "no reply to the control probe")
            time.sleep(0.05)
            return first.pending()
        finally:
            first.close()
            second.close()

    def test_reply_bytes(self):
        self.assertIsNotNone(self.first, "no discovery reply: " + self.server.output())
        payload, sender = self.first
        self.assertEqual(sender, ("127.0.0.1", self.udp_port))
        self.assertNotIn(b" ", payload.replace(b"Desk One", b""))  # compact
        reply = json.loads(payload)
        keys = list(reply)
        self.assertIn(keys, (["device_name", "local_ip", "mac_address", "api_port", "version"],
                             ["device_name", "local_ip", "api_port", "version"]))
        self.assertEqual(reply["device_name"], "Desk One")
        self.assertEqual(reply["api_port"], self.server.port)
        self.assertEqual(reply["version"], "0.1.0")
        socket.inet_aton(reply["local_ip"])
        # The info route agrees and reports discovery on.
        status, _, body = self.server.request("GET", "/v1/info", token=TOKEN)
        data = json.loads(body)["data"]
        self.assertEqual(data["local_ip"], reply["local_ip"])
        self.assertEqual(data.get("mac_address"), reply.get("mac_address"))
        self.assertEqual(data["bind_address"], f"127.0.0.1:{self.server.port}")
        self.assertTrue(data["allow_remote_connections"])
        self.assertTrue(data["allow_discovery"])
        self.assertEqual(data["discovery_port"], self.udp_port)

    def test_probe_rules(self):
        self.assertTrue(self.answered(b"\t " + PROBE + b"  "))
        self.assertTrue(self.answered(b"\xc2\xa0" + PROBE + b"\xe3\x80\x80"))
        self.assertFalse(self.answered(PROBE.upper()))
        self.assertFalse(self.answered(PROBE + b"\x00"))
        self.assertFalse(self.answered(b"hello"))

    def test_oversized_datagram_gets_no_reply(self):
        # Trailing spaces would be trimmed: only the size keeps this probe unanswered.
        self.assertFalse(self.answered(PROBE + b" " * (1025 - len(PROBE))))
        self.assertTrue(self.answered(PROBE + b" " * (1024 - len(PROBE))))
        self.assertIn("failed to receive discovery packet", self.server.output())


class DiscoveryStartTest(unittest.TestCase):
    def test_port_in_use_is_logged_and_the_api_keeps_running(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        holder.bind(("0.0.0.0", 0))
        port = holder.getsockname()[1]
        try:
            with discovery_server(port) as server:
                deadline = time.monotonic() + (30 if WINE else 10)
                while ("failed to bind discovery socket" not in server.output()
                       and time.monotonic() < deadline):
                    time.sleep(0.05)
                out = server.output()
                self.assertIn("failed to bind discovery socket", out)
                line = next(l for l in out.splitlines() if "failed to bind discovery socket" in l)
                self.assertIn("ERROR", line)
                self.assertIn("belvoran_companion::discovery", line)
                self.assertIn(f"port={port}", line)
                self.assertIn("os error", line)
                self.assertEqual(server.request("GET", "/v1/health")[0], 200)
        finally:
            holder.close()

    def test_no_responder_while_remote_access_is_off(self):
        udp_port = free_port(socket.SOCK_DGRAM)
        with Server(config={"allow_discovery": True, "discovery_port": udp_port}) as server:
            self.assertIn("Belvoran UDP discovery disabled until remote access is enabled",
                          server.output())
            phone = Phone()
            try:
                phone.send(udp_port, PROBE)
                self.assertIsNone(phone.receive(0.5))
            finally:
                phone.close()
            # Nothing holds the port.
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                s.bind(("0.0.0.0", udp_port))
            finally:
                s.close()


if __name__ == "__main__":
    unittest.main()
