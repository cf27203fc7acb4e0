#pragma once
// One tray program per signed-in user. Windows: a named mutex private to the sign-in. Linux: an
// exclusive lock on a file in the user's runtime folder. The guard holds it until destroyed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace bc {

inline constexpr std::string_view kSingleInstanceMutexName =
    "Local\\Belvoran-Companion-SingleInstance-BA6C6A3E";
inline constexpr std::string_view kSingleInstanceLockFileName = "belvoran-companion.lock";

// Owns the mutex handle (Windows) or the locked file descriptor (Linux); closing it releases the
// claim. Move-only.
class SingleInstanceGuard {
  public:
    SingleInstanceGuard() = default;
    explicit SingleInstanceGuard(std::intptr_t native) : native_(native) {}
    SingleInstanceGuard(SingleInstanceGuard&& other) noexcept : native_(other.native_) {
        other.native_ = kNone;
    }
    SingleInstanceGuard& operator=(SingleInstanceGuard&& other) noexcept {
        if (this != &other) {
            release();
            native_ = other.native_;
            other.native_ = kNone;
        }
        return *this;
    }
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
    ~SingleInstanceGuard() { release(); }

    bool held() const { return native_ != kNone; }
    void release();

  private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t native_ = kNone;
};

struct SingleInstanceOutcome {
    enum class State { acquired, already_running, error };
    State state = State::error;
    SingleInstanceGuard guard;  // held when acquired
    std::string error;          // the OS error text when state is error
};

// Claims the single-instance lock for this user. `fallback_dir` is used on Linux when
// XDG_RUNTIME_DIR is unset, empty or not absolute (pass the data folder); Windows ignores it.
SingleInstanceOutcome acquire_single_instance(const std::filesystem::path& fallback_dir = {});

// Linux: claims the lock file in `dir`.
SingleInstanceOutcome acquire_single_instance_in(const std::filesystem::path& dir);
// Windows: claims the mutex of that name.
SingleInstanceOutcome acquire_single_instance_named(std::string_view mutex_name);

}  // namespace bc
