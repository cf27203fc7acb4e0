#pragma once
// The UDP discovery responder: answers every probe on the discovery port with one JSON datagram
// to its sender. One task per server run, cancelled when the run ends.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "config/app_config.hpp"
#include "system/network.hpp"

namespace bc {

struct DiscoveryOptions {
    // Where the adapter details come from (network_details and local_ipv4 when empty).
    std::function<std::optional<NetworkDetails>()> network_details;
    std::function<std::optional<std::string>()> local_ipv4;
    // Where the adapter enumeration runs, so it does not hold a network worker; inline when null.
    boost::asio::thread_pool* blocking_pool = nullptr;
    // Called once the socket is bound, and after each datagram has been dealt with (answered,
    // ignored or failed); tests wait for them. Run on the responder's executor.
    std::function<void()> on_bound;
    std::function<void()> on_datagram_done;
};

// Binds 0.0.0.0 at the configuration's discovery_port and answers probes until cancelled. Ends by
// itself only when the configuration lock is poisoned at start or the bind fails (both logged).
// Every datagram re-reads the switches, the probe text, the device name and the bind address.
boost::asio::awaitable<void> run_discovery_responder(SharedConfigHandle config,
                                                     DiscoveryOptions options = {});

// A responder spawned for one server run, on a strand of its own.
class DiscoveryTask : public std::enable_shared_from_this<DiscoveryTask> {
  public:
    static std::shared_ptr<DiscoveryTask> spawn(const boost::asio::any_io_executor& executor,
                                                SharedConfigHandle config,
                                                DiscoveryOptions options = {});

    // Cancels the responder (closing its socket) and completes once it has ended, whatever its
    // outcome. Safe to call more than once and after the task ended by itself.
    boost::asio::awaitable<void> cancel_and_wait();

    // Whether the task has ended (for tests).
    bool ended() const;

    explicit DiscoveryTask(const boost::asio::any_io_executor& strand);

  private:
    static boost::asio::awaitable<void> wait_until_ended(std::shared_ptr<DiscoveryTask> self);

    boost::asio::any_io_executor strand_;
    boost::asio::cancellation_signal signal_;
    boost::asio::steady_timer done_timer_;
    std::atomic<bool> done_{false};  // set on strand_
};

}  // namespace bc
