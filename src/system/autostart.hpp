#pragma once
// Launch at sign-in. Windows: the per-user Run value. Linux: an XDG autostart desktop entry.
// The operation never logs; callers log its error text as a warning.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace bc {

inline constexpr std::string_view kRunKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValueName = "Belvoran Companion";
inline constexpr std::string_view kAutostartFileName = "belvoran-companion.desktop";

// Registers (enabled) or unregisters the running program for start at sign-in. Enabling
// rewrites the registration every time, so a moved program is picked up at the next start;
// disabling an absent registration succeeds.
Result<void> sync_run_key(bool enabled);

// The Run value's data: the program path between double quotes, no arguments.
std::string run_key_value_data(std::string_view exe);

// One argument of a desktop entry's Exec key: always quoted; '"', '`', '$' and '\' escaped with
// a backslash, '%' doubled, then the string-value escapes applied (so a literal backslash becomes
// four backslashes and '$' becomes "\\$").
std::string desktop_exec_quote(std::string_view arg);

// The full text of the autostart entry that starts `exe`.
std::string autostart_desktop_entry(std::string_view exe);

// Linux: $XDG_CONFIG_HOME/autostart/belvoran-companion.desktop, with ~/.config when
// XDG_CONFIG_HOME is unset, empty or not absolute.
Result<std::filesystem::path> autostart_entry_path();

// Linux: writes (atomically) or removes the entry at `entry` for the program `exe`.
Result<void> sync_autostart_entry(bool enabled, const std::filesystem::path& entry,
                                  const std::filesystem::path& exe);

}  // namespace bc
