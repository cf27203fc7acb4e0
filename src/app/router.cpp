#include "app/router.hpp"

#include <algorithm>
#include <cctype>

namespace bc {
namespace {

constexpr std::string_view kUnsupportedMediaType =
    "Expected request with `Content-Type: application/json`";
constexpr std::string_view kBufferPrefix = "Failed to buffer the request body: ";
constexpr std::string_view kLengthLimitExceeded = "length limit exceeded";
constexpr std::string_view kSyntaxPrefix = "Failed to parse the request body as JSON: ";
constexpr std::string_view kDataPrefix =
    "Failed to deserialize the JSON body into the target type: ";

bool is_tchar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(),
                           [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return out;
}

// Reads a token at `pos`; empty when there is none.
std::string_view read_token(std::string_view s, std::size_t& pos) {
    std::size_t start = pos;
    while (pos < s.size() && is_tchar(s[pos]))
        ++pos;
    return s.substr(start, pos - start);
}

void skip_ows(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && is_ows(s[pos]))
        ++pos;
}

http::Response empty_response(int status) {
    http::Response res;
    res.status = status;
    return res;
}

}  // namespace

std::string_view target_path(std::string_view target) {
    if (target.starts_with("http://") || target.starts_with("https://")) {
        auto after_scheme = target.find("//") + 2;
        auto slash = target.find_first_of("/?#", after_scheme);
        if (slash == std::string_view::npos || target[slash] != '/')
            return "/";
        target.remove_prefix(slash);
    }
    auto end = target.find_first_of("?#");
    return end == std::string_view::npos ? target : target.substr(0, end);
}

bool is_json_content_type(std::string_view value) {
    std::size_t pos = 0;
    skip_ows(value, pos);
    auto type = read_token(value, pos);
    if (type.empty() || pos >= value.size() || value[pos] != '/')
        return false;
    ++pos;
    auto subtype = read_token(value, pos);
    if (subtype.empty())
        return false;
    skip_ows(value, pos);
    // Parameters: *( OWS ";" OWS name "=" ( token / quoted-string ) )
    while (pos < value.size()) {
        if (value[pos] != ';')
            return false;
        ++pos;
        skip_ows(value, pos);
        if (pos == value.size())
            break;  // a trailing ";" is tolerated
        if (read_token(value, pos).empty())
            return false;
        if (pos >= value.size() || value[pos] != '=')
            return false;
        ++pos;
        if (pos < value.size() && value[pos] == '"') {
            ++pos;
            bool closed = false;
            while (pos < value.size()) {
                char c = value[pos++];
                if (c == '\\' && pos < value.size()) {
                    ++pos;
                } else if (c == '"') {
                    closed = true;
                    break;
                }
            }
            if (!closed)
                return false;
        } else if (read_token(value, pos).empty()) {
            return false;
        }
        skip_ows(value, pos);
    }
    const std::string t = lower(type);
    const std::string st = lower(subtype);
    return t == "application" && (st == "json" || st.ends_with("+json"));
}

Router::Router(ApiState state, std::vector<Route> routes)
    : state_(std::move(state)), routes_(std::move(routes)) {}

const Route* Router::match(const http::Request& request) const {
    const auto path = target_path(request.target);
    for (const auto& route : routes_) {
        if (route.path != path)
            continue;
        const bool get_like = request.method == "GET" || request.method == "HEAD";
        if ((route.method == RouteMethod::get && get_like) ||
            (route.method == RouteMethod::post && request.method == "POST")) {
            return &route;
        }
    }
    return nullptr;
}

http::Response Router::handle(const http::Request& request,
                              const http::ClientAddress& client) const {
    // 1. Route match: unknown path 404, known path with another method 405 with Allow.
    const auto path = target_path(request.target);
    const Route* route = match(request);
    if (!route) {
        auto known = std::ranges::find(routes_, path, &Route::path);
        if (known == routes_.end())
            return empty_response(404);
        auto res = empty_response(405);
        res.headers.add("allow", known->method == RouteMethod::get ? "GET, HEAD" : "POST");
        return res;
    }

    // 2. Extraction of the JSON body, before any handler work (and so before the token check).
    RequestContext context{client, request.headers};
    std::optional<CommandRequest> command;
    std::optional<WakeRequest> wake;
    if (route->body != RouteBody::none) {
        auto content_type = request.headers.get("content-type");
        if (!content_type || !is_json_content_type(*content_type)) {
            return plain_text_response(415, std::string(kUnsupportedMediaType));
        }
        if (request.body_state == http::BodyState::too_large || request.body.size() > kBodyLimit) {
            return plain_text_response(
                413, std::string(kBufferPrefix) + std::string(kLengthLimitExceeded));
        }
        if (request.body_state == http::BodyState::failed) {
            return plain_text_response(400, std::string(kBufferPrefix) + request.body_error);
        }
        auto parsed = parse_json_rejecting_duplicates(request.body);
        std::optional<BodyDecodeError> error;
        if (!parsed) {
            error = parsed.error();
        } else if (route->body == RouteBody::command) {
            auto decoded = decode_command_request(*parsed);
            if (decoded)
                command = std::move(*decoded);
            else
                error = decoded.error();
        } else {
            auto decoded = decode_wake_request(*parsed);
            if (decoded)
                wake = std::move(*decoded);
            else
                error = decoded.error();
        }
        if (error) {
            const bool syntax = error->kind == BodyDecodeError::Kind::syntax;
            return plain_text_response(
                syntax ? 400 : 422,
                std::string(syntax ? kSyntaxPrefix : kDataPrefix) + error->description);
        }
        context.command = command ? &*command : nullptr;
        context.wake = wake ? &*wake : nullptr;
    }

    // 3. The handler; HEAD runs the GET handler in full and sends no body.
    ApiResult result;
    try {
        result = route->handler(state_, context);
    } catch (const std::exception& e) {
        // A handler must not take the connection down with it.
        result = api_error(500, std::string("internal error: ") + e.what());
    }
    auto res = to_response(result);
    res.omit_body = request.method == "HEAD";
    return res;
}

Router build_router(ApiState state) {
    return Router(std::move(state), api_routes());
}

http::Response handle_request(const ApiState& state, const http::Request& request,
                              const http::ClientAddress& client) {
    return build_router(state).handle(request, client);
}

}  // namespace bc
