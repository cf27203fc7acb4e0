#pragma once
// Paths carry UTF-8 text everywhere in the program; these convert at the std::filesystem edge
// (on Windows a narrow path string would otherwise be read in the ANSI code page).

#include <filesystem>
#include <string>
#include <string_view>

namespace bc {

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace bc
