#pragma once
// The pairing token: generation, reconciliation with the credential store, rotation, reset.

#include <string>

#include "common/error.hpp"
#include "config/app_config.hpp"

namespace bc {

// A random version-4 UUID in canonical lower-case form from the OS CSPRNG. Fails only when the
// random source fails; a weak token is never made.
Result<std::string> new_pairing_token();

// These never fail apart from the random source (see new_pairing_token).
Result<void> ensure_pairing_token(AppConfig& config);
Result<std::string> rotate_pairing_token(AppConfig& config);
Result<void> reset_companion(AppConfig& config);

}  // namespace bc
