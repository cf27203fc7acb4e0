// The pairing popup's picture: layout, colours, positions, text and clipping.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tray/font8x8.hpp"
#include "tray/popup_render.hpp"

namespace bc::tray {
namespace {

// The pairing token most cases render, in the 36-character form that the QR test below expects to
// fit version 3 at level M.
constexpr const char* kUuid = "3f2c1e9a-8b7d-4c6e-9f01-23456789abcd";

// Holds the extremes of the matching pixels. Left and top start huge and right and bottom start at
// -1, so the first match sets all four, and a right still below zero means no pixel matched.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive; empty when right < 0
};

// The bounding box of the pixels of `colour` in rows [y0, y1).
Box ink_box(const PixelBuffer& buf, std::uint32_t colour, int y0, int y1) {
    Box b;
    // The row range is clamped to the buffer, so callers may pass a band reaching above or below
    // it, as expect_line does with its 20-row margin.
    for (int y = std::max(y0, 0); y < std::min(y1, buf.height); ++y) {
        for (int x = 0; x < buf.width; ++x) {
            if (buf.at(x, y) == colour) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
        }
    }
    return b;
}

// Expects the line's ink to lie inside its cells: rows [top, top + 8s), columns
// [x0, x0 + s(9 count - 1)) with x0 centred as the popup centres it.
void expect_line(const PixelBuffer& buf, std::uint32_t colour, int top, int scale, int count,
                 const char* what) {
    SCOPED_TRACE(what);
    // Each glyph takes 8 columns plus a 1-column gap, and the last gap is dropped. For example,
    // the 8-character title at scale 2 is 2 * (72 - 1) = 142 wide, so x0 = (280 - 142) / 2 = 69.
    const int width = scale * (9 * count - 1);
    const int x0 = (buf.width - width) / 2;
    // Ink is searched for 20 rows beyond the expected band on both sides. A line drawn a little
    // too high or too low is then still found and fails the row checks below instead of passing
    // unnoticed.
    const Box all = ink_box(buf, colour, top - 20, top + 8 * scale + 20);
    // right stays -1 only when no pixel of this colour lies in the searched rows; stopping here
    // keeps the bounds checks from comparing sentinel values.
    ASSERT_GE(all.right, 0) << "no ink";
    EXPECT_GE(all.top, top);
    EXPECT_LT(all.bottom, top + 8 * scale);
    EXPECT_GE(all.left, x0);
    EXPECT_LT(all.right, x0 + width);
    // The first glyph row that has ink starts exactly at a multiple of the scale from the top.
    EXPECT_EQ((all.top - top) % scale, 0);
}

// Checks every pixel of the code block. N adds a 4-module quiet zone on each side, so block cell
// (c, r) is QR module (c - 4, r - 4), and every pixel of the m x m square must be dark_module or
// plate. The quiet-zone cells are expected as plate through qr.at on coordinates outside the
// symbol.
void expect_modules(const PixelBuffer& buf, const QrModules& qr, int X, int top, int m) {
    const int N = qr.size + 8;
    // Mismatches are counted rather than asserted one by one, so a misplaced block reports one
    // failure instead of thousands.
    int wrong = 0;
    for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; ++c) {
            const auto want = qr.at(c - 4, r - 4) ? popup_colour::dark_module : popup_colour::plate;
            for (int dy = 0; dy < m; ++dy) {
                for (int dx = 0; dx < m; ++dx) {
                    if (buf.at(X + c * m + dx, top + r * m + dy) != want) {
                        ++wrong;
                    }
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(PopupLayout, FollowsWindowSize) {
    struct Case {
        int w, h, modules;
        PopupLayout want;
    };
    // Fields are b, N, S, m, X. At 100 %, N = 29 + 8 = 37, m = 4, S = 37 * 4 = 148 and X = (280 -
    // 148) / 2 = 66. In the narrow case X = (10 - 29) / 2 = -9, because integer division truncates
    // toward zero. In the tiny case S = 37 overflows the 1-pixel window, so X = -18.
    const Case cases[] = {
        {280, 336, 29, {0, 37, 148, 4, 66}},   // 100 %
        {336, 403, 29, {0, 37, 222, 6, 57}},   // 120 %: still b = 0
        {350, 420, 29, {1, 37, 222, 6, 64}},   // 125 %: b = 1
        {420, 504, 29, {1, 37, 296, 8, 62}},   // 150 %
        {1, 1, 29, {0, 37, 37, 1, -18}},       // tiny: one pixel per module, off the buffer
        {10, 1000, 21, {0, 29, 29, 1, -9}},    // narrow
        {2000, 160, 21, {1, 29, 29, 1, 985}},  // short: height floors the code at N
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto l = pairing_popup_layout(c.w, c.h, c.modules);
        EXPECT_EQ(l.b, c.want.b);
        EXPECT_EQ(l.N, c.want.N);
        EXPECT_EQ(l.S, c.want.S);
        EXPECT_EQ(l.m, c.want.m);
        EXPECT_EQ(l.X, c.want.X);
    }
}

// The error-correction level from the format bits beside the top-left finder (Nayuki's layout:
// bits 14 and 13 at modules (0, 8) and (1, 8), masked with 0x5412). L=1, M=0, Q=3, H=2.
int ecc_bits(const QrModules& qr) {
    // Only the top mask bit (bit 14) is 1, so only the first module is flipped back. Level M
    // encodes as bits 00, which makes (0, 8) dark and (1, 8) light after masking, so the result is
    // ((1 ^ 1) << 1) | 0 = 0.
    return ((qr.at(0, 8) ? 1 : 0) ^ 1) << 1 | (qr.at(1, 8) ? 1 : 0);
}

TEST(PairingQr, UuidGivesVersion3AtLevelMAndShortTextsAreBoosted) {
    // Version 3 is 4 * 3 + 17 = 29 modules a side, which is the modules count the layout cases
    // above use.
    const auto uuid = encode_pairing_qr(kUuid);
    ASSERT_TRUE(uuid) << uuid.error().text;
    EXPECT_EQ(uuid->version, 3);
    EXPECT_EQ(uuid->size, 29);
    EXPECT_EQ(ecc_bits(*uuid), 0);  // M: Q would need version 4

    // A 3-byte text fits version 1 even at H, so the encoder raises the level without growing the
    // symbol.
    const auto short_text = encode_pairing_qr("abc");
    ASSERT_TRUE(short_text);
    EXPECT_EQ(short_text->version, 1);
    EXPECT_EQ(ecc_bits(*short_text), 2);  // raised to H inside version 1
}

TEST(PairingQr, TooLongTokenIsAnEncoderError) {
    // 4000 bytes exceed what any QR version holds in byte mode, so the encoder must fail.
    const std::string huge(4000, 'x');
    const auto qr = encode_pairing_qr(huge);
    ASSERT_FALSE(qr);
    EXPECT_TRUE(qr.error().text.starts_with("failed to encode pairing token as QR: "))
        << qr.error().text;
    // The message must carry the encoder's own reason after the prefix, not the prefix alone.
    EXPECT_GT(qr.error().text.size(), std::string("failed to encode pairing token as QR: ").size());

    PixelBuffer buf;
    // The renderer passes the encoder's error through unchanged instead of drawing anything.
    const auto r = render_pairing_popup(buf, 280, 336, huge, "pc");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, qr.error().text);
}

TEST(PairingQr, TokenWithNulBytesKeepsEveryByte) {
    // Built with an explicit length, the string keeps the NUL and the two bytes after it.
    // Differing modules from "ab" show that the encoder takes the full length rather than stopping
    // at the NUL.
    const std::string with_nul("ab\0cd", 5);
    const auto a = encode_pairing_qr(with_nul);
    const auto b = encode_pairing_qr("ab");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->dark, b->dark);
}

TEST(PopupGradient, RowsRoundHalfAwayFromZero) {
    struct Case {
        int y, h;
        std::uint32_t want;
    };
    // The cases fit t = y / (h - 1) blended from (5, 10, 12) at the top to (15, 23, 28) at the
    // bottom, with each channel rounded half away from zero. At y = 100, h = 336, t is about
    // 0.2985, giving 7.985 -> 8, 13.881 -> 14 and 16.776 -> 17, which is 0x080e11.
    const Case cases[] = {
        {0, 1, 0x050a0c},      // one row: t = 0
        {0, 336, 0x050a0c},    // top
        {335, 336, 0x0f171c},  // bottom: 15, 23, 28
        {100, 336, 0x080e11},  // 7.985, 13.881, 16.776
        {3, 21, 0x070c0e},     // t = 0.15: red 6.5 rounds up to 7, green 11.95, blue 14.4
        {1, 3, 0x0a1114},      // t = 0.5: red 10, green 16.5 -> 17, blue 20
    };
    for (const auto& c : cases) {
        EXPECT_EQ(popup_gradient(c.y, c.h), c.want) << "y=" << c.y << " h=" << c.h;
    }
}

TEST(RenderPairingPopup, At100PercentMatchesTheLayout) {
    PixelBuffer buf;
    // The buffer is resized to the window, so its width, height and pixel count all follow the
    // requested size.
    ASSERT_TRUE(render_pairing_popup(buf, 280, 336, kUuid, "anna-laptop (home)"));
    ASSERT_EQ(buf.width, 280);
    ASSERT_EQ(buf.height, 336);
    ASSERT_EQ(buf.pixels.size(), 280u * 336u);
    const auto qr = encode_pairing_qr(kUuid);
    ASSERT_TRUE(qr);

    // The code block: rows 88..235, columns 66..213, 4 x 4 pixels per module.
    expect_modules(buf, *qr, 66, 88, 4);
    // These four pixels lie one past each side of the 148-pixel block, the first pixels of the
    // plate margin around the quiet zone.
    EXPECT_EQ(buf.at(65, 150), popup_colour::plate);
    EXPECT_EQ(buf.at(214, 150), popup_colour::plate);
    EXPECT_EQ(buf.at(100, 87), popup_colour::plate);
    EXPECT_EQ(buf.at(100, 236), popup_colour::plate);

    // Plate columns 54..225, rows 76..247, outlined; card 50..229 x 72..251.
    EXPECT_EQ(buf.at(54, 150), popup_colour::outline);
    EXPECT_EQ(buf.at(225, 150), popup_colour::outline);
    EXPECT_EQ(buf.at(100, 76), popup_colour::outline);
    EXPECT_EQ(buf.at(100, 247), popup_colour::outline);
    EXPECT_EQ(buf.at(55, 77), popup_colour::plate);
    EXPECT_EQ(buf.at(224, 246), popup_colour::plate);
    EXPECT_EQ(buf.at(50, 150), popup_colour::card);
    EXPECT_EQ(buf.at(229, 150), popup_colour::card);
    EXPECT_EQ(buf.at(100, 251), popup_colour::card);
    EXPECT_EQ(buf.at(53, 75), popup_colour::card);
    // Outside the card the window background shows, and its colour depends only on the row, so the
    // expectation uses that pixel's row.
    EXPECT_EQ(buf.at(49, 150), popup_gradient(150, 336));
    EXPECT_EQ(buf.at(230, 150), popup_gradient(150, 336));
    EXPECT_EQ(buf.at(100, 252), popup_gradient(252, 336));

    // Band, window outline and background.
    for (int y = 1; y < 4; ++y) {
        // The band fills rows 1 to 3 inside the window outline and stops before column 0 and
        // column 279.
        EXPECT_EQ(buf.at(1, y), popup_colour::band);
        EXPECT_EQ(buf.at(278, y), popup_colour::band);
        EXPECT_EQ(buf.at(0, y), popup_colour::outline);
    }
    for (int x = 0; x < 280; ++x) {
        // ASSERT stops at the first wrong pixel, so a broken frame yields one failure rather than
        // one per column.
        ASSERT_EQ(buf.at(x, 0), popup_colour::outline);
        ASSERT_EQ(buf.at(x, 335), popup_colour::outline);
    }
    for (int y = 4; y < 335; ++y) {
        ASSERT_EQ(buf.at(0, y), popup_colour::outline);
        ASSERT_EQ(buf.at(279, y), popup_colour::outline);
        // Column 1 starts the background from row 4, right below the band.
        ASSERT_EQ(buf.at(1, y), popup_gradient(y, 336)) << y;
    }

    // The five lines at their rows and scales.
    expect_line(buf, popup_colour::title, 22, 2, 8, "title");
    expect_line(buf, popup_colour::subtitle, 46, 1, 20, "subtitle");
    expect_line(buf, popup_colour::detail, 68, 1, 16, "device ANNA-LAPTOP HOME");
    expect_line(buf, popup_colour::detail, 258, 1, 24, "scan line");
    expect_line(buf, popup_colour::hint, 274, 1, 26, "hint line");
}

TEST(RenderPairingPopup, At150PercentUsesLargerModulesAndTitles) {
    PixelBuffer buf;
    // The name "desk" becomes the 4-character label "DESK", hence the count of 4 for the device
    // line below.
    ASSERT_TRUE(render_pairing_popup(buf, 420, 504, kUuid, "desk"));
    const auto qr = encode_pairing_qr(kUuid);
    ASSERT_TRUE(qr);
    // b = 1, S = 296, m = 8, X = 62: the block spans rows 108..403.
    expect_modules(buf, *qr, 62, 108, 8);
    // The same 12-pixel plate margin and 4-pixel card margin hold at this scale: the outline is at
    // 50 and 369 across and at rows 96 and 415, and the card is at 46 and row 92.
    EXPECT_EQ(buf.at(62 - 12, 200), popup_colour::outline);
    EXPECT_EQ(buf.at(62 + 296 + 11, 200), popup_colour::outline);
    EXPECT_EQ(buf.at(200, 96), popup_colour::outline);
    EXPECT_EQ(buf.at(200, 96 + 296 + 23), popup_colour::outline);
    EXPECT_EQ(buf.at(62 - 16, 200), popup_colour::card);
    EXPECT_EQ(buf.at(200, 92), popup_colour::card);

    // The title grows to scale 3 and the subtitle to scale 2. The device, scan and hint lines stay
    // at scale 1 and move down with the larger block.
    expect_line(buf, popup_colour::title, 22, 3, 8, "title");
    expect_line(buf, popup_colour::subtitle, 58, 2, 20, "subtitle");
    expect_line(buf, popup_colour::detail, 88, 1, 4, "device");
    expect_line(buf, popup_colour::detail, 426, 1, 24, "scan line");
    expect_line(buf, popup_colour::hint, 442, 1, 26, "hint line");
}

TEST(RenderPairingPopup, TinyOrEmptyWindowsAreClippedWithoutFault) {
    struct Case {
        int w, h, want_w, want_h;
    };
    // Zero and negative sizes produce a 1 x 1 buffer; every positive size is kept as given,
    // however thin.
    const Case cases[] = {{1, 1, 1, 1}, {0, 0, 1, 1},     {-5, -7, 1, 1},   {10, 10, 10, 10},
                          {2, 1, 2, 1}, {1, 500, 1, 500}, {500, 3, 500, 3}, {70, 90, 70, 90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        PixelBuffer buf;
        // The long device name makes every line wider than the small windows, so all text drawing
        // must clip.
        ASSERT_TRUE(render_pairing_popup(buf, c.w, c.h, kUuid, "a very long device name indeed"));
        EXPECT_EQ(buf.width, c.want_w);
        EXPECT_EQ(buf.height, c.want_h);
        EXPECT_EQ(buf.pixels.size(), static_cast<std::size_t>(c.want_w) * c.want_h);
    }
    PixelBuffer one;
    ASSERT_TRUE(render_pairing_popup(one, 1, 1, kUuid, ""));
    // A 1 x 1 popup holds only the window outline.
    EXPECT_EQ(one.at(0, 0), popup_colour::outline);

    // 10 x 10: outline frame, band inside it, then background.
    PixelBuffer ten;
    ASSERT_TRUE(render_pairing_popup(ten, 10, 10, kUuid, ""));
    // Row 2 lies in the band rows 1 to 3, row 5 is background, and column 9 is the right edge of
    // the outline.
    EXPECT_EQ(ten.at(5, 2), popup_colour::band);
    EXPECT_EQ(ten.at(5, 5), popup_gradient(5, 10));
    EXPECT_EQ(ten.at(9, 5), popup_colour::outline);
}

TEST(RenderPairingPopup, ReusesAndResizesTheBuffer) {
    PixelBuffer buf;
    ASSERT_TRUE(render_pairing_popup(buf, 420, 504, kUuid, "x"));
    // Rendering smaller into a buffer that held a larger picture must shrink it and leave nothing
    // of the old picture, so the result equals a fresh render.
    ASSERT_TRUE(render_pairing_popup(buf, 280, 336, kUuid, "x"));
    PixelBuffer fresh;
    ASSERT_TRUE(render_pairing_popup(fresh, 280, 336, kUuid, "x"));
    EXPECT_EQ(buf.pixels, fresh.pixels);
}

TEST(DrawText, GlyphBitsPlaceScaledSquaresFromTheLeft) {
    const Glyph8x8* a = glyph8x8(U'A');
    ASSERT_NE(a, nullptr);
    for (const int scale : {1, 2, 3}) {
        SCOPED_TRACE(scale);
        const int w = 40, h = 30;
        std::vector<std::uint32_t> buf(w * h, 0);
        // A single character is 8 * scale wide, so it is centred at x0 = (w - 8 * scale) / 2. At
        // scale 3, x0 = (40 - 24) / 2 = 8, and the glyph spans rows 1 to 24.
        draw_text(buf, w, h, 1, "A", scale, 0xabcdef);
        const int x0 = (w - scale * 8) / 2;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                bool want = false;
                if (x >= x0 && x < x0 + 8 * scale && y >= 1 && y < 1 + 8 * scale) {
                    const int k = (x - x0) / scale;
                    const int j = (y - 1) / scale;
                    // Bit k of glyph row j, counted from the least significant bit, fills the k-th
                    // scaled square from the left.
                    want = ((*a)[j] >> k) & 1;
                }
                ASSERT_EQ(buf[y * w + x], want ? 0xabcdefu : 0u) << x << "," << y;
            }
        }
    }
}

TEST(DrawText, CountsCharactersNotBytesAndSkipsMissingGlyphs) {
    // "éA": two characters, 17 pixels wide, x0 = 1; the é cell stays empty.
    const int w = 20, h = 10;
    std::vector<std::uint32_t> buf(w * h, 0);
    draw_text(buf, w, h, 0,
              "\xc3\xa9"
              "A",
              1, 1);
    std::vector<std::uint32_t> want(w * h, 0);
    const Glyph8x8* a = glyph8x8(U'A');
    for (int j = 0; j < 8; ++j) {
        for (int k = 0; k < 8; ++k) {
            if (((*a)[j] >> k) & 1) {
                // The A cell starts at column 10: x0 = 1 plus the 9-pixel advance of the empty
                // first cell. With top at 0, glyph row j is buffer row j.
                want[j * w + 10 + k] = 1;
            }
        }
    }
    EXPECT_EQ(buf, want);
    // é, DEL and the control character 0x1f have no glyph, while '~', the last printable ASCII
    // character, does.
    EXPECT_EQ(glyph8x8(U'\u00e9'), nullptr);
    EXPECT_EQ(glyph8x8(U'\x7f'), nullptr);
    EXPECT_EQ(glyph8x8(U'\x1f'), nullptr);
    EXPECT_NE(glyph8x8(U'~'), nullptr);
}

TEST(DrawText, ClipsAtEveryEdge) {
    const int w = 10, h = 10;
    std::vector<std::uint32_t> buf(w * h, 0);
    // Starting 4 rows above the buffer at scale 3, only the lower glyph rows of the middle
    // characters land inside, and both sides are clipped.
    draw_text(buf, w, h, -4, "WWWWWWWWWWWWWWWWWWWWWWWW", 3, 7);  // wider and above the buffer
    // Invalid and truncated UTF-8 must be stepped over without reading past the string. At row 8
    // and scale 2, only one glyph row fits.
    draw_text(buf, w, h, 8, "\xff\xfe broken utf-8 \xe2\x82", 2, 7);
    // Tops far beyond either edge must draw nothing and must not overflow the index arithmetic.
    draw_text(buf, w, h, 1000000, "X", 5, 7);
    draw_text(buf, w, h, -1000000, "X", 5, 7);
    // Some ink from the first two calls must still land inside the buffer.
    EXPECT_TRUE(std::ranges::any_of(buf, [](auto p) { return p == 7; }));
    // A buffer smaller than width x height is left alone.
    std::vector<std::uint32_t> small(5, 0);
    // The buffer holds 5 pixels for a claimed 10 x 10, so draw_text writes nothing rather than
    // past its end.
    draw_text(small, w, h, 0, "X", 1, 7);
    EXPECT_EQ(small, std::vector<std::uint32_t>(5, 0));
}

TEST(DrawOutline, DrawsTheFrameClipped) {
    struct Case {
        int x, y, w, h;
        std::vector<std::pair<int, int>> pixels;  // in a 5 x 4 buffer
    };
    // The full frame of the 5 x 4 buffer is 14 pixels. A 5 x 5 frame at (-2, -2) keeps only its
    // right column x = 2 and bottom row y = 2. A width of 0 draws nothing, a frame starting at x =
    // 6 lies wholly outside, and a 3 x 2 frame has no interior, so every pixel is frame.
    const Case cases[] = {
        {0,
         0,
         5,
         4,
         {{0, 0},
          {1, 0},
          {2, 0},
          {3, 0},
          {4, 0},
          {0, 3},
          {1, 3},
          {2, 3},
          {3, 3},
          {4, 3},
          {0, 1},
          {0, 2},
          {4, 1},
          {4, 2}}},
        {-2, -2, 5, 5, {{0, 2}, {1, 2}, {2, 2}, {2, 0}, {2, 1}}},
        {3, 2, 1, 1, {{3, 2}}},
        {1, 1, 0, 3, {}},
        {6, 0, 3, 3, {}},
        {1, 1, 3, 2, {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) +
                     "x" + std::to_string(c.h));
        std::vector<std::uint32_t> buf(20, 0);
        // Only the outline colour is written; every other pixel must stay 0.
        draw_outline(buf, 5, 4, c.x, c.y, c.w, c.h);
        std::vector<std::uint32_t> want(20, 0);
        for (const auto& [x, y] : c.pixels) {
            want[y * 5 + x] = popup_colour::outline;
        }
        EXPECT_EQ(buf, want);
    }
}

TEST(DeviceLabel, MapsCollapsesAndShortens) {
    struct Case {
        const char* name;
        const char* want;
    };
    // Letters are upper-cased, and '-', '_' and '.' are kept. Each run of other characters,
    // including each non-ASCII character, becomes one space, and the ends are trimmed. An empty
    // result reads "THIS DEVICE". Labels longer than 22 characters are cut to 19 plus "...", which
    // is 22 again.
    const Case cases[] = {
        {"anna-laptop (home)", "ANNA-LAPTOP HOME"},
        {"DESKTOP-7Q2K9LM", "DESKTOP-7Q2K9LM"},
        {"host_name.local", "HOST_NAME.LOCAL"},
        {"  my \t  pc\n", "MY PC"},
        {"", "THIS DEVICE"},
        {"()!@#$%^&*", "THIS DEVICE"},
        {"\xc3\xa9\xe2\x80\xa6", "THIS DEVICE"},  // only non-ASCII letters
        {"B\xc3\xbcro-PC", "B RO-PC"},            // one space for one character
        {"a\xe2\x80\xa6"
         "b",
         "A B"},
        {"abcdefghijklmnopqrstuvwxyz1234", "ABCDEFGHIJKLMNOPQRS..."},  // 30 characters
        {"abcdefghijklmnopqrstuv", "ABCDEFGHIJKLMNOPQRSTUV"},          // 22: kept
        {"abcdefghijklmnopqrstuvw", "ABCDEFGHIJKLMNOPQRS..."},         // 23: cut
        {"a (b) c", "A B C"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_label(c.name), c.want) << c.name;
    }
}

}  // namespace
}  // namespace bc::tray
