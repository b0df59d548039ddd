// The process-wide asynchronous runtime: worker threads that each run an io_context of their
// own, plus a pool for blocking work. Coroutines are asio::awaitable; blocking work goes
// through run_blocking.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace skarvel {

namespace asio = boost::asio;

class Runtime {
 public:
  /// The runtime, built and started on first use with its worker threads. Never destroyed.
  static Runtime& get();

  /// The context of one worker thread, taken in turn: work spawned or posted there runs on
  /// that thread, so spreading new tasks this way spreads the load.
  asio::io_context& io() noexcept;
  asio::any_io_executor executor() noexcept { return io().get_executor(); }
  /// The number of worker threads (one per core the process may run on, at least 2).
  std::size_t threads() const noexcept { return contexts_.size(); }
  /// The context of worker thread `i` (0 <= i < threads()).
  asio::io_context& io(std::size_t i) noexcept { return *contexts_[i]; }
  /// The index of the worker thread calling, or threads() when the caller is not one of them.
  std::size_t current() const noexcept;
  asio::thread_pool& blocking() noexcept { return blocking_; }

 private:
  Runtime();
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::atomic<std::size_t> next_{0};
  asio::thread_pool blocking_;
};

/// Runs `fn` on the blocking pool and resumes the caller on its own executor with the result.
/// Exceptions thrown by `fn` are rethrown in the caller.
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn>> run_blocking(Fn fn) {
  using R = std::invoke_result_t<Fn>;
  co_return co_await asio::co_spawn(
      Runtime::get().blocking().get_executor(),
      [f = std::move(fn)]() mutable -> asio::awaitable<R> { co_return f(); },
      asio::use_awaitable);
}

}  // namespace skarvel
