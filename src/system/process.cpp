/*
 * Holds the process-wide runner that system_runner returns: the real one, which forwards to
 * run_command, unless set_system_runner installed a replacement. Also formats non-zero exit codes.
 */
#include "system/process.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace bc {

namespace {

class RealRunner final : public CommandRunner {
  public:
    Result<void> run(const std::string& program, const std::vector<std::string>& args) override {
        return run_command(program, args);
    }
};

std::atomic<CommandRunner*> g_override{nullptr};

}  // namespace

std::string exit_code_text(unsigned long code) {
    const auto c = static_cast<std::uint32_t>(code);
    // Example: 3 gives "exit code: 3", while 0xC000013A has the high bit set and gives "exit code:
    // 0xc000013a".
    if (c & 0x80000000u) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(c));
        return std::string("exit code: ") + buf;
    }
    return "exit code: " + std::to_string(c);
}

CommandRunner& system_runner() {
    static RealRunner real;
    // The atomic lets a test swap the runner while other threads read it; nullptr falls back to
    // the static real runner.
    if (CommandRunner* r = g_override.load(std::memory_order_acquire))
        return *r;
    return real;
}

CommandRunner* set_system_runner(CommandRunner* runner) {
    return g_override.exchange(runner, std::memory_order_acq_rel);
}

}  // namespace bc
