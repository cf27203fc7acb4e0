#pragma once
// The route table and the request pipeline: route match (404/405), extraction of the JSON body
// for the two command routes (415/413/400/422), then the handler. No sockets here: the server
// fills an http::Request and writes the http::Response, and tests call handle_request directly.

#include <functional>
#include <string_view>
#include <vector>

#include "app/api_state.hpp"
#include "app/command_request.hpp"
#include "app/envelope.hpp"
#include "app/http_types.hpp"

namespace bc {

// The request body limit of every route.
inline constexpr std::size_t kBodyLimit = 8192;

enum class RouteMethod { get, post };  // a GET route also answers HEAD

// Which JSON body a route extracts before its handler runs.
enum class RouteBody { none, command, wake };

// Where the server runs the handler: on an HTTP worker (quick, non-blocking work), or on the
// blocking pool (input synthesis with its pauses, power tools, name resolution); the reply
// waits for it either way.
enum class RouteExecution { worker, blocking_pool };

// Everything a handler may use besides ApiState.
struct RequestContext {
    const http::ClientAddress& client;
    const http::Headers& headers;
    const CommandRequest* command = nullptr;  // set for RouteBody::command
    const WakeRequest* wake = nullptr;        // set for RouteBody::wake
};

using Handler = std::function<ApiResult(const ApiState&, const RequestContext&)>;

struct Route {
    RouteMethod method;
    std::string_view path;
    Handler handler;
    RouteBody body = RouteBody::none;
    RouteExecution execution = RouteExecution::worker;
};

// The seven routes in registration order. The one place where handlers are wired in.
std::vector<Route> api_routes();

class Router {
  public:
    Router(ApiState state, std::vector<Route> routes);

    // The full pipeline for one request.
    http::Response handle(const http::Request& request, const http::ClientAddress& client) const;

    // The route whose handler would run for this request (method and path matched), or nullptr
    // when the request ends at 404/405.
    const Route* match(const http::Request& request) const;

    const ApiState& state() const { return state_; }

  private:
    ApiState state_;
    std::vector<Route> routes_;
};

Router build_router(ApiState state);

// build_router(state).handle(request, client), for tests and the fuzz target.
http::Response handle_request(const ApiState& state, const http::Request& request,
                              const http::ClientAddress& client);

// The path of a request target: the query string (and a fragment) cut off; an absolute-form
// target ("http://host/path") gives its path.
std::string_view target_path(std::string_view target);

// The Content-Type rule of JSON bodies: application/json or application/<anything>+json, with or
// without parameters.
bool is_json_content_type(std::string_view value);

}  // namespace bc
