#include <windows.h>

#include <string>

#include "system/current_exe.hpp"

namespace bc {

Result<std::filesystem::path> current_exe_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return fail(os_error_text(static_cast<int>(GetLastError())), ErrorKind::io);
        // A full buffer means the path was cut short: grow and ask again.
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        if (buf.size() >= 32768) {
            return fail(os_error_text(ERROR_INSUFFICIENT_BUFFER), ErrorKind::io);
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace bc
