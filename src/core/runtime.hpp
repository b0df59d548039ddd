// The process-wide asynchronous runtime: an io_context run by worker threads, plus a pool
// for blocking work. Coroutines are asio::awaitable; blocking work goes through run_blocking.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <type_traits>

namespace skarvel {

namespace asio = boost::asio;

class Runtime {
 public:
  /// The runtime, built and started on first use with its worker threads. Never destroyed.
  static Runtime& get();

  asio::io_context& io() noexcept { return io_; }
  asio::any_io_executor executor() noexcept { return io_.get_executor(); }
  asio::thread_pool& blocking() noexcept { return blocking_; }

 private:
  Runtime();
  asio::io_context io_;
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
