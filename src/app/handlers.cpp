#include "app/handlers.hpp"

#include "app/auth.hpp"

namespace bc {

std::expected<AppConfig, ApiError> handler_config(const ApiState& state) {
    auto config = config_snapshot(*state.config);
    if (!config)
        return std::unexpected(ApiError{500, std::string(kConfigLockError)});
    return std::move(*config);
}

std::expected<void, ApiError> require_token(const ApiState& state, const RequestContext& context,
                                            const AppConfig& config) {
    return check_token(*state.failed_attempts, context.client.ip, context.headers,
                       config.api_token);
}

std::expected<AppConfig, ApiError> admit(const ApiState& state, const RequestContext& context) {
    auto config = handler_config(state);
    if (!config)
        return config;
    if (auto ok = require_token(state, context, *config); !ok)
        return std::unexpected(ok.error());
    return config;
}

ApiResult handle_root(const ApiState&, const RequestContext&) {
    return api_ok(std::string(kRootMessage));
}

ApiResult handle_health(const ApiState& state, const RequestContext&) {
    auto snapshot = config_snapshot(*state.config);
    const AppConfig config = snapshot ? std::move(*snapshot) : default_config();
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["status"] = "online";
    data["device_name"] = config.device_name;
    data["version"] = kVersion;
    return api_ok(std::string(kHealthMessage), std::move(data));
}

}  // namespace bc
