// The XTest backend against a real X server (the lane runs it under Xvfb): a window of the test
// observes what the backend sends.

// GoogleTest before Xlib: Xlib's macros (None, Bool, ...) would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/XF86keysym.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "input/input.hpp"
#include "input/input_x11.hpp"

extern char** environ;

namespace bc::input {
namespace {

using namespace std::chrono_literals;

struct KeyEvent {
    bool press;
    KeySym sym;        // as the receiver reads it, with the modifier state of the event
    KeySym first_sym;  // the key's first-level keysym
    unsigned keycode;

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

struct ButtonEvent {
    bool press;
    unsigned button;

    friend bool operator==(const ButtonEvent&, const ButtonEvent&) = default;
};

std::ostream& operator<<(std::ostream& os, const KeyEvent& e) {
    return os << (e.press ? "press " : "release ") << std::hex << "0x" << e.sym << " (0x"
              << e.first_sym << ")" << std::dec;
}
std::ostream& operator<<(std::ostream& os, const ButtonEvent& e) {
    return os << (e.press ? "press " : "release ") << e.button;
}

// The character a keysym stands for (0 for keys that are no character).
char32_t keysym_character(KeySym sym) {
    if ((sym >= 0x20 && sym < 0x7F) || (sym >= 0xA0 && sym < 0x100))
        return sym;
    if ((sym & 0xFF000000) == 0x01000000)
        return sym & 0x00FFFFFF;
    if (sym == XK_EuroSign)
        return 0x20AC;
    return 0;
}

// A focused window of the test's own connection that records key and button events.
class TestWindow {
  public:
    TestWindow() {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name)
            return;
        dpy_ = XOpenDisplay(name);
        if (!dpy_)
            return;
        const int screen = DefaultScreen(dpy_);
        window_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, 400, 300, 0,
                                      BlackPixel(dpy_, screen), WhitePixel(dpy_, screen));
        XSelectInput(dpy_, window_,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                         StructureNotifyMask);
        XMapRaised(dpy_, window_);
        XEvent event;
        do {
            XWindowEvent(dpy_, window_, StructureNotifyMask, &event);
        } while (event.type != MapNotify);
        XSetInputFocus(dpy_, window_, RevertToParent, CurrentTime);
        XWarpPointer(dpy_, None, window_, 0, 0, 0, 0, 200, 150);
        XSync(dpy_, True);
    }
    ~TestWindow() {
        if (dpy_)
            XCloseDisplay(dpy_);
    }

    Display* display() const { return dpy_; }

    void warp(int x, int y) {
        XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, x, y);
        XSync(dpy_, False);
    }

    std::pair<int, int> pointer() {
        Window root, child;
        int x = 0, y = 0, wx, wy;
        unsigned mask;
        XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &x, &y, &wx, &wy, &mask);
        return {x, y};
    }

    // Runs `send` on another thread while reading events, as a live receiver would, until
    // `send` is done and no event has come for a short while.
    void record_while(const std::function<void()>& send) {
        keys.clear();
        buttons.clear();
        std::atomic<bool> done = false;
        std::thread sender([&] {
            send();
            done = true;
        });
        auto quiet_since = std::chrono::steady_clock::now();
        const auto deadline = quiet_since + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (XPending(dpy_) == 0) {
                if (done && std::chrono::steady_clock::now() - quiet_since > 200ms)
                    break;
                pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
                poll(&fd, 1, 10);
                continue;
            }
            XEvent event;
            XNextEvent(dpy_, &event);
            quiet_since = std::chrono::steady_clock::now();
            switch (event.type) {
                case MappingNotify:
                    XRefreshKeyboardMapping(&event.xmapping);
                    break;
                case KeyPress:
                case KeyRelease: {
                    char text[16];
                    KeySym sym = NoSymbol;
                    XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
                    keys.push_back(KeyEvent{event.type == KeyPress, sym,
                                            XLookupKeysym(&event.xkey, 0), event.xkey.keycode});
                    break;
                }
                case ButtonPress:
                case ButtonRelease:
                    buttons.push_back(ButtonEvent{event.type == ButtonPress, event.xbutton.button});
                    break;
                default:
                    break;
            }
        }
        sender.join();
    }

    // The characters of the key presses, in order.
    std::u32string typed() const {
        std::u32string out;
        for (const KeyEvent& k : keys) {
            if (k.press)
                out.push_back(keysym_character(k.sym));
        }
        return out;
    }

    std::vector<KeyEvent> keys;
    std::vector<ButtonEvent> buttons;

  private:
    Display* dpy_ = nullptr;
    Window window_ = 0;
};

class X11Input : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "the X11 lane needs an X display: run it through scripts/run-x11-lane.sh";
        ASSERT_NE(window.display(), nullptr) << "cannot open the X display";
        ASSERT_TRUE(backend->ready()) << backend->ready().error().text;
    }

    TestWindow window;
    std::unique_ptr<InputBackend> backend = make_platform_input_backend();
};

TEST_F(X11Input, MovesThePointerByTheDeltasAndStopsAtTheScreenEdge) {
    const int width = DisplayWidth(window.display(), DefaultScreen(window.display()));
    const int height = DisplayHeight(window.display(), DefaultScreen(window.display()));
    window.warp(100, 100);
    ASSERT_TRUE(move_pointer(*backend, 25, -40));
    EXPECT_EQ(window.pointer(), std::make_pair(125, 60));
    ASSERT_TRUE(move_pointer(*backend, -5, 0));
    EXPECT_EQ(window.pointer(), std::make_pair(120, 60));
    ASSERT_TRUE(move_pointer(*backend, std::numeric_limits<std::int32_t>::max(),
                             std::numeric_limits<std::int32_t>::max()));
    EXPECT_EQ(window.pointer(), std::make_pair(width - 1, height - 1));
    ASSERT_TRUE(move_pointer(*backend, std::numeric_limits<std::int32_t>::min(), -70000));
    EXPECT_EQ(window.pointer(), std::make_pair(0, 0));
}

TEST_F(X11Input, ClicksButtonsAndTurnsTheWheelTowardTheUserForUp) {
    window.warp(200, 150);
    window.record_while([&] {
        ASSERT_TRUE(click_mouse(*backend, MouseButton::left, true));
        ASSERT_TRUE(click_mouse(*backend, MouseButton::right, false));
        ASSERT_TRUE(click_mouse(*backend, MouseButton::middle, false));
        ASSERT_TRUE(scroll_wheel(*backend, ScrollDirection::up, 2));
        ASSERT_TRUE(scroll_wheel(*backend, ScrollDirection::down, -1));
    });
    const std::vector<ButtonEvent> expected = {
        {true, 1},  {false, 1}, {true, 1},  {false, 1}, {true, 3},  {false, 3}, {true, 2},
        {false, 2}, {true, 5},  {false, 5}, {true, 5},  {false, 5}, {true, 4},  {false, 4},
    };
    EXPECT_EQ(window.buttons, expected);
}

TEST_F(X11Input, CombinationPressesModifiersClicksTheKeyAndReleasesInReverse) {
    window.record_while([&] { ASSERT_TRUE(press_key_combination(*backend, "Ctrl+Shift+T")); });
    ASSERT_EQ(window.keys.size(), 6u);
    const KeySym order[] = {XK_Control_L, XK_Shift_L, XK_t, XK_t, XK_Shift_L, XK_Control_L};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(window.keys[i].press, i < 3) << i;
        EXPECT_EQ(window.keys[i].first_sym, order[i]) << i;
    }
    EXPECT_EQ(window.keys[2].sym, XK_T);  // read with Control and Shift down

    // A failed combination leaves nothing pressed.
    window.record_while([&] {
        EXPECT_EQ(press_key_combination(*backend, "alt+foo").error().text, "unsupported key: foo");
    });
    ASSERT_EQ(window.keys.size(), 2u);
    EXPECT_EQ(window.keys[0], (KeyEvent{true, XK_Alt_L, XK_Alt_L, window.keys[0].keycode}));
    EXPECT_FALSE(window.keys[1].press);
}

TEST_F(X11Input, TypesCharactersTheLayoutLacksAndRestoresTheKeymapAfterwards) {
    Display* dpy = window.display();
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(dpy, &min, &max);
    const auto keymap = [&] {
        KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
        std::vector<KeySym> out(syms, syms + static_cast<std::size_t>(max - min + 1) * per);
        XFree(syms);
        return out;
    };
    const std::vector<KeySym> before = keymap();

    window.record_while([&] { ASSERT_TRUE(type_text(*backend, "aé€B \U0001F600z")); });
    EXPECT_EQ(window.typed(), U"aé€B \U0001F600z");
    // Every press has its release.
    std::size_t presses = 0;
    for (const KeyEvent& k : window.keys)
        presses += k.press ? 1 : 0;
    EXPECT_EQ(presses * 2, window.keys.size());

    EXPECT_EQ(keymap(), before);
}

TEST_F(X11Input, ConcurrentTextUsesOneSpareKeycodePerCharacterInFlight) {
    window.record_while([&] {
        std::thread other([&] { ASSERT_TRUE(type_text(*backend, "ééééé")); });
        ASSERT_TRUE(type_text(*backend, "€ñ€ñ€"));
        other.join();
    });
    std::u32string typed = window.typed();
    std::u32string expected = U"éééééñ€ñ€€";
    std::sort(typed.begin(), typed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(typed, expected);
}

TEST_F(X11Input, CharacterKeyInACombination) {
    window.record_while([&] { ASSERT_TRUE(press_key_combination(*backend, "ctrl+é")); });
    ASSERT_EQ(window.keys.size(), 4u);
    EXPECT_EQ(window.keys[0].first_sym, XK_Control_L);
    EXPECT_EQ(keysym_character(window.keys[1].sym), U'é');
    EXPECT_EQ(window.keys[3].first_sym, XK_Control_L);
}

TEST_F(X11Input, MediaKeysArriveAsTheirKeysyms) {
    const struct {
        MediaAction action;
        KeySym sym;
    } cases[] = {
        {MediaAction::play_pause, XF86XK_AudioPlay},
        {MediaAction::next, XF86XK_AudioNext},
        {MediaAction::previous, XF86XK_AudioPrev},
        {MediaAction::mute, XF86XK_AudioMute},
        {MediaAction::volume_up, XF86XK_AudioRaiseVolume},
        {MediaAction::volume_down, XF86XK_AudioLowerVolume},
    };
    for (const auto& c : cases) {
        window.record_while([&] { ASSERT_TRUE(press_media_key(*backend, c.action)); });
        ASSERT_EQ(window.keys.size(), 2u);
        EXPECT_TRUE(window.keys[0].press);
        EXPECT_EQ(window.keys[0].sym, c.sym);
        EXPECT_FALSE(window.keys[1].press);
        EXPECT_EQ(window.keys[1].sym, c.sym);
    }
}

TEST_F(X11Input, NamedKeysArriveAsTheirKeysyms) {
    const struct {
        const char* name;
        KeySym sym;
    } cases[] = {
        {"up", XK_Up},       {"pagedown", XK_Page_Down},  {"enter", XK_Return}, {"esc", XK_Escape},
        {"del", XK_Delete},  {"backspace", XK_BackSpace}, {"meta", XK_Super_L}, {"f12", XK_F12},
        {"space", XK_space},
    };
    for (const auto& c : cases) {
        window.record_while([&] { ASSERT_TRUE(press_key_combination(*backend, c.name)); });
        ASSERT_EQ(window.keys.size(), 2u) << c.name;
        EXPECT_EQ(window.keys[0].first_sym, c.sym) << c.name;
    }
}

// A private X server that the test can take away.
class PrivateXServer {
  public:
    PrivateXServer() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // The server writes the display number and a line break once it accepts clients.
        std::string number;
        while (pid_) {
            pollfd p{fds[0], POLLIN, 0};
            char c;
            if (poll(&p, 1, 10000) != 1 || read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number.push_back(c);
        }
        if (!number.empty())
            name_ = ":" + number;
        close(fds[0]);
    }
    ~PrivateXServer() { stop(); }

    void stop() {
        if (pid_ == 0)
            return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = 0;
    std::string name_;
};

TEST(X11InputConnection, ALostDisplayIsReportedAndTheProcessLivesOn) {
    PrivateXServer server;
    ASSERT_FALSE(server.name().empty()) << "could not start Xvfb";
    auto backend = make_x11_input_backend(server.name(), std::nullopt);
    const auto first = type_text(*backend, "\u00e9");
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_TRUE(move_pointer(*backend, 3, 3));

    server.stop();
    const auto typed = type_text(*backend, "x");
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().kind, ErrorKind::unavailable);
    EXPECT_EQ(typed.error().text, "input is unavailable: the connection to the X display \"" +
                                      server.name() + "\" was lost");
    // The next request tries the display again.
    EXPECT_EQ(click_mouse(*backend, MouseButton::left, false).error().text,
              "input is unavailable: cannot open the X display \"" + server.name() + "\"");
}

}  // namespace
}  // namespace bc::input
