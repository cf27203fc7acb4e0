// The Linux desktop shell on Qt 6 Widgets, built as a module of its own that
// shell_loader_linux.cpp loads: the Qt event loop with a single-shot timer for the wake deadline
// and the dispatcher's about-to-block signal as the idle step, QSystemTrayIcon with a QMenu,
// QMessageBox for questions, QImage for decoding, and a frameless top-level window painting the
// popup's picture. Without a display the loop still runs (on QCoreApplication) and the tray icon
// reports why it cannot exist.

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "tray/shell.hpp"
#include "tray/raw_clicks_x11.hpp"

// Xlib only to learn whether the display can be opened before Qt would abort on it.
extern "C" {
// Only a pointer to the display is ever held, so the type stays opaque and no Xlib header is
// included; these two calls are all that display_problem needs.
struct _XDisplay;
_XDisplay* XOpenDisplay(const char*);
int XCloseDisplay(_XDisplay*);
}

namespace bc::tray {

namespace {

// The length is passed explicitly, so the whole string is converted, embedded NUL bytes included,
// rather than stopping at the first one.
QString qs(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Menu texts are shown as given: '&' would otherwise mark a keyboard accelerator.
QString menu_text(const std::string& s) {
    // Example: "Save & quit" becomes "Save && quit", which the menu then shows as "Save & quit"
    // with no accelerator.
    return qs(s).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Work posted from any thread onto the GUI thread, refused once the shell is gone.
struct Gateway {
    // Holding this mutex in both post and the shell's shutdown means a post either queues before
    // receiver is cleared or sees null and is refused; it never queues onto a destroyed object.
    std::mutex mutex;
    QObject* receiver = nullptr;  // lives on the GUI thread; null after the shell ended

    // Returns false when refused; the work is then destroyed without running. A queued connection
    // means the work runs later on the receiver's thread, never inside this call, even when called
    // from the GUI thread itself.
    bool post(std::function<void()> work) {
        std::lock_guard lock(mutex);
        if (!receiver)
            return false;
        QMetaObject::invokeMethod(receiver, std::move(work), Qt::QueuedConnection);
        return true;
    }
};

// Asks from a worker thread: the box is built on the GUI thread through the gateway, and the
// asking thread sleeps on a condition variable until the box's finished signal stores the answer.
class QtPrompter : public YesNoPrompter {
  public:
    explicit QtPrompter(std::shared_ptr<Gateway> g) : gateway_(std::move(g)) {}

    bool ask(const std::string& caption, const std::string& text) override {
        // Shared by the asking thread and the GUI-thread lambda; the shared_ptr keeps it alive for
        // whichever side finishes last.
        struct Answer {
            std::mutex mutex;
            std::condition_variable cv;
            std::optional<bool> yes;
        };
        auto answer = std::make_shared<Answer>();
        // If the gateway refuses the post, no box appears and yes stays empty, so the wait below
        // never returns, which is the "never answers" behaviour the prompter promises.
        gateway_->post([caption, text, answer] {
            auto* box = new QMessageBox(QMessageBox::Warning, qs(caption), qs(text),
                                        QMessageBox::Yes | QMessageBox::No);
            // The box is shown non-modally so the GUI loop keeps delivering other events, and it
            // frees itself once closed.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            // No is the default, so pressing Enter declines.
            box->setDefaultButton(QMessageBox::No);
            QObject::connect(box, &QMessageBox::finished, [box, answer](int) {
                // Any ending other than a click on Yes, including closing the box, counts as No.
                const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
                std::lock_guard lock(answer->mutex);
                answer->yes = yes;
                answer->cv.notify_all();
            });
            box->show();
            box->raise();
            box->activateWindow();
        });
        // No time-out: the question stays until it is answered. If the program ends first, this
        // thread simply ends with it.
        std::unique_lock lock(answer->mutex);
        // The predicate guards against spurious wake-ups; only a stored answer ends the wait.
        answer->cv.wait(lock, [&] { return answer->yes.has_value(); });
        return *answer->yes;
    }

  private:
    std::shared_ptr<Gateway> gateway_;
};

class QtDecoder : public ImageDecoder {
  public:
    // Decodes with Qt's own image readers, then copies the result into tightly packed RGBA rows.
    Result<RgbaImage> decode(std::span<const std::uint8_t> bytes, ImageFormat format) override {
        QImage image;
        // Any format other than ico is read as PNG; the reader is named explicitly rather than
        // guessed from the bytes.
        const char* name = format == ImageFormat::ico ? "ICO" : "PNG";
        if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                static_cast<int>(bytes.size()), name) ||
            image.isNull()) {
            return fail(std::string("the image could not be decoded as ") + name);
        }
        // RGBA8888 has bytes in R, G, B, A order in memory on every platform, matching the layout
        // RgbaImage expects.
        image = image.convertToFormat(QImage::Format_RGBA8888);
        RgbaImage out;
        out.width = image.width();
        out.height = image.height();
        out.rgba.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) *
                        4);
        // Copied row by row because a QImage scanline may be padded beyond width*4 bytes, while
        // out.rgba holds exactly width*4 bytes per row.
        for (int y = 0; y < out.height; ++y) {
            const uchar* row = image.constScanLine(y);
            std::copy(row, row + out.width * 4,
                      out.rgba.begin() + static_cast<std::ptrdiff_t>(y) * out.width * 4);
        }
        return out;
    }
};

// Lets the widget report events without depending on QtShell, which implements it.
class PopupSink {
  public:
    virtual ~PopupSink() = default;
    virtual void popup_event(PopupEvent e) = 0;
};

// A top-level frameless window; the Tool flag keeps it off the taskbar and StaysOnTop keeps it
// above other windows.
class PopupWidget : public QWidget {
  public:
    PopupWidget()
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool) {
        setFocusPolicy(Qt::StrongFocus);
        // paintEvent covers every pixel itself, so Qt is told not to clear the background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    PopupSink* sink = nullptr;  // cleared when the owner lets go of the window
    QImage picture;
    // True only while the redraw callback runs, so present() called from inside it does not
    // schedule another paint.
    bool painting = false;

  protected:
    // The sink is asked to redraw first, so a picture handed to present() during that call is
    // drawn by this same paint; with no picture yet the window is filled black.
    void paintEvent(QPaintEvent*) override {
        painting = true;
        if (sink)
            sink->popup_event(PopupEvent::redraw_requested);
        painting = false;
        QPainter painter(this);
        if (!picture.isNull()) {
            // The picture carries the device pixel ratio set in present(), so a physical-size
            // picture fills the logical rectangle one pixel to one pixel.
            painter.drawImage(QRect(QPoint(0, 0), size()), picture);
        } else {
            painter.fillRect(rect(), Qt::black);
        }
    }
    void resizeEvent(QResizeEvent*) override {
        if (sink)
            sink->popup_event(PopupEvent::resized);
    }
    void closeEvent(QCloseEvent* e) override {
        // The window stays; the tray decides through close_requested whether to destroy the popup.
        e->ignore();
        if (sink)
            sink->popup_event(PopupEvent::close_requested);
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Escape by its logical key or by its physical position (X keycode 9).
        if (e->key() == Qt::Key_Escape || e->nativeScanCode() == 9) {
            if (sink)
                sink->popup_event(PopupEvent::escape_pressed);
            // Escape is consumed here and never reaches the default key handling.
            return;
        }
        QWidget::keyPressEvent(e);
    }
    // focus_lost is reported only after the window has once been active, so a deactivation before
    // it first gains focus does not count.
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::ActivationChange) {
            if (isActiveWindow()) {
                was_active_ = true;
            } else if (was_active_ && sink) {
                sink->popup_event(PopupEvent::focus_lost);
            }
        }
        QWidget::changeEvent(e);
    }

  private:
    bool was_active_ = false;
};

// Converts between the physical pixels the tray uses and Qt's logical ones with the ratio fixed at
// creation; with dpr 2.0 a 150x100 widget reports 300x200.
class QtPopup : public PopupWindow {
  public:
    // `on_tray` tells whether a screen point lies on the tray icon or its open menu: a press
    // there belongs to the menu (whose item toggles the popup), not outside the popup.
    QtPopup(PopupWidget* w, PopupSink* sink, double dpr, std::function<bool(ScreenPoint)> on_tray)
        : widget_(w), dpr_(dpr), on_tray_(std::move(on_tray)) {
        // The widget only points at the sink; the destructor clears the pointer before the widget
        // is released.
        w->sink = sink;
    }
    ~QtPopup() override {
        // The sink is cleared first so no event reaches the tray once the owner has let go;
        // deleteLater defers destruction to the event loop.
        if (widget_) {
            widget_->sink = nullptr;
            widget_->hide();
            widget_->deleteLater();  // may be inside one of its own events
        }
    }

    PixelSize client_size() const override {
        // The QPointer turns null if Qt deleted the widget; 1x1 keeps the reported size non-zero.
        if (!widget_)
            return {1, 1};
        return {static_cast<int>(std::lround(widget_->width() * dpr_)),
                static_cast<int>(std::lround(widget_->height() * dpr_))};
    }
    void move_to(ScreenPoint p) override {
        if (widget_)
            widget_->move(static_cast<int>(p.x / dpr_), static_cast<int>(p.y / dpr_));
    }
    void show_and_focus() override {
        if (!widget_)
            return;
        widget_->show();
        widget_->raise();
        widget_->activateWindow();
        widget_->setFocus(Qt::ActiveWindowFocusReason);
    }
    void request_redraw() override {
        if (widget_)
            widget_->update();
    }
    Result<void> present(const PixelBuffer& picture) override {
        if (!widget_)
            return fail("the popup window is gone");
        // The low 24 bits of each source word are taken as RGB and the top byte forced to 0xff, so
        // the picture is fully opaque.
        QImage image(picture.width, picture.height, QImage::Format_RGB32);
        if (image.isNull())
            return fail("failed to allocate the popup picture");
        for (int y = 0; y < picture.height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
            const std::uint32_t* src =
                picture.pixels.data() + static_cast<std::size_t>(y) * picture.width;
            for (int x = 0; x < picture.width; ++x)
                row[x] = 0xff000000u | src[x];
        }
        // The ratio makes Qt treat the physical-size image as covering the widget's logical area
        // without scaling.
        image.setDevicePixelRatio(dpr_);
        widget_->picture = std::move(image);
        // Inside paintEvent the new picture is drawn by the running paint; an update there would
        // queue another paint and another redraw_requested, repainting without end.
        if (!widget_->painting)
            widget_->update();
        return {};
    }
    MouseButtons mouse_buttons() override { return clicks_.buttons(); }
    // With raw X input, uses the presses gathered since the last poll and the pointer's current
    // position; otherwise falls back to the shared test that compares button states between polls.
    bool poll_outside_press(MouseButtons& memory) override {
        const MouseButtons now = clicks_.buttons();
        // The frame is in logical pixels and converted to physical so it matches the pointer's
        // coordinates; a missing widget gives an empty frame.
        const QRect frame = widget_ ? widget_->frameGeometry() : QRect();
        const ScreenPoint origin{static_cast<int>(std::lround(frame.x() * dpr_)),
                                 static_cast<int>(std::lround(frame.y() * dpr_))};
        const PixelSize size{static_cast<int>(std::lround(frame.width() * dpr_)),
                             static_cast<int>(std::lround(frame.height() * dpr_))};
        const auto cursor = clicks_.pointer();
        if (clicks_.raw_events_available()) {
            // Presses gathered since the last poll, wherever the pointer is now.
            const bool pressed = clicks_.take_presses();
            // memory is refreshed on the raw path too, so a later fallback poll does not mistake a
            // held button for a new press.
            memory = now;
            if (!pressed || !cursor)
                return false;
            // A press on the tray icon or its open menu is left to the menu, whose item toggles
            // the popup.
            if (on_tray_ && on_tray_(*cursor))
                return false;
            // Half-open bounds: with origin (100,100) and size 300x200 the window spans x
            // 100..399, so a press at x 400 is outside.
            return !(cursor->x >= origin.x && cursor->x < origin.x + size.width &&
                     cursor->y >= origin.y && cursor->y < origin.y + size.height);
        }
        return bc::tray::poll_outside_press(memory, now, cursor, origin, size);
    }

  private:
    QPointer<PopupWidget> widget_;
    double dpr_;
    std::function<bool(ScreenPoint)> on_tray_;
    RawClicks clicks_;
};

// Popups report to the shell as their sink, and it forwards to the loop handler only while a run
// is active.
class QtShell : public Shell, public PopupSink {
  public:
    QtShell() {
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than on this constructor's stack.
        static int argc = 1;
        static char name[] = "belvoran-companion";
        static char* argv[] = {name, nullptr};
        // Checked before any application object exists; without a display a QCoreApplication still
        // gives the loop, timers and queued calls.
        no_display_ = display_problem();
        if (no_display_) {
            app_ = std::make_unique<QCoreApplication>(argc, argv);
        } else {
            // xcb is set only when QT_QPA_PLATFORM is unset, leaving an explicit choice alone.
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "xcb");
            auto* gui = new QApplication(argc, argv);
            // Closing or hiding the popup must not end the loop; only exit_loop does.
            gui->setQuitOnLastWindowClosed(false);
            app_.reset(gui);
        }
        receiver_ = std::make_unique<QObject>();
        gateway_ = std::make_shared<Gateway>();
        gateway_->receiver = receiver_.get();
        // The timer has no slot: its expiry just wakes the loop, which emits aboutToBlock again
        // before sleeping, and that runs idle_step and about_to_wait.
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
    }

    // Closing the gateway under its mutex first makes concurrent posts fail instead of queuing
    // onto a receiver about to be destroyed.
    ~QtShell() override {
        {
            std::lock_guard lock(gateway_->mutex);
            gateway_->receiver = nullptr;
        }
        delete icon_;
        delete menu_;
    }

    TimePoint now() override { return Clock::now(); }

    Result<void> run(LoopHandler& handler) override {
        handler_ = &handler;
        auto* dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher)
            return fail("the Qt event loop could not be created");
        auto idle = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                                     receiver_.get(), [this] { idle_step(); });
        // Queued, so resumed is the first thing the loop runs once exec starts.
        QMetaObject::invokeMethod(
            receiver_.get(), [this] { dispatch([this] { handler_->resumed(); }); },
            Qt::QueuedConnection);
        // An exit requested before run skips exec entirely; exiting is still delivered below.
        if (!exit_requested_)
            app_->exec();
        // The idle hook and timer go first so no about_to_wait or wake-up follows exiting.
        QObject::disconnect(idle);
        timer_.stop();
        {
            std::lock_guard lock(gateway_->mutex);
            gateway_->receiver = nullptr;  // later posts are dropped
        }
        // Set before exiting() so popup events raised during teardown are not forwarded.
        exiting_ = true;
        handler.exiting();
        handler_ = nullptr;
        return {};
    }

    void set_wake_deadline(std::optional<TimePoint> deadline) override {
        if (!deadline) {
            timer_.stop();
            return;
        }
        // Rounded up so the timer never fires early: 1.2 ms left gives 2 ms; a deadline already
        // passed clamps to 0 and fires on the next loop turn.
        const auto left = *deadline - Clock::now();
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timer_.start(static_cast<int>(std::max<long long>(0, ms)));
    }

    void exit_loop() override {
        // The flag stops drain and idle_step at once, before quit takes effect; ids still queued
        // are never delivered.
        exit_requested_ = true;
        app_->quit();
    }

    // Any thread may call this; the id is queued under its own mutex and a drain is posted to the
    // GUI thread, while a refused post leaves the id undelivered.
    void post_user_event(std::string id) override {
        {
            std::lock_guard lock(queue_mutex_);
            queue_.push_back(std::move(id));
        }
        // An earlier drain may already have taken this id; the drain then finds the queue empty
        // and does nothing.
        gateway_->post([this] { drain(); });
    }

    Result<void> create_tray_icon(const TrayIconImage& image, const std::string& tooltip,
                                  const std::vector<MenuItem>& items) override {
        // Reported as unavailable, so the tray's start-up reports the missing display as its own
        // failure.
        if (no_display_)
            return fail(*no_display_, ErrorKind::unavailable);
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            return fail(
                "no system tray is available on this desktop (no notification area host is "
                "running)",
                ErrorKind::unavailable);
        }
        const auto& img = image.image;
        // The QImage only wraps the RGBA buffer; copy() makes a deep copy so the icon does not
        // depend on image.image afterwards.
        QImage q(img.rgba.data(), img.width, img.height, img.width * 4, QImage::Format_RGBA8888);
        QIcon qicon(QPixmap::fromImage(q.copy()));
        if (qicon.isNull())
            return fail("the tray icon image was refused");

        // Has no parent; the shell deletes it in its destructor.
        menu_ = new QMenu();
        for (const auto& item : items) {
            if (item.kind == MenuItemKind::separator) {
                menu_->addSeparator();
                continue;
            }
            QAction* action = menu_->addAction(menu_text(item.text));
            action->setEnabled(item.enabled);
            if (item.kind == MenuItemKind::check) {
                action->setCheckable(true);
                action->setChecked(item.checked);
            }
            // Even clicks on the GUI thread go through the queue, so the handler gets them from
            // drain, not from inside the menu's signal.
            const std::string id = item.id;
            QObject::connect(action, &QAction::triggered, receiver_.get(),
                             [this, id] { post_user_event(id); });
            // With duplicate ids the later item replaces the earlier here, so set_item_text and
            // set_item_checked reach only the last one; both still post the id.
            actions_[item.id] = action;
        }
        icon_ = new QSystemTrayIcon(qicon);
        icon_->setToolTip(qs(tooltip));
        icon_->setContextMenu(menu_);
        QObject::connect(icon_, &QSystemTrayIcon::activated, receiver_.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // A plain click opens the menu too.
                             if (reason == QSystemTrayIcon::Trigger && menu_)
                                 menu_->popup(QCursor::pos());
                         });
        icon_->show();
        return {};
    }

    Result<void> set_tooltip(const std::string& tooltip) override {
        if (!icon_)
            return fail("the tray icon does not exist");
        icon_->setToolTip(qs(tooltip));
        return {};
    }
    void set_item_text(const std::string& id, const std::string& text) override {
        // Unknown ids are ignored.
        if (auto it = actions_.find(id); it != actions_.end())
            it->second->setText(menu_text(text));
    }
    void set_item_checked(const std::string& id, bool checked) override {
        if (auto it = actions_.find(id); it != actions_.end())
            it->second->setChecked(checked);
    }
    std::optional<IconRect> tray_icon_rect() override {
        if (!icon_)
            return std::nullopt;
        // An empty geometry means the tray host did not report a position. Example: at ratio 2 an
        // icon at (10,20) sized 24x24 becomes (20,40) sized 48x48.
        const QRect g = icon_->geometry();
        if (g.isEmpty())
            return std::nullopt;
        const double dpr = scale_factor();
        return IconRect{g.x() * dpr, g.y() * dpr, static_cast<int>(std::lround(g.width() * dpr)),
                        static_cast<int>(std::lround(g.height() * dpr))};
    }

    // exec runs a nested loop; modal_ makes drain and idle_step return while it is open, so user
    // events wait in the queue. Without a display the answer is No without asking.
    bool ask_yes_no(const std::string& caption, const std::string& text) override {
        if (no_display_)
            return false;
        QMessageBox box(QMessageBox::Warning, qs(caption), qs(text),
                        QMessageBox::Yes | QMessageBox::No);
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        box.setDefaultButton(QMessageBox::No);
        ++modal_;
        box.exec();
        --modal_;
        const bool yes = box.clickedButton() == box.button(QMessageBox::Yes);
        // Delivers the user events that queued while the box was open.
        gateway_->post([this] { drain(); });
        return yes;
    }

    std::shared_ptr<YesNoPrompter> prompter() override {
        // Each prompter shares the gateway, so it stays usable after the shell is gone; the
        // gateway then refuses its posts.
        return std::make_shared<QtPrompter>(gateway_);
    }

    ImageDecoder& image_decoder() override { return decoder_; }

    std::vector<ScreenRect> monitors() override {
        std::vector<ScreenRect> out;
        if (no_display_)
            return out;
        // Each screen's logical geometry is scaled by its own ratio: a screen at x 1920 with ratio
        // 2 starts at physical 3840; right and bottom edges are exclusive.
        for (QScreen* s : QGuiApplication::screens()) {
            const QRect g = s->geometry();
            const double dpr = s->devicePixelRatio();
            out.push_back(ScreenRect{static_cast<int>(std::lround(g.x() * dpr)),
                                     static_cast<int>(std::lround(g.y() * dpr)),
                                     static_cast<int>(std::lround((g.x() + g.width()) * dpr)),
                                     static_cast<int>(std::lround((g.y() + g.height()) * dpr))});
        }
        return out;
    }
    double scale_factor() override {
        if (no_display_)
            return 1.0;
        // The primary screen's ratio stands for the popup's monitor.
        QScreen* s = QGuiApplication::primaryScreen();
        return s ? s->devicePixelRatio() : 1.0;
    }

    Result<std::unique_ptr<PopupWindow>> create_popup(const std::string& title,
                                                      PixelSize size) override {
        if (no_display_)
            return fail(*no_display_, ErrorKind::unavailable);
        // The size arrives in physical pixels and the widget takes logical ones: 400x300 at ratio
        // 1.25 gives a fixed 320x240.
        const double dpr = scale_factor();
        auto* widget = new PopupWidget();
        widget->setWindowTitle(qs(title));
        widget->setFixedSize(static_cast<int>(std::lround(size.width / dpr)),
                             static_cast<int>(std::lround(size.height / dpr)));
        return std::unique_ptr<PopupWindow>(
            std::make_unique<QtPopup>(widget, this, dpr, [this, dpr](ScreenPoint p) {
                // The tray test gets physical points and converts them back to logical ones to
                // compare with the icon and visible menu geometry.
                const QPoint at(static_cast<int>(p.x / dpr), static_cast<int>(p.y / dpr));
                if (icon_ && icon_->geometry().contains(at))
                    return true;
                return menu_ && menu_->isVisible() && menu_->geometry().contains(at);
            }));
    }

    void popup_event(PopupEvent e) override {
        // Events outside a run, or after exiting began, are dropped.
        if (handler_ && !exiting_)
            handler_->popup_event(e);
    }

  private:
    // Returns why no display can be used, or nullopt; the connection opened here is only a probe
    // and is closed at once.
    static std::optional<std::string> display_problem() {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            return std::string("no desktop display is available (DISPLAY is not set)");
        }
        _XDisplay* d = XOpenDisplay(nullptr);
        if (!d)
            return "cannot open the X display \"" + std::string(display) + "\"";
        XCloseDisplay(d);
        return std::nullopt;
    }

    // Runs one handler call unless the loop is inside a modal box or another handler call.
    template <class F>
    void dispatch(F&& f) {
        // A drain or idle step reached through a nested loop during a handler call sees busy_ and
        // returns, so handler calls never nest.
        busy_ = true;
        f();
        busy_ = false;
    }

    void drain() {
        // Skipped ids stay queued for the next drain, from idle_step or a later post.
        if (!handler_ || exiting_ || modal_ > 0 || busy_)
            return;
        // Checked before each id, so a handler that calls exit_loop stops delivery of the rest.
        while (!exit_requested_) {
            std::string id;
            {
                // The lock covers only the pop, so other threads can post while the handler runs.
                std::lock_guard lock(queue_mutex_);
                if (queue_.empty())
                    break;
                id = std::move(queue_.front());
                queue_.pop_front();
            }
            dispatch([&] { handler_->user_event(id); });
        }
    }

    // Runs each time the loop is about to sleep: queued user events first, then about_to_wait,
    // which may set a new deadline before the loop blocks.
    void idle_step() {
        if (!handler_ || exiting_ || exit_requested_ || modal_ > 0 || busy_)
            return;
        drain();
        if (exit_requested_)
            return;
        dispatch([this] { handler_->about_to_wait(); });
    }

    // Declared first, so the application object is destroyed after every other member, including
    // the QObjects receiver_ and timer_.
    std::unique_ptr<QCoreApplication> app_;
    std::optional<std::string> no_display_;
    std::unique_ptr<QObject> receiver_;
    std::shared_ptr<Gateway> gateway_;
    QTimer timer_;
    LoopHandler* handler_ = nullptr;
    bool exit_requested_ = false;
    bool exiting_ = false;
    bool busy_ = false;
    // Counts open modal boxes; above zero, no handler call is dispatched.
    int modal_ = 0;
    std::mutex queue_mutex_;
    std::deque<std::string> queue_;
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
    std::map<std::string, QAction*> actions_;
    QtDecoder decoder_;
};

}  // namespace

}  // namespace bc::tray

// The module's entry point (see kQtShellEntry); nothing may escape it as an exception.
extern "C" __attribute__((visibility("default"))) void belvoran_make_qt_shell(
    bc::tray::ShellResult* out) {
    using namespace bc::tray;
    // An exception cannot pass the C entry point back to the loader, so each failure becomes a
    // failed result; out is assigned on every path.
    try {
        *out = std::unique_ptr<Shell>(std::make_unique<QtShell>());
    } catch (const std::exception& e) {
        *out = bc::fail(std::string("failed to start the desktop shell: ") + e.what());
    } catch (...) {
        *out = bc::fail("failed to start the desktop shell");
    }
}
