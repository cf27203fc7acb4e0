#pragma once
// One run of the network service: binds the HTTP API listener, starts UDP discovery when the
// configuration allows it, and serves the router until the shutdown signal fires (or for ever).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/host_control.hpp"
#include "common/error.hpp"
#include "config/app_config.hpp"
#include "main/server_shutdown.hpp"
#include "pairing/approval.hpp"

namespace bc {

// HTTP limits that nothing else fixes.
namespace http_limits {
// Request line plus header fields. The phone sends a handful of short headers; 8 KiB is the usual
// server default and bounds memory per connection. Beyond it: 431.
inline constexpr std::size_t kHeaderBlock = 8 * 1024;
// Header fields per request (431 beyond), so a block of tiny fields cannot cost disproportionate
// work per request.
inline constexpr std::size_t kMaxHeaderFields = 100;
// Time for the rest of a request's header block once its first byte has arrived, and for its
// body: a phone on the LAN needs milliseconds; a client that trickles bytes is closed.
inline constexpr std::chrono::seconds kHeaderReadTimeout{10};
inline constexpr std::chrono::seconds kBodyReadTimeout{10};
// Time for the client to take an answer off the wire before the connection is dropped.
inline constexpr std::chrono::seconds kWriteTimeout{10};
// An open connection with no request in progress is closed after this long. The phone polls
// health/info every few seconds, so 30 s keeps its connection while freeing forgotten ones.
inline constexpr std::chrono::seconds kIdleTimeout{30};
// Open connections at once. At the cap a new connection makes room by closing the connection
// that has been idle longest (so idle connections cannot keep the phone out); when none is idle
// the new one is accepted and closed at once rather than left waiting in the kernel's queue,
// where a client cannot tell a slow server from a dead one. A phone needs one or two, so the cap
// only bites under a flood.
inline constexpr std::size_t kMaxConnections = 256;
// Pause after a failed accept (for example when the process is out of file descriptors), so the
// loop does not spin while the condition lasts.
inline constexpr std::chrono::milliseconds kAcceptBackoff{100};
}  // namespace http_limits

struct ServerOptions {
    // Called once the listener is bound, with its local address (tests bind port 0 and learn the
    // port here). Runs on a worker thread before the first connection is accepted.
    std::function<void(const boost::asio::ip::tcp::endpoint&)> on_listening;
    // Where routes marked RouteExecution::blocking_pool run. When null, run_server runs them on
    // a pool of its own for the duration of the run.
    boost::asio::thread_pool* blocking_pool = nullptr;
    // What the command routes act on; null: the platform's input, tools and Wake-on-LAN.
    std::shared_ptr<HostControl> host;
    // Where connections run, taken in turn; each must be run by a single thread (a worker's own
    // io_context), so a connection needs no strand. Empty: a strand of the run's executor for
    // each connection.
    std::vector<boost::asio::any_io_executor> connection_executors;
};

// Serves one run. Returns the error of the configuration lock or of the listener's address
// (nothing has been started then), or success once the shutdown signal has fired and every
// connection has finished its request. Connections run on `options.connection_executors` in
// turn, or on strands of the executor it is spawned on.
boost::asio::awaitable<Result<void>> run_server(SharedConfigHandle config,
                                                std::shared_ptr<ApprovalState> approval,
                                                bool headless,
                                                std::optional<ServerShutdown> shutdown,
                                                ServerOptions options = {});

// Threads of the blocking pool: each long text input or power tool holds one for its duration.
inline constexpr std::size_t kBlockingThreads = 8;

// The runtime both run modes block on: one worker thread per logical processor (at least one),
// each running an io_context of its own, and a separate pool for blocking work. Workers share
// nothing on the hot path: a connection lives on one worker's io_context for its whole life, so
// requests take no lock and no strand (on a small machine, locking a shared io_context cost
// about a fifth of the throughput).
class ServerRuntime {
  public:
    explicit ServerRuntime(std::size_t workers = 0,
                           std::size_t blocking_threads = kBlockingThreads);
    ~ServerRuntime();
    ServerRuntime(const ServerRuntime&) = delete;
    ServerRuntime& operator=(const ServerRuntime&) = delete;

    // The first worker's io_context: the run itself, its accept loop and signals live here.
    boost::asio::io_context& io() { return *contexts_.front(); }
    boost::asio::thread_pool& blocking_pool() { return blocking_; }
    std::size_t workers() const { return workers_; }
    // Every worker's executor, for ServerOptions::connection_executors.
    std::vector<boost::asio::any_io_executor> worker_executors();

    // Runs `task` on the worker threads and blocks the calling thread until it completes; the
    // workers stop afterwards. An exception escaping the task becomes an error.
    Result<void> block_on(boost::asio::awaitable<Result<void>> task);

  private:
    std::size_t workers_;
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    boost::asio::thread_pool blocking_;
};

// run_server on a new ServerRuntime, blocking the calling thread (the headless main thread or
// the tray's server thread).
Result<void> run_server_blocking(SharedConfigHandle config, std::shared_ptr<ApprovalState> approval,
                                 bool headless, std::optional<ServerShutdown> shutdown,
                                 ServerOptions options = {});

}  // namespace bc
