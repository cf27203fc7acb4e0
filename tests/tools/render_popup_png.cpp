// Test tool: writes the pairing popup's picture, or the built-in tray icon, as a PNG file.
//
//   render_popup_png --token TEXT [--device NAME] [--size W H] --out FILE.png
//   render_popup_png --tray-icon --out FILE.png
//
// The PNG is uncompressed (zlib stored blocks), which every reader accepts.

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tray/popup_render.hpp"
#include "tray/tray_icon.hpp"

namespace {

// Table-driven CRC-32 over the reflected polynomial, the checksum every PNG chunk carries; a
// nonzero crc continues a checksum from an earlier call.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    // The 256-entry table is built once, on the first call, and shared by all later calls.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xedb88320U ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    // Inverting before and after lets a previous result be passed back in; the default 0 starts
    // the register at all ones.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    }
    return ~crc;
}

// Writes most significant byte first, as PNG requires: 13 becomes 00 00 00 0D.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// Writes a chunk as length, type, data, CRC; the length counts only the data, and the CRC covers
// type and data but not the length. type must point to at least four chars.
void put_chunk(std::vector<std::uint8_t>& out, const char* type,
               const std::vector<std::uint8_t>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_u32(out, crc32(body.data(), body.size()));
}

// rows: height rows of width * channels bytes; channels 3 (RGB) or 4 (RGBA).
std::vector<std::uint8_t> encode_png(int width, int height, int channels,
                                     const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> raw;
    // Bytes per row, e.g. 280 wide RGB gives 840, and 841 once the filter byte is added.
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    for (int y = 0; y < height; ++y) {
        // Each scanline starts with a filter type byte; 0 leaves the row bytes unchanged.
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y * stride),
                   pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride));
    }
    // zlib header for deflate; 0x7801 is a multiple of 31, as the header check requires.
    std::vector<std::uint8_t> z = {0x78, 0x01};
    std::size_t pos = 0;
    // do-while writes at least one block, so even empty image data ends with a final block.
    do {
        // A stored block holds at most 65535 bytes: 336 rows of 841 bytes (282576) become four
        // full blocks and a last one of 20436.
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        // BFINAL in bit 0 and block type 00 (stored); the remaining bits of this byte are padding,
        // so LEN starts on a byte boundary.
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        // NLEN is the one's complement of LEN, both little-endian.
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                 raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 of the uncompressed data, written big-endian, closes the zlib stream.
    std::uint32_t a = 1, b = 0;
    for (const std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put_u32(z, b << 16 | a);

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    std::vector<std::uint8_t> ihdr;
    put_u32(ihdr, static_cast<std::uint32_t>(width));
    put_u32(ihdr, static_cast<std::uint32_t>(height));
    // Bit depth 8, colour type 6 (RGBA) or 2 (RGB), then compression, filter and interlace
    // methods, all 0.
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(channels == 4 ? 6 : 2), 0, 0, 0});
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "IDAT", z);
    put_chunk(png, "IEND", {});
    return png;
}

// Exit code 2 marks a bad command line; 1 is kept for render or write failures.
int usage() {
    std::cerr << "usage: render_popup_png --token TEXT [--device NAME] [--size W H] --out FILE\n"
                 "       render_popup_png --tray-icon --out FILE\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string token;
    bool have_token = false;
    std::string device = "test-pc";
    std::string out_path;
    bool tray_icon = false;
    int width = 280;
    int height = 336;
    // Options are read in order and a repeated one overwrites the earlier value; an option lacking
    // its values falls through to usage.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--token" && i + 1 < argc) {
            token = argv[++i];
            have_token = true;
        } else if (arg == "--device" && i + 1 < argc) {
            device = argv[++i];
        } else if (arg == "--size" && i + 2 < argc) {
            width = std::stoi(argv[++i]);
            height = std::stoi(argv[++i]);
        } else if (arg == "--out" && i + 1 < argc) {
            out_path = argv[++i];
        } else if (arg == "--tray-icon") {
            tray_icon = true;
        } else {
            return usage();
        }
    }
    // Exactly one of --token and --tray-icon must be given, and --out is always required.
    if (out_path.empty() || tray_icon == have_token) {
        return usage();
    }

    std::vector<std::uint8_t> png;
    if (tray_icon) {
        const auto icon = bc::tray::fallback_tray_icon();
        png = encode_png(icon.width, icon.height, 4, icon.rgba);
    } else {
        bc::tray::PixelBuffer buffer;
        if (auto r = bc::tray::render_pairing_popup(buffer, width, height, token, device); !r) {
            std::cerr << r.error().text << "\n";
            return 1;
        }
        std::vector<std::uint8_t> rgb;
        rgb.reserve(buffer.pixels.size() * 3);
        // Each pixel is unpacked as 0xRRGGBB from the low 24 bits; the top byte is dropped.
        for (const std::uint32_t p : buffer.pixels) {
            rgb.insert(rgb.end(),
                       {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                        static_cast<std::uint8_t>(p)});
        }
        png = encode_png(buffer.width, buffer.height, 3, rgb);
    }
    std::ofstream out(out_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Checked after writing, so both a failed open and a failed write end here.
    if (!out) {
        std::cerr << "cannot write " << out_path << "\n";
        return 1;
    }
    return 0;
}
