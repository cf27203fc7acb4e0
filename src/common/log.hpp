#pragma once
// Structured log events: one line per event on standard output with the UTC time, the level,
// the target (the writing module's path under belvoran_companion), the message and the fields
// as name=value. The filter comes from BELVORAN_LOG; the pairing token is never logged.

#include <concepts>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace bc::log {

enum class Level { error, warn, info };

namespace target {
inline constexpr std::string_view root = "belvoran_companion";
inline constexpr std::string_view config = "belvoran_companion::config";
inline constexpr std::string_view credential_store = "belvoran_companion::credential_store::backend";
inline constexpr std::string_view discovery = "belvoran_companion::discovery";
inline constexpr std::string_view pairing = "belvoran_companion::pairing";
inline constexpr std::string_view tray = "belvoran_companion::tray";
}  // namespace target

struct Field {
    std::string name;
    std::string value;

    Field(std::string_view n, std::string_view v) : name(n), value(v) {}
    Field(std::string_view n, const std::string& v) : name(n), value(v) {}
    Field(std::string_view n, const char* v) : name(n), value(v) {}
    Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Field(std::string_view n, I v) : name(n), value(std::to_string(v)) {}
};

struct Event {
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;

    // The value of the named field, or nullptr.
    const std::string* field(std::string_view name) const;
};

// Installs the process-wide sink once: filter from BELVORAN_LOG (default "info"), colours only
// on a terminal and while NO_COLOR is unset or empty. Safe to call more than once.
void setup();

// Parses a filter ("warn", "info,belvoran_companion::discovery=warn", "off") and tells whether
// an event passes. A directive names a level, or a target and a level; the longest matching
// target prefix wins. Returns false for a text that cannot be parsed.
struct Filter {
    struct Directive {
        std::string target;  // empty: the default level
        int max_level;       // -1: nothing; 0: error; 1: warn; 2: info
    };
    std::vector<Directive> directives;

    static bool parse(std::string_view text, Filter& out);
    bool enabled(Level level, std::string_view target) const;
};

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    write(Level::error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    write(Level::warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    write(Level::info, target, message, fields);
}

// Formats one event as its line, without time, level colour or line end:
// "belvoran_companion::config: message name=value name=\"a value\"".
std::string format_event(std::string_view target, std::string_view message,
                         const std::vector<Field>& fields);

// For tests: every event written while a capture is alive is also handed to it (whatever the
// filter says). Captures nest; the newest one receives.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Event> events() const;
    bool contains(Level level, std::string_view message) const;
    void clear();
    void record(Event e);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace bc::log
