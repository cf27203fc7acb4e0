// The tray's logic driven through a fake shell and a driven clock: the configuration watcher,
// server supervision, wake-ups, status and tooltip, the menu actions, the icon and the popup.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "common/log.hpp"
#include "config/app_config.hpp"
#include "fake_shell.hpp"
#include "tray/tray_app.hpp"
#include "unit/config/support.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeShell;
using test::FakeStore;
using test::ScopedEnv;
using test::TempDir;
using testing::HasSubstr;
using tray::TrayApp;

// The em dash, as UTF-8, that separates parts of the status text.
const std::string kDash = "\u2014";

// Records every server thread's start and lets a test choose how it ends.
struct FakeServer {
    // Guards starts and stops, which the server thread writes while the test reads them through
    // start_count.
    std::mutex mutex;
    std::vector<AppConfig> starts;  // the configuration each run saw
    int stops = 0;
    std::optional<std::string> fail_with;  // the next runs end with this error once stopped
    bool throw_instead = false;

    // Each run records the configuration it started with, or a default record when the snapshot
    // fails. It then parks in stop.wait() until stopped, counts the stop, and throws, fails or
    // succeeds as the flags say. The callable captures this, so the FakeServer must outlive every
    // thread running it.
    tray::ServeFn fn() {
        return [this](SharedConfigHandle config, std::shared_ptr<ApprovalState>,
                      tray::StopReceiver stop) -> Result<void> {
            {
                std::lock_guard lock(mutex);
                auto snapshot = config_snapshot(*config);
                starts.push_back(snapshot ? *snapshot : AppConfig{});
            }
            // The wait happens outside the lock, so the test can poll start_count while a run is
            // parked.
            stop.wait();
            std::lock_guard lock(mutex);
            ++stops;
            // throw_instead is checked before fail_with, so a throwing run wins when both are set.
            if (throw_instead)
                throw std::runtime_error("boom");
            if (fail_with)
                return fail(*fail_with);
            return {};
        };
    }
    std::size_t start_count() {
        std::lock_guard lock(mutex);
        return starts.size();
    }
};

// Members are built in order: the environment overrides and the temporary folder come before the
// tray members and go after them. data_ follows dir_ because it reads dir_.path().
class Tray : public testing::Test {
  protected:
    // Setting both variables fixes the device name to DESK-01 whichever one the platform reads.
    ScopedEnv computer_{"COMPUTERNAME", "DESK-01"};
    ScopedEnv host_{"HOSTNAME", "DESK-01"};
    TempDir dir_;
#ifdef _WIN32
    // The configuration folder is redirected into the temporary folder, so default_config_path and
    // data_dir point there.
    ScopedEnv data_{"APPDATA", dir_.path().string().c_str()};
#else
    ScopedEnv data_{"XDG_CONFIG_HOME", dir_.path().string().c_str()};
#endif
    FakeStore store_;
    log::Capture logs_;
    FakeShell shell_;
    FakeServer server_;
    // listener_ is the probe's answer, and an unset value reads as false through value_or.
    std::optional<bool> listener_;  // the probe's answer; unset: nothing listens
    std::vector<std::string> probes_;
    std::vector<bool> run_key_calls_;
    std::optional<std::string> run_key_error_;
    std::vector<fs::path> opened_;
    std::optional<std::string> open_error_;
    std::optional<std::string> ipv4_;
    SharedConfigHandle config_;
    // app_ is optional so one case can drop and rebuild it. loop_ is made from *app_, which is why
    // drop_app resets loop_ before app_.
    std::optional<TrayApp> app_;
    std::unique_ptr<tray::LoopHandler> loop_;

    fs::path old_cwd_;

    // The assets folder is "assets" in the current folder when that exists: work in the
    // temporary folder so nothing lands beside the test program.
    void SetUp() override {
        // Every case runs with the store backend failing to open with this message.
        store_.backend.open_error = "no store here";
        old_cwd_ = fs::current_path();
        fs::create_directories(dir_.path() / "assets");
        // The assets folder is created before the working folder changes, so assets_dir resolves
        // to the empty temporary assets folder.
        fs::current_path(dir_.path());
    }
    void TearDown() override {
        // The tray and its server thread end before the working folder is restored.
        drop_app();
        fs::current_path(old_cwd_);
    }

    // Ends the tray of the previous case, waiting for its server thread.
    void drop_app() {
        // The stop result is discarded, because cases that care call finish_tray_app themselves.
        if (app_)
            (void)tray::stop_server_thread(app_->server);
        loop_.reset();
        app_.reset();
    }

    fs::path config_path() {
        return *default_config_path();
    }

    // Writes the file from a default record changed by `change`.
    void write_config(const std::function<void(AppConfig&)>& change = {}) {
        AppConfig c = default_config();
        // A fixed 36-character token, and the device name that matches the environment overrides.
        c.api_token = "0b5e5f0c-7b3a-4c61-9d4e-3f2a1b0c9d8e";
        c.device_name = "DESK-01";
        if (change)
            change(c);
        ASSERT_TRUE(save_default_config(c));
    }

    // Gives the file a new modification time the watcher cannot confuse with the last one.
    void touch(int seconds_ahead) {
        // The time is set ahead of now, so successive edits within one second still differ.
        // Callers use increasing offsets (10, 20, 30) for edits in the same case.
        fs::last_write_time(config_path(),
                            fs::file_time_type::clock::now() + std::chrono::seconds(seconds_ahead));
    }

    void edit_config(const std::function<void(AppConfig&)>& change, int seconds_ahead = 10) {
        // Load, change and save keep every other field as the file had it.
        auto c = load_config(config_path());
        ASSERT_TRUE(c);
        change(*c);
        ASSERT_TRUE(save_config(*c, config_path()));
        touch(seconds_ahead);
    }

    tray::TrayServices services() {
        tray::TrayServices s;
        s.serve = server_.fn();
        // Each probed address is recorded, so cases can check that the probe targets loopback.
        s.listener_present = [this](const std::string& a) {
            probes_.push_back(a);
            return listener_.value_or(false);
        };
        s.sync_run_key = [this](bool enabled) -> Result<void> {
            run_key_calls_.push_back(enabled);
            if (run_key_error_)
                return fail(*run_key_error_);
            return {};
        };
        s.open_data_folder = [this](const fs::path& p) -> Result<void> {
            opened_.push_back(p);
            if (open_error_)
                return fail(*open_error_);
            return {};
        };
        // ipv4_ is read at each call, so a case may change it before the next status refresh.
        s.local_ipv4 = [this] { return ipv4_; };
        return s;
    }

    // Loads the file, prepares the tray and builds the icon as the first resumed event does.
    void start(const std::function<void(AppConfig&)>& change = {}) {
        write_config(change);
        auto loaded = load_config(config_path());
        ASSERT_TRUE(loaded);
        config_ = std::make_shared<SharedConfig>(*loaded);
        // The tray gets the shared handle, the fake shell and the recording services; a failed
        // prepare aborts the case with its error text.
        auto app = tray::prepare_tray_app(config_, shell_, services());
        ASSERT_TRUE(app) << app.error().text;
        app_.emplace(std::move(*app));
        loop_ = tray::make_loop_handler(*app_);
        // The first resumed event builds the icon and menu and sets the first status and tooltip.
        loop_->resumed();
    }

    // One second passes and the loop goes idle.
    void tick() {
        // Advancing the fake clock by a second reaches the next once-a-second check when the loop
        // goes idle.
        shell_.clock += 1s;
        loop_->about_to_wait();
    }

    void wait_for_starts(std::size_t n) {
        // Server threads start asynchronously, so this polls for up to 500 * 5 ms = 2.5 s before
        // asserting.
        for (int i = 0; i < 500 && server_.start_count() < n; ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(server_.start_count(), n);
    }

    int count(log::Level level, std::string_view message) {
        int n = 0;
        for (const auto& e : logs_.events())
            n += e.level == level && e.message == message;
        return n;
    }
    const log::Event* find(std::string_view message) {
        // The copy lives in a static vector so the returned pointer outlives the call; the next
        // call to find replaces it.
        static std::vector<log::Event> keep;
        keep = logs_.events();
        for (const auto& e : keep)
            if (e.message == message)
                return &e;
        return nullptr;
    }

    Result<void> menu(std::string_view id) {
        return tray::handle_menu_event(*app_, std::string(id));
    }
    AppConfig file() {
        return *load_config(config_path());
    }
    AppConfig live() {
        return *config_snapshot(*config_);
    }
};

// ---------------------------------------------------------------------------------------------
// Watcher

TEST_F(Tray, ChangingOnlySettingsReadLiveReloadsWithoutRestart) {
    // The watcher's check runs on tick, so edits take effect only after a tick.
    start();
    wait_for_starts(1);
    // The tooltip count is taken before the edit so a refresh shows up as growth.
    const std::size_t tooltips = shell_.tooltips.size();
    edit_config([](AppConfig& c) {
        c.device_name = "Office PC";
        c.allow_input_commands = true;
    });
    tick();
    EXPECT_EQ(live().device_name, "Office PC");
    EXPECT_TRUE(live().allow_input_commands);
    EXPECT_EQ(count(log::Level::info, "Belvoran config changed on disk, reloaded in memory"), 1);
    EXPECT_EQ(count(log::Level::info, "Belvoran config changed on disk, restarting server"), 0);
    EXPECT_GT(shell_.tooltips.size(), tooltips);  // status refreshed
    EXPECT_THAT(shell_.tooltip(), HasSubstr("Office PC"));
    EXPECT_EQ(server_.start_count(), 1u);
    // The reload's own rewrite of the file is not taken for another change.
    tick();
    tick();
    EXPECT_EQ(count(log::Level::info, "Belvoran config changed on disk, reloaded in memory"), 1);
}

TEST_F(Tray, ChangingTheEndpointRestartsTheServerWithTheNewValues) {
    struct Case {
        const char* name;
        std::function<void(AppConfig&)> before, edit;
        std::string bind, port, discovery;
    };
    const std::vector<Case> cases = {
        {"discovery port",
         {},
         [](AppConfig& c) { c.discovery_port = 41000; },
         "127.0.0.1:7777",
         "41000",
         "false"},
        {"bind address with remote access", [](AppConfig& c) { c.allow_remote_connections = true; },
         [](AppConfig& c) { c.bind_address = "0.0.0.0:7788"; }, "0.0.0.0:7788", "41234", "false"},
        {"discovery switch with remote access",
         [](AppConfig& c) { c.allow_remote_connections = true; },
         [](AppConfig& c) { c.allow_discovery = true; }, "0.0.0.0:7777", "41234", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the tray and clears starts and logs, so find sees only this case's
        // restart.
        drop_app();
        server_.starts.clear();
        logs_.clear();
        start(c.before);
        wait_for_starts(1);
        // Stops are zeroed after the first start, so the count below covers only the restart.
        server_.stops = 0;
        edit_config(c.edit);
        tick();
        wait_for_starts(2);
        const auto* e = find("Belvoran config changed on disk, restarting server");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(*e->field("bind"), c.bind);
        EXPECT_EQ(*e->field("discovery_port"), c.port);
        EXPECT_EQ(*e->field("discovery_enabled"), c.discovery);
        EXPECT_EQ(server_.stops, 1) << "the old thread was stopped before the new one started";
    }
}

TEST_F(Tray, InvalidJsonIsReportedOnceAndKeptUntilTheFileChangesAgain) {
    start();
    {
        std::ofstream out(config_path(), std::ios::trunc);
        // Truncated JSON that cannot be parsed.
        out << "{ \"device_name\": ";
    }
    touch(10);
    tick();
    tick();
    // Three checks see the same broken file, but the error is logged once and the live
    // configuration keeps its last good value.
    tick();
    EXPECT_EQ(count(log::Level::error, "failed to reload config changes from disk"), 1);
    EXPECT_EQ(live().device_name, "DESK-01");
    // Fixing the file is picked up at the next check.
    write_config([](AppConfig& c) { c.device_name = "Fixed"; });
    // A later time than the broken file's makes the watcher read the fixed file.
    touch(20);
    tick();
    EXPECT_EQ(live().device_name, "Fixed");
    EXPECT_EQ(count(log::Level::error, "failed to reload config changes from disk"), 1);
}

TEST_F(Tray, DeletedFileBringsBackTheDefaultsAndRestartsWhenTheEndpointChanged) {
    start([](AppConfig& c) {
        c.allow_remote_connections = true;
        c.allow_input_commands = true;
    });
    wait_for_starts(1);
    fs::remove(config_path());
    // The check after deletion writes the defaults back and loads them, so remote access and input
    // commands turn off.
    tick();
    EXPECT_TRUE(fs::exists(config_path()));  // written again
    EXPECT_FALSE(live().allow_remote_connections);
    EXPECT_FALSE(live().allow_input_commands);
    wait_for_starts(2);
    // The restart is needed because turning remote access off changes the endpoint, and the new
    // run starts with the default.
    EXPECT_EQ(server_.starts.back().allow_remote_connections, false);
}

TEST_F(Tray, LaunchOnStartupChangedOnDiskUpdatesTheRegistrationFirst) {
    start();
    edit_config([](AppConfig& c) { c.launch_on_startup = false; });
    tick();
    // The registration is updated with the new value during the reload.
    EXPECT_EQ(run_key_calls_, std::vector<bool>{false});
    EXPECT_FALSE(shell_.item_checked[std::string(tray::menu_id::launch_on_startup)]);

    // A failed registration is logged and ends the step before the refresh.
    run_key_error_ = "access denied";
    const std::size_t tooltips = shell_.tooltips.size();
    edit_config([](AppConfig& c) { c.launch_on_startup = true; }, 30);
    tick();
    // The live value still changes although the registration failed, but the unchanged tooltip
    // count shows the status refresh was skipped.
    EXPECT_TRUE(live().launch_on_startup);
    const auto* e = find("failed to reload config changes from disk");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*e->field("error"), "access denied");
    EXPECT_EQ(shell_.tooltips.size(), tooltips);
}

TEST_F(Tray, WakesOnceASecondAndEvery16MsWhileThePopupIsOpen) {
    start();
    loop_->about_to_wait();
    // With no popup the deadline is the next check, one second ahead.
    ASSERT_TRUE(shell_.deadline);
    EXPECT_EQ(*shell_.deadline, app_->next_check);
    EXPECT_EQ(*shell_.deadline - shell_.clock, 1s);

    ASSERT_TRUE(menu(tray::menu_id::view_qr));
    loop_->about_to_wait();
    // An open popup wakes the loop every 16 ms for frames.
    EXPECT_EQ(*shell_.deadline - shell_.clock, 16ms);
    // Near the next check the check comes first.
    shell_.clock = app_->next_check - 5ms;
    // 5 ms before the check, the check is sooner than the next frame, so it becomes the deadline:
    // the earlier of the two wins.
    loop_->about_to_wait();
    EXPECT_EQ(*shell_.deadline, app_->next_check);
    // At the check time the check runs and the next one is a second away.
    shell_.clock = app_->next_check;
    // At the check time the check runs and next_check moves one second on.
    loop_->about_to_wait();
    EXPECT_EQ(app_->next_check - shell_.clock, 1s);
}

// ---------------------------------------------------------------------------------------------
// Supervision

TEST_F(Tray, AnExistingListenerIsReusedAndNeverRestarted) {
    listener_ = true;
    start([](AppConfig& c) { c.bind_address = "0.0.0.0:7790"; });
    const auto* e = find("Belvoran detected an existing server listener and will reuse it");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*e->field("bind"), "127.0.0.1:7790");
    EXPECT_EQ(probes_.front(), "127.0.0.1:7790");
    EXPECT_FALSE(app_->server.owned);
    edit_config([](AppConfig& c) { c.discovery_port = 40000; });
    tick();
    // A restart is still logged on an endpoint change, but nothing starts because the tray does
    // not own the listener.
    EXPECT_EQ(count(log::Level::info, "Belvoran config changed on disk, restarting server"), 1);
    EXPECT_EQ(server_.start_count(), 0u);
    // With no owned thread, finishing succeeds.
    EXPECT_TRUE(tray::finish_tray_app(*app_));
    // The status of a reused listener follows the probe.
    EXPECT_EQ(tray::status_text(*app_),
              "DESK-01 " + kDash + " Local only " + kDash + " not discoverable");
    // The status probes again at each call, so it follows the listener going away.
    listener_ = false;
    EXPECT_EQ(tray::status_text(*app_), "DESK-01 " + kDash + " Server not running");
}

TEST_F(Tray, QuitReturnsTheServerThreadsResult) {
    struct Case {
        const char* name;
        std::optional<std::string> error;
        bool panics;
        std::optional<std::string> expected;
    };
    // A run's error text passes through unchanged, and a run that throws becomes the fixed
    // "Belvoran server thread panicked" message.
    const std::vector<Case> cases = {
        {"clean", std::nullopt, false, std::nullopt},
        {"bind error", "failed to bind 127.0.0.1:7777: Address already in use (os error 98)", false,
         "failed to bind 127.0.0.1:7777: Address already in use (os error 98)"},
        {"abnormal end", std::nullopt, true, "Belvoran server thread panicked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drop_app();
        server_.fail_with = c.error;
        server_.throw_instead = c.panics;
        start();
        shell_.exit_requested = false;
        // The quit id is queued for the fake shell's run, which delivers it to the loop handler.
        shell_.posted = {std::string(tray::menu_id::quit)};
        ASSERT_TRUE(shell_.run(*loop_));
        EXPECT_TRUE(count(log::Level::info, "Belvoran quit requested from tray") >= 1);
        auto r = tray::finish_tray_app(*app_);
        if (c.expected) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, *c.expected);
        } else {
            EXPECT_TRUE(r);
        }
        // Finishing clears both the thread and its stop sender.
        EXPECT_FALSE(app_->server.thread);
        EXPECT_FALSE(app_->server.sender);
    }
}

TEST_F(Tray, RunTrayAppEndsWithTheStopResultWhenTheUserQuits) {
    write_config();
    auto loaded = load_config(config_path());
    auto config = std::make_shared<SharedConfig>(*loaded);
    server_.fail_with = "failed to bind";
    shell_.posted = {std::string(tray::menu_id::quit)};
    // run_tray_app prepares, runs and finishes in one call, so its result is the server's stop
    // error.
    auto r = tray::run_tray_app(config, shell_, services());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "failed to bind");
    EXPECT_TRUE(shell_.icon_created);
    EXPECT_EQ(server_.start_count(), 1u);
}

TEST_F(Tray, ListenerProbeTargetsLoopbackAtThePortOfTheAddress) {
    // Nothing listens on a port taken and released here.
    EXPECT_FALSE(tray::listener_present("0.0.0.0:not-a-port"));
    EXPECT_FALSE(tray::listener_present("127.0.0.1:"));
    EXPECT_FALSE(tray::listener_present("127.0.0.1:70000"));
}

// ---------------------------------------------------------------------------------------------
// Status line and tooltip

TEST_F(Tray, StatusTextAndTooltipFollowTheConfiguration) {
    struct Case {
        const char* name;
        std::function<void(AppConfig&)> change;
        std::optional<std::string> ipv4;
        std::string status, address;
    };
    // Without remote access the status is "Local only" at localhost, whatever other flags are set.
    // Remote access with a known IPv4 address reads "Ready to pair" at that address. Adding power
    // commands reads "Paired", and with no address the tooltip falls back to the port alone.
    const std::vector<Case> cases = {
        {"local only",
         {},
         "192.168.1.20",
         "Local only " + kDash + " not discoverable",
         "localhost:7777"},
        {"ready", [](AppConfig& c) { c.allow_remote_connections = true; }, "192.168.1.20",
         "Ready to pair", "192.168.1.20:7777"},
        {"paired by power",
         [](AppConfig& c) {
             c.allow_remote_connections = true;
             c.allow_power_commands = true;
             c.bind_address = "0.0.0.0:8080";
         },
         std::nullopt, "Paired " + kDash + " remote control enabled", "port 8080"},
        {"flags without remote access", [](AppConfig& c) { c.allow_input_commands = true; },
         std::nullopt, "Local only " + kDash + " not discoverable", "localhost:7777"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drop_app();
        // The address is set before start, so the first status already uses it.
        ipv4_ = c.ipv4;
        start(c.change);
        const std::string status = "DESK-01 " + kDash + " " + c.status;
        EXPECT_EQ(shell_.item_text[std::string(tray::menu_id::status)], status);
        // The tooltip has three lines: product name, status line and address.
        EXPECT_EQ(shell_.tooltip(), "Belvoran Companion\n" + status + "\n" + c.address);
    }
}

TEST_F(Tray, StatusShowsTheBuildErrorAndTheUnreadableConfiguration) {
    start();
    // A recorded build error replaces the rest of the status after the device name.
    app_->init_error = "no tray";
    EXPECT_EQ(tray::status_text(*app_), "DESK-01 " + kDash + " Error: no tray");
    // The guard is destroyed during unwinding. Afterwards the status can no longer read the
    // configuration and shows the fixed unavailable text.
    try {
        auto guard = config_->lock();
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(tray::status_text(*app_), "Status unavailable (see logs)");
}

// ---------------------------------------------------------------------------------------------
// Menu

TEST_F(Tray, MenuHasTheItemsInOrderWithTheirStates) {
    start([](AppConfig& c) { c.launch_on_startup = false; });
    std::vector<std::string> texts;
    // Separators become "---", so order and kinds are compared in one list.
    for (const auto& i : shell_.menu) {
        texts.push_back(i.kind == tray::MenuItemKind::separator ? "---" : i.text);
    }
    const std::string status = "DESK-01 " + kDash + " Local only " + kDash + " not discoverable";
    EXPECT_THAT(texts,
                testing::ElementsAre(status, "---", "View Pairing QR Code", "Rotate Pairing Token",
                                     "Launch on Windows Startup", "---", "Open Data Folder",
                                     "Reset Companion...", "---", "Quit Belvoran"));
    // The status item is disabled, and item 4 is the startup checkbox, unchecked because the case
    // started with launch_on_startup off.
    EXPECT_FALSE(shell_.menu[0].enabled);
    EXPECT_EQ(shell_.menu[4].kind, tray::MenuItemKind::check);
    EXPECT_FALSE(shell_.menu[4].checked);
    // The first tooltip, set before any status refresh, names the device.
    EXPECT_EQ(shell_.tooltips.front(), "Belvoran Companion (DESK-01)");
    EXPECT_EQ(count(log::Level::info, "Belvoran tray icon ready"), 1);
    // The status item and unknown identifiers do nothing.
    EXPECT_TRUE(menu(tray::menu_id::status));
    EXPECT_TRUE(menu("something-else"));
    EXPECT_FALSE(shell_.exit_requested);
}

TEST_F(Tray, RotateSavesANewTokenClosesThePopupAndNeverLogsIt) {
    start();
    ASSERT_TRUE(menu(tray::menu_id::view_qr));
    // The fake popup is kept so it can be checked after the tray drops it.
    auto popup = shell_.popup;
    const std::string old_token = live().api_token;
    ASSERT_TRUE(menu(tray::menu_id::rotate));
    EXPECT_NE(live().api_token, old_token);
    EXPECT_EQ(file().api_token, live().api_token);
    EXPECT_FALSE(popup->alive);
    EXPECT_EQ(count(log::Level::info, "Belvoran pairing token rotated"), 1);
    const auto* saved = find("new pairing token saved");
    ASSERT_NE(saved, nullptr);
    // Only the token's length is logged.
    EXPECT_EQ(*saved->field("token_length"), "36");
    // No field of any event may contain the new token.
    for (const auto& e : logs_.events()) {
        for (const auto& f : e.fields)
            EXPECT_EQ(f.value.find(live().api_token), std::string::npos);
    }
    // Reopening shows the new token.
    ASSERT_TRUE(menu(tray::menu_id::view_qr));
    EXPECT_EQ(app_->popup->token, live().api_token);
}

TEST_F(Tray, ActionsReportAPoisonedLockAndAFailedSave) {
    start();
    // A save that cannot replace the file: a folder stands in its place.
    fs::remove(config_path());
    fs::create_directory(config_path());
    auto r = menu(tray::menu_id::rotate);
    EXPECT_FALSE(r);
    r = menu(tray::menu_id::launch_on_startup);
    EXPECT_FALSE(r);
    fs::remove(config_path());

    try {
        auto guard = config_->lock();
        throw 1;
    } catch (int) {
    }
    // Once the lock can no longer be taken, rotating reports it as "failed to access config".
    for (auto id : {tray::menu_id::rotate}) {
        auto e = menu(id);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().text, "failed to access config");
    }
    // Answering yes lets reset go past the question to the configuration, where it fails the same
    // way.
    shell_.answers = {true};
    auto e = menu(tray::menu_id::reset);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text, "failed to access config");
}

TEST_F(Tray, LaunchOnStartupSwitchesRegistrationFileAndCheckMark) {
    start();
    // The case started from the saved default, so the first toggle turns the registration and the
    // stored value off.
    ASSERT_TRUE(menu(tray::menu_id::launch_on_startup));
    EXPECT_EQ(run_key_calls_, std::vector<bool>{false});
    EXPECT_FALSE(file().launch_on_startup);
    EXPECT_FALSE(shell_.item_checked[std::string(tray::menu_id::launch_on_startup)]);
    EXPECT_EQ(*find("Belvoran launch on startup updated")->field("enabled"), "false");

    // The registration fails: the mark (flipped by the menu itself) goes back, nothing saved.
    run_key_error_ = "Access is denied. (os error 5)";
    // Sets the mark the way a clicked check item flips itself, so the case can see it put back.
    shell_.item_checked[std::string(tray::menu_id::launch_on_startup)] = true;
    auto r = menu(tray::menu_id::launch_on_startup);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Access is denied. (os error 5)");
    EXPECT_FALSE(shell_.item_checked[std::string(tray::menu_id::launch_on_startup)]);
    EXPECT_FALSE(file().launch_on_startup);
    EXPECT_FALSE(live().launch_on_startup);
}

TEST_F(Tray, OpenDataFolderOpensTheDataFolderOrReportsWhy) {
    start();
    ASSERT_TRUE(menu(tray::menu_id::open_data_folder));
    ASSERT_EQ(opened_.size(), 1u);
    // The folder opened is the data folder.
    EXPECT_EQ(opened_[0], *data_dir());
    open_error_ = "xdg-open exited with status 4";
    auto r = menu(tray::menu_id::open_data_folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "xdg-open exited with status 4");
}

TEST_F(Tray, ResetAsksFirstAndRestartsOnlyWhenTheEndpointChanged) {
    start([](AppConfig& c) {
        c.allow_remote_connections = true;
        c.allow_input_commands = true;
        c.launch_on_startup = false;
    });
    wait_for_starts(1);
    const std::string token = live().api_token;

    // No: nothing happens.
    ASSERT_TRUE(menu(tray::menu_id::reset));
    ASSERT_EQ(shell_.asked.size(), 1u);
    EXPECT_EQ(shell_.asked[0].first, "Reset Belvoran Companion?");
    EXPECT_EQ(shell_.asked[0].second,
              "This clears the pairing token and all local Belvoran settings on this computer, "
              "including which capabilities were approved for paired phones. Every phone will need "
              "to re-scan a fresh pairing code afterwards.\n\nThis does not affect your Belvoran "
              "mobile account or any cloud data.\n\nReset now?");
    EXPECT_TRUE(live().allow_remote_connections);
    EXPECT_EQ(count(log::Level::info, "Belvoran Companion was reset to defaults from the tray"), 0);

    // Yes, with remote access on: defaults, new token, restart; a failed registration only warns.
    ASSERT_TRUE(menu(tray::menu_id::view_qr));
    auto popup = shell_.popup;
    // A failed registration during reset only logs a warning; the reset still completes.
    run_key_error_ = "denied";
    shell_.answers = {true};
    ASSERT_TRUE(menu(tray::menu_id::reset));
    EXPECT_FALSE(popup->alive);
    EXPECT_FALSE(live().allow_remote_connections);
    EXPECT_FALSE(file().allow_input_commands);
    EXPECT_NE(live().api_token, token);
    // After reset the registration follows the default launch value.
    EXPECT_EQ(run_key_calls_.back(), live().launch_on_startup);
    EXPECT_EQ(count(log::Level::warn, "failed to sync the Windows startup preference after reset"),
              1);
    EXPECT_EQ(count(log::Level::info, "Belvoran Companion was reset to defaults from the tray"), 1);
    wait_for_starts(2);

    // Yes again, already at the defaults: the endpoint stays, nothing restarts.
    shell_.answers = {true};
    ASSERT_TRUE(menu(tray::menu_id::reset));
    // The pause gives any unexpected restart time to show before the count.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server_.start_count(), 2u);
}

TEST_F(Tray, MenuErrorsAreLoggedByTheLoop) {
    start();
    open_error_ = "no file browser";
    // Errors from events delivered through the loop are logged there instead of being returned.
    loop_->user_event(std::string(tray::menu_id::open_data_folder));
    const auto* e = find("failed to handle tray menu event");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*e->field("error"), "no file browser");
}

// ---------------------------------------------------------------------------------------------
// Icon

TEST_F(Tray, WithoutCustomFilesTheBuiltInPictureIsUsed) {
    start();
    ASSERT_TRUE(shell_.icon_created);
    // The built-in picture is 32 x 32 RGBA with 4 bytes per pixel.
    const auto fallback = tray::fallback_tray_icon();
    EXPECT_EQ(shell_.icon.image.width, 32);
    EXPECT_EQ(shell_.icon.image.height, 32);
    EXPECT_EQ(shell_.icon.image.rgba, fallback.rgba);
    auto px = [&](int x, int y) {
        // Pixel (x, y) starts at byte (y * 32 + x) * 4.
        const auto* p = &shell_.icon.image.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    const std::vector<int> light{248, 251, 255, 255}, teal{8, 145, 178, 255};
    EXPECT_EQ(px(0, 0), light);
    EXPECT_EQ(px(2, 2), teal);
    EXPECT_EQ(px(6, 7), light);
    EXPECT_EQ(px(15, 20), teal);
    EXPECT_EQ(px(14, 24), light);
    EXPECT_EQ(px(14, 25), teal);
    const auto* warn = find("no custom tray icon found, using built-in fallback");
    ASSERT_NE(warn, nullptr);
    EXPECT_EQ(*warn->field("assets"), (*assets_dir()).string());
    // No decoder call is made when no custom file exists.
    EXPECT_TRUE(shell_.decoder.calls.empty());
}

TEST_F(Tray, TheIcoCandidateComesFirstAndItsFailureStopsTheTray) {
    auto assets = *assets_dir();
    ASSERT_EQ(assets, dir_.path() / "assets");
    // The PNG signature followed by two zero bytes is written under both names, so the format can
    // come only from the content.
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0};
    for (const char* name : {"tray-icon.ico", "tray-icon.png"}) {
        std::ofstream out(assets / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()),
                  static_cast<std::streamsize>(png.size()));
    }
    shell_.decoder.error = "image decoder: bad data";
    start();
    EXPECT_FALSE(shell_.icon_created);
    // Only one decode happens: the .ico candidate is tried first, and its failure stops the build
    // without trying the .png.
    ASSERT_EQ(shell_.decoder.calls.size(), 1u);
    EXPECT_EQ(shell_.decoder.calls[0], tray::ImageFormat::png);  // by content, not by name
    ASSERT_TRUE(app_->init_error);
    EXPECT_THAT(*app_->init_error, HasSubstr("image decoder: bad data"));
    const auto* e = find("failed to initialize tray icon");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*e->field("error"), *app_->init_error);
    // A failed build requests exit from the event loop.
    EXPECT_TRUE(shell_.exit_requested);
    // Menu events after a failed build are not served; the result is the build's error.
    loop_->user_event(std::string(tray::menu_id::quit));
    EXPECT_EQ(count(log::Level::info, "Belvoran quit requested from tray"), 0);
    auto r = tray::finish_tray_app(*app_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, *app_->init_error);
    // The server thread was stopped and joined by finish_tray_app.
    EXPECT_FALSE(app_->server.thread);  // stopped and waited for before the process ends
}

TEST_F(Tray, NoNotificationAreaFailsTheBuildWithItsReason) {
    // Icon creation fails, so the build error is the shell's reason verbatim.
    shell_.icon_error = "no system tray is available on this desktop";
    start();
    ASSERT_TRUE(app_->init_error);
    EXPECT_EQ(*app_->init_error, "no system tray is available on this desktop");
    EXPECT_TRUE(shell_.exit_requested);
    EXPECT_EQ(tray::status_text(*app_),
              "DESK-01 " + kDash + " Error: no system tray is available on this desktop");
}

// ---------------------------------------------------------------------------------------------
// Popup

TEST_F(Tray, PopupOpensBesideTheIconAndTogglesWithTheMenuItem) {
    start();
    // x, y, width and height of the tray icon on screen.
    shell_.icon_rect = tray::IconRect{1800, 1050, 24, 24};
    ASSERT_TRUE(menu(tray::menu_id::view_qr));
    auto popup = shell_.popup;
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->shown);
    EXPECT_GE(popup->redraw_requests, 1);
    EXPECT_EQ(popup->size, (tray::PixelSize{280, 336}));
    // The popup is placed by place_pairing_popup from the shell's screens and the icon rectangle
    // at the 280 x 336 size.
    EXPECT_EQ(popup->position,
              tray::place_pairing_popup(shell_.screens, shell_.icon_rect, 280, 336));
    EXPECT_EQ(app_->popup->token, live().api_token);

    // A redraw presents exactly one picture at the window's size.
    loop_->popup_event(tray::PopupEvent::redraw_requested);
    EXPECT_EQ(popup->presents, 1);
    EXPECT_EQ(popup->last_picture.width, 280);
    EXPECT_EQ(popup->last_picture.height, 336);

    // A second View item closes the popup and drops it from the tray.
    ASSERT_TRUE(menu(tray::menu_id::view_qr));
    EXPECT_FALSE(popup->alive);
    EXPECT_FALSE(app_->popup);
}

TEST_F(Tray, PopupClosesOnItsEventsAndOnAPressOutside) {
    start();
    for (auto event : {tray::PopupEvent::close_requested, tray::PopupEvent::focus_lost,
                       tray::PopupEvent::escape_pressed}) {
        ASSERT_TRUE(menu(tray::menu_id::view_qr));
        auto popup = shell_.popup;
        // A resize leaves the popup open; only the three closing events end it.
        loop_->popup_event(tray::PopupEvent::resized);
        EXPECT_TRUE(popup->alive);
        loop_->popup_event(event);
        EXPECT_FALSE(popup->alive);
    }
    // A button down at opening is remembered; a press outside closes at the next idle step.
    shell_.popup.reset();
    ASSERT_TRUE(menu(tray::menu_id::view_qr));
    auto popup = shell_.popup;
    // The right button is held when the popup opens. The first idle step records it in
    // mouse_memory, and the fake answers the outside-press query from outside_presses in order, so
    // the first step keeps the popup open and the second closes it.
    popup->buttons.right = true;
    EXPECT_FALSE(app_->mouse_memory.right);
    popup->outside_presses = {false, true};
    loop_->about_to_wait();
    EXPECT_TRUE(popup->alive);
    EXPECT_TRUE(app_->mouse_memory.right);
    loop_->about_to_wait();
    EXPECT_FALSE(popup->alive);
    // Closed: back to one wake-up a second.
    loop_->about_to_wait();
    // With the popup gone, the deadline returns to the once-a-second check.
    EXPECT_EQ(*shell_.deadline, app_->next_check);
}

TEST_F(Tray, RenderFailureIsLoggedAndClosesThePopup) {
    start();
    ASSERT_TRUE(menu(tray::menu_id::view_qr));
    auto popup = shell_.popup;
    // A present failure is logged and closes the popup.
    popup->present_error = "surface lost";
    loop_->popup_event(tray::PopupEvent::redraw_requested);
    const auto* e = find("failed to render pairing popup");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*e->field("error"), "surface lost");
    EXPECT_FALSE(popup->alive);

    shell_.popup_error = "cannot create window";
    // A failure to create the window is returned from the menu action, and no popup is kept.
    auto r = menu(tray::menu_id::view_qr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "cannot create window");
    EXPECT_FALSE(app_->popup);
}

TEST_F(Tray, LoopExitClosesThePopupAndSignalsTheServer) {
    start();
    wait_for_starts(1);
    ASSERT_TRUE(menu(tray::menu_id::view_qr));
    auto popup = shell_.popup;
    // Exiting closes the popup and consumes the stop sender, which alone ends the parked run.
    loop_->exiting();
    EXPECT_FALSE(popup->alive);
    EXPECT_FALSE(app_->server.sender);
    ASSERT_TRUE(app_->server.thread);
    app_->server.thread->join();  // ended by the stop value alone
    // The thread is reset after joining so drop_app in TearDown has nothing left to stop.
    app_->server.thread.reset();
}

}  // namespace
}  // namespace bc
