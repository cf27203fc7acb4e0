/*
 * Checks that the X11 backend, given the DISPLAY and WAYLAND_DISPLAY values directly, fails every
 * operation with an unavailable error whose text names the cause. The causes are an unset or empty
 * DISPLAY, a Wayland session without X, or a display that cannot be opened.
 */
#include <gtest/gtest.h>

#include "input/input.hpp"
#include "input/input_x11.hpp"

namespace bc::input {
namespace {

TEST(X11Unavailable, NamesWhyThereIsNoInput) {
    const struct {
        std::optional<std::string> display;
        std::optional<std::string> wayland;
        const char* error;
    } cases[] = {
        {std::nullopt, std::nullopt, "input is unavailable: no X display (DISPLAY is not set)"},
        {"", std::nullopt, "input is unavailable: no X display (DISPLAY is not set)"},
        {std::nullopt, "wayland-0",
         "input is unavailable: this is a Wayland session without an X display "
         "(WAYLAND_DISPLAY is set, DISPLAY is not)"},
        // A display that nothing serves (no such socket).
        {":4711.0", std::nullopt, "input is unavailable: cannot open the X display \":4711.0\""},
    };
    for (const auto& c : cases) {
        auto backend = make_x11_input_backend(c.display, c.wayland);
        for (int attempt = 0; attempt < 2; ++attempt) {  // and again on the next request
            const auto result = type_text(*backend, "hi");
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, ErrorKind::unavailable);
            EXPECT_EQ(result.error().text, c.error);
        }
        // A different operation gets the same reason, so the failure is not tied to typing.
        EXPECT_EQ(move_pointer(*backend, 1, 1).error().text, c.error);
    }
}

}  // namespace
}  // namespace bc::input
