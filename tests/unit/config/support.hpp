/*
 * Gives the configuration tests three scoped helpers, each undoing its own effect on destruction.
 * FakeStore points the global credential backend at its FakeBackend member for its lifetime. Tests
 * then set that member's public error fields to make chosen steps fail. TempDir makes a fresh
 * folder and deletes it with everything inside. ScopedEnv overrides one environment variable and
 * puts back the value it found. read_bytes and write_bytes move exact file contents in and out.
 */
#pragma once
// Shared pieces of the configuration tests: a fake credential store, a temporary folder and
// environment overrides.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "credential_store/credential_store.hpp"

namespace bc::test {

// An in-memory credential store whose every step can be made to fail.
class FakeBackend : public CredentialBackend {
  public:
    // The stored secret; nullopt means no entry, which read and remove report as not_found.
    std::optional<std::string> secret;
    // A set string makes the matching call fail with that text. open fails with kind unavailable;
    // the others use fail's default kind. Each check runs before any state change, so a failed
    // write or remove leaves secret and the counters untouched.
    std::optional<std::string> open_error, read_error, write_error, remove_error;
    // writes and removes count only calls that succeeded.
    int writes = 0;
    int removes = 0;

    Result<void> open() override {
        if (open_error)
            return fail(*open_error, ErrorKind::unavailable);
        return {};
    }
    Result<std::string> read() override {
        if (read_error)
            return fail(*read_error);
        if (!secret)
            return fail("no entry", ErrorKind::not_found);
        return *secret;
    }
    Result<void> write(const std::string& value) override {
        if (write_error)
            return fail(*write_error);
        ++writes;
        secret = value;
        return {};
    }
    Result<void> remove() override {
        if (remove_error)
            return fail(*remove_error);
        // Removing when nothing is stored is not_found, so removes counts only real deletions.
        if (!secret)
            return fail("no entry", ErrorKind::not_found);
        ++removes;
        secret.reset();
        return {};
    }
};

// Installs a fake store for the lifetime of the object.
class FakeStore {
  public:
    // The backend member's address is registered here. The destructor body clears it before the
    // member is destroyed, so the global pointer never outlives it. Copying is deleted because a
    // copy would register a second address.
    FakeStore() { set_credential_backend(&backend); }
    ~FakeStore() { set_credential_backend(nullptr); }
    FakeStore(const FakeStore&) = delete;
    FakeStore& operator=(const FakeStore&) = delete;
    FakeBackend backend;
};

class TempDir {
  public:
    // Two random_device draws go into the folder name so parallel or repeated runs get separate
    // folders. create_directories throws if the folder cannot be made.
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("bc-config-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Binary mode keeps bytes exact, with no newline translation on Windows, so results compare
// directly with serialize_config output.
inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// trunc drops any longer previous content, so the file holds exactly these bytes.
inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// On Windows, _putenv_s with an empty value removes the variable, so nullptr is passed as "".
// There an empty value cannot be told apart from a removed one.
inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

// Sets (or with nullptr removes) a variable and restores the old value afterwards.
class ScopedEnv {
  public:
    // The old value is copied before the change because the pointer getenv returned may not stay
    // valid after the variable is set. An absent variable stays nullopt, so the destructor removes
    // it rather than setting it empty.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        set_env(name, value);
    }
    ~ScopedEnv() { set_env(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Owns a copy of the name, so the caller's string need not outlive the object.
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace bc::test
