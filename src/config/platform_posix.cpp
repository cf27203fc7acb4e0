// Linux side of the configuration module's platform services.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/platform.hpp"
#include "config/utf8.hpp"

namespace bc::detail {

namespace fs = std::filesystem;

namespace {

Error io_error(int code) {
    return Error{ErrorKind::io, os_error_text(code)};
}

// Closes the descriptor on every path.
class Fd {
  public:
    // Owns one descriptor, with -1 meaning none. release() hands it over so replace_file can check
    // close()'s result itself, and reset() closes early, as before unlinking a temporary.
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Gives twelve hex characters from six random bytes. GRND_NONBLOCK avoids waiting for the kernel's
// pool, and the process id is used when the bytes are not all available. A name clash fails
// through O_EXCL in replace_file rather than reusing a file.
std::string random_suffix() {
    unsigned char bytes[6];
    std::string out;
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bytes)) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (unsigned char b : bytes) {
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    } else {
        out = std::to_string(::getpid());
    }
    return out;
}

}  // namespace

// A value that is not valid UTF-8 is treated as unset; an empty value comes back as the empty
// text.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

Result<fs::path> config_base_dir() {
    // An empty variable counts as unset: it would otherwise make a folder relative to wherever
    // the process happened to start.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return fs::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return fail("HOME is not set");
    return fs::path(home) / ".config";
}

Result<void> create_folder_all(const fs::path& folder) {
    // Walk down from the first missing ancestor, creating each level private to the user.
    std::vector<fs::path> missing;
    // Stops at the first ancestor that exists, which must be a folder. For "/a/b/c" with only "/a"
    // present, missing holds "/a/b/c" then "/a/b", and they are created in reverse. The root is
    // its own parent, which ends the walk.
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return fail(io_error(ENOTDIR));
            break;
        }
        // Any stat failure other than absence, such as a permission error, aborts before anything
        // is created.
        if (errno != ENOENT)
            return fail(io_error(errno));
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted, so a folder made by someone else between stat and mkdir is not an
        // error.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return fail(io_error(errno));
    }
    return {};
}

Result<std::string> read_file_bytes(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(io_error(errno));
    std::string out;
    char buf[8192];
    for (;;) {
        // Reads to end of file in 8 KiB pieces and retries after a signal interruption.
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(io_error(errno));
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Result<void> replace_file(const fs::path& path, std::string_view bytes) {
    fs::path folder = path.parent_path();
    // The temporary sits in the same folder so the rename stays within one file system. The
    // leading dot hides it, giving a name like ".belvoran.config.json.tmp-<suffix>".
    fs::path temp = folder / ("." + path.filename().string() + ".tmp-" + random_suffix());
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return fail(io_error(errno));
    auto abandon = [&](int code) {
        fd.reset();
        ::unlink(temp.c_str());
        return fail(io_error(code));
    };
    std::size_t done = 0;
    // write may take only part of the buffer, so the loop advances by what was written.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushing before the rename means the final name never points at data that has not reached
    // the disk.
    if (::fsync(fd.get()) != 0)
        return abandon(errno);
    // release() comes first so the Fd destructor does not close the descriptor a second time. A
    // close error can report a failed write, so it also removes the temporary.
    if (::close(fd.release()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return fail(io_error(code));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return fail(io_error(code));
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The rename has already succeeded, so a failure to open or sync the folder is ignored.
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return {};
}

Result<fs::path> current_exe_path() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fail(Error{ErrorKind::io, os_error_text(ec.value())});
    return path;
}

// getrandom may return fewer bytes than asked, so the loop continues until the buffer is full.
// Flags 0 make it wait until the kernel's pool is ready.
Result<void> os_random_bytes(std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(io_error(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace bc::detail
