#pragma once
// Runs a system tool with separate arguments (never through a shell), waits for it and turns a
// non-zero exit into an error text.

#include <string>
#include <vector>

#include "common/error.hpp"

namespace bc {

// Starts program with args as a new process (the companion's environment, working folder and
// standard handles), waits without a time limit and reads how it ended. program is looked up on
// PATH (Linux) or by the usual executable search (Windows, the system folder first for a bare
// name).
//
// Error texts, each beginning with the program name exactly as passed:
//   "<program> exited with status exit code: N"       a non-zero exit code, in decimal;
//   "<program> exited with status exit code: 0xc000013a"  a code with the high bit set (Windows);
//   "<program> exited with status signal: 9 (SIGKILL)"  a death by a signal (Linux), with
//                                                        " (core dumped)" appended when one was;
// and for a failure to start, wait or read the exit code the OS error text alone,
// "<system message> (os error N)".
//
// Blocks the calling thread until the child ends: call it from a blocking pool thread.
Result<void> run_command(const std::string& program, const std::vector<std::string>& args);

// The runner the handlers and OS integration use; tests inject a recording one.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    virtual Result<void> run(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The runner that calls run_command, unless set_system_runner installed another one.
CommandRunner& system_runner();

// Replaces the runner system_runner() returns (nullptr restores the real one) and returns the
// previous replacement (or nullptr). For in-process tests of code that reaches the runner only
// through system_runner(); the replacement must outlive its use.
CommandRunner* set_system_runner(CommandRunner* runner);

// The text for a non-zero exit code that follows "<program> exited with status ": "exit code: 3",
// or "exit code: 0xc000013a" for a code with the high bit set.
std::string exit_code_text(unsigned long code);

}  // namespace bc
