#pragma once
// POST "/v1/command" and POST "/v1/wake".

#include "app/router.hpp"

namespace bc {

inline constexpr std::string_view kInputHeadlessMessage =
    "input commands are not available from the pre-logon service";
inline constexpr std::string_view kInputDisabledMessage =
    "input commands are disabled in the config";
inline constexpr std::string_view kPowerDisabledMessage =
    "power commands are disabled in the config";

ApiResult handle_command(const ApiState& state, const RequestContext& context);
ApiResult handle_wake(const ApiState& state, const RequestContext& context);

}  // namespace bc
