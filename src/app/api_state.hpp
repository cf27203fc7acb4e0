#pragma once
// What every HTTP handler receives. Built once per server run; copies share the same objects.

#include <memory>

#include "app/auth.hpp"
#include "app/host_control.hpp"
#include "config/app_config.hpp"
#include "pairing/approval.hpp"

namespace bc {

struct ApiState {
    SharedConfigHandle config;                        // the live record, read by each request
    std::shared_ptr<FailedAttempts> failed_attempts;  // new and empty for each run
    std::shared_ptr<ApprovalState> approval;          // outlives the run
    bool headless = false;                            // the pre-logon server
    std::shared_ptr<HostControl> host;                // null: the platform's input and tools
};

// A state with a fresh attempt table, for one server run.
inline ApiState make_api_state(SharedConfigHandle config, std::shared_ptr<ApprovalState> approval,
                               bool headless) {
    return ApiState{std::move(config), std::make_shared<FailedAttempts>(), std::move(approval),
                    headless};
}

}  // namespace bc
