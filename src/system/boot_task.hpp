#pragma once
// The pre-logon server: the headless server started at system start, before anyone signs in.
// Windows: a scheduled task run as SYSTEM, made with schtasks.exe. Linux: a systemd system unit,
// enabled with systemctl. The operations never log; callers log the error text as a warning.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "system/process.hpp"

namespace bc {

inline constexpr std::string_view kBootTaskName = "Belvoran Companion Server";
inline constexpr std::string_view kSchtasksProgram = "schtasks.exe";
inline constexpr std::string_view kMissingTaskReport =
    "ERROR: The system cannot find the file specified.";

inline constexpr std::string_view kBootServiceUnitName = "belvoran-companion-server.service";
inline constexpr std::string_view kDefaultSystemdUnitDir = "/etc/systemd/system";
// Test hooks (Linux): point the unit folder and the systemctl program elsewhere, so an
// end-to-end run of the real binary never touches the machine's systemd. Unset in normal use.
inline constexpr const char* kUnitDirEnv = "BELVORAN_SYSTEMD_UNIT_DIR";
inline constexpr const char* kSystemctlEnv = "BELVORAN_SYSTEMCTL";

// --- Windows task ---------------------------------------------------------------------------

// "<exe>" --headless-server --config-path "<config>", with both paths in quotes.
std::string boot_task_command(std::string_view exe, std::string_view config_path);
// The 12 arguments of schtasks.exe that create (or replace) the task.
std::vector<std::string> boot_task_create_args(std::string_view task_command);
// The 4 arguments of schtasks.exe that delete the task.
std::vector<std::string> boot_task_delete_args();

// A run of a tool that also keeps what it wrote on standard output and standard error, so the
// caller can recognise a report. `result` is worded as run_command words it.
struct CapturedRun {
    Result<void> result;
    std::string output;
};

class CapturingCommandRunner {
  public:
    virtual ~CapturingCommandRunner() = default;
    virtual CapturedRun run_capturing(const std::string& program,
                                      const std::vector<std::string>& args) = 0;
};

// --- Linux unit -------------------------------------------------------------------------------

// One argument of a unit file's command line: always double-quoted, '\' and '"' escaped with a
// backslash, control characters as C escapes, '%' doubled (specifiers) and '$' doubled
// (variable expansion). The program path itself is quoted the same way except for '$', which
// systemd does not expand there.
std::string systemd_quote(std::string_view word);

// The unit's full text: runs `exe` --headless-server --config-path `config_path` as `user`,
// after the network is online, restarted on failure, with the file system read-only except
// `config_dir`. systemd refuses a program path holding '"', '\'', '\\' or control characters and
// cannot carry control characters in `config_dir`: sync_boot_task rejects such paths first.
std::string boot_service_unit(std::string_view exe, std::string_view config_path,
                              std::string_view config_dir, std::string_view user);

// --- The operation --------------------------------------------------------------------------

struct BootTaskSetup {
    std::filesystem::path exe;                               // the program the task starts
    CommandRunner* runner = nullptr;                         // schtasks create / systemctl
    CapturingCommandRunner* capturing_runner = nullptr;      // schtasks delete (Windows)
    std::filesystem::path unit_dir{kDefaultSystemdUnitDir};  // Linux
    std::string systemctl = "systemctl";                     // Linux
};

// The running program, the system runners, and on Linux the unit folder and systemctl program
// (overridable by the test hooks above). Fails with the OS text when the program path is unknown.
Result<BootTaskSetup> default_boot_task_setup();

// Creates or replaces (enabled) or removes the boot task for `config_path`; removing an absent
// task succeeds.
Result<void> sync_boot_task(bool enabled, const std::filesystem::path& config_path);
Result<void> sync_boot_task(bool enabled, const std::filesystem::path& config_path,
                            const BootTaskSetup& setup);

}  // namespace bc
