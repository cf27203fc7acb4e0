/*
 * Opens a folder in explorer.exe on Windows, first turning it into its final normalized path
 * through an open handle. Any failure along the way keeps the given path.
 */
#include <windows.h>

#include <string>

#include "common/wide_windows.hpp"
#include "system/data_folder.hpp"

namespace bc {

std::filesystem::path resolve_data_folder(const std::filesystem::path& folder) {
    // A folder can only be opened with backup semantics; no access right is needed to ask for
    // its final path.
    HANDLE h =
        CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return folder;
    std::wstring buf(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // When the path does not fit, the call returns the size it needs, so the buffer grows once and
    // the call is repeated.
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(h);
    // On success n counts characters without the NUL and stays below the buffer size; anything
    // else means no final path was obtained.
    if (n == 0 || n >= buf.size())
        return folder;
    buf.resize(n);
    return std::filesystem::path(buf);
}

Result<void> open_data_folder(const std::filesystem::path& folder, CommandRunner& runner) {
    return runner.run("explorer.exe", {from_wide(resolve_data_folder(folder).native())});
}

Result<void> open_data_folder(const std::filesystem::path& folder) {
    return open_data_folder(folder, system_runner());
}

}  // namespace bc
