/*
 * Implements the token check and the per-address failed-attempt table behind it. check_token asks
 * locked_for first, then reads the header with read_token_header, compares it with token_matches,
 * and finally either clears the client's record or counts a failure with record_failure. Every
 * FailedAttempts method takes mutex_ around its map access. The time comes from the injected now_
 * function, and the sequence_ counter orders failures so that make_room can pick a record to evict
 * once kMaxAttemptRecords addresses are stored.
 */
#include "app/auth.hpp"

#include <algorithm>
#include <string>

namespace bc {
namespace {

// Keeps the compiler from reasoning about a value: it can no longer turn the byte loop into an
// early exit once the result is known.
template <class T>
inline void opaque(T& value) {
#if defined(__GNUC__) || defined(__clang__)
    // The empty assembly with a "+r" operand tells the compiler the register may have been read
    // and rewritten, so it cannot fold the value into a known constant.
    __asm__ __volatile__("" : "+r"(value));
#else
    // Other compilers get a volatile store and reload, which the optimiser may not remove.
    volatile T sink = value;
    value = sink;
#endif
}

// An expired lock stays in the record but reads as unlocked here, so eviction and locked_for treat
// it like no lock.
bool is_locked(const AttemptRecord& record, MonotonicInstant now) {
    return record.locked_until && now < *record.locked_until;
}

}  // namespace

FailedAttempts::FailedAttempts() : FailedAttempts([] { return MonotonicClock::now(); }) {}

FailedAttempts::FailedAttempts(MonotonicNow now) : now_(std::move(now)) {}

std::optional<std::int64_t> FailedAttempts::locked_for(
    const boost::asio::ip::address& client) const {
    std::optional<MonotonicInstant> locked_until;
    {
        std::lock_guard lock(mutex_);
        auto it = records_.find(client);
        if (it == records_.end())
            return std::nullopt;
        // Only the instant is copied under the mutex; the clock is read after the lock is
        // released.
        locked_until = it->second.record.locked_until;
    }
    if (!locked_until)
        return std::nullopt;
    const auto now = now_();
    if (now >= *locked_until)
        return std::nullopt;
    // Truncated toward zero and raised to 1: 1.5 s left reports 1, and 0.4 s left reports 1 rather
    // than 0.
    const auto whole =
        std::chrono::duration_cast<std::chrono::seconds>(*locked_until - now).count();
    return std::max<std::int64_t>(whole, 1);
}

void FailedAttempts::make_room(MonotonicInstant now) {
    // The record that failed longest ago among those not locked; when every record is locked,
    // the one whose lock ends first, so the table stays bounded and keeps counting new clients.
    auto victim = records_.end();
    auto locked_victim = records_.end();
    // A linear scan of up to kMaxAttemptRecords entries under the caller's lock, done only when a
    // new address arrives at a full table.
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        const auto& entry = it->second;
        if (!is_locked(entry.record, now)) {
            if (victim == records_.end() || entry.last_failure < victim->second.last_failure)
                victim = it;
        } else if (locked_victim == records_.end() ||
                   *entry.record.locked_until < *locked_victim->second.record.locked_until) {
            locked_victim = it;
        }
    }
    if (victim == records_.end())
        victim = locked_victim;
    if (victim != records_.end())
        records_.erase(victim);
}

void FailedAttempts::record_failure(const boost::asio::ip::address& client) {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    auto it = records_.find(client);
    if (it == records_.end()) {
        // Eviction happens before the insert, so the map never grows past kMaxAttemptRecords.
        if (records_.size() >= kMaxAttemptRecords)
            make_room(now);
        it = records_.emplace(client, Entry{}).first;
    }
    auto& entry = it->second;
    auto& r = entry.record;
    // A counter rather than the clock, so two failures within one clock tick still have a strict
    // order for make_room.
    entry.last_failure = ++sequence_;
    // 60 s exactly still belongs to the window.
    if (!r.window_start || now - *r.window_start > kAttemptWindow) {
        r.failures = 0;
        r.window_start = now;
    }
    // Saturates instead of wrapping, so a client with many failures cannot roll back under the
    // limit.
    if (r.failures < UINT32_MAX)
        ++r.failures;
    // Each failure counted while the count is at or above the limit sets a fresh lock starting
    // from now.
    if (r.failures >= kFailureLimit)
        r.locked_until = now + kLockDuration;
}

void FailedAttempts::clear(const boost::asio::ip::address& client) {
    std::lock_guard lock(mutex_);
    records_.erase(client);
}

std::optional<AttemptRecord> FailedAttempts::record(const boost::asio::ip::address& client) const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(client);
    if (it == records_.end())
        return std::nullopt;
    return it->second.record;
}

std::size_t FailedAttempts::size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

std::optional<std::string_view> read_token_header(const http::Headers& headers) {
    auto value = headers.get(kTokenHeader);
    if (!value)
        return std::nullopt;
    for (unsigned char c : *value) {
        // Byte 9 is TAB. Any other control byte or non-ASCII byte makes the header count as
        // absent, which check_token records as a failed attempt.
        if (c != 9 && (c < 32 || c > 126))
            return std::nullopt;
    }
    return value;
}

bool token_matches(std::string_view presented, std::string_view expected) {
    // An empty configured token admits nobody, even a request with an empty header. A length
    // mismatch returns at once.
    if (expected.empty() || presented.size() != expected.size())
        return false;
    // For "abc" against "abd", result goes 1, 1, 1, 0, and every byte is still visited after the
    // mismatch.
    unsigned result = 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        unsigned same =
            static_cast<unsigned char>(presented[i]) == static_cast<unsigned char>(expected[i]);
        opaque(same);
        result &= same;
        opaque(result);
    }
    opaque(result);
    return result == 1;
}

std::string too_many_attempts_message(std::int64_t seconds) {
    return "too many failed attempts; try again in " + std::to_string(seconds) + " seconds";
}

std::expected<void, ApiError> check_token(FailedAttempts& attempts,
                                          const boost::asio::ip::address& client,
                                          const http::Headers& headers,
                                          std::string_view expected_token) {
    // A locked client is answered before its token is looked at; the lock is not extended.
    if (auto seconds = attempts.locked_for(client))
        return std::unexpected(ApiError{429, too_many_attempts_message(*seconds)});

    auto token = read_token_header(headers);
    if (token && token_matches(*token, expected_token)) {
        attempts.clear(client);
        return {};
    }
    // A missing header, a rejected header and a wrong token are all counted alike.
    attempts.record_failure(client);
    return std::unexpected(ApiError{401, std::string(kUnauthorizedMessage)});
}

}  // namespace bc
