#include "discovery/responder.hpp"

#include <array>
#include <exception>
#include <span>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"
#include "discovery/probe.hpp"

namespace bc {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using IpLookup = std::function<std::optional<std::string>()>;

std::string io_error_text(const error_code& ec) {
    if (ec.category() == boost::system::system_category())
        return os_error_text(ec.value());
    return ec.message();
}

std::string endpoint_text(const udp::endpoint& peer) {
    return peer.address().to_string() + ":" + std::to_string(peer.port());
}

asio::awaitable<bool> cancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<std::optional<NetworkDetails>> run_lookup(
    std::function<std::optional<NetworkDetails>()> lookup) {
    co_return lookup();
}

asio::awaitable<std::optional<NetworkDetails>> lookup_details(const DiscoveryOptions& options) {
    std::function<std::optional<NetworkDetails>()> lookup = options.network_details;
    if (!lookup)
        lookup = [] { return network_details(); };
    if (!options.blocking_pool)
        co_return lookup();
    // Built outside the co_await expression: GCC 12 may destroy temporaries of an awaited
    // full-expression twice.
    auto op = asio::co_spawn(options.blocking_pool->get_executor(), run_lookup(std::move(lookup)),
                             asio::use_awaitable);
    co_return co_await std::move(op);
}

// Deals with one received datagram. Returns true when the task was cancelled meanwhile.
asio::awaitable<bool> answer(udp::socket& socket, const udp::endpoint& peer,
                             std::span<const std::uint8_t> payload, SharedConfig& config,
                             const DiscoveryOptions& options, const IpLookup& fallback_ip) {
    auto snapshot = config_snapshot(config);
    if (!snapshot) {
        log::warn(log::target::discovery, "failed to access config during discovery request");
        co_return false;
    }
    // Switched off in memory: silent until switched on again, without a restart.
    if (!discovery_enabled(*snapshot))
        co_return false;
    if (!is_discovery_probe(payload, snapshot->discovery_message))
        co_return false;

    auto details = co_await lookup_details(options);
    if (co_await cancelled())
        co_return true;
    auto reply = serialize_discovery_reply(make_discovery_reply(*snapshot, details, fallback_ip));
    if (!reply) {
        log::warn(log::target::discovery, "failed to serialize discovery response",
                  {{"error", reply.error().text}});
        co_return false;
    }
    // To the sender only, from the discovery port; never broadcast.
    auto [ec, sent] = co_await socket.async_send_to(asio::buffer(*reply), peer, use_tuple);
    (void)sent;
    if (co_await cancelled() || ec == asio::error::operation_aborted)
        co_return true;
    if (ec) {
        log::warn(log::target::discovery, "failed to send discovery response",
                  {{"error", io_error_text(ec)}, {"peer", endpoint_text(peer)}});
    }
    co_return false;
}

}  // namespace

asio::awaitable<void> run_discovery_responder(SharedConfigHandle config, DiscoveryOptions options) {
    // The port is read once: a new port takes a new run.
    std::uint16_t port;
    {
        auto snapshot = config_snapshot(*config);
        if (!snapshot) {
            log::error(log::target::discovery,
                       "failed to access config before starting discovery responder");
            co_return;
        }
        port = snapshot->discovery_port;
    }

    auto executor = co_await asio::this_coro::executor;
    udp::socket socket(executor);
    error_code ec;
    // All local IPv4 addresses; no broadcast permission and no address reuse are asked for, so a
    // port already taken by another program is reported rather than shared.
    socket.open(udp::v4(), ec);
    if (!ec)
        socket.bind(udp::endpoint(asio::ip::address_v4::any(), port), ec);
    if (ec) {
        log::error(log::target::discovery, "failed to bind discovery socket",
                   {{"error", io_error_text(ec)}, {"port", port}});
        co_return;
    }
    if (options.on_bound)
        options.on_bound();

    // One byte more than the limit, so a longer datagram is seen even where the system truncates
    // it silently (Linux) rather than failing the receive (Windows).
    std::array<std::uint8_t, kDiscoveryDatagramLimit + 1> buffer{};
    const IpLookup fallback_ip =
        options.local_ipv4 ? options.local_ipv4 : IpLookup([] { return local_ipv4(); });

    for (;;) {
        if (co_await cancelled())
            co_return;
        udp::endpoint peer;
        auto [rec, n] = co_await socket.async_receive_from(asio::buffer(buffer), peer, use_tuple);
        if (co_await cancelled() || rec == asio::error::operation_aborted)
            co_return;
        if (!rec && n > kDiscoveryDatagramLimit)
            rec = asio::error::message_size;
        if (rec) {
            log::warn(log::target::discovery, "failed to receive discovery packet",
                      {{"error", io_error_text(rec)}});
        } else if (co_await answer(socket, peer, std::span<const std::uint8_t>(buffer.data(), n),
                                   *config, options, fallback_ip)) {
            co_return;
        }
        if (options.on_datagram_done)
            options.on_datagram_done();
    }
}

DiscoveryTask::DiscoveryTask(const asio::any_io_executor& strand)
    : strand_(strand), done_timer_(strand) {}

std::shared_ptr<DiscoveryTask> DiscoveryTask::spawn(const asio::any_io_executor& executor,
                                                    SharedConfigHandle config,
                                                    DiscoveryOptions options) {
    auto task = std::make_shared<DiscoveryTask>(asio::make_strand(executor));
    auto on_end = [task](std::exception_ptr) {
        // Its outcome, even an exception, is not the run's concern.
        task->done_ = true;
        task->done_timer_.cancel();
    };
    asio::co_spawn(task->strand_, run_discovery_responder(std::move(config), std::move(options)),
                   asio::bind_cancellation_slot(task->signal_.slot(),
                                                asio::bind_executor(task->strand_, on_end)));
    return task;
}

asio::awaitable<void> DiscoveryTask::wait_until_ended(std::shared_ptr<DiscoveryTask> self) {
    if (self->done_)
        co_return;
    self->signal_.emit(asio::cancellation_type::terminal);
    while (!self->done_) {
        self->done_timer_.expires_at(asio::steady_timer::time_point::max());
        co_await self->done_timer_.async_wait(use_tuple);
    }
}

asio::awaitable<void> DiscoveryTask::cancel_and_wait() {
    // Emitted and awaited on the responder's strand, so it never races the responder's steps.
    // The operation is built outside the co_await expression (see lookup_details).
    auto op = asio::co_spawn(strand_, wait_until_ended(shared_from_this()), asio::use_awaitable);
    co_await std::move(op);
}

bool DiscoveryTask::ended() const {
    return done_;
}

}  // namespace bc
