#pragma once
// Where the pairing popup goes and how big it is, in physical screen pixels, and the
// outside-click rule of its mouse polling. Portable: the shells supply the monitor list, the
// icon rectangle, the DPI factor and the button states.

#include <functional>
#include <optional>
#include <span>

namespace bc::tray {

// A monitor's full bounds; right and bottom are exclusive.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The tray icon's rectangle on screen as the notification area reports it.
struct IconRect {
    double left = 0;
    double top = 0;
    int width = 0;
    int height = 0;
};

struct ScreenPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The popup's inner size: 280 x 336 logical pixels times the monitor's scale factor (1.0 at
// 96 DPI), rounded to whole pixels; at least 1 x 1.
inline constexpr int kPopupLogicalWidth = 280;
inline constexpr int kPopupLogicalHeight = 336;
PixelSize pairing_popup_size(double scale_factor);

// The outer top-left corner for a popup of physical size width x height: beside the icon
// (above it when there is room, else below), or at the bottom right of the first monitor when
// the icon rectangle is unknown; kept 8 pixels inside the chosen monitor. (0, 0) without
// monitors.
ScreenPoint place_pairing_popup(std::span<const ScreenRect> monitors,
                                const std::optional<IconRect>& icon, int width, int height);

// The down-states of the left, right and middle mouse buttons.
struct MouseButtons {
    bool left = false;
    bool right = false;
    bool middle = false;
};

// One poll of the outside-click test: a press is a button down now that was up in `memory`; it
// counts when the cursor position is known and lies outside the window's outer rectangle
// [x, x + width) x [y, y + height), and `ignore` (when given) does not claim the position, as a
// shell does for its tray icon, whose press opens the menu. `memory` takes the current states.
// Returns whether a press was outside.
bool poll_outside_press(MouseButtons& memory, MouseButtons now,
                        const std::optional<ScreenPoint>& cursor, ScreenPoint window_origin,
                        PixelSize window_size,
                        const std::function<bool(ScreenPoint)>& ignore = nullptr);

}  // namespace bc::tray
