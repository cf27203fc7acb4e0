/*
 * Lets the tray tests drive a Shell without a desktop. Each fake keeps its inputs and records in
 * public fields that a test sets and reads directly. FakeShell::run plays the event loop on one
 * thread: it delivers posted ids, calls about_to_wait and the test's on_wait hook, then moves the
 * clock to the wake deadline instead of sleeping. Each create_popup makes a new FakePopupState,
 * shared by the returned FakePopup and FakeShell::popup, so a test can still read it after the
 * window is destroyed, and alive tells whether it has been.
 */
#pragma once
// A shell without a desktop for the tray's unit tests: a driven clock, recorded icon, menu,
// tooltip and wake-ups, scripted message-box answers and a fake popup window.

#include <deque>
#include <map>
#include <mutex>

#include "tray/shell.hpp"

namespace bc::test {

using namespace bc::tray;

struct FakePopupState {
    bool alive = true;
    bool shown = false;
    int redraw_requests = 0;
    int presents = 0;
    ScreenPoint position;
    // Only a default: create_popup overwrites it with the size it is asked for.
    PixelSize size{280, 336};
    MouseButtons buttons;              // what mouse_buttons() reports
    // An empty queue means no press outside the popup.
    std::deque<bool> outside_presses;  // answers of poll_outside_press, in order
    std::optional<std::string> present_error;
    PixelBuffer last_picture;
};

class FakePopup : public PopupWindow {
  public:
    explicit FakePopup(std::shared_ptr<FakePopupState> s) : s_(std::move(s)) {}
    ~FakePopup() override { s_->alive = false; }
    PixelSize client_size() const override { return s_->size; }
    void move_to(ScreenPoint p) override { s_->position = p; }
    void show_and_focus() override { s_->shown = true; }
    void request_redraw() override { ++s_->redraw_requests; }
    Result<void> present(const PixelBuffer& picture) override {
        if (s_->present_error)
            return fail(*s_->present_error);
        ++s_->presents;
        s_->last_picture = picture;
        return {};
    }
    MouseButtons mouse_buttons() override { return s_->buttons; }
    bool poll_outside_press(MouseButtons& memory) override {
        // memory is set to the current buttons on every call, whether or not a press is reported.
        memory = s_->buttons;
        if (s_->outside_presses.empty())
            return false;
        bool v = s_->outside_presses.front();
        s_->outside_presses.pop_front();
        return v;
    }

  private:
    std::shared_ptr<FakePopupState> s_;
};

class FakeDecoder : public ImageDecoder {
  public:
    std::optional<std::string> error;
    std::vector<ImageFormat> calls;
    Result<RgbaImage> decode(std::span<const std::uint8_t>, ImageFormat format) override {
        calls.push_back(format);
        if (error)
            return fail(*error);
        RgbaImage img;
        img.width = 2;
        img.height = 2;
        // A 2 x 2 image at 4 bytes per pixel takes 16 bytes, all set to 0x7f; the input bytes are
        // ignored.
        img.rgba.assign(16, 0x7f);
        return img;
    }
};

class FakeShell : public Shell {
  public:
    // Starts 1000 hours past the TimePoint epoch. It moves only when a test sets it or when run
    // reaches a deadline.
    TimePoint clock{std::chrono::hours(1000)};
    std::optional<TimePoint> deadline;
    bool exit_requested = false;
    std::deque<std::string> posted;

    bool icon_created = false;
    std::optional<std::string> icon_error;
    std::optional<std::string> tooltip_error;
    TrayIconImage icon;
    std::vector<MenuItem> menu;
    std::vector<std::string> tooltips;
    std::map<std::string, std::string> item_text;
    std::map<std::string, bool> item_checked;
    std::optional<IconRect> icon_rect;

    std::deque<bool> answers;  // ask_yes_no answers; No when empty
    std::vector<std::pair<std::string, std::string>> asked;

    FakeDecoder decoder;
    std::vector<ScreenRect> screens{{0, 0, 1920, 1080}};
    double scale = 1.0;
    std::optional<std::string> popup_error;
    std::shared_ptr<FakePopupState> popup;  // the last created
    int popups_created = 0;

    TimePoint now() override { return clock; }
    Result<void> run(LoopHandler& handler) override {
        handler.resumed();
        while (!exit_requested) {
            // exit_requested is checked before each event, so a handler that calls exit_loop stops
            // delivery of the rest of the queue.
            while (!posted.empty() && !exit_requested) {
                auto id = posted.front();
                posted.pop_front();
                handler.user_event(id);
            }
            if (exit_requested)
                break;
            handler.about_to_wait();
            if (on_wait)
                on_wait();
            // The clock jumps only when nothing is queued, and std::max keeps it from going
            // backward. The loop ends only after something calls exit_loop, so on_wait or a
            // handler must call it eventually.
            if (deadline && posted.empty())
                clock = std::max(clock, *deadline);
        }
        // exiting is called once after the loop ends, just as resumed is called once before it
        // starts.
        handler.exiting();
        return {};
    }
    std::function<void()> on_wait;  // a test's step each time the loop would sleep

    void set_wake_deadline(std::optional<TimePoint> d) override { deadline = d; }
    void exit_loop() override { exit_requested = true; }
    void post_user_event(std::string id) override { posted.push_back(std::move(id)); }

    Result<void> create_tray_icon(const TrayIconImage& image, const std::string& tooltip,
                                  const std::vector<MenuItem>& items) override {
        if (icon_error)
            return fail(*icon_error);
        icon_created = true;
        icon = image;
        // The creation tooltip becomes the first entry of tooltips. tooltip() returns the newest
        // entry and needs at least one to exist.
        tooltips.push_back(tooltip);
        menu = items;
        // Separators get no entries, and only check items go into item_checked. Later
        // set_item_text and set_item_checked calls change these maps, while menu keeps the items
        // as they were created.
        for (const auto& i : items) {
            if (i.kind == MenuItemKind::separator)
                continue;
            item_text[i.id] = i.text;
            if (i.kind == MenuItemKind::check)
                item_checked[i.id] = i.checked;
        }
        return {};
    }
    Result<void> set_tooltip(const std::string& t) override {
        if (tooltip_error)
            return fail(*tooltip_error);
        tooltips.push_back(t);
        return {};
    }
    void set_item_text(const std::string& id, const std::string& t) override { item_text[id] = t; }
    void set_item_checked(const std::string& id, bool c) override { item_checked[id] = c; }
    std::optional<IconRect> tray_icon_rect() override { return icon_rect; }

    bool ask_yes_no(const std::string& caption, const std::string& text) override {
        asked.emplace_back(caption, text);
        if (answers.empty())
            return false;
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    std::shared_ptr<YesNoPrompter> prompter() override { return nullptr; }
    ImageDecoder& image_decoder() override { return decoder; }
    std::vector<ScreenRect> monitors() override { return screens; }
    double scale_factor() override { return scale; }
    Result<std::unique_ptr<PopupWindow>> create_popup(const std::string&, PixelSize size) override {
        if (popup_error)
            return fail(*popup_error);
        ++popups_created;
        popup = std::make_shared<FakePopupState>();
        popup->size = size;
        // The FakePopup is converted to the PopupWindow base pointer type that the Result carries.
        return std::unique_ptr<PopupWindow>(std::make_unique<FakePopup>(popup));
    }

    const std::string& tooltip() const { return tooltips.back(); }
};

}  // namespace bc::test
