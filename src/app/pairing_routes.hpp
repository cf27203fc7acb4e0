#pragma once
// GET /v1/pairing/check and POST /v1/pairing/activate.

#include "app/router.hpp"

namespace bc {

inline constexpr std::string_view kPairingAcceptedMessage = "pairing token accepted";
inline constexpr std::string_view kPairingPendingMessage = "waiting for approval on the desktop";
inline constexpr std::string_view kPairingPendingStatus = "pending_approval";
inline constexpr std::string_view kHeadlessPairingMessage =
    "no one is signed in on this computer right now, so pairing cannot be confirmed; open the "
    "Belvoran tray app on the desktop and try again";
inline constexpr std::string_view kNoTrayPairingMessage =
    "the Belvoran tray app is not running, so pairing cannot be confirmed on this computer";

// The data of the activation answer: the two flags as they were when the request arrived.
nlohmann::ordered_json pairing_status(const AppConfig& config);

// Token check only; a success forgets the client's failures.
ApiResult handle_pairing_check(const ApiState& state, const RequestContext& context);

// Token check, then the headless refusal, then a desktop prompt (rate-limited) and the pending
// answer; refused when no prompt can be shown. Never waits for the decision.
ApiResult handle_pairing_activate(const ApiState& state, const RequestContext& context);

}  // namespace bc
