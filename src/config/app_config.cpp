/*
 * Reads, checks, normalises and writes the JSON configuration record, and derives paths and listen
 * values from it. parse_config reads the text with a duplicate-member check, then the take_*
 * helpers copy each known member onto a default record and stop at the first wrong type or value;
 * members with other names are ignored. load_config either starts from defaults when there is no
 * file, or parses and normalises the file. It then makes sure a pairing token exists and writes
 * the record back, so every successful load leaves the file in canonical form. save_config follows
 * a symbolic link and replaces the target file atomically through the platform layer.
 */
#include "config/app_config.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_set>

#include "config/platform.hpp"
#include "config/token.hpp"
#include "config/utf8.hpp"

namespace bc {

namespace fs = std::filesystem;

// Tries COMPUTERNAME, then HOSTNAME, skipping a variable that is unset or not valid UTF-8. With
// neither, the data folder's name is used.
std::string default_device_name() {
    if (auto name = detail::env_text("COMPUTERNAME"))
        return *name;
    if (auto name = detail::env_text("HOSTNAME"))
        return *name;
    return std::string(kDataFolderName);
}

// Only device_name needs filling in; every other member keeps its in-class default.
AppConfig default_config() {
    AppConfig config;
    config.device_name = default_device_name();
    return config;
}

namespace {

std::string_view storage_text(TokenStorage storage) {
    return storage == TokenStorage::keyring ? "keyring" : "file";
}

Error json_error(std::string text) {
    return Error{ErrorKind::json, std::move(text)};
}

// nlohmann prefixes its messages with "[json.exception.<name>.<id>] "; the rest is the reader's
// own description with line and column.
std::string reader_message(const nlohmann::json::exception& e) {
    std::string_view text = e.what();
    if (text.starts_with("[json.exception.")) {
        if (auto end = text.find("] "); end != std::string_view::npos)
            text.remove_prefix(end + 2);
    }
    return std::string(text);
}

// Thrown out of the parser callback to stop reading at the first repeated top-level name;
// parse_config catches it before the reader's own exceptions.
struct DuplicateMember {
    std::string name;
};

// nlohmann reports every number as "number", so integers and floats are split here. A port written
// as 80.0 then reads "floating-point number" in the error.
std::string type_name(const nlohmann::json& value) {
    if (value.is_number_unsigned() || value.is_number_integer())
        return "integer";
    if (value.is_number_float())
        return "floating-point number";
    return value.type_name();
}

// Each take_* helper leaves `out` untouched when the key is absent, so the default stays. A member
// of the wrong type fails with the key named in backticks.
Result<void> take_string(const nlohmann::json& doc, const char* key, std::string& out) {
    auto it = doc.find(key);
    if (it == doc.end())
        return {};
    if (!it->is_string()) {
        return fail(json_error(std::string("invalid type for `") + key + "`: " + type_name(*it) +
                               ", expected a string"));
    }
    out = it->get<std::string>();
    return {};
}

Result<void> take_bool(const nlohmann::json& doc, const char* key, bool& out) {
    auto it = doc.find(key);
    if (it == doc.end())
        return {};
    if (!it->is_boolean()) {
        return fail(json_error(std::string("invalid type for `") + key + "`: " + type_name(*it) +
                               ", expected a boolean"));
    }
    out = it->get<bool>();
    return {};
}

// Accepts only non-negative integers up to 65535. For example, 70000 fails as an invalid value, -1
// reaches the signed branch and fails the same way, and 80.0 or "80" fail as an invalid type.
Result<void> take_port(const nlohmann::json& doc, const char* key, std::uint16_t& out) {
    auto it = doc.find(key);
    if (it == doc.end())
        return {};
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        if (value <= 65535) {
            out = static_cast<std::uint16_t>(value);
            return {};
        }
        return fail(json_error(std::string("invalid value for `") + key + "`: " +
                               std::to_string(value) + ", expected an integer from 0 to 65535"));
    }
    if (it->is_number_integer()) {
        return fail(json_error(std::string("invalid value for `") + key +
                               "`: " + std::to_string(it->get<std::int64_t>()) +
                               ", expected an integer from 0 to 65535"));
    }
    return fail(json_error(std::string("invalid type for `") + key + "`: " + type_name(*it) +
                           ", expected an integer from 0 to 65535"));
}

Result<void> take_storage(const nlohmann::json& doc, const char* key, TokenStorage& out) {
    auto it = doc.find(key);
    if (it == doc.end())
        return {};
    if (!it->is_string()) {
        return fail(json_error(std::string("invalid type for `") + key + "`: " + type_name(*it) +
                               ", expected \"keyring\" or \"file\""));
    }
    // Matching is exact and case-sensitive, so "Keyring" fails. The error quotes the value through
    // dump(), which escapes control characters.
    const auto& text = it->get_ref<const std::string&>();
    if (text == "keyring") {
        out = TokenStorage::keyring;
    } else if (text == "file") {
        out = TokenStorage::file;
    } else {
        return fail(json_error(std::string("unknown value for `") + key + "`: " +
                               nlohmann::json(text).dump() + ", expected \"keyring\" or \"file\""));
    }
    return {};
}

// Uses the same text shape as the platform layer's io errors: the system message followed by "(os
// error N)".
Error fs_error(const std::error_code& ec) {
    return Error{ErrorKind::io, ec.message() + " (os error " + std::to_string(ec.value()) + ")"};
}

}  // namespace

// ordered_json keeps insertion order, so the members are always written in this sequence.
std::string serialize_config(const AppConfig& config) {
    nlohmann::ordered_json doc;
    doc["bind_address"] = config.bind_address;
    doc["discovery_port"] = config.discovery_port;
    doc["discovery_message"] = config.discovery_message;
    // While the token lives in the keyring, this function writes only an empty api_token into the
    // file text.
    doc["api_token"] =
        config.token_storage == TokenStorage::keyring ? std::string() : config.api_token;
    doc["token_storage"] = storage_text(config.token_storage);
    doc["device_name"] = config.device_name;
    doc["launch_on_startup"] = config.launch_on_startup;
    doc["allow_input_commands"] = config.allow_input_commands;
    doc["allow_power_commands"] = config.allow_power_commands;
    doc["allow_remote_connections"] = config.allow_remote_connections;
    doc["allow_discovery"] = config.allow_discovery;
    doc["require_auth_for_info"] = config.require_auth_for_info;
    // Every text in the record is valid UTF-8; "replace" only keeps a stray byte from becoming an
    // exception here.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<AppConfig> parse_config(std::string_view text) {
    // The reader would skip a byte-order mark silently; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return fail(json_error(
            "parse error at line 1, column 1: a byte-order mark is not allowed before the object"));
    }
    nlohmann::json doc;
    std::unordered_set<std::string> seen;
    // Only names among the top-level members are checked for repeats; names inside nested values
    // are not checked.
    auto check_duplicates = [&seen](int depth, nlohmann::json::parse_event_t event,
                                    nlohmann::json& parsed) {
        // Members of the top-level object arrive at depth 1.
        if (event == nlohmann::json::parse_event_t::key && depth == 1) {
            auto name = parsed.get<std::string>();
            if (!seen.insert(name).second)
                throw DuplicateMember{std::move(name)};
        }
        // Returning true keeps every value, so the callback only checks and never filters.
        return true;
    };
    try {
        doc = nlohmann::json::parse(text.begin(), text.end(), check_duplicates);
    } catch (const DuplicateMember& dup) {
        return fail(json_error("duplicate member `" + dup.name + "`"));
    } catch (const nlohmann::json::exception& e) {
        return fail(json_error(reader_message(e)));
    }
    // Valid JSON that is not an object, such as [] or 5, still fails here, e.g. "invalid type:
    // array, expected a JSON object".
    if (!doc.is_object()) {
        return fail(json_error("invalid type: " + type_name(doc) + ", expected a JSON object"));
    }

    // Starting from default_config lets every absent member keep its default, including
    // device_name taken from the environment. The first failing member stops the read and its
    // error is returned.
    AppConfig config = default_config();
    Result<void> r;
    if (!(r = take_string(doc, "bind_address", config.bind_address)))
        return fail(r.error());
    if (!(r = take_port(doc, "discovery_port", config.discovery_port)))
        return fail(r.error());
    if (!(r = take_string(doc, "discovery_message", config.discovery_message)))
        return fail(r.error());
    if (!(r = take_string(doc, "api_token", config.api_token)))
        return fail(r.error());
    if (!(r = take_storage(doc, "token_storage", config.token_storage)))
        return fail(r.error());
    if (!(r = take_string(doc, "device_name", config.device_name)))
        return fail(r.error());
    if (!(r = take_bool(doc, "launch_on_startup", config.launch_on_startup)))
        return fail(r.error());
    if (!(r = take_bool(doc, "allow_input_commands", config.allow_input_commands)))
        return fail(r.error());
    if (!(r = take_bool(doc, "allow_power_commands", config.allow_power_commands)))
        return fail(r.error());
    if (!(r = take_bool(doc, "allow_remote_connections", config.allow_remote_connections)))
        return fail(r.error());
    if (!(r = take_bool(doc, "allow_discovery", config.allow_discovery)))
        return fail(r.error());
    if (!(r = take_bool(doc, "require_auth_for_info", config.require_auth_for_info)))
        return fail(r.error());
    return config;
}

// Only these three texts are replaced, and only when is_blank holds for them. api_token, the port,
// the storage choice and the flags are left as parsed.
void normalize_config(AppConfig& config) {
    if (is_blank(config.bind_address))
        config.bind_address = std::string(kDefaultBindAddress);
    if (is_blank(config.discovery_message)) {
        config.discovery_message = std::string(kDefaultDiscoveryMessage);
    }
    if (is_blank(config.device_name))
        config.device_name = default_device_name();
}

Result<AppConfig> load_config(const fs::path& path) {
    AppConfig config;
    std::error_code ec;
    // A status error is treated like a missing file rather than reported. A permission error on a
    // parent folder therefore also leads to defaults, which are then saved.
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        // No file (or nothing readable about it): the first start.
        config = default_config();
    } else {
        auto bytes = detail::read_file_bytes(path);
        if (!bytes)
            return fail(bytes.error());
        // UTF-8 is checked before parsing, so invalid bytes fail as an io error with this fixed
        // text instead of with a reader message.
        if (!is_valid_utf8(*bytes)) {
            return fail("stream did not contain valid UTF-8", ErrorKind::io);
        }
        auto parsed = parse_config(*bytes);
        if (!parsed)
            return fail(parsed.error());
        config = std::move(*parsed);
        // Normalisation is applied only to a record read from a file.
        normalize_config(config);
    }
    // The token is ensured before the save, so a newly created token is part of the record written
    // below. The write happens on every successful load, which also rewrites a hand-edited file in
    // canonical form.
    if (auto r = ensure_pairing_token(config); !r)
        return fail(r.error());
    if (auto r = save_config(config, path); !r)
        return fail(r.error());
    return config;
}

Result<void> save_config(const AppConfig& config, const fs::path& path) {
    // Parent folders are created first. A bare file name has an empty parent and skips this step.
    if (auto parent = path.parent_path(); !parent.empty()) {
        if (auto r = detail::create_folder_all(parent); !r)
            return r;
    }
    // A symbolic link keeps pointing at its file: the replacement goes to the link's target.
    fs::path target = path;
    std::error_code ec;
    // If the link cannot be resolved, target stays as `path` and the write goes there as given.
    if (fs::is_symlink(path, ec)) {
        if (auto real = fs::canonical(path, ec); !ec)
            target = real;
    }
    return detail::replace_file(target, serialize_config(config));
}

Result<AppConfig> load_default_config() {
    auto path = default_config_path();
    if (!path)
        return fail(path.error());
    return load_config(*path);
}

Result<void> save_default_config(const AppConfig& config) {
    auto path = default_config_path();
    if (!path)
        return fail(path.error());
    return save_config(config, *path);
}

// load_config has already saved once. The three flags are then forced on and the record is saved
// again, so a successful install ends with startup launch, remote connections and discovery
// enabled.
Result<AppConfig> prepare_install_config(const fs::path& path) {
    auto config = load_config(path);
    if (!config)
        return config;
    config->launch_on_startup = true;
    config->allow_remote_connections = true;
    config->allow_discovery = true;
    if (auto r = save_config(*config, path); !r)
        return fail(r.error());
    return config;
}

std::uint16_t api_port(const AppConfig& config) {
    std::string_view text = config.bind_address;
    if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
        text.remove_prefix(colon + 1);
    }
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port, 10);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return kDefaultApiPort;
    }
    return port;
}

std::string listen_address(const AppConfig& config) {
    if (config.allow_remote_connections)
        return config.bind_address;
    return "127.0.0.1:" + std::to_string(api_port(config));
}

Result<fs::path> data_dir() {
    auto base = detail::config_base_dir();
    if (!base)
        return fail(base.error());
    // The folder name goes through u8string so it is read as UTF-8 rather than in a narrow code
    // page.
    auto dir = *base / fs::path(std::u8string(kDataFolderName.begin(), kDataFolderName.end()));
    // The folder is created on every call, so callers can write into it at once.
    if (auto r = detail::create_folder_all(dir); !r)
        return fail(r.error());
    return dir;
}

Result<fs::path> default_config_path() {
    auto dir = data_dir();
    if (!dir)
        return dir;
    return *dir / fs::path(std::u8string(kConfigFileName.begin(), kConfigFileName.end()));
}

// Prefers an assets folder in the current directory. Otherwise it returns the one beside the
// executable without checking that it exists, or the current directory's when the executable path
// has no parent.
Result<fs::path> assets_dir() {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (ec)
        return fail(fs_error(ec));
    auto local = cwd / "assets";
    if (auto st = fs::status(local, ec); !ec && fs::exists(st))
        return local;
    auto exe = detail::current_exe_path();
    if (!exe)
        return fail(exe.error());
    auto parent = exe->parent_path();
    return (parent.empty() ? cwd : parent) / "assets";
}

}  // namespace bc
