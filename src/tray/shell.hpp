#pragma once
// The desktop shell the tray logic talks to: one event loop on the main thread with deadline
// wake-ups and user events posted from any thread, the notification-area icon with its menu and
// tooltip, Yes/No message boxes, image decoding and the pairing popup window. The Win32 shell
// (shell_windows.cpp) and the Qt shell (shell_qt.cpp) implement it; unit tests drive the tray
// with a fake one and a driven clock.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "tray/popup_placement.hpp"
#include "tray/popup_render.hpp"
#include "tray/tray_icon.hpp"

namespace bc::tray {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

enum class MenuItemKind { plain, check, separator };

// One menu entry. `id` is what a click on it posts as a user event.
struct MenuItem {
    MenuItemKind kind = MenuItemKind::plain;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;  // check items only
};

// What happens to the popup window, already reduced to what the tray acts on: Escape means the
// physical or the logical key; key releases and other keys are not reported.
enum class PopupEvent { resized, close_requested, focus_lost, escape_pressed, redraw_requested };

// Receives the loop's events on the main thread, in the order the loop delivers them.
class LoopHandler {
  public:
    virtual ~LoopHandler() = default;
    virtual void resumed() = 0;
    virtual void user_event(const std::string& menu_id) = 0;
    virtual void popup_event(PopupEvent event) = 0;
    // The loop has drained its queue and is about to sleep until the wake deadline or an event.
    virtual void about_to_wait() = 0;
    virtual void exiting() = 0;
};

// The open pairing popup: borderless, always on top, no taskbar entry. Destroying the object
// destroys the window (safely even from inside one of its own events).
class PopupWindow {
  public:
    virtual ~PopupWindow() = default;
    // The client area in physical pixels.
    virtual PixelSize client_size() const = 0;
    // Moves the window's outer top-left corner (physical screen pixels).
    virtual void move_to(ScreenPoint outer_top_left) = 0;
    // Shows the window, brings it to the foreground with keyboard focus.
    virtual void show_and_focus() = 0;
    virtual void request_redraw() = 0;
    // Puts the picture on screen; called while handling redraw_requested.
    virtual Result<void> present(const PixelBuffer& picture) = 0;
    // The current down-states of the left, right and middle buttons.
    virtual MouseButtons mouse_buttons() = 0;
    // One poll of the outside-click test: true when a left, right or middle press happened
    // outside the window since the last poll. `memory` holds the button states of the last poll
    // (a button already down when the popup opened is not a press) and takes the current ones.
    virtual bool poll_outside_press(MouseButtons& memory) = 0;
};

// A Yes/No question asked from any thread. Blocks the calling thread only, until the person
// answers; true for Yes. Stays usable after the shell has gone (then it never answers, like a
// box left open when the program ends).
class YesNoPrompter {
  public:
    virtual ~YesNoPrompter() = default;
    virtual bool ask(const std::string& caption, const std::string& text) = 0;
};

class Shell {
  public:
    virtual ~Shell() = default;

    // The monotonic clock the loop's deadlines use.
    virtual TimePoint now() = 0;

    // Runs the loop until exit_loop; resumed is delivered first, exiting last.
    virtual Result<void> run(LoopHandler& handler) = 0;
    // The next wake-up without an event; nullopt waits for events only.
    virtual void set_wake_deadline(std::optional<TimePoint> deadline) = 0;
    virtual void exit_loop() = 0;
    // Callable from any thread; a post after the loop has ended is dropped silently.
    virtual void post_user_event(std::string menu_id) = 0;

    // The icon with its tooltip and menu; a click on an enabled item posts its id. Fails when
    // the desktop has no notification area or the image is refused.
    virtual Result<void> create_tray_icon(const TrayIconImage& icon, const std::string& tooltip,
                                          const std::vector<MenuItem>& menu) = 0;
    virtual Result<void> set_tooltip(const std::string& tooltip) = 0;
    virtual void set_item_text(const std::string& id, const std::string& text) = 0;
    virtual void set_item_checked(const std::string& id, bool checked) = 0;
    // The icon's rectangle on screen, when the notification area tells it.
    virtual std::optional<IconRect> tray_icon_rect() = 0;

    // A modal warning box with Yes and No on the loop's thread, always on top; blocks the loop
    // (no wake-ups, no user events) until answered. True for Yes.
    virtual bool ask_yes_no(const std::string& caption, const std::string& text) = 0;
    // The desktop pairing prompt for other threads.
    virtual std::shared_ptr<YesNoPrompter> prompter() = 0;

    virtual ImageDecoder& image_decoder() = 0;

    // The monitors' full bounds in physical pixels (may be empty) and the scale factor of the
    // monitor the popup goes to (1.0 at 96 DPI).
    virtual std::vector<ScreenRect> monitors() = 0;
    virtual double scale_factor() = 0;
    // A hidden popup of `size` physical pixels, owned by the tray icon's window where the
    // platform has one. Its events arrive through LoopHandler::popup_event.
    virtual Result<std::unique_ptr<PopupWindow>> create_popup(const std::string& title,
                                                              PixelSize size) = 0;
};

// The shell of this platform. Linux: fails with a clear text when there is no display only when
// the tray icon is created, so the tray's start-up reports it as its own failure.
Result<std::unique_ptr<Shell>> make_platform_shell();

// Linux: the Qt shell lives in a module of its own beside the executable, loaded only when the
// tray starts, so the headless server never maps Qt. The module exports one C entry point of
// this type under kQtShellEntry; it stores the shell, or why there is none, in `out`.
using ShellResult = Result<std::unique_ptr<Shell>>;
using MakeShellEntry = void (*)(ShellResult* out);
inline constexpr char kQtShellModule[] = "belvoran-companion-qt.so";
inline constexpr char kQtShellEntry[] = "belvoran_make_qt_shell";

}  // namespace bc::tray
