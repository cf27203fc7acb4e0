/*
 * Claims the per-user single-instance lock on Linux with an exclusive flock on a lock file,
 * creating the file if needed. The guard owns the descriptor, and closing it releases the lock.
 * acquire_single_instance picks the folder: XDG_RUNTIME_DIR when absolute, otherwise the fallback.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/error.hpp"
#include "common/paths.hpp"
#include "system/single_instance.hpp"

namespace bc {

void SingleInstanceGuard::release() {
    if (native_ != kNone) {
        // Closing the last descriptor of the open file drops the lock.
        ::close(static_cast<int>(native_));
        native_ = kNone;
    }
}

SingleInstanceOutcome acquire_single_instance_in(const std::filesystem::path& dir) {
    SingleInstanceOutcome out;
    const std::filesystem::path file = dir / std::string(kSingleInstanceLockFileName);
    // Close-on-exec: the tools the tray starts must not inherit (and keep) the lock.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        out.error =
            "cannot open the lock file \"" + path_to_utf8(file) + "\": " + os_error_text(errno);
        return out;
    }
    int rc;
    do {
        // Non-blocking, so a second instance learns at once that the lock is taken; an interrupted
        // call is retried.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        // EWOULDBLOCK means another open of the file holds the lock. The descriptor is closed on
        // either branch, so a failed claim keeps nothing open.
        if (err == EWOULDBLOCK) {
            out.state = SingleInstanceOutcome::State::already_running;
        } else {
            out.error =
                "cannot lock the lock file \"" + path_to_utf8(file) + "\": " + os_error_text(err);
        }
        return out;
    }
    out.state = SingleInstanceOutcome::State::acquired;
    out.guard = SingleInstanceGuard(fd);
    return out;
}

SingleInstanceOutcome acquire_single_instance(const std::filesystem::path& fallback_dir) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The leading '/' test also rejects an empty or relative value, which then falls back to
    // fallback_dir.
    if (runtime && runtime[0] == '/')
        return acquire_single_instance_in(runtime);
    if (fallback_dir.empty()) {
        SingleInstanceOutcome out;
        out.error = "XDG_RUNTIME_DIR is not set and no data folder was given for the lock file";
        return out;
    }
    return acquire_single_instance_in(fallback_dir);
}

}  // namespace bc
