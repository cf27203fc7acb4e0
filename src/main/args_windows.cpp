#include <windows.h>
#include <shellapi.h>

#include "common/wide_windows.hpp"
#include "main/command_line.hpp"

namespace bc {

// The narrow argv is in the ANSI code page; take the UTF-16 command line instead.
std::vector<std::string> collect_arguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) args.push_back(from_wide(wide[i]));
    LocalFree(wide);
    return args;
}

}  // namespace bc
