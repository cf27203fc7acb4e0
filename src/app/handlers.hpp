#pragma once
// The handlers of the API routes.

#include "app/router.hpp"

namespace bc {

inline constexpr std::string_view kRootMessage = "Belvoran companion is running";
inline constexpr std::string_view kHealthMessage = "companion online";

// GET "/": answers at once, reads nothing.
ApiResult handle_root(const ApiState& state, const RequestContext& context);

// GET "/v1/health": HealthData of the live configuration, or of the default configuration while
// the configuration lock is poisoned; never 500.
ApiResult handle_health(const ApiState& state, const RequestContext& context);

}  // namespace bc
