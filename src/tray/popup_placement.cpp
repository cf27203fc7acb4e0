/*
 * Computes the popup's physical size from a scale factor, the top-left corner that keeps it beside
 * the tray icon on the icon's monitor, and the per-poll outside-click test. Positions are worked
 * in long long so that adding window sizes to int coordinates cannot overflow before the result is
 * clamped back inside a monitor. The pairing popup code sizes the window with pairing_popup_size
 * and passes its client size to place_pairing_popup. poll_outside_press is called on every poll
 * with the same MouseButtons memory, which it updates each time.
 */
#include "tray/popup_placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bc::tray {

namespace {

constexpr int kMargin = 8;    // distance kept from the monitor's edges
constexpr int kIconGap = 12;  // distance between the icon and the popup

int round_to_int(double v) {
    // Half away from zero; values beyond int's range are pinned to it.
    const double r = std::round(v);
    // The negated test is true for NaN as well as for values at or below INT_MIN. NaN is the only
    // value where r != r, so it maps to 0; everything else here maps to INT_MIN.
    if (!(r > -2147483648.0)) {
        return r != r ? 0 : std::numeric_limits<int>::min();
    }
    if (r >= 2147483647.0) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(r);
}

int clamp_low_first(long long v, long long lo, long long hi) {
    // [lo, max(lo, hi)]: when the window is larger than the monitor, the low edge wins.
    return static_cast<int>(std::clamp(v, lo, std::max(lo, hi)));
}

}  // namespace

PixelSize pairing_popup_size(double scale_factor) {
    // NaN, zero, negative and infinite factors fall back to 1.0. Example: 1.5 gives 420 x 504.
    if (!(scale_factor > 0) || !std::isfinite(scale_factor)) {
        scale_factor = 1.0;
    }
    return {std::max(1, round_to_int(kPopupLogicalWidth * scale_factor)),
            std::max(1, round_to_int(kPopupLogicalHeight * scale_factor))};
}

ScreenPoint place_pairing_popup(std::span<const ScreenRect> monitors,
                                const std::optional<IconRect>& icon, int width, int height) {
    if (monitors.empty()) {
        return {0, 0};
    }
    long long ax = 0;
    long long top = 0;
    long long bottom = 0;
    if (icon) {
        // The anchor is the icon's horizontal centre, and top and bottom are its vertical extent
        // after rounding its top.
        ax = static_cast<long long>(round_to_int(icon->left)) + icon->width / 2;
        top = round_to_int(icon->top);
        bottom = top + icon->height;
    } else {
        const ScreenRect& first = monitors.front();
        // Chosen so that ax - width / 2 lands about width + 8 pixels left of the monitor's right
        // edge. With top equal to bottom at 8 above the monitor's bottom, the popup goes up from
        // that corner.
        ax = static_cast<long long>(first.right) - width / 2 - kMargin;
        top = bottom = static_cast<long long>(first.bottom) - kMargin;
    }

    const ScreenRect* monitor = &monitors.front();
    // The first monitor containing (ax, bottom) wins, with right and bottom exclusive. When no
    // monitor matches, the first monitor is kept.
    for (const ScreenRect& m : monitors) {
        if (ax >= m.left && ax < m.right && bottom >= m.top && bottom < m.bottom) {
            monitor = &m;
            break;
        }
    }
    const long long L = monitor->left;
    const long long T = monitor->top;
    const long long R = monitor->right;
    const long long B = monitor->bottom;

    const long long x = clamp_low_first(ax - width / 2, L + kMargin, R - width - kMargin);
    // Above the icon first. Example: an icon top of 1040 and a height of 336 give y = 692; only if
    // that passes the top margin does the popup go 12 pixels below the icon's bottom.
    long long y = top - height - kIconGap;
    if (y < T + kMargin) {
        y = bottom + kIconGap;
    }
    y = clamp_low_first(y, T + kMargin, B - height - kMargin);
    return {static_cast<int>(x), static_cast<int>(y)};
}

bool poll_outside_press(MouseButtons& memory, MouseButtons now,
                        const std::optional<ScreenPoint>& cursor, ScreenPoint window_origin,
                        PixelSize window_size, const std::function<bool(ScreenPoint)>& ignore) {
    const bool pressed = (now.left && !memory.left) || (now.right && !memory.right) ||
                         (now.middle && !memory.middle);
    // Memory is updated before any early return, so the next poll compares against the current
    // states even when the cursor is unknown or ignored.
    memory = now;
    if (!pressed || !cursor || (ignore && ignore(*cursor))) {
        return false;
    }
    const long long x = cursor->x;
    const long long y = cursor->y;
    const long long L = window_origin.x;
    const long long T = window_origin.y;
    const bool inside = L <= x && x < L + window_size.width && T <= y && y < T + window_size.height;
    return !inside;
}

}  // namespace bc::tray
