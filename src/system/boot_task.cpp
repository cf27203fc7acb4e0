/*
 * Builds the text the boot-time server registration needs: the command line and schtasks.exe
 * argument lists for the Windows task, and the systemd unit file for Linux. quote_unit_word
 * escapes one word for a unit file, and systemd_quote applies it to command-line arguments.
 * boot_service_unit joins fixed sections with the escaped program path, configuration path and
 * folder. Nothing here runs a program or touches a file.
 */
#include "system/boot_task.hpp"

#include <cstdio>

namespace bc {

// Both paths go inside double quotes as given, without escaping: exe C:\bc\bc.exe and config
// C:\cfg\a.json give "C:\bc\bc.exe" --headless-server --config-path "C:\cfg\a.json".
std::string boot_task_command(std::string_view exe, std::string_view config_path) {
    std::string out = "\"";
    out += exe;
    out += "\" --headless-server --config-path \"";
    out += config_path;
    out += '"';
    return out;
}

// /F makes schtasks replace a task of the same name, so creating twice leaves one task.
std::vector<std::string> boot_task_create_args(std::string_view task_command) {
    return {"/Create", "/TN", std::string(kBootTaskName), "/SC", "ONSTART", "/RU", "SYSTEM", "/RL",
            "HIGHEST", "/TR", std::string(task_command),  "/F"};
}

std::vector<std::string> boot_task_delete_args() {
    return {"/Delete", "/TN", std::string(kBootTaskName), "/F"};
}

namespace {

// systemd reads a quoted word with backslash escapes (C escapes on command lines); '%' starts a
// specifier everywhere, '$' a variable only in the arguments of a command line (not in the
// program path, nor in path lists).
std::string quote_unit_word(std::string_view word, bool command_line) {
    std::string out = "\"";
    for (unsigned char c : word) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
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
            case '%':
                out += "%%";
                break;
            case '$':
                // A '$' in the program path or ReadWritePaths stays single, since systemd expands
                // variables only in command-line arguments.
                out += command_line ? "$$" : "$";
                break;
            default:
                // Other control bytes become two-digit hex escapes, so byte 0x01 is written as
                // \x01; bytes from 0x80 up pass through, keeping UTF-8 text whole.
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string systemd_quote(std::string_view word) {
    return quote_unit_word(word, true);
}

std::string boot_service_unit(std::string_view exe, std::string_view config_path,
                              std::string_view config_dir, std::string_view user) {
    std::string out =
        "[Unit]\n"
        "Description=Belvoran Companion server (before sign-in)\n"
        "Wants=network-online.target\n"
        "After=network-online.target\n"
        "\n"
        "[Service]\n"
        "Type=simple\n"
        "User=";
    out += user;
    out += "\nExecStart=";
    out += quote_unit_word(exe, false);
    out += " --headless-server --config-path ";
    out += systemd_quote(config_path);
    out +=
        "\n"
        "Restart=on-failure\n"
        "RestartSec=5\n"
        "NoNewPrivileges=yes\n"
        "PrivateTmp=yes\n"
        "ProtectSystem=strict\n"
        "ReadWritePaths=";
    out += quote_unit_word(config_dir, false);
    out +=
        "\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n";
    return out;
}

}  // namespace bc
