#include <csignal>
#include <memory>

#include <boost/asio/signal_set.hpp>

#include "common/log.hpp"
#include "common/paths.hpp"
#include "config/app_config.hpp"
#include "main/modes.hpp"
#include "main/server.hpp"
#include "pairing/approval.hpp"

namespace bc {

Result<void> run_headless_server(const std::filesystem::path& config_path) {
    auto loaded = load_config(config_path);
    if (!loaded)
        return fail(loaded.error());
    auto shared = std::make_shared<SharedConfig>(std::move(*loaded));
    auto snapshot = config_snapshot(*shared);
    if (!snapshot)
        return fail(snapshot.error());

    log::info(log::target::root, "Belvoran headless server starting",
              {{"path", path_to_utf8(config_path)},
               {"bind", listen_address(*snapshot)},
               {"discovery_port", snapshot->discovery_port},
               {"remote_access", snapshot->allow_remote_connections},
               {"discovery_enabled", discovery_enabled(*snapshot)},
               {"device_name", snapshot->device_name}});

    ServerRuntime runtime;
    // No desktop here: pairing activation cannot be confirmed from this mode.
    auto approval = std::make_shared<ApprovalState>();

    // The server runs until the process is terminated. SIGTERM (service stop) and SIGINT end it
    // the same way the tray's quit does: no new connections, running requests answered.
    auto [sender, shutdown] = make_server_shutdown();
    boost::asio::signal_set signals(runtime.io(), SIGINT, SIGTERM);
    signals.async_wait([&sender](const boost::system::error_code& ec, int) {
        if (!ec)
            sender.send();
    });

    ServerOptions options;
    options.blocking_pool = &runtime.blocking_pool();
    options.connection_executors = runtime.worker_executors();
    auto result = runtime.block_on(
        run_server(shared, approval, /*headless=*/true, std::move(shutdown), std::move(options)));
    boost::system::error_code ignored;
    signals.cancel(ignored);
    return result;
}

}  // namespace bc
