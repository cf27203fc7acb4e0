/*
 * Implements RawClicks over a private Xlib connection. The constructor subscribes the root window
 * to XInput2 raw button presses from all master devices. buttons() and pointer() query the pointer
 * directly on each call. take_presses() drains the connection's event queue and reports whether
 * any left, middle or right press arrived. Setup stops at the first failing step and leaves raw
 * false, so take_presses returns false; buttons() and pointer() still work whenever the display
 * opened.
 */
#include "tray/raw_clicks_x11.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace bc::tray {

struct RawClicks::Impl {
    Display* display = nullptr;
    int xi_opcode = -1;
    bool raw = false;

    Impl() {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        int event = 0, error = 0;
        if (!XQueryExtension(display, "XInputExtension", &xi_opcode, &event, &error))
            return;
        // Asks for XInput 2.0. A server without it makes this call fail, which leaves raw false.
        int major = 2, minor = 0;
        if (XIQueryVersion(display, &major, &minor) != Success)
            return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask{};
        mask.deviceid = XIAllMasterDevices;
        mask.mask_len = sizeof(bits);
        mask.mask = bits;
        // XSync flushes the selection request and waits until the server has processed it.
        raw = XISelectEvents(display, DefaultRootWindow(display), &mask, 1) == Success;
        XSync(display, False);
    }
    ~Impl() {
        if (display)
            XCloseDisplay(display);
    }
};

RawClicks::RawClicks() : impl_(std::make_unique<Impl>()) {}
RawClicks::~RawClicks() = default;

bool RawClicks::raw_events_available() const {
    return impl_->raw;
}

MouseButtons RawClicks::buttons() {
    MouseButtons b;
    if (!impl_->display)
        return b;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // When XQueryPointer returns False, every button is reported as up.
    if (XQueryPointer(impl_->display, DefaultRootWindow(impl_->display), &root, &child, &rx, &ry,
                      &wx, &wy, &mask)) {
        b.left = (mask & Button1Mask) != 0;
        b.middle = (mask & Button2Mask) != 0;
        b.right = (mask & Button3Mask) != 0;
    }
    return b;
}

std::optional<ScreenPoint> RawClicks::pointer() {
    if (!impl_->display)
        return std::nullopt;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(impl_->display, DefaultRootWindow(impl_->display), &root, &child, &rx, &ry,
                       &wx, &wy, &mask)) {
        return std::nullopt;
    }
    // These are root-window coordinates, the same space as the screen positions used for the
    // popup.
    return ScreenPoint{rx, ry};
}

bool RawClicks::take_presses() {
    if (!impl_->raw)
        return false;
    bool pressed = false;
    Display* d = impl_->display;
    // XPending does not block. Everything queued since the last call is drained and merged into
    // one flag, and events of other kinds are dropped.
    while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        XGenericEventCookie* cookie = &ev.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != impl_->xi_opcode)
            continue;
        // A failed XGetEventData retrieved no data, so there is nothing for XFreeEventData to
        // release.
        if (!XGetEventData(d, cookie))
            continue;
        if (cookie->evtype == XI_RawButtonPress) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            // 1 left, 2 middle, 3 right; 4 to 7 are wheel steps, not presses.
            if (raw->detail >= 1 && raw->detail <= 3)
                pressed = true;
        }
        XFreeEventData(d, cookie);
    }
    return pressed;
}

}  // namespace bc::tray
