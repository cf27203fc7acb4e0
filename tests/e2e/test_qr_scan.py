"""The pairing popup's QR code must scan: render the popup to a PNG with the render_popup_png
tool, read it with zbarimg (Debian zbar-tools) and compare with the token. Also checks that the
program file's icon (scripts/gen-app-icon.py) draws the same 32 px design as the tray's
built-in image.

The tool is found through BC_RENDER_POPUP_PNG, else in BC_BUILD_DIR, else in build/linux. A
Windows build's render_popup_png.exe runs through wine.

    BC_BUILD_DIR=build/linux python3 -m unittest tests/e2e/test_qr_scan.py
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def find_tool():
    explicit = os.environ.get("BC_RENDER_POPUP_PNG")
    if explicit:
        return explicit
    build = os.environ.get("BC_BUILD_DIR", os.path.join(ROOT, "build", "linux"))
    for name in ("render_popup_png", "render_popup_png.exe"):
        path = os.path.join(build, name)
        if os.path.exists(path):
            return path
    raise FileNotFoundError(
        f"render_popup_png not found in {build}: build the target render_popup_png")


def run_tool(args):
    tool = find_tool()
    cmd = [tool] + args
    if tool.endswith(".exe"):
        cmd = ["wine"] + cmd
    subprocess.run(cmd, check=True, timeout=120)


def zbar(path):
    zbarimg = shutil.which("zbarimg")
    if not zbarimg:
        raise FileNotFoundError("zbarimg is missing: apt-get install -y zbar-tools")
    out = subprocess.run([zbarimg, "--raw", "-q", "-Sdisable", "-Sqrcode.enable", path],
                         capture_output=True, timeout=60)
    return out.returncode, out.stdout


def read_png_rgba(path):
    """Width, height and RGBA rows of a non-interlaced 8-bit RGB/RGBA PNG with filter 0 rows."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, _, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    channels = 4 if colour == 6 else 3
    stride = width * channels + 1
    rows = []
    for y in range(height):
        line = raw[y * stride + 1:(y + 1) * stride]
        row = []
        for x in range(width):
            px = tuple(line[x * channels:(x + 1) * channels])
            row.append(px if channels == 4 else px + (255,))
        rows.append(row)
    return width, height, rows


def ico_entry_rgba(path, size):
    """RGBA rows of the 32-bit BMP entry of `size` in an .ico file."""
    with open(path, "rb") as f:
        data = f.read()
    _, kind, count = struct.unpack("<HHH", data[:6])
    assert kind == 1
    for i in range(count):
        w, h, _, _, _, bpp, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        if (w or 256) == size:
            body = data[offset:offset + length]
            assert bpp == 32 and body[:4] == struct.pack("<I", 40)
            pixels = body[40:40 + size * size * 4]
            rows = []
            for y in range(size):
                line = pixels[(size - 1 - y) * size * 4:(size - y) * size * 4]
                rows.append([(line[x * 4 + 2], line[x * 4 + 1], line[x * 4], line[x * 4 + 3])
                             for x in range(size)])
            return rows
    raise AssertionError(f"no {size} px entry")


class QrScanTest(unittest.TestCase):
    TOKENS = {
        "uuid": "3f2c1e9a-8b7d-4c6e-9f01-23456789abcd",
        "long non-uuid": "pairing:Belvoran/Token+Value=" + "Zq7-xY_93.kL~" * 14 + "!end",
    }

    def test_popup_qr_reads_back_as_the_token(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name, token in self.TOKENS.items():
                for width, height in ((280, 336), (420, 504)):
                    with self.subTest(token=name, size=f"{width}x{height}"):
                        png = os.path.join(tmp, f"popup-{width}.png")
                        run_tool(["--token", token, "--device", "test pc", "--size", str(width),
                                  str(height), "--out", png])
                        rc, out = zbar(png)
                        self.assertEqual(rc, 0, "zbarimg found no code")
                        self.assertEqual(out.decode("utf-8").rstrip("\n"), token)

    def test_app_icon_32px_equals_the_tray_fallback(self):
        with tempfile.TemporaryDirectory() as tmp:
            png = os.path.join(tmp, "tray.png")
            ico = os.path.join(tmp, "app.ico")
            run_tool(["--tray-icon", "--out", png])
            subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "gen-app-icon.py"), ico],
                           check=True, timeout=120)
            width, height, tray = read_png_rgba(png)
            self.assertEqual((width, height), (32, 32))
            self.assertEqual(ico_entry_rgba(ico, 32), tray)
            # The small sizes keep the two colours at their corners and centre column.
            small = ico_entry_rgba(ico, 16)
            self.assertEqual(small[0][0], (248, 251, 255, 255))
            self.assertEqual(small[4][1 + 6], (8, 145, 178, 255))


if __name__ == "__main__":
    unittest.main()
