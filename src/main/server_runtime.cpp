/*
 * Builds the worker threads and io_contexts that ServerRuntime declares, and drives one task on
 * them. The constructor only creates the contexts. block_on spawns the task on the first context,
 * runs one thread per context and waits on a promise that the task's completion handler fills; it
 * then stops, joins and restarts the contexts, so the runtime can run another task.
 * run_server_blocking gives a fresh runtime's pool and worker executors to any options the caller
 * left unset.
 */
#include <algorithm>
#include <exception>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "main/server.hpp"

namespace bc {

namespace {
// hardware_concurrency may report 0 when the count is unknown; the max turns that into one worker.
std::size_t default_workers() {
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}
}  // namespace

// A request for 0 workers means one per logical processor, and 0 blocking threads is raised to 1.
ServerRuntime::ServerRuntime(std::size_t workers, std::size_t blocking_threads)
    : workers_(workers ? workers : default_workers()),
      blocking_(std::max<std::size_t>(1, blocking_threads)) {
    contexts_.reserve(workers_);
    for (std::size_t i = 0; i < workers_; ++i) {
        // Hint: one thread runs each context (posts from other threads stay safe).
        contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    }
}

ServerRuntime::~ServerRuntime() {
    for (auto& io : contexts_)
        io->stop();
    blocking_.join();
}

std::vector<boost::asio::any_io_executor> ServerRuntime::worker_executors() {
    std::vector<boost::asio::any_io_executor> out;
    out.reserve(contexts_.size());
    for (auto& io : contexts_)
        out.emplace_back(io->get_executor());
    return out;
}

Result<void> ServerRuntime::block_on(boost::asio::awaitable<Result<void>> task) {
    std::promise<Result<void>> done;
    auto outcome = done.get_future();
    // The handler is the only writer of `done`, which stays alive because this function waits on
    // `outcome` before returning.
    boost::asio::co_spawn(io(), std::move(task),
                          [&done](std::exception_ptr e, Result<void> result) {
                              // An exception becomes a failed Result with its message, or a fixed
                              // text for a non-standard one, so callers see a single error path.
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
    // Workers without a connection yet must not run out of work and return.
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::vector<Guard> keep;
    keep.reserve(contexts_.size());
    for (auto& io : contexts_)
        keep.emplace_back(io->get_executor());
    std::vector<std::thread> threads;
    threads.reserve(workers_);
    for (auto& context : contexts_) {
        threads.emplace_back([io = context.get()] {
            // A handler that throws must not end the worker; the connection code catches its
            // own errors, so this only guards against the unexpected.
            for (;;) {
                try {
                    io->run();
                    return;
                } catch (...) {
                }
            }
        });
    }
    auto result = outcome.get();
    // The guards are dropped and the contexts stopped, so every run() returns even if connections
    // still have work queued.
    keep.clear();
    for (auto& io : contexts_)
        io->stop();
    for (auto& t : threads)
        t.join();
    // restart() clears the stopped state so a later block_on can run the same contexts again.
    for (auto& io : contexts_)
        io->restart();
    return result;
}

Result<void> run_server_blocking(SharedConfigHandle config, std::shared_ptr<ApprovalState> approval,
                                 bool headless, std::optional<ServerShutdown> shutdown,
                                 ServerOptions options) {
    ServerRuntime runtime;
    // Options the caller filled in are kept; only empty ones get this runtime's pool and workers,
    // which live until block_on returns.
    if (!options.blocking_pool)
        options.blocking_pool = &runtime.blocking_pool();
    if (options.connection_executors.empty())
        options.connection_executors = runtime.worker_executors();
    return runtime.block_on(run_server(std::move(config), std::move(approval), headless,
                                       std::move(shutdown), std::move(options)));
}

}  // namespace bc
