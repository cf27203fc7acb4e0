/*
 * Registers or unregisters the running program under a per-user registry key on Windows.
 * sync_run_key builds the value data from the program path and passes it to sync_run_value with
 * the key and value names. sync_run_value opens or creates the key under HKEY_CURRENT_USER, sets
 * or deletes one string value, and closes the key before reporting.
 */
#include <windows.h>

#include <string>

#include "common/wide_windows.hpp"
#include "system/autostart.hpp"
#include "system/autostart_windows.hpp"
#include "system/current_exe.hpp"

namespace bc {

Result<void> sync_run_value(bool enabled, std::wstring_view subkey, std::wstring_view value_name,
                            std::wstring_view data) {
    const std::wstring subkey_z(subkey);
    const std::wstring name_z(value_name);
    HKEY key = nullptr;
    // The key is created when absent and opened with KEY_SET_VALUE alone, which is all that
    // setting or deleting a value needs.
    LSTATUS opened =
        RegCreateKeyExW(HKEY_CURRENT_USER, subkey_z.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr);
    if (opened != ERROR_SUCCESS) {
        return fail(
            "failed to open the Belvoran startup registry key: error " + std::to_string(opened),
            ErrorKind::io);
    }
    LSTATUS step;
    if (enabled) {
        const std::wstring data_z(data);
        // REG_SZ: the byte count includes the terminating NUL.
        step = RegSetValueExW(key, name_z.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(data_z.c_str()),
                              static_cast<DWORD>((data_z.size() + 1) * sizeof(wchar_t)));
    } else {
        step = RegDeleteValueW(key, name_z.c_str());
        // Deleting a value that is not there counts as success, so disabling is repeatable.
        if (step == ERROR_FILE_NOT_FOUND)
            step = ERROR_SUCCESS;
    }
    // The key is closed before the step's outcome is reported, so no path leaves it open; a close
    // failure is reported in place of the step's own result.
    LSTATUS closed = RegCloseKey(key);
    if (closed != ERROR_SUCCESS) {
        return fail(
            "failed to close the Belvoran startup registry key: error " + std::to_string(closed),
            ErrorKind::io);
    }
    if (step != ERROR_SUCCESS) {
        return fail(
            std::string(enabled ? "failed to enable Belvoran startup registration: error "
                                : "failed to disable Belvoran startup registration: error ") +
                std::to_string(step),
            ErrorKind::io);
    }
    return {};
}

Result<void> sync_run_key(bool enabled) {
    auto exe = current_exe_path();
    if (!exe)
        return fail(exe.error());
    return sync_run_value(enabled, to_wide(kRunKeyPath), to_wide(kRunValueName),
                          to_wide(run_key_value_data(from_wide(exe->native()))));
}

}  // namespace bc
