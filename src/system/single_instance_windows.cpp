/*
 * Claims the single-instance lock on Windows by creating a named mutex. Whether the name already
 * exists decides the outcome, not ownership, and the guard keeps the handle open so the name stays
 * alive.
 */
#include <windows.h>

#include "common/error.hpp"
#include "common/wide_windows.hpp"
#include "system/single_instance.hpp"

namespace bc {

void SingleInstanceGuard::release() {
    if (native_ != kNone) {
        CloseHandle(reinterpret_cast<HANDLE>(native_));
        native_ = kNone;
    }
}

SingleInstanceOutcome acquire_single_instance_named(std::string_view mutex_name) {
    SingleInstanceOutcome out;
    const std::wstring name = to_wide(mutex_name);
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    // Read at once: CreateMutexW reports an existing mutex through the last error while still
    // returning a handle.
    DWORD err = GetLastError();
    if (!h) {
        out.error = os_error_text(static_cast<int>(err));
        return out;
    }
    if (err == ERROR_ALREADY_EXISTS) {
        // Closing this handle leaves the other instance's mutex alive.
        CloseHandle(h);
        out.state = SingleInstanceOutcome::State::already_running;
        return out;
    }
    out.state = SingleInstanceOutcome::State::acquired;
    out.guard = SingleInstanceGuard(reinterpret_cast<std::intptr_t>(h));
    return out;
}

SingleInstanceOutcome acquire_single_instance(const std::filesystem::path&) {
    return acquire_single_instance_named(kSingleInstanceMutexName);
}

}  // namespace bc
