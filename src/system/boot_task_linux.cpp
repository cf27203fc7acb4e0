/*
 * Installs or removes the pre-logon server as a systemd system unit on Linux.
 * default_boot_task_setup gathers the program path, the system runner, the unit folder and the
 * systemctl program; the last two can be overridden through environment variables. When disabling,
 * sync_boot_task runs systemctl disable and deletes the unit file. When enabling, it makes the
 * configuration path absolute, finds the folder's owner, rejects paths systemd would refuse,
 * writes the unit atomically and enables it. Each failure message starts with a create or delete
 * prefix, and permission errors are worded as needing root.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/paths.hpp"
#include "system/atomic_file.hpp"
#include "system/boot_task.hpp"
#include "system/current_exe.hpp"

namespace bc {

namespace {

constexpr std::string_view kCreateFailed = "failed to create the Belvoran boot service: ";
constexpr std::string_view kDeleteFailed = "failed to delete the Belvoran boot service: ";

// The three codes that file_error words as needing root: permission denied, operation not
// permitted and read-only file system.
bool is_rights_error(int err) {
    return err == EACCES || err == EPERM || err == EROFS;
}

std::string quoted(const std::filesystem::path& p) {
    return "\"" + path_to_utf8(p) + "\"";
}

// For "writing", a unit at /etc/systemd/system/x.service and EACCES, the text reads: writing
// "/etc/systemd/system/x.service" needs administrator (root) rights: then the OS text.
std::string file_error(std::string_view what, const std::filesystem::path& p, int err) {
    std::string out(what);
    out += ' ';
    out += quoted(p);
    if (is_rights_error(err))
        out += " needs administrator (root) rights";
    out += ": ";
    out += os_error_text(err);
    return out;
}

// The account that owns the configuration folder: the service runs as it so it can read and
// rewrite that user's configuration and token file, and nothing more.
Result<std::string> folder_owner(const std::filesystem::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        int err = errno;
        return fail("cannot read the owner of the configuration folder " + quoted(dir) + ": " +
                        os_error_text(err),
                    ErrorKind::io);
    }
    // sysconf returns -1 when there is no fixed limit, and 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd pw {};
    struct passwd* found = nullptr;
    // A lookup error, a missing entry or an empty name all fall through to the numeric id.
    if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name) {
        return std::string(found->pw_name);
    }
    // No account entry: systemd also takes the numeric id.
    return std::to_string(st.st_uid);
}

bool has_control_character(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

}  // namespace

Result<BootTaskSetup> default_boot_task_setup() {
    auto exe = current_exe_path();
    if (!exe)
        return fail(exe.error());
    BootTaskSetup setup;
    setup.exe = *exe;
    setup.runner = &system_runner();
    if (const char* dir = std::getenv(kUnitDirEnv); dir && *dir)
        setup.unit_dir = dir;
    if (const char* ctl = std::getenv(kSystemctlEnv); ctl && *ctl)
        setup.systemctl = ctl;
    return setup;
}

Result<void> sync_boot_task(bool enabled, const std::filesystem::path& config_path) {
    auto setup = default_boot_task_setup();
    if (!setup)
        return fail(setup.error());
    return sync_boot_task(enabled, config_path, *setup);
}

Result<void> sync_boot_task(bool enabled, const std::filesystem::path& config_path,
                            const BootTaskSetup& setup) {
    CommandRunner& runner = setup.runner ? *setup.runner : system_runner();
    const std::string unit_name(kBootServiceUnitName);
    const std::filesystem::path unit = setup.unit_dir / unit_name;

    if (!enabled) {
        struct stat st {};
        // lstat looks at the unit entry itself, so a dangling symbolic link still counts as
        // present and gets removed.
        if (::lstat(unit.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return {};  // no unit: nothing to remove
            return fail(std::string(kDeleteFailed) + file_error("cannot read", unit, errno),
                        ErrorKind::io);
        }
        // Tell a missing right apart before systemctl reports it in its own words.
        if (::access(setup.unit_dir.c_str(), W_OK) != 0 && is_rights_error(errno)) {
            return fail(std::string(kDeleteFailed) + file_error("removing", unit, errno),
                        ErrorKind::io);
        }
        // Disabling comes first; when it fails the function returns here and the unit file stays
        // in place.
        if (auto r = runner.run(setup.systemctl, {"disable", unit_name}); !r) {
            return fail(std::string(kDeleteFailed) + r.error().text, ErrorKind::io);
        }
        // ENOENT here means the file went away after the lstat, which still leaves the wanted
        // state.
        if (::unlink(unit.c_str()) != 0 && errno != ENOENT) {
            return fail(std::string(kDeleteFailed) + file_error("removing", unit, errno),
                        ErrorKind::io);
        }
        return {};
    }

    // The service starts with another working folder: give it absolute paths.
    std::error_code ec;
    // lexically_normal drops "." and ".." parts without touching the disk, so cfg/../a.json run
    // from /home/user gives /home/user/a.json; symbolic links stay unresolved.
    std::filesystem::path config = std::filesystem::absolute(config_path, ec).lexically_normal();
    if (ec) {
        return fail(std::string(kCreateFailed) + os_error_text(ec.value()), ErrorKind::io);
    }
    std::filesystem::path config_dir = config.parent_path();
    // The service runs as the folder's owner, so a configuration folder owned by root makes it run
    // as root.
    auto user = folder_owner(config_dir);
    if (!user)
        return fail(std::string(kCreateFailed) + user.error().text, ErrorKind::io);

    const std::string exe = path_to_utf8(setup.exe);
    const std::string dir = path_to_utf8(config_dir);
    // systemd would refuse the unit: say so now rather than leave a unit that never starts.
    if (exe.find_first_of("\"'\\") != std::string::npos || has_control_character(exe)) {
        return fail(std::string(kCreateFailed) + "the program path \"" + exe +
                        "\" holds a quote, a backslash or a control character, which systemd "
                        "does not accept in a service's program path",
                    ErrorKind::invalid_input);
    }
    // Only control characters are refused here; quotes and backslashes in the folder are escaped
    // by quote_unit_word.
    if (has_control_character(dir)) {
        return fail(std::string(kCreateFailed) + "the configuration folder \"" + dir +
                        "\" holds a control character, which a unit file cannot carry",
                    ErrorKind::invalid_input);
    }
    std::string text = boot_service_unit(exe, path_to_utf8(config), dir, *user);
    // The file is written before systemctl enable runs, and it stays when enabling fails.
    if (int err = write_file_atomically(unit, text, 0644)) {
        return fail(std::string(kCreateFailed) + file_error("writing", unit, err), ErrorKind::io);
    }
    if (auto r = runner.run(setup.systemctl, {"enable", unit_name}); !r) {
        return fail(std::string(kCreateFailed) + r.error().text, ErrorKind::io);
    }
    return {};
}

}  // namespace bc
