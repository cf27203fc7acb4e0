// The socket side of the API server: listener, connections, HTTP/1.1 framing and limits. The
// request pipeline itself (routing, body checks, handlers) is in app/router.

#include <atomic>
#include <map>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "app/router.hpp"
#include "common/log.hpp"
#include "discovery/responder.hpp"
#include "main/server.hpp"

namespace bc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// How long the server must have had no connection before it returns free heap pages.
constexpr std::chrono::milliseconds kIdleTrimDelay{500};

std::string io_error_text(const error_code& ec) {
    if (ec.category() == boost::system::system_category())
        return os_error_text(ec.value());
    return ec.message();
}

// One open connection, as seen by the accept loop. `stream` and `idle` belong to the
// connection's strand; the accept loop only posts to it.
struct ConnectionSlot {
    asio::any_io_executor executor;
    beast::tcp_stream* stream = nullptr;
    // Waiting for the first byte of a request. Written on the connection's strand, read by the
    // accept loop when it looks for an idle connection to close.
    std::atomic<bool> idle{false};
    bool evicted = false;  // the accept loop's own: already closed to make room
};

struct ServeState {
    ServeState(asio::any_io_executor strand_, tcp::acceptor acceptor_, Router router_,
               asio::thread_pool* pool_)
        : strand(strand_),
          acceptor(std::move(acceptor_)),
          drained(strand_),
          trim(strand_),
          router(std::move(router_)),
          pool(pool_) {}

    asio::any_io_executor strand;  // the accept loop's strand; owns everything below but `stopping`
    tcp::acceptor acceptor;
    asio::steady_timer drained;
    asio::steady_timer trim;  // see release_idle_memory
    std::atomic<bool> stopping{false};
    std::size_t open = 0;
    std::size_t evicting = 0;  // connections closed to make room that have not ended yet
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::shared_ptr<ConnectionSlot>> connections;
    const Router router;
    asio::thread_pool* pool;

    // On the strand, at the connection cap: closes the longest-open connection that is waiting
    // between requests, so idle connections cannot keep a new client out. False when every
    // connection is busy with a request.
    bool evict_idle_connection() {
        for (auto& [id, slot] : connections) {
            if (slot->evicted || !slot->idle)
                continue;
            slot->evicted = true;
            ++evicting;
            asio::post(slot->executor, [slot] {
                if (slot->idle && slot->stream)
                    slot->stream->socket().close();
            });
            return true;
        }
        return false;
    }

    // On the strand: stop accepting and close the connections that are between requests; the
    // others close once their current request has been answered.
    void stop() {
        if (stopping.exchange(true))
            return;
        error_code ec;
        acceptor.close(ec);
        for (auto& [id, slot] : connections) {
            asio::post(slot->executor, [slot] {
                if (slot->idle && slot->stream)
                    slot->stream->socket().close();
            });
        }
    }
};

bool is_parse_error(const error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

asio::awaitable<void> write_bare(beast::tcp_stream& stream, bhttp::status status) {
    bhttp::response<bhttp::empty_body> res{status, 11};
    res.content_length(0);
    res.keep_alive(false);
    stream.expires_after(http_limits::kWriteTimeout);
    co_await bhttp::async_write(stream, res, use_tuple);
}

asio::awaitable<void> connection_loop(ServeState& st, ConnectionSlot& slot,
                                      beast::tcp_stream& stream,
                                      const http::ClientAddress& client) {
    beast::flat_buffer buffer;
    for (;;) {
        // Between requests: wait for the next one's first byte (pipelined bytes may be buffered).
        if (buffer.size() == 0) {
            if (st.stopping)
                co_return;
            slot.idle = true;
            stream.expires_after(http_limits::kIdleTimeout);
            auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
            slot.idle = false;
            if (ec)
                co_return;  // closed by the client, idle too long, or stopped
            buffer.commit(n);
        }

        bhttp::request_parser<bhttp::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(http_limits::kHeaderBlock));
        parser.body_limit(boost::none);  // decided below, after the header, from the route's rules
        stream.expires_after(http_limits::kHeaderReadTimeout);
        {
            auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
            if (ec) {
                if (ec == bhttp::error::header_limit) {
                    co_await write_bare(stream, bhttp::status::request_header_fields_too_large);
                } else if (is_parse_error(ec)) {
                    co_await write_bare(stream, bhttp::status::bad_request);
                }
                co_return;  // the framing is lost either way
            }
        }
        auto& message = parser.get();
        if (static_cast<std::size_t>(std::distance(message.begin(), message.end())) >
            http_limits::kMaxHeaderFields) {
            co_await write_bare(stream, bhttp::status::request_header_fields_too_large);
            co_return;
        }

        http::Request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message) {
            request.headers.add(std::string(field.name_string()), std::string(field.value()));
        }

        // The body: a declared length over the limit is refused without reading; a chunked body
        // is cut off as soon as it passes the limit. The connection closes after either, since
        // the unread rest of the body cannot be told from the next request.
        bool close_after = false;
        const auto declared = parser.content_length();
        if (declared && *declared > kBodyLimit) {
            request.body_state = http::BodyState::too_large;
            close_after = true;
        } else if (!parser.is_done()) {
            if (auto expect = message[bhttp::field::expect];
                http::iequals(expect, "100-continue")) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                stream.expires_after(http_limits::kWriteTimeout);
                auto [ec, n] = co_await asio::async_write(
                    stream, asio::buffer(kContinue.data(), kContinue.size()), use_tuple);
                if (ec)
                    co_return;
            }
            parser.body_limit(kBodyLimit);
            stream.expires_after(http_limits::kBodyReadTimeout);
            auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, use_tuple);
            if (ec == bhttp::error::body_limit) {
                request.body_state = http::BodyState::too_large;
                close_after = true;
            } else if (ec == beast::error::timeout || ec == asio::error::operation_aborted) {
                co_return;  // a client that stalls mid-body is dropped
            } else if (ec) {
                request.body_state = http::BodyState::failed;
                request.body_error = ec.message();
                close_after = true;
            }
        }
        if (request.body_state == http::BodyState::complete)
            request.body = std::move(message.body());

        http::Response response;
        const Route* route = st.router.match(request);
        if (route && route->execution == RouteExecution::blocking_pool && st.pool) {
            response = co_await asio::co_spawn(
                st.pool->get_executor(),
                [&]() -> asio::awaitable<http::Response> {
                    co_return st.router.handle(request, client);
                },
                asio::use_awaitable);
        } else {
            response = st.router.handle(request, client);
        }

        const bool keep_alive = message.keep_alive() && !close_after && !st.stopping;
        bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(response.status),
                                                message.version()};
        for (const auto& [name, value] : response.headers.fields())
            out.set(name, value);
        out.body() = std::move(response.body);
        out.prepare_payload();
        out.keep_alive(keep_alive);
        stream.expires_after(http_limits::kWriteTimeout);
        error_code ec;
        if (response.omit_body) {
            bhttp::response_serializer<bhttp::string_body> serializer{out};
            std::tie(ec, std::ignore) =
                co_await bhttp::async_write_header(stream, serializer, use_tuple);
        } else {
            std::tie(ec, std::ignore) = co_await bhttp::async_write(stream, out, use_tuple);
        }
        if (ec || !keep_alive)
            co_return;
    }
}

// On the strand, when the last connection has closed: once no connection has come back for a
// moment, hands the heap's free pages back to the system. A burst of connections leaves its
// buffers in the allocator's free lists otherwise, and the process stays that much larger for
// the rest of its life.
void release_idle_memory(const std::shared_ptr<ServeState>& st) {
#if defined(__GLIBC__)
    st->trim.expires_after(kIdleTrimDelay);
    st->trim.async_wait([weak = std::weak_ptr<ServeState>(st)](const error_code& ec) {
        auto s = weak.lock();
        if (!ec && s && s->open == 0)
            malloc_trim(0);
    });
#else
    (void)st;
#endif
}

asio::awaitable<void> serve_connection(std::shared_ptr<ServeState> st,
                                       std::shared_ptr<ConnectionSlot> slot, tcp::socket socket,
                                       http::ClientAddress client, std::uint64_t id) {
    beast::tcp_stream stream(std::move(socket));
    slot->stream = &stream;
    try {
        co_await connection_loop(*st, *slot, stream, client);
    } catch (...) {
        // One connection's failure (out of memory, a library exception) ends only that connection.
    }
    slot->stream = nullptr;
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.socket().close(ec);
    asio::post(st->strand, [st, id] {
        if (auto it = st->connections.find(id); it != st->connections.end() && it->second->evicted)
            --st->evicting;
        st->connections.erase(id);
        if (--st->open == 0) {
            st->drained.cancel();
            release_idle_memory(st);
        }
    });
}

// Splits "host:port" ("[v6]:port" too) the way the configuration writes a socket address.
Result<std::pair<std::string, std::string>> split_host_port(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return fail("invalid socket address", ErrorKind::invalid_input);
    }
    std::string_view host = text.substr(0, colon);
    std::string_view port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos ||
        std::stoul(std::string(port)) > 65535) {
        return fail("invalid port value", ErrorKind::invalid_input);
    }
    return std::pair{std::string(host), std::string(port)};
}

asio::awaitable<Result<tcp::acceptor>> bind_listener(asio::any_io_executor ex,
                                                     const std::string& address) {
    auto parts = split_host_port(address);
    if (!parts)
        co_return fail(parts.error());
    tcp::resolver resolver(ex);
    auto [rec, results] = co_await resolver.async_resolve(
        parts->first, parts->second, tcp::resolver::numeric_service, use_tuple);
    if (rec)
        co_return fail(io_error_text(rec), ErrorKind::io);
    error_code last = asio::error::host_not_found;
    for (const auto& entry : results) {
        tcp::acceptor acceptor(ex);
        error_code ec;
        acceptor.open(entry.endpoint().protocol(), ec);
        if (ec) {
            last = ec;
            continue;
        }
#ifndef _WIN32
        // Lets a restarted server bind while the last run's connections sit in TIME_WAIT. Not on
        // Windows, where the same option lets a second program take over a port in use.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
        acceptor.bind(entry.endpoint(), ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec)
            co_return acceptor;
        last = ec;
    }
    co_return fail(io_error_text(last), ErrorKind::io);
}

asio::awaitable<Result<void>> serve_run(SharedConfigHandle config,
                                        std::shared_ptr<ApprovalState> approval, bool headless,
                                        std::optional<ServerShutdown> shutdown,
                                        ServerOptions options, asio::any_io_executor base) {
    auto strand = co_await asio::this_coro::executor;

    // One snapshot decides the listener and discovery for the whole run.
    auto snapshot = config_snapshot(*config);
    if (!snapshot)
        co_return fail(snapshot.error());
    const std::string address = listen_address(*snapshot);

    auto acceptor = co_await bind_listener(strand, address);
    if (!acceptor)
        co_return fail(acceptor.error());

    log::info(log::target::root, "Belvoran HTTP listener ready",
              {{"bind", address}, {"headless", headless}});

    std::shared_ptr<DiscoveryTask> discovery;
    if (discovery_enabled(*snapshot)) {
        DiscoveryOptions discovery_options;
        discovery_options.blocking_pool = options.blocking_pool;
        discovery = DiscoveryTask::spawn(base, config, std::move(discovery_options));
    } else {
        log::info(log::target::root,
                  "Belvoran UDP discovery disabled until remote access is enabled");
    }

    std::unique_ptr<asio::thread_pool> own_pool;
    if (!options.blocking_pool)
        own_pool = std::make_unique<asio::thread_pool>(kBlockingThreads);
    auto api_state = make_api_state(config, approval, headless);
    api_state.host = options.host;
    auto st = std::make_shared<ServeState>(
        strand, std::move(*acceptor), build_router(api_state),
        options.blocking_pool ? options.blocking_pool : own_pool.get());

    error_code ec;
    auto local = st->acceptor.local_endpoint(ec);
    if (options.on_listening && !ec)
        options.on_listening(local);

    if (shutdown) {
        std::weak_ptr<ServeState> weak = st;
        shutdown->on_fire([weak, strand] {
            asio::post(strand, [weak] {
                if (auto s = weak.lock())
                    s->stop();
            });
        });
    }

    asio::steady_timer backoff(strand);
    std::size_t turn = 0;
    while (!st->stopping) {
        asio::any_io_executor connection_strand =
            options.connection_executors.empty()
                ? asio::any_io_executor(asio::make_strand(base))
                : options.connection_executors[turn++ % options.connection_executors.size()];
        auto [aec, socket] = co_await st->acceptor.async_accept(connection_strand, use_tuple);
        if (st->stopping)
            break;
        if (aec) {
            backoff.expires_after(http_limits::kAcceptBackoff);
            co_await backoff.async_wait(use_tuple);
            continue;
        }
        if (st->open - st->evicting >= http_limits::kMaxConnections &&
            !st->evict_idle_connection()) {
            socket.close(ec);
            continue;
        }
        auto remote = socket.remote_endpoint(ec);
        if (ec)
            continue;  // already gone
        const auto id = st->next_id++;
        auto slot = std::make_shared<ConnectionSlot>();
        slot->executor = connection_strand;
        st->connections.emplace(id, slot);
        ++st->open;
        asio::co_spawn(connection_strand,
                       serve_connection(st, slot, std::move(socket),
                                        http::ClientAddress{remote.address(), remote.port()}, id),
                       asio::detached);
    }

    // Drain: every connection finishes the request it is handling and closes.
    while (st->open > 0) {
        st->drained.expires_at(asio::steady_timer::time_point::max());
        co_await st->drained.async_wait(use_tuple);
    }
    if (shutdown)
        shutdown->clear();

    if (discovery)
        co_await discovery->cancel_and_wait();  // its outcome is ignored
    if (own_pool)
        own_pool->join();
    co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<void>> run_server(SharedConfigHandle config,
                                         std::shared_ptr<ApprovalState> approval, bool headless,
                                         std::optional<ServerShutdown> shutdown,
                                         ServerOptions options) {
    auto base = co_await asio::this_coro::executor;
    // The run's own strand: the accept loop, the connection table and the stop request are
    // serialised on it while connections run on the workers.
    co_return co_await asio::co_spawn(asio::make_strand(base),
                                      serve_run(std::move(config), std::move(approval), headless,
                                                std::move(shutdown), std::move(options), base),
                                      asio::use_awaitable);
}

}  // namespace bc
