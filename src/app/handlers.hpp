#pragma once
// The handlers of the API routes.

#include "app/router.hpp"

namespace bc {

inline constexpr std::string_view kRootMessage = "Belvoran companion is running";
inline constexpr std::string_view kHealthMessage = "companion online";

// The configuration copy every handler but root starts with: 500 while the lock is poisoned.
std::expected<AppConfig, ApiError> handler_config(const ApiState& state);
// The token check of a protected route against the copy's token (401 or 429).
std::expected<void, ApiError> require_token(const ApiState& state, const RequestContext& context,
                                            const AppConfig& config);
// Both, in that order: the start of every route that always needs the token.
std::expected<AppConfig, ApiError> admit(const ApiState& state, const RequestContext& context);

// GET "/": answers at once, reads nothing.
ApiResult handle_root(const ApiState& state, const RequestContext& context);

// GET "/v1/health": HealthData of the live configuration, or of the default configuration while
// the configuration lock is poisoned; never 500.
ApiResult handle_health(const ApiState& state, const RequestContext& context);

}  // namespace bc
