/*
 * Builds the text of the two sign-in registrations: the quoted Run value data and the XDG desktop
 * entry whose Exec line quotes the program path.
 */
#include "system/autostart.hpp"

namespace bc {

std::string run_key_value_data(std::string_view exe) {
    std::string out = "\"";
    out += exe;
    out += '"';
    return out;
}

std::string desktop_exec_quote(std::string_view arg) {
    // First the Exec quoting rules, then the escapes of a string value, in that order, because a
    // reader undoes them in the opposite order.
    std::string quoted = "\"";
    // For example 50%$ becomes "50%%\$" after this pass.
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    std::string out;
    // The second pass turns "50%%\$" into "50%%\\$", and a newline in the path becomes the two
    // characters \n.
    for (char c : quoted) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string autostart_desktop_entry(std::string_view exe) {
    std::string out =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Belvoran Companion\n"
        "Exec=";
    out += desktop_exec_quote(exe);
    out +=
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return out;
}

}  // namespace bc
