#pragma once
// The tray's state and logic, portable: the event loop's handlers, the configuration watcher,
// server supervision, the menu with its status line and actions, and the pairing popup. All of
// it runs on the main thread inside the shell's loop.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "tray/server_thread.hpp"
#include "tray/shell.hpp"

namespace bc::tray {

// What the tray reaches outside itself; the real ones by default, fakes in tests.
struct TrayServices {
    ServeFn serve = serve_api;
    std::function<bool(const std::string& address)> listener_present = bc::tray::listener_present;
    std::function<Result<void>(bool enabled)> sync_run_key;
    std::function<Result<void>(const std::filesystem::path& folder)> open_data_folder;
    std::function<std::optional<std::string>()> local_ipv4;
    // A new approval state whose desktop hook asks through `prompter` on a thread of its own.
    std::function<std::shared_ptr<ApprovalState>(std::shared_ptr<YesNoPrompter> prompter)>
        new_approval;
};
TrayServices real_tray_services();

// Menu item identifiers.
namespace menu_id {
inline constexpr std::string_view status = "status";
inline constexpr std::string_view view_qr = "view_pairing_qr";
inline constexpr std::string_view rotate = "rotate_pairing_token";
inline constexpr std::string_view launch_on_startup = "launch_on_startup";
inline constexpr std::string_view open_data_folder = "open_data_folder";
inline constexpr std::string_view reset = "reset_companion";
inline constexpr std::string_view quit = "quit";
}  // namespace menu_id

struct TrayMenu {
    std::string view_qr, rotate, launch_on_startup, open_data_folder, reset, quit;
    std::string status_item, check_item;
};

struct PairingPopup {
    std::string token;
    std::string device_name;
    std::unique_ptr<PopupWindow> window;
    PixelBuffer buffer;
};

struct TrayApp {
    Shell* shell = nullptr;
    TrayServices services;
    ServerThread server;
    SharedConfigHandle config;
    std::filesystem::path assets;
    bool tray_icon = false;
    std::optional<TrayMenu> menu;
    std::optional<PairingPopup> popup;
    MouseButtons mouse_memory;
    std::optional<std::string> init_error;
    TimePoint next_check{};
    std::optional<std::filesystem::file_time_type> last_modified;
};

inline constexpr auto kConfigCheckInterval = std::chrono::seconds(1);
inline constexpr auto kPopupPollInterval = std::chrono::milliseconds(16);

// Runs the tray until the user quits or the tray cannot be built.
Result<void> run_tray_app(const SharedConfigHandle& config, Shell& shell, TrayServices services);

// Steps 1 to 5 of the start: assets folder, server (started or reused), watcher state.
Result<TrayApp> prepare_tray_app(const SharedConfigHandle& config, Shell& shell,
                                 TrayServices services);
// The loop's handler over a prepared TrayApp.
std::unique_ptr<LoopHandler> make_loop_handler(TrayApp& app);
// Steps after the loop: the stop, and the result.
Result<void> finish_tray_app(TrayApp& app);

Result<void> restart_server_thread(TrayApp& app);
Result<std::optional<std::filesystem::file_time_type>> config_modified_time();
void check_config_file(TrayApp& app);
void about_to_wait(TrayApp& app);

void build_tray(TrayApp& app);
std::string status_text(TrayApp& app);
Result<void> refresh_status(TrayApp& app);
Result<void> handle_menu_event(TrayApp& app, const std::string& id);

Result<void> open_pairing_popup(TrayApp& app);
void close_pairing_popup(TrayApp& app);
void handle_popup_event(TrayApp& app, PopupEvent event);
bool poll_outside_click(TrayApp& app);

// The reset confirmation.
inline constexpr std::string_view kResetCaption = "Reset Belvoran Companion?";
inline constexpr std::string_view kResetText =
    "This clears the pairing token and all local Belvoran settings on this computer, including "
    "which capabilities were approved for paired phones. Every phone will need to re-scan a "
    "fresh pairing code afterwards.\n\nThis does not affect your Belvoran mobile account or any "
    "cloud data.\n\nReset now?";

}  // namespace bc::tray
