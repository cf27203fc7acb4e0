// The notification-area icon, its menu, the status line and tooltip, and the menu's actions.

#include "common/log.hpp"
#include "common/paths.hpp"
#include "config/token.hpp"
#include "tray/tray_app.hpp"

namespace bc::tray {

namespace {

// The separator between status parts: an em dash with a space on each side.
constexpr std::string_view kDash = " \u2014 ";
constexpr std::string_view kConfigLocked = "failed to access config";

// The same comparison the config watcher uses. reset restarts the server only when one of these
// three values changed.
struct Endpoint {
    std::string bind;
    std::uint16_t discovery_port;
    bool discovery;
    bool operator==(const Endpoint&) const = default;
};

Endpoint endpoint_of(const AppConfig& c) {
    return Endpoint{listen_address(c), c.discovery_port, discovery_enabled(c)};
}

// The item toggles: a click while the popup is open closes it.
Result<void> view_pairing_qr(TrayApp& app) {
    if (app.popup) {
        close_pairing_popup(app);
        return {};
    }
    return open_pairing_popup(app);
}

// Rotation and save run under one lock. Only the token's length is logged, never the token itself.
// The popup, which holds a token, is closed after the lock is released. The running server is not
// restarted.
Result<void> rotate(TrayApp& app) {
    std::size_t token_length = 0;
    {
        auto guard = app.config->lock();
        if (!guard)
            return fail(std::string(kConfigLocked));
        auto token = rotate_pairing_token(**guard);
        if (!token)
            return fail(token.error());
        token_length = token->size();
        if (auto r = save_default_config(**guard); !r)
            return r;
    }
    close_pairing_popup(app);
    if (auto r = refresh_status(app); !r)
        return r;
    log::info(log::target::tray, "Belvoran pairing token rotated");
    log::info(log::target::tray, "new pairing token saved", {{"token_length", token_length}});
    return {};
}

// The run key is synced first, and the config changes only on success. A failed sync leaves both
// the stored flag and the check mark at the old value. Without a sync service the switch still
// succeeds. Example: with the flag false, a click sets new_value true; if the sync fails, the mark
// goes back to false.
Result<void> switch_launch_on_startup(TrayApp& app) {
    auto snapshot = config_snapshot(*app.config);
    if (!snapshot)
        return fail(snapshot.error());
    const bool old_value = snapshot->launch_on_startup;
    const bool new_value = !old_value;
    Result<void> synced =
        app.services.sync_run_key ? app.services.sync_run_key(new_value) : Result<void>{};
    if (!synced) {
        // The menu flips a check item by itself when it is clicked: put the mark back.
        if (app.menu)
            app.shell->set_item_checked(app.menu->check_item, old_value);
        return synced;
    }
    {
        auto guard = app.config->lock();
        if (!guard)
            return fail(std::string(kConfigLocked));
        (*guard)->launch_on_startup = new_value;
        if (auto r = save_default_config(**guard); !r)
            return r;
    }
    if (auto r = refresh_status(app); !r)
        return r;
    log::info(log::target::tray, "Belvoran launch on startup updated", {{"enabled", new_value}});
    return {};
}

// The folder path is resolved before the service is checked, so a path error is reported first.
Result<void> open_folder(TrayApp& app) {
    auto dir = data_dir();
    if (!dir)
        return fail(dir.error());
    if (!app.services.open_data_folder)
        return fail("opening the data folder is not available");
    return app.services.open_data_folder(*dir);
}

// Declining the confirmation returns success with nothing changed. The reset, the save and the
// endpoint comparison share one lock. A failed run-key sync is only logged, but a failed status
// refresh or restart is returned. Example: if resetting changes the discovery port, changed is set
// and an owned server restarts.
Result<void> reset(TrayApp& app) {
    if (!app.shell->ask_yes_no(std::string(kResetCaption), std::string(kResetText)))
        return {};
    close_pairing_popup(app);
    bool changed = false;
    {
        auto guard = app.config->lock();
        if (!guard)
            return fail(std::string(kConfigLocked));
        const Endpoint before = endpoint_of(**guard);
        if (auto r = reset_companion(**guard); !r)
            return r;
        if (auto r = save_default_config(**guard); !r)
            return r;
        changed = !(endpoint_of(**guard) == before);
    }
    // The startup flag is read from the config as reset and saved, after the lock has been
    // released.
    auto snapshot = config_snapshot(*app.config);
    if (!snapshot)
        return fail(snapshot.error());
    if (app.services.sync_run_key) {
        if (auto r = app.services.sync_run_key(snapshot->launch_on_startup); !r) {
            log::warn(log::target::tray,
                      "failed to sync the Windows startup preference after reset",
                      {{"error", r.error().text}});
        }
    }
    if (auto r = refresh_status(app); !r)
        return r;
    if (changed) {
        if (auto r = restart_server_thread(app); !r)
            return r;
    }
    log::info(log::target::tray, "Belvoran Companion was reset to defaults from the tray");
    return {};
}

}  // namespace

// Any failure records init_error and exits the loop. user_event then ignores clicks, and
// finish_tray_app returns the error. tray_icon and menu are set only after create_tray_icon
// succeeds, and refresh_status then fills in the tooltip.
void build_tray(TrayApp& app) {
    auto build = [&]() -> Result<void> {
        auto snapshot = config_snapshot(*app.config);
        if (!snapshot)
            return fail(snapshot.error());

        // check_item reuses the launch-on-startup id, because that is the menu's only check item.
        TrayMenu menu{std::string(menu_id::view_qr),
                      std::string(menu_id::rotate),
                      std::string(menu_id::launch_on_startup),
                      std::string(menu_id::open_data_folder),
                      std::string(menu_id::reset),
                      std::string(menu_id::quit),
                      std::string(menu_id::status),
                      std::string(menu_id::launch_on_startup)};
        const MenuItem separator{MenuItemKind::separator, "", "", true, false};
        std::vector<MenuItem> items = {
            {MenuItemKind::plain, menu.status_item, status_text(app), false, false},
            separator,
            {MenuItemKind::plain, menu.view_qr, "View Pairing QR Code", true, false},
            {MenuItemKind::plain, menu.rotate, "Rotate Pairing Token", true, false},
            {MenuItemKind::check, menu.launch_on_startup, "Launch on Windows Startup", true,
             snapshot->launch_on_startup},
            separator,
            {MenuItemKind::plain, menu.open_data_folder, "Open Data Folder", true, false},
            {MenuItemKind::plain, menu.reset, "Reset Companion...", true, false},
            separator,
            {MenuItemKind::plain, menu.quit, "Quit Belvoran", true, false},
        };

        auto icon = load_tray_icon(app.assets, app.shell->image_decoder());
        if (!icon)
            return fail(icon.error());
        // Example: device_name "Desk" gives "Belvoran Companion (Desk)". refresh_status replaces
        // this right after.
        const std::string tooltip = "Belvoran Companion (" + snapshot->device_name + ")";
        if (auto r = app.shell->create_tray_icon(*icon, tooltip, items); !r)
            return r;

        app.tray_icon = true;
        app.menu = std::move(menu);
        return refresh_status(app);
    };
    if (auto r = build(); !r) {
        app.init_error = r.error().text;
        log::error(log::target::tray, "failed to initialize tray icon",
                   {{"error", r.error().text}});
        app.shell->exit_loop();
        return;
    }
    log::info(log::target::tray, "Belvoran tray icon ready",
              {{"assets", path_to_utf8(app.assets)}});
}

// The cases are checked in order: an unreadable config, a build error, no server (not owned and no
// listener at the bind address), then the permission flags. Example: remote allowed with no input
// or power commands gives "Desk — Ready to pair". Remote off gives "Desk — Local only — not
// discoverable".
std::string status_text(TrayApp& app) {
    auto snapshot = config_snapshot(*app.config);
    if (!snapshot)
        return "Status unavailable (see logs)";
    std::string text = snapshot->device_name;
    if (app.init_error)
        return text + std::string(kDash) + "Error: " + *app.init_error;
    text += kDash;
    if (!app.server.owned && !(app.services.listener_present &&
                               app.services.listener_present(listen_address(*snapshot)))) {
        return text + "Server not running";
    }
    if (snapshot->allow_remote_connections) {
        if (snapshot->allow_input_commands || snapshot->allow_power_commands) {
            return text + "Paired" + std::string(kDash) + "remote control enabled";
        }
        return text + "Ready to pair";
    }
    return text + "Local only" + std::string(kDash) + "not discoverable";
}

Result<void> refresh_status(TrayApp& app) {
    auto snapshot = config_snapshot(*app.config);
    if (!snapshot)
        return fail(snapshot.error());
    if (app.menu) {
        app.shell->set_item_text(app.menu->status_item, status_text(app));
        app.shell->set_item_checked(app.menu->check_item, snapshot->launch_on_startup);
    }
    if (!app.tray_icon)
        return {};
    const std::string status = status_text(app);
    const std::string port = std::to_string(api_port(*snapshot));
    std::string address;
    if (snapshot->allow_remote_connections) {
        auto ip = app.services.local_ipv4 ? app.services.local_ipv4() : std::nullopt;
        address = ip ? *ip + ":" + port : "port " + port;
    } else {
        address = "localhost:" + port;
    }
    return app.shell->set_tooltip("Belvoran Companion\n" + status + "\n" + address);
}

// A click before the menu exists, or with an unknown id, does nothing. Quit only asks the loop to
// exit; the server is stopped in exiting and finish_tray_app.
Result<void> handle_menu_event(TrayApp& app, const std::string& id) {
    if (!app.menu)
        return {};
    const TrayMenu& m = *app.menu;
    if (id == m.view_qr)
        return view_pairing_qr(app);
    if (id == m.rotate)
        return rotate(app);
    if (id == m.launch_on_startup)
        return switch_launch_on_startup(app);
    if (id == m.open_data_folder)
        return open_folder(app);
    if (id == m.reset)
        return reset(app);
    if (id == m.quit) {
        log::info(log::target::tray, "Belvoran quit requested from tray");
        app.shell->exit_loop();
    }
    return {};
}

}  // namespace bc::tray
