// The input records the SendInput backend sends, caught before they reach the system.

#include <gtest/gtest.h>

#include <vector>

#include "input/input.hpp"
#include "input/input_windows.hpp"

namespace bc::input {
namespace {

// One INPUT reduced to the fields the tests compare. vk and scan stay zero for mouse records, and
// data stays zero for keys.
struct Record {
    DWORD type;
    WORD vk = 0;
    WORD scan = 0;
    DWORD flags = 0;
    LONG data = 0;  // the wheel data of a mouse record

    friend bool operator==(const Record&, const Record&) = default;
};

// Prints a record in hex, so a failed comparison shows readable codes.
std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << std::hex << (r.type == INPUT_KEYBOARD ? "key vk=0x" : "mouse vk=0x") << r.vk
              << " scan=0x" << r.scan << " flags=0x" << r.flags << std::dec << " data=" << r.data;
}

Record key(WORD vk, WORD scan, DWORD flags) {
    return Record{INPUT_KEYBOARD, vk, scan, flags};
}
Record mouse(DWORD flags, LONG data = 0) {
    return Record{INPUT_MOUSE, 0, 0, flags, data};
}

class WindowsRecords : public testing::Test {
  protected:
    std::vector<Record> records;
    // The backend hands every INPUT to this sink instead of the system, so tests see the exact
    // records in send order. Keyboard records must carry zero time and extra info, and mouse
    // records zero dx and dy.
    std::unique_ptr<InputBackend> backend = make_windows_input_backend([this](const INPUT& in) {
        if (in.type == INPUT_KEYBOARD) {
            EXPECT_EQ(in.ki.time, 0u);
            EXPECT_EQ(in.ki.dwExtraInfo, 0u);
            records.push_back(key(in.ki.wVk, in.ki.wScan, in.ki.dwFlags));
        } else {
            EXPECT_EQ(in.mi.dx, 0);
            EXPECT_EQ(in.mi.dy, 0);
            // mouseData is unsigned, so reading it as int32 turns a wheel turn toward the user
            // back into a negative value such as -360.
            records.push_back(mouse(in.mi.dwFlags,
                                    static_cast<LONG>(static_cast<std::int32_t>(in.mi.mouseData))));
        }
    });
};

TEST_F(WindowsRecords, NamedKeysUseTheirVirtualKeyWithoutScanCodeOrExtendedFlag) {
    ASSERT_TRUE(press_key_combination(*backend, "ctrl+alt+up"));
    // Press order is ctrl, alt, up, then release in reverse. Each release differs from its press
    // only by flag 0x0002, and the codes are those of the VirtualKeyCodes table in keys_test.
    EXPECT_EQ(records, (std::vector<Record>{key(0x11, 0, 0), key(0x12, 0, 0), key(0x26, 0, 0),
                                            key(0x26, 0, 0x0002), key(0x12, 0, 0x0002),
                                            key(0x11, 0, 0x0002)}));
    records.clear();
    ASSERT_TRUE(press_media_key(*backend, MediaAction::volume_down));
    // A media key is a plain virtual-key press and release, like the named keys above.
    EXPECT_EQ(records, (std::vector<Record>{key(0xAE, 0, 0), key(0xAE, 0, 0x0002)}));
}

// The character key goes by scan code with vk 0 and flag 0x0008, and its release adds 0x0002 to
// make 0x000A. "A" resolves to lower-case a, so no shift record appears.
TEST_F(WindowsRecords, CharacterKeysSendTheLayoutsScanCodeWithoutShift) {
    ASSERT_TRUE(press_key_combination(*backend, "ctrl+A"));
    // 'a' is the key with scan code 0x1E on the US layout.
    EXPECT_EQ(records, (std::vector<Record>{key(0x11, 0, 0), key(0, 0x1E, 0x0008),
                                            key(0, 0x1E, 0x000A), key(0x11, 0, 0x0002)}));
}

TEST_F(WindowsRecords, TextIsSentAsUnicodeUnitsAndSurrogatesWithoutKeyUps) {
    ASSERT_TRUE(type_text(*backend, "a\U0001F600\u00e9"));
    // Each UTF-16 unit goes in the scan field with flag 0x0004, and its release with 0x0006. The
    // two surrogate units of U+1F600 get only downs, as input_test expects.
    EXPECT_EQ(records, (std::vector<Record>{key(0, 'a', 0x0004), key(0, 'a', 0x0006),
                                            key(0, 0xD83D, 0x0004), key(0, 0xDE00, 0x0004),
                                            key(0, 0xE9, 0x0004), key(0, 0xE9, 0x0006)}));
}

TEST_F(WindowsRecords, ButtonsAndWheel) {
    ASSERT_TRUE(click_mouse(*backend, MouseButton::left, false));
    ASSERT_TRUE(click_mouse(*backend, MouseButton::right, true));
    ASSERT_TRUE(click_mouse(*backend, MouseButton::middle, false));
    ASSERT_TRUE(scroll_wheel(*backend, ScrollDirection::up, std::nullopt));
    ASSERT_TRUE(scroll_wheel(*backend, ScrollDirection::down, -5));
    // Each click is a down and up pair, and the right double click repeats its pair. Wheel up with
    // no amount gives -360, three notches of 120, and down -5 gives 600.
    EXPECT_EQ(records,
              (std::vector<Record>{mouse(0x0002), mouse(0x0004), mouse(0x0008), mouse(0x0010),
                                   mouse(0x0008), mouse(0x0010), mouse(0x0020), mouse(0x0040),
                                   mouse(0x0800, -360), mouse(0x0800, 600)}));
}

}  // namespace
}  // namespace bc::input
