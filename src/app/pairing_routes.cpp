#include "app/pairing_routes.hpp"

#include "app/handlers.hpp"

namespace bc {

nlohmann::ordered_json pairing_status(const AppConfig& config) {
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["allow_input_commands"] = config.allow_input_commands;
    data["allow_power_commands"] = config.allow_power_commands;
    data["status"] = kPairingPendingStatus;
    return data;
}

ApiResult handle_pairing_check(const ApiState& state, const RequestContext& context) {
    auto config = admit(state, context);
    if (!config)
        return std::unexpected(config.error());
    return api_ok(std::string(kPairingAcceptedMessage));
}

ApiResult handle_pairing_activate(const ApiState& state, const RequestContext& context) {
    auto config = admit(state, context);
    if (!config)
        return std::unexpected(config.error());
    if (state.headless)
        return api_error(403, std::string(kHeadlessPairingMessage));
    if (!state.approval ||
        request_desktop_approval(*state.approval, context.client.ip, state.config))
        return api_error(403, std::string(kNoTrayPairingMessage));
    return api_ok(std::string(kPairingPendingMessage), pairing_status(*config));
}

}  // namespace bc
