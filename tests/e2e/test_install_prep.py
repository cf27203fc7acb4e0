"""--prepare-install-config end to end on Linux: the configuration is opened for remote use, the
XDG autostart entry is written and the boot service goes into a unit folder the test chooses
(BELVORAN_SYSTEMD_UNIT_DIR / BELVORAN_SYSTEMCTL, the test hooks), never the machine's systemd."""

import json
import os
import pwd
import stat
import subprocess
import tempfile
import unittest

from harness import BINARY, WINE, base_env

UNIT = "belvoran-companion-server.service"


def fake_systemctl(folder, exit_code=0):
    """A systemctl stand-in that records its arguments, one call per line."""
    script = os.path.join(folder, "fake-systemctl")
    with open(script, "w") as f:
        f.write("#!/bin/sh\n"
                f'echo "$*" >> "{folder}/systemctl-calls"\n'
                f"exit {exit_code}\n")
    os.chmod(script, 0o755)
    return script


def calls(folder):
    try:
        with open(os.path.join(folder, "systemctl-calls")) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def log_lines(output, message):
    return [line for line in output.splitlines() if message in line]


@unittest.skipIf(WINE, "the Linux counterparts of the Run value and the boot task")
class InstallPreparationTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="bc-install-")
        self.home = self.tmp.name
        self.units = os.path.join(self.home, "units")
        os.makedirs(self.units)
        # A path with a space and a quote, as an installer might choose.
        self.config = os.path.join(self.home, 'Belvoran "Data"', "belvoran.config.json")
        os.makedirs(os.path.dirname(self.config))

    def tearDown(self):
        self.tmp.cleanup()

    def run_prep(self, systemctl, preexec=None):
        full = base_env(self.home)
        full.update({"BELVORAN_SYSTEMD_UNIT_DIR": self.units, "BELVORAN_SYSTEMCTL": systemctl})
        return subprocess.run([BINARY, "--prepare-install-config", "--config-path", self.config],
                              env=full, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=60, preexec_fn=preexec)

    def assert_configuration_opened(self):
        with open(self.config) as f:
            cfg = json.load(f)
        for key in ("launch_on_startup", "allow_remote_connections", "allow_discovery"):
            self.assertIs(cfg[key], True, key)

    def assert_autostart_entry(self):
        entry = os.path.join(self.home, ".config", "autostart", "belvoran-companion.desktop")
        with open(entry) as f:
            text = f.read()
        self.assertIn("[Desktop Entry]\n", text)
        exe = os.path.realpath(BINARY).replace("\\", "\\\\\\\\").replace('"', '\\\\"')
        self.assertIn(f'\nExec="{exe}"\n', text)

    def test_everything_is_registered(self):
        r = self.run_prep(fake_systemctl(self.home))
        self.assertEqual(r.returncode, 0, r.stderr + r.stdout)
        self.assert_configuration_opened()
        self.assert_autostart_entry()
        with open(os.path.join(self.units, UNIT)) as f:
            unit = f.read()
        self.assertIn(f'--headless-server --config-path "{self.config.replace(chr(34), chr(92) + chr(34))}"\n',
                      unit)
        self.assertIn("WantedBy=multi-user.target\n", unit)
        self.assertEqual(calls(self.home), [f"enable {UNIT}"])
        self.assertEqual([l for l in log_lines(r.stdout, "WARN") if "install prep" in l], [])
        done = log_lines(r.stdout, "Belvoran install config prepared")
        self.assertEqual(len(done), 1, r.stdout)
        for field in ("remote_access=true", "discovery_enabled=true", "launch_on_startup=true",
                      "discovery_port=41234", "bind="):
            self.assertIn(field, done[0])

    def test_a_failing_systemctl_is_a_warning_and_status_stays_zero(self):
        fake = fake_systemctl(self.home, exit_code=1)
        r = self.run_prep(fake)
        self.assertEqual(r.returncode, 0, r.stderr + r.stdout)
        self.assert_configuration_opened()
        self.assert_autostart_entry()
        warns = log_lines(r.stdout, "failed to sync the pre-logon Belvoran server task during install prep")
        self.assertEqual(len(warns), 1, r.stdout)
        self.assertIn("WARN", warns[0])
        self.assertIn(f"failed to create the Belvoran boot service: {fake} exited with status exit code: 1",
                      warns[0])
        self.assertIn("path=", warns[0])
        self.assertEqual(len(log_lines(r.stdout, "Belvoran install config prepared")), 1)

    def test_without_root_the_boot_step_fails_cleanly(self):
        fake = fake_systemctl(self.home)
        preexec = None
        if os.geteuid() == 0:
            # Run as an unprivileged account: the unit folder stays root's, the home becomes theirs.
            nobody = pwd.getpwnam("nobody")
            for dirpath, dirnames, filenames in os.walk(self.home):
                if dirpath.startswith(self.units):
                    continue
                os.chown(dirpath, nobody.pw_uid, nobody.pw_gid)
                for name in filenames:
                    os.chown(os.path.join(dirpath, name), nobody.pw_uid, nobody.pw_gid)
            os.chmod(self.home, 0o755)
            os.chmod(os.path.dirname(self.units), 0o755)

            def preexec():
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)
        else:
            os.chmod(self.units, stat.S_IRUSR | stat.S_IXUSR)
        try:
            r = self.run_prep(fake, preexec=preexec)
        finally:
            os.chmod(self.units, 0o755)
        self.assertEqual(r.returncode, 0, r.stderr + r.stdout)
        self.assert_configuration_opened()
        self.assert_autostart_entry()
        warns = log_lines(r.stdout, "failed to sync the pre-logon Belvoran server task during install prep")
        self.assertEqual(len(warns), 1, r.stdout)
        self.assertIn("needs administrator (root) rights", warns[0])
        self.assertFalse(os.path.exists(os.path.join(self.units, UNIT)))
        self.assertEqual(calls(self.home), [])
        self.assertEqual(len(log_lines(r.stdout, "Belvoran install config prepared")), 1)


if __name__ == "__main__":
    unittest.main()
