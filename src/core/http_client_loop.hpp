// One libcurl multi handle driven by asio on one runtime thread: curl's sockets wait in that
// thread's reactor, its timer is a steady_timer, and one loop per runtime thread lets a
// transfer run on the thread of the coroutine that asked for it (internal to the client).
#pragma once
#include "core/http_client_transfer.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace skarvel::http_detail {

/// Set while this thread is inside curl (read by the socketpair() of http_client_socketpair.cpp).
extern thread_local bool t_in_curl;

class Loop : public std::enable_shared_from_this<Loop> {
 public:
  /// Throws std::runtime_error(kBuildFailure) when the multi handle cannot be made. `io` is
  /// run by one thread only: everything of the loop runs there, without a strand.
  Loop(boost::asio::io_context& io, const HttpClientOptions& options, CURLSH* share);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  /// Starts `t` (any thread; at once on the loop's own). Its completion runs on the caller's
  /// executor.
  void submit(std::shared_ptr<Transfer> t);
  /// Aborts the transfer `id` if it runs (any thread); it completes as cancelled.
  void cancel(std::uint64_t id);
  /// Completes every transfer as cancelled and closes the connections; later submissions
  /// complete as cancelled too. Blocks until done; not from inside the loop.
  void close();

 private:
  struct Watch;
  using Executor = boost::asio::io_context::executor_type;

  static int on_socket(CURL* easy, curl_socket_t s, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  static curl_socket_t open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int close_socket(void* self, curl_socket_t s);

  void start(std::shared_ptr<Transfer> t);
  void action(curl_socket_t s, int events);
  void arm(const std::shared_ptr<Watch>& w);
  void forget(curl_socket_t s);
  void take_finished();
  void drop(std::uint64_t id, std::exception_ptr error);
  void recycle(CURL* easy);
  void wait_for_deadline();
  void keep_ticking();
  void expire_idle();
  void shut_down();

  const HttpClientOptions options_;
  CURLSH* share_;
  Executor ex_;
  CURLM* multi_ = nullptr;
  boost::asio::steady_timer timer_;  // curl's own time-outs
  std::optional<Clock::time_point> deadline_;  // curl's, when it has one
  bool timer_armed_ = false;
  bool run_soon_ = false;  // a call for curl's zero time-out is queued
  std::uint64_t timer_generation_ = 0;
  boost::asio::steady_timer tick_;   // the read time-out
  std::chrono::milliseconds tick_period_;
  bool ticking_ = false;
  bool closed_ = false;
  // Touched on the loop's thread only.
  std::unordered_map<std::uint64_t, std::shared_ptr<Transfer>> active_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::vector<CURL*> spare_;
};

}  // namespace skarvel::http_detail
