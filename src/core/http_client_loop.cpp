#include "core/http_client_loop.hpp"

#include "core/http_client_errors.hpp"
#include "core/log.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>

namespace skarvel::http_detail {
namespace {

namespace asio = boost::asio;

constexpr long kMaxIdleConnections = 64;
constexpr std::chrono::milliseconds kMaxTick{250};

// Marks this thread as inside curl, for the socketpair() of http_client_socketpair.cpp.
struct InCurl {
  bool outer = t_in_curl;
  InCurl() { t_in_curl = true; }
  ~InCurl() { t_in_curl = outer; }
};

}  // namespace

// A socket curl asked us to watch. The descriptor is curl's: it is released, never closed,
// by the watch.
struct Loop::Watch {
  Watch(const Executor& ex, curl_socket_t s) : fd(s), descriptor(ex) {
    boost::system::error_code ec;
    descriptor.assign(s, ec);
    usable = !ec;
  }
  ~Watch() { release(); }
  void release() {
    gone = true;
    if (descriptor.is_open()) descriptor.release();
  }

  curl_socket_t fd;
  asio::posix::stream_descriptor descriptor;
  int wanted = 0;  // CURL_POLL_IN / OUT / INOUT
  bool waiting_in = false, waiting_out = false;
  bool usable = false;
  bool owned = false;  // opened by open_socket, closed by close_socket
  bool gone = false;
};

Loop::Loop(asio::io_context& io, const HttpClientOptions& options, CURLSH* share)
    : options_(options), share_(share), ex_(io.get_executor()), timer_(ex_), tick_(ex_) {
  tick_period_ = std::clamp(options_.read_timeout / 4, std::chrono::milliseconds(5), kMaxTick);
  {
    InCurl in_curl;
    multi_ = curl_multi_init();
  }
  if (!multi_) throw std::runtime_error(kBuildFailure);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Loop::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Loop::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

Loop::~Loop() {
  // close() has run unless construction stopped half-way.
  if (multi_) {
    InCurl in_curl;
    curl_multi_cleanup(multi_);
  }
  for (CURL* e : spare_) curl_easy_cleanup(e);
}

void Loop::submit(std::shared_ptr<Transfer> t) {
  asio::dispatch(ex_, [self = shared_from_this(), t = std::move(t)]() mutable { self->start(std::move(t)); });
}

void Loop::cancel(std::uint64_t id) {
  asio::post(ex_, [self = shared_from_this(), id] {
    auto it = self->active_.find(id);
    if (it == self->active_.end()) return;
    self->drop(id, std::make_exception_ptr(cancelled_error(it->second->request.url, "")));
  });
}

void Loop::close() {
  std::promise<void> done;
  asio::dispatch(ex_, [this, &done] {
    shut_down();
    done.set_value();
  });
  done.get_future().wait();
}

void Loop::start(std::shared_ptr<Transfer> t) {
  if (closed_ || t->cancel_requested.load()) {
    t->finish(std::make_exception_ptr(cancelled_error(t->request.url, closed_ ? kClientStopped : "")));
    return;
  }
  if (!spare_.empty()) {
    t->easy = spare_.back();
    spare_.pop_back();
    curl_easy_reset(t->easy);
  } else {
    t->easy = curl_easy_init();
  }
  if (!t->easy) {
    t->finish(std::make_exception_ptr(HttpError(HttpError::Kind::Other, "impossible de préparer la requête HTTP")));
    return;
  }
  configure(*t, options_, share_, &Loop::open_socket, &Loop::close_socket, this);
  CURLMcode added;
  {
    InCurl in_curl;
    added = curl_multi_add_handle(multi_, t->easy);
  }
  if (added != CURLM_OK) {
    recycle(t->easy);
    t->easy = nullptr;
    t->finish(std::make_exception_ptr(
        HttpError(HttpError::Kind::Other, "impossible de lancer la requête vers " + host_of(t->request.url))));
    return;
  }
  active_.emplace(t->id, std::move(t));
  keep_ticking();
  run_soon_ = false;
  action(CURL_SOCKET_TIMEOUT, 0);  // sends at once on a reused connection
}

void Loop::action(curl_socket_t s, int events) {
  if (closed_) return;
  int running = 0;
  {
    InCurl in_curl;
    curl_multi_socket_action(multi_, s, events, &running);
  }
  take_finished();
  if (s == CURL_SOCKET_TIMEOUT) return;
  // Curl calls on_socket only when what it waits for changes: wait again for the rest.
  if (auto it = watches_.find(s); it != watches_.end()) arm(it->second);
}

// Waits for what curl wants on `w`. The reactor reports edges only, and curl may leave data
// in the socket after a read; a new wait re-registers the descriptor with the reactor
// (epoll_ctl MOD), which reports readiness already there: none is missed.
void Loop::arm(const std::shared_ptr<Watch>& w) {
  if (w->gone || !w->usable) return;
  const bool want_in = (w->wanted & CURL_POLL_IN) && !w->waiting_in;
  const bool want_out = (w->wanted & CURL_POLL_OUT) && !w->waiting_out;
  if (!want_in && !want_out) return;
  auto wait = [&](asio::posix::descriptor_base::wait_type type, bool& flag, int event) {
    flag = true;
    w->descriptor.async_wait(type, [self = shared_from_this(), w, &flag, event](boost::system::error_code ec) {
      flag = false;
      if (ec || w->gone) return;
      self->action(w->fd, event);
    });
  };
  if (want_in) wait(asio::posix::descriptor_base::wait_read, w->waiting_in, CURL_CSELECT_IN);
  if (want_out) wait(asio::posix::descriptor_base::wait_write, w->waiting_out, CURL_CSELECT_OUT);
}

int Loop::on_socket(CURL*, curl_socket_t s, int what, void* raw, void*) {
  auto* self = static_cast<Loop*>(raw);
  auto it = self->watches_.find(s);
  if (what == CURL_POLL_REMOVE) {
    // A connection of ours going idle stays registered until it is closed; a socket curl
    // made itself (the resolver's) may be closed without a word: forget it now.
    if (it != self->watches_.end()) {
      if (it->second->owned)
        it->second->wanted = 0;
      else
        self->forget(s);
    }
    return 0;
  }
  if (it == self->watches_.end()) it = self->watches_.emplace(s, std::make_shared<Watch>(self->ex_, s)).first;
  auto& w = it->second;
  w->wanted = what;
  self->arm(w);
  return 0;
}

void Loop::forget(curl_socket_t s) {
  auto it = watches_.find(s);
  if (it == watches_.end()) return;
  it->second->release();
  watches_.erase(it);
}

// Curl moves its deadline often: the timer is re-armed only when the deadline comes sooner;
// a timer that fires before a later deadline waits again.
int Loop::on_timer(CURLM*, long timeout_ms, void* raw) {
  auto* self = static_cast<Loop*>(raw);
  if (timeout_ms < 0) {
    self->deadline_.reset();
    return 0;
  }
  if (timeout_ms == 0) {
    // "At once" (a request just added, mostly): a queued call, without the reactor's timer.
    self->deadline_.reset();
    if (!self->run_soon_) {
      self->run_soon_ = true;
      asio::post(self->ex_, [self = self->shared_from_this()] {
        if (!self->run_soon_) return;  // done in between
        self->run_soon_ = false;
        self->action(CURL_SOCKET_TIMEOUT, 0);
      });
    }
    return 0;
  }
  self->deadline_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!self->timer_armed_ || *self->deadline_ < self->timer_.expiry()) self->wait_for_deadline();
  return 0;
}

void Loop::wait_for_deadline() {
  timer_armed_ = true;
  timer_.expires_at(*deadline_);
  timer_.async_wait([self = shared_from_this(), generation = ++timer_generation_](boost::system::error_code) {
    if (generation != self->timer_generation_ || self->closed_) return;  // re-armed since, or closed
    self->timer_armed_ = false;
    if (!self->deadline_) return;
    if (Clock::now() < *self->deadline_) {
      self->wait_for_deadline();
      return;
    }
    self->deadline_.reset();
    self->action(CURL_SOCKET_TIMEOUT, 0);
  });
}

curl_socket_t Loop::open_socket(void* raw, curlsocktype, curl_sockaddr* address) {
  auto* self = static_cast<Loop*>(raw);
  curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (s == CURL_SOCKET_BAD) return s;
  self->forget(s);  // a descriptor number closed behind curl's back and reused
  auto w = std::make_shared<Watch>(self->ex_, s);
  w->owned = true;
  self->watches_.emplace(s, std::move(w));
  return s;
}

int Loop::close_socket(void* raw, curl_socket_t s) {
  static_cast<Loop*>(raw)->forget(s);
  return ::close(s);
}

void Loop::take_finished() {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    void* raw = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
    CURLcode code = msg->data.result;
    auto it = active_.find(static_cast<Transfer*>(raw)->id);
    if (it == active_.end()) continue;
    auto t = std::move(it->second);
    active_.erase(it);
    {
      InCurl in_curl;
      curl_multi_remove_handle(multi_, t->easy);  // msg is invalid from here on
    }
    auto error = outcome(*t, code, options_);
    recycle(t->easy);
    t->easy = nullptr;
    t->finish(std::move(error));
  }
}

// Removes a running transfer (its connection is closed) and completes it.
void Loop::drop(std::uint64_t id, std::exception_ptr error) {
  auto it = active_.find(id);
  if (it == active_.end()) return;
  auto t = std::move(it->second);
  active_.erase(it);
  {
    InCurl in_curl;
    curl_multi_remove_handle(multi_, t->easy);
  }
  recycle(t->easy);
  t->easy = nullptr;
  t->finish(std::move(error));
}

void Loop::recycle(CURL* easy) {
  if (closed_ || spare_.size() >= static_cast<std::size_t>(kMaxIdleConnections)) {
    curl_easy_cleanup(easy);
    return;
  }
  spare_.push_back(easy);
}

void Loop::keep_ticking() {
  if (ticking_ || active_.empty() || closed_) return;
  ticking_ = true;
  tick_.expires_after(tick_period_);
  tick_.async_wait([self = shared_from_this()](boost::system::error_code) {
    self->ticking_ = false;
    if (self->closed_) return;
    self->expire_idle();
    self->keep_ticking();
  });
}

// The read time-out: a transfer that has received nothing for that long fails.
void Loop::expire_idle() {
  auto now = Clock::now();
  std::vector<std::uint64_t> idle;
  for (auto& [id, t] : active_)
    if (t->armed && now - t->last_activity > options_.read_timeout) idle.push_back(id);
  for (auto id : idle)
    drop(id, std::make_exception_ptr(read_timeout_error(active_.at(id)->request.url, options_.read_timeout)));
}

void Loop::shut_down() {
  if (closed_) return;
  while (!active_.empty()) {
    auto id = active_.begin()->first;
    drop(id, std::make_exception_ptr(cancelled_error(active_.begin()->second->request.url, kClientStopped)));
  }
  closed_ = true;
  timer_.cancel();
  tick_.cancel();
  {
    InCurl in_curl;
    curl_multi_cleanup(multi_);  // closes the idle connections through close_socket
  }
  multi_ = nullptr;
  for (auto& [s, w] : watches_) w->release();
  watches_.clear();
  for (CURL* e : spare_) curl_easy_cleanup(e);
  spare_.clear();
}

}  // namespace skarvel::http_detail
