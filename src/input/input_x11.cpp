// Input synthesis on an X display through the XTEST extension.
//
// Keys are pressed by keycode. A key whose keysym has no keycode in the current layout (a
// character the layout lacks, or a media key of a minimal keymap) is sent through a spare
// keycode, one with no symbols, that is remapped to that keysym while it is in use. Every
// character in flight takes a different spare keycode, and a mapping stays in place for a grace
// period after the key is released: receivers read the keymap when they handle the key event,
// so a mapping changed too early would make them read the wrong character.

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "input/input_x11.hpp"

namespace bc::input {
namespace {

using Clock = std::chrono::steady_clock;

// How long a temporary keycode mapping is kept after its key came up.
constexpr auto remap_grace = std::chrono::milliseconds(250);

// The most button clicks one wheel event becomes. X has no wheel data: a turn is sent as clicks
// of buttons 4 and 5, and a turn of millions of notches would flood the display for minutes.
constexpr std::int64_t max_wheel_clicks = 10000;

// --- Xlib error handling ----------------------------------------------------------------------
// Xlib's handlers are process-wide and its defaults end the process (a protocol error, or a
// connection that breaks). Ours ignore what happens on our own connections and pass everything
// else on to the handler that was installed before. Another part of the process (the tray's
// toolkit) may install its own later; ours are put back in front of it at each operation.

std::mutex handlers_mutex;
std::set<Display*> our_displays;
XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_error_handler = nullptr;

bool is_ours(Display* dpy) {
    std::lock_guard lock(handlers_mutex);
    return our_displays.contains(dpy);
}

int on_x_error(Display* dpy, XErrorEvent* event) {
    if (is_ours(dpy))
        return 0;
    XErrorHandler previous;
    {
        std::lock_guard lock(handlers_mutex);
        previous = previous_error_handler;
    }
    return previous ? previous(dpy, event) : 0;
}

int on_x_io_error(Display* dpy) {
    // For our connections the per-display exit handler marks the backend lost and Xlib
    // carries on with the display unusable.
    if (is_ours(dpy))
        return 0;
    XIOErrorHandler previous;
    {
        std::lock_guard lock(handlers_mutex);
        previous = previous_io_error_handler;
    }
    return previous ? previous(dpy) : 0;
}

void install_error_handlers() {
    XErrorHandler error = XSetErrorHandler(on_x_error);
    XIOErrorHandler io = XSetIOErrorHandler(on_x_io_error);
    std::lock_guard lock(handlers_mutex);
    if (error != on_x_error)
        previous_error_handler = error;
    if (io != on_x_io_error)
        previous_io_error_handler = io;
}

// --- Keysyms -----------------------------------------------------------------------------------

KeySym named_keysym(NamedKey key) {
    switch (key) {
        case NamedKey::up:
            return XK_Up;
        case NamedKey::down:
            return XK_Down;
        case NamedKey::left:
            return XK_Left;
        case NamedKey::right:
            return XK_Right;
        case NamedKey::home:
            return XK_Home;
        case NamedKey::end:
            return XK_End;
        case NamedKey::page_up:
            return XK_Page_Up;
        case NamedKey::page_down:
            return XK_Page_Down;
        case NamedKey::enter:
            return XK_Return;
        case NamedKey::space:
            return XK_space;
        case NamedKey::tab:
            return XK_Tab;
        case NamedKey::backspace:
            return XK_BackSpace;
        case NamedKey::del:
            return XK_Delete;
        case NamedKey::escape:
            return XK_Escape;
        case NamedKey::shift:
            return XK_Shift_L;
        case NamedKey::control:
            return XK_Control_L;
        case NamedKey::alt:
            return XK_Alt_L;
        case NamedKey::meta:
            return XK_Super_L;
        case NamedKey::media_play_pause:
            return XF86XK_AudioPlay;
        case NamedKey::media_next_track:
            return XF86XK_AudioNext;
        case NamedKey::media_prev_track:
            return XF86XK_AudioPrev;
        case NamedKey::volume_mute:
            return XF86XK_AudioMute;
        case NamedKey::volume_up:
            return XF86XK_AudioRaiseVolume;
        case NamedKey::volume_down:
            return XF86XK_AudioLowerVolume;
        default:  // F1 to F12
            return XK_F1 + (static_cast<int>(key) - static_cast<int>(NamedKey::f1));
    }
}

// The keysym of a character: the terminal keys for the ASCII control characters they produce
// (a typed line break is Return), Latin-1 keysyms below U+0100, Unicode keysyms above.
KeySym character_keysym(char32_t c) {
    switch (c) {
        case 0x08:
            return XK_BackSpace;
        case 0x09:
            return XK_Tab;
        case 0x0A:
        case 0x0D:
            return XK_Return;
        case 0x1B:
            return XK_Escape;
        case 0x7F:
            return XK_Delete;
        default:
            break;
    }
    if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c < 0x100))
        return c;
    return 0x01000000 | c;
}

unsigned button_number(MouseButton button) {
    switch (button) {
        case MouseButton::left:
            return 1;
        case MouseButton::middle:
            return 2;
        case MouseButton::right:
            return 3;
    }
    return 1;
}

// Where a keysym may sit in the layout for a key to produce it.
enum class Level { any, first };

// Pending high surrogates of text being typed, per calling thread (each operation runs on one
// thread).
thread_local char16_t pending_high_surrogate = 0;

// --- The backend -------------------------------------------------------------------------------

class X11InputBackend final : public InputBackend {
  public:
    X11InputBackend(std::optional<std::string> display, std::optional<std::string> wayland)
        : display_name_(std::move(display)), wayland_name_(std::move(wayland)) {}

    ~X11InputBackend() override {
        std::lock_guard lock(mutex_);
        if (dpy_ && !broken_) {
            for (Spare& spare : spares_)
                restore(spare);
            XSync(dpy_, False);
        }
        disconnect();
    }

    Result<void> ready() override {
        std::lock_guard lock(mutex_);
        if (display_name_ && !display_name_->empty())
            install_error_handlers();
        return connect();
    }

    Result<void> move_pointer_by(std::int32_t delta_x, std::int32_t delta_y) override {
        std::lock_guard lock(mutex_);
        if (auto ok = usable(); !ok)
            return ok;
        Window root = 0, child = 0;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned mask = 0;
        XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &root_x, &root_y, &win_x,
                      &win_y, &mask);
        int screen = DefaultScreen(dpy_);
        for (int i = 0; i < ScreenCount(dpy_); ++i) {
            if (RootWindow(dpy_, i) == root)
                screen = i;
        }
        // The position goes over the wire as 16 bits: keep it on the screen, where the server
        // would put it anyway.
        const auto clamp = [](std::int64_t v, int size) {
            return static_cast<int>(std::clamp<std::int64_t>(v, 0, std::max(size, 1) - 1));
        };
        const int x = clamp(std::int64_t{root_x} + delta_x, DisplayWidth(dpy_, screen));
        const int y = clamp(std::int64_t{root_y} + delta_y, DisplayHeight(dpy_, screen));
        XTestFakeMotionEvent(dpy_, screen, x, y, CurrentTime);
        sync();
        return usable();
    }

    void button_down(MouseButton button) override { send_button(button_number(button), true); }
    void button_up(MouseButton button) override { send_button(button_number(button), false); }

    void wheel(std::int32_t delta) override {
        if (delta == 0)
            return;
        // Button 4 turns the wheel away from the user, button 5 toward the user.
        const unsigned button = delta > 0 ? 4 : 5;
        const std::int64_t clicks = std::clamp<std::int64_t>(
            std::llabs(std::int64_t{delta}) / wheel_notch, 1, max_wheel_clicks);
        std::lock_guard lock(mutex_);
        if (!usable())
            return;
        for (std::int64_t i = 0; i < clicks; ++i) {
            XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
            XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
        }
        sync();
    }

    void key_down(const Key& key) override {
        if (const NamedKey* named = key.as_named()) {
            press(named_keysym(*named), Level::any);
        } else {
            press(character_keysym(*key.as_character()), Level::first);
        }
    }

    void key_up(const Key& key) override {
        if (const NamedKey* named = key.as_named()) {
            release(named_keysym(*named));
        } else {
            release(character_keysym(*key.as_character()));
        }
    }

    void unicode_down(char16_t unit) override {
        if (unit >= 0xD800 && unit < 0xDC00) {
            pending_high_surrogate = unit;
            return;
        }
        if (unit >= 0xDC00 && unit < 0xE000) {
            // The character is complete with its low surrogate: X has no key-down-only form of
            // text, so it is clicked here.
            if (pending_high_surrogate == 0)
                return;
            const char32_t c = 0x10000 + ((char32_t{pending_high_surrogate} - 0xD800) << 10) +
                               (char32_t{unit} - 0xDC00);
            pending_high_surrogate = 0;
            const KeySym sym = character_keysym(c);
            press(sym, Level::first);
            release(sym);
            return;
        }
        press(character_keysym(unit), Level::first);
    }

    void unicode_up(char16_t unit) override {
        if (unit >= 0xD800 && unit < 0xE000)
            return;
        release(character_keysym(unit));
    }

    void pause(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }

    Result<void> finish() override {
        pending_high_surrogate = 0;
        std::unique_lock lock(mutex_);
        if (auto ok = usable(); !ok)
            return ok;
        // Wait until the spare keycodes released so far are past their grace period.
        Clock::time_point latest{};
        bool any = false;
        for (const Spare& spare : spares_) {
            if (spare.held == 0 && spare.mapped != NoSymbol) {
                latest = std::max(latest, spare.released + remap_grace);
                any = true;
            }
        }
        if (!any)
            return {};
        lock.unlock();
        std::this_thread::sleep_until(latest);
        lock.lock();
        if (auto ok = usable(); !ok)
            return ok;
        const auto now = Clock::now();
        for (Spare& spare : spares_) {
            if (spare.held == 0 && spare.released + remap_grace <= now)
                restore(spare);
        }
        sync();
        return usable();
    }

  private:
    struct Spare {
        KeyCode code = 0;
        KeySym mapped = NoSymbol;  // what it produces now; NoSymbol when restored
        int held = 0;              // keys down on it
        Clock::time_point released{};
        std::uint64_t last_used = 0;
    };
    struct Pressed {
        KeySym sym;
        KeyCode code;
        int count;
    };

    // Opens the display when needed (again after a lost connection). Caller holds mutex_.
    Result<void> connect() {
        if (dpy_ && !broken_)
            return {};
        disconnect();
        if (!display_name_ || display_name_->empty()) {
            if (wayland_name_ && !wayland_name_->empty()) {
                return fail(
                    "input is unavailable: this is a Wayland session without an X display "
                    "(WAYLAND_DISPLAY is set, DISPLAY is not)",
                    ErrorKind::unavailable);
            }
            return fail("input is unavailable: no X display (DISPLAY is not set)",
                        ErrorKind::unavailable);
        }
        Display* dpy = XOpenDisplay(display_name_->c_str());
        if (!dpy) {
            return fail(
                "input is unavailable: cannot open the X display \"" + *display_name_ + "\"",
                ErrorKind::unavailable);
        }
        {
            std::lock_guard lock(handlers_mutex);
            our_displays.insert(dpy);
        }
        XSetIOErrorExitHandler(dpy, on_connection_lost, this);
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
            dpy_ = dpy;
            disconnect();
            return fail("input is unavailable: the X display \"" + *display_name_ +
                            "\" has no XTEST extension",
                        ErrorKind::unavailable);
        }
        dpy_ = dpy;
        broken_ = false;
        find_spares();
        if (broken_)
            return lost();
        return {};
    }

    void disconnect() {
        if (!dpy_)
            return;
        Display* dpy = std::exchange(dpy_, nullptr);
        XCloseDisplay(dpy);
        std::lock_guard lock(handlers_mutex);
        our_displays.erase(dpy);
        spares_.clear();
        pressed_.clear();
    }

    // Called by Xlib when the connection breaks; Xlib then leaves the display unusable instead
    // of ending the process.
    static void on_connection_lost(Display*, void* self) {
        static_cast<X11InputBackend*>(self)->broken_ = true;
    }

    std::unexpected<Error> lost() const {
        return fail("input is unavailable: the connection to the X display \"" +
                        display_name_.value_or("") + "\" was lost",
                    ErrorKind::unavailable);
    }

    Result<void> usable() const {
        if (!dpy_)
            return fail("input is unavailable: the X display is not open", ErrorKind::unavailable);
        if (broken_)
            return lost();
        return {};
    }

    // Waits until the server has handled everything sent, and drops the events Xlib queued for
    // us (keymap notifications) so that the queue does not grow.
    void sync() {
        XSync(dpy_, False);
        while (!broken_ && XPending(dpy_) > 0) {
            XEvent event;
            XNextEvent(dpy_, &event);
            if (event.type == MappingNotify)
                XRefreshKeyboardMapping(&event.xmapping);
        }
    }

    struct Keymap {
        int min = 0;
        int per = 0;
        int count = 0;
        KeySym* syms = nullptr;

        ~Keymap() {
            if (syms)
                XFree(syms);
        }
        KeySym at(int code, int index) const {
            return syms[static_cast<std::size_t>(code - min) * per + index];
        }
    };

    void read_keymap(Keymap& map) {
        int min = 0, max = 0;
        XDisplayKeycodes(dpy_, &min, &max);
        map.min = min;
        map.count = max - min + 1;
        map.syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min), map.count, &map.per);
        if (!map.syms)
            map.count = 0;
    }

    void find_spares() {
        Keymap map;
        read_keymap(map);
        for (int code = map.min; code < map.min + map.count; ++code) {
            bool empty = true;
            for (int i = 0; i < map.per; ++i)
                empty = empty && map.at(code, i) == NoSymbol;
            if (empty)
                spares_.push_back(Spare{static_cast<KeyCode>(code)});
        }
    }

    Spare* spare_for(KeyCode code) {
        for (Spare& spare : spares_) {
            if (spare.code == code)
                return &spare;
        }
        return nullptr;
    }

    // The layout's keycode for a keysym, or 0. Spare keycodes are not part of the layout.
    KeyCode layout_keycode(const Keymap& map, KeySym sym, Level level) {
        for (int code = map.min; code < map.min + map.count; ++code) {
            if (spare_for(static_cast<KeyCode>(code)))
                continue;
            const int levels = level == Level::first ? 1 : map.per;
            for (int i = 0; i < levels; ++i) {
                if (map.at(code, i) == sym)
                    return static_cast<KeyCode>(code);
            }
        }
        return 0;
    }

    // A spare keycode that produces `sym`: one already mapped to it, else the least recently
    // used free one, remapped. Returns 0 when every spare is held.
    KeyCode spare_keycode(const Keymap& map, KeySym sym) {
        for (Spare& spare : spares_) {
            if (spare.mapped == sym)
                return spare.code;
        }
        Spare* best = nullptr;
        for (Spare& spare : spares_) {
            if (spare.held != 0)
                continue;
            // Someone else may have mapped it since we looked: it is no longer spare then.
            const KeySym now = map.count ? map.at(spare.code, 0) : NoSymbol;
            if (now != NoSymbol && now != spare.mapped)
                continue;
            if (!best || spare.last_used < best->last_used)
                best = &spare;
        }
        if (!best)
            return 0;
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(dpy_, best->code, 2, syms, 1);
        best->mapped = sym;
        sync();
        return best->code;
    }

    void restore(Spare& spare) {
        if (spare.mapped == NoSymbol)
            return;
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(dpy_, spare.code, 1, &none, 1);
        spare.mapped = NoSymbol;
    }

    void press(KeySym sym, Level level) {
        std::lock_guard lock(mutex_);
        if (!usable())
            return;
        for (Pressed& p : pressed_) {
            if (p.sym == sym) {
                ++p.count;
                XTestFakeKeyEvent(dpy_, p.code, True, CurrentTime);
                sync();
                return;
            }
        }
        Keymap map;
        read_keymap(map);
        KeyCode code = layout_keycode(map, sym, level);
        if (code == 0)
            code = spare_keycode(map, sym);
        if (code == 0 || broken_)
            return;
        if (Spare* spare = spare_for(code)) {
            ++spare->held;
            spare->last_used = ++use_counter_;
        }
        pressed_.push_back(Pressed{sym, code, 1});
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        sync();
    }

    void release(KeySym sym) {
        std::lock_guard lock(mutex_);
        if (!usable())
            return;
        const auto it = std::find_if(pressed_.begin(), pressed_.end(),
                                     [&](const Pressed& p) { return p.sym == sym; });
        if (it == pressed_.end())
            return;
        XTestFakeKeyEvent(dpy_, it->code, False, CurrentTime);
        sync();
        if (--it->count > 0)
            return;
        if (Spare* spare = spare_for(it->code)) {
            --spare->held;
            spare->released = Clock::now();
        }
        pressed_.erase(it);
    }

    void send_button(unsigned button, bool down) {
        std::lock_guard lock(mutex_);
        if (!usable())
            return;
        XTestFakeButtonEvent(dpy_, button, down ? True : False, CurrentTime);
        sync();
    }

    std::mutex mutex_;
    const std::optional<std::string> display_name_;
    const std::optional<std::string> wayland_name_;
    Display* dpy_ = nullptr;
    bool broken_ = false;  // set from inside Xlib calls made under mutex_
    std::vector<Spare> spares_;
    std::vector<Pressed> pressed_;
    std::uint64_t use_counter_ = 0;
};

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

}  // namespace

std::unique_ptr<InputBackend> make_x11_input_backend(std::optional<std::string> display,
                                                     std::optional<std::string> wayland_display) {
    return std::make_unique<X11InputBackend>(std::move(display), std::move(wayland_display));
}

std::unique_ptr<InputBackend> make_platform_input_backend() {
    return make_x11_input_backend(environment("DISPLAY"), environment("WAYLAND_DISPLAY"));
}

}  // namespace bc::input
