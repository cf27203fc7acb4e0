/*
 * Draws the pairing popup into a software pixel buffer. The token is encoded as a QR symbol, and a
 * layout computed from the client size and module count places the code block. The background
 * gradient, band, frame, card, white plate, text lines and dark modules are then painted in that
 * order, with later fills covering earlier ones. All drawing goes through fill_rect, which clips
 * long long rectangles to the buffer, so a layout that overflows a tiny window draws partially
 * instead of writing out of range. Text is decoded from UTF-8 into code points and drawn with the
 * 8x8 font at an integer scale.
 */
#include "tray/popup_render.hpp"

#include <qrcodegen.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <vector>

#include "tray/font8x8.hpp"

namespace bc::tray {

namespace {

// Code points of a UTF-8 text; each byte of a malformed sequence counts as one U+FFFD.
std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        } else if ((b0 & 0xe0) == 0xc0) {
            extra = 1, cp = b0 & 0x1f, min = 0x80;
        } else if ((b0 & 0xf0) == 0xe0) {
            extra = 2, cp = b0 & 0x0f, min = 0x800;
        } else if ((b0 & 0xf8) == 0xf0) {
            extra = 3, cp = b0 & 0x07, min = 0x10000;
        } else {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        // The lead byte's whole sequence must fit inside the text. Example: a lone "\xC3" at the
        // end becomes one U+FFFD.
        bool ok = i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((b & 0xc0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (b & 0x3f);
            }
        }
        // This rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum), values past
        // U+10FFFF and surrogates. Only the lead byte is consumed, so each following continuation
        // byte (0x80 to 0xBF) falls into the else branch above and becomes its own U+FFFD.
        if (!ok || cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// Every drawing entry point checks this first, so a short buffer is never indexed as width *
// height.
bool buffer_usable(std::span<std::uint32_t> buffer, int width, int height) {
    return width > 0 && height > 0 &&
           buffer.size() >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Fills columns [x0, x1) of rows [y0, y1), clipped to the buffer.
void fill_rect(std::span<std::uint32_t> buffer, int width, int height, long long x0, long long y0,
               long long x1, long long y1, std::uint32_t colour) {
    x0 = std::max(x0, 0LL);
    y0 = std::max(y0, 0LL);
    x1 = std::min(x1, static_cast<long long>(width));
    y1 = std::min(y1, static_cast<long long>(height));
    if (x0 >= x1 || y0 >= y1) {
        return;  // entirely outside the buffer
    }
    for (long long y = y0; y < y1; ++y) {
        // Rows are width pixels apart. After clipping, y < height and x1 <= width, so every index
        // stays below width * height.
        auto row = buffer.begin() + static_cast<std::ptrdiff_t>(y * width);
        std::fill(row + static_cast<std::ptrdiff_t>(x0), row + static_cast<std::ptrdiff_t>(x1),
                  colour);
    }
}

std::uint32_t gradient_channel(double base, double span, double t) {
    const double v = std::round(base + span * t);  // half away from zero
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

Result<QrModules> encode_pairing_qr(std::string_view token) {
    try {
        const std::string text(token);
        // c_str would stop at an embedded NUL byte, so tokens containing one go through
        // encodeBinary with all their bytes. Other tokens go through encodeText, which picks the
        // segment mode.
        const auto qr =
            text.find('\0') == std::string::npos
                ? qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM)
                : qrcodegen::QrCode::encodeBinary(
                      std::vector<std::uint8_t>(text.begin(), text.end()),
                      qrcodegen::QrCode::Ecc::MEDIUM);
        QrModules out;
        out.size = qr.getSize();
        out.version = qr.getVersion();
        out.dark.resize(static_cast<std::size_t>(out.size) * static_cast<std::size_t>(out.size));
        for (int y = 0; y < out.size; ++y) {
            for (int x = 0; x < out.size; ++x) {
                out.dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.size) +
                         static_cast<std::size_t>(x)] = qr.getModule(x, y);
            }
        }
        return out;
    } catch (const std::exception& e) {
        return fail(std::string("failed to encode pairing token as QR: ") + e.what());
    }
}

PopupLayout pairing_popup_layout(int width, int height, int modules) {
    PopupLayout l;
    // Example: 280 x 336 with 25 modules gives b = 0 and N = 33. That yields by_height = 182 and
    // by_width = 216, so S = 182, floored to 165 with m = 5 and X = 57.
    l.b = width >= 340 ? 1 : 0;
    l.N = std::max(modules, 0) + 8;
    const int by_height = std::max(height - (154 + 20 * l.b), 0);
    const int by_width = std::max(width - 64, 0);
    l.S = std::min(by_height, by_width);
    // S is floored to a multiple of N but never below N, so m is at least 1 even when the window
    // is too small and the block overflows it.
    l.S = std::max(l.S / l.N * l.N, l.N);
    l.m = l.S / l.N;
    l.X = (width - l.S) / 2;
    return l;
}

std::uint32_t popup_gradient(int y, int height) {
    // t runs from 0 on the top row to 1 on the bottom row, and a single-row window uses 0.
    // Example: the top row is 0x050A0C and the bottom row is 0x0F171C.
    const double t = height <= 1 ? 0.0 : static_cast<double>(y) / static_cast<double>(height - 1);
    return gradient_channel(5, 10, t) << 16 | gradient_channel(10, 13, t) << 8 |
           gradient_channel(12, 16, t);
}

std::string device_label(std::string_view name) {
    std::string mapped;
    // Each code point maps to exactly one character, so any non-ASCII code point becomes a single
    // space.
    for (const char32_t c : decode_utf8(name)) {
        if (c >= U'a' && c <= U'z') {
            mapped.push_back(static_cast<char>(c - U'a' + U'A'));
        } else if ((c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'-' || c == U'.' ||
                   c == U'_') {
            mapped.push_back(static_cast<char>(c));
        } else {
            mapped.push_back(' ');
        }
    }
    std::string label;
    std::size_t i = 0;
    // This splits on spaces and joins the words with single spaces, which also trims both ends.
    while (i < mapped.size()) {
        while (i < mapped.size() && mapped[i] == ' ') {
            ++i;
        }
        const std::size_t start = i;
        while (i < mapped.size() && mapped[i] != ' ') {
            ++i;
        }
        if (i > start) {
            if (!label.empty()) {
                label.push_back(' ');
            }
            label.append(mapped, start, i - start);
        }
    }
    if (label.empty()) {
        return "THIS DEVICE";
    }
    // Example: a 23-character label becomes its first 19 characters plus "...", which is 22
    // characters.
    if (label.size() > 22) {
        return label.substr(0, 19) + "...";
    }
    return label;
}

void draw_text(std::span<std::uint32_t> buffer, int width, int height, int top,
               std::string_view text, int scale, std::uint32_t colour) {
    if (!buffer_usable(buffer, width, height) || scale <= 0) {
        return;
    }
    const std::u32string chars = decode_utf8(text);
    const long long s = scale;
    const long long count = static_cast<long long>(chars.size());
    // Each cell is 8 * s pixels of glyph plus an s-pixel gap, and the last gap is not counted.
    // Example: "Belvoran" at scale 2 is 2 * (72 - 1) = 142 pixels wide, which starts it at x = 69
    // in a 280-pixel window.
    const long long line_width = s * (9 * count - 1);
    const long long x0 = (width - line_width) / 2;  // toward zero
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const long long cell = x0 + 9 * s * static_cast<long long>(i);
        // Cells only move right, so the first cell past the right edge ends the line. Cells
        // entirely left of column 0 are skipped.
        if (cell >= width) {
            break;
        }
        if (cell + 8 * s <= 0) {
            continue;
        }
        const Glyph8x8* glyph = glyph8x8(chars[i]);
        if (glyph == nullptr) {
            continue;
        }
        for (int j = 0; j < 8; ++j) {
            const long long y = top + j * s;
            if (y >= height || y + s <= 0) {
                continue;
            }
            for (int k = 0; k < 8; ++k) {
                // Bit k of glyph row j is column k, so the least significant bit is the leftmost
                // pixel.
                if (((*glyph)[static_cast<std::size_t>(j)] >> k) & 1) {
                    const long long x = cell + k * s;
                    fill_rect(buffer, width, height, x, y, x + s, y + s, colour);
                }
            }
        }
    }
}

void draw_outline(std::span<std::uint32_t> buffer, int width, int height, int x, int y, int w,
                  int h) {
    if (!buffer_usable(buffer, width, height) || w <= 0 || h <= 0) {
        return;
    }
    const long long left = x;
    const long long top = y;
    const long long right = left + w - 1;
    const long long bottom = top + h - 1;
    const auto colour = popup_colour::outline;
    // The top and bottom rows span the full width. The side columns cover only the rows between
    // them, so no corner pixel is drawn twice.
    fill_rect(buffer, width, height, left, top, right + 1, top + 1, colour);
    fill_rect(buffer, width, height, left, bottom, right + 1, bottom + 1, colour);
    fill_rect(buffer, width, height, left, top + 1, left + 1, bottom, colour);
    fill_rect(buffer, width, height, right, top + 1, right + 1, bottom, colour);
}

Result<void> render_pairing_popup(PixelBuffer& out, int width, int height, std::string_view token,
                                  std::string_view device_name) {
    const int W = std::max(width, 1);
    const int H = std::max(height, 1);
    auto qr = encode_pairing_qr(token);
    if (!qr) {
        return fail(qr.error());
    }
    const PopupLayout l = pairing_popup_layout(W, H, qr->size);
    const long long b = l.b;
    const long long S = l.S;
    const long long X = l.X;

    out.width = W;
    out.height = H;
    // Filled with zeros and then fully covered by the per-row gradient. The card is 16 pixels
    // around the code block, and the plate is 12 pixels around it.
    out.pixels.assign(static_cast<std::size_t>(W) * static_cast<std::size_t>(H), 0);
    const std::span<std::uint32_t> buf(out.pixels);

    for (int y = 0; y < H; ++y) {
        fill_rect(buf, W, H, 0, y, W, y + 1, popup_gradient(y, H));
    }
    fill_rect(buf, W, H, 0, 0, W, 4, popup_colour::band);
    draw_outline(buf, W, H, 0, 0, W, H);
    fill_rect(buf, W, H, X - 16, 72 + 20 * b, X + S + 16, S + 104 + 20 * b, popup_colour::card);
    fill_rect(buf, W, H, X - 12, 76 + 20 * b, X + S + 12, S + 100 + 20 * b, popup_colour::plate);
    draw_outline(buf, W, H, l.X - 12, 76 + 20 * l.b, l.S + 24, l.S + 24);
    draw_text(buf, W, H, 22, "Belvoran", 2 + l.b, popup_colour::title);
    draw_text(buf, W, H, 46 + 12 * l.b, "PAIR FROM YOUR PHONE", 1 + l.b, popup_colour::subtitle);
    draw_text(buf, W, H, 68 + 20 * l.b, device_label(device_name), 1, popup_colour::detail);
    const long long m = l.m;
    const long long code_top = 88 + 20 * b;
    for (int r = 0; r < l.N; ++r) {
        for (int c = 0; c < l.N; ++c) {
            // Offsetting by 4 makes the four outer modules on each side fall outside the symbol,
            // where at returns false, so the quiet zone stays white on the plate.
            if (qr->at(c - 4, r - 4)) {
                const long long x = X + c * m;
                const long long y = code_top + r * m;
                fill_rect(buf, W, H, x, y, x + m, y + m, popup_colour::dark_module);
            }
        }
    }
    // The plate ends at S + 100 + 20b, so the two text lines start 10 and 26 pixels below it.
    draw_text(buf, W, H, l.S + 110 + 20 * l.b, "SCAN IN THE BELVORAN APP", 1, popup_colour::detail);
    draw_text(buf, W, H, l.S + 126 + 20 * l.b, "CLICK OUTSIDE OR PRESS ESC", 1, popup_colour::hint);
    return {};
}

}  // namespace bc::tray
