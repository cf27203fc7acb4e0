#pragma once
// Windows-only: the Run-value steps with the key and value named by the caller, so tests can
// use a key of their own beside the real one.

#include <string_view>

#include "common/error.hpp"

namespace bc {

Result<void> sync_run_value(bool enabled, std::wstring_view subkey, std::wstring_view value_name,
                            std::wstring_view data);

}  // namespace bc
