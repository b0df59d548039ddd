// One request of the shared HTTP client while it runs: its easy handle's settings, the
// callbacks that gather the response, and the way back to the awaiting coroutine
// (internal to the client).
#pragma once
#include "core/http_client.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/prefer.hpp>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

namespace skarvel::http_detail {

using Clock = std::chrono::steady_clock;

// The awaiting side of one request, type-erased: it hands the result to the handler's
// executor exactly once. Deferred, not posted: run from a runtime thread, the caller resumes
// on that same thread instead of waking another one.
class Completion {
 public:
  virtual ~Completion() = default;
  virtual void post(std::exception_ptr error, HttpResponse response) = 0;
};

template <class Handler>
class CompletionFor final : public Completion {
 public:
  explicit CompletionFor(Handler handler)
      : handler_(std::move(handler)),
        work_(boost::asio::prefer(boost::asio::get_associated_executor(handler_),
                                  boost::asio::execution::outstanding_work.tracked)) {}

  void post(std::exception_ptr error, HttpResponse response) override {
    boost::asio::defer(work_, [h = std::move(handler_), error, r = std::move(response)]() mutable {
      boost::asio::get_associated_cancellation_slot(h).clear();
      std::move(h)(error, std::move(r));
    });
  }

 private:
  Handler handler_;
  std::decay_t<decltype(boost::asio::prefer(std::declval<boost::asio::associated_executor_t<Handler>>(),
                                            boost::asio::execution::outstanding_work.tracked))>
      work_;
};

struct Transfer {
  std::uint64_t id = 0;
  CURL* easy = nullptr;  // lent by the loop while the transfer runs
  curl_slist* header_list = nullptr;
  bool own_agent = false;
  long max_redirects = -2;  // the client's unless set (a request continued from another path)
  HttpRequest request;
  HttpResponse response;
  std::unique_ptr<Completion> completion;
  /// Set by a cancellation before the loop has taken the transfer.
  std::atomic<bool> cancel_requested{false};
  char errbuf[CURL_ERROR_SIZE] = {};

  // Read time-out: armed when the request is about to be sent, reset by every byte
  // received (and by upload progress, which is not waiting).
  bool armed = false;
  Clock::time_point last_activity{};
  curl_off_t last_uploaded = 0;

  int head_status = 0;  // of the response whose head is being received
  bool body_started = false;
  std::size_t received = 0;
  std::optional<HttpError> failure;   // set by a callback that stopped the transfer
  std::exception_ptr callback_error;  // thrown by on_data

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { curl_slist_free_all(header_list); }

  void touch() { last_activity = Clock::now(); }
  /// Hands the result (or `error`) to the caller; later calls do nothing.
  void finish(std::exception_ptr error) {
    if (completion) completion->post(std::move(error), std::move(response));
    completion.reset();
  }
};

/// Throws HttpError(Kind::Other) on a method or header that cannot be sent as it is.
void check_request(const HttpRequest& request);

/// Builds the header list of a request that check_request accepted, on the caller's side,
/// before any loop is involved.
[[nodiscard]] std::shared_ptr<Transfer> make_transfer(HttpRequest request);

/// Settings of `t.easy` for `t` (the handle was just reset). `open_socket`/`close_socket`
/// and `socket_client` are the loop's: curl's sockets are made there.
void configure(Transfer& t, const HttpClientOptions& options, CURLSH* share,
               curl_opensocket_callback open_socket, curl_closesocket_callback close_socket,
               void* socket_client);

/// The error or the completed response of a transfer that curl reports done.
[[nodiscard]] std::exception_ptr outcome(Transfer& t, CURLcode code, const HttpClientOptions& options);

}  // namespace skarvel::http_detail
