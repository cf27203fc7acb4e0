#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "app/auth.hpp"

namespace bc {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

constexpr std::string_view kToken = "0b5e5f0c-7b3a-4c61-9d4e-3f2a1b0c9d8e";

// A monotonic clock moved by hand.
struct ManualClock {
    MonotonicInstant now = MonotonicInstant{} + 1000h;
    MonotonicNow fn() {
        return [this] { return now; };
    }
};

http::Headers token_headers(std::optional<std::string> token) {
    http::Headers h;
    h.add("Host", "pc");
    if (token)
        h.add("X-Belvoran-Token", *token);
    return h;
}

struct Lockout : testing::Test {
    ManualClock clock;
    FailedAttempts attempts{clock.fn()};
    boost::asio::ip::address client = make_address("192.168.1.20");

    std::expected<void, ApiError> attempt(std::optional<std::string> token,
                                          boost::asio::ip::address from) {
        return check_token(attempts, from, token_headers(std::move(token)), kToken);
    }
    std::expected<void, ApiError> attempt(std::optional<std::string> token) {
        return attempt(std::move(token), client);
    }
    void fail_times(int n, boost::asio::ip::address from) {
        for (int i = 0; i < n; ++i) {
            auto r = attempt("wrong", from);
            ASSERT_FALSE(r);
            ASSERT_EQ(r.error().status, 401);
            ASSERT_EQ(r.error().message, "unauthorized");
        }
    }
    void fail_times(int n) { fail_times(n, client); }
};

TEST_F(Lockout, EighthFailureLocksForSixtySecondsEvenAgainstTheRightToken) {
    fail_times(8);  // the eighth is still answered 401
    auto r = attempt(std::string(kToken));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 429);
    EXPECT_EQ(r.error().message, "too many failed attempts; try again in 60 seconds");

    clock.now += 1ms;  // the remaining time is truncated
    EXPECT_EQ(attempt(std::string(kToken)).error().message,
              "too many failed attempts; try again in 59 seconds");
    clock.now += 59s + 998ms;  // 1 ms left: never "0 seconds"
    EXPECT_EQ(attempt(std::string(kToken)).error().message,
              "too many failed attempts; try again in 1 seconds");

    // Requests while locked change nothing: not counted, the lock is not extended.
    auto before = attempts.record(client);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->failures, 8u);
    clock.now += 1ms;  // exactly at locked_until: free again
    EXPECT_TRUE(attempt(std::string(kToken)));
    EXPECT_FALSE(attempts.record(client));
}

TEST_F(Lockout, SuccessClearsTheCount) {
    fail_times(7);
    EXPECT_TRUE(attempt(std::string(kToken)));
    EXPECT_FALSE(attempts.record(client));
    fail_times(7);
    EXPECT_TRUE(attempt(std::string(kToken)));
}

TEST_F(Lockout, WindowBoundaryIsSixtySecondsInclusive) {
    fail_times(1);
    clock.now += 60s;  // exactly 60 s: still the same window
    fail_times(6);
    EXPECT_EQ(attempts.record(client)->failures, 7u);
    fail_times(1);
    EXPECT_EQ(attempt(std::string(kToken)).error().status, 429);

    FailedAttempts fresh{clock.fn()};
    auto other = make_address("10.0.0.9");
    check_token(fresh, other, token_headers("x"), kToken);
    const auto start = clock.now;
    for (int i = 0; i < 6; ++i)
        check_token(fresh, other, token_headers("x"), kToken);
    clock.now += 60s + 1ns;  // past the window: the count restarts
    check_token(fresh, other, token_headers("x"), kToken);
    auto rec = fresh.record(other);
    EXPECT_EQ(rec->failures, 1u);
    EXPECT_EQ(rec->window_start, clock.now);
    EXPECT_NE(rec->window_start, start);
    EXPECT_FALSE(rec->locked_until);
}

TEST_F(Lockout, FirstFailureAfterALockStartsANewWindowAndKeepsTheOldLockEnd) {
    fail_times(8);
    const auto locked_until = attempts.record(client)->locked_until;
    clock.now += 60s + 1ms;
    fail_times(1);
    auto rec = attempts.record(client);
    EXPECT_EQ(rec->failures, 1u);
    EXPECT_EQ(rec->locked_until, locked_until);  // kept, in the past
    fail_times(6);
    EXPECT_TRUE(attempt(std::string(kToken)));
}

TEST_F(Lockout, ClientsAreKeyedByAddressOnly) {
    auto v4 = make_address("10.1.2.3");
    auto mapped = make_address("::ffff:10.1.2.3");
    fail_times(8, v4);
    EXPECT_EQ(attempt(std::string(kToken), v4).error().status, 429);
    // Another address, and the IPv6-mapped form of the same one, are separate clients.
    EXPECT_TRUE(attempt(std::string(kToken), mapped));
    EXPECT_TRUE(attempt(std::string(kToken), make_address("10.1.2.4")));
    // The port is not part of the key: check_token never sees it, so connections from one
    // address share a record by construction.
}

TEST_F(Lockout, EmptyConfiguredTokenRejectsEverythingAndCounts) {
    for (int i = 0; i < 8; ++i) {
        auto r = check_token(attempts, client, token_headers(std::string()), "");
        ASSERT_EQ(r.error().status, 401);
    }
    EXPECT_EQ(check_token(attempts, client, token_headers(std::string()), "").error().status, 429);
}

TEST_F(Lockout, ThrowingHolderLeavesTheTableUsable) {
    // The clock is read while the table lock is held; a holder that leaves by an exception must
    // not leave the table unusable (nothing like a poisoned state is kept).
    bool throw_now = false;
    FailedAttempts table([&] {
        if (throw_now)
            throw std::runtime_error("clock failed");
        return clock.now;
    });
    throw_now = true;
    EXPECT_THROW(table.record_failure(client), std::runtime_error);
    throw_now = false;
    for (int i = 0; i < 8; ++i)
        table.record_failure(client);
    EXPECT_EQ(table.locked_for(client), 60);
}

TEST(TokenHeader, Rules) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> fields;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{{"x-belvoran-token", "abc"}}, "abc"},
        {{{"X-BELVORAN-TOKEN", "abc"}}, "abc"},  // any letter case
        {{{"x-belvoran-token", "first"}, {"x-belvoran-token", "second"}}, "first"},  // first value
        {{{"x-belvoran-token", " a\tb "}}, " a\tb "},                                // not trimmed
        {{{"x-belvoran-token", "%41"}}, "%41"},                                      // not decoded
        {{{"x-belvoran-token", ""}}, ""},
        {{{"x-belvoran-token", "a\x7f"}}, std::nullopt},        // DEL
        {{{"x-belvoran-token", "caf\xc3\xa9"}}, std::nullopt},  // bytes >= 128
        {{{"x-belvoran-token", std::string("a\0b", 3)}}, std::nullopt},
        {{{"x-belvoran-token", "a\rb"}}, std::nullopt},
        // A later valid value does not rescue a bad first one.
        {{{"x-belvoran-token", "\x80"}, {"x-belvoran-token", "ok"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        http::Headers h;
        for (const auto& [n, v] : c.fields)
            h.add(n, v);
        auto got = read_token_header(h);
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.expected)
            << (c.fields.empty() ? "(none)" : c.fields[0].second);
    }
}

TEST(TokenHeader, FailuresCount) {
    ManualClock clock;
    FailedAttempts attempts{clock.fn()};
    auto client = make_address("::1");
    for (auto bad : {std::string("x\xff"), std::string(kToken) + " ", std::string(kToken) + "\t"}) {
        http::Headers h;
        h.add("x-belvoran-token", bad);
        EXPECT_EQ(check_token(attempts, client, h, kToken).error().status, 401);
    }
    EXPECT_EQ(check_token(attempts, client, http::Headers{}, kToken).error().status, 401);
    EXPECT_EQ(attempts.record(client)->failures, 4u);
}

TEST(TokenCompare, Cases) {
    EXPECT_TRUE(token_matches(kToken, kToken));
    EXPECT_FALSE(token_matches("", ""));  // an empty expected token never matches
    EXPECT_FALSE(token_matches("abc", ""));
    EXPECT_FALSE(token_matches("", "abc"));
    EXPECT_FALSE(token_matches("abc ", "abc"));
    EXPECT_FALSE(token_matches("ABC", "abc"));
    std::string last_differs(kToken);
    last_differs.back() = 'f';
    EXPECT_FALSE(token_matches(last_differs, kToken));
    std::string first_differs(kToken);
    first_differs.front() = '1';
    EXPECT_FALSE(token_matches(first_differs, kToken));
    // Bytes above 127 compare as bytes (no sign trouble).
    EXPECT_TRUE(token_matches("\xff\x80", "\xff\x80"));
    EXPECT_FALSE(token_matches("\xff\x80", "\xff\x81"));
}

TEST(AttemptTable, CapEvictsTheLongestFailedUnlockedRecord) {
    ManualClock clock;
    FailedAttempts attempts{clock.fn()};
    auto addr = [](std::size_t i) {
        return boost::asio::ip::address(boost::asio::ip::address_v4(0x0A000000u + i));
    };
    // Client 0 is locked; clients 1.. fill the table one failure each.
    for (int i = 0; i < 8; ++i)
        attempts.record_failure(addr(0));
    for (std::size_t i = 1; i < kMaxAttemptRecords; ++i) {
        clock.now += 1ms;
        attempts.record_failure(addr(i));
    }
    ASSERT_EQ(attempts.size(), kMaxAttemptRecords);
    attempts.record_failure(addr(1));  // client 1 failed again: now the newest

    clock.now += 1ms;
    attempts.record_failure(addr(kMaxAttemptRecords));
    EXPECT_EQ(attempts.size(), kMaxAttemptRecords);
    EXPECT_TRUE(attempts.locked_for(addr(0)));  // a locked client is kept
    EXPECT_TRUE(attempts.record(addr(1)));      // recently failed again: kept
    EXPECT_FALSE(attempts.record(addr(2)));     // the oldest unlocked one made room
    EXPECT_TRUE(attempts.record(addr(kMaxAttemptRecords)));

    // A flood of new addresses never grows the table.
    for (std::size_t i = 0; i < 3 * kMaxAttemptRecords; ++i)
        attempts.record_failure(addr(100000 + i));
    EXPECT_EQ(attempts.size(), kMaxAttemptRecords);
    EXPECT_TRUE(attempts.locked_for(addr(0)));
}

TEST(AttemptTable, WhenEveryRecordIsLockedTheEarliestEndingLockMakesRoom) {
    ManualClock clock;
    FailedAttempts attempts{clock.fn()};
    auto addr = [](std::size_t i) {
        return boost::asio::ip::address(boost::asio::ip::address_v4(0x0B000000u + i));
    };
    for (std::size_t i = 0; i < kMaxAttemptRecords; ++i) {
        for (int k = 0; k < 8; ++k)
            attempts.record_failure(addr(i));
        clock.now += 1us;
    }
    attempts.record_failure(addr(kMaxAttemptRecords));
    EXPECT_EQ(attempts.size(), kMaxAttemptRecords);
    EXPECT_FALSE(attempts.record(addr(0)));
    EXPECT_TRUE(attempts.locked_for(addr(1)));
    EXPECT_EQ(attempts.record(addr(kMaxAttemptRecords))->failures, 1u);
}

}  // namespace
}  // namespace bc
