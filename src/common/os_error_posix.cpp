#include <cstring>

#include "common/error.hpp"

namespace bc {

std::string os_error_text(int code) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be in buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace bc
