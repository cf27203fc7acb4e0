#include "common/log.hpp"

// Level names in upper case, as the lines show them.
#define SPDLOG_LEVEL_NAMES \
    { "TRACE", "DEBUG", " INFO", " WARN", "ERROR", "CRITICAL", "OFF" }
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>

namespace bc::log {

namespace {

std::mutex g_mutex;
std::shared_ptr<spdlog::logger> g_logger;
Filter g_filter{{{"", 2}}};
std::vector<Capture*> g_captures;

int level_rank(Level level) {
    switch (level) {
        case Level::error: return 0;
        case Level::warn: return 1;
        case Level::info: return 2;
    }
    return 2;
}

bool parse_level(std::string_view text, int& out) {
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    if (lower == "off") {
        out = -1;
    } else if (lower == "error") {
        out = 0;
    } else if (lower == "warn" || lower == "warning") {
        out = 1;
    } else if (lower == "info" || lower == "debug" || lower == "trace") {
        // Nothing is written below INFO, so the finer levels show the same as INFO.
        out = 2;
    } else {
        return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool needs_quotes(std::string_view v) {
    if (v.empty()) return true;
    for (unsigned char c : v) {
        if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 127) return true;
    }
    return false;
}

void append_quoted(std::string& out, std::string_view v) {
    out.push_back('"');
    for (unsigned char c : v) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    static const char* hex = "0123456789abcdef";
                    out += "\\x";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

}  // namespace

const std::string* Event::field(std::string_view name) const {
    for (const auto& f : fields) {
        if (f.name == name) return &f.value;
    }
    return nullptr;
}

bool Filter::parse(std::string_view text, Filter& out) {
    Filter f;
    f.directives.push_back({"", 2});
    bool any = false;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        auto eq = item.find('=');
        int level = 0;
        if (eq == std::string_view::npos) {
            if (!parse_level(item, level)) return false;
            f.directives.front().max_level = level;
        } else {
            auto name = trim(item.substr(0, eq));
            if (name.empty() || !parse_level(trim(item.substr(eq + 1)), level)) return false;
            f.directives.push_back({std::string(name), level});
        }
        any = true;
    }
    if (!any) return false;
    out = std::move(f);
    return true;
}

bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives) {
        if (d.target.empty()) {
            if (!best) best = &d;
            continue;
        }
        // A directive covers its target and the modules below it ("a" covers "a::b").
        bool covers = target == d.target ||
                      (target.starts_with(d.target) && target.substr(d.target.size()).starts_with("::"));
        if (covers && (!best || best->target.size() <= d.target.size())) best = &d;
    }
    return best && level_rank(level) <= best->max_level;
}

std::string format_event(std::string_view target, std::string_view message,
                         const std::vector<Field>& fields) {
    std::string line;
    line.reserve(target.size() + message.size() + 64);
    line.append(target);
    line += ": ";
    line.append(message);
    for (const auto& f : fields) {
        line.push_back(' ');
        line += f.name;
        line.push_back('=');
        if (needs_quotes(f.value)) {
            append_quoted(line, f.value);
        } else {
            line += f.value;
        }
    }
    return line;
}

void setup() {
    std::lock_guard lock(g_mutex);
    if (g_logger) return;
    Filter filter;
    const char* env = std::getenv("BELVORAN_LOG");
    if (env && Filter::parse(env, filter)) g_filter = std::move(filter);
    const char* no_color = std::getenv("NO_COLOR");
    auto mode = (no_color && *no_color) ? spdlog::color_mode::never : spdlog::color_mode::automatic;
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(mode);
    g_logger = std::make_shared<spdlog::logger>("belvoran_companion", std::move(sink));
    g_logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v", spdlog::pattern_time_type::utc);
    g_logger->set_level(spdlog::level::info);
    g_logger->flush_on(spdlog::level::info);
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    std::vector<Field> list(fields);
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(g_mutex);
        if (!g_captures.empty()) {
            g_captures.back()->record({level, std::string(target), std::string(message), list});
        }
        if (!g_logger || !g_filter.enabled(level, target)) return;
        logger = g_logger;
    }
    auto line = format_event(target, message, list);
    switch (level) {
        case Level::error: logger->error(line); break;
        case Level::warn: logger->warn(line); break;
        case Level::info: logger->info(line); break;
    }
}

struct Capture::Impl {
    mutable std::mutex mutex;
    std::vector<Event> events;
};

Capture::Capture() : impl_(new Impl) {
    std::lock_guard lock(g_mutex);
    g_captures.push_back(this);
}

Capture::~Capture() {
    {
        std::lock_guard lock(g_mutex);
        std::erase(g_captures, this);
    }
    delete impl_;
}

void Capture::record(Event e) {
    std::lock_guard lock(impl_->mutex);
    impl_->events.push_back(std::move(e));
}

std::vector<Event> Capture::events() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->events;
}

bool Capture::contains(Level level, std::string_view message) const {
    std::lock_guard lock(impl_->mutex);
    for (const auto& e : impl_->events) {
        if (e.level == level && e.message == message) return true;
    }
    return false;
}

void Capture::clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->events.clear();
}

}  // namespace bc::log
