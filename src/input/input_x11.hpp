#pragma once
// The X11 input backend: XTest on the X display named by DISPLAY.

#include <memory>
#include <optional>
#include <string>

#include "input/input.hpp"

namespace bc::input {

// A backend for the X display `display` (the value of DISPLAY, nullopt when it is unset);
// `wayland_display` (the value of WAYLAND_DISPLAY) only words the error of a Wayland session
// without X. The display is opened on first use and again after its connection is lost.
std::unique_ptr<InputBackend> make_x11_input_backend(std::optional<std::string> display,
                                                     std::optional<std::string> wayland_display);

}  // namespace bc::input
