// The default mode: the desktop tray, after the start-up steps every tray start makes.

#include "common/log.hpp"
#include "common/paths.hpp"
#include "config/app_config.hpp"
#include "main/modes.hpp"
#include "system/autostart.hpp"
#include "system/dark_theme.hpp"
#include "system/single_instance.hpp"
#include "tray/shell.hpp"
#include "tray/tray_app.hpp"

namespace bc {

Result<void> run_tray_mode(const std::filesystem::path& config_path) {
    // A config that fails to load or snapshot ends the mode before any theme, startup key or lock
    // is touched.
    auto loaded = load_config(config_path);
    if (!loaded)
        return fail(loaded.error());
    auto config = std::make_shared<SharedConfig>(std::move(*loaded));
    auto snapshot = config_snapshot(*config);
    if (!snapshot)
        return fail(snapshot.error());
    // The snapshot is read once, so later edits to the shared config do not change the start-up
    // steps below.
    const std::string bind = listen_address(*snapshot);

    if (enable_dark_theme()) {
        log::info(log::target::root, "Belvoran enabled the Windows dark tray theme");
    }
    // A failed startup-key sync is only logged; start-up goes on.
    if (auto r = sync_run_key(snapshot->launch_on_startup); !r) {
        log::warn(log::target::root, "failed to sync the Windows startup preference",
                  {{"error", r.error().text}});
    }
    log::info(log::target::root, "Belvoran companion starting",
              {{"path", path_to_utf8(config_path)},
               {"bind", bind},
               {"discovery_port", snapshot->discovery_port},
               {"remote_access", snapshot->allow_remote_connections},
               {"discovery_enabled", discovery_enabled(*snapshot)},
               {"device_name", snapshot->device_name},
               {"launch_on_startup", snapshot->launch_on_startup}});

    // Linux keeps the lock file in the runtime folder, or in the data folder without one.
    std::filesystem::path fallback_dir;
    // Without a data folder the fallback path stays empty.
    if (auto dir = data_dir())
        fallback_dir = *dir;
    SingleInstanceOutcome instance = acquire_single_instance(fallback_dir);
    switch (instance.state) {
        // A second instance returns success, so the caller gets no error from a repeated launch.
        case SingleInstanceOutcome::State::already_running:
            log::info(log::target::root,
                      "Belvoran is already running; exiting this second instance");
            return {};
        // A lock error does not stop start-up, so the tray can then run beside another instance.
        case SingleInstanceOutcome::State::error:
            log::warn(log::target::root,
                      "failed to acquire the Belvoran single-instance lock; continuing anyway",
                      {{"error", instance.error}});
            break;
        case SingleInstanceOutcome::State::acquired:
            break;
    }

    Result<void> result;
    {
        // The inner scope destroys the shell once the tray app returns, before the single-instance
        // guard is released below.
        auto shell = tray::make_platform_shell();
        if (!shell) {
            result = fail(shell.error());
        } else {
            result = tray::run_tray_app(config, **shell, tray::real_tray_services());
        }
    }
    instance.guard.release();
    return result;
}

}  // namespace bc
