/*
 * Turns decoded commands into host actions. handle_command first calls admit, picks a HostControl
 * through host_of and routes by alternative. A wake is sent at once. A system action is gated by
 * allow_power_commands. Every other command is refused on the headless server or when
 * allow_input_commands is off, and otherwise goes to run_input, which visits the variant. Each
 * HostControl accessor prefers an injected member and falls back to the platform implementation
 * when that member is empty, which is how a test or benchmark can substitute its own backend,
 * runner or wake sender.
 */
#include "app/command_routes.hpp"

#include <string>
#include <type_traits>

#include "app/handlers.hpp"
#include "app/host_control.hpp"
#include "system/power.hpp"
#include "system/wol.hpp"

namespace bc {

// Both branches return a reference owned elsewhere, so callers use it only for the current
// request.
input::InputBackend& HostControl::input_backend() const {
    return input ? *input : *input::platform_input_backend();
}

CommandRunner& HostControl::command_runner() const {
    return runner ? *runner : system_runner();
}

Result<void> HostControl::wake(std::string_view mac, std::string_view host,
                               std::uint16_t port) const {
    return send_wake ? send_wake(mac, host, port) : send_wake_packet(mac, host, port);
}

namespace {

const HostControl& host_of(const ApiState& state) {
    // Built once on first use; state without a host shares this default instance, whose accessors
    // then fall back to the platform.
    static const HostControl platform;
    return state.host ? *state.host : platform;
}

ApiResult send_wake(const HostControl& host, const WakeRequest& wake) {
    if (auto sent = host.wake(wake.mac, wake.broadcast_or_default(), wake.port_or_default());
        !sent) {
        // Any wake failure, whatever its cause, is answered as 400 with the sender's text.
        return api_error(400, sent.error().text);
    }
    return api_ok("wake packet sent");
}

// An input step that failed: a missing input backend is the host's state, not the request's
// fault (503); a key name the request got wrong is its fault (400).
ApiResult input_failure(const Error& error, int request_error_status) {
    // A key press with no usable backend gives 503, while an unknown key name gives 400.
    return api_error(error.kind == ErrorKind::unavailable ? 503 : request_error_status, error.text);
}

ApiResult run_input(const HostControl& host, const CommandRequest& command) {
    // The backend is resolved once, before the variant is visited, and shared by every branch.
    auto& backend = host.input_backend();
    return std::visit(
        [&](const auto& c) -> ApiResult {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, MouseMoveCommand>) {
                if (auto r = input::move_pointer(backend, c.delta_x, c.delta_y); !r) {
                    return input_failure(r.error(), 500);
                }
                return api_ok("mouse moved by " + std::to_string(c.delta_x) + ", " +
                              std::to_string(c.delta_y));
            } else if constexpr (std::is_same_v<T, MouseClickCommand>) {
                if (auto r = input::click_mouse(backend, c.button, c.double_click); !r) {
                    return input_failure(r.error(), 500);
                }
                return api_ok(c.double_click ? "mouse double click sent" : "mouse click sent");
            } else if constexpr (std::is_same_v<T, MouseScrollCommand>) {
                if (auto r = input::scroll_wheel(backend, c.direction, c.amount); !r) {
                    return input_failure(r.error(), 500);
                }
                return api_ok("mouse scroll sent");
            } else if constexpr (std::is_same_v<T, KeyPressCommand>) {
                if (auto r = input::press_key_combination(backend, c.key); !r) {
                    return input_failure(r.error(), 400);
                }
                return api_ok("key press sent: " + c.key);
            } else if constexpr (std::is_same_v<T, TextInputCommand>) {
                if (auto r = input::type_text(backend, c.text); !r) {
                    return input_failure(r.error(), 500);
                }
                return api_ok("text input sent");
            } else if constexpr (std::is_same_v<T, MediaCommand>) {
                if (auto r = input::press_media_key(backend, c.action); !r) {
                    return input_failure(r.error(), 400);
                }
                return api_ok("media command sent");
            } else {
                // Wake and system commands leave handle_command before run_input, so this branch
                // answers only if that routing changes.
                return api_error(500, "not an input command");
            }
        },
        command);
}

}  // namespace

ApiResult handle_command(const ApiState& state, const RequestContext& context) {
    // The handler relies on context.command already holding the decoded body.
    const CommandRequest& command = *context.command;
    // The admission error is returned unchanged, before any command is looked at.
    auto config = admit(state, context);
    if (!config)
        return std::unexpected(config.error());
    const HostControl& host = host_of(state);

    // Wake needs no allow flag and also works on the headless server.
    if (const auto* wake = std::get_if<WakeRequest>(&command))
        return send_wake(host, *wake);

    if (const auto* system = std::get_if<SystemCommand>(&command)) {
        // Power actions are allowed in the pre-logon service: that is where sign-in happens.
        if (!config->allow_power_commands)
            return api_error(403, std::string(kPowerDisabledMessage));
        auto done = run_power_action(system->action, host.command_runner());
        // A failed power action answers 501 with the error text.
        if (!done)
            return api_error(501, done.error().text);
        return api_ok(*done);
    }

    // Checked before allow_input_commands, so the pre-logon server gives the headless message even
    // when input is enabled.
    if (state.headless)
        return api_error(403, std::string(kInputHeadlessMessage));
    if (!config->allow_input_commands)
        return api_error(403, std::string(kInputDisabledMessage));
    return run_input(host, command);
}

ApiResult handle_wake(const ApiState& state, const RequestContext& context) {
    auto config = admit(state, context);
    if (!config)
        return std::unexpected(config.error());
    // Same sending and error mapping as the "wake" command, but it relies on context.wake holding
    // the decoded body.
    return send_wake(host_of(state), *context.wake);
}

}  // namespace bc
