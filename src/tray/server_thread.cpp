/*
 * Provides a one-shot stop signal shared between a sender and its receivers, and the owner of the
 * API server's thread. StopSender and StopReceiver share a State holding a mutex, a fired flag, a
 * condition variable and pending callbacks. Firing happens at most once, wakes every waiter and
 * runs the callbacks outside the lock. start_server_thread runs the serve function on a new thread
 * that holds a receiver; stop_server_thread fires the sender, joins the thread and returns its
 * result. Dropping or overwriting a ServerThread fires the signal and detaches the thread instead
 * of joining it. listener_present checks whether anything accepts TCP connections on loopback at a
 * given port.
 */
#include "tray/server_thread.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <chrono>

namespace bc::tray {

bool StopReceiver::fired() const {
    std::lock_guard lock(state_->mutex);
    return state_->fired;
}

void StopReceiver::wait() const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->fired; });
}

// A callback registered before firing runs later on the firing thread. One registered afterwards
// runs at once on the caller's thread, outside the lock.
void StopReceiver::on_fire(std::function<void()> callback) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->fired) {
            state_->callbacks.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

StopSender::StopSender() : state_(std::make_shared<StopReceiver::State>()) {}

// The current signal fires before the other one is adopted, so receivers of the replaced state are
// not left waiting.
StopSender& StopSender::operator=(StopSender&& other) noexcept {
    if (this != &other) {
        fire();
        state_ = std::move(other.state_);
    }
    return *this;
}

StopSender::~StopSender() {
    fire();
}

// Rvalue-qualified. Afterwards the sender holds no state, so its destructor's fire() does nothing.
void StopSender::send() && {
    fire();
    state_.reset();
}

void StopSender::fire() {
    if (!state_)
        return;
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        // A second fire is a no-op. Callbacks are swapped out and run after unlocking, so a
        // callback that calls fired() or on_fire() does not deadlock on this mutex.
        if (state_->fired)
            return;
        state_->fired = true;
        callbacks.swap(state_->callbacks);
    }
    state_->cv.notify_all();
    for (auto& c : callbacks)
        c();
}

ServerThread& ServerThread::operator=(ServerThread&& other) noexcept {
    if (this != &other) {
        sender.reset();
        // Detaching means that assignment and destruction never block. The thread keeps its own
        // copies of the receiver and of the shared outcome pointer.
        if (thread && thread->joinable())
            thread->detach();
        owned = other.owned;
        sender = std::move(other.sender);
        thread = std::move(other.thread);
        outcome = std::move(other.outcome);
        other.sender.reset();
        other.thread.reset();
    }
    return *this;
}

ServerThread::~ServerThread() {
    sender.reset();  // dropping the sender stops the server
    if (thread && thread->joinable())
        thread->detach();
}

ServerThread start_server_thread(const SharedConfigHandle& config, const ServeFn& serve,
                                 std::shared_ptr<ApprovalState> approval) {
    StopSender sender;
    StopReceiver stop = sender.receiver();
    auto outcome = std::make_shared<ServerThreadResult>();
    // A thread that cannot be created throws std::system_error out of here: the process ends,
    // as there is nothing the tray could serve without it.
    std::thread thread([config, serve, approval = std::move(approval), stop, outcome]() mutable {
        try {
            outcome->result = serve(std::move(config), std::move(approval), std::move(stop));
        } catch (...) {
            // An empty result marks an exception thrown from serve. stop_server_thread turns it
            // into kServerThreadPanicked.
            outcome->result.reset();  // an unrecoverable fault inside the server thread
        }
    });
    ServerThread st;
    st.owned = true;
    st.sender = std::move(sender);
    st.thread = std::move(thread);
    st.outcome = std::move(outcome);
    return st;
}

Result<void> stop_server_thread(ServerThread& server) {
    // A ServerThread that start_server_thread did not produce has nothing to stop, so stopping it
    // succeeds.
    if (!server.owned)
        return {};
    if (server.sender) {
        std::move(*server.sender).send();
        server.sender.reset();
    }
    if (!server.thread)
        return {};
    std::thread thread = std::move(*server.thread);
    server.thread.reset();
    if (thread.joinable())
        thread.join();
    auto outcome = std::move(server.outcome);
    if (!outcome || !outcome->result)
        return fail(std::string(kServerThreadPanicked));
    return *outcome->result;
}

bool listener_present(const std::string& address) {
    namespace asio = boost::asio;
    const auto colon = address.rfind(':');
    const std::string port_text = colon == std::string::npos ? address : address.substr(colon + 1);
    // Only a plain decimal port parses, as an IP socket address would.
    unsigned port = 0;
    const auto* begin = port_text.data();
    const auto* end = begin + port_text.size();
    auto [ptr, ec] = std::from_chars(begin, end, port);
    if (port_text.empty() || ec != std::errc() || ptr != end || port > 65535)
        return false;

    try {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        const asio::ip::tcp::endpoint target(asio::ip::make_address_v4("127.0.0.1"),
                                             static_cast<unsigned short>(port));
        bool connected = false;
        bool done = false;
        // If the connect has not finished after 300 ms, closing the socket aborts it with an error
        // and connected stays false. A connect that finishes first cancels the timer. io.run()
        // returns once both handlers have run.
        asio::steady_timer timer(io, std::chrono::milliseconds(300));
        socket.async_connect(target, [&](const boost::system::error_code& error) {
            done = true;
            connected = !error;
            timer.cancel();
        });
        timer.async_wait([&](const boost::system::error_code& error) {
            if (!error && !done) {
                boost::system::error_code ignored;
                socket.close(ignored);
            }
        });
        io.run();
        boost::system::error_code ignored;
        socket.close(ignored);
        return connected;
    } catch (...) {
        return false;
    }
}

}  // namespace bc::tray
