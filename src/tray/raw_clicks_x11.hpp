#pragma once
// Mouse presses anywhere on the X display, gathered between two polls from XInput2 raw button
// events on the root window. Polling the button mask alone misses quick clicks; raw events also
// need no pointer grab, so the click still reaches whatever was clicked.

#include <memory>
#include <optional>

#include "tray/popup_placement.hpp"

namespace bc::tray {

class RawClicks {
  public:
    // Opens its own connection to the display; without one (or without XInput 2) only the
    // button mask is available.
    RawClicks();
    ~RawClicks();
    RawClicks(const RawClicks&) = delete;
    RawClicks& operator=(const RawClicks&) = delete;

    // The current states of the left, right and middle buttons.
    MouseButtons buttons();
    // The pointer position on the root window.
    std::optional<ScreenPoint> pointer();
    // True when a left, right or middle press was seen since the last call (false when raw
    // events are not available).
    bool take_presses();
    bool raw_events_available() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace bc::tray
