#pragma once
// UTF-8 <-> UTF-16 conversions for the Windows API. Windows-only.

#include <string>
#include <string_view>

namespace bc {

std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view utf16);

}  // namespace bc
