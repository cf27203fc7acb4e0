/*
 * Keeps a desktop autostart entry for the running program in step with a setting on Linux.
 * sync_run_key finds the program path and the entry path, then passes both to
 * sync_autostart_entry. That function either removes the entry or creates its folder and writes
 * the desktop-entry text atomically. Each failure comes back as an io error holding the operating
 * system's text.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/paths.hpp"
#include "system/atomic_file.hpp"
#include "system/autostart.hpp"
#include "system/current_exe.hpp"

namespace bc {

namespace {

std::string quoted(const std::filesystem::path& p) {
    return "\"" + path_to_utf8(p) + "\"";
}

}  // namespace

Result<std::filesystem::path> autostart_entry_path() {
    std::filesystem::path config_home;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only a non-empty absolute XDG_CONFIG_HOME is used; an empty or relative value falls back to
    // HOME, so HOME=/home/user puts the entry under /home/user/.config/autostart.
    if (xdg && *xdg && xdg[0] == '/') {
        config_home = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            return fail("HOME is not set", ErrorKind::io);
        config_home = std::filesystem::path(home) / ".config";
    }
    return config_home / "autostart" / std::string(kAutostartFileName);
}

Result<void> sync_autostart_entry(bool enabled, const std::filesystem::path& entry,
                                  const std::filesystem::path& exe) {
    if (!enabled) {
        // A missing entry counts as already removed, so disabling twice succeeds.
        if (::unlink(entry.c_str()) != 0 && errno != ENOENT) {
            return fail("failed to remove the Belvoran autostart entry " + quoted(entry) + ": " +
                            os_error_text(errno),
                        ErrorKind::io);
        }
        return {};
    }
    std::error_code ec;
    std::filesystem::create_directories(entry.parent_path(), ec);
    if (ec) {
        return fail("failed to create the autostart folder " + quoted(entry.parent_path()) + ": " +
                        os_error_text(ec.value()),
                    ErrorKind::io);
    }
    // write_file_atomically returns 0 on success and an errno-style code otherwise; mode 0644 lets
    // everyone read the entry and only its owner write it.
    if (int err = write_file_atomically(entry, autostart_desktop_entry(path_to_utf8(exe)), 0644)) {
        return fail("failed to write the Belvoran autostart entry " + quoted(entry) + ": " +
                        os_error_text(err),
                    ErrorKind::io);
    }
    return {};
}

Result<void> sync_run_key(bool enabled) {
    auto exe = current_exe_path();
    if (!exe)
        return fail(exe.error());
    auto entry = autostart_entry_path();
    if (!entry)
        return fail(entry.error());
    return sync_autostart_entry(enabled, *entry, *exe);
}

}  // namespace bc
