#pragma once
// The one-shot stop signal of a server run. The tray keeps the sending end; run_server gets the
// receiving end. The signal fires when the sender sends or is dropped, from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace bc {

namespace detail {
struct ShutdownChannel {
    std::mutex mutex;
    bool fired = false;
    std::function<void()> callback;

    void fire() {
        std::lock_guard lock(mutex);
        if (fired)
            return;
        fired = true;
        // Called under the lock so that clear() never returns while the callback still runs.
        if (callback)
            std::exchange(callback, nullptr)();
    }
};
}  // namespace detail

// The receiving end.
class ServerShutdown {
  public:
    bool fired() const {
        std::lock_guard lock(channel_->mutex);
        return channel_->fired;
    }

    // Calls `callback` once when the signal fires: at once on this thread if it already has,
    // else on the sending thread. The callback must be quick (post work elsewhere); replaces any
    // earlier callback.
    void on_fire(std::function<void()> callback) {
        std::unique_lock lock(channel_->mutex);
        if (channel_->fired) {
            lock.unlock();
            callback();
            return;
        }
        channel_->callback = std::move(callback);
    }

    // Forgets the callback; once this returns it is not running and will not be called.
    void clear() {
        std::lock_guard lock(channel_->mutex);
        channel_->callback = nullptr;
    }

  private:
    friend std::pair<class ServerShutdownSender, ServerShutdown> make_server_shutdown();
    explicit ServerShutdown(std::shared_ptr<detail::ShutdownChannel> c) : channel_(std::move(c)) {}
    std::shared_ptr<detail::ShutdownChannel> channel_;
};

// The sending end: send() fires the signal; so does destroying it.
class ServerShutdownSender {
  public:
    ServerShutdownSender(ServerShutdownSender&&) noexcept = default;
    ServerShutdownSender& operator=(ServerShutdownSender&& other) noexcept {
        if (this != &other) {
            send();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    ServerShutdownSender(const ServerShutdownSender&) = delete;
    ServerShutdownSender& operator=(const ServerShutdownSender&) = delete;
    ~ServerShutdownSender() { send(); }

    void send() {
        if (channel_)
            channel_->fire();
    }

  private:
    friend std::pair<ServerShutdownSender, ServerShutdown> make_server_shutdown();
    explicit ServerShutdownSender(std::shared_ptr<detail::ShutdownChannel> c)
        : channel_(std::move(c)) {}
    std::shared_ptr<detail::ShutdownChannel> channel_;
};

inline std::pair<ServerShutdownSender, ServerShutdown> make_server_shutdown() {
    auto channel = std::make_shared<detail::ShutdownChannel>();
    return {ServerShutdownSender(channel), ServerShutdown(channel)};
}

}  // namespace bc
