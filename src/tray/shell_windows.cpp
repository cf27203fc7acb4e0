// The Windows desktop shell, on Win32 directly: a hidden window that owns the notification-area
// icon and the popup, a message loop that sleeps in MsgWaitForMultipleObjectsEx until the wake
// deadline, PostMessageW for user events, Shell_NotifyIconW with an icon built from RGBA pixels,
// a popup menu on the icon's callback, MessageBoxW, WIC decoding, and the pairing popup window
// presenting its picture with StretchDIBits.

// windows.h first: the other headers depend on its types.
#include <windows.h>

#include <shellapi.h>
#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "common/wide_windows.hpp"
#include "tray/shell.hpp"

namespace bc::tray {

namespace {

// Posted to the hidden window to make it drain the user-event queue. The message itself carries no
// data; the ids wait in the shared queue until drain takes them.
constexpr UINT kUserEventMessage = WM_APP + 1;
// The notification area sends this to the hidden window for mouse activity on the icon, with the
// mouse message in lParam.
constexpr UINT kTrayCallbackMessage = WM_APP + 2;
// Posted by show_menu so that the popup regains the foreground only after the chosen item's user
// event has been served. That message was posted earlier and is handled first.
constexpr UINT kRefocusPopupMessage = WM_APP + 3;
// A press on the tray icon takes the focus from the popup before the icon's menu opens. The menu
// then decides what the focus loss means; when no menu follows within this time, it counts.
constexpr UINT_PTR kMenuGraceTimer = 1;
constexpr UINT kMenuGraceMs = 1500;
// Together with the hidden window's handle, this identifies the one icon in every
// Shell_NotifyIconW call and in Shell_NotifyIconGetRect.
constexpr UINT kTrayIconId = 1;
// Command ids start here and rise by one for each item that is not a separator. TrackPopupMenuEx
// returns 0 for a dismissed menu, so a dismissal never matches a command.
constexpr UINT kFirstCommand = 1000;
constexpr wchar_t kHiddenClass[] = L"BelvoranCompanionTray";
constexpr wchar_t kPopupClass[] = L"BelvoranCompanionPairingPopup";
// MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST
constexpr UINT kQuestionFlags = 0x00050034;

// Must be called right after the failing call, before any other API call can overwrite the
// thread's last-error value.
std::string last_error_text() {
    return os_error_text(static_cast<int>(GetLastError()));
}

std::string hresult_text(HRESULT hr) {
    char buf[16];
    // The "0x" prefix, eight hex digits and the terminator fit in 16 bytes; an hr of 0x1 gives
    // "(HRESULT 0x00000001)".
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string("(HRESULT ") + buf + ")";
}

// Menu texts are shown as given: '&' would otherwise mark a keyboard accelerator.
std::wstring menu_text(const std::string& s) {
    std::wstring w = to_wide(s), out;
    for (wchar_t c : w) {
        out += c;
        // Each ampersand is doubled, so "Save & Quit" becomes "Save && Quit" and shows one literal
        // ampersand.
        if (c == L'&')
            out += L'&';
    }
    return out;
}

// Holds one COM reference: it is released on destruction, and the type cannot be copied. put()
// hands out the slot for out-parameters and does not release a pointer already held, so each use
// here is on a fresh, empty object.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_)
            p_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T** put() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

  private:
    T* p_ = nullptr;
};

class WicDecoder : public ImageDecoder {
  public:
    // Each step runs only while hr is still a success, so the first failing HRESULT is carried
    // down to a single check and reported. The ImageFormat argument is ignored.
    Result<RgbaImage> decode(std::span<const std::uint8_t> bytes, ImageFormat) override {
        ComPtr<IWICImagingFactory> factory;
        HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(factory.put()));
        if (FAILED(hr))
            return fail("the Windows Imaging Component is not available " + hresult_text(hr));
        ComPtr<IWICStream> stream;
        hr = factory->CreateStream(stream.put());
        if (SUCCEEDED(hr)) {
            // The stream reads straight from the span's memory, which must stay alive until
            // decoding ends within this call.
            hr = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                              static_cast<DWORD>(bytes.size()));
        }
        // The decoder is chosen from the content, not from a name.
        ComPtr<IWICBitmapDecoder> decoder;
        if (SUCCEEDED(hr)) {
            hr = factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                  WICDecodeMetadataCacheOnDemand, decoder.put());
        }
        ComPtr<IWICBitmapFrameDecode> frame;
        // Only frame 0 is used, so a multi-frame image yields its first picture.
        if (SUCCEEDED(hr))
            hr = decoder->GetFrame(0, frame.put());
        ComPtr<IWICBitmapSource> converted;
        // Converts whatever the source pixel format is into 8-bit R, G, B, A byte order, the
        // layout RgbaImage holds.
        if (SUCCEEDED(hr))
            hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, frame.get(), converted.put());
        UINT w = 0, h = 0;
        if (SUCCEEDED(hr))
            hr = converted->GetSize(&w, &h);
        if (FAILED(hr))
            return fail("the image could not be decoded " + hresult_text(hr));
        // Capping both sides at 4096 keeps the buffer at most 4096*4096*4 = 67,108,864 bytes, so
        // the DWORD and UINT sizes passed below cannot overflow.
        if (w == 0 || h == 0 || w > 4096 || h > 4096) {
            return fail("the image has an unusable size (" + std::to_string(w) + " x " +
                        std::to_string(h) + ")");
        }
        RgbaImage out;
        out.width = static_cast<int>(w);
        out.height = static_cast<int>(h);
        out.rgba.resize(static_cast<std::size_t>(w) * h * 4);
        // The stride is w*4 bytes, with rows packed and no padding; w = 3 gives a 12-byte stride.
        // A null rectangle copies the whole image.
        hr = converted->CopyPixels(nullptr, w * 4, static_cast<UINT>(out.rgba.size()),
                                   out.rgba.data());
        if (FAILED(hr))
            return fail("the image could not be decoded " + hresult_text(hr));
        return out;
    }
};

class WinPrompter : public YesNoPrompter {
  public:
    // prompter() hands this out on its own. Unlike WinShell::ask_yes_no, it does not raise modal_,
    // so the shell's drain is not held back while this box is open.
    bool ask(const std::string& caption, const std::string& text) override {
        // Blocks this thread only; there is no time-out.
        return MessageBoxW(nullptr, to_wide(text).c_str(), to_wide(caption).c_str(),
                           kQuestionFlags) == IDYES;
    }
};

// The popup reports to WinShell through this interface, and WinShell implements it.
class PopupSink {
  public:
    virtual ~PopupSink() = default;
    virtual void popup_event(PopupEvent e) = 0;
    // The popup lost the foreground.
    virtual void popup_deactivated() = 0;
    // Called from WinPopup's destructor with the handle that is about to be destroyed.
    virtual void popup_destroyed(HWND hwnd) = 0;
    // Whether a screen point lies on the tray icon: the press that opens the tray menu is not
    // a press outside the popup.
    virtual bool on_tray_icon(POINT p) = 0;
};

class WinPopup : public PopupWindow {
  public:
    // Storing this pointer in GWLP_USERDATA routes popup_proc's messages to handle from here on.
    // Messages that arrive earlier, during CreateWindowExW, take popup_proc's fallback.
    WinPopup(HWND hwnd, PopupSink* sink) : hwnd_(hwnd), sink_(sink) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    // The window is detached before DestroyWindow, so its destruction messages reach popup_proc's
    // fallback rather than this dying object. The sink is told first so it can drop its handle and
    // timer.
    ~WinPopup() override {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        sink_->popup_destroyed(hwnd_);
        DestroyWindow(hwnd_);
    }

    PixelSize client_size() const override {
        RECT r{};
        GetClientRect(hwnd_, &r);
        // Clamped to at least 1 x 1, so callers never receive a zero or negative size, such as an
        // empty client rectangle.
        return {std::max<int>(1, r.right - r.left), std::max<int>(1, r.bottom - r.top)};
    }
    void move_to(ScreenPoint p) override {
        // Moves only. The size is unchanged, the window is not activated, and HWND_TOPMOST keeps
        // it above normal windows.
        SetWindowPos(hwnd_, HWND_TOPMOST, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    }
    void show_and_focus() override {
        ShowWindow(hwnd_, SW_SHOW);
        SetForegroundWindow(hwnd_);
        SetFocus(hwnd_);
    }
    void request_redraw() override { InvalidateRect(hwnd_, nullptr, FALSE); }

    // Draws the picture scaled to fill the client area. Inside WM_PAINT it uses BeginPaint's DC;
    // at other times it borrows the window DC and releases it afterwards.
    Result<void> present(const PixelBuffer& picture) override {
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bmi.bmiHeader.biWidth = picture.width;
        bmi.bmiHeader.biHeight = -picture.height;  // top-down rows
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 32;  // 0x00RRGGBB in memory is B, G, R, 0
        bmi.bmiHeader.biCompression = BI_RGB;
        HDC dc = paint_dc_ ? paint_dc_ : GetDC(hwnd_);
        if (!dc)
            return fail("failed to present the pairing popup: " + last_error_text());
        const PixelSize client = client_size();
        const int lines =
            StretchDIBits(dc, 0, 0, client.width, client.height, 0, 0, picture.width,
                          picture.height, picture.pixels.data(), &bmi, DIB_RGB_COLORS, SRCCOPY);
        if (!paint_dc_)
            ReleaseDC(hwnd_, dc);
        // StretchDIBits returns the number of scan lines drawn, so 0 means nothing reached the
        // window.
        if (lines == 0)
            return fail("failed to present the pairing popup: StretchDIBits failed");
        return {};
    }

    // The high bit of GetAsyncKeyState means the button is down at this moment, whichever window
    // has the mouse.
    MouseButtons mouse_buttons() override {
        return {(GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0,
                (GetAsyncKeyState(VK_RBUTTON) & 0x8000) != 0,
                (GetAsyncKeyState(VK_MBUTTON) & 0x8000) != 0};
    }
    // Gathers the current buttons, the cursor and the window rectangle, then leaves the press
    // logic to the shared poll_outside_press. memory carries the previous button state between
    // calls. The callback lets a press on the tray icon count as not outside.
    bool poll_outside_press(MouseButtons& memory) override {
        const MouseButtons now = mouse_buttons();
        std::optional<ScreenPoint> cursor;
        POINT p{};
        if (GetCursorPos(&p))
            cursor = ScreenPoint{p.x, p.y};
        RECT r{};
        GetWindowRect(hwnd_, &r);
        return bc::tray::poll_outside_press(memory, now, cursor, ScreenPoint{r.left, r.top},
                                            PixelSize{r.right - r.left, r.bottom - r.top},
                                            [this](ScreenPoint at) {
                                                return sink_->on_tray_icon(POINT{at.x, at.y});
                                            });
    }

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
            case WM_PAINT: {
                PAINTSTRUCT ps;
                // Stored so that present, called from the redraw handler, draws onto the DC that
                // BeginPaint validated.
                paint_dc_ = BeginPaint(hwnd_, &ps);
                HWND hwnd = hwnd_;
                sink_->popup_event(PopupEvent::redraw_requested);  // may destroy this object
                // The destructor clears GWLP_USERDATA, so a value still equal to this proves the
                // object survived and its member may be touched. Otherwise only the local copy of
                // the handle is used.
                if (reinterpret_cast<WinPopup*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)) == this) {
                    paint_dc_ = nullptr;
                }
                EndPaint(hwnd, &ps);
                return 0;
            }
            case WM_ERASEBKGND:
                // Reports the background as already erased, so nothing is painted before present
                // covers the whole client area.
                return 1;
            case WM_SIZE:
                sink_->popup_event(PopupEvent::resized);
                return 0;
            case WM_CLOSE:
                sink_->popup_event(PopupEvent::close_requested);
                // Skipping DefWindowProcW keeps the window open; the handler decides whether to
                // close it.
                return 0;
            case WM_KEYDOWN:
            case WM_SYSKEYDOWN: {
                // Escape by its virtual key or by its physical position (scan code 1).
                const UINT scan = (static_cast<UINT>(lp) >> 16) & 0xFF;
                if (wp == VK_ESCAPE || scan == 0x01) {
                    sink_->popup_event(PopupEvent::escape_pressed);
                    return 0;
                }
                break;
            }
            case WM_ACTIVATE:
                // was_active_ makes a deactivation count only after the popup has been active at
                // least once. An earlier WA_INACTIVE falls through to DefWindowProcW.
                if (LOWORD(wp) != WA_INACTIVE) {
                    was_active_ = true;
                } else if (was_active_) {
                    sink_->popup_deactivated();
                    return 0;
                }
                break;
            default:
                break;
        }
        return DefWindowProcW(hwnd_, msg, wp, lp);
    }

  private:
    HWND hwnd_;
    PopupSink* sink_;
    HDC paint_dc_ = nullptr;
    bool was_active_ = false;
};

LRESULT CALLBACK popup_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (auto* popup = reinterpret_cast<WinPopup*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
        return popup->handle(msg, wp, lp);
    }
    // With no WinPopup attached, paint requests are still validated with BeginPaint/EndPaint;
    // otherwise Windows would keep sending WM_PAINT.
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Owns an HICON built from straight RGBA pixels.
Result<HICON> icon_from_rgba(const RgbaImage& img) {
    // The negative height stores rows top-down in the same order as img. The masks declare 32-bit
    // pixels with alpha, held in memory as B, G, R, A.
    BITMAPV5HEADER h{};
    h.bV5Size = sizeof(h);
    h.bV5Width = img.width;
    h.bV5Height = -img.height;
    h.bV5Planes = 1;
    h.bV5BitCount = 32;
    h.bV5Compression = BI_BITFIELDS;
    h.bV5RedMask = 0x00FF0000;
    h.bV5GreenMask = 0x0000FF00;
    h.bV5BlueMask = 0x000000FF;
    h.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS,
                                      &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    // A failure here returns before any bitmap needs deleting, apart from colour when only bits is
    // missing.
    if (!colour || !bits)
        return fail("failed to build the tray icon: " + last_error_text());
    auto* out = static_cast<std::uint8_t*>(bits);
    // Swaps R and B in each pixel, so the input bytes r, g, b, a become b, g, r, a. Alpha is
    // copied unchanged and is not premultiplied.
    for (std::size_t i = 0; i + 3 < img.rgba.size(); i += 4) {
        out[i + 0] = img.rgba[i + 2];
        out[i + 1] = img.rgba[i + 1];
        out[i + 2] = img.rgba[i + 0];
        out[i + 3] = img.rgba[i + 3];
    }
    // An all-zero AND mask of 1-bit rows, each padded to a 16-bit boundary as CreateBitmap
    // requires. A width of 20 gives (20+15)/16*2 = 4 bytes per row. With the mask all zero, the
    // colour bitmap's alpha decides transparency.
    std::vector<std::uint8_t> zeros(
        static_cast<std::size_t>((img.width + 15) / 16 * 2) * img.height, 0);
    HBITMAP mask = CreateBitmap(img.width, img.height, 1, 1, zeros.data());
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = colour;
    HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
    // Read before DeleteObject, which could change the last-error value.
    const std::string error = icon ? std::string() : last_error_text();
    // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not the icon was
    // made. The caller owns the returned HICON and must destroy it.
    DeleteObject(colour);
    if (mask)
        DeleteObject(mask);
    if (!icon)
        return fail("failed to build the tray icon: " + error);
    return icon;
}

// Implements Shell on one thread's message loop and receives the popup's reports as its PopupSink.
// It must be constructed and then init()ed before any other call.
class WinShell : public Shell, public PopupSink {
  public:
    Result<void> init() {
        // com_ records success, which includes a thread that was already initialised, so the
        // destructor calls CoUninitialize exactly once to balance it. WIC decoding and the COM
        // calls rely on this.
        com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        // Physical pixels everywhere, so the popup's size and place follow the monitor's scale.
        if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
            using SetContext = BOOL(WINAPI*)(HANDLE);
            // Looked up at run time so the program still starts on systems without this function;
            // those keep the default DPI awareness.
            if (auto set = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
                    GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
                set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)));  // per monitor v2
            }
        }
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &WinShell::hidden_proc;
        wc.hInstance = instance;
        wc.lpszClassName = kHiddenClass;
        // The return value is not checked: a failed registration shows up as CreateWindowExW
        // failing below.
        RegisterClassExW(&wc);
        WNDCLASSEXW pc{};
        pc.cbSize = sizeof(pc);
        pc.style = CS_DROPSHADOW;
        pc.lpfnWndProc = &popup_proc;
        pc.hInstance = instance;
        pc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        pc.lpszClassName = kPopupClass;
        RegisterClassExW(&pc);

        // A zero-sized, never-shown WS_POPUP tool window. It exists to receive the tray callback,
        // timers and posted messages.
        hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kHiddenClass, L"Belvoran Companion", WS_POPUP, 0,
                                0, 0, 0, nullptr, nullptr, instance, nullptr);
        if (!hwnd_)
            return fail("failed to create the tray's window: " + last_error_text());
        // Until this runs, hidden_proc passes everything to DefWindowProcW.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // Explorer broadcasts this registered message after it restarts; handle uses it to put the
        // icon back.
        taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
        {
            std::lock_guard lock(post_->mutex);
            // Published last, so post_user_event posts only once the window can receive messages.
            post_->hwnd = hwnd_;
        }
        return {};
    }

    // The order matters. Posting stops first. The icon is removed while its owner window still
    // exists. The icon and menu are then freed. Last, the window is detached and destroyed, so its
    // final messages do not reach a dying object.
    ~WinShell() override {
        {
            std::lock_guard lock(post_->mutex);
            post_->hwnd = nullptr;
        }
        if (icon_added_) {
            NOTIFYICONDATAW nid = icon_data();
            Shell_NotifyIconW(NIM_DELETE, &nid);
        }
        if (hicon_)
            DestroyIcon(hicon_);
        if (menu_)
            DestroyMenu(menu_);
        if (hwnd_) {
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            DestroyWindow(hwnd_);
        }
        if (com_)
            CoUninitialize();
    }

    TimePoint now() override { return Clock::now(); }

    // Runs until exit_loop or WM_QUIT. Each round dispatches every pending message, calls
    // about_to_wait once, then sleeps until new input arrives or the wake deadline passes.
    Result<void> run(LoopHandler& handler) override {
        handler_ = &handler;
        // dispatch raises busy_, so user events arriving during resumed stay queued.
        dispatch([&] { handler.resumed(); });
        while (!exit_requested_) {
            MSG msg;
            while (!exit_requested_ && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    exit_requested_ = true;
                    break;
                }
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (exit_requested_)
                break;
            dispatch([&] { handler.about_to_wait(); });
            if (exit_requested_)
                break;
            DWORD timeout = INFINITE;
            if (deadline_) {
                // Rounded up so the wait never ends before the deadline: 2.3 ms left waits 3 ms. A
                // deadline already past clamps to 0 and only polls. The upper cap keeps the value
                // below INFINITE.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
                timeout = static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
            }
            const DWORD r =
                MsgWaitForMultipleObjectsEx(0, nullptr, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            if (r == WAIT_FAILED) {
                handler_ = nullptr;
                return fail("the tray's message loop failed: " + last_error_text());
            }
        }
        {
            std::lock_guard lock(post_->mutex);
            post_->hwnd = nullptr;  // later posts are dropped
        }
        // Set before exiting() so that popup events and queued user events are no longer delivered
        // while the handler shuts down.
        exiting_ = true;
        handler.exiting();
        handler_ = nullptr;
        return {};
    }

    // Takes effect at the loop's next wait; nullopt sleeps until a message arrives.
    void set_wake_deadline(std::optional<TimePoint> deadline) override { deadline_ = deadline; }
    void exit_loop() override { exit_requested_ = true; }

    // Each id is queued and one message is posted under the same lock. The first message's drain
    // empties the whole queue, so later messages may find it empty. Once hwnd is cleared, ids are
    // dropped without notice.
    void post_user_event(std::string id) override {
        std::lock_guard lock(post_->mutex);
        if (!post_->hwnd)
            return;
        post_->queue.push_back(std::move(id));
        PostMessageW(post_->hwnd, kUserEventMessage, 0, 0);
    }

    Result<void> create_tray_icon(const TrayIconImage& image, const std::string& tooltip,
                                  const std::vector<MenuItem>& items) override {
        auto icon = icon_from_rgba(image.image);
        if (!icon)
            return fail(icon.error());
        // hicon_ is owned from here on and destroyed by the destructor.
        hicon_ = *icon;
        menu_ = CreatePopupMenu();
        if (!menu_)
            return fail("failed to create the tray menu: " + last_error_text());
        // For example, the items [A, separator, B] get commands 1000 and 1001.
        UINT command = kFirstCommand;
        for (const auto& item : items) {
            if (item.kind == MenuItemKind::separator) {
                AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            UINT flags = MF_STRING;
            if (!item.enabled)
                flags |= MF_GRAYED;
            if (item.kind == MenuItemKind::check && item.checked)
                flags |= MF_CHECKED;
            if (!AppendMenuW(menu_, flags, command, menu_text(item.text).c_str())) {
                return fail("failed to create the tray menu: " + last_error_text());
            }
            // commands_ keeps a copy of the item for show_menu. ids_ maps the item's id back to
            // its command for set_item_text and set_item_checked; a repeated id maps to the later
            // item.
            commands_[command] = item;
            ids_[item.id] = command;
            ++command;
        }
        tooltip_ = to_wide(tooltip);
        NOTIFYICONDATAW nid = icon_data();
        nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        if (!Shell_NotifyIconW(NIM_ADD, &nid)) {
            return fail("failed to add the icon to the notification area: " + last_error_text());
        }
        icon_added_ = true;
        return {};
    }

    Result<void> set_tooltip(const std::string& tooltip) override {
        // Stored even when the icon is absent, because icon_data reads it for every later add or
        // modify, including the re-add after a notification-area restart.
        tooltip_ = to_wide(tooltip);
        if (!icon_added_)
            return fail("the tray icon does not exist");
        NOTIFYICONDATAW nid = icon_data();
        nid.uFlags = NIF_TIP;
        if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) {
            return fail("failed to update the tray tooltip: " + last_error_text());
        }
        return {};
    }

    void set_item_text(const std::string& id, const std::string& text) override {
        auto it = ids_.find(id);
        // Unknown ids are ignored, and so are all ids before create_tray_icon.
        if (it == ids_.end())
            return;
        std::wstring w = menu_text(text);
        MENUITEMINFOW mi{};
        mi.cbSize = sizeof(mi);
        mi.fMask = MIIM_STRING;
        mi.dwTypeData = w.data();
        SetMenuItemInfoW(menu_, it->second, FALSE, &mi);
    }
    void set_item_checked(const std::string& id, bool checked) override {
        auto it = ids_.find(id);
        if (it == ids_.end())
            return;
        CheckMenuItem(menu_, it->second, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
    }

    std::optional<IconRect> tray_icon_rect() override {
        if (!icon_added_)
            return std::nullopt;
        using GetRect = HRESULT(WINAPI*)(const NOTIFYICONIDENTIFIER*, RECT*);
        HMODULE shell32 = GetModuleHandleW(L"shell32.dll");
        auto get = shell32 ? reinterpret_cast<GetRect>(reinterpret_cast<void*>(
                                 GetProcAddress(shell32, "Shell_NotifyIconGetRect")))
                           : nullptr;
        if (!get)
            return std::nullopt;
        NOTIFYICONIDENTIFIER nii{};
        nii.cbSize = sizeof(nii);
        nii.hWnd = hwnd_;
        nii.uID = kTrayIconId;
        RECT r{};
        if (FAILED(get(&nii, &r)))
            return std::nullopt;
        // Converts edges to an origin and a size: (10,20)-(34,44) gives left 10, top 20, 24 x 24.
        return IconRect{static_cast<double>(r.left), static_cast<double>(r.top),
                        static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top)};
    }

    bool ask_yes_no(const std::string& caption, const std::string& text) override {
        // modal_ holds back drain while MessageBoxW runs its own message loop, which still
        // dispatches kUserEventMessage to the hidden window.
        ++modal_;
        const int answer =
            MessageBoxW(nullptr, to_wide(text).c_str(), to_wide(caption).c_str(), kQuestionFlags);
        --modal_;
        PostMessageW(hwnd_, kUserEventMessage, 0, 0);  // serve what arrived meanwhile
        return answer == IDYES;
    }

    // Each call returns a new prompter, and its boxes do not raise modal_.
    std::shared_ptr<YesNoPrompter> prompter() override { return std::make_shared<WinPrompter>(); }
    ImageDecoder& image_decoder() override { return decoder_; }

    std::vector<ScreenRect> monitors() override {
        std::vector<ScreenRect> out;
        // The captureless lambda converts to the callback pointer, and the output vector travels
        // through LPARAM. Returning TRUE moves on to the next monitor; a monitor whose info cannot
        // be read is skipped.
        EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR m, HDC, LPRECT, LPARAM data) -> BOOL {
                MONITORINFO mi{};
                mi.cbSize = sizeof(mi);
                if (GetMonitorInfoW(m, &mi)) {
                    reinterpret_cast<std::vector<ScreenRect>*>(data)->push_back(
                        {mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right,
                         mi.rcMonitor.bottom});
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&out));
        return out;
    }

    // 96 DPI is scale 1.0, so 144 DPI gives 1.5. GetDpiForSystem is used when present and nonzero.
    // Otherwise the screen DC's LOGPIXELSX is used, and 1.0 if that gives no positive value.
    double scale_factor() override {
        using GetDpi = UINT(WINAPI*)();
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        if (auto get = user32 ? reinterpret_cast<GetDpi>(reinterpret_cast<void*>(
                                    GetProcAddress(user32, "GetDpiForSystem")))
                              : nullptr) {
            if (UINT dpi = get())
                return dpi / 96.0;
        }
        HDC dc = GetDC(nullptr);
        const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
        if (dc)
            ReleaseDC(nullptr, dc);
        return dpi > 0 ? dpi / 96.0 : 1.0;
    }

    Result<std::unique_ptr<PopupWindow>> create_popup(const std::string& title,
                                                      PixelSize size) override {
        // Without WS_VISIBLE the window starts hidden at 0,0 and owned by the hidden window.
        // move_to and show_and_focus place it and show it.
        HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kPopupClass,
                                    to_wide(title).c_str(), WS_POPUP, 0, 0, size.width, size.height,
                                    hwnd_, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!hwnd)
            return fail("failed to create the pairing popup: " + last_error_text());
        round_corners(hwnd);
        // Only the newest popup is tracked, so popup_destroyed ignores the handles of older ones.
        popup_hwnd_ = hwnd;
        return std::unique_ptr<PopupWindow>(std::make_unique<WinPopup>(hwnd, this));
    }

    void popup_event(PopupEvent e) override {
        // Forwarded only while run is active and not yet exiting.
        if (handler_ && !exiting_)
            handler_->popup_event(e);
    }
    void popup_deactivated() override {
        POINT p{};
        if (menu_open_) {
            // The tray menu holds the foreground; its outcome decides (see show_menu).
            focus_lost_in_menu_ = true;
        } else if (GetCursorPos(&p) && on_tray_icon(p)) {
            // Taken by a press on the tray icon: its menu is about to open.
            focus_lost_in_menu_ = true;
            // If no menu opens within kMenuGraceMs, the timer branch in handle reports the focus
            // loss after all.
            SetTimer(hwnd_, kMenuGraceTimer, kMenuGraceMs, nullptr);
        } else {
            popup_event(PopupEvent::focus_lost);
        }
    }
    void popup_destroyed(HWND hwnd) override {
        // A popup older than the tracked one leaves the state alone.
        if (popup_hwnd_ != hwnd)
            return;
        popup_hwnd_ = nullptr;
        focus_lost_in_menu_ = false;
        // Otherwise a pending grace timer would report a focus loss for a popup that is gone.
        KillTimer(hwnd_, kMenuGraceTimer);
    }
    bool on_tray_icon(POINT p) override {
        if (auto rect = tray_icon_rect()) {
            // The bounds are half-open: a 24-wide icon at left 10 covers x from 10 to 33.
            return rect->left <= p.x && p.x < rect->left + rect->width && rect->top <= p.y &&
                   p.y < rect->top + rect->height;
        }
        // Without the icon's rectangle (older systems, Wine), the notification area's window
        // under the pointer stands for it; Wine without a desktop tray shows a stand-alone one.
        HWND under = WindowFromPoint(p);
        // The comparison uses the top-level ancestor's class, so a press on any child window of
        // the taskbar counts.
        HWND root = under ? GetAncestor(under, GA_ROOT) : nullptr;
        wchar_t name[64] = {};
        if (!root || GetClassNameW(root, name, 64) == 0)
            return false;
        const std::wstring cls = name;
        return cls == L"Shell_TrayWnd" || cls == L"Shell_SecondaryTrayWnd" ||
               cls == L"NotifyIconOverflowWindow" || cls == L"__winex11_standalone_tray";
    }

  private:
    // Shared between the loop thread and callers of post_user_event; the mutex guards both hwnd
    // and the queue.
    struct PostState {
        std::mutex mutex;
        HWND hwnd = nullptr;
        std::deque<std::string> queue;
    };

    static void round_corners(HWND hwnd) {
        // Windows 11's rounded corners for undecorated windows; nothing happens elsewhere.
        HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
        if (!dwm)
            return;
        using SetAttr = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
        if (auto set = reinterpret_cast<SetAttr>(
                reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")))) {
            const int round = 2;  // DWMWCP_ROUND
            set(hwnd, 33 /* DWMWA_WINDOW_CORNER_PREFERENCE */, &round, sizeof(round));
        }
        // The attribute call's result is not checked, and the module is released right after that
        // one call.
        FreeLibrary(dwm);
    }

    // Fills the fields common to every call; each caller sets uFlags for the fields it adds or
    // changes.
    NOTIFYICONDATAW icon_data() {
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof(nid);
        nid.hWnd = hwnd_;
        nid.uID = kTrayIconId;
        nid.uCallbackMessage = kTrayCallbackMessage;
        nid.hIcon = hicon_;
        // The notification area shows at most 127 characters.
        const std::size_t n = std::min<std::size_t>(tooltip_.size(), std::size(nid.szTip) - 1);
        std::copy_n(tooltip_.c_str(), n, nid.szTip);
        nid.szTip[n] = L'\0';
        return nid;
    }

    template <class F>
    void dispatch(F&& f) {
        // busy_ counts nested handler calls; while it is above zero, drain returns without
        // dispatching anything.
        ++busy_;
        f();
        --busy_;
    }

    void drain() {
        // A modal box or a running action leaves user events queued until it ends.
        if (!handler_ || exiting_ || busy_ > 0 || modal_ > 0)
            return;
        while (!exit_requested_) {
            std::string id;
            {
                std::lock_guard lock(post_->mutex);
                if (post_->queue.empty())
                    return;
                id = std::move(post_->queue.front());
                post_->queue.pop_front();
            }
            dispatch([&] { handler_->user_event(id); });
        }
    }

    void show_menu() {
        if (!menu_)
            return;
        POINT p{};
        GetCursorPos(&p);
        // Any grace timer is cancelled, because from here the menu's outcome decides what the
        // focus loss means.
        KillTimer(hwnd_, kMenuGraceTimer);
        menu_open_ = true;
        // The owner window must be in the foreground for the menu to close when the user clicks
        // elsewhere.
        SetForegroundWindow(hwnd_);
        const UINT command = static_cast<UINT>(TrackPopupMenuEx(
            menu_, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, p.x, p.y, hwnd_, nullptr));
        menu_open_ = false;
        const bool focus_lost = std::exchange(focus_lost_in_menu_, false);
        // This dummy message forces the task switch after the menu closes, so that the next menu
        // also behaves.
        PostMessageW(hwnd_, WM_NULL, 0, 0);
        auto it = commands_.find(command);
        if (it == commands_.end()) {
            // The menu was dismissed: the popup lost the focus to it, so it closes.
            if (focus_lost && popup_hwnd_)
                popup_event(PopupEvent::focus_lost);
            return;
        }
        if (it->second.kind == MenuItemKind::check) {
            // A check item flips when clicked, as menus do.
            const bool checked = (GetMenuState(menu_, command, MF_BYCOMMAND) & MF_CHECKED) != 0;
            // Only the menu is toggled; the copy in commands_ keeps the checked value it was
            // created with.
            CheckMenuItem(menu_, command, MF_BYCOMMAND | (checked ? MF_UNCHECKED : MF_CHECKED));
        }
        // The choice goes through the queue, so the handler sees menu choices by the same path and
        // in the same order as other user events.
        post_user_event(it->second.id);
        // An open popup gets the focus back once the choice has been handled, unless the
        // choice closed it (choosing "View Pairing QR Code" again does).
        if (focus_lost && popup_hwnd_)
            PostMessageW(hwnd_, kRefocusPopupMessage, 0, 0);
    }

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == kUserEventMessage) {
            drain();
            return 0;
        }
        if (msg == WM_TIMER && wp == kMenuGraceTimer) {
            KillTimer(hwnd_, kMenuGraceTimer);
            // Reports only when no menu is open, a focus loss was noted and a popup still exists.
            // The exchange clears the flag in every case.
            if (!menu_open_ && std::exchange(focus_lost_in_menu_, false) && popup_hwnd_)
                popup_event(PopupEvent::focus_lost);
            return 0;
        }
        if (msg == kRefocusPopupMessage) {
            if (popup_hwnd_) {
                SetForegroundWindow(popup_hwnd_);
                SetFocus(popup_hwnd_);
            }
            return 0;
        }
        if (msg == kTrayCallbackMessage) {
            // Left and right button releases and the context-menu event all open the same menu.
            const UINT event = static_cast<UINT>(lp);
            if (event == WM_LBUTTONUP || event == WM_RBUTTONUP || event == WM_CONTEXTMENU)
                show_menu();
            return 0;
        }
        // RegisterWindowMessageW returns 0 on failure, and the nonzero check prevents a match with
        // WM_NULL. Without it, the WM_NULL posted by show_menu would re-add the icon.
        if (taskbar_created_ != 0 && msg == taskbar_created_ && icon_added_) {
            // The notification area was restarted: put the icon back.
            NOTIFYICONDATAW nid = icon_data();
            nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
            // The result is ignored; if the add fails, the icon stays absent until the next
            // restart message.
            Shell_NotifyIconW(NIM_ADD, &nid);
            return 0;
        }
        return DefWindowProcW(hwnd_, msg, wp, lp);
    }

    static LRESULT CALLBACK hidden_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // Until init stores this pointer, and after the destructor clears it, messages go to
        // DefWindowProcW.
        if (auto* self = reinterpret_cast<WinShell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
            return self->handle(msg, wp, lp);
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    HWND hwnd_ = nullptr;
    bool com_ = false;
    UINT taskbar_created_ = 0;
    std::shared_ptr<PostState> post_ = std::make_shared<PostState>();
    LoopHandler* handler_ = nullptr;
    std::optional<TimePoint> deadline_;
    bool exit_requested_ = false;
    bool exiting_ = false;
    int busy_ = 0;
    int modal_ = 0;
    bool menu_open_ = false;
    bool focus_lost_in_menu_ = false;
    HWND popup_hwnd_ = nullptr;
    HICON hicon_ = nullptr;
    HMENU menu_ = nullptr;
    bool icon_added_ = false;
    std::wstring tooltip_;
    std::map<UINT, MenuItem> commands_;
    std::map<std::string, UINT> ids_;
    WicDecoder decoder_;
};

}  // namespace

Result<std::unique_ptr<Shell>> make_platform_shell() {
    auto shell = std::make_unique<WinShell>();
    // A failed init destroys the shell right here. Its destructor checks each resource before
    // freeing it, so a partly initialised shell is torn down without touching what was never
    // created.
    if (auto r = shell->init(); !r)
        return fail(r.error());
    return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace bc::tray
