"""Latency, isolation, footprint, start-up and discovery measurements for bench/run.sh.
Loopback only. Prints JSON lines "name value" to stdout for run.sh's table."""

import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TOKEN = "bench-token-0123456789"


def pct(samples, p):
    s = sorted(samples)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.01)
    raise SystemExit(f"nothing listening on {port}")


def timed_requests(port, count, method, path, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    out = []
    try:
        for _ in range(count):
            t0 = time.perf_counter()
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            r.read()
            out.append(time.perf_counter() - t0)
            assert r.status == 200, r.status
    finally:
        conn.close()
    return out


def command_latency(port, connections, per_connection):
    body = json.dumps({"type": "mouse_move", "delta_x": 3, "delta_y": -2})
    headers = {"x-belvoran-token": TOKEN, "Content-Type": "application/json"}
    samples, threads = [], []
    lock = threading.Lock()

    def worker():
        s = timed_requests(port, per_connection, "POST", "/v1/command", body, headers)
        with lock:
            samples.extend(s)

    for _ in range(connections):
        threads.append(threading.Thread(target=worker))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return samples


def isolation(port):
    text = "a" * 500
    body = json.dumps({"type": "text_input", "text": text})
    headers = {"x-belvoran-token": TOKEN, "Content-Type": "application/json"}
    typists = [threading.Thread(target=timed_requests,
                                args=(port, 1, "POST", "/v1/command", body, headers))
               for _ in range(4)]
    for t in typists:
        t.start()
    time.sleep(0.2)
    samples = []
    # 500 characters at 20 ms each: about ten seconds of typing per request.
    while any(t.is_alive() for t in typists) and len(samples) < 3000:
        samples += timed_requests(port, 20, "GET", "/v1/health")
    for t in typists:
        t.join()
    return samples


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])


def headless(binary, home, port):
    cfg = os.path.join(home, "belvoran.config.json")
    with open(cfg, "w") as f:
        json.dump({"bind_address": f"127.0.0.1:{port}", "api_token": TOKEN,
                   "token_storage": "file"}, f)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_RUNTIME_DIR=home, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent",
               BELVORAN_LOG="warn")
    env.pop("DISPLAY", None)
    return [binary, "--headless-server", "--config-path", cfg], env


def startup(binary, rounds=10):
    times = []
    for _ in range(rounds):
        with tempfile.TemporaryDirectory() as home:
            port = free_port()
            args, env = headless(binary, home, port)
            t0 = time.perf_counter()
            p = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                while True:
                    try:
                        c = http.client.HTTPConnection("127.0.0.1", port, timeout=1)
                        c.request("GET", "/v1/health")
                        if c.getresponse().status == 200:
                            break
                    except OSError:
                        time.sleep(0.001)
                times.append(time.perf_counter() - t0)
            finally:
                p.terminate()
                p.wait()
    return times


def footprint(binary):
    with tempfile.TemporaryDirectory() as home:
        port = free_port()
        args, env = headless(binary, home, port)
        p = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_listening(port)
            timed_requests(port, 10, "GET", "/v1/health")
            time.sleep(0.5)
            idle_rss, idle_fds = rss_kib(p.pid), fd_count(p.pid)
            for _ in range(10):  # 1,000 connections, 100 at a time
                socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(100)]
                for s in socks:
                    s.sendall(b"GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n")
                for s in socks:
                    s.recv(4096)
                    s.close()
            time.sleep(1.0)
            return idle_rss, rss_kib(p.pid), idle_fds, fd_count(p.pid)
        finally:
            p.terminate()
            p.wait()


def discovery(binary, seconds=3.0):
    with tempfile.TemporaryDirectory() as home:
        port = free_port()
        dport = free_port(socket.SOCK_DGRAM)
        args, env = headless(binary, home, port)
        with open(args[-1], "w") as f:  # the same file, with discovery switched on
            json.dump({"bind_address": f"127.0.0.1:{port}", "api_token": TOKEN,
                       "token_storage": "file", "allow_remote_connections": True,
                       "allow_discovery": True, "discovery_port": dport}, f)
        p = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_listening(port)
            probe = b"belvoran:discover"
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.bind(("127.0.0.1", 0))
                s.settimeout(0.5)
                reply = None
                for _ in range(20):  # the responder starts just after the HTTP listener
                    s.sendto(probe, ("127.0.0.1", dport))
                    try:
                        reply, _ = s.recvfrom(2048)
                        break
                    except socket.timeout:
                        pass
                if reply is None:
                    raise SystemExit("discovery: no reply")
                answered, t0 = 0, time.perf_counter()
                while time.perf_counter() - t0 < seconds:
                    s.sendto(probe, ("127.0.0.1", dport))
                    try:
                        s.recvfrom(2048)
                        answered += 1
                    except socket.timeout:
                        pass
                rate = answered / (time.perf_counter() - t0)
            return rate, len(reply) / len(probe)
        finally:
            p.terminate()
            p.wait()


def main():
    binary, bench_server = sys.argv[1], sys.argv[2]
    out = {}
    for hold, label in ((False, "latency"), (True, "isolation")):
        port = free_port()
        srv = subprocess.Popen([bench_server, str(port), TOKEN] + (["--hold"] if hold else []),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_listening(port)
            if not hold:
                command_latency(port, 1, 200)  # warm-up
                s1 = command_latency(port, 1, 3000)
                s16 = command_latency(port, 16, 500)
                out["cmd_p50_1"], out["cmd_p99_1"] = pct(s1, 50), pct(s1, 99)
                out["cmd_p50_16"], out["cmd_p99_16"] = pct(s16, 50), pct(s16, 99)
            else:
                s = isolation(port)
                out["iso_p50"], out["iso_p99"], out["iso_n"] = pct(s, 50), pct(s, 99), len(s)
        finally:
            srv.terminate()
            srv.wait()
    st = startup(binary)
    out["startup_median"], out["startup_max"] = statistics.median(st), max(st)
    out["rss_idle"], out["rss_after"], out["fds_idle"], out["fds_after"] = footprint(binary)
    out["disc_rate"], out["disc_ratio"] = discovery(binary)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
