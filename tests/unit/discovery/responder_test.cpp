/*
 * Exercises the UDP discovery responder over loopback. The fixture runs one io_context on two
 * threads and spawns a DiscoveryTask with a shared config and stubbed network lookups. Phone
 * objects send probes from their own ports and poll for replies. Two hooks keep the test thread in
 * step with the responder: on_bound fulfils a promise once the socket is bound, and
 * on_datagram_done bumps a counter under a mutex, so a test can wait for a datagram that gets no
 * reply. Config changes go through the config lock between datagrams, and log::Capture collects
 * the events each test checks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_future.hpp>

#include "common/log.hpp"
#include "discovery/probe.hpp"
#include "discovery/responder.hpp"

namespace bc {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

// Binds loopback port 0 so the system picks a free port, then returns its number. The socket
// closes on return, which leaves the port for the responder to bind.
std::uint16_t free_udp_port() {
    asio::io_context io;
    udp::socket s(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return s.local_endpoint().port();
}

// A phone on loopback: sends probes, reads replies with a deadline.
struct Phone {
    asio::io_context io;
    // Each Phone binds its own ephemeral loopback port, so replies to two phones never land in the
    // same socket.
    udp::socket socket{io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};

    void send(std::uint16_t port, std::string_view payload) {
        socket.send_to(asio::buffer(payload.data(), payload.size()),
                       udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    }
    // The next datagram and its sender, or nothing once `wait` has passed.
    std::optional<std::pair<std::string, udp::endpoint>> receive(
        std::chrono::milliseconds wait = 5000ms) {
        // Polls with available() and short sleeps instead of a blocking receive, so a missing
        // reply ends in nullopt after `wait` rather than hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            boost::system::error_code ec;
            // An error from available() counts as nothing yet, and the loop keeps polling until
            // the deadline.
            if (socket.available(ec) > 0 && !ec) {
                std::string buf(2048, '\0');
                udp::endpoint from;
                auto n = socket.receive_from(asio::buffer(buf), from);
                // Trims the 2048-byte buffer to the received length, so the string compares equal
                // to the exact payload.
                buf.resize(n);
                return std::pair{buf, from};
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(2ms);
        }
    }
    // Only meaningful once something guarantees a reply would already be here, such as the control
    // reply in answered() or wait_handled(). A failing available() also reads as nothing pending.
    bool nothing_pending() {
        boost::system::error_code ec;
        return socket.available(ec) == 0;
    }
};

constexpr std::string_view kReply =
    R"({"device_name":"Desk","local_ip":"192.168.1.23","mac_address":"0A:1B:2C:3D:4E:5F",)"
    R"("api_port":7777,"version":"0.1.0"})";

struct Responder : testing::Test {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    // Chosen per test case and used as the discovery port.
    std::uint16_t port = free_udp_port();
    SharedConfigHandle config;
    log::Capture capture;
    std::shared_ptr<DiscoveryTask> task;
    // Fulfilled by on_bound. A promise takes only one value, so each fixture starts the responder
    // once.
    std::promise<void> bound;
    std::mutex mutex;
    std::condition_variable cv;
    int handled = 0;  // datagrams dealt with so far

    // Both switches start on, as a reply needs. The work guard keeps io.run() from returning on
    // the two threads while the io_context is idle.
    Responder() {
        AppConfig c;
        c.device_name = "Desk";
        c.bind_address = "0.0.0.0:7777";
        c.allow_remote_connections = true;
        c.allow_discovery = true;
        c.discovery_port = port;
        config = std::make_shared<SharedConfig>(c);
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { io.run(); });
    }
    // Order matters here. stop() runs cancel_and_wait on the io threads, so the task must be
    // stopped before io.stop(), or the future in stop() would never be fulfilled. Releasing the
    // guard and stopping io then lets both run() calls return for the joins.
    ~Responder() override {
        if (task)
            stop();
        work.reset();
        io.stop();
        for (auto& t : threads)
            t.join();
    }

    // The network stubs make the reply independent of the host's interfaces. The two hooks feed
    // the promise and the datagram counter.
    DiscoveryOptions options() {
        DiscoveryOptions o;
        o.network_details = [] {
            NetworkDetails d;
            d.interface_name = "eth0";
            d.local_ip = "192.168.1.23";
            d.mac_address = "0A:1B:2C:3D:4E:5F";
            d.ping_address = d.local_ip;
            return std::optional<NetworkDetails>(d);
        };
        o.local_ipv4 = [] { return std::optional<std::string>("192.168.1.23"); };
        o.on_bound = [this] { bound.set_value(); };
        o.on_datagram_done = [this] {
            std::lock_guard lock(mutex);
            ++handled;
            cv.notify_all();
        };
        return o;
    }
    int handled_count() {
        std::lock_guard lock(mutex);
        return handled;
    }
    // Waits until `n` datagrams in all have been dealt with.
    void wait_handled(int n) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return handled >= n; })) << handled;
    }
    void start(DiscoveryOptions o) {
        task = DiscoveryTask::spawn(io.get_executor(), config, std::move(o));
    }
    // Blocks until the socket is bound, since a probe sent earlier could reach a port nobody
    // listens on and be lost.
    void start_bound() {
        auto ready = bound.get_future();
        start(options());
        ASSERT_EQ(ready.wait_for(10s), std::future_status::ready);
    }
    void stop() {
        // cancel_and_wait is a coroutine, so it runs on the io threads while use_future lets the
        // test thread block until it completes.
        asio::co_spawn(io, task->cancel_and_wait(), asio::use_future).get();
        EXPECT_TRUE(task->ended());
    }
    // Throws while the config guard is held, so the guard goes out of scope during unwinding. The
    // tests that follow expect the responder's later lock attempts to fail.
    void poison() {
        auto guard = config->lock();
        ASSERT_TRUE(guard);
        try {
            auto held = std::move(*guard);
            throw std::runtime_error("holder fails");
        } catch (const std::runtime_error&) {
        }
    }
    void update(const std::function<void(AppConfig&)>& change) {
        auto guard = config->lock();
        ASSERT_TRUE(guard);
        // The responder sees the change on its next datagram without a restart.
        change(**guard);
    }
    // Sends `payload` from one phone, then a valid probe from another, and waits for the
    // second's reply: the responder works in order, so any reply to the first has arrived by then.
    bool answered(std::string_view payload) {
        // Two phones on distinct ports keep the reply to the payload apart from the control reply.
        Phone first, second;
        first.send(port, payload);
        second.send(port, "belvoran:discover");
        auto r = second.receive();
        EXPECT_TRUE(r) << "no reply to the control probe";
        if (!r)
            return false;
        // True when a datagram waits for the first phone, that is, when the payload was answered.
        return !first.nothing_pending();
    }
};

TEST_F(Responder, AnswersTheSenderFromTheDiscoveryPort) {
    start_bound();
    Phone phone;
    // The trailing "\r\n" is trimmed before matching.
    phone.send(port, "belvoran:discover\r\n");
    auto reply = phone.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->first, kReply);
    // The reply leaves from the discovery socket itself, not from a second socket.
    EXPECT_EQ(reply->second.port(), port);
    EXPECT_TRUE(capture.events().empty());  // answered probes leave no trace
}

TEST_F(Responder, ProbeRulesOverTheSocket) {
    start_bound();
    // Trimming covers leading spaces and tabs. Matching is case sensitive, and a trailing NUL is
    // not trimmed.
    EXPECT_TRUE(answered("  belvoran:discover\t"));
    EXPECT_FALSE(answered("Belvoran:Discover"));
    EXPECT_FALSE(answered(std::string_view("belvoran:discover\0", 18)));
    EXPECT_FALSE(answered("hello"));
    EXPECT_TRUE(capture.events().empty());  // ignored datagrams leave no trace either
}

TEST_F(Responder, SwitchesAreReadForEveryDatagram) {
    start_bound();
    for (auto off : std::vector<std::function<void(AppConfig&)>>{
             [](AppConfig& c) { c.allow_discovery = false; },
             [](AppConfig& c) { c.allow_remote_connections = false; }}) {
        // With either switch off, the datagram is still handled but not answered. Waiting for the
        // handled count makes sure it was processed before the switch comes back on, so the later
        // nothing_pending check proves it was dropped rather than delayed.
        update(off);
        Phone phone;
        const int before = handled_count();
        phone.send(port, "belvoran:discover");
        wait_handled(before + 1);
        update([](AppConfig& c) { c.allow_remote_connections = c.allow_discovery = true; });
        // Switched on again: answered without a restart; the earlier probe stays unanswered.
        phone.send(port, "belvoran:discover");
        auto reply = phone.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->first, kReply);
        // Exactly one reply arrives, because the probe sent while switched off never gets one.
        EXPECT_TRUE(phone.nothing_pending());
    }
    // The probe text, the device name and the API port are read for every datagram too.
    update([](AppConfig& c) {
        c.discovery_message = "other:probe";
        c.device_name = "Renamed";
        // The port of bind_address is what the reply reports as api_port, 8080 here.
        c.bind_address = "0.0.0.0:8080";
    });
    Phone phone;
    phone.send(port, "other:probe");
    auto reply = phone.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->first, R"({"device_name":"Renamed","local_ip":"192.168.1.23","mac_address":)"
                            R"("0A:1B:2C:3D:4E:5F","api_port":8080,"version":"0.1.0"})");
}

TEST_F(Responder, OversizedDatagramIsNotAnswered) {
    start_bound();
    // The probe text with trailing spaces would match; only the size rules it out.
    for (std::size_t size : {kDiscoveryDatagramLimit + 1, std::size_t{2000}}) {
        std::string big = "belvoran:discover";
        big.resize(size, ' ');
        EXPECT_FALSE(answered(big)) << size;
    }
    std::string exact = "belvoran:discover";
    exact.resize(kDiscoveryDatagramLimit, ' ');
    // A datagram of exactly kDiscoveryDatagramLimit bytes is still answered, so the limit is
    // inclusive. One byte more, or 2000, is not.
    EXPECT_TRUE(answered(exact));
    auto events = capture.events();
    // One warning for each of the two oversized datagrams. The exact-size probe and the control
    // probes log nothing, and the error field carries the system's text for the failed receive.
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_EQ(e.level, log::Level::warn);
        EXPECT_EQ(e.target, "belvoran_companion::discovery");
        EXPECT_EQ(e.message, "failed to receive discovery packet");
        ASSERT_TRUE(e.field("error"));
        EXPECT_NE(e.field("error")->find("os error"), std::string::npos);
    }
}

TEST_F(Responder, SerializationFailureIsLoggedAndServingGoesOn) {
    start_bound();
    // The device name ends in a byte that is not UTF-8, which the serialiser rejects. No reply is
    // sent, and a warning is logged instead.
    update([](AppConfig& c) { c.device_name = "bad\xFF"; });
    Phone phone;
    phone.send(port, "belvoran:discover");
    // This is the first datagram since the start, so a count of one means this probe has been
    // dealt with.
    wait_handled(1);
    EXPECT_TRUE(phone.nothing_pending());
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::warn);
    EXPECT_EQ(events[0].target, "belvoran_companion::discovery");
    EXPECT_EQ(events[0].message, "failed to serialize discovery response");
    EXPECT_TRUE(events[0].field("error"));
    update([](AppConfig& c) { c.device_name = "Desk"; });
    // Restoring the name restores replies on the same running task.
    EXPECT_TRUE(answered("belvoran:discover"));
}

TEST_F(Responder, PoisonedLockDuringARequestIsAWarning) {
    start_bound();
    // Poisoned after the bind, so only the per-request read of the config fails.
    poison();
    Phone phone;
    phone.send(port, "belvoran:discover");
    wait_handled(1);
    EXPECT_TRUE(
        capture.contains(log::Level::warn, "failed to access config during discovery request"));
    // A failed read during a request costs only that datagram, and the task keeps serving.
    EXPECT_FALSE(task->ended());
    EXPECT_TRUE(phone.nothing_pending());
}

TEST_F(Responder, PoisonedLockAtStartEndsTheTask) {
    // Poisoned before the start, so the responder fails its first config read, logs an error and
    // ends. stop() then finds it ended.
    poison();
    start(options());
    stop();
    EXPECT_TRUE(capture.contains(log::Level::error,
                                 "failed to access config before starting discovery responder"));
}

TEST_F(Responder, BindFailureIsLoggedWithThePortAndEndsTheTask) {
    asio::io_context other;
    // Another socket holds the discovery port on all interfaces, so the responder's bind fails.
    // The holder stays open until the test ends.
    udp::socket holder(other, udp::endpoint(asio::ip::address_v4::any(), port));
    start(options());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // on_bound never fires here, so the test polls ended() for up to five seconds instead of
    // waiting on the promise.
    while (!task->ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(task->ended());
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::error);
    EXPECT_EQ(events[0].target, "belvoran_companion::discovery");
    EXPECT_EQ(events[0].message, "failed to bind discovery socket");
    // The port field names which port could not be bound.
    EXPECT_EQ(*events[0].field("port"), std::to_string(port));
    EXPECT_NE(events[0].field("error")->find("os error"), std::string::npos);
    stop();  // cancelling an ended task completes at once
}

TEST_F(Responder, CancellationClosesTheSocket) {
    start_bound();
    stop();
    // The port is free again: a new run can bind it.
    asio::io_context other;
    // A fresh socket on another io_context binds the same port on all interfaces. A bind error
    // would mean the responder's socket were still open.
    udp::socket again(other);
    again.open(udp::v4());
    boost::system::error_code ec;
    again.bind(udp::endpoint(asio::ip::address_v4::any(), port), ec);
    EXPECT_FALSE(ec) << ec.message();
    // task is still set, so the destructor calls stop() a third time.
    stop();  // twice is fine
}

}  // namespace
}  // namespace bc
