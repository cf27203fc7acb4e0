// The SendInput backend against the system (run under Wine with an X display): a window of the
// test receives what the backend sends.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

#include "input/input.hpp"
#include "input/input_windows.hpp"

namespace bc::input {
namespace {

struct Message {
    UINT msg;
    WPARAM wparam;
    unsigned scan;  // bits 16-23 of lParam for key messages
};

std::vector<Message>* received = nullptr;

LRESULT CALLBACK record_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MOUSEWHEEL:
            if (received) {
                received->push_back(
                    Message{msg, wparam, static_cast<unsigned>((lparam >> 16) & 0xFF)});
            }
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

class WineInput : public testing::Test {
  protected:
    void SetUp() override {
        WNDCLASSW wc{};
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = record_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"BelvoranInputTest";
        RegisterClassW(&wc);
        hwnd_ = CreateWindowExW(WS_EX_TOPMOST, L"BelvoranInputTest", L"input test",
                                WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                wc.hInstance, nullptr);
        ASSERT_NE(hwnd_, nullptr) << "cannot create a window: GUI tests need an X display "
                                     "(run them under Xvfb with DISPLAY set)";
        SetForegroundWindow(hwnd_);
        SetFocus(hwnd_);
        received = &messages;
        pump();
        messages.clear();
    }
    void TearDown() override {
        received = nullptr;
        if (hwnd_)
            DestroyWindow(hwnd_);
    }

    // Dispatches messages until none has come for a while.
    void pump() {
        using namespace std::chrono;
        auto quiet_since = steady_clock::now();
        const auto deadline = quiet_since + seconds(5);
        while (steady_clock::now() < deadline &&
               steady_clock::now() - quiet_since < milliseconds(300)) {
            MSG msg;
            if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
                quiet_since = steady_clock::now();
            } else {
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            }
        }
    }

    std::vector<Message> of_type(std::initializer_list<UINT> types) const {
        std::vector<Message> out;
        for (const Message& m : messages) {
            for (UINT t : types) {
                if (m.msg == t)
                    out.push_back(m);
            }
        }
        return out;
    }

    std::vector<WPARAM> keys(UINT type) const {
        std::vector<WPARAM> out;
        for (const Message& m : of_type({type}))
            out.push_back(m.wparam);
        return out;
    }

    HWND hwnd_ = nullptr;
    std::vector<Message> messages;
    std::unique_ptr<InputBackend> backend = make_platform_input_backend();
};

TEST_F(WineInput, MovesTheCursorByTheDeltas) {
    ASSERT_TRUE(SetCursorPos(100, 100));
    ASSERT_TRUE(move_pointer(*backend, 25, -40));
    POINT at{};
    ASSERT_TRUE(GetCursorPos(&at));
    EXPECT_EQ(at.x, 125);
    EXPECT_EQ(at.y, 60);
    ASSERT_TRUE(move_pointer(*backend, -5, 0));
    ASSERT_TRUE(GetCursorPos(&at));
    EXPECT_EQ(at.x, 120);
    EXPECT_EQ(at.y, 60);
    // Extreme deltas neither overflow nor fail: the system keeps the cursor on the screen.
    ASSERT_TRUE(move_pointer(*backend, std::numeric_limits<std::int32_t>::max(), 0));
    ASSERT_TRUE(GetCursorPos(&at));
    EXPECT_EQ(at.x, GetSystemMetrics(SM_CXVIRTUALSCREEN) - 1);
}

TEST_F(WineInput, CombinationOfNamedKeys) {
    ASSERT_TRUE(press_key_combination(*backend, "ctrl+shift+f5"));
    pump();
    EXPECT_EQ(keys(WM_KEYDOWN), (std::vector<WPARAM>{VK_CONTROL, VK_SHIFT, VK_F5}));
    EXPECT_EQ(keys(WM_KEYUP), (std::vector<WPARAM>{VK_F5, VK_SHIFT, VK_CONTROL}));
    // Downs before ups.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[2].msg, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(messages[3].msg, static_cast<UINT>(WM_KEYUP));
}

TEST_F(WineInput, MediaKeys) {
    ASSERT_TRUE(press_media_key(*backend, MediaAction::play_pause));
    ASSERT_TRUE(press_media_key(*backend, MediaAction::volume_up));
    pump();
    EXPECT_EQ(keys(WM_KEYDOWN), (std::vector<WPARAM>{VK_MEDIA_PLAY_PAUSE, VK_VOLUME_UP}));
    EXPECT_EQ(keys(WM_KEYUP), (std::vector<WPARAM>{VK_MEDIA_PLAY_PAUSE, VK_VOLUME_UP}));
}

TEST_F(WineInput, CharacterKeyGoesByScanCode) {
    // Wine turns a scan-code-only event into WM_KEYDOWN with virtual key 0 and no WM_CHAR (real
    // Windows translates it to 'A' and types 'a'); the scan code is what both receive.
    ASSERT_TRUE(press_key_combination(*backend, "A"));
    pump();
    const auto downs = of_type({WM_KEYDOWN});
    const auto ups = of_type({WM_KEYUP});
    ASSERT_EQ(downs.size(), 1u);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(downs[0].scan, 0x1Eu);
    EXPECT_EQ(ups[0].scan, 0x1Eu);
    EXPECT_TRUE(downs[0].wparam == 0 || downs[0].wparam == 'A') << downs[0].wparam;
}

TEST_F(WineInput, TextArrivesAsCharactersWithSurrogatePairs) {
    ASSERT_TRUE(type_text(*backend, "a\u00e9\u20ac\U0001F600z"));
    pump();
    EXPECT_EQ(keys(WM_CHAR), (std::vector<WPARAM>{'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 'z'}));
}

TEST_F(WineInput, ClicksDoubleClicksAndWheel) {
    ASSERT_TRUE(SetCursorPos(200, 150));
    pump();
    messages.clear();
    ASSERT_TRUE(click_mouse(*backend, MouseButton::left, true));
    ASSERT_TRUE(click_mouse(*backend, MouseButton::right, false));
    ASSERT_TRUE(click_mouse(*backend, MouseButton::middle, false));
    ASSERT_TRUE(scroll_wheel(*backend, ScrollDirection::up, std::nullopt));
    ASSERT_TRUE(scroll_wheel(*backend, ScrollDirection::down, 1));
    pump();
    std::vector<UINT> types;
    for (const Message& m : messages)
        types.push_back(m.msg);
    EXPECT_EQ(types, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK,
                                        WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MBUTTONDOWN,
                                        WM_MBUTTONUP, WM_MOUSEWHEEL, WM_MOUSEWHEEL}));
    const auto wheels = of_type({WM_MOUSEWHEEL});
    ASSERT_EQ(wheels.size(), 2u);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[0].wparam), -360);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[1].wparam), 120);
}

}  // namespace
}  // namespace bc::input
