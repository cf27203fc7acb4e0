#pragma once
// Supervision of the API server by the tray: one server thread at a time with its own runtime,
// stopped through a one-shot signal, or a listener of another process that is reused.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "config/app_config.hpp"

namespace bc {
struct ApprovalState;
}

namespace bc::tray {

// The receiving end of the one-shot stop channel. It fires once, when the sender sends or is
// dropped. Copies share the same channel.
class StopReceiver {
  public:
    bool fired() const;
    void wait() const;
    // Runs `callback` once when the channel fires (at once, on this thread, if it already has);
    // otherwise on the thread that fires it.
    void on_fire(std::function<void()> callback) const;

  private:
    friend class StopSender;
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool fired = false;
        std::vector<std::function<void()>> callbacks;
    };
    explicit StopReceiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

// The sending end; move-only. Sending consumes it; dropping an unsent one fires the channel too.
class StopSender {
  public:
    StopSender();
    StopSender(StopSender&&) noexcept = default;
    StopSender& operator=(StopSender&& other) noexcept;
    StopSender(const StopSender&) = delete;
    StopSender& operator=(const StopSender&) = delete;
    ~StopSender();

    StopReceiver receiver() const { return StopReceiver(state_); }
    void send() &&;

  private:
    void fire();
    std::shared_ptr<StopReceiver::State> state_;
};

// How a server thread serves: builds its runtime and runs the server until `stop` fires; the
// result is the server's. The real one is `serve_api`; tests put in their own.
using ServeFn = std::function<Result<void>(
    SharedConfigHandle config, std::shared_ptr<ApprovalState> approval, StopReceiver stop)>;

// Builds a multi-threaded runtime and runs the API server on it until `stop` fires.
Result<void> serve_api(SharedConfigHandle config, std::shared_ptr<ApprovalState> approval,
                       StopReceiver stop);

// The server thread's outcome as the supervisor collects it.
struct ServerThreadResult {
    std::optional<Result<void>> result;  // empty when the thread ended abnormally
};

struct ServerThread {
    bool owned = false;
    std::optional<StopSender> sender;
    std::optional<std::thread> thread;
    std::shared_ptr<ServerThreadResult> outcome;

    ServerThread() = default;
    ServerThread(ServerThread&&) noexcept = default;
    ServerThread& operator=(ServerThread&& other) noexcept;
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;
    // Dropping a running thread sends the stop value and leaves the thread to end on its own.
    ~ServerThread();
};

inline constexpr std::string_view kServerThreadPanicked = "Belvoran server thread panicked";

// Starts an owned server thread serving with `serve` and a new approval state from `approval`.
ServerThread start_server_thread(const SharedConfigHandle& config, const ServeFn& serve,
                                 std::shared_ptr<ApprovalState> approval);

// Sends the stop value and waits for the thread; its result, or "Belvoran server thread
// panicked". Success at once for a reused listener.
Result<void> stop_server_thread(ServerThread& server);

// True when something accepts a TCP connection within 300 ms on 127.0.0.1 at the port of
// `address` (the text after its last ':').
bool listener_present(const std::string& address);

}  // namespace bc::tray
