// The API server as the desktop session runs it (headless false), with an input backend that
// sends nothing, for the command-latency and isolation benchmarks. Not shipped.
//
//   bench_server <port> <token> [--hold]
//
// --hold keeps the 20 ms key holds (the backend sleeps in pause()); without it pauses return at
// once. Prints "listening <port>" once bound and serves until killed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "input/input.hpp"
#include "main/server.hpp"

namespace {

class NoopBackend : public bc::input::InputBackend {
  public:
    explicit NoopBackend(bool hold) : hold_(hold) {}
    bc::Result<void> ready() override { return {}; }
    bc::Result<void> move_pointer_by(std::int32_t, std::int32_t) override { return {}; }
    void button_down(bc::MouseButton) override {}
    void button_up(bc::MouseButton) override {}
    void wheel(std::int32_t) override {}
    void key_down(const bc::input::Key&) override {}
    void key_up(const bc::input::Key&) override {}
    void unicode_down(char16_t) override {}
    void unicode_up(char16_t) override {}
    void pause(std::chrono::milliseconds d) override {
        if (hold_)
            std::this_thread::sleep_for(d);
    }

  private:
    bool hold_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_server <port> <token> [--hold]\n");
        return 2;
    }
    const bool hold = argc > 3 && std::string_view(argv[3]) == "--hold";
    bc::AppConfig config;
    config.bind_address = std::string("127.0.0.1:") + argv[1];
    config.api_token = argv[2];
    config.device_name = "bench-pc";
    config.allow_input_commands = true;

    bc::ServerOptions options;
    options.host = std::make_shared<bc::HostControl>();
    options.host->input = std::make_shared<NoopBackend>(hold);
    options.on_listening = [](const boost::asio::ip::tcp::endpoint& ep) {
        std::printf("listening %u\n", static_cast<unsigned>(ep.port()));
        std::fflush(stdout);
    };
    auto result = bc::run_server_blocking(std::make_shared<bc::SharedConfig>(config),
                                          std::make_shared<bc::ApprovalState>(), false,
                                          std::nullopt, std::move(options));
    if (!result) {
        std::fprintf(stderr, "bench_server: %s\n", result.error().text.c_str());
        return 1;
    }
    return 0;
}
