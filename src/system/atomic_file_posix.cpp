/*
 * Implements write_file_atomically for POSIX. It opens a temporary beside the target, sets its
 * mode, writes, fsyncs, closes and renames it; each step runs only if all earlier ones succeeded,
 * and the first errno is kept.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "system/atomic_file.hpp"

namespace bc {

int write_file_atomically(const std::filesystem::path& target, std::string_view content,
                          unsigned mode) {
    // The pid suffix keeps two processes writing the same target from sharing one temporary.
    std::string tmp = target.string() + ".tmp-" + std::to_string(::getpid());
    // O_NOFOLLOW refuses a temporary path that is a symbolic link.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                    static_cast<mode_t>(mode));
    if (fd < 0)
        return errno;
    int err = 0;
    // The mode is set explicitly: the umask must not decide who can read the result.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        err = errno;
    const char* p = content.data();
    std::size_t left = content.size();
    while (err == 0 && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        // A short write advances by what was written and loops for the rest.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(tmp.c_str());
    return err;
}

}  // namespace bc
