#include "app/info.hpp"

#include "app/handlers.hpp"

namespace bc {

nlohmann::ordered_json companion_details(const AppConfig& config,
                                         const std::optional<NetworkDetails>& details) {
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["device_name"] = config.device_name;
    data["local_ip"] = details ? details->local_ip : std::string("127.0.0.1");
    if (details)
        data["interface_name"] = details->interface_name;
    if (details && details->mac_address)
        data["mac_address"] = *details->mac_address;
    if (details && details->subnet_mask)
        data["subnet_mask"] = *details->subnet_mask;
    if (details && details->broadcast_address)
        data["broadcast_address"] = *details->broadcast_address;
    if (details)
        data["ping_address"] = details->ping_address;
    data["wol_port"] = details ? details->wol_port : std::uint16_t{9};
    data["bind_address"] = listen_address(config);
    data["discovery_port"] = config.discovery_port;
    data["allow_remote_connections"] = config.allow_remote_connections;
    data["allow_discovery"] = discovery_enabled(config);
    data["allow_input_commands"] = config.allow_input_commands;
    data["allow_power_commands"] = config.allow_power_commands;
    return data;
}

Handler info_handler(NetworkDetailsLookup lookup) {
    return [lookup = std::move(lookup)](const ApiState& state,
                                        const RequestContext& context) -> ApiResult {
        auto config = handler_config(state);
        if (!config)
            return std::unexpected(config.error());
        if (config->require_auth_for_info) {
            if (auto ok = require_token(state, context, *config); !ok)
                return std::unexpected(ok.error());
        }
        // Asked anew for every request: a change of network shows at once.
        return api_ok(std::string(kInfoMessage), companion_details(*config, lookup()));
    };
}

}  // namespace bc
