/*
 * Routes pairing-token reads, writes and deletions to the backend installed for tests, or else to
 * the platform's credential store, opening it before each operation. Reading folds every failure
 * into nothing, logging all but a missing entry; storing returns the backend's error to the
 * caller; deleting only logs.
 */
#include "credential_store/credential_store.hpp"

#include <atomic>

#include "common/log.hpp"
#include "config/utf8.hpp"
#include "credential_store/platform_backend.hpp"

namespace bc {

namespace {

std::atomic<CredentialBackend*> g_override{nullptr};

}  // namespace

CredentialBackend& credential_backend() {
    // The override is read on every call, so installing or clearing it takes effect at the next
    // operation; the pointer is not owned.
    if (auto* backend = g_override.load())
        return *backend;
    return platform_credential_backend();
}

void set_credential_backend(CredentialBackend* backend) {
    g_override = backend;
}

std::optional<std::string> read_stored_token() {
    auto& backend = credential_backend();
    if (auto opened = backend.open(); !opened) {
        log::warn(log::target::credential_store, "could not open the OS credential store",
                  {{"error", opened.error().text}});
        return std::nullopt;
    }
    auto secret = backend.read();
    if (!secret) {
        if (secret.error().kind != ErrorKind::not_found) {
            log::warn(log::target::credential_store,
                      "failed to read the pairing token from the OS credential store",
                      {{"error", secret.error().text}});
        }
        return std::nullopt;
    }
    // A blank secret counts as no token, so the caller keeps or generates one instead.
    if (is_blank(*secret))
        return std::nullopt;
    return std::move(*secret);
}

Result<void> store_token(const std::string& token) {
    auto& backend = credential_backend();
    if (auto opened = backend.open(); !opened)
        return opened;
    return backend.write(token);
}

void delete_stored_token() {
    auto& backend = credential_backend();
    if (auto opened = backend.open(); !opened) {
        log::warn(log::target::credential_store,
                  "could not open the OS credential store to delete the pairing token",
                  {{"error", opened.error().text}});
        return;
    }
    // A missing entry already means the token is gone, so it is not logged.
    if (auto removed = backend.remove(); !removed && removed.error().kind != ErrorKind::not_found) {
        log::warn(log::target::credential_store,
                  "failed to delete the pairing token from the OS credential store",
                  {{"error", removed.error().text}});
    }
}

}  // namespace bc
