#pragma once
// The JSON envelope every handler answers in: {"ok":..,"message":..,"data":..}, compact, keys in
// that order, "data" left out when there is none.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/http_types.hpp"

namespace bc {

struct ApiResponse {
    int status = 200;
    bool ok = true;
    std::string message;
    std::optional<nlohmann::ordered_json> data;  // an object when present
};

// A failed handler step: the status and the message of an {"ok":false} envelope.
struct ApiError {
    int status = 500;
    std::string message;
};

using ApiResult = std::expected<ApiResponse, ApiError>;

inline ApiResponse api_ok(std::string message) {
    return ApiResponse{200, true, std::move(message), {}};
}
inline ApiResponse api_ok(std::string message, nlohmann::ordered_json data) {
    return ApiResponse{200, true, std::move(message), std::move(data)};
}
inline std::unexpected<ApiError> api_error(int status, std::string message) {
    return std::unexpected<ApiError>(ApiError{status, std::move(message)});
}

// The body bytes of an envelope.
std::string envelope_body(bool ok, const std::string& message,
                          const std::optional<nlohmann::ordered_json>& data);

// The HTTP answer (status, Content-Type "application/json", envelope body) of a result.
http::Response to_response(const ApiResult& result);

// A plain-text answer of the request-body checks (Content-Type "text/plain; charset=utf-8").
http::Response plain_text_response(int status, std::string text);

}  // namespace bc
