#pragma once
// The pairing popup's picture, drawn in software: a W x H buffer of 0x00RRGGBB pixels, row by
// row from the top left, that a window shell copies to its surface and presents. Everything here
// is portable; the shells own the windows.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace bc::tray {

namespace popup_colour {
inline constexpr std::uint32_t band = 0x0891b2;
inline constexpr std::uint32_t outline = 0x173239;
inline constexpr std::uint32_t card = 0x0b1217;
inline constexpr std::uint32_t plate = 0xffffff;
inline constexpr std::uint32_t dark_module = 0x111111;
inline constexpr std::uint32_t title = 0xf8fbff;
inline constexpr std::uint32_t subtitle = 0x67e8f9;
inline constexpr std::uint32_t detail = 0x7f97a1;  // device line and "SCAN IN THE BELVORAN APP"
inline constexpr std::uint32_t hint = 0x6f8791;    // "CLICK OUTSIDE OR PRESS ESC"
}  // namespace popup_colour

// The QR symbol of a text: size x size modules, row-major, true = dark.
struct QrModules {
    int size = 0;
    int version = 0;
    std::vector<bool> dark;

    bool at(int x, int y) const {
        return x >= 0 && y >= 0 && x < size && y < size &&
               dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) +
                    static_cast<std::size_t>(x)];
    }
};

// Encodes the pairing token (its UTF-8 bytes, nothing added) at error-correction level M or
// higher when that fits the same version, smallest version, mode and mask chosen automatically.
// Error: "failed to encode pairing token as QR: " + the encoder's text.
Result<QrModules> encode_pairing_qr(std::string_view token);

// Layout of a W x H popup around a code of `modules` modules per side.
struct PopupLayout {
    int b = 0;  // 1 on large windows (W >= 340): extra spacing and larger titles
    int N = 0;  // modules per side with the 4-module quiet zone on each side
    int S = 0;  // side of the code block in pixels, a multiple of N and at least N
    int m = 0;  // module size in pixels, at least 1
    int X = 0;  // left edge of the code block (may be negative on a tiny window)
};
PopupLayout pairing_popup_layout(int width, int height, int modules);

// A fresh picture of the popup.
struct PixelBuffer {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // width * height, 0x00RRGGBB

    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// Draws the whole popup for the client size W x H (each taken as at least 1) into `out`, which
// is resized and overwritten. Fails only when the token cannot be encoded.
Result<void> render_pairing_popup(PixelBuffer& out, int width, int height, std::string_view token,
                                  std::string_view device_name);

// The device line: ASCII letters in upper case, digits, space, "-", "." and "_" kept, anything
// else a space; runs of spaces collapsed; "THIS DEVICE" when nothing is left; more than 22
// characters cut to the first 19 and "...".
std::string device_label(std::string_view name);

// The background colour of row y in a window of `height` rows.
std::uint32_t popup_gradient(int y, int height);

// One centred line of text in the 8 x 8 font at `scale`, its top at row `top`; characters are
// counted as UTF-8 code points, those without a glyph leave their cell empty. Clipped to the
// buffer; does nothing when the buffer holds fewer than width * height pixels.
void draw_text(std::span<std::uint32_t> buffer, int width, int height, int top,
               std::string_view text, int scale, std::uint32_t colour);

// A one-pixel frame around the rectangle (x, y, w, h) in the outline colour, clipped.
void draw_outline(std::span<std::uint32_t> buffer, int width, int height, int x, int y, int w,
                  int h);

}  // namespace bc::tray
