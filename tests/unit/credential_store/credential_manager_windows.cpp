// The Windows Credential Manager backend against the real Credential Manager of the user. An
// entry that exists before the test is put back afterwards.

#include <windows.h>
// after windows.h
#include <wincred.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/log.hpp"
#include "credential_store/credential_store.hpp"

namespace bc {
namespace {

// The entry name used to read and delete the real credential directly, bypassing the backend under
// test.
constexpr const wchar_t* kTarget = L"pairing-token.Belvoran Companion";

class CredentialManager : public testing::Test {
  protected:
    // Clearing the backend override makes the functions under test use the real Credential
    // Manager. Any existing blob is saved byte for byte, then deleted so each test starts with no
    // entry.
    void SetUp() override {
        set_credential_backend(nullptr);
        PCREDENTIALW cred = nullptr;
        if (CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &cred)) {
            saved_ = std::string(reinterpret_cast<const char*>(cred->CredentialBlob),
                                 cred->CredentialBlobSize);
            CredFree(cred);
        }
        CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0);
    }
    // The entry is rewritten with the same type, user name and persistence the backend uses, as
    // the second test checks.
    void TearDown() override {
        CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0);
        if (saved_) {
            CREDENTIALW cred{};
            std::wstring target = kTarget;
            std::wstring user = L"pairing-token";
            cred.Type = CRED_TYPE_GENERIC;
            cred.TargetName = target.data();
            cred.UserName = user.data();
            cred.CredentialBlobSize = static_cast<DWORD>(saved_->size());
            cred.CredentialBlob = reinterpret_cast<LPBYTE>(saved_->data());
            cred.Persist = CRED_PERSIST_ENTERPRISE;
            CredWriteW(&cred, 0);
        }
    }
    std::optional<std::string> saved_;
};

// Runs the full lifecycle, including a replace. The second delete finds nothing and must log
// nothing.
TEST_F(CredentialManager, StoresReadsReplacesAndDeletesTheToken) {
    log::Capture logs;
    EXPECT_EQ(read_stored_token(), std::nullopt);
    ASSERT_TRUE(store_token("first-token"));
    EXPECT_EQ(read_stored_token(), "first-token");
    ASSERT_TRUE(store_token("second-token"));
    EXPECT_EQ(read_stored_token(), "second-token");
    delete_stored_token();
    EXPECT_EQ(read_stored_token(), std::nullopt);
    delete_stored_token();  // nothing left: silent
    EXPECT_TRUE(logs.events().empty());
}

TEST_F(CredentialManager, TheEntryIsAGenericCredentialWithAUtf16Secret) {
    // The UTF-8 input must be stored as UTF-16. The blob size is in bytes, so it is divided by
    // sizeof(wchar_t) to get the character count.
    ASSERT_TRUE(store_token("tok\xC3\xA9"));
    PCREDENTIALW cred = nullptr;
    ASSERT_TRUE(CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &cred)) << GetLastError();
    EXPECT_EQ(cred->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(std::wstring(cred->UserName), L"pairing-token");
    std::wstring secret(reinterpret_cast<const wchar_t*>(cred->CredentialBlob),
                        cred->CredentialBlobSize / sizeof(wchar_t));
    EXPECT_EQ(secret, L"tok\u00e9");
    CredFree(cred);
}

// A whitespace-only secret can be written, but it reads back as no token.
TEST_F(CredentialManager, BlankSecretCountsAsNoToken) {
    ASSERT_TRUE(store_token(" \t"));
    EXPECT_EQ(read_stored_token(), std::nullopt);
}

}  // namespace
}  // namespace bc
