// Feeds arbitrary bytes to the request path as the server runs it, without sockets: the Beast
// request parser with the server's limits (header block, header field count, body limit decided
// after the header), the Request the server builds from it, and the router with its handlers.
// Pipelined requests in one input are served in turn. The host is fake: a recording input
// backend, a runner and a Wake-on-LAN sender that do nothing, so no handler reaches the machine.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "app/router.hpp"
#include "input/recording_backend.hpp"
#include "main/server.hpp"

namespace {

namespace bhttp = boost::beast::http;
using boost::system::error_code;

constexpr std::string_view kToken = "fuzz-token-0123456789";

struct NoRunner : bc::CommandRunner {
    bc::Result<void> run(const std::string&, const std::vector<std::string>&) override {
        return {};
    }
};

struct Fixture {
    NoRunner runner;
    std::shared_ptr<bc::input::RecordingBackend> backend =
        std::make_shared<bc::input::RecordingBackend>();
    bc::ApiState state;
    bc::http::ClientAddress client{boost::asio::ip::make_address("127.0.0.1"), 40000};

    Fixture() {
        bc::AppConfig config;
        config.device_name = "fuzz-pc";
        config.api_token = std::string(kToken);
        config.allow_input_commands = true;
        config.allow_power_commands = true;
        state = bc::make_api_state(std::make_shared<bc::SharedConfig>(config),
                                   std::make_shared<bc::ApprovalState>(), false);
        state.host = std::make_shared<bc::HostControl>();
        state.host->input = backend;
        state.host->runner = &runner;
        state.host->send_wake = [](std::string_view, std::string_view, std::uint16_t) {
            return bc::Result<void>{};
        };
    }
};

// Parses one request from the front of `bytes` the way the server's connection loop does and
// answers it. Returns the bytes consumed, or 0 when the connection would end here.
std::size_t serve_one(const Fixture& fx, const bc::Router& router, std::string_view bytes) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(bc::http_limits::kHeaderBlock));
    parser.body_limit(boost::none);
    parser.eager(false);

    std::size_t used = 0;
    error_code ec;
    while (!parser.is_header_done()) {
        const auto n =
            parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
        used += n;
        if (ec)
            return 0;  // incomplete (the header deadline would close it) or refused: 400/431
        if (n == 0)
            return 0;
    }
    auto& message = parser.get();
    if (static_cast<std::size_t>(std::distance(message.begin(), message.end())) >
        bc::http_limits::kMaxHeaderFields)
        return 0;  // 431

    bc::http::Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message)
        request.headers.add(std::string(field.name_string()), std::string(field.value()));

    bool close_after = false;
    const auto declared = parser.content_length();
    if (declared && *declared > bc::kBodyLimit) {
        request.body_state = bc::http::BodyState::too_large;
        close_after = true;
    } else if (!parser.is_done()) {
        parser.body_limit(bc::kBodyLimit);
        parser.eager(true);
        while (!parser.is_done()) {
            const auto n =
                parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
            used += n;
            if (ec == bhttp::error::need_more) {
                if (n == 0 || used == bytes.size())
                    return 0;  // the rest never comes: the body deadline would drop it
                ec = {};
                continue;
            }
            if (ec == bhttp::error::body_limit) {
                request.body_state = bc::http::BodyState::too_large;
                close_after = true;
                break;
            }
            if (ec) {
                request.body_state = bc::http::BodyState::failed;
                request.body_error = ec.message();
                close_after = true;
                break;
            }
            if (n == 0)
                return 0;
        }
    }
    if (request.body_state == bc::http::BodyState::complete)
        request.body = std::move(message.body());

    const bc::Route* route = router.match(request);
    const auto response = router.handle(request, fx.client);
    if (response.status < 200 || response.status > 599)
        std::abort();
    if (close_after && route && route->body != bc::RouteBody::none && response.status == 200)
        std::abort();  // an unread or oversized body never leads to a performed command
    if (close_after || !message.keep_alive())
        return 0;
    return used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fx;
    // A fresh attempt table each time, so lockout from earlier inputs does not hide the handlers.
    fx.state.failed_attempts = std::make_shared<bc::FailedAttempts>();
    const bc::Router router = bc::build_router(fx.state);

    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < 8 && !bytes.empty(); ++i) {
        const auto used = serve_one(fx, router, bytes);
        if (used == 0)
            break;
        bytes.remove_prefix(used);
    }
    (void)fx.backend->take();
    return 0;
}
