#pragma once
// Small Unicode helpers of input synthesis: strict UTF-8 decoding, UTF-16 code units and the
// white-space test used when key names are stripped.

#include <optional>
#include <string>
#include <string_view>

namespace bc::input {

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF); nullopt when
// the text is not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);

// Appends the UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t c);

// The UTF-16 code units of one scalar value: one unit in the Basic Multilingual Plane, else the
// high and the low surrogate. Returns the number of units written to `units`.
int to_utf16(char32_t c, char16_t (&units)[2]);

// Unicode White_Space (the characters a string trim removes).
bool is_white_space(char32_t c);

// `text` without leading and trailing white space; invalid UTF-8 is left as it is.
std::string_view strip_white_space(std::string_view text);

}  // namespace bc::input
