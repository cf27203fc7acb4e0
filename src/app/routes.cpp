#include "app/handlers.hpp"

namespace bc {

// Registration order is the order of matching. To wire in a handler, replace its entry's
// handler (and set the execution to blocking_pool when it waits on the system).
std::vector<Route> api_routes() {
    return {
        {RouteMethod::get, "/", handle_root},
        {RouteMethod::get, "/v1/health", handle_health},
        {RouteMethod::get, "/v1/info", not_available_yet("the info endpoint")},
        {RouteMethod::get, "/v1/pairing/check", not_available_yet("pairing check")},
        {RouteMethod::post, "/v1/pairing/activate", not_available_yet("pairing activation")},
        {RouteMethod::post, "/v1/wake", not_available_yet("wake"), RouteBody::wake,
         RouteExecution::blocking_pool},
        {RouteMethod::post, "/v1/command", not_available_yet("the command endpoint"),
         RouteBody::command, RouteExecution::blocking_pool},
    };
}

}  // namespace bc
