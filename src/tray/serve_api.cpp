// The real body of the tray's server thread: the API server on a runtime of its own, stopped by
// the tray's stop signal.

#include "main/server.hpp"
#include "main/server_shutdown.hpp"
#include "tray/server_thread.hpp"

namespace bc::tray {

Result<void> serve_api(SharedConfigHandle config, std::shared_ptr<ApprovalState> approval,
                       StopReceiver stop) {
    auto [sender, shutdown] = make_server_shutdown();
    auto shared_sender = std::make_shared<ServerShutdownSender>(std::move(sender));
    stop.on_fire([shared_sender] { shared_sender->send(); });
    return run_server_blocking(std::move(config), std::move(approval), /*headless=*/false,
                               std::move(shutdown));
}

}  // namespace bc::tray
