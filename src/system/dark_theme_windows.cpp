#include <windows.h>

#include "system/dark_theme.hpp"

namespace bc {

namespace {

// uxtheme.dll exports these by ordinal only.
constexpr WORD kSetPreferredAppMode = 135;  // takes the mode; 2 = forced dark
constexpr WORD kFlushMenuThemes = 136;      // makes the new mode take effect at once
constexpr int kForceDark = 2;

using SetPreferredAppModeFn = int(WINAPI*)(int);
using FlushMenuThemesFn = void(WINAPI*)();

}  // namespace

bool enable_dark_theme() {
    HMODULE lib = LoadLibraryW(L"uxtheme.dll");
    if (!lib)
        return false;
    FARPROC set_mode = GetProcAddress(lib, MAKEINTRESOURCEA(kSetPreferredAppMode));
    FARPROC flush = GetProcAddress(lib, MAKEINTRESOURCEA(kFlushMenuThemes));
    if (set_mode)
        reinterpret_cast<SetPreferredAppModeFn>(reinterpret_cast<void*>(set_mode))(kForceDark);
    if (flush)
        reinterpret_cast<FlushMenuThemesFn>(reinterpret_cast<void*>(flush))();
    FreeLibrary(lib);
    return set_mode != nullptr;
}

}  // namespace bc
