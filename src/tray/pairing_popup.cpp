// The pairing QR popup's life in the tray: opening beside the icon, its window events, the
// outside-click poll and closing. The picture itself comes from render_pairing_popup.

#include <algorithm>

#include "common/log.hpp"
#include "tray/tray_app.hpp"

namespace bc::tray {

namespace {

constexpr std::string_view kPopupTitle = "Belvoran Pairing";

Result<void> render(TrayApp& app) {
    PairingPopup& popup = *app.popup;
    PixelSize size = popup.window->client_size();
    size.width = std::max(size.width, 1);
    size.height = std::max(size.height, 1);
    if (auto r = render_pairing_popup(popup.buffer, size.width, size.height, popup.token,
                                      popup.device_name);
        !r) {
        return r;
    }
    return popup.window->present(popup.buffer);
}

}  // namespace

Result<void> open_pairing_popup(TrayApp& app) {
    Shell& shell = *app.shell;
    std::optional<IconRect> icon_rect;
    if (app.tray_icon)
        icon_rect = shell.tray_icon_rect();

    auto snapshot = config_snapshot(*app.config);
    if (!snapshot)
        return fail(snapshot.error());

    auto window =
        shell.create_popup(std::string(kPopupTitle), pairing_popup_size(shell.scale_factor()));
    if (!window)
        return fail(window.error());

    const PixelSize client = (*window)->client_size();
    const auto monitors = shell.monitors();
    (*window)->move_to(place_pairing_popup(monitors, icon_rect, client.width, client.height));

    // Keep the record before showing, so that events the window gets while it appears find it.
    PairingPopup popup;
    popup.token = snapshot->api_token;
    popup.device_name = snapshot->device_name;
    popup.window = std::move(*window);
    app.popup = std::move(popup);
    PopupWindow& shown = *app.popup->window;
    shown.show_and_focus();
    if (!app.popup)
        return {};  // closed by an event while it appeared
    shown.request_redraw();
    // A button already down now is not a press.
    app.mouse_memory = shown.mouse_buttons();
    return {};
}

void close_pairing_popup(TrayApp& app) {
    app.popup.reset();
}

void handle_popup_event(TrayApp& app, PopupEvent event) {
    if (!app.popup)
        return;
    switch (event) {
        case PopupEvent::resized:
            app.popup->window->request_redraw();
            return;
        case PopupEvent::close_requested:
        case PopupEvent::focus_lost:
        case PopupEvent::escape_pressed:
            close_pairing_popup(app);
            return;
        case PopupEvent::redraw_requested:
            if (auto r = render(app); !r) {
                log::error(log::target::tray, "failed to render pairing popup",
                           {{"error", r.error().text}});
                close_pairing_popup(app);
            }
            return;
    }
}

bool poll_outside_click(TrayApp& app) {
    if (!app.popup)
        return false;
    return app.popup->window->poll_outside_press(app.mouse_memory);
}

}  // namespace bc::tray
