// --prepare-install-config: run once by the installer. Opens the configuration for remote use,
// registers start at sign-in and the pre-logon server, and succeeds even when a registration
// fails (each failure is logged as a warning).

#include "common/log.hpp"
#include "common/paths.hpp"
#include "config/app_config.hpp"
#include "main/modes.hpp"
#include "system/autostart.hpp"
#include "system/boot_task.hpp"

namespace bc {

Result<void> run_install_preparation(const std::filesystem::path& config_path) {
    auto config = prepare_install_config(config_path);
    if (!config)
        return fail(config.error());
    const std::string path = path_to_utf8(config_path);

    if (auto r = sync_run_key(config->launch_on_startup); !r) {
        log::warn(log::target::root,
                  "failed to sync the Windows startup preference during install prep",
                  {{"error", r.error().text}});
    }
    if (auto r = sync_boot_task(config->launch_on_startup, config_path); !r) {
        log::warn(log::target::root,
                  "failed to sync the pre-logon Belvoran server task during install prep",
                  {{"error", r.error().text}, {"path", path}});
    }
    log::info(log::target::root, "Belvoran install config prepared",
              {{"path", path},
               {"bind", listen_address(*config)},
               {"discovery_port", config->discovery_port},
               {"remote_access", config->allow_remote_connections},
               {"discovery_enabled", discovery_enabled(*config)},
               {"launch_on_startup", config->launch_on_startup}});
    return {};
}

}  // namespace bc
