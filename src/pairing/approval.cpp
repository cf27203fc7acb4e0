/*
 * Implements the rate-limited desktop approval of a pairing. request_desktop_approval checks and
 * stamps the shared last-prompt time under the state's mutex, then calls the hook outside it. The
 * tray's hook from desktop_approval_hook starts a detached thread running
 * confirm_pairing_on_desktop, which asks the person and, on Yes, turns on input and power control
 * and saves the record under the config lock.
 */
#include "pairing/approval.hpp"

#include <exception>
#include <thread>

#include "common/log.hpp"

namespace bc {

ApprovalState::ApprovalState() : ApprovalState(std::nullopt) {}

ApprovalState::ApprovalState(std::optional<ApprovalHook> hook, Now now)
    : hook_(std::move(hook)), now_(now ? std::move(now) : Now([] { return Clock::now(); })) {}

std::optional<ApprovalState::Clock::time_point> ApprovalState::last_prompt() const {
    std::lock_guard lock(mutex_);
    return last_prompt_;
}

bool request_desktop_approval(ApprovalState& state, const boost::asio::ip::address& client,
                              const SharedConfigHandle& config) {
    if (!state.hook_)
        return true;
    {
        std::lock_guard lock(state.mutex_);
        const auto now = state.now_();
        if (state.last_prompt_) {
            // Elapsed time is truncated to whole seconds: with the last prompt at 0 s, a request
            // at 9.8 s gives 9 s and is refused, while one at 10.3 s gives 10 s and starts a new
            // prompt.
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::seconds>(now - *state.last_prompt_);
            // The earlier prompt stands; the caller still answers "pending".
            if (elapsed < kPromptInterval)
                return false;
        }
        // The time is stamped before the hook runs, and the hook is called after the lock is
        // released, so a slow hook never keeps other requests waiting on the mutex.
        state.last_prompt_ = now;
    }
    log::info(log::target::pairing, "Belvoran showing a pairing confirmation prompt on the desktop",
              {{"peer", client.to_string()}});
    (*state.hook_)(client, config);
    // The answer is false even after a prompt starts; approval arrives later, when the prompt
    // thread changes the config.
    return false;
}

std::string pairing_prompt_text(const boost::asio::ip::address& client) {
    return "A device at " + client.to_string() +
           " wants to pair with this computer and enable remote mouse, keyboard, and power "
           "control.\n\n"
           "Only approve this if you just started pairing from the Belvoran app on your own "
           "phone.\n\n"
           "Allow it?";
}

void confirm_pairing_on_desktop(const boost::asio::ip::address& client,
                                const SharedConfigHandle& config, const DesktopPrompt& prompt,
                                const ApprovedConfigSaver& save) {
    const std::string peer = client.to_string();
    if (!prompt(std::string(kPairingPromptCaption), pairing_prompt_text(client))) {
        log::info(log::target::tray, "Belvoran pairing request denied on the desktop",
                  {{"peer", peer}});
        return;
    }

    Result<void> saved;
    {
        auto guard = config->lock();
        // If the config cannot be locked, the person's Yes changes and saves nothing; only an
        // error is logged.
        if (!guard) {
            log::error(log::target::tray, "failed to persist approved pairing settings",
                       {{"error", "failed to access config"}});
            return;
        }
        (*guard)->allow_input_commands = true;
        (*guard)->allow_power_commands = true;
        // Written under the lock, so no other change slips in between the flags and the file.
        try {
            // An exception from the saver becomes a failed Result, so it is logged like any other
            // save failure.
            saved = save(**guard);
        } catch (const std::exception& e) {
            saved = fail(e.what());
        }
    }
    if (!saved) {
        // The flags stay on in memory until the next reload or restart.
        log::error(log::target::tray, "failed to persist approved pairing settings",
                   {{"error", saved.error().text}});
        return;
    }
    log::info(log::target::tray,
              "Belvoran pairing approved on the desktop; input and power control enabled",
              {{"peer", peer}});
}

void confirm_pairing_on_desktop(const boost::asio::ip::address& client,
                                const SharedConfigHandle& config, const DesktopPrompt& prompt) {
    confirm_pairing_on_desktop(client, config, prompt,
                               [](const AppConfig& c) { return save_default_config(c); });
}

ApprovalHook desktop_approval_hook(DesktopPrompt prompt, ApprovedConfigSaver save) {
    // A null saver becomes save_default_config.
    if (!save)
        save = [](const AppConfig& c) { return save_default_config(c); };
    return [prompt = std::move(prompt), save = std::move(save)](
               const boost::asio::ip::address& client, const SharedConfigHandle& config) {
        // Never joined: the prompt may stay open for as long as the person leaves it.
        std::thread([prompt, save, client, config] {
            try {
                confirm_pairing_on_desktop(client, config, prompt, save);
            } catch (...) {
                // A prompt that fails must not take the process down with it.
            }
        }).detach();
    };
}

}  // namespace bc
