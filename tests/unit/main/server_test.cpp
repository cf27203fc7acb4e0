/*
 * Starts the HTTP server on a background thread on a loopback port the OS picks, then drives it
 * with raw socket clients and checks status lines, headers and bodies byte for byte. RunningServer
 * owns the shutdown sender, the server thread and the promise that carries the run's Result.
 * Dropping the sender ends the run, and the destructor then joins the thread. Client keeps unread
 * bytes in a buffer so that pipelined responses can be split one at a time, while read_all reads
 * to the end of the stream. Fake input backends placed in HostControl let tests watch typing and
 * key events while requests overlap, drop early or arrive during shutdown.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "common/log.hpp"
#include "input/recording_backend.hpp"
#include "main/server.hpp"

namespace bc {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A run of the server on 127.0.0.1 and a free port, on its own thread.
class RunningServer {
  public:
    // Returns only once the listener has reported its bound port or the run has already ended. In
    // the second case a test failure is recorded and port() stays 0.
    explicit RunningServer(AppConfig config = loopback_config(),
                           std::shared_ptr<HostControl> host = nullptr) {
        // The receiver moves into the server thread while the sender stays here, so stop() and the
        // destructor decide when the run ends.
        auto [sender, receiver] = make_server_shutdown();
        sender_.emplace(std::move(sender));
        std::promise<std::uint16_t> bound;
        auto port = bound.get_future();
        ServerOptions options;
        options.host = std::move(host);
        // The server calls this once it is bound. With port 0 in bind_address, this is how the
        // test learns the real port. The promise is captured by reference, and the polling loop
        // below waits on it before the constructor returns.
        options.on_listening = [&bound](const tcp::endpoint& ep) { bound.set_value(ep.port()); };
        auto shared = std::make_shared<SharedConfig>(std::move(config));
        thread_ = std::thread([this, shared, receiver = std::move(receiver),
                               options = std::move(options)]() mutable {
            // The boolean argument is false here; the log test reads a headless field of "false"
            // from this run.
            result_.set_value(run_server_blocking(shared, std::make_shared<ApprovalState>(), false,
                                                  std::move(receiver), std::move(options)));
        });
        // A promise's future can be taken only once, so it is shared: the loop below polls one
        // copy and result() hands out more.
        auto done = result_future_ = result_.get_future().share();
        // Either the listener reports its port or the run ends early with an error.
        while (port.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            // Checked with a zero timeout on each 10 ms tick, so a failed start ends the wait
            // instead of looping forever.
            if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                ADD_FAILURE() << "server ended: " << done.get().error().text;
                return;
            }
        }
        port_ = port.get();
    }
    // Stop must come before join: run_server_blocking returns only after the shutdown signal, so
    // joining first would block forever.
    ~RunningServer() {
        stop();
        if (thread_.joinable())
            thread_.join();
    }

    static AppConfig loopback_config() {
        AppConfig c;
        // Port 0 lets the OS choose a free port. device_name is what the health answer reports.
        c.bind_address = "127.0.0.1:0";
        c.device_name = "test-pc";
        return c;
    }

    std::uint16_t port() const { return port_; }
    void stop() { sender_.reset(); }  // dropping the sender fires the signal
    std::shared_future<Result<void>> result() const { return result_future_; }

  private:
    // Optional, so that reset() drops the sender once; later stop() calls do nothing.
    std::optional<ServerShutdownSender> sender_;
    std::promise<Result<void>> result_;
    std::shared_future<Result<void>> result_future_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

class Client {
  public:
    // Connects synchronously on its own io_context; no handlers run, so every call blocks.
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
    void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
    // Everything until the server closes the connection.
    std::string read_all() {
        std::string out;
        boost::system::error_code ec;
        // The error is ignored: end of stream or a reset just ends the read with what arrived. An
        // empty string means the server closed without answering.
        asio::read(socket_, asio::dynamic_buffer(out), ec);
        return out;
    }
    // One response with a Content-Length (HEAD answers: the header only).
    std::string read_response(bool head = false) {
        boost::system::error_code ec;
        // read_until can pull bytes past the blank line, even whole later responses, into
        // pending_. n counts only up to and including the first "\r\n\r\n".
        auto n = asio::read_until(socket_, asio::dynamic_buffer(pending_), "\r\n\r\n", ec);
        // On failure, whatever was buffered is handed back and the buffer is cleared.
        if (ec)
            return std::exchange(pending_, {});
        std::string header = pending_.substr(0, n);
        std::size_t length = 0;
        if (auto pos = header.find("Content-Length: "); pos != std::string::npos && !head) {
            // 16 is the length of "Content-Length: ", so the number starts right after it. The
            // match is case sensitive. HEAD keeps length 0 because its header announces a body
            // that never follows.
            length = std::stoul(header.substr(pos + 16));
        }
        // Example: a 120-byte header with Content-Length 40 and 130 bytes pending needs exactly 30
        // more. Reading exactly that many takes nothing of a following response.
        if (pending_.size() < n + length) {
            asio::read(socket_, asio::dynamic_buffer(pending_),
                       asio::transfer_exactly(n + length - pending_.size()), ec);
        }
        std::string response = pending_.substr(0, n + length);
        // Leftover bytes stay for the next call, which is what lets pipelined answers be split.
        pending_.erase(0, n + length);
        return response;
    }

  private:
    asio::io_context io_;
    tcp::socket socket_;
    std::string pending_;
};

std::string get(std::uint16_t port, std::string_view path) {
    Client c(port);
    // Connection: close makes the server end the connection after answering, which is what
    // read_all waits for.
    c.send("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    return c.read_all();
}

TEST(Server, ServesPipelinedRequestsInOrderOnOneConnection) {
    RunningServer server;
    Client c(server.port());
    // All four requests go out in one write, so the server must parse them back to back from one
    // buffer and answer in the same order.
    c.send(
        "GET / HTTP/1.1\r\nHost: x\r\n\r\n"
        "HEAD /v1/health HTTP/1.1\r\nHost: x\r\n\r\n"
        "POST /v1/health HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"
        "GET /v1/health?probe=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    auto root = c.read_response();
    EXPECT_THAT(root, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(root, testing::EndsWith(
                          "\r\n\r\n{\"ok\":true,\"message\":\"Belvoran companion is running\"}"));
    EXPECT_THAT(root, testing::HasSubstr("content-type: application/json\r\n"));

    // Read as HEAD so the announced 109 bytes are not consumed; otherwise the next response would
    // be taken as body.
    auto head = c.read_response(true);
    EXPECT_THAT(head, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(head, testing::HasSubstr("Content-Length: 109\r\n"));

    // A known path with a method it does not allow gets 405, the allowed methods and an empty
    // body.
    auto not_allowed = c.read_response();
    EXPECT_THAT(not_allowed, testing::StartsWith("HTTP/1.1 405 "));
    EXPECT_THAT(not_allowed, testing::HasSubstr("allow: GET, HEAD\r\n"));
    EXPECT_THAT(not_allowed, testing::HasSubstr("Content-Length: 0\r\n"));

    // The query string does not change the route.
    auto health = c.read_response();
    EXPECT_THAT(
        health,
        testing::EndsWith(
            R"({"ok":true,"message":"companion online","data":{"status":"online","device_name":"test-pc","version":"0.1.0"}})"));
}

TEST(Server, LogsTheListenerAndDisabledDiscovery) {
    log::Capture capture;
    { RunningServer server; }
    // The block above stopped the server and joined its thread, so every event of the run is
    // already captured.
    auto events = capture.events();
    auto ready = std::ranges::find(events, std::string("Belvoran HTTP listener ready"),
                                   &log::Event::message);
    ASSERT_NE(ready, events.end());
    EXPECT_EQ(ready->target, "belvoran_companion");
    EXPECT_EQ(*ready->field("bind"), "127.0.0.1:0");
    EXPECT_EQ(*ready->field("headless"), "false");
    EXPECT_TRUE(capture.contains(log::Level::info,
                                 "Belvoran UDP discovery disabled until remote access is enabled"));
}

TEST(Server, OversizedHeaderIs431AndMalformedRequestIs400AndServingGoesOn) {
    RunningServer server;
    {
        Client c(server.port());
        // A 9000-byte header value, then a 9000-byte request target, then 101 header lines each
        // get 431. Each case uses a new connection because the server closes it after an error.
        c.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n");
        EXPECT_THAT(c.read_all(), testing::StartsWith("HTTP/1.1 431 "));
    }
    {
        Client c(server.port());
        c.send("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n");
        EXPECT_THAT(c.read_all(), testing::StartsWith("HTTP/1.1 431 "));
    }
    {
        Client c(server.port());
        std::string many = "GET / HTTP/1.1\r\n";
        for (int i = 0; i < 101; ++i)
            many += "A" + std::to_string(i) + ": b\r\n";
        c.send(many + "\r\n");
        EXPECT_THAT(c.read_all(), testing::StartsWith("HTTP/1.1 431 "));
    }
    // A bad request line, an unknown HTTP version, a header line without a colon and a non-numeric
    // Content-Length each get 400.
    for (const char* bad :
         {"GARBAGE\r\n\r\n", "GET / HTTP/9.9\r\n\r\n", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
          "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n"}) {
        Client c(server.port());
        c.send(bad);
        EXPECT_THAT(c.read_all(), testing::StartsWith("HTTP/1.1 400 ")) << bad;
    }
    // A normal request afterwards shows the error cases did not stop the listener.
    EXPECT_THAT(get(server.port(), "/"), testing::StartsWith("HTTP/1.1 200 OK"));
}

TEST(Server, BodyLimitIsDecidedBeforeTheBodyIsRead) {
    RunningServer server;
    {
        // Declared too large: answered without sending a single body byte.
        Client c(server.port());
        // These cases put the limit at 8192 bytes. A declared 8193 is refused from the header
        // alone.
        c.send(
            "POST /v1/command HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 8193\r\n\r\n");
        auto res = c.read_all();
        EXPECT_THAT(res, testing::StartsWith("HTTP/1.1 413 "));
        EXPECT_THAT(res, testing::HasSubstr("content-type: text/plain; charset=utf-8\r\n"));
        EXPECT_THAT(res, testing::EndsWith(
                             "\r\n\r\nFailed to buffer the request body: length limit exceeded"));
    }
    {
        // Chunked: cut off once the limit is passed, even though the client never finishes.
        Client c(server.port());
        // One chunk of 0x2000 (8192) bytes plus one more byte passes the limit by one. The final
        // zero-size chunk is never sent, so the answer can only come from the limit check.
        c.send(
            "POST /v1/command HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n\r\n2000\r\n" +
            std::string(0x2000, ' ') + "\r\n1\r\n ");
        EXPECT_THAT(c.read_all(), testing::StartsWith("HTTP/1.1 413 "));
    }
    {
        // Exactly at the limit the body is read and decoded.
        Client c(server.port());
        std::string body = R"({"type":"mouse_move","delta_x":1})";
        // Spaces pad the JSON to exactly 8192 bytes. The 422 for a missing field proves the body
        // was read and parsed, not refused.
        body += std::string(8192 - body.size(), ' ');
        c.send(
            "POST /v1/command HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Connection: close\r\nContent-Length: 8192\r\n\r\n" +
            body);
        auto res = c.read_all();
        EXPECT_THAT(res, testing::StartsWith("HTTP/1.1 422 "));
        EXPECT_THAT(res, testing::HasSubstr("missing field `delta_y`"));
    }
    {
        // A broken chunk is a read failure.
        Client c(server.port());
        // "zz" is not a hexadecimal chunk size, so decoding fails with a 400 carrying the
        // body-buffering message.
        c.send(
            "POST /v1/wake HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n\r\nzz\r\n");
        auto res = c.read_all();
        EXPECT_THAT(res, testing::StartsWith("HTTP/1.1 400 "));
        EXPECT_THAT(res, testing::HasSubstr("Failed to buffer the request body: "));
    }
}

TEST(Server, ShutdownLetsTheRequestInProgressFinishAndRefusesNewOnes) {
    RunningServer server;
    Client idle(server.port());
    Client busy(server.port());
    // Only the request line and one header are sent, without the blank line that ends the head.
    busy.send("GET /v1/health HTTP/1.1\r\nHost: x\r\n");  // the request has begun
    // Gives the server time to read the partial head before the shutdown signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.stop();
    // idle has sent nothing, so shutdown closes it with no bytes.
    EXPECT_EQ(idle.read_all(), "");  // between requests: closed at once
    // Completing the head lets the started request finish, and its reply marks the connection to
    // close.
    busy.send("\r\n");
    auto res = busy.read_all();
    EXPECT_THAT(res, testing::StartsWith("HTTP/1.1 200 OK"));
    EXPECT_THAT(res, testing::HasSubstr("Connection: close\r\n"));
    auto outcome = server.result();
    // The run must end on its own within 20 seconds and report success.
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(outcome.get());
    asio::io_context io;
    tcp::socket late(io);
    boost::system::error_code ec;
    // After shutdown, connecting to the old port is expected to fail because the listener is gone.
    late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()), ec);
    EXPECT_TRUE(ec) << "the listener still accepts";
}

TEST(Server, BindErrorIsReturnedBeforeAnythingStarts) {
    asio::io_context io;
    // A live acceptor holds the port, so the server's bind on the same address fails.
    tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    AppConfig config = RunningServer::loopback_config();
    config.bind_address = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
    log::Capture capture;
    auto [sender, receiver] = make_server_shutdown();
    // The sender lives until the test ends, so nothing shuts this run down; it fails on the bind
    // alone.
    auto result = run_server_blocking(std::make_shared<SharedConfig>(config),
                                      std::make_shared<ApprovalState>(), true, std::move(receiver));
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text, testing::HasSubstr("(os error "));
    // Nothing is logged, so the failure comes before the listener-ready message.
    EXPECT_TRUE(capture.events().empty());
}

TEST(Server, PoisonedConfigurationEndsTheRunAtOnce) {
    auto shared = std::make_shared<SharedConfig>(RunningServer::loopback_config());
    try {
        // The guard is destroyed while the thrown int unwinds. The run below is then expected to
        // fail at once with the config access error.
        auto guard = shared->lock();
        throw 1;
    } catch (int) {
    }
    // std::nullopt gives the run no shutdown receiver.
    auto result =
        run_server_blocking(shared, std::make_shared<ApprovalState>(), true, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "failed to access application config");
}

TEST(Server, RemoteBindAddressIsResolvedAndUnresolvableOnesFail) {
    AppConfig config = RunningServer::loopback_config();
    config.allow_remote_connections = true;
    // With remote connections allowed, a host name is resolved, and port 0 still yields a real
    // port.
    config.bind_address = "localhost:0";
    {
        RunningServer server(config);
        EXPECT_NE(server.port(), 0);
    }
    // An unresolvable name, an address with no port and a port above 65535 must each fail.
    for (const char* bad : {"no-such-host.invalid:7777", "127.0.0.1", "127.0.0.1:99999"}) {
        config.bind_address = bad;
        auto result = run_server_blocking(std::make_shared<SharedConfig>(config),
                                          std::make_shared<ApprovalState>(), true, std::nullopt);
        EXPECT_FALSE(result) << bad;
    }
}

// Typing holds a key for 20 ms per character: that work runs on the blocking pool, so the HTTP
// workers keep answering while a long text is typed.
TEST(Server, LongTextInputDoesNotHoldUpOtherRequests) {
    // Counts each released character and makes pause really sleep, so typing takes real time.
    struct SlowBackend : input::RecordingBackend {
        std::atomic<int> typed{0};
        void unicode_up(char16_t unit) override {
            input::RecordingBackend::unicode_up(unit);
            ++typed;
        }
        void pause(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
    };
    auto backend = std::make_shared<SlowBackend>();
    auto host = std::make_shared<HostControl>();
    host->input = backend;
    AppConfig config = RunningServer::loopback_config();
    config.api_token = "token";
    config.allow_input_commands = true;
    // More typing requests than there are HTTP workers.
    const int typists = static_cast<int>(std::thread::hardware_concurrency()) + 2;
    // hardware_concurrency may return 0, which still leaves two typists, each typing 100
    // characters.
    const std::string text(100, 'a');
    RunningServer server(config, host);

    std::vector<std::future<std::string>> typing;
    for (int i = 0; i < typists; ++i) {
        // The lambda captures server and text by reference; every future is waited on before the
        // test returns.
        typing.push_back(std::async(std::launch::async, [&] {
            Client c(server.port());
            std::string body = R"({"type":"text_input","text":")" + text + "\"}";
            c.send("POST /v1/command HTTP/1.1\r\nHost: x\r\nx-belvoran-token: token\r\n"
                   "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
            return c.read_all();
        }));
    }
    while (backend->typed < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Sent only after the loop above has seen the first character typed. Fewer than typists × 100
    // characters typed afterwards means at least one text was still in progress when health
    // answered.
    EXPECT_THAT(get(server.port(), "/v1/health"), testing::StartsWith("HTTP/1.1 200 OK"));
    // The health answer came while the texts were still being typed.
    EXPECT_LT(backend->typed.load(), typists * static_cast<int>(text.size()));
    // Every typing request still completes despite the overlap.
    for (auto& t : typing) EXPECT_THAT(t.get(), testing::HasSubstr("text input sent"));
}

TEST(Server, IdleConnectionsAtTheCapDoNotKeepANewClientOut) {
    RunningServer server;
    std::vector<std::unique_ptr<Client>> idle;
    // Opens twenty more idle connections than kMaxConnections; none of them sends anything.
    for (std::size_t i = 0; i < http_limits::kMaxConnections + 20; ++i)
        idle.push_back(std::make_unique<Client>(server.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all accepted by now
    EXPECT_THAT(get(server.port(), "/v1/health"), testing::StartsWith("HTTP/1.1 200 OK"));
    // The longest-idle connection made room: the server closed it.
    EXPECT_EQ(idle.front()->read_all(), "");
}

TEST(Server, ClientDroppingMidKeyCombinationLeavesNoKeyPressed) {
    struct HoldingBackend : input::RecordingBackend {
        // Only makes pause sleep, so keys stay held long enough for the client to drop first.
        void pause(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
    };
    auto backend = std::make_shared<HoldingBackend>();
    auto host = std::make_shared<HostControl>();
    host->input = backend;
    AppConfig config = RunningServer::loopback_config();
    config.api_token = "token";
    config.allow_input_commands = true;
    RunningServer server(config, host);

    // One combination contains an unknown key.
    for (std::string_view keys :
         {"ctrl+alt+shift+t", "meta+shift+nosuchkey", "shift+ctrl+alt+f4"}) {
        {
            Client c(server.port());
            std::string body = R"({"type":"key_press","key":")" + std::string(keys) + "\"}";
            c.send(
                "POST /v1/command HTTP/1.1\r\nHost: x\r\nx-belvoran-token: token\r\n"
                "Content-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
        }  // closed before the answer: the keys are still being held
        // Gives the server time to notice the closed connection and release any held keys.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::map<std::string, int> held;
        // Each key_down adds 1 and each key_up subtracts 1 for that key name; "key_down " is 9
        // characters and "key_up " is 7. A nonzero count is a key pressed and never released.
        for (const auto& event : backend->take()) {
            if (event.starts_with("key_down "))
                ++held[event.substr(9)];
            else if (event.starts_with("key_up "))
                --held[event.substr(7)];
        }
        for (const auto& [key, count] : held)
            EXPECT_EQ(count, 0) << keys << ": " << key;
    }
    // The server still answers after the dropped connections.
    EXPECT_THAT(get(server.port(), "/v1/health"), testing::StartsWith("HTTP/1.1 200 OK"));
}

}  // namespace
}  // namespace bc
