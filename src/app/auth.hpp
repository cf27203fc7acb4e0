#pragma once
// Token authentication shared by the protected handlers, and the failed-attempt table.

#include <mutex>

namespace bc {

// Failed token attempts and lockouts per client IP address. One table per server run, so a new
// run starts without lockouts. Its records and check_token are added with the token handlers.
struct FailedAttempts {
    std::mutex mutex;
};

}  // namespace bc
