#pragma once
// Plain HTTP request and response values. The socket server fills a Request and writes the
// Response; the router and the handlers never see a socket, so they run in-process in tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace bc::http {

// Header fields in arrival order; names compare case-insensitively.
class Headers {
  public:
    void add(std::string name, std::string value) {
        fields_.emplace_back(std::move(name), std::move(value));
    }
    // The value of the first field with this name.
    std::optional<std::string_view> get(std::string_view name) const;
    std::vector<std::string_view> get_all(std::string_view name) const;
    std::size_t size() const { return fields_.size(); }
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

bool iequals(std::string_view a, std::string_view b);

// How far the server got with the body before it handed the request over.
enum class BodyState {
    complete,   // body holds the whole body (possibly empty)
    too_large,  // the body is (or was declared) longer than the limit; body is not usable
    failed,     // reading failed for another reason, given in body_error
};

// The client that opened the connection.
struct ClientAddress {
    boost::asio::ip::address ip;
    std::uint16_t port = 0;
};

struct Request {
    std::string method;  // as sent: "GET", "HEAD", "POST", ...
    std::string target;  // request target as sent, query string included
    Headers headers;
    std::string body;
    BodyState body_state = BodyState::complete;
    std::string body_error;  // the reason when body_state is failed
};

struct Response {
    int status = 200;
    Headers headers;  // Content-Type, Allow; the server adds Content-Length and Connection
    std::string body;
    // A HEAD answer: Content-Length still announces body.size(), but no body is sent.
    bool omit_body = false;
};

}  // namespace bc::http
