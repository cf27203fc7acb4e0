// Windows side of the configuration module's platform services.

#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "common/wide_windows.hpp"
#include "config/platform.hpp"

namespace bc::detail {

namespace fs = std::filesystem;

namespace {

// Call this right after the failing Win32 call, because GetLastError is per thread and later calls
// may overwrite it.
Error last_error() {
    return Error{ErrorKind::io, os_error_text(static_cast<int>(GetLastError()))};
}

// Owns one Win32 handle; INVALID_HANDLE_VALUE and null both count as empty, since Win32 calls
// report failure with either.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    // Returns true when nothing was open; the handle is marked empty even if CloseHandle fails, so
    // the destructor never closes it twice.
    bool close() {
        bool ok = !valid() || CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }
    void reset() { close(); }

  private:
    HANDLE h_;
};

// Frees the module on destruction, so function pointers taken from it are usable only while the
// object lives.
class Library {
  public:
    explicit Library(HMODULE m) : m_(m) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() {
        if (m_)
            FreeLibrary(m_);
    }
    HMODULE get() const { return m_; }

  private:
    HMODULE m_;
};

// The variable's UTF-16 value, or nothing when it is unset.
std::optional<std::wstring> env_wide(const wchar_t* name) {
    // With no buffer the call returns the needed size including the terminator, so an empty
    // variable gives 1 and 0 means failure; errors other than not found yield an empty string.
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return std::nullopt;
        return std::wstring();
    }
    std::wstring value(n, L'\0');
    DWORD got = GetEnvironmentVariableW(name, value.data(), n);
    // got >= n means the value grew between the two calls; for "abc", n is 4 and got is 3.
    if (got == 0 || got >= n)
        return std::nullopt;
    value.resize(got);
    return value;
}

// A high surrogate must be followed by a low one, and a low one may not stand alone, so only text
// that maps to UTF-8 passes.
bool valid_utf16(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

bool path_exists(const fs::path& p) {
    return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
    auto value = env_wide(to_wide(name).c_str());
    if (!value || !valid_utf16(*value))
        return std::nullopt;
    return from_wide(*value);
}

Result<fs::path> config_base_dir() {
    // An empty value counts as unset: it would put the data folder wherever the process started.
    auto appdata = env_wide(L"APPDATA");
    if (!appdata || appdata->empty())
        return fail("APPDATA is not set");
    return fs::path(*appdata);
}

Result<void> create_folder_all(const fs::path& folder) {
    std::vector<fs::path> missing;
    // Collects the missing ancestors, walking up until one exists, the path empties or a root (its
    // own parent) is reached; for C:\a\b\c with only C:\a present, missing holds c then b.
    for (fs::path p = folder; !p.empty() && !path_exists(p); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    // Creates the folders top-down; ERROR_ALREADY_EXISTS is accepted in case another process made
    // a folder meanwhile.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!CreateDirectoryW(it->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return fail(last_error());
        }
    }
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail(last_error());
    // An existing file at the target passes both loops, so this check confirms it is a directory.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return fail(Error{ErrorKind::io, os_error_text(ERROR_DIRECTORY)});
    }
    return {};
}

Result<std::string> read_file_bytes(const fs::path& path) {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return fail(last_error());
    std::string out;
    char buf[8192];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buf, sizeof buf, &got, nullptr))
            return fail(last_error());
        if (got == 0)
            break;
        out.append(buf, got);
    }
    return out;
}

Result<void> replace_file(const fs::path& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    fs::path folder = path.parent_path();
    fs::path temp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    // Only ERROR_FILE_EXISTS, from CREATE_NEW finding the name taken, leads to another try; the
    // static counter keeps names apart across calls and threads. For config.json in process 1234
    // with the counter at 0, the name is .config.json.tmp-1234-0 beside the target.
    for (int attempt = 0; attempt < 100 && raw == INVALID_HANDLE_VALUE; ++attempt) {
        temp =
            folder / (L"." + path.filename().wstring() + L".tmp-" +
                      std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++));
        raw = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (raw == INVALID_HANDLE_VALUE)
        return fail(last_error());
    Handle file(raw);
    auto abandon = [&] {
        // The error is captured before close and delete, which overwrite the thread's last error.
        Error e = last_error();
        file.close();
        DeleteFileW(temp.c_str());
        return fail(e);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        // WriteFile takes a DWORD length, so data goes in pieces of at most 1 MiB; a short write
        // just loops again.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &wrote, nullptr))
            return abandon();
        done += wrote;
    }
    // The data is flushed before the rename, so the target is only switched to fully written
    // content.
    if (!FlushFileBuffers(file.get()))
        return abandon();
    // A failed close aborts the replacement too, removing the temporary file and leaving the
    // target as it was.
    if (!file.close()) {
        Error e = last_error();
        DeleteFileW(temp.c_str());
        return fail(e);
    }
    // WRITE_THROUGH makes the call return only once the move is flushed; on failure the temporary
    // copy is deleted and the target kept.
    if (!MoveFileExW(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Error e = last_error();
        DeleteFileW(temp.c_str());
        return fail(e);
    }
    return {};
}

Result<fs::path> current_exe_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return fail(last_error());
        // n equal to the buffer size means the path was cut off, so the buffer doubles: 260, 520,
        // 1040.
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

Result<void> os_random_bytes(std::span<std::byte> out) {
    // ProcessPrng (Windows 10 and later) is the system's own generator; older systems and Wine
    // lack it, so it is looked up at run time with BCryptGenRandom as the fallback.
    using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);
    // The DLL is loaded only from the system folder; prims frees it on return, after fn has run.
    Library prims(LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (prims.get()) {
        auto fn = reinterpret_cast<ProcessPrngFn>(
            reinterpret_cast<void*>(GetProcAddress(prims.get(), "ProcessPrng")));
        if (fn && fn(reinterpret_cast<PBYTE>(out.data()), out.size()))
            return {};
    }
    NTSTATUS status =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                        static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // NTSTATUS error codes have the top bit set, so they are negative; the code is shown in hex.
    if (status < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "BCryptGenRandom failed (NTSTATUS 0x%08lX)",
                      static_cast<unsigned long>(status));
        return fail(text, ErrorKind::io);
    }
    return {};
}

}  // namespace bc::detail
