#pragma once
// What the command routes act on: the input backend, the runner of system tools and the
// Wake-on-LAN sender. The server uses the platform's; tests and benchmarks put in their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "common/error.hpp"
#include "input/input.hpp"
#include "system/process.hpp"

namespace bc {

struct HostControl {
    using WakeSender = std::function<Result<void>(std::string_view mac, std::string_view host,
                                                  std::uint16_t port)>;

    std::shared_ptr<input::InputBackend> input;  // null: the platform's backend
    CommandRunner* runner = nullptr;             // null: the system runner
    WakeSender send_wake;                        // empty: a real datagram

    input::InputBackend& input_backend() const;
    CommandRunner& command_runner() const;
    Result<void> wake(std::string_view mac, std::string_view host, std::uint16_t port) const;
};

}  // namespace bc
