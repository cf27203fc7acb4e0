#pragma once
// The desktop approval of a pairing: the hook the activation route calls to put a Yes/No prompt
// on the desktop, the global prompt rate limit, and the prompt's own work (ask, then switch on
// input and power control and save the file).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "common/error.hpp"
#include "config/app_config.hpp"

namespace bc {

// At most one prompt is started within this time, whatever the client.
inline constexpr std::chrono::seconds kPromptInterval{10};

inline constexpr std::string_view kPairingPromptCaption = "Belvoran Pairing Request";

// Starts the desktop prompt for a client and returns at once.
using ApprovalHook =
    std::function<void(const boost::asio::ip::address& client, const SharedConfigHandle& config)>;

// Shared by every run of the server in one process: the tray passes its own (with a desktop
// prompt hook), the headless server a new one without a hook.
class ApprovalState {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // No hook: activation cannot be confirmed (headless mode).
    ApprovalState();
    explicit ApprovalState(std::optional<ApprovalHook> hook, Now now = nullptr);

    bool has_hook() const { return hook_.has_value(); }

    // When a prompt was last started; nothing before the first.
    std::optional<Clock::time_point> last_prompt() const;

  private:
    friend bool request_desktop_approval(ApprovalState&, const boost::asio::ip::address&,
                                         const SharedConfigHandle&);

    std::optional<ApprovalHook> hook_;
    Now now_;
    mutable std::mutex mutex_;  // guards last_prompt_ only
    std::optional<Clock::time_point> last_prompt_;
};

// Returns true when no prompt can be shown (no hook). Otherwise starts a prompt unless one was
// started less than kPromptInterval ago (whole seconds), and returns false either way.
bool request_desktop_approval(ApprovalState& state, const boost::asio::ip::address& client,
                              const SharedConfigHandle& config);

// A Yes/No question on the desktop: (caption, text) -> true only for Yes. Blocks the calling
// thread until the person answers.
using DesktopPrompt = std::function<bool(const std::string& caption, const std::string& text)>;

// Writes the approved record; the program uses save_default_config.
using ApprovedConfigSaver = std::function<Result<void>(const AppConfig&)>;

// The prompt's text for a client: three paragraphs separated by empty lines.
std::string pairing_prompt_text(const boost::asio::ip::address& client);

// Asks the person at the desktop; on Yes switches on allow_input_commands and
// allow_power_commands in the live record and, still holding its lock, saves it. Logs the
// denial, the approval or the failure. Runs on the prompt's own thread.
void confirm_pairing_on_desktop(const boost::asio::ip::address& client,
                                const SharedConfigHandle& config, const DesktopPrompt& prompt,
                                const ApprovedConfigSaver& save);
// The same with save_default_config.
void confirm_pairing_on_desktop(const boost::asio::ip::address& client,
                                const SharedConfigHandle& config, const DesktopPrompt& prompt);

// The tray's hook: each call starts a detached thread that runs confirm_pairing_on_desktop with
// this prompt and saver, and returns at once.
ApprovalHook desktop_approval_hook(DesktopPrompt prompt, ApprovedConfigSaver save = nullptr);

// The platform's own pairing prompt: on Windows a MessageBoxW (no owner, Yes/No, warning icon,
// foreground, topmost). Empty where the desktop shell supplies it (the Qt tray on Linux).
DesktopPrompt system_pairing_prompt();

}  // namespace bc
