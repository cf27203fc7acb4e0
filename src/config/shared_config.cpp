/*
 * Guards the shared AppConfig with a mutex and marks it poisoned when a Guard is destroyed while
 * an exception it did not see on entry is unwinding; lock() then refuses access, and
 * config_snapshot copies the record under the lock.
 */
#include <exception>

#include "config/app_config.hpp"

namespace bc {

SharedConfig::Guard::Guard(SharedConfig& owner)
    : owner_(&owner), lock_(owner.mutex_), exceptions_on_entry_(std::uncaught_exceptions()) {}

// A moved-from guard no longer owns the lock, so its destructor never poisons the record.
SharedConfig::Guard::Guard(Guard&& other) noexcept
    : owner_(other.owner_),
      lock_(std::move(other.lock_)),
      exceptions_on_entry_(other.exceptions_on_entry_) {}

SharedConfig::Guard::~Guard() {
    // Released while an exception unwinds through the holder: the record may be half-changed.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_on_entry_) {
        owner_->poisoned_ = true;
    }
}

Result<SharedConfig::Guard> SharedConfig::lock() {
    Guard guard(*this);
    if (poisoned_)
        return fail(std::string(kConfigLockError));
    return guard;
}

bool SharedConfig::poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
}

Result<AppConfig> config_snapshot(const SharedConfig& shared) {
    auto guard = const_cast<SharedConfig&>(shared).lock();
    if (!guard)
        return fail(guard.error());
    return **guard;
}

}  // namespace bc
