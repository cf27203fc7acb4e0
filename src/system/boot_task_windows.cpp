/*
 * Creates or deletes the pre-logon server as a scheduled task on Windows by running schtasks.exe.
 * Creation uses the plain CommandRunner. Deletion uses a CapturingCommandRunner, so the tool's
 * missing-task report can be recognised and treated as success. SystemCapturingRunner starts the
 * tool with one pipe for both output streams, reads it to the end, then waits for the exit code.
 * default_boot_task_setup hands out a function-local static instance of it.
 */
#include <windows.h>

#include <string>

#include "common/wide_windows.hpp"
#include "system/boot_task.hpp"
#include "system/command_line_windows.hpp"
#include "system/current_exe.hpp"

namespace bc {

namespace {

constexpr std::string_view kCreateFailed = "failed to create the Belvoran boot task: ";
constexpr std::string_view kDeleteFailed = "failed to delete the Belvoran boot task: ";

// Closes its handle at scope end unless it is null or INVALID_HANDLE_VALUE, so early returns leave
// nothing open.
struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

class SystemCapturingRunner : public CapturingCommandRunner {
  public:
    CapturedRun run_capturing(const std::string& program,
                              const std::vector<std::string>& args) override {
        CapturedRun run{Result<void>{}, {}};
        // Turns GetLastError into the run's result; it is called directly after the failing call,
        // before another call can change the last error.
        auto os_fail = [&run]() {
            run.result = fail(os_error_text(static_cast<int>(GetLastError())), ErrorKind::io);
            return std::move(run);
        };
        std::wstring line = build_command_line(program, args);
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        Handle read_end, write_end;
        if (!CreatePipe(&read_end.h, &write_end.h, &sa, 0))
            return os_fail();
        // Only the write end stays inheritable, so the child receives the writing side of the pipe
        // and not the reading side.
        if (!SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0))
            return os_fail();

        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = write_end.h;
        // Standard output and error share the one write end, so run.output holds both, in the
        // order they were written.
        si.hStdError = write_end.h;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                            nullptr, &si, &pi)) {
            return os_fail();
        }
        Handle process{pi.hProcess}, thread{pi.hThread};
        // Our copy of the write end must go, or the read below never sees the end of the output.
        CloseHandle(write_end.h);
        write_end.h = nullptr;
        char buf[4096];
        DWORD got = 0;
        // The loop ends when ReadFile fails or reads nothing, which happens once no process holds
        // the write end any more.
        while (ReadFile(read_end.h, buf, sizeof buf, &got, nullptr) && got > 0) {
            run.output.append(buf, got);
        }
        if (WaitForSingleObject(process.h, INFINITE) == WAIT_FAILED)
            return os_fail();
        DWORD code = 0;
        if (!GetExitCodeProcess(process.h, &code))
            return os_fail();
        // A non-zero exit keeps the captured output, so the caller can still look in it for the
        // missing-task report.
        if (code != 0)
            run.result = fail(program + " exited with status " + exit_code_text(code));
        return run;
    }
};

}  // namespace

Result<BootTaskSetup> default_boot_task_setup() {
    auto exe = current_exe_path();
    if (!exe)
        return fail(exe.error());
    static SystemCapturingRunner capturing;
    BootTaskSetup setup;
    setup.exe = *exe;
    setup.runner = &system_runner();
    setup.capturing_runner = &capturing;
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
    const std::string program(kSchtasksProgram);
    if (enabled) {
        CommandRunner& runner = setup.runner ? *setup.runner : system_runner();
        std::string command =
            boot_task_command(from_wide(setup.exe.native()), from_wide(config_path.native()));
        if (auto r = runner.run(program, boot_task_create_args(command)); !r) {
            return fail(std::string(kCreateFailed) + r.error().text, ErrorKind::io);
        }
        return {};
    }
    SystemCapturingRunner fallback;
    CapturingCommandRunner& runner = setup.capturing_runner ? *setup.capturing_runner : fallback;
    CapturedRun run = runner.run_capturing(program, boot_task_delete_args());
    if (run.result)
        return {};
    // The report is looked for in both the output and the error text, so either place a runner
    // puts the tool's words is understood.
    if (run.output.find(kMissingTaskReport) != std::string::npos ||
        run.result.error().text.find(kMissingTaskReport) != std::string::npos) {
        return {};  // no such task: already deleted
    }
    return fail(std::string(kDeleteFailed) + run.result.error().text, ErrorKind::io);
}

}  // namespace bc
