/*
 * Byte-level UTF-8 helpers. is_valid_utf8 accepts only shortest-form sequences up to U+10FFFF
 * without surrogates. is_blank decodes code points and tests each against the White_Space set,
 * relying on its input having already passed validation.
 */
#pragma once
// Strict UTF-8 validation (no overlong forms, no surrogates, nothing above U+10FFFF).

#include <string_view>

namespace bc {

inline bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        // The lead byte narrows the second byte's range: C0, C1 and F5–FF never start a sequence,
        // E0 and F0 raise the floor against overlong forms, ED caps it against surrogates, and F4
        // caps it against values above U+10FFFF. ED A0 80 (U+D800) fails because A0 exceeds 9F.
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails.
        if (n - i < len)
            return false;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        // Bytes after the second only need the 10xxxxxx continuation form.
        for (std::size_t k = 2; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += len;
    }
    return true;
}

}  // namespace bc

namespace bc {

// True when the text is empty or holds only Unicode white space (the White_Space property).
// The text must be valid UTF-8.
inline bool is_blank(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        unsigned char c = s[i];
        // The length comes from the lead byte alone and continuation bytes are not checked; E3 80
        // 80 decodes to U+3000, which counts as space.
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (i + len > text.size())
            return false;
        if (len == 1) {
            cp = c;
        } else if (len == 2) {
            cp = (char32_t(c & 0x1F) << 6) | (s[i + 1] & 0x3F);
        } else if (len == 3) {
            cp = (char32_t(c & 0x0F) << 12) | (char32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
        } else {
            cp = (char32_t(c & 0x07) << 18) | (char32_t(s[i + 1] & 0x3F) << 12) |
                 (char32_t(s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
        }
        bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
                     cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                     cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
        if (!space)
            return false;
        i += len;
    }
    return true;
}

}  // namespace bc
