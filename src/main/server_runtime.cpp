#include <algorithm>
#include <exception>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "main/server.hpp"

namespace bc {

namespace {
std::size_t default_workers() {
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}
}  // namespace

ServerRuntime::ServerRuntime(std::size_t workers, std::size_t blocking_threads)
    : workers_(workers ? workers : default_workers()),
      io_(static_cast<int>(workers_)),
      blocking_(std::max<std::size_t>(1, blocking_threads)) {}

ServerRuntime::~ServerRuntime() {
    io_.stop();
    blocking_.join();
}

Result<void> ServerRuntime::block_on(boost::asio::awaitable<Result<void>> task) {
    std::promise<Result<void>> done;
    auto outcome = done.get_future();
    boost::asio::co_spawn(io_, std::move(task), [&done](std::exception_ptr e, Result<void> result) {
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                result = fail(ex.what());
            } catch (...) {
                result = fail("the server ended with an unknown error");
            }
        }
        done.set_value(std::move(result));
    });
    std::vector<std::thread> threads;
    threads.reserve(workers_);
    for (std::size_t i = 0; i < workers_; ++i) {
        threads.emplace_back([this] {
            // A handler that throws must not end the worker; the connection code catches its
            // own errors, so this only guards against the unexpected.
            for (;;) {
                try {
                    io_.run();
                    return;
                } catch (...) {
                }
            }
        });
    }
    auto result = outcome.get();
    io_.stop();
    for (auto& t : threads)
        t.join();
    io_.restart();
    return result;
}

Result<void> run_server_blocking(SharedConfigHandle config, std::shared_ptr<ApprovalState> approval,
                                 bool headless, std::optional<ServerShutdown> shutdown,
                                 ServerOptions options) {
    ServerRuntime runtime;
    if (!options.blocking_pool)
        options.blocking_pool = &runtime.blocking_pool();
    return runtime.block_on(run_server(std::move(config), std::move(approval), headless,
                                       std::move(shutdown), std::move(options)));
}

}  // namespace bc
