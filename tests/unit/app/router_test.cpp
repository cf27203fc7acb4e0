/*
 * Runs requests through the API pipeline from end to end. The Pipeline fixture builds a shared
 * config whose device name is desk-pc, an ApiState over it, and a loopback client. send() turns a
 * method, target, optional body and optional Content-Type into an http::Request and passes it to
 * handle_request. The tests pin exact path matching, 404 and 405 answers with their Allow header,
 * HEAD handling, the order of the body checks and their plain-text errors, and the JSON envelope
 * of answers. Two tests build their own Router from api_routes() and swap one handler by its
 * position, so they depend on the order checked in RoutesAreRegisteredInOrder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/handlers.hpp"
#include "app/router.hpp"

namespace bc {
namespace {

struct Pipeline : testing::Test {
    std::shared_ptr<SharedConfig> config = [] {
        AppConfig c;
        c.device_name = "desk-pc";
        return std::make_shared<SharedConfig>(c);
    }();
    // Every request in the fixture goes through this one state, so a lock poisoned by poison()
    // affects all later sends in the same test.
    ApiState state = make_api_state(config, std::make_shared<ApprovalState>(), false);
    http::ClientAddress client{boost::asio::ip::make_address("127.0.0.1"), 50000};

    http::Response send(std::string method, std::string target, std::string body = {},
                        std::optional<std::string> content_type = std::nullopt) {
        http::Request req;
        req.method = std::move(method);
        req.target = std::move(target);
        // The header is added only when a type is given, so the no-Content-Type path of the body
        // checks can be reached.
        if (content_type)
            req.headers.add("Content-Type", *content_type);
        req.body = std::move(body);
        return handle_request(state, req, client);
    }

    // Takes the config lock, moves the guarded value out and throws while `held` still owns it.
    // The ASSERT after the catch requires that this unwinding leaves the shared config reporting
    // poisoned. ASSERT_* inside a helper only returns from the helper, so a failed check here does
    // not stop the calling test.
    void poison() {
        auto guard = config->lock();
        ASSERT_TRUE(guard);
        try {
            auto held = std::move(*guard);
            throw std::runtime_error("holder fails");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(config->poisoned());
    }
};

TEST_F(Pipeline, RootAndHealthAnswerExactEnvelopes) {
    auto root = send("GET", "/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.body, R"({"ok":true,"message":"Belvoran companion is running"})");
    EXPECT_EQ(root.headers.get("content-type"), "application/json");
    EXPECT_FALSE(root.omit_body);

    auto health = send("GET", "/v1/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(
        health.body,
        R"({"ok":true,"message":"companion online","data":{"status":"online","device_name":"desk-pc","version":"0.1.0"}})");
}

// While poisoned, health must still answer 200 and must report default_config()'s device name
// instead of the stored "desk-pc". The name is JSON-encoded with dump() so that any quotes or
// escapes in the default match the body exactly.
TEST_F(Pipeline, HealthFallsBackToDefaultsWhileTheLockIsPoisoned) {
    poison();
    auto health = send("GET", "/v1/health");
    EXPECT_EQ(health.status, 200);
    const auto expected_name = default_config().device_name;
    EXPECT_THAT(health.body, testing::HasSubstr(
                                 "\"device_name\":" + nlohmann::json(expected_name).dump() + ","));
    EXPECT_THAT(health.body, testing::Not(testing::HasSubstr("desk-pc")));
    EXPECT_EQ(send("GET", "/").status, 200);
}

// Every case sends a valid JSON body with a JSON type, so only routing decides the status. Query
// strings are dropped and an absolute-form target is routed by its path. Trailing slashes, letter
// case and percent-escapes do not match. A 405 means the path exists under another method.
TEST_F(Pipeline, PathsMatchExactlyAndQueryStringsAreIgnored) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* allow;
    } cases[] = {
        {"GET", "/v1/health?x=1&y", 200, nullptr},
        {"GET", "/?", 200, nullptr},
        {"GET", "http://192.0.2.1:7777/v1/health?q", 200, nullptr},
        {"GET", "/v1/health/", 404, nullptr},
        {"GET", "/V1/HEALTH", 404, nullptr},
        {"GET", "/v1/%68ealth", 404, nullptr},
        {"GET", "/v1", 404, nullptr},
        {"GET", "", 404, nullptr},
        {"GET", "*", 404, nullptr},
        {"POST", "/nope", 404, nullptr},
        {"GET", "/v1/command", 405, "POST"},
        {"HEAD", "/v1/wake", 405, "POST"},
        {"PUT", "/v1/pairing/activate", 405, "POST"},
        {"POST", "/v1/health", 405, "GET, HEAD"},
        {"DELETE", "/", 405, "GET, HEAD"},
        {"get", "/", 405, "GET, HEAD"},  // methods are case-sensitive
        {"OPTIONS", "/v1/info?x", 405, "GET, HEAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto res = send(c.method, c.target, "{}", "application/json");
        EXPECT_EQ(res.status, c.status);
        // Any 404 or 405 must carry neither a body nor a Content-Type header, and an Allow header
        // appears only on 405.
        if (c.status != 200) {
            EXPECT_EQ(res.body, "");
            EXPECT_EQ(res.headers.get("content-type"), std::nullopt);
        }
        if (c.allow) {
            EXPECT_EQ(res.headers.get("allow"), c.allow);
        } else {
            EXPECT_EQ(res.headers.get("allow"), std::nullopt);
        }
    }
}

// HEAD is served by the GET handler and keeps the full body, so it matches GET byte for byte. Only
// omit_body marks that the body is not to be sent. The query string on the HEAD target does not
// change the result.
TEST_F(Pipeline, HeadRunsTheGetHandlerAndOmitsTheBody) {
    auto get = send("GET", "/v1/health");
    auto head = send("HEAD", "/v1/health?x");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.omit_body);
    EXPECT_EQ(head.body, get.body);  // still announced by Content-Length

    auto info = send("HEAD", "/v1/info");
    EXPECT_TRUE(info.omit_body);
    // Only parity with GET is checked here, whatever status /v1/info gives under the fixture's
    // config.
    EXPECT_EQ(info.status, send("GET", "/v1/info").status);
}

// The order matters beyond this test: DecodedBodyReachesTheHandler replaces routes.back() (POST
// /v1/command) and HandlerExceptionsBecome500Envelopes replaces routes[0] (GET /).
TEST_F(Pipeline, RoutesAreRegisteredInOrder) {
    auto routes = api_routes();
    std::vector<std::pair<RouteMethod, std::string_view>> got;
    for (const auto& r : routes)
        got.emplace_back(r.method, r.path);
    std::vector<std::pair<RouteMethod, std::string_view>> want{
        {RouteMethod::get, "/"},
        {RouteMethod::get, "/v1/health"},
        {RouteMethod::get, "/v1/info"},
        {RouteMethod::get, "/v1/pairing/check"},
        {RouteMethod::post, "/v1/pairing/activate"},
        {RouteMethod::post, "/v1/wake"},
        {RouteMethod::post, "/v1/command"},
    };
    EXPECT_EQ(got, want);
}

// Type and subtype compare case-insensitively, and surrounding whitespace is allowed. A +json
// suffix is accepted under application/ but not under text/. Each parameter needs a name, an
// equals sign and a value, and a quoted value must be closed.
TEST(ContentType, JsonMediaTypes) {
    for (const char* ok :
         {"application/json", "application/json; charset=utf-8", "Application/JSON",
          "application/json;charset=\"utf-8\"", "application/vnd.api+json",
          "application/problem+json; a=b; c=d", " application/json "}) {
        EXPECT_TRUE(is_json_content_type(ok)) << ok;
    }
    for (const char* bad :
         {"", "text/plain", "text/json", "application/jsonp", "application/json-seq",
          "application/xml", "json", "application/", "/json", "text/x+json",
          "application/json; charset", "application/json; =x", "application/json garbage",
          "application/json; charset=\"utf-8"}) {
        EXPECT_FALSE(is_json_content_type(bad)) << bad;
    }
}

TEST_F(Pipeline, BodyChecksAnswerPlainTextInOrder) {
    const std::string valid = R"({"type":"mouse_click"})";
    // One byte over kBodyLimit, which the "8193 bytes" case name reflects.
    const std::string big(kBodyLimit + 1, ' ');
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> content_type;
        std::string body;
        http::BodyState state;
        int status;
        std::string text;  // exact, or prefix when it ends with ": "
    } cases[] = {
        {"no content type", "/v1/command", std::nullopt, valid, http::BodyState::complete, 415,
         "Expected request with `Content-Type: application/json`"},
        {"text/plain", "/v1/command", "text/plain", valid, http::BodyState::complete, 415,
         "Expected request with `Content-Type: application/json`"},
        {"415 before 413", "/v1/wake", "text/plain", big, http::BodyState::complete, 415,
         "Expected request with `Content-Type: application/json`"},
        {"8193 bytes", "/v1/command", "application/json", big, http::BodyState::complete, 413,
         "Failed to buffer the request body: length limit exceeded"},
        {"declared too large", "/v1/command", "application/json", "", http::BodyState::too_large,
         413, "Failed to buffer the request body: length limit exceeded"},
        {"read failure", "/v1/wake", "application/json", "", http::BodyState::failed, 400,
         "Failed to buffer the request body: bad chunk"},
        {"malformed", "/v1/command", "application/json", "{\"type\":", http::BodyState::complete,
         400, "Failed to parse the request body as JSON: "},
        {"empty body", "/v1/command", "application/json", "", http::BodyState::complete, 400,
         "Failed to parse the request body as JSON: "},
        {"trailing garbage", "/v1/wake", "application/json", R"({"mac":"x"} x)",
         http::BodyState::complete, 400, "Failed to parse the request body as JSON: "},
        {"unknown type", "/v1/command", "application/json", R"({"type":"reboot_now"})",
         http::BodyState::complete, 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"missing member", "/v1/command", "application/json",
         R"({"type":"mouse_move","delta_x":5})", http::BodyState::complete, 422,
         "Failed to deserialize the JSON body into the target type: missing field `delta_y`"},
        {"port out of range", "/v1/wake", "application/x+json", R"({"mac":"m","port":70000})",
         http::BodyState::complete, 422,
         "Failed to deserialize the JSON body into the target type: "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        http::Request req;
        req.method = "POST";
        req.target = c.path;
        if (c.content_type) {
            req.headers.add("content-type", *c.content_type);
        }
        req.body = c.body;
        req.body_state = c.state;
        // For a failed read, body_error is what follows "Failed to buffer the request body: " in
        // the expected text.
        if (c.state == http::BodyState::failed)
            req.body_error = "bad chunk";
        auto res = handle_request(state, req, client);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.headers.get("content-type"), "text/plain; charset=utf-8");
        // A text that ends in ": " is only a prefix, and the body must be longer, so a detail such
        // as the parser message must follow it.
        if (c.text.ends_with(": ")) {
            EXPECT_THAT(res.body, testing::StartsWith(c.text));
            EXPECT_GT(res.body.size(), c.text.size());
        } else {
            EXPECT_EQ(res.body, c.text);
        }
    }
}

TEST_F(Pipeline, SyntaxErrorsNameLineAndColumn) {
    auto res = send("POST", "/v1/command", "{\n  \"type\": @}", "application/json");
    EXPECT_EQ(res.status, 400);
    EXPECT_THAT(res.body, testing::HasSubstr("line 2, column 11"));
}

// Routes without a body skip the body checks. GET / passes even though its body is marked
// too_large and there is no Content-Type. POST /v1/pairing/activate reaches its handler and fails
// on the missing token with 401, not with 415 or 413.
TEST_F(Pipeline, BodyRulesOnlyApplyToTheJsonRoutes) {
    // Routes without a body ignore Content-Type, size and content.
    http::Request req;
    req.method = "GET";
    req.target = "/";
    req.body = std::string(kBodyLimit * 2, 'x');
    req.body_state = http::BodyState::too_large;
    EXPECT_EQ(handle_request(state, req, client).status, 200);
    req.method = "POST";
    req.target = "/v1/pairing/activate";
    EXPECT_EQ(handle_request(state, req, client).status, 401);  // no token
}

TEST_F(Pipeline, DecodedBodyReachesTheHandler) {
    std::optional<CommandRequest> seen;
    std::optional<std::string> token;
    std::vector<Route> routes = api_routes();
    // Replaces the handler at the last position, POST /v1/command per the route order. It records
    // the decoded command and the token read with a lowercase name, although the header was added
    // as "X-Belvoran-Token", so the header lookup ignores case.
    routes.back().handler = [&](const ApiState&, const RequestContext& ctx) -> ApiResult {
        seen = *ctx.command;
        if (auto t = ctx.headers.get("x-belvoran-token"))
            token = std::string(*t);
        EXPECT_EQ(ctx.client.ip.to_string(), "127.0.0.1");
        return api_ok("done", nlohmann::ordered_json{{"b", 1}, {"a", nullptr}});
    };
    Router router(state, std::move(routes));
    http::Request req;
    req.method = "POST";
    req.target = "/v1/command";
    req.headers.add("Content-Type", "application/json");
    req.headers.add("X-Belvoran-Token", "t");
    req.body = R"({"type":"mouse_move","delta_x":-3,"delta_y":7})";
    auto res = router.handle(req, client);
    // The data object keeps the insertion order of ordered_json, "b" before "a", and keeps the
    // null member.
    EXPECT_EQ(res.body, R"({"ok":true,"message":"done","data":{"b":1,"a":null}})");
    ASSERT_TRUE(seen);
    EXPECT_EQ(std::get<MouseMoveCommand>(*seen), (MouseMoveCommand{-3, 7}));
    EXPECT_EQ(token, "t");
}

// routes[0] is GET /. A throwing handler yields a 500 in the ok:false envelope. Only the prefix is
// pinned, so the message text is left open.
TEST_F(Pipeline, HandlerExceptionsBecome500Envelopes) {
    std::vector<Route> routes = api_routes();
    routes[0].handler = [](const ApiState&, const RequestContext&) -> ApiResult {
        throw std::runtime_error("boom");
    };
    Router router(state, std::move(routes));
    http::Request req;
    req.method = "GET";
    req.target = "/";
    auto res = router.handle(req, client);
    EXPECT_EQ(res.status, 500);
    EXPECT_THAT(res.body, testing::StartsWith(R"({"ok":false,"message":")"));
}

// Errors carry only ok and message. Quotes and newlines in the message are escaped, while
// non-ASCII text and "/" are written as they are. Null data is dropped in the same way as absent
// data.
TEST(Envelope, ErrorsNeverCarryDataAndTextsAreEscaped) {
    EXPECT_EQ(to_response(api_error(403, "nope \"x\"\n")).body,
              R"({"ok":false,"message":"nope \"x\"\n"})");
    EXPECT_EQ(envelope_body(true, "é/ü", std::nullopt), R"({"ok":true,"message":"é/ü"})");
    EXPECT_EQ(envelope_body(true, "m", nlohmann::ordered_json()), R"({"ok":true,"message":"m"})");
}

}  // namespace
}  // namespace bc
