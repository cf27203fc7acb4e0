#pragma once
// The pairing token: generation, reconciliation with the credential store, rotation, reset.

#include <cstddef>
#include <span>
#include <string>

#include "common/error.hpp"
#include "config/app_config.hpp"

namespace bc {

// A random version-4 UUID in canonical lower-case form from the OS CSPRNG. Fails only when the
// random source fails; a weak token is never made.
Result<std::string> new_pairing_token();

// The random source behind new_pairing_token. Tests may install another (for example one that
// fails); nullptr restores the operating system's source.
using RandomSource = Result<void> (*)(std::span<std::byte> out);
void set_random_source(RandomSource source);

// These never fail apart from the random source (see new_pairing_token).
Result<void> ensure_pairing_token(AppConfig& config);
Result<std::string> rotate_pairing_token(AppConfig& config);
Result<void> reset_companion(AppConfig& config);

}  // namespace bc
