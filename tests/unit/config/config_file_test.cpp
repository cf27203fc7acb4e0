// The file format, strict parsing, normalisation and the derived values.

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "support.hpp"

namespace bc {
namespace {

using test::ScopedEnv;

TEST(ConfigFile, SerializesEveryMemberInOrderInTheCanonicalPrettyForm) {
    AppConfig config;
    config.device_name = "Desk \"PC\"\\\t\x01/é";
    config.api_token = "secret-token";
    config.token_storage = TokenStorage::file;
    config.allow_discovery = true;
    // The canonical form is two-space indented with every member in a fixed order and no trailing
    // newline. Load tests compare files byte for byte against this layout.
    EXPECT_EQ(serialize_config(config),
              "{\n"
              "  \"bind_address\": \"0.0.0.0:7777\",\n"
              "  \"discovery_port\": 41234,\n"
              "  \"discovery_message\": \"belvoran:discover\",\n"
              "  \"api_token\": \"secret-token\",\n"
              "  \"token_storage\": \"file\",\n"
              "  \"device_name\": \"Desk \\\"PC\\\"\\\\\\t\\u0001/é\",\n"
              "  \"launch_on_startup\": true,\n"
              "  \"allow_input_commands\": false,\n"
              "  \"allow_power_commands\": false,\n"
              "  \"allow_remote_connections\": false,\n"
              "  \"allow_discovery\": true,\n"
              "  \"require_auth_for_info\": true\n"
              "}");
}

// With keyring storage the token is written as an empty string, so the secret never reaches the
// file text.
TEST(ConfigFile, KeyringStorageWritesAnEmptyToken) {
    AppConfig config;
    config.api_token = "secret-token";
    config.token_storage = TokenStorage::keyring;
    auto text = serialize_config(config);
    EXPECT_NE(text.find("\"api_token\": \"\",\n  \"token_storage\": \"keyring\""),
              std::string::npos);
    EXPECT_EQ(text.find("secret-token"), std::string::npos);
}

TEST(ConfigFile, ParseRoundTripsTheSerializedRecord) {
    AppConfig config;
    // Surrounding spaces in bind_address survive the round trip, since parsing does not normalize.
    config.bind_address = " 10.0.0.2:81 ";
    config.discovery_port = 0;
    config.discovery_message = "probe\n\"x\"";
    config.api_token = "tok";
    config.device_name = "Ünïcödé 🖥";
    config.launch_on_startup = false;
    config.allow_input_commands = true;
    config.allow_power_commands = true;
    config.allow_remote_connections = true;
    config.allow_discovery = true;
    config.require_auth_for_info = false;
    auto parsed = parse_config(serialize_config(config));
    ASSERT_TRUE(parsed) << parsed.error().text;
    // Equality covers every member, so any field dropped or reordered by serialize or parse shows
    // up here.
    EXPECT_EQ(*parsed, config);
}

TEST(ConfigFile, MissingMembersTakeDefaultsAndUnknownMembersAreIgnored) {
    // Pins COMPUTERNAME so the default device name is known.
    ScopedEnv computer("COMPUTERNAME", "DESK-01");
    // Unknown members are skipped whatever their nesting, and missing members get default_config()
    // values.
    auto parsed = parse_config(
        R"({"extra": {"nested": [1, 2, {"a": null}]}, "allow_discovery": true, "zz": 5})");
    ASSERT_TRUE(parsed) << parsed.error().text;
    AppConfig expected = default_config();
    expected.allow_discovery = true;
    EXPECT_EQ(*parsed, expected);
    EXPECT_EQ(parsed->device_name, "DESK-01");
}

TEST(ConfigFile, StrictParsingRejectsBadFiles) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"storage is case-sensitive", R"({"token_storage": "Keyring"})"},
        {"unknown storage", R"({"token_storage": "vault"})"},
        {"port above range", R"({"discovery_port": 70000})"},
        {"negative port", R"({"discovery_port": -1})"},
        {"fractional port", R"({"discovery_port": 41234.0})"},
        {"port as text", R"({"discovery_port": "41234"})"},
        {"boolean as number", R"({"allow_discovery": 1})"},
        {"null text", R"({"device_name": null})"},
        {"text as number", R"({"bind_address": 7777})"},
        {"member given twice",
         R"({"bind_address": "a:1", "allow_discovery": true, "bind_address": "b:2"})"},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"trailing text", "{} x"},
        {"second object", "{}{}"},
        {"not an object", "[]"},
        {"empty", ""},
        {"truncated", R"({"bind_address": "0.0.0.0:7777",)"},
        {"lone surrogate escape", R"({"device_name": "\ud800"})"},
    };
    // Every bad file fails with ErrorKind::json and a non-empty text: wrong types, out-of-range or
    // fractional ports, case-mismatched storage names, duplicate members, a leading byte-order
    // mark, trailing data, a lone surrogate escape and truncation.
    for (const auto& c : cases) {
        auto parsed = parse_config(c.text);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error().kind, ErrorKind::json) << c.name;
        EXPECT_FALSE(parsed.error().text.empty()) << c.name;
    }
}

// The error text must name the duplicated key, echo the offending value, and give a position
// starting with "line " for syntax errors.
TEST(ConfigFile, ErrorsNameTheProblem) {
    auto dup = parse_config(R"({"bind_address": "a", "bind_address": "b"})");
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().text.find("bind_address"), std::string::npos) << dup.error().text;
    auto port = parse_config(R"({"discovery_port": 70000})");
    ASSERT_FALSE(port);
    EXPECT_NE(port.error().text.find("70000"), std::string::npos) << port.error().text;
    auto syntax = parse_config("{\n  \"a\": tru\n}");
    ASSERT_FALSE(syntax);
    EXPECT_NE(syntax.error().text.find("line "), std::string::npos) << syntax.error().text;
}

TEST(ConfigFile, AcceptsBoundaryValuesAndSurroundingWhitespace) {
    // Ports 0 and 65535 are the accepted ends of the range. Whitespace around the object is
    // allowed, unlike a byte-order mark.
    auto low = parse_config(" \n\t{\"discovery_port\": 0}\r\n ");
    ASSERT_TRUE(low) << low.error().text;
    EXPECT_EQ(low->discovery_port, 0);
    auto high = parse_config(R"({"discovery_port": 65535, "token_storage": "keyring"})");
    ASSERT_TRUE(high) << high.error().text;
    EXPECT_EQ(high->discovery_port, 65535);
    EXPECT_EQ(high->token_storage, TokenStorage::keyring);
}

// Texts that are only whitespace, including the ideographic space, fall back to their defaults.
// The device name falls back to COMPUTERNAME.
TEST(ConfigFile, NormalizeReplacesOnlyBlankTexts) {
    ScopedEnv computer("COMPUTERNAME", "DESK-01");
    AppConfig config;
    config.bind_address = "   ";
    config.discovery_message = "\t\n";
    config.device_name = "\xE3\x80\x80";  // U+3000 IDEOGRAPHIC SPACE
    normalize_config(config);
    EXPECT_EQ(config.bind_address, "0.0.0.0:7777");
    EXPECT_EQ(config.discovery_message, "belvoran:discover");
    EXPECT_EQ(config.device_name, "DESK-01");

    AppConfig kept;
    kept.bind_address = " 10.0.0.1:80 ";
    kept.discovery_message = " hi ";
    kept.device_name = " pc ";
    // Texts that are not blank are left as they are, including their surrounding spaces, so the
    // whole record must stay equal.
    AppConfig before = kept;
    normalize_config(kept);
    EXPECT_EQ(kept, before);
}

// Lookup order: COMPUTERNAME as it is, spaces kept; then HOSTNAME; then the fixed name when both
// are given nullptr.
TEST(ConfigFile, DefaultDeviceNamePrefersComputerNameThenHostName) {
    {
        ScopedEnv computer("COMPUTERNAME", " Desk ");
        ScopedEnv host("HOSTNAME", "host-a");
        EXPECT_EQ(default_device_name(), " Desk ");  // used unchanged
    }
    {
        ScopedEnv computer("COMPUTERNAME", nullptr);
        ScopedEnv host("HOSTNAME", "host-a");
        EXPECT_EQ(default_device_name(), "host-a");
    }
    {
        ScopedEnv computer("COMPUTERNAME", nullptr);
        ScopedEnv host("HOSTNAME", nullptr);
        EXPECT_EQ(default_device_name(), "Belvoran Companion");
    }
}

TEST(ConfigFile, DefaultConfigHasTheDocumentedDefaults) {
    ScopedEnv computer("COMPUTERNAME", "DESK-01");
    AppConfig c = default_config();
    EXPECT_EQ(c.bind_address, "0.0.0.0:7777");
    EXPECT_EQ(c.discovery_port, 41234);
    EXPECT_EQ(c.discovery_message, "belvoran:discover");
    EXPECT_EQ(c.api_token, "");
    EXPECT_EQ(c.token_storage, TokenStorage::file);
    EXPECT_EQ(c.device_name, "DESK-01");
    EXPECT_TRUE(c.launch_on_startup);
    EXPECT_FALSE(c.allow_input_commands || c.allow_power_commands || c.allow_remote_connections ||
                 c.allow_discovery);
    EXPECT_TRUE(c.require_auth_for_info);
}

TEST(ConfigDerived, ApiPortFromTheTextAfterTheLastColon) {
    // The port is parsed from the text after the last colon, or from the whole text when there is
    // no colon. One leading "+" and leading zeros are accepted. Anything empty, signed otherwise,
    // padded, non-numeric or above 65535 gives 7777. For example, "a:b:123" gives 123,
    // "[::1]:9000" gives 9000, "host:0080" gives 80, "host:++81" gives 7777, "localhost" gives
    // 7777 and "8080" gives 8080.
    const std::pair<const char*, int> cases[] = {
        {"0.0.0.0:7777", 7777}, {"localhost", 7777},
        {"[::1]:9000", 9000},   {"host:", 7777},
        {"host:+81", 81},       {"host:65536", 7777},
        {"host:65535", 65535},  {"host:0", 0},
        {"host:0080", 80},      {"host:-1", 7777},
        {"host:++81", 7777},    {"host:+", 7777},
        {"host:81 ", 7777},     {"8080", 8080},
        {"a:b:123", 123},       {"host:99999999999999999999", 7777},
    };
    for (auto [bind, port] : cases) {
        AppConfig c;
        c.bind_address = bind;
        EXPECT_EQ(api_port(c), port) << bind;
    }
}

TEST(ConfigDerived, ListenAddressIsLoopbackUnlessRemoteAccessIsOn) {
    AppConfig c;
    c.bind_address = "192.168.1.5:8080";
    EXPECT_EQ(listen_address(c), "127.0.0.1:8080");
    c.allow_remote_connections = true;
    EXPECT_EQ(listen_address(c), "192.168.1.5:8080");
    c.bind_address = "not an address";
    EXPECT_EQ(listen_address(c), "not an address");
    c.allow_remote_connections = false;
    EXPECT_EQ(listen_address(c), "127.0.0.1:7777");
}

// Discovery needs both allow_discovery and allow_remote_connections. Either one alone gives false.
TEST(ConfigDerived, DiscoveryNeedsRemoteAccessAndTheSwitch) {
    AppConfig c;
    c.allow_discovery = true;
    EXPECT_FALSE(discovery_enabled(c));
    c.allow_remote_connections = true;
    EXPECT_TRUE(discovery_enabled(c));
    c.allow_discovery = false;
    EXPECT_FALSE(discovery_enabled(c));
}

}  // namespace
}  // namespace bc
