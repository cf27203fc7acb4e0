#pragma once
// Runs a system tool with separate arguments (never through a shell), waits for it and turns a
// non-zero exit into an error text.

#include <string>
#include <vector>

#include "common/error.hpp"

namespace bc {

// program is looked up on PATH (Linux) or by the usual search (Windows). A non-zero exit gives
// "<program> exited with status exit code: N" (a code with the high bit set as 0x hexadecimal);
// a spawn or wait failure gives the OS error text "... (os error N)"; on Linux a death by a
// signal is reported as such.
Result<void> run_command(const std::string& program, const std::vector<std::string>& args);

// The runner the handlers and OS integration use; tests inject a recording one.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual Result<void> run(const std::string& program, const std::vector<std::string>& args) = 0;
};

CommandRunner& system_runner();

}  // namespace bc
