// The tray's real outside services.

#include "pairing/approval.hpp"
#include "system/autostart.hpp"
#include "system/data_folder.hpp"
#include "system/network.hpp"
#include "tray/tray_app.hpp"

namespace bc::tray {

TrayServices real_tray_services() {
    TrayServices s;
    s.serve = serve_api;
    s.listener_present = [](const std::string& address) { return listener_present(address); };
    s.sync_run_key = [](bool enabled) { return bc::sync_run_key(enabled); };
    s.open_data_folder = [](const std::filesystem::path& folder) {
        return bc::open_data_folder(folder);
    };
    s.local_ipv4 = [] { return bc::local_ipv4(); };
    // Each server run gets a new state: the prompt rate limit starts over with it.
    s.new_approval = [](std::shared_ptr<YesNoPrompter> prompter) {
        DesktopPrompt prompt = [prompter](const std::string& caption, const std::string& text) {
            return prompter && prompter->ask(caption, text);
        };
        return std::make_shared<ApprovalState>(desktop_approval_hook(std::move(prompt)));
    };
    return s;
}

}  // namespace bc::tray
