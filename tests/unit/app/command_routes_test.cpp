/*
 * Drives the POST /v1/command and /v1/wake routes through handle_request. A Recorder stands in for
 * both the input backend and the command runner, and logs each host action as a short string. The
 * fixture's make() builds the config and the ApiState, then points state.host's input, runner and
 * send_wake at the recorder. Call make() again after any change of flags, because the state is
 * built from that config. Tests compare the response status, the exact JSON envelope and the
 * ordered list of recorded events.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/handlers.hpp"
#include "app/host_control.hpp"
#include "app/router.hpp"

namespace bc {
namespace {

// The fixture stores this as the config's api_token, and post sends it in the token header by
// default.
constexpr std::string_view kToken = "0b5e5f0c-7b3a-4c61-9d4e-3f2a1b0c9d8e";

// Records what the host would have done, as short texts.
struct Recorder : input::InputBackend, CommandRunner {
    // Actions are appended in call order, and the route test clears them before each case.
    std::vector<std::string> events;
    // When set, ready() fails with this error, which models a host with no usable input backend.
    std::optional<Error> unavailable;
    // When set, run still records the command line, then fails with this text so the route's error
    // mapping can be checked.
    std::optional<std::string> runner_error;

    Result<void> ready() override {
        if (unavailable)
            return fail(*unavailable);
        return {};
    }
    Result<void> move_pointer_by(std::int32_t dx, std::int32_t dy) override {
        events.push_back("move " + std::to_string(dx) + "," + std::to_string(dy));
        return {};
    }
    void button_down(MouseButton b) override {
        events.push_back("down " + std::string(to_string(b)));
    }
    void button_up(MouseButton b) override { events.push_back("up " + std::string(to_string(b))); }
    void wheel(std::int32_t delta) override { events.push_back("wheel " + std::to_string(delta)); }
    void key_down(const input::Key&) override { events.push_back("key down"); }
    void key_up(const input::Key&) override { events.push_back("key up"); }
    // Records the UTF-16 code unit in decimal. unicode_up records nothing, so text input gives
    // exactly one event per unit.
    void unicode_down(char16_t u) override { events.push_back("char " + std::to_string(u)); }
    void unicode_up(char16_t) override {}
    // Does nothing, so key and click sequences add no real delay to the tests.
    void pause(std::chrono::milliseconds) override {}

    // Joins the program and its arguments with single spaces, so a test can match the start of the
    // recorded line.
    Result<void> run(const std::string& program, const std::vector<std::string>& args) override {
        std::string line = program;
        for (const auto& a : args)
            line += " " + a;
        events.push_back("run " + line);
        if (runner_error)
            return fail(*runner_error);
        return {};
    }
};

struct CommandRoute : testing::Test {
    // Declared before state, so it is destroyed after the HostControl that holds it. host->runner
    // keeps only a raw pointer to it.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<SharedConfig> config;
    ApiState state;
    http::ClientAddress client{boost::asio::ip::make_address("127.0.0.1"), 50000};

    void SetUp() override { make(true, true, false); }

    // The input and power arguments set the two capability flags in the config. headless builds
    // the state as the pre-logon service that the later test describes.
    void make(bool input, bool power, bool headless) {
        AppConfig c;
        c.api_token = kToken;
        c.allow_input_commands = input;
        c.allow_power_commands = power;
        config = std::make_shared<SharedConfig>(c);
        state = make_api_state(config, std::make_shared<ApprovalState>(), headless);
        state.host = std::make_shared<HostControl>();
        state.host->input = recorder;
        state.host->runner = recorder.get();
        // The lambda captures this and records "wake <mac> <host>:<port>". The MAC "bad" returns
        // an error, so the route's 400 answer can be tested.
        state.host->send_wake = [this](std::string_view mac, std::string_view host,
                                       std::uint16_t port) -> Result<void> {
            recorder->events.push_back("wake " + std::string(mac) + " " + std::string(host) + ":" +
                                       std::to_string(port));
            if (mac == "bad")
                return fail("MAC address must contain exactly 12 hex digits");
            return {};
        };
    }

    // Passing std::nullopt as the token omits the header entirely, which differs from sending a
    // wrong value.
    http::Response post(std::string path, std::string body,
                        std::optional<std::string_view> token = kToken) {
        http::Request req;
        req.method = "POST";
        req.target = std::move(path);
        req.headers.add("Content-Type", "application/json");
        if (token)
            req.headers.add("x-belvoran-token", std::string(*token));
        req.body = std::move(body);
        return handle_request(state, req, client);
    }

    static std::string envelope(bool ok, std::string_view message) {
        // nlohmann::json(message).dump() quotes and escapes the message, giving exactly the bytes
        // the route should answer with.
        return std::string("{\"ok\":") + (ok ? "true" : "false") +
               ",\"message\":" + nlohmann::json(message).dump() + "}";
    }
};

TEST_F(CommandRoute, EveryCommandReachesTheHostAndAnswersItsMessage) {
    struct Case {
        const char* body;
        const char* message;
        std::vector<std::string> events;
    } cases[] = {
        {R"({"type":"mouse_move","delta_x":-3,"delta_y":7,"extra":1})",
         "mouse moved by -3, 7",
         {"move -3,7"}},
        {R"({"type":"mouse_click"})", "mouse click sent", {"down left", "up left"}},
        {R"({"type":"mouse_click","button":"right","double":true})",
         "mouse double click sent",
         {"down right", "up right", "down right", "up right"}},
        {R"({"type":"mouse_scroll","direction":"down","amount":null})",
         "mouse scroll sent",
         {"wheel 360"}},
        {R"({"type":"key_press","key":"ctrl+c"})",
         "key press sent: ctrl+c",
         {"key down", "key down", "key up", "key up"}},
        {R"({"type":"text_input","text":"hi"})", "text input sent", {"char 104", "char 105"}},
        {R"({"type":"media","action":"mute"})", "media command sent", {"key down", "key up"}},
        {R"({"type":"wake","mac":"00:11:22:33:44:55"})",
         "wake packet sent",
         {"wake 00:11:22:33:44:55 255.255.255.255:9"}},
        {R"({"type":"wake","mac":"x","broadcast":"127.0.0.1","port":4000})",
         "wake packet sent",
         {"wake x 127.0.0.1:4000"}},
    };
    for (const auto& c : cases) {
        recorder->events.clear();
        auto r = post("/v1/command", c.body);
        EXPECT_EQ(r.status, 200) << c.body << " " << r.body;
        EXPECT_EQ(r.body, envelope(true, c.message)) << c.body;
        EXPECT_EQ(recorder->events, c.events) << c.body;
    }
}

// The runner's error text passes through unchanged as the message, with status 501.
TEST_F(CommandRoute, PowerActionsRunTheirToolAndReportItsFailureAs501) {
    auto r = post("/v1/command", R"({"type":"system","action":"restart"})");
    EXPECT_EQ(r.body, envelope(true, "restart command sent"));
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_THAT(recorder->events[0], testing::StartsWith("run "));

    recorder->runner_error = "shutdown exited with status exit code: 1190";
    r = post("/v1/command", R"({"type":"system","action":"shutdown"})");
    EXPECT_EQ(r.status, 501);
    EXPECT_EQ(r.body, envelope(false, "shutdown exited with status exit code: 1190"));
}

TEST_F(CommandRoute, CapabilityAndModeChecks) {
    const char* click = R"({"type":"mouse_click"})";
    const char* lock = R"({"type":"system","action":"lock"})";
    const char* wake = R"({"type":"wake","mac":"001122334455"})";

    // Both capability flags are off: input and power commands get 403 with their own messages,
    // while wake still succeeds on both routes.
    make(false, false, false);
    EXPECT_EQ(post("/v1/command", click).body,
              envelope(false, "input commands are disabled in the config"));
    EXPECT_EQ(post("/v1/command", lock).body,
              envelope(false, "power commands are disabled in the config"));
    EXPECT_EQ(post("/v1/command", lock).status, 403);
    EXPECT_EQ(post("/v1/command", wake).status, 200);
    EXPECT_EQ(post("/v1/wake", R"({"mac":"001122334455"})").status, 200);

    // The pre-logon service refuses input even when approved, but carries out power and wake.
    make(true, true, true);
    auto r = post("/v1/command", click);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body,
              envelope(false, "input commands are not available from the pre-logon service"));
    EXPECT_EQ(post("/v1/command", lock).status, 200);
    EXPECT_EQ(post("/v1/command", wake).status, 200);
    // No click reached the recorder while headless, even though input was allowed in the config.
    EXPECT_THAT(recorder->events, testing::Not(testing::Contains(testing::StartsWith("down"))));
}

// Every capability is off and the server is headless, so a 403 would be possible. A missing or
// wrong token must still win with 401, and nothing may reach the host.
TEST_F(CommandRoute, TokenIsCheckedBeforeTheClassAndNothingRunsWithoutIt) {
    make(false, false, true);
    for (auto token :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"nope"}}) {
        auto r = post("/v1/command", R"({"type":"system","action":"sleep"})", token);
        EXPECT_EQ(r.status, 401);
        r = post("/v1/wake", R"({"mac":"001122334455"})", token);
        EXPECT_EQ(r.status, 401);
    }
    EXPECT_TRUE(recorder->events.empty());
}

TEST_F(CommandRoute, InputAndWakeFailures) {
    // A key string made only of separators is rejected with 400 before any key event is sent.
    auto r = post("/v1/command", R"({"type":"key_press","key":"+++"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, envelope(false, "key combination is empty"));

    // The send_wake error for "bad" becomes a 400 whose message is the error text.
    r = post("/v1/wake", R"({"mac":"bad"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, envelope(false, "MAC address must contain exactly 12 hex digits"));

    // No input backend on this host: a clear 503, never a success that did nothing.
    recorder->unavailable = Error{ErrorKind::unavailable, "input is unavailable: no X display"};
    r = post("/v1/command", R"({"type":"mouse_move","delta_x":1,"delta_y":1})");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, envelope(false, "input is unavailable: no X display"));
    EXPECT_TRUE(std::none_of(recorder->events.begin(), recorder->events.end(),
                             [](const std::string& e) { return e.starts_with("move"); }));
}

}  // namespace
}  // namespace bc
