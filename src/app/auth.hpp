#pragma once
// Token authentication shared by the protected handlers, and the failed-attempt table: eight
// failures from one client IP address within a minute lock that address out for a minute.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

#include "app/envelope.hpp"
#include "app/http_types.hpp"

namespace bc {

using MonotonicClock = std::chrono::steady_clock;
using MonotonicInstant = MonotonicClock::time_point;
// Reads the monotonic time; tests drive it by hand.
using MonotonicNow = std::function<MonotonicInstant()>;

inline constexpr std::string_view kTokenHeader = "x-belvoran-token";
inline constexpr std::string_view kUnauthorizedMessage = "unauthorized";

// A failure more than this long after the window's start begins a new window.
inline constexpr std::chrono::seconds kAttemptWindow{60};
// The failure of a window that sets the lock.
inline constexpr std::uint32_t kFailureLimit = 8;
inline constexpr std::chrono::seconds kLockDuration{60};
// At most this many client addresses are remembered. Without a bound, a flood of requests from
// spoofed or rotating source addresses would grow the table for as long as the server runs.
// When it is full, the record that failed longest ago and is not locked makes room (see
// FailedAttempts::record_failure).
inline constexpr std::size_t kMaxAttemptRecords = 4096;

struct AttemptRecord {
    std::optional<MonotonicInstant> window_start;  // absent in a new record
    std::optional<MonotonicInstant> locked_until;  // kept (in the past) after the lock ends
    std::uint32_t failures = 0;                    // failures in the current window
};

// Failed token attempts and lockouts per client IP address. One table per server run, so a new
// run starts without lockouts. An IPv4 address and its IPv6-mapped form are different keys; the
// client port is not part of the key.
//
// The lock is held only for a lookup or one update. A holder that leaves by an exception (an
// allocation failure, a throwing clock in tests) releases it and the table is used regardless:
// nothing in a record is left half-changed that later requests could trip over.
class FailedAttempts {
  public:
    FailedAttempts();
    explicit FailedAttempts(MonotonicNow now);

    // The whole seconds of lock remaining for this client (truncated, at least 1), or nothing
    // when the client is not locked. Changes nothing.
    std::optional<std::int64_t> locked_for(const boost::asio::ip::address& client) const;

    // Counts one failure: a new window when there is none or the old one began more than
    // kAttemptWindow ago; the kFailureLimit-th failure locks the client for kLockDuration.
    void record_failure(const boost::asio::ip::address& client);

    // Forgets the client's record (window, count and any expired lock).
    void clear(const boost::asio::ip::address& client);

    // For tests and diagnostics.
    std::optional<AttemptRecord> record(const boost::asio::ip::address& client) const;
    std::size_t size() const;

  private:
    struct Entry {
        AttemptRecord record;
        std::uint64_t last_failure = 0;  // order of the latest failure, for eviction
    };

    void make_room(MonotonicInstant now);

    MonotonicNow now_;
    mutable std::mutex mutex_;
    std::unordered_map<boost::asio::ip::address, Entry> records_;
    std::uint64_t sequence_ = 0;
};

// The token of a request: the first value of the header "x-belvoran-token", as sent (not
// trimmed, not decoded). Nothing when the header is missing or its value holds a byte other than
// TAB or 32 to 126.
std::optional<std::string_view> read_token_header(const http::Headers& headers);

// True when both texts are equal and the expected one is not empty. Lengths are decided first;
// the byte loop then runs over the whole length, so its time does not depend on where the first
// difference lies.
bool token_matches(std::string_view presented, std::string_view expected);

// Admits a request or answers 429 (client locked; the header is not even read) or 401 (token
// missing or wrong; counted as a failure). A success forgets the client's failures.
std::expected<void, ApiError> check_token(FailedAttempts& attempts,
                                          const boost::asio::ip::address& client,
                                          const http::Headers& headers,
                                          std::string_view expected_token);

// The text of the 429 answer.
std::string too_many_attempts_message(std::int64_t seconds);

}  // namespace bc
