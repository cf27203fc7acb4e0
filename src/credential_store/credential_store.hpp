#pragma once
// The OS credential store entry of the pairing token: service "Belvoran Companion", user
// "pairing-token". Windows: Credential Manager. Linux: the Secret Service (libsecret); counts
// as unavailable at once, without prompting, when no service answers or its keyring is locked.

#include <optional>
#include <string>

#include "common/error.hpp"

namespace bc {

inline constexpr std::string_view kCredentialService = "Belvoran Companion";
inline constexpr std::string_view kCredentialUser = "pairing-token";

// The backend; tests may install a fake.
class CredentialBackend {
  public:
    virtual ~CredentialBackend() = default;
    // Opening the entry (the store answers and is usable).
    virtual Result<void> open() = 0;
    // The secret, or an error of kind not_found when there is no entry.
    virtual Result<std::string> read() = 0;
    virtual Result<void> write(const std::string& secret) = 0;
    // Error of kind not_found when there is no entry.
    virtual Result<void> remove() = 0;
};

CredentialBackend& credential_backend();
// Replaces the process's backend (tests); nullptr restores the platform backend.
void set_credential_backend(CredentialBackend* backend);

std::optional<std::string> read_stored_token();
Result<void> store_token(const std::string& token);
void delete_stored_token();

}  // namespace bc
