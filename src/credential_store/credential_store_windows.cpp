// The pairing token in the Windows Credential Manager: one generic credential of the user,
// persisted for the enterprise (roams with the profile), whose target name is
// "pairing-token.Belvoran Companion" (user name, ".", service name) and whose user name is
// "pairing-token". The secret holds the token as UTF-16LE text without a terminator, the form
// the Credential Manager itself uses for passwords.

#include <windows.h>
// after windows.h
#include <wincred.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/wide_windows.hpp"
#include "credential_store/platform_backend.hpp"

namespace bc {

namespace {

std::wstring target_name() {
    return to_wide(std::string(kCredentialUser) + "." + std::string(kCredentialService));
}

struct CredFreer {
    void operator()(PCREDENTIALW c) const { CredFree(c); }
};

class CredentialManagerBackend final : public CredentialBackend {
  public:
    // The Credential Manager needs no connection; every call stands alone.
    Result<void> open() override { return {}; }

    Result<std::string> read() override {
        PCREDENTIALW raw = nullptr;
        if (!CredReadW(target_name().c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
            DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND)
                return fail("no stored pairing token", ErrorKind::not_found);
            return fail(os_error_text(static_cast<int>(code)));
        }
        std::unique_ptr<CREDENTIALW, CredFreer> cred(raw);
        if (cred->CredentialBlobSize % 2 != 0) {
            return fail("the stored pairing token is not UTF-16 text");
        }
        std::wstring text(cred->CredentialBlobSize / 2, L'\0');
        if (!text.empty())
            std::memcpy(text.data(), cred->CredentialBlob, cred->CredentialBlobSize);
        return from_wide(text);
    }

    Result<void> write(const std::string& secret) override {
        std::wstring target = target_name();
        std::wstring user = to_wide(kCredentialUser);
        std::wstring text = to_wide(secret);
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target.data();
        cred.UserName = user.data();
        cred.CredentialBlobSize = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        cred.CredentialBlob = reinterpret_cast<LPBYTE>(text.data());
        cred.Persist = CRED_PERSIST_ENTERPRISE;
        if (!CredWriteW(&cred, 0))
            return fail(os_error_text(static_cast<int>(GetLastError())));
        return {};
    }

    Result<void> remove() override {
        if (!CredDeleteW(target_name().c_str(), CRED_TYPE_GENERIC, 0)) {
            DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND)
                return fail("no stored pairing token", ErrorKind::not_found);
            return fail(os_error_text(static_cast<int>(code)));
        }
        return {};
    }
};

}  // namespace

CredentialBackend& platform_credential_backend() {
    static CredentialManagerBackend backend;
    return backend;
}

}  // namespace bc
