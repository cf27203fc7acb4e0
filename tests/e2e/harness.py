"""Starts the real belvoran-companion binary with a temporary data folder and talks to it over
loopback. BC_BINARY names the binary (default build/linux/belvoran-companion); BC_WINE=1 runs it
under Wine (the Windows lane)."""

import http.client
import json
import os
import shlex
import signal
import socket
import subprocess
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = os.environ.get("BC_BINARY", os.path.join(ROOT, "build/linux/belvoran-companion"))
WINE = os.environ.get("BC_WINE") == "1"
# The token the tests put in the configuration. Under Wine the Credential Manager keeps the first
# token it was given for the whole prefix, so every test there uses this same one.
TOKEN = "0b5e5f0c-7b3a-4c61-9d4e-3f2a1b0c9d8e"


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def host_path(path):
    """A path as the program sees it: under Wine, a Unix path is reached through drive Z:."""
    return "Z:" + path.replace("/", "\\") if WINE else path


def command(*args):
    base = ["wine", BINARY] if WINE else [BINARY]
    return base + list(args)


def base_env(home):
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_RUNTIME_DIR": home,
        # No Secret Service: the token falls back to the file at once.
        "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent",
        "BELVORAN_LOG": "info",
        "NO_COLOR": "1",
    })
    env.pop("DISPLAY", None) if not WINE else None
    env.pop("BELVORAN_SYSTEMD_UNIT_DIR", None)
    return env


def run_once(args, home, timeout=60, env_extra=None, unset=()):
    env = base_env(home)
    if env_extra:
        env.update(env_extra)
    for name in unset:
        env.pop(name, None)
    return subprocess.run(command(*args), env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout, text=True)


class Server:
    """A headless server on a free loopback port with a configuration the test chooses."""

    def __init__(self, config=None, args=("--headless-server",), env_extra=None):
        self.tmp = tempfile.TemporaryDirectory(prefix="bc-e2e-")
        self.home = self.tmp.name
        self.port = free_port()
        self.config_path = os.path.join(self.home, "belvoran.config.json")
        cfg = {"bind_address": f"0.0.0.0:{self.port}", "api_token": TOKEN, "token_storage": "file"}
        cfg.update(config or {})
        with open(self.config_path, "w") as f:
            json.dump(cfg, f)
        self.env = base_env(self.home)
        self.env.update(env_extra or {})
        self.args = list(args) + ["--config-path", host_path(self.config_path)]
        self.log_path = os.path.join(self.home, "stdout.log")
        self.proc = None

    def __enter__(self):
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(command(*self.args), env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + (60 if WINE else 15)
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"server exited with {self.proc.returncode}: "
                                     f"{self.proc.stderr.read()} {self.output()}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return self
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise AssertionError("server did not start listening: " + self.output())

    def __exit__(self, *exc):
        self.stop()
        self.tmp.cleanup()

    def stop(self, sig=signal.SIGTERM):
        if self.proc and self.proc.poll() is None:
            if WINE:
                self.proc.kill()
            else:
                self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc and self.proc.stderr:
            self.proc.stderr.close()
        if hasattr(self, "log") and not self.log.closed:
            self.log.close()
        return self.proc.returncode if self.proc else None

    def output(self):
        try:
            with open(self.log_path) as f:
                return f.read()
        except OSError:
            return ""

    def config_file(self):
        with open(self.config_path) as f:
            return json.load(f)

    def request(self, method, path, body=None, headers=None, token=None, timeout=10):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            h = dict(headers or {})
            if token is not None:
                h["x-belvoran-token"] = token
            if isinstance(body, (dict, list)):
                body = json.dumps(body)
                h.setdefault("Content-Type", "application/json")
            conn.request(method, path, body=body, headers=h)
            resp = conn.getresponse()
            data = resp.read()
            return resp.status, dict((k.lower(), v) for k, v in resp.getheaders()), data
        finally:
            conn.close()

    def raw(self, payload, timeout=5, read_all=True):
        """Sends raw bytes and returns what comes back until the server closes or the time ends."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(payload)
            chunks = []
            try:
                while True:
                    b = s.recv(65536)
                    if not b:
                        break
                    chunks.append(b)
                    if not read_all:
                        break
            except socket.timeout:
                pass
            return b"".join(chunks)
