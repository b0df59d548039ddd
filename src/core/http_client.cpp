// The shared HTTP client: http:// and https:// requests without a body on a Beast path with a
// keep-alive pool per runtime thread (http_client_plain); the rest on libcurl multi handles
// driven by asio, one loop per runtime thread (http_client_loop), each request built and
// gathered by http_client_transfer. A request from a runtime thread runs on that thread's pool or loop:
// no hand-off to another thread and back, and a coroutine's requests share its connections.
#include "core/http_client.hpp"
#include "core/text.hpp"

#include "core/http_client_errors.hpp"
#include "core/http_client_loop.hpp"
#include "core/http_client_plain.hpp"
#include "core/runtime.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>


namespace skarvel {
namespace asio = boost::asio;
using namespace http_detail;

namespace {

void global_init() {
  static std::once_flag flag;  // a throw leaves the flag unset: the next build tries again
  std::call_once(flag, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error(kBuildFailure);
  });
}

std::mutex g_test_ca_mutex;
std::string g_test_ca_file;

std::string test_ca_file() {
  std::lock_guard lock(g_test_ca_mutex);
  return g_test_ca_file;
}

// The loop number of a thread outside the runtime; spread in the order threads first send.
std::size_t thread_slot() {
  static std::atomic<std::size_t> next{0};
  thread_local std::size_t slot = next++;
  return slot;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::iequals_ascii(k, name)) return v;
  return std::nullopt;
}

std::string HttpResponse::text() const& {
  auto type = header("Content-Type");
  return decode_to_utf8(std::string_view(body), type ? charset_of(*type) : std::string());
}

std::string HttpResponse::text() && {
  auto type = header("Content-Type");
  return decode_to_utf8(std::move(body), type ? charset_of(*type) : std::string());
}

struct HttpClient::Impl {
  HttpClientOptions options;
  CURLSH* share = nullptr;
  // The share object (TLS sessions, resolved names) is used by every loop.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::vector<std::shared_ptr<Loop>> loops;
  std::vector<std::unique_ptr<PlainPool>> pools;  // pool i beside loop i
  std::atomic<std::uint64_t> next_id{1};

  explicit Impl(HttpClientOptions o) : options(std::move(o)) {
    if (options.ca_file.empty()) options.ca_file = test_ca_file();
    global_init();
    share = curl_share_init();
    if (!share) throw std::runtime_error(kBuildFailure);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    auto& rt = Runtime::get();
    std::size_t count = options.loops ? options.loops : rt.threads();
    try {
      // Loop i runs on runtime thread i (modulo their number).
      for (std::size_t i = 0; i < count; ++i) {
        loops.push_back(std::make_shared<Loop>(rt.io(i % rt.threads()), options, share));
        pools.push_back(std::make_unique<PlainPool>(
            rt.io(i % rt.threads()), options,
            [this](HttpRequest request, long max_redirects) { return send_curl(std::move(request), max_redirects); }));
      }
    } catch (...) {
      close_loops();
      curl_share_cleanup(share);
      throw std::runtime_error(kBuildFailure);
    }
  }

  ~Impl() {
    close_loops();
    curl_share_cleanup(share);
  }

  void close_loops() {
    for (auto& p : pools) p->close();
    pools.clear();
    for (auto& l : loops) l->close();
    loops.clear();
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Impl*>(self)->share_locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Impl*>(self)->share_locks[static_cast<std::size_t>(data)].unlock();
  }

  // The calling runtime thread's own loop when it has one, else one in turn.
  std::size_t pick_loop() const {
    std::size_t worker = Runtime::get().current();
    if (worker < loops.size()) return worker;
    return thread_slot() % loops.size();
  }

  template <class Handler>
  void start(Handler handler, HttpRequest request) {
    std::optional<PlainUrl> plain;
    try {
      check_request(request);
      plain = plain_route(request);
    } catch (...) {
      CompletionFor<Handler>(std::move(handler)).post(std::current_exception(), {});
      return;
    }
    if (plain) {
      PlainPool& pool = *pools[pick_loop()];
      auto slot = asio::get_associated_cancellation_slot(handler);
      auto cancel = std::make_shared<PlainCancel>();
      if (slot.is_connected()) {
        slot.assign([cancel, ex = pool.executor()](asio::cancellation_type type) {
          if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                       asio::cancellation_type::total)) != asio::cancellation_type::none)
            PlainPool::cancel(ex, cancel);
        });
      }
      asio::co_spawn(pool.executor(), pool.send(std::move(request), std::move(*plain), cancel),
                     [completion = std::make_unique<CompletionFor<Handler>>(std::move(handler))](
                         std::exception_ptr error, HttpResponse response) { completion->post(error, std::move(response)); });
      return;
    }
    start_curl(std::move(handler), std::move(request), -2);
  }

  // `max_redirects` >= -1 replaces the client's (a request continued from the plain path).
  template <class Handler>
  void start_curl(Handler handler, HttpRequest request, long max_redirects) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto completion = std::make_unique<CompletionFor<Handler>>(std::move(handler));
    std::shared_ptr<Transfer> t;
    try {
      t = make_transfer(std::move(request));
    } catch (...) {
      completion->post(std::current_exception(), {});
      return;
    }
    t->max_redirects = max_redirects;
    t->id = next_id++;
    t->completion = std::move(completion);
    std::shared_ptr<Loop> loop = loops[pick_loop()];
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<Transfer>(t), id = t->id, loop](asio::cancellation_type type) {
        if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                     asio::cancellation_type::total)) == asio::cancellation_type::none)
          return;
        if (auto t = weak.lock()) t->cancel_requested.store(true);
        loop->cancel(id);
      });
    }
    loop->submit(std::move(t));
  }

  asio::awaitable<HttpResponse> send_curl(HttpRequest request, long max_redirects) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, HttpResponse)>(
        [this](auto handler, HttpRequest req, long redirects) {
          start_curl(std::move(handler), std::move(req), redirects);
        },
        asio::use_awaitable, std::move(request), max_redirects);
  }
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpClient::~HttpClient() = default;

const HttpClientOptions& HttpClient::options() const noexcept { return impl_->options; }

boost::asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, HttpResponse)>(
      [impl = impl_.get()](auto handler, HttpRequest req) { impl->start(std::move(handler), std::move(req)); },
      asio::use_awaitable, std::move(request));
}

void set_test_ca_file(std::string path) {
  std::lock_guard lock(g_test_ca_mutex);
  g_test_ca_file = std::move(path);
}

std::shared_ptr<HttpClient> shared_http_client() {
  static std::mutex mutex;
  static auto* cell = new std::shared_ptr<HttpClient>();  // kept until the process ends
  std::lock_guard lock(mutex);
  if (!*cell) *cell = std::make_shared<HttpClient>();
  return *cell;
}

}  // namespace skarvel
