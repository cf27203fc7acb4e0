// Where the pairing popup goes, how big it is, and which mouse presses close it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tray/popup_placement.hpp"

namespace bc::tray {
namespace {

// A ScreenRect is given as left, top, right, bottom, as the second monitors {1920, 0, 3840, 1080}
// and {-1280, 0, 0, 1024} show.
const ScreenRect kPrimary{0, 0, 1920, 1080};

TEST(PlacePairingPopup, Table) {
    struct Case {
        const char* what;
        std::vector<ScreenRect> monitors;
        std::optional<IconRect> icon;
        int w, h;
        ScreenPoint want;
    };
    // The popup is centred on the icon: 1000 + 12 - 140 = 872. It sits 12 px above the icon top
    // (1050 - 336 - 12 = 702), or 12 px below the icon bottom when there is no room above (0 + 24
    // + 12 = 36). It is then clamped 8 px inside the chosen monitor (1920 - 8 - 280 = 1632). With
    // no icon rect it sits 8 px from the right and 20 px above the bottom: 1080 - 20 - 336 = 724.
    const Case cases[] = {
        {"no monitors", {}, IconRect{500, 500, 24, 24}, 280, 336, {0, 0}},
        {"icon in a bottom taskbar: above it, kept 8 px inside the right edge",
         {kPrimary},
         IconRect{1800.4, 1050, 24, 24},
         280,
         336,
         {1632, 702}},
        {"icon in a top taskbar: no room above, so below it",
         {kPrimary},
         IconRect{1000, 0, 24, 24},
         280,
         336,
         {872, 36}},
        {"no icon rectangle: bottom right of the first monitor",
         {kPrimary, {1920, 0, 3840, 1080}},
         std::nullopt,
         280,
         336,
         {1632, 724}},
        {"icon on the second monitor",
         {kPrimary, {1920, 0, 3840, 1080}},
         IconRect{3000, 1050, 24, 24},
         280,
         336,
         {2872, 702}},
        {"icon on no monitor: first monitor, clamped",
         {kPrimary},
         IconRect{5000, 5000, 24, 24},
         280,
         336,
         {1632, 736}},
        {"monitor smaller than the popup: top-left margin wins",
         {{0, 0, 200, 300}},
         std::nullopt,
         280,
         336,
         {8, 8}},
        {"left and top rounded half away from zero, width halved",
         {kPrimary},
         IconRect{999.5, 500.5, 25, 20},
         281,
         336,
         {872, 153}},
        {"monitor left of the primary, negative coordinates",
         {kPrimary, {-1280, 0, 0, 1024}},
         IconRect{-100.5, 990, 24, 24},
         280,
         336,
         {-288, 642}},
        {"the anchor's bottom picks the monitor below (bottom edge exclusive)",
         {kPrimary, {0, 1080, 1920, 2160}},
         IconRect{100, 1056, 24, 24},
         280,
         336,
         {8, 1092}},
        {"150 % popup", {kPrimary}, IconRect{1800, 1040, 40, 40}, 420, 504, {1492, 524}},
    };
    // With no monitors at all, the result is the origin 0, 0.
    for (const auto& c : cases) {
        EXPECT_EQ(place_pairing_popup(c.monitors, c.icon, c.w, c.h), c.want) << c.what;
    }
}

TEST(PairingPopupSize, ScalesTheLogicalSize) {
    struct Case {
        double factor;
        PixelSize want;
    };
    // Each size is the logical 280 x 336 times the factor, made into whole pixels. A factor that
    // is not a finite positive number falls back to 1.
    const Case cases[] = {
        {1.0, {280, 336}},
        {1.2, {336, 403}},  // 403.2
        {1.25, {350, 420}},
        {1.5, {420, 504}},
        {1.75, {490, 588}},
        {2.0, {560, 672}},
        {0.0, {280, 336}},  // a factor the platform cannot mean: taken as 1
        {-1.0, {280, 336}},
        {std::numeric_limits<double>::quiet_NaN(), {280, 336}},
        {std::numeric_limits<double>::infinity(), {280, 336}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pairing_popup_size(c.factor), c.want) << c.factor;
    }
}

TEST(PollOutsidePress, CountsNewPressesOutsideTheWindow) {
    const ScreenPoint origin{100, 200};
    const PixelSize size{280, 336};
    struct Case {
        const char* what;
        MouseButtons before, now;
        std::optional<ScreenPoint> cursor;
        bool want;
    };
    // The window covers x 100 to 379 and y 200 to 535 inclusive, so 100 + 280 = 380 and 200 + 336
    // = 536 are the first pixels outside. A press is a button that is down now but was up in
    // memory, with the cursor outside. An unknown cursor position never counts.
    const Case cases[] = {
        {"left press outside", {}, {true, false, false}, ScreenPoint{50, 50}, true},
        {"right press just right of the window",
         {},
         {false, true, false},
         ScreenPoint{380, 200},
         true},
        {"middle press outside (below)", {}, {false, false, true}, ScreenPoint{150, 536}, true},
        {"press inside", {}, {true, false, false}, ScreenPoint{100, 200}, false},
        {"press on the last inside pixel", {}, {true, false, false}, ScreenPoint{379, 535}, false},
        {"button held since before",
         {true, false, false},
         {true, false, false},
         ScreenPoint{0, 0},
         false},
        {"release", {true, false, false}, {}, ScreenPoint{0, 0}, false},
        {"held left, new right press outside",
         {true, false, false},
         {true, true, false},
         ScreenPoint{0, 0},
         true},
        {"cursor position unknown", {}, {true, false, false}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Whatever the result, memory must come back equal to the current buttons, so the next
        // poll sees only new presses.
        MouseButtons memory = c.before;
        EXPECT_EQ(poll_outside_press(memory, c.now, c.cursor, origin, size), c.want) << c.what;
        EXPECT_EQ(memory.left, c.now.left) << c.what;
        EXPECT_EQ(memory.right, c.now.right) << c.what;
        EXPECT_EQ(memory.middle, c.now.middle) << c.what;
    }
    // A press the shell claims (its tray icon) is not outside, and is remembered all the same.
    MouseButtons memory{};
    // The claim covers exactly the point 50, 50; one pixel to the right, the same press counts as
    // outside.
    const auto on_icon = [](ScreenPoint p) { return p.x == 50 && p.y == 50; };
    EXPECT_FALSE(poll_outside_press(memory, {true, false, false}, ScreenPoint{50, 50}, origin, size,
                                    on_icon));
    EXPECT_TRUE(memory.left);
    memory = {};
    EXPECT_TRUE(poll_outside_press(memory, {true, false, false}, ScreenPoint{51, 50}, origin, size,
                                   on_icon));
}

}  // namespace
}  // namespace bc::tray
