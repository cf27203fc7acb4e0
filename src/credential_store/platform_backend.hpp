#pragma once
// The operating system's credential store backend of this platform
// (credential_store_windows.cpp, credential_store_secret_service.cpp). Internal.

#include "credential_store/credential_store.hpp"

namespace bc {

CredentialBackend& platform_credential_backend();

}  // namespace bc
