#pragma once
// The one error value of the program: a display text and, where a caller needs to tell errors
// apart, a kind. Every fallible operation returns Result<T>.

#include <expected>
#include <string>
#include <utility>

namespace bc {

enum class ErrorKind {
    other,
    io,             // an operating-system or file error
    invalid_input,  // bad input from the command line or a caller
    not_found,      // an expected absence that a caller must tell from other failures
    json,           // a JSON reader error
    unavailable,    // a facility that cannot work here (no display, no credential store, ...)
};

struct Error {
    ErrorKind kind = ErrorKind::other;
    std::string text;

    const std::string& message() const { return text; }
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::other) {
    return std::unexpected<Error>(Error{kind, std::move(text)});
}

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// "<system message> (os error N)", the form of every operating-system error text.
std::string os_error_text(int code);

}  // namespace bc
