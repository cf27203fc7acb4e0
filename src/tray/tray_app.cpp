/*
 * Drives the tray's life on the shell's event loop. prepare_tray_app creates the assets folder,
 * then either starts a server thread or reuses a listener already bound to the configured address,
 * and records the config file's write time. run_tray_app hands a TrayLoop to shell.run and ends
 * with finish_tray_app, which stops the server. TrayLoop forwards the loop's callbacks: resumed
 * builds the tray, menu and popup events go to the menu code, and about_to_wait polls the config
 * file once per kConfigCheckInterval. When the file changes, the new config replaces the shared
 * one, and an owned server restarts if its endpoint changed.
 */
#include "tray/tray_app.hpp"

#include <algorithm>
#include <system_error>

#include "common/log.hpp"
#include "common/paths.hpp"

namespace bc::tray {

namespace {

// The settings whose change needs a server restart, compared as a whole by the defaulted ==.
struct Endpoint {
    std::string bind;
    std::uint16_t discovery_port;
    bool discovery;
    bool operator==(const Endpoint&) const = default;
};

Endpoint endpoint_of(const AppConfig& c) {
    return Endpoint{listen_address(c), c.discovery_port, discovery_enabled(c)};
}

// Without a factory this returns nullptr, so the server runs with no approval state. Otherwise the
// new state asks through the shell's prompter.
std::shared_ptr<ApprovalState> new_approval(TrayApp& app) {
    if (!app.services.new_approval)
        return nullptr;
    return app.services.new_approval(app.shell->prompter());
}

void reload_failed(const std::string& error) {
    log::error(log::target::tray, "failed to reload config changes from disk", {{"error", error}});
}

class TrayLoop : public LoopHandler {
  public:
    explicit TrayLoop(TrayApp& app) : app_(app) {}

    // The tray_icon flag, set only by a successful build, keeps a repeated resume from creating a
    // second icon.
    void resumed() override {
        if (!app_.tray_icon)
            build_tray(app_);
    }

    void user_event(const std::string& id) override {
        if (app_.init_error)
            return;  // a failed build serves no menu
        // Errors from a menu action are only logged, and the loop keeps running.
        if (auto r = handle_menu_event(app_, id); !r) {
            log::error(log::target::tray, "failed to handle tray menu event",
                       {{"error", r.error().text}});
        }
    }

    void popup_event(PopupEvent event) override { handle_popup_event(app_, event); }

    void about_to_wait() override { tray::about_to_wait(app_); }

    // For an owned server the stop signal is sent once. Resetting the sender makes a later call
    // skip the send.
    void exiting() override {
        close_pairing_popup(app_);
        if (app_.server.owned && app_.server.sender) {
            std::move(*app_.server.sender).send();
            app_.server.sender.reset();
        }
    }

  private:
    TrayApp& app_;
};

}  // namespace

// A missing file gives nullopt rather than an error, so checks compare equal until the file
// appears. Any other failure becomes an io error carrying the OS code.
Result<std::optional<std::filesystem::file_time_type>> config_modified_time() {
    auto path = default_config_path();
    if (!path)
        return fail(path.error());
    std::error_code ec;
    auto time = std::filesystem::last_write_time(*path, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory)
            return std::nullopt;
        return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")", ErrorKind::io);
    }
    return time;
}

// The assets folder must exist before build_tray looks for icons. The listener probe runs before
// any server starts, so a listener already on the bind address is reused with server.owned false.
Result<TrayApp> prepare_tray_app(const SharedConfigHandle& config, Shell& shell,
                                 TrayServices services) {
    TrayApp app;
    app.shell = &shell;
    app.services = std::move(services);
    app.config = config;

    auto assets = assets_dir();
    if (!assets)
        return fail(assets.error());
    std::error_code ec;
    std::filesystem::create_directories(*assets, ec);
    if (ec) {
        return fail("failed to create the assets folder " + path_to_utf8(*assets) + ": " +
                        ec.message() + " (os error " + std::to_string(ec.value()) + ")",
                    ErrorKind::io);
    }
    app.assets = *assets;

    auto snapshot = config_snapshot(*config);
    if (!snapshot)
        return fail(snapshot.error());
    const std::string bind = listen_address(*snapshot);

    // Without a probe service the server is always started.
    if (app.services.listener_present && app.services.listener_present(bind)) {
        log::info(log::target::tray,
                  "Belvoran detected an existing server listener and will reuse it",
                  {{"bind", bind}});
        app.server.owned = false;
    } else {
        app.server = start_server_thread(config, app.services.serve, new_approval(app));
    }

    // The first check comes one interval after start, and this write time is the baseline that
    // check_config_file compares against.
    app.next_check = shell.now() + kConfigCheckInterval;
    auto modified = config_modified_time();
    if (!modified)
        return fail(modified.error());  // an owned server is stopped by the drop
    app.last_modified = *modified;
    return app;
}

std::unique_ptr<LoopHandler> make_loop_handler(TrayApp& app) {
    return std::make_unique<TrayLoop>(app);
}

Result<void> finish_tray_app(TrayApp& app) {
    if (!app.init_error)
        return stop_server_thread(app.server);
    // The tray could not be built: the server is stopped and its result does not matter. It is
    // still waited for, because a process that ends while the server thread starts or drains
    // tears the runtime down under it (a crash at exit).
    (void)stop_server_thread(app.server);
    return fail(*app.init_error);
}

// A failure to prepare, or from the shell's loop, returns early without finish_tray_app. A loop
// that ends normally always passes through finish_tray_app, so the server is stopped and any build
// error is reported.
Result<void> run_tray_app(const SharedConfigHandle& config, Shell& shell, TrayServices services) {
    auto app = prepare_tray_app(config, shell, std::move(services));
    if (!app)
        return fail(app.error());
    auto handler = make_loop_handler(*app);
    if (auto r = shell.run(*handler); !r)
        return r;
    return finish_tray_app(*app);
}

// A reused listener is not ours, so nothing is restarted. If the stop fails, the error is returned
// and the old ServerThread stays in place. A new run gets a fresh approval state.
Result<void> restart_server_thread(TrayApp& app) {
    if (!app.server.owned)
        return {};
    if (auto r = stop_server_thread(app.server); !r)
        return r;
    app.server = start_server_thread(app.config, app.services.serve, new_approval(app));
    return {};
}

// last_modified is updated before loading, so a load that fails is not retried until the file is
// written again. Every failure is logged through reload_failed. Example: an edit to device_name
// alone replaces the shared config and refreshes the status but keeps the server, while an edit to
// discovery_port also restarts it.
void check_config_file(TrayApp& app) {
    auto t = config_modified_time();
    if (!t)
        return reload_failed(t.error().text);
    if (*t == app.last_modified)
        return;
    app.last_modified = *t;

    auto old_config = config_snapshot(*app.config);
    if (!old_config)
        return reload_failed(old_config.error().text);
    auto new_config = load_default_config();
    if (!new_config)
        return reload_failed(new_config.error().text);
    // Loading writes the file back in its canonical form; remember that write's time so the
    // next check does not reload the same content again.
    if (auto after = config_modified_time())
        app.last_modified = *after;
    if (*new_config == *old_config)
        return;

    // Both endpoints are taken before the shared config is overwritten.
    const Endpoint old_endpoint = endpoint_of(*old_config);
    const Endpoint new_endpoint = endpoint_of(*new_config);
    {
        // The lock is held only for the copy, and the later steps take their own snapshots.
        auto guard = app.config->lock();
        if (!guard)
            return reload_failed("failed to access config");
        **guard = *new_config;
    }
    // The run key is synced only when the startup flag changed. A sync failure ends the check
    // after the config was already replaced, so the status is not refreshed.
    if (new_config->launch_on_startup != old_config->launch_on_startup &&
        app.services.sync_run_key) {
        if (auto r = app.services.sync_run_key(new_config->launch_on_startup); !r) {
            return reload_failed(r.error().text);
        }
    }
    if (auto r = refresh_status(app); !r)
        return reload_failed(r.error().text);
    if (old_endpoint == new_endpoint) {
        log::info(log::target::tray, "Belvoran config changed on disk, reloaded in memory");
        return;
    }
    log::info(log::target::tray, "Belvoran config changed on disk, restarting server",
              {{"bind", new_endpoint.bind},
               {"discovery_port", new_endpoint.discovery_port},
               {"discovery_enabled", new_endpoint.discovery}});
    if (auto r = restart_server_thread(app); !r)
        reload_failed(r.error().text);
}

// The wake deadline is the next config check. While the pairing popup is open, it is at most
// kPopupPollInterval ahead, so outside clicks are polled about every 16 ms. next_check is measured
// from after the check, so a slow check cannot cause back-to-back checks.
void about_to_wait(TrayApp& app) {
    Shell& shell = *app.shell;
    if (shell.now() >= app.next_check) {
        check_config_file(app);
        app.next_check = shell.now() + kConfigCheckInterval;
    }
    if (!app.popup) {
        shell.set_wake_deadline(app.next_check);
        return;
    }
    const bool outside = poll_outside_click(app);
    shell.set_wake_deadline(std::min(shell.now() + kPopupPollInterval, app.next_check));
    if (outside)
        close_pairing_popup(app);
}

}  // namespace bc::tray
