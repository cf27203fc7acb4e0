#include "app/handlers.hpp"

namespace bc {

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
