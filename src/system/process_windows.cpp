#include <windows.h>

#include <memory>

#include "common/wide_windows.hpp"
#include "system/command_line_windows.hpp"
#include "system/process.hpp"

namespace bc {

namespace {

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Appends one argument to a command line so that the C runtime's parser (CommandLineToArgvW and
// the MSVCRT rules) gives it back unchanged: quoted when it is empty or holds a space, tab or
// quote; backslashes doubled only where they precede a quote (or the closing quote).
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
            line += L'"';
        } else {
            line.append(backslashes, L'\\');
            line += arg[i];
        }
    }
    line += L'"';
}

// For a bare program name ("shutdown", "rundll32.exe"), the file of that name in the Windows
// system folder when it exists there, so that a file of the same name in the companion's own or
// the current folder is never started in its place. Empty otherwise: CreateProcessW then does
// its usual search.
std::wstring system_folder_path(const std::wstring& program) {
    if (program.empty() || program.find_first_of(L"\\/:") != std::wstring::npos)
        return {};
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return {};
    std::wstring path(dir, n);
    path += L'\\';
    path += program;
    if (program.find(L'.') == std::wstring::npos)
        path += L".exe";
    DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return path;
}

}  // namespace

std::wstring build_command_line(const std::string& program, const std::vector<std::string>& args) {
    std::wstring line;
    // The program name is parsed by simpler rules (no escapes): quote it when it holds a space.
    std::wstring prog = to_wide(program);
    if (prog.find_first_of(L" \t") != std::wstring::npos) {
        line = L'"' + prog + L'"';
    } else {
        line = prog;
    }
    for (const auto& a : args) {
        line += L' ';
        append_quoted(line, to_wide(a));
    }
    return line;
}

Result<void> run_command(const std::string& program, const std::vector<std::string>& args) {
    std::wstring line = build_command_line(program, args);
    std::wstring app = system_folder_path(to_wide(program));

    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CREATE_NO_WINDOW: the companion is a GUI program, and a console tool started from it would
    // otherwise flash a console window.
    if (!CreateProcessW(app.empty() ? nullptr : app.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        return fail(os_error_text(static_cast<int>(GetLastError())), ErrorKind::io);
    }
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);

    if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
        return fail(os_error_text(static_cast<int>(GetLastError())), ErrorKind::io);
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        return fail(os_error_text(static_cast<int>(GetLastError())), ErrorKind::io);
    }
    if (code == 0)
        return {};
    return fail(program + " exited with status " + exit_code_text(code));
}

}  // namespace bc
