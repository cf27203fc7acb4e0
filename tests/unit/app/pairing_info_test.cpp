/*
 * Tests the pairing-check, activation and info routes through handle_request. It covers the token
 * check, the failed-attempt lockout, desktop approval, headless refusal, and 500 answers once the
 * config is poisoned. send builds a fresh ApiState for every request, while send_in reuses one
 * from run_state, standing for one server run. The difference matters because the failure counts
 * live in that state. The approval hook in the fixture only records the client address of each
 * prompt.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/handlers.hpp"
#include "app/info.hpp"
#include "app/pairing_routes.hpp"
#include "app/router.hpp"
#include "common/log.hpp"

namespace bc {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

// Stored by base_config as the config's api_token, and sent by default as the token header.
constexpr std::string_view kToken = "0b5e5f0c-7b3a-4c61-9d4e-3f2a1b0c9d8e";

AppConfig base_config() {
    AppConfig c;
    c.device_name = "Desk One";
    c.api_token = std::string(kToken);
    return c;
}

// Moves the config out while the lock is held, then throws and catches. The tests rely on this
// leaving the SharedConfig unusable: afterwards, routes answer 500 with "failed to access
// application config".
void poison(SharedConfig& config) {
    auto guard = config.lock();
    ASSERT_TRUE(guard);
    try {
        auto held = std::move(*guard);
        throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
}

struct Api : testing::Test {
    SharedConfigHandle config = std::make_shared<SharedConfig>(base_config());
    std::vector<std::string> prompts;
    // The hook receives the client address and the config handle, and only appends the address
    // text. No dialog is shown, so a test counts prompts by reading the prompts vector.
    std::shared_ptr<ApprovalState> approval = std::make_shared<ApprovalState>(
        ApprovalHook([this](const boost::asio::ip::address& ip, const SharedConfigHandle&) {
            prompts.push_back(ip.to_string());
        }));
    bool headless = false;
    http::ClientAddress client{make_address("192.168.1.40"), 50123};

    // A new ApiState for each call means failures never add up across calls. port changes only the
    // source port, never the address.
    http::Response send(std::string method, std::string target,
                        std::optional<std::string> token = std::string(kToken),
                        std::uint16_t port = 50123) {
        http::Request req;
        req.method = std::move(method);
        req.target = std::move(target);
        if (token)
            req.headers.add("x-belvoran-token", *token);
        http::ClientAddress from{client.ip, port};
        return handle_request(make_api_state(config, approval, headless), req, from);
    }
    // One state kept across requests (one server run).
    ApiState run_state() { return make_api_state(config, approval, headless); }
    http::Response send_in(const ApiState& st, std::string method, std::string target,
                           std::optional<std::string> token, std::uint16_t port = 50123) {
        http::Request req;
        req.method = std::move(method);
        req.target = std::move(target);
        if (token)
            req.headers.add("x-belvoran-token", *token);
        return handle_request(st, req, http::ClientAddress{client.ip, port});
    }
    // Edits the config under its lock. ASSERT_TRUE only returns from this helper, so a failed lock
    // skips the change.
    void update(const std::function<void(AppConfig&)>& change) {
        auto guard = config->lock();
        ASSERT_TRUE(guard);
        change(**guard);
    }
};

// HEAD without a token must still answer 401, with omit_body set. A poisoned config must turn even
// a valid token into 500.
TEST_F(Api, PairingCheckAnswers) {
    auto ok = send("GET", "/v1/pairing/check");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"ok":true,"message":"pairing token accepted"})");
    auto bad = send("GET", "/v1/pairing/check", "nope");
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(bad.body, R"({"ok":false,"message":"unauthorized"})");
    auto head = send("HEAD", "/v1/pairing/check", std::nullopt);
    EXPECT_EQ(head.status, 401);
    EXPECT_TRUE(head.omit_body);
    poison(*config);
    auto broken = send("GET", "/v1/pairing/check");
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.body, R"({"ok":false,"message":"failed to access application config"})");
}

TEST_F(Api, LockoutAcrossRoutesAndPortsWithinOneRun) {
    auto st = run_state();
    // Failures from different ports of one address, on different routes, share one count.
    for (int i = 0; i < 8; ++i) {
        const char* path = i % 2 ? "/v1/pairing/check" : "/v1/info";
        auto r = send_in(st, "GET", path, "wrong", std::uint16_t(40000 + i));
        ASSERT_EQ(r.status, 401) << i;
    }
    // Once locked, even the correct token on a third route gets 429.
    auto locked = send_in(st, "POST", "/v1/pairing/activate", std::string(kToken));
    EXPECT_EQ(locked.status, 429);
    // 60 s less the time the requests took, truncated.
    const std::string prefix = R"({"ok":false,"message":"too many failed attempts; try again in )";
    EXPECT_THAT(locked.body,
                testing::AnyOf(prefix + R"(59 seconds"})", prefix + R"(60 seconds"})"));
    // The lockout is applied before activation could prompt, so no prompt appears.
    EXPECT_TRUE(prompts.empty());
    // A new run starts with an empty table.
    EXPECT_EQ(send_in(run_state(), "GET", "/v1/pairing/check", std::string(kToken)).status, 200);
}

// A second activation within the same run answers with the same pending body and adds no prompt.
// Exactly one prompt, for the client address, is expected.
TEST_F(Api, ActivationPendingAndRateLimitedPrompt) {
    auto st = run_state();
    auto first = send_in(st, "POST", "/v1/pairing/activate", std::string(kToken));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"ok":true,"message":"waiting for approval on the desktop","data":)"
                          R"({"allow_input_commands":false,"allow_power_commands":false,)"
                          R"("status":"pending_approval"}})");
    auto second = send_in(st, "POST", "/v1/pairing/activate", std::string(kToken));
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(prompts, std::vector<std::string>{"192.168.1.40"});
}

TEST_F(Api, ActivationRefusals) {
    headless = true;
    // The token comes first, even on the headless server.
    auto bad = send("POST", "/v1/pairing/activate", "nope");
    EXPECT_EQ(bad.status, 401);
    auto r = send("POST", "/v1/pairing/activate");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body,
              R"({"ok":false,"message":"no one is signed in on this computer right now, so )"
              R"(pairing cannot be confirmed; open the Belvoran tray app on the desktop and try )"
              R"(again"})");
    EXPECT_TRUE(prompts.empty());
    EXPECT_FALSE(approval->last_prompt());

    headless = false;
    // An ApprovalState built without a hook stands for a server where no desktop confirmation is
    // possible, and activation answers 403.
    approval = std::make_shared<ApprovalState>();  // a server without the desktop hook
    r = send("POST", "/v1/pairing/activate");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"ok":false,"message":"the Belvoran tray app is not running, so pairing )"
                      R"(cannot be confirmed on this computer"})");

    poison(*config);
    EXPECT_EQ(send("POST", "/v1/pairing/activate").status, 500);
}

// The whole approval path: activation, the prompt thread answering Yes, the flags saved to the
// default configuration file, and the next activation and info answers showing them.
void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    // Uses _putenv_s on Windows, and setenv with overwrite on other platforms.
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

TEST_F(Api, ApprovalEndToEndThroughTheDefaultFile) {
    // A random suffix keeps the temporary folder apart from other runs. Both XDG_CONFIG_HOME and
    // APPDATA point at it, so default_config_path resolves inside it on either platform.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("bc-approval-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    set_env("XDG_CONFIG_HOME", dir.string());
    set_env("APPDATA", dir.string());

    log::Capture capture;
    std::atomic<int> asked{0};
    approval = std::make_shared<ApprovalState>(
        desktop_approval_hook([&](const std::string&, const std::string& text) {
            EXPECT_EQ(text, pairing_prompt_text(make_address("192.168.1.40")));
            ++asked;
            return true;
        }));
    auto st = run_state();
    auto first = send_in(st, "POST", "/v1/pairing/activate", std::string(kToken));
    EXPECT_EQ(first.status, 200);
    EXPECT_NE(first.body.find(R"("allow_input_commands":false)"), std::string::npos);

    // The approval completes off the request thread, so the log capture is polled every 10 ms for
    // up to 10 s, waiting for the info line.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!capture.contains(log::Level::info,
                             "Belvoran pairing approved on the desktop; input and power control "
                             "enabled") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(asked.load(), 1);

    auto path = default_config_path();
    ASSERT_TRUE(path);
    // The config file sits one folder below the temporary directory.
    EXPECT_EQ(path->parent_path().parent_path(), dir);
    std::stringstream text;
    {
        std::ifstream in(*path);  // closed before the folder is removed (Windows locks open files)
        text << in.rdbuf();
    }
    auto file = nlohmann::json::parse(text.str());
    EXPECT_EQ(file["allow_input_commands"], true);
    EXPECT_EQ(file["allow_power_commands"], true);

    // Within 10 s of the prompt: pending again, now with both flags, and no new prompt.
    auto second = send_in(st, "POST", "/v1/pairing/activate", std::string(kToken));
    EXPECT_NE(second.body.find(R"("allow_input_commands":true,"allow_power_commands":true)"),
              std::string::npos);
    EXPECT_EQ(asked.load(), 1);
    // The error_code overload keeps a failed cleanup from throwing out of the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// ---------------------------------------------------------------------------------------------
// Info

NetworkDetails wifi() {
    // An adapter record with every optional member filled, used as the baseline for the
    // exact-output checks.
    NetworkDetails d;
    d.interface_name = "Wi-Fi";
    d.local_ip = "192.168.1.23";
    d.mac_address = "0A:1B:2C:3D:4E:5F";
    d.subnet_mask = "255.255.255.0";
    d.broadcast_address = "192.168.1.255";
    d.ping_address = "192.168.1.23";
    d.wol_port = 9;
    return d;
}

// dump() follows insertion order, so this compares the exact member order as well as the values.
// discovery_port 41234 and allow_power_commands false come from the AppConfig defaults.
TEST(CompanionDetails, MemberOrderAndOptionalMembers) {
    AppConfig c = base_config();
    c.bind_address = "0.0.0.0:8080";
    c.allow_remote_connections = true;
    c.allow_discovery = true;
    c.allow_input_commands = true;
    EXPECT_EQ(companion_details(c, wifi()).dump(),
              R"({"device_name":"Desk One","local_ip":"192.168.1.23","interface_name":"Wi-Fi",)"
              R"("mac_address":"0A:1B:2C:3D:4E:5F","subnet_mask":"255.255.255.0",)"
              R"("broadcast_address":"192.168.1.255","ping_address":"192.168.1.23",)"
              R"("wol_port":9,"bind_address":"0.0.0.0:8080","discovery_port":41234,)"
              R"("allow_remote_connections":true,"allow_discovery":true,)"
              R"("allow_input_commands":true,"allow_power_commands":false})");

    // No details at all: the defaults and none of the five optional members.
    c.allow_remote_connections = false;  // bind_address and allow_discovery are derived
    EXPECT_EQ(companion_details(c, std::nullopt).dump(),
              R"({"device_name":"Desk One","local_ip":"127.0.0.1","wol_port":9,)"
              R"("bind_address":"127.0.0.1:8080","discovery_port":41234,)"
              R"("allow_remote_connections":false,"allow_discovery":false,)"
              R"("allow_input_commands":true,"allow_power_commands":false})");

    // An adapter without a physical address, mask or broadcast: only those members go.
    auto tunnel = wifi();
    tunnel.mac_address.reset();
    tunnel.subnet_mask.reset();
    tunnel.broadcast_address.reset();
    auto j = companion_details(c, tunnel);
    EXPECT_FALSE(j.contains("mac_address"));
    EXPECT_FALSE(j.contains("subnet_mask"));
    EXPECT_FALSE(j.contains("broadcast_address"));
    EXPECT_EQ(j["interface_name"], "Wi-Fi");
    EXPECT_EQ(j["ping_address"], "192.168.1.23");

    c.bind_address = "0.0.0.0:notaport";
    EXPECT_EQ(companion_details(c, std::nullopt)["bind_address"], "127.0.0.1:7777");
}

TEST_F(Api, InfoRouteAuthAndCounting) {
    // The route as wired in the table, with the details of this machine: only the shape is
    // checked here; the exact bytes come from companion_details above.
    auto st = run_state();
    auto r = send_in(st, "GET", "/v1/info", std::string(kToken));
    EXPECT_EQ(r.status, 200);
    auto j = nlohmann::ordered_json::parse(r.body);
    EXPECT_EQ(j["message"], "companion details");
    EXPECT_EQ(j["data"]["device_name"], "Desk One");

    // The tokenless request counts as one failure in this state.
    EXPECT_EQ(send_in(st, "GET", "/v1/info", std::nullopt).status, 401);
    update([](AppConfig& c) { c.require_auth_for_info = false; });
    // With require_auth_for_info off, ten tokenless info requests must all succeed and add nothing
    // to the failure count.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(send_in(st, "GET", "/v1/info", std::nullopt).status, 200);
    // Open info counted nothing: one failure so far, so seven more are needed for a lock.
    for (int i = 0; i < 6; ++i)
        send_in(st, "GET", "/v1/pairing/check", std::nullopt);
    // One failure plus six makes seven, one short of the eight that locked in the earlier test, so
    // the valid token still gets 200.
    EXPECT_EQ(send_in(st, "GET", "/v1/pairing/check", std::string(kToken)).status, 200);

    poison(*config);
    // The poisoned config gives 500 even while info needs no token.
    EXPECT_EQ(send_in(st, "GET", "/v1/info", std::nullopt).status, 500);
}

TEST_F(Api, InfoHandlerAsksForDetailsEachTime) {
    int lookups = 0;
    auto handler = info_handler([&]() -> std::optional<NetworkDetails> {
        ++lookups;
        if (lookups == 1)
            return wifi();
        return std::nullopt;
    });
    http::Headers h;
    h.add("x-belvoran-token", std::string(kToken));
    auto st = run_state();
    RequestContext ctx{client, h};
    auto first = handler(st, ctx);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data->at("local_ip"), "192.168.1.23");
    auto second = handler(st, ctx);
    EXPECT_EQ(second->data->at("local_ip"), "127.0.0.1");
    EXPECT_EQ(lookups, 2);

    // A failed token check never reaches the adapter lookup.
    RequestContext anonymous{client, http::Headers{}};
    // lookups stays at 2, so a request without a token is rejected with 401 before the lookup
    // runs.
    EXPECT_EQ(handler(st, anonymous).error().status, 401);
    EXPECT_EQ(lookups, 2);
}

TEST(InfoRoute, RunsOnTheBlockingPool) {
    // Only the /v1/info entry in the route table is checked, and it must be set to run on the
    // blocking pool.
    for (const auto& route : api_routes()) {
        if (route.path == "/v1/info") {
            EXPECT_EQ(route.execution, RouteExecution::blocking_pool);
        }
    }
}

}  // namespace
}  // namespace bc
