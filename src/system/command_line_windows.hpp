#pragma once
// The command line CreateProcessW receives for a program and its separate arguments. Windows-only.

#include <string>
#include <vector>

namespace bc {

// The program name (quoted when it holds a space) followed by each argument quoted by the rules
// the Microsoft C runtime uses to split a command line, so every argument arrives unchanged.
std::wstring build_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace bc
