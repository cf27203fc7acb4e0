#pragma once
// The configuration record, its JSON file, the paths and the values derived from it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.hpp"

namespace bc {

enum class TokenStorage { keyring, file };

inline constexpr std::string_view kDefaultBindAddress = "0.0.0.0:7777";
inline constexpr std::uint16_t kDefaultApiPort = 7777;
inline constexpr std::uint16_t kDefaultDiscoveryPort = 41234;
inline constexpr std::string_view kDefaultDiscoveryMessage = "belvoran:discover";
inline constexpr std::string_view kDataFolderName = "Belvoran Companion";
inline constexpr std::string_view kConfigFileName = "belvoran.config.json";
inline constexpr std::string_view kVersion = "0.1.0";

struct AppConfig {
    std::string bind_address{kDefaultBindAddress};
    std::uint16_t discovery_port = kDefaultDiscoveryPort;
    std::string discovery_message{kDefaultDiscoveryMessage};
    std::string api_token;
    TokenStorage token_storage = TokenStorage::file;
    std::string device_name;
    bool launch_on_startup = true;
    bool allow_input_commands = false;
    bool allow_power_commands = false;
    bool allow_remote_connections = false;
    bool allow_discovery = false;
    bool require_auth_for_info = true;

    bool operator==(const AppConfig&) const = default;
};

std::string default_device_name();
AppConfig default_config();

// Serialises the record in the file's canonical form (no trailing newline). The token is written
// as the empty text while token_storage is keyring.
std::string serialize_config(const AppConfig& config);
// Parses a file's text; missing members take defaults; no normalisation, no token work.
Result<AppConfig> parse_config(std::string_view text);
// Blank bind_address, discovery_message and device_name take their defaults.
void normalize_config(AppConfig& config);

Result<AppConfig> load_config(const std::filesystem::path& path);
Result<void> save_config(const AppConfig& config, const std::filesystem::path& path);
Result<AppConfig> load_default_config();
Result<void> save_default_config(const AppConfig& config);
Result<AppConfig> prepare_install_config(const std::filesystem::path& path);

std::uint16_t api_port(const AppConfig& config);
std::string listen_address(const AppConfig& config);
inline bool discovery_enabled(const AppConfig& c) {
    return c.allow_remote_connections && c.allow_discovery;
}

// Windows: %APPDATA%\Belvoran Companion. Linux: $XDG_CONFIG_HOME/Belvoran Companion, with
// ~/.config when XDG_CONFIG_HOME is unset or empty. Created (0700 on Linux) before returning.
Result<std::filesystem::path> data_dir();
Result<std::filesystem::path> default_config_path();
Result<std::filesystem::path> assets_dir();

// The one live record of the process behind a lock. A holder that leaves by an exception marks
// the lock poisoned; every later user then gets "failed to access application config".
class SharedConfig {
  public:
    explicit SharedConfig(AppConfig config) : config_(std::move(config)) {}

    class Guard {
      public:
        Guard(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

        AppConfig& operator*() const { return owner_->config_; }
        AppConfig* operator->() const { return &owner_->config_; }

      private:
        friend class SharedConfig;
        explicit Guard(SharedConfig& owner);
        SharedConfig* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_on_entry_;
    };

    // Takes the lock; fails when it is poisoned.
    Result<Guard> lock();
    bool poisoned() const;

  private:
    mutable std::mutex mutex_;
    AppConfig config_;
    bool poisoned_ = false;
};

using SharedConfigHandle = std::shared_ptr<SharedConfig>;

inline constexpr std::string_view kConfigLockError = "failed to access application config";

Result<AppConfig> config_snapshot(const SharedConfig& shared);

}  // namespace bc
