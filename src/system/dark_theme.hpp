#pragma once
// Dark menus for the tray. Windows: the process's preferred application mode forced to dark
// through uxtheme.dll. Linux: the desktop's own theme decides; nothing to do.

namespace bc {

// True when the dark mode was switched on (Windows: ordinal 135 existed and was called).
bool enable_dark_theme();

}  // namespace bc
