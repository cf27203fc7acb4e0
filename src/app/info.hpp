#pragma once
// GET /v1/info: the computer's network details and the companion's settings.

#include <functional>
#include <optional>

#include "app/router.hpp"
#include "system/network.hpp"

namespace bc {

inline constexpr std::string_view kInfoMessage = "companion details";

// Where the info route gets the adapter details; network_details in the program.
using NetworkDetailsLookup = std::function<std::optional<NetworkDetails>()>;

// CompanionDetails: members in their fixed order, optional ones left out without a value, the
// defaults of a computer without details ("127.0.0.1", port 9), bind_address and
// allow_discovery as the values the server derives from the configuration.
nlohmann::ordered_json companion_details(const AppConfig& config,
                                         const std::optional<NetworkDetails>& details);

// The handler, with its source of network details. The lookup blocks (adapter enumeration), so
// the route runs on the blocking pool.
Handler info_handler(NetworkDetailsLookup lookup);

}  // namespace bc
