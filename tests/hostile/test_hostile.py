"""Hostile clients against the real headless binary, loopback only, bounded in count and time.

BC_BINARY names the binary (default build/linux/belvoran-companion); with BC_WINE=1 it is the
Windows .exe run under Wine, where the process's descriptors and resident memory cannot be read
from /proc and those checks are left out. Cases that must wait for the server's 10 s header or
body deadline run side by side in threads, so the suite takes about a minute. Power commands stay
switched off in every configuration used here."""

import concurrent.futures
import http.client
import json
import os
import resource
import socket
import statistics
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
import harness  # noqa: E402
from harness import TOKEN, Server  # noqa: E402

HEADER_DEADLINE = 10  # seconds: the server's time for a request's header block
CAP = 256             # the server's open-connection cap
CONFIG = {"allow_input_commands": True, "allow_power_commands": False}


# The Windows process under Wine keeps its sockets partly in wineserver: /proc says nothing
# useful about them, so these checks run on Linux only.
PROC_CHECKS = not harness.WINE


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def rss_kib(pid):
    if not PROC_CHECKS:
        return 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def wait_until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def status_of(reply):
    """The status code of a raw HTTP reply, or None when the server sent nothing."""
    if not reply.startswith(b"HTTP/1."):
        return None
    return int(reply.split(b" ", 2)[1])


class Raw:
    """A raw TCP client that records how the server answered and when it closed."""

    def __init__(self, port, source="127.0.0.1", timeout=HEADER_DEADLINE + 8):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                             source_address=(source, 0))

    def send(self, data):
        try:
            self.sock.sendall(data)
            return True
        except OSError:  # reset or broken pipe: the server has closed
            return False

    def read_until_closed(self):
        chunks = []
        try:
            while True:
                b = self.sock.recv(65536)
                if not b:
                    break
                chunks.append(b)
        except OSError:
            pass
        return b"".join(chunks)

    def read_reply_head(self):
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                b = self.sock.recv(4096)
                if not b:
                    break
                data += b
        except OSError:
            pass
        return data

    def close(self):
        self.sock.close()


class HostileClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 4096:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(4096, hard), hard))
        cls.server = Server(config=CONFIG).__enter__()
        cls.pid = cls.server.proc.pid

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def setUp(self):
        self.assertIsNone(self.server.proc.poll(), "the server has exited")

    def tearDown(self):
        self.assertIsNone(self.server.proc.poll(), "the server crashed: " + self.server.output())
        status, _, _ = self.server.request("GET", "/v1/health", timeout=10)
        self.assertEqual(status, 200)

    def request(self, method, path, body=None, headers=None, source="127.0.0.1", timeout=15):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=timeout,
                                          source_address=(source, 0))
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    # -- connections -------------------------------------------------------------------------

    def test_idle_connection_flood(self):
        count = (lambda: fd_count(self.pid)) if PROC_CHECKS else (lambda: 0)
        baseline = count()
        socks = []
        try:
            def connect(_):
                s = socket.socket()
                s.settimeout(10)
                try:
                    s.connect(("127.0.0.1", self.server.port))
                except OSError:
                    s.close()
                    return None
                return s

            with concurrent.futures.ThreadPoolExecutor(32) as pool:
                socks = [s for s in pool.map(connect, range(1000)) if s]
            time.sleep(0.5)
            during = count()
            # A fresh client is still answered while a thousand connections sit idle.
            status, _, body = self.server.request("GET", "/v1/health", timeout=10)
            self.assertEqual(status, 200, body)
            # The cap holds: the server never holds more than CAP connections (plus slack for
            # ones being closed).
            self.assertLessEqual(during - baseline, CAP + 16, f"{during} fds, baseline {baseline}")
        finally:
            for s in socks:
                s.close()
        self.assertTrue(wait_until(lambda: count() <= baseline, 15),
                        f"descriptors {count()} after the flood, baseline {baseline}")

    def test_framing_abuse(self):
        """Each case runs in its own thread; the slow ones wait out the header deadline together."""
        port = self.server.port
        valid = f"x-belvoran-token: {TOKEN}\r\nContent-Type: application/json\r\n"
        rss_before = rss_kib(self.pid)

        def slowloris():
            c = Raw(port)
            start = time.monotonic()
            c.send(b"GET /v1/health HTTP/1.1\r\n")
            for ch in b"X-Slow: " + b"a" * 100:
                if not c.send(bytes([ch])):
                    break
                c.sock.settimeout(3)
                try:
                    if c.sock.recv(4096) == b"":
                        break
                except socket.timeout:
                    continue
                except OSError:
                    break
                break
            elapsed = time.monotonic() - start
            c.close()
            return ("closed", elapsed)

        def no_line_end():
            c = Raw(port)
            sent = 0
            chunk = b"A" * 65536
            while sent < 10 * 1024 * 1024 and c.send(chunk):
                sent += len(chunk)
            reply = c.read_until_closed()
            c.close()
            return ("status", status_of(reply), sent)

        def long_request_line():
            c = Raw(port)
            c.send(b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: x\r\n\r\n")
            reply = c.read_until_closed()
            c.close()
            return ("status", status_of(reply))

        def many_fields():
            c = Raw(port)
            fields = b"".join(b"X-F%d: 1\r\n" % i for i in range(120))
            c.send(b"GET /v1/health HTTP/1.1\r\nHost: x\r\n" + fields + b"\r\n")
            reply = c.read_until_closed()
            c.close()
            return ("status", status_of(reply))

        def declared(length):
            def case():
                c = Raw(port)
                c.send((f"POST /v1/command HTTP/1.1\r\nHost: x\r\n{valid}"
                        f"Content-Length: {length}\r\n\r\n").encode())
                start = time.monotonic()
                reply = c.read_reply_head()  # no body byte is ever sent
                elapsed = time.monotonic() - start
                c.close()
                return ("early", status_of(reply), elapsed)
            return case

        def chunked():
            c = Raw(port)
            c.send((f"POST /v1/command HTTP/1.1\r\nHost: x\r\n{valid}"
                    "Transfer-Encoding: chunked\r\n\r\n").encode())
            c.send(b"4000\r\n" + b"a" * 9000)  # more than the limit, the chunk left unfinished
            start = time.monotonic()
            reply = c.read_reply_head()
            elapsed = time.monotonic() - start
            c.close()
            return ("early", status_of(reply), elapsed)

        cases = {
            "slowloris": (slowloris, None),
            "10 MB without a line end": (no_line_end, {400, 431, None}),
            "request line over 8 KiB": (long_request_line, {414, 431, None}),
            "more than 100 header fields": (many_fields, {431, None}),
            "Content-Length: 8193": (declared(8193), {413}),
            "Content-Length: 4294967295": (declared(4294967295), {413}),
            "oversized chunked body": (chunked, {413}),
        }
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            futures = {name: pool.submit(fn) for name, (fn, _) in cases.items()}
            results = {name: f.result(timeout=HEADER_DEADLINE + 30) for name, f in futures.items()}

        for name, (_, allowed) in cases.items():
            with self.subTest(name):
                result = results[name]
                if result[0] == "closed":
                    # Closed at the header deadline, not before and not much later.
                    self.assertGreaterEqual(result[1], HEADER_DEADLINE - 1, result)
                    self.assertLessEqual(result[1], HEADER_DEADLINE + 5, result)
                elif result[0] == "early":
                    self.assertIn(result[1], allowed, result)
                    self.assertLess(result[2], 5, "413 must come before the body is read")
                else:
                    self.assertIn(result[1], allowed, result)
        # Bounded memory: nothing near the 10 MB that was sent stays resident.
        self.assertLess(rss_kib(self.pid) - rss_before, 8 * 1024)

    # -- bodies ------------------------------------------------------------------------------

    MALFORMED = [
        ("truncated", b'{"type":"mouse_move","delta_x":1,'),
        ("truncated string", b'{"type":"key_press","key":"ctr'),
        ("10,000-deep arrays", b"[" * 10000 + b"]" * 10000),
        ("10,000-deep objects", b'{"a":' * 10000 + b"1" + b"}" * 10000),
        ("10,000-deep unclosed", b"[" * 10000),
        ("invalid UTF-8", b'{"type":"key_press","key":"\xff\xfe"}'),
        ("overlong UTF-8", b'{"type":"key_press","key":"\xc0\xaf"}'),
        ("overlong NUL", b'{"type":"text_input","text":"a\xc0\x80b"}'),
        ("encoded surrogate", b'{"type":"text_input","text":"\xed\xa0\x80"}'),
        ("lone high surrogate", b'{"type":"text_input","text":"\\ud800"}'),
        ("lone low surrogate", b'{"type":"text_input","text":"\\udc00x"}'),
        ("raw NUL in a string", b'{"type":"text_input","text":"a\x00b"}'),
        ("huge integer", b'{"type":"mouse_move","delta_x":' + b"9" * 400 + b',"delta_y":0}'),
        ("huge exponent", b'{"type":"mouse_move","delta_x":1e999999,"delta_y":0}'),
        ("int32 overflow", b'{"type":"mouse_move","delta_x":2147483648,"delta_y":0}'),
        ("fraction", b'{"type":"mouse_move","delta_x":1.5,"delta_y":0}'),
        ("duplicate type", b'{"type":"mouse_move","type":"key_press","key":"a","delta_x":1,"delta_y":1}'),
        ("duplicate member", b'{"type":"mouse_move","delta_x":1,"delta_x":2,"delta_y":1}'),
        ("not an object", b'"mouse_move"'),
        ("empty", b""),
        ("two values", b'{"type":"mouse_move","delta_x":1,"delta_y":1} {}'),
    ]
    # Read as a whole command by the JSON parser (a byte order mark is skipped, a NUL ends the
    # text): the handler answers, which in the pre-logon server is 403 for input.
    TOLERATED = [
        ("NUL after the value", b'{"type":"mouse_move","delta_x":1,"delta_y":1}\x00'),
        ("BOM", b'\xef\xbb\xbf{"type":"mouse_move","delta_x":1,"delta_y":1}'),
    ]

    def test_malformed_json_is_400_or_422(self):
        headers = {"x-belvoran-token": TOKEN, "Content-Type": "application/json"}
        for path in ("/v1/command", "/v1/wake"):
            for name, body in self.MALFORMED + self.TOLERATED:
                with self.subTest(path=path, case=name):
                    if len(body) > 8192:
                        # Over the body limit: refused as a whole (413) without being parsed.
                        allowed = {413}
                    elif (name, body) in self.TOLERATED:
                        allowed = {400, 403, 422}
                    else:
                        allowed = {400, 422}
                    start = time.monotonic()
                    status, data = self.request("POST", path, body=body, headers=headers)
                    self.assertIn(status, allowed, data)
                    self.assertLess(time.monotonic() - start, 5)
        # Deep nesting under the body limit too (4,000 levels fit in 8 KiB).
        for body in (b"[" * 4000 + b"]" * 4000, b"[" * 8000, b'{"a":' * 1300 + b"1" + b"}" * 1300):
            status, data = self.request("POST", "/v1/command", body=body, headers=headers)
            self.assertIn(status, {400, 422}, data)

    # -- authentication ----------------------------------------------------------------------

    def test_token_timing_does_not_depend_on_where_it_differs(self):
        """Rejection time of a token wrong in its first byte vs its last byte. Each source address
        sends fewer failures than the lockout needs, so every attempt reaches the comparison."""
        first = ("x" + TOKEN[1:])
        last = (TOKEN[:-1] + ("0" if TOKEN[-1] != "0" else "1"))
        samples = {"first": [], "last": []}
        rounds = 240
        for i in range(rounds):
            source = f"127.7.{i // 50}.{i % 50 + 1}"
            conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10,
                                              source_address=(source, 0))
            try:
                for label, token in (("first", first), ("last", last)) if i % 2 else \
                        (("last", last), ("first", first)):
                    start = time.perf_counter()
                    conn.request("GET", "/v1/info", headers={"x-belvoran-token": token})
                    resp = conn.getresponse()
                    resp.read()
                    elapsed = time.perf_counter() - start
                    self.assertEqual(resp.status, 401)
                    samples[label].append(elapsed)
            finally:
                conn.close()
        med_first = statistics.median(samples["first"])
        med_last = statistics.median(samples["last"])
        diff_us = (med_last - med_first) * 1e6
        print(f"\ntoken timing: median first-byte {med_first * 1e6:.1f} us, last-byte "
              f"{med_last * 1e6:.1f} us, difference {diff_us:+.1f} us over {rounds} pairs",
              file=sys.stderr)
        # A loose bound: network noise on loopback is tens of microseconds (a few hundred under
        # Wine, where each request costs over a millisecond); a byte-by-byte early exit would not
        # show at this size anyway, so this guards gross differences only.
        self.assertLess(abs(diff_us), 1000 if harness.WINE else 500)

    def test_no_route_performs_a_command_without_a_valid_token(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as rx:
            rx.bind(("127.0.0.1", 0))
            rx.settimeout(0.2)
            port = rx.getsockname()[1]
            wake = {"mac": "AA:BB:CC:DD:EE:FF", "broadcast": "127.0.0.1", "port": port}
            bodies = [json.dumps(wake), json.dumps(dict(wake, type="wake"))]
            # (Spaces around a header value are not part of it in HTTP, so " " + TOKEN is the
            # token itself and is not tried here.)
            wrong = [None, "", " ", TOKEN.upper(), TOKEN[:-1], TOKEN + "x", "x" + TOKEN,
                     TOKEN + "\t" + TOKEN, TOKEN[:8], "null", TOKEN.replace("-", ""),
                     TOKEN + "\u00e9"]
            other_headers = [{"Authorization": f"Bearer {TOKEN}"}, {"X-Api-Token": TOKEN},
                             {"Cookie": f"token={TOKEN}"}]
            paths = ["/", "/v1/health", "/v1/info", "/v1/pairing/check", "/v1/pairing/activate",
                     "/v1/wake", "/v1/command", f"/v1/command?token={TOKEN}",
                     f"/v1/wake?x-belvoran-token={TOKEN}"]
            n = 0
            for path in paths:
                for method in ("GET", "POST", "PUT"):
                    variants = [{"x-belvoran-token": t} if t is not None else {} for t in wrong]
                    variants += other_headers
                    for headers in variants:
                        for body in bodies:
                            n += 1
                            source = f"127.8.{n // 200}.{n % 200 + 1}"
                            h = dict(headers, **{"Content-Type": "application/json"})
                            status, data = self.request(method, path, body=body, headers=h,
                                                        source=source)
                            if path.startswith(("/v1/wake", "/v1/command")):
                                self.assertNotIn(status, range(200, 300), (path, method, headers))
                try:
                    got = rx.recvfrom(1024)
                except socket.timeout:
                    got = None
                self.assertIsNone(got, f"a wake packet was sent after requests to {path}")
            # The listener does work: a valid token sends the packet.
            rx.settimeout(10)
            status, _, _ = self.server.request("POST", "/v1/wake", body=wake, token=TOKEN)
            self.assertEqual(status, 200)
            self.assertEqual(len(rx.recvfrom(1024)[0]), 102)

    def test_forwarding_headers_never_move_the_lockout_address(self):
        attacker, bystander = "127.9.0.1", "127.9.0.2"
        spoof = [{"X-Forwarded-For": bystander}, {"X-Real-IP": bystander},
                 {"Forwarded": f"for={bystander}"}, {"X-Forwarded-For": f"10.0.0.7, {bystander}"},
                 {"X-Client-IP": bystander}, {"True-Client-IP": bystander},
                 {"X-Forwarded-For": "10.1.2.3"}, {"CF-Connecting-IP": "10.1.2.4"}]
        statuses = []
        for i in range(12):
            headers = dict(spoof[i % len(spoof)], **{"x-belvoran-token": "wrong"})
            statuses.append(self.request("GET", "/v1/info", headers=headers, source=attacker)[0])
        self.assertEqual(statuses[:8], [401] * 8, statuses)
        self.assertEqual(statuses[8:], [429] * 4, statuses)
        # Still locked with the right token, whatever the headers claim.
        for h in spoof:
            status, _ = self.request("GET", "/v1/info",
                                     headers=dict(h, **{"x-belvoran-token": TOKEN}),
                                     source=attacker)
            self.assertEqual(status, 429, h)
        # The address named in the headers was never charged.
        status, _ = self.request("GET", "/v1/info", headers={"x-belvoran-token": TOKEN,
                                                             "X-Forwarded-For": attacker},
                                 source=bystander)
        self.assertEqual(status, 200)


if __name__ == "__main__":
    unittest.main()
