/*
 * Switches nothing on Linux, so it always reports false.
 */
#include "system/dark_theme.hpp"

namespace bc {

bool enable_dark_theme() {
    return false;
}

}  // namespace bc
