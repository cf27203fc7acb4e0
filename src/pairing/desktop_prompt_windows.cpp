/*
 * Supplies the Windows pairing prompt: a lambda that converts caption and text to wide strings and
 * shows a blocking Yes/No message box.
 */
#include <windows.h>

#include "common/wide_windows.hpp"
#include "pairing/approval.hpp"

namespace bc {

DesktopPrompt system_pairing_prompt() {
    return [](const std::string& caption, const std::string& text) {
        const std::wstring wide_text = to_wide(text);
        const std::wstring wide_caption = to_wide(caption);
        // MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST = 0x00050034; no owner.
        const int answer = MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(),
                                       MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
        // Any answer but Yes counts as a denial.
        return answer == IDYES;
    };
}

static_assert((MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST) == 0x00050034);

}  // namespace bc
