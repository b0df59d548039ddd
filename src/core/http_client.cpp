// The shared HTTP client: libcurl's multi interface driven by one thread of the client's
// own. Requests are handed to that thread through an inbox; their results are posted back
// to the awaiting coroutine's executor. The read time-out (silence while waiting for the
// head or between two pieces of the body) is enforced here, not by curl.
#include "core/http_client.hpp"

#include "core/log.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace skarvel {
namespace asio = boost::asio;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kBuildFailure[] = "impossible de créer le client HTTP";
constexpr long kMaxIdleConnections = 64;
constexpr std::chrono::milliseconds kMaxTick{250};

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lx = (x >= 'A' && x <= 'Z') ? x - 'A' + 'a' : x;
           auto ly = (y >= 'A' && y <= 'Z') ? y - 'A' + 'a' : y;
           return lx == ly;
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

void global_init() {
  static std::once_flag flag;  // a throw leaves the flag unset: the next build tries again
  std::call_once(flag, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error(kBuildFailure);
  });
}

std::set<int> open_fds() {
  std::set<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd != dirfd(d)) fds.insert(fd);  // the listing's own descriptor is reused at once
    }
    closedir(d);
  }
  return fds;
}

// The multi handle opens a wake-up socket pair without close-on-exec: mark it.
void mark_new_sockets_cloexec(const std::set<int>& before) {
  for (int fd : open_fds()) {
    if (before.count(fd)) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
      int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
}

// "scheme://host:port" of a URL, for error texts (never the path or query, which may carry
// keys).
std::string host_of(const std::string& url) {
  std::string out;
  CURLU* u = curl_url();
  if (!u) return out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
      out = host;
      curl_free(host);
      char* port = nullptr;
      if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && port) {
        out += std::string(":") + port;
        curl_free(port);
      }
    }
  }
  curl_url_cleanup(u);
  return out.empty() ? std::string("?") : out;
}

bool valid_header_text(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool valid_method(std::string_view m) {
  if (m.empty()) return false;
  return std::all_of(m.begin(), m.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// The awaiting side of one request, type-erased: it posts the result to the handler's
// executor exactly once.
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
        work_(asio::prefer(asio::get_associated_executor(handler_),
                           asio::execution::outstanding_work.tracked)) {}

  void post(std::exception_ptr error, HttpResponse response) override {
    asio::post(work_, [h = std::move(handler_), error, r = std::move(response)]() mutable {
      asio::get_associated_cancellation_slot(h).clear();
      std::move(h)(error, std::move(r));
    });
  }

 private:
  Handler handler_;
  std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                     asio::execution::outstanding_work.tracked))>
      work_;
};

struct Transfer {
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HttpRequest request;
  HttpResponse response;
  std::unique_ptr<Completion> completion;
  std::shared_ptr<std::atomic<bool>> cancel_requested = std::make_shared<std::atomic<bool>>(false);
  char errbuf[CURL_ERROR_SIZE] = {};

  // Read time-out: armed when the request is about to be sent, reset by every byte
  // received (and by upload progress, which is not waiting).
  bool armed = false;
  Clock::time_point last_activity{};
  curl_off_t last_uploaded = 0;

  bool body_started = false;
  std::size_t received = 0;
  std::optional<HttpError> failure;    // set by a callback that stopped the transfer
  std::exception_ptr callback_error;  // thrown by on_data

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }

  void touch() { last_activity = Clock::now(); }
  void finish(std::exception_ptr error) {
    if (completion) completion->post(std::move(error), std::move(response));
    completion.reset();
  }
};

// Curl's callbacks must not throw through curl: they stop the transfer instead.
template <class Fn>
size_t guarded(Transfer* t, Fn fn) {
  try {
    return fn();
  } catch (...) {
    t->callback_error = std::current_exception();
    return 0;
  }
}

size_t header_line(Transfer* t, std::string_view line) {
  std::size_t len = line.size();
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {  // a new response (redirect, 100)
    t->response.headers.clear();
    t->body_started = false;
    return len;
  }
  if (t->body_started) return len;  // trailers
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {  // folded line
    auto rest = trim(line);
    if (!t->response.headers.empty() && !rest.empty()) {
      auto& v = t->response.headers.back().second;
      v += ' ';
      v += rest;
    }
    return len;
  }
  line = trim(line);
  auto colon = line.find(':');
  if (line.empty() || colon == std::string_view::npos || colon == 0) return len;
  t->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(trim(line.substr(colon + 1))));
  return len;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->touch();
  return guarded(t, [&] { return header_line(t, std::string_view(data, size * count)); });
}

size_t body_piece(Transfer* t, const char* data, std::size_t len) {
  if (!t->body_started && !t->request.on_data) {
    // One allocation for a body of announced length (tiles, documents) instead of regrowth.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<std::uint64_t>(announced) <= t->request.max_body_bytes)
      t->response.body.reserve(static_cast<std::size_t>(announced));
  }
  t->body_started = true;
  if (len > t->request.max_body_bytes - t->received) {
    t->failure.emplace(HttpError::Kind::TooLarge,
                       "réponse de " + host_of(t->request.url) + " trop volumineuse (plus de " +
                           std::to_string(t->request.max_body_bytes) + " octets)");
    return 0;
  }
  t->received += len;
  if (t->request.on_data) {
    t->request.on_data(std::string_view(data, len));
  } else {
    t->response.body.append(data, len);
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->touch();
  return guarded(t, [&] { return body_piece(t, data, size * count); });
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* t = static_cast<Transfer*>(user);
  if (uploaded > t->last_uploaded) {
    t->last_uploaded = uploaded;
    t->touch();
  }
  return 0;
}

int on_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->armed = true;
  t->touch();
  return CURL_PREREQFUNC_OK;
}

curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Adds the extra CA bundle to the store curl has already loaded.
CURLcode add_ca_file(CURL*, void* ssl_ctx, void* user) {
  auto* file = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || X509_STORE_load_file(store, file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

std::exception_ptr error_of(CURLcode code, const Transfer& t, const HttpClientOptions& options) {
  char* effective = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
  std::string host = host_of(effective ? std::string(effective) : t.request.url);
  std::string detail = t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(code));
  using K = HttpError::Kind;
  auto make = [](K kind, std::string text) { return std::make_exception_ptr(HttpError(kind, std::move(text))); };
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      if (!t.armed)
        return make(K::Timeout, "délai de connexion dépassé (" + duration_text(options.connect_timeout) +
                                    ") pour " + host + " : " + detail);
      return make(K::Timeout, "délai total dépassé pour " + host + " : " + detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return make(K::Connect, "connexion impossible à " + host + " : " + detail);
    case CURLE_FILESIZE_EXCEEDED:
      return make(K::TooLarge, "réponse de " + host + " trop volumineuse (plus de " +
                                   std::to_string(t.request.max_body_bytes) + " octets)");
    case CURLE_UNSUPPORTED_PROTOCOL:
      return make(K::Protocol, "protocole refusé pour " + host + " (seuls http et https sont permis) : " + detail);
    case CURLE_TOO_MANY_REDIRECTS:
      return make(K::Protocol, "trop de redirections depuis " + host + " : " + detail);
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return make(K::Protocol, "échange interrompu avec " + host + " : " + detail);
    default:
      return make(K::Other, "échec de la requête vers " + host + " : " + detail);
  }
}

// Requests and cancellations handed to the client's thread. Shared with cancellation
// handlers, which may outlive the client.
struct Inbox {
  std::mutex mutex;
  bool closed = false;
  CURLM* multi = nullptr;
  std::vector<std::shared_ptr<Transfer>> to_add;
  std::vector<std::uint64_t> to_cancel;

  // Takes `t` only when it accepts it.
  bool push_add(std::shared_ptr<Transfer>& t) {
    std::lock_guard lock(mutex);
    if (closed) return false;
    to_add.push_back(std::move(t));
    curl_multi_wakeup(multi);
    return true;
  }
  void push_cancel(std::uint64_t id) {
    std::lock_guard lock(mutex);
    if (closed) return;
    to_cancel.push_back(id);
    curl_multi_wakeup(multi);
  }
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::string HttpResponse::text() const {
  auto type = header("Content-Type");
  return decode_to_utf8(body, type ? charset_of(*type) : std::string());
}

struct HttpClient::Impl {
  HttpClientOptions options;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::atomic<std::uint64_t> next_id{1};
  std::chrono::milliseconds tick;
  std::thread thread;
  // Owned by the client's thread only.
  std::unordered_map<std::uint64_t, std::shared_ptr<Transfer>> active;

  explicit Impl(HttpClientOptions o) : options(std::move(o)) {
    tick = std::clamp(options.read_timeout / 4, std::chrono::milliseconds(5), kMaxTick);
    global_init();
    auto before = open_fds();
    multi = curl_multi_init();
    if (!multi) throw std::runtime_error(kBuildFailure);
    mark_new_sockets_cloexec(before);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    share = curl_share_init();
    if (!share) {
      curl_multi_cleanup(multi);
      throw std::runtime_error(kBuildFailure);
    }
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);  // used by one thread
    inbox->multi = multi;
    try {
      thread = std::thread([this] { run(); });
    } catch (...) {
      curl_share_cleanup(share);
      curl_multi_cleanup(multi);
      throw std::runtime_error(kBuildFailure);
    }
  }

  ~Impl() {
    {
      std::lock_guard lock(inbox->mutex);
      inbox->closed = true;
      curl_multi_wakeup(multi);
    }
    thread.join();
    curl_multi_cleanup(multi);
    curl_share_cleanup(share);
  }

  // Builds the easy handle on the caller's thread. Throws HttpError on a request that
  // cannot be sent.
  std::shared_ptr<Transfer> prepare(HttpRequest request) {
    auto t = std::make_shared<Transfer>();
    t->id = next_id++;
    t->request = std::move(request);
    const HttpRequest& r = t->request;
    if (!valid_method(r.method)) throw HttpError(HttpError::Kind::Other, "méthode HTTP invalide : " + r.method);
    bool own_agent = false, own_type = false, own_expect = false;
    for (const auto& [name, value] : r.headers) {
      if (name.empty() || name.find(':') != std::string::npos || !valid_header_text(name) ||
          !valid_header_text(value))
        throw HttpError(HttpError::Kind::Other, "en-tête HTTP invalide : " + name);
      own_agent |= iequals(name, "User-Agent");
      own_type |= iequals(name, "Content-Type");
      own_expect |= iequals(name, "Expect");
      // "Name;" sends an empty header; "Name:" would remove it.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t->header_list = curl_slist_append(t->header_list, line.c_str());
    }
    t->easy = curl_easy_init();
    if (!t->easy) throw HttpError(HttpError::Kind::Other, "impossible de préparer la requête HTTP");
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_connection_keep.count()));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) {
      curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, add_ca_file);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &options.ca_file);
    }
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
    if (r.total_timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout->count()));
    if (r.max_body_bytes < static_cast<std::size_t>(INT64_MAX))
      curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.max_body_bytes));
    if (!own_agent) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());

    bool sends_body = false;
    if (r.method == "GET" && r.body.empty()) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (r.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      sends_body = true;
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      sends_body = !r.body.empty() || r.method == "PUT" || r.method == "PATCH";
    }
    if (sends_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
      // No form type unless the caller names one, and no 100-continue round trip.
      if (!own_type) t->header_list = curl_slist_append(t->header_list, "Content-Type:");
      if (!own_expect) t->header_list = curl_slist_append(t->header_list, "Expect:");
    }
    if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
    return t;
  }

  template <class Handler>
  void start(Handler handler, HttpRequest request) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto completion = std::make_unique<CompletionFor<Handler>>(std::move(handler));
    std::shared_ptr<Transfer> t;
    try {
      t = prepare(std::move(request));
    } catch (...) {
      completion->post(std::current_exception(), {});
      return;
    }
    t->completion = std::move(completion);
    if (slot.is_connected()) {
      slot.assign([flag = t->cancel_requested, id = t->id, inbox = inbox](asio::cancellation_type type) {
        if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial)) ==
            asio::cancellation_type::none)
          return;
        flag->store(true);
        inbox->push_cancel(id);
      });
    }
    // From here on the client's thread owns the transfer (its easy handle is cleaned up
    // there, never here).
    if (!inbox->push_add(t)) finish_cancelled(*t, " : client HTTP arrêté");
  }

  void finish_cancelled(Transfer& t, const char* why) {
    t.finish(std::make_exception_ptr(
        HttpError(HttpError::Kind::Cancelled, "requête vers " + host_of(t.request.url) + " annulée" + why)));
  }

  // Removes a running transfer and completes it.
  void drop(std::uint64_t id, std::exception_ptr error) {
    auto it = active.find(id);
    if (it == active.end()) return;
    auto t = std::move(it->second);
    active.erase(it);
    curl_multi_remove_handle(multi, t->easy);
    t->finish(std::move(error));
  }

  void complete(Transfer& t, CURLcode code) {
    std::exception_ptr error;
    if (t.callback_error) {
      error = t.callback_error;
    } else if (t.failure) {
      error = std::make_exception_ptr(*t.failure);
    } else if (code != CURLE_OK) {
      error = error_of(code, t, options);
    } else {
      long status = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      char* effective = nullptr;
      curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
      t.response.status = static_cast<int>(status);
      t.response.final_url = effective ? effective : t.request.url;
    }
    t.finish(std::move(error));
  }

  void run() {
    for (;;) {
      try {
        if (!take_commands()) return;
        perform();
        expire_idle();
      } catch (const std::exception& e) {
        log_err(std::string("[http] erreur du client HTTP : ") + e.what());
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(tick.count()), nullptr);
    }
  }

  // Starts the new transfers and drops the cancelled ones; false once the client stops
  // (every transfer then completes as cancelled).
  bool take_commands() {
    std::vector<std::shared_ptr<Transfer>> adds;
    std::vector<std::uint64_t> cancels;
    bool stop;
    {
      std::lock_guard lock(inbox->mutex);
      adds.swap(inbox->to_add);
      cancels.swap(inbox->to_cancel);
      stop = inbox->closed;
    }
    for (auto& t : adds) {
      if (stop || t->cancel_requested->load()) {
        finish_cancelled(*t, stop ? " : client HTTP arrêté" : "");
        continue;
      }
      curl_easy_setopt(t->easy, CURLOPT_SHARE, share);
      if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
        t->finish(std::make_exception_ptr(
            HttpError(HttpError::Kind::Other, "impossible de lancer la requête vers " + host_of(t->request.url))));
        continue;
      }
      active.emplace(t->id, std::move(t));
    }
    for (auto id : cancels) {
      auto it = active.find(id);
      if (it != active.end()) finish_cancelled_running(id, "");
    }
    if (!stop) return true;
    while (!active.empty()) finish_cancelled_running(active.begin()->first, " : client HTTP arrêté");
    return false;
  }

  void finish_cancelled_running(std::uint64_t id, const char* why) {
    std::string host = host_of(active.at(id)->request.url);
    drop(id, std::make_exception_ptr(HttpError(HttpError::Kind::Cancelled, "requête vers " + host + " annulée" + why)));
  }

  // Lets curl move every transfer on and completes the finished ones.
  void perform() {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      void* raw = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
      CURLcode code = msg->data.result;
      auto it = active.find(static_cast<Transfer*>(raw)->id);
      if (it == active.end()) continue;
      auto t = std::move(it->second);
      active.erase(it);
      curl_multi_remove_handle(multi, t->easy);  // msg is invalid from here on
      complete(*t, code);
    }
  }

  // The read time-out: a transfer that has received nothing for that long fails.
  void expire_idle() {
    auto now = Clock::now();
    std::vector<std::uint64_t> idle;
    for (auto& [id, t] : active)
      if (t->armed && now - t->last_activity > options.read_timeout) idle.push_back(id);
    for (auto id : idle) {
      std::string host = host_of(active.at(id)->request.url);
      drop(id, std::make_exception_ptr(HttpError(HttpError::Kind::Timeout, "délai de lecture dépassé : rien reçu de " +
                                                                                host + " pendant " +
                                                                                duration_text(options.read_timeout))));
    }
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

std::shared_ptr<HttpClient> shared_http_client() {
  static std::mutex mutex;
  static auto* cell = new std::shared_ptr<HttpClient>();  // kept until the process ends
  std::lock_guard lock(mutex);
  if (!*cell) *cell = std::make_shared<HttpClient>();
  return *cell;
}

}  // namespace skarvel
