#include "app/envelope.hpp"

namespace bc {

std::string envelope_body(bool ok, const std::string& message,
                          const std::optional<nlohmann::ordered_json>& data) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["ok"] = ok;
    body["message"] = message;
    if (data && !data->is_null())
        body["data"] = *data;
    // Texts echoed from requests are valid UTF-8 already; replace rather than throw if a
    // handler ever hands over something else.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

http::Response to_response(const ApiResult& result) {
    http::Response res;
    if (result) {
        res.status = result->status;
        res.body = envelope_body(result->ok, result->message, result->data);
    } else {
        res.status = result.error().status;
        res.body = envelope_body(false, result.error().message, std::nullopt);
    }
    res.headers.add("content-type", "application/json");
    return res;
}

http::Response plain_text_response(int status, std::string text) {
    http::Response res;
    res.status = status;
    res.headers.add("content-type", "text/plain; charset=utf-8");
    res.body = std::move(text);
    return res;
}

}  // namespace bc
