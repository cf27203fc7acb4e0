#include "app/handlers.hpp"
#include "app/command_routes.hpp"
#include "app/info.hpp"
#include "app/pairing_routes.hpp"

namespace bc {

// Registration order is the order of matching. To wire in a handler, replace its entry's
// handler (and set the execution to blocking_pool when it waits on the system).
std::vector<Route> api_routes() {
    return {
        {RouteMethod::get, "/", handle_root},
        {RouteMethod::get, "/v1/health", handle_health},
        {RouteMethod::get, "/v1/info", info_handler(network_details), RouteBody::none,
         RouteExecution::blocking_pool},
        {RouteMethod::get, "/v1/pairing/check", handle_pairing_check},
        {RouteMethod::post, "/v1/pairing/activate", handle_pairing_activate},
        {RouteMethod::post, "/v1/wake", handle_wake, RouteBody::wake,
         RouteExecution::blocking_pool},
        {RouteMethod::post, "/v1/command", handle_command, RouteBody::command,
         RouteExecution::blocking_pool},
    };
}

}  // namespace bc
