/*
 * Carries one HTTP request through a curl easy handle and gathers its answer. A request is first
 * checked, then turned into a Transfer with its header list, then bound to a handle by configure;
 * while curl runs, the callbacks fill that Transfer, and outcome reads it once curl is done. The
 * Transfer is the state shared by all these steps, and curl keeps raw pointers into it, so it must
 * stay alive and in place until the handle lets go. A callback that wants to stop records its
 * reason there and returns 0, because curl's own code would say only that a write failed.
 */
#include "core/http_client_transfer.hpp"
#include "core/text.hpp"

#include "core/http_client_errors.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace skarvel::http_detail {
namespace {

// A long, because curl_easy_setopt is variadic and reads this option as one.
constexpr long kReceiveBuffer = 64 * 1024;

// A line break inside a name or value would begin another header line. The length 3 is explicit
// because the NUL would otherwise end the search set after two characters.
bool valid_header_text(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Narrower than HTTP's own token rule: letters, digits, hyphen and underscore. No space or line
// break can thus reach the request line through CURLOPT_CUSTOMREQUEST.
bool valid_method(std::string_view m) {
  if (m.empty()) return false;
  return std::all_of(m.begin(), m.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// The statuses whose Location curl follows.
bool is_followed_redirect(int status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Curl's callbacks must not throw through curl: they stop the transfer instead.
template <class Fn>
size_t guarded(Transfer* t, Fn fn) {
  // Returning 0 for a piece that had bytes makes curl abort; outcome later hands the stored
  // exception to the caller in place of curl's error.
  try {
    return fn();
  } catch (...) {
    t->callback_error = std::current_exception();
    return 0;
  }
}

// Curl calls this once per header line, for every response of a redirect chain. Returning `len`
// means go on, even for a line that is ignored.
size_t header_line(Transfer* t, std::string_view line) {
  std::size_t len = line.size();
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {  // a new response (redirect, 100)
    // Headers of an earlier hop are dropped, so the caller sees those of the last response alone.
    t->response.headers.clear();
    t->body_started = false;
    auto sp = line.find(' ');
    t->head_status = 0;
    // For "HTTP/1.1 302 Found" the space is at 8 and the three characters after it give 3, 30,
    // 302. A line too short for a code leaves 0, which is no redirect.
    if (sp != std::string_view::npos && line.size() >= sp + 4)
      for (char c : line.substr(sp + 1, 3)) t->head_status = t->head_status * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
    return len;
  }
  if (t->body_started) return len;  // trailers
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {  // folded line
    auto rest = text::trim(line, " \t\r\n");
    // "X: a" followed by the line " b" is stored as "a b". A continuation with no header before it
    // is ignored.
    if (!t->response.headers.empty() && !rest.empty()) {
      auto& v = t->response.headers.back().second;
      v += ' ';
      v += rest;
    }
    return len;
  }
  line = text::trim(line, " \t\r\n");
  auto colon = line.find(':');
  // The blank line that ends the head also comes through here, as do lines without a name; all are
  // passed over without stopping the transfer.
  if (line.empty() || colon == std::string_view::npos || colon == 0) return len;
  const auto& r = t->request;
  const RedirectRule rule = redirect_rule(r);
  if (rule.https_only && r.follow_redirects && is_followed_redirect(t->head_status) &&
      text::iequals_ascii(line.substr(0, colon), "Location")) {
    // Checked before curl follows it: stopping here means it is never requested.
    std::string location(text::trim(line.substr(colon + 1), " \t\r\n"));
    char* current = nullptr;
    // The URL of the hop being received, against which a relative Location is resolved; after a
    // first redirect it is no longer `r.url`. The string is curl's, so it is copied.
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &current);
    std::string from = current ? current : r.url;
    const bool allowed = rule.same_origin ? redirect_stays_home(r.url, from, location)
                                          : redirect_stays_https(from, location);
    if (!location.empty() && !allowed) {
      // Kept with both URLs for outcome, which prefers it to curl's error code.
      t->failure.emplace(refused_redirect_error(from, location, rule.same_origin));
      return 0;
    }
  }
  // Split at the first colon, so a value may hold others. Repeated names stay separate entries in
  // the order received, and an empty value is kept.
  t->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(text::trim(line.substr(colon + 1), " \t\r\n")));
  return len;
}

// `data` has no terminating NUL; its length is size * count. Each line counts as activity for the
// read time-out, even one that is then refused.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->touch();
  return guarded(t, [&] { return header_line(t, std::string_view(data, size * count)); });
}

size_t body_piece(Transfer* t, const char* data, std::size_t len) {
  if (!t->body_started && !t->request.on_data) {
    // One allocation for a body of announced length (tiles, documents) instead of regrowth.
    curl_off_t announced = -1;
    // The length is -1 when the server gave none. It is only a claim, so nothing above the
    // request's limit is reserved on the strength of it.
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<std::uint64_t>(announced) <= t->request.max_body_bytes)
      t->response.body.reserve(static_cast<std::size_t>(announced));
  }
  // Runs before the first piece of body, when the headers are complete, so on_head always precedes
  // on_data here. An answer without body bytes does not pass this way.
  if (!t->body_started && t->request.on_data && t->request.on_head) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->request.on_head(static_cast<int>(status), t->response.headers);
  }
  t->body_started = true;
  // `received` never exceeds the limit, so the subtraction cannot wrap, while received + len
  // could. With a limit of 100 and 90 received, a piece of 20 is more than the 10 left and is
  // refused whole.
  if (len > t->request.max_body_bytes - t->received) {
    t->failure.emplace(too_large_error(t->request.url, t->request.max_body_bytes));
    return 0;
  }
  t->received += len;
  // A streaming caller gets each piece as a view valid during the call, and `response.body` stays
  // empty.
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
  // Curl calls this at intervals even when nothing moves, so only a larger count is activity. A
  // nonzero return would abort the transfer.
  if (uploaded > t->last_uploaded) {
    t->last_uploaded = uploaded;
    t->touch();
  }
  return 0;
}

// Curl calls this once the connection is ready and the request is about to go out. Silence before
// that is left to the connect time-out.
int on_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->armed = true;
  t->touch();
  return CURL_PREREQFUNC_OK;
}

// Adds the extra CA bundle to the store curl has already loaded.
CURLcode add_ca_file(CURL*, void* ssl_ctx, void* user) {
  auto* file = static_cast<const std::string*>(user);
  // The store still belongs to the SSL context and is not freed here. Loading adds to the
  // certificates already in it, and a bundle that fails to load fails the connection instead of
  // being skipped.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || X509_STORE_load_file(store, file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

// The error names the header but does not quote its value. A colon in a name is refused because
// make_transfer joins name and value with one; an empty value is allowed.
void check_request(const HttpRequest& r) {
  if (!valid_method(r.method)) throw HttpError(HttpError::Kind::Other, "méthode HTTP invalide : " + r.method);
  for (const auto& [name, value] : r.headers)
    if (name.empty() || name.find(':') != std::string::npos || !valid_header_text(name) ||
        !valid_header_text(value))
      throw HttpError(HttpError::Kind::Other, "en-tête HTTP invalide : " + name);
}

std::shared_ptr<Transfer> make_transfer(HttpRequest request) {
  auto t = std::make_shared<Transfer>();
  t->request = std::move(request);
  // Refers to the request now inside the Transfer; the parameter has been moved from.
  const HttpRequest& r = t->request;
  bool own_type = false, own_expect = false;
  for (const auto& [name, value] : r.headers) {
    t->own_agent |= text::iequals_ascii(name, "User-Agent");
    own_type |= text::iequals_ascii(name, "Content-Type");
    own_expect |= text::iequals_ascii(name, "Expect");
    // "Name;" sends an empty header; "Name:" would remove it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // The list copies the text, so the temporary line may go. The Transfer frees the list in its
    // destructor.
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  bool plain_get = r.method == "GET" && r.body.empty();
  // Must agree with the choice in configure. A GET with a body and an empty PUT both count as
  // sending one; a DELETE without a body and any HEAD do not.
  bool sends_body = !plain_get && r.method != "HEAD" &&
                    (r.method == "POST" || !r.body.empty() || r.method == "PUT" || r.method == "PATCH");
  if (sends_body) {
    // No form type unless the caller names one, and no 100-continue round trip.
    if (!own_type) t->header_list = curl_slist_append(t->header_list, "Content-Type:");
    if (!own_expect) t->header_list = curl_slist_append(t->header_list, "Expect:");
  }
  return t;
}

// Expects a freshly reset handle: options left alone here must be at curl's defaults. Curl copies
// the URL but only points at the body, the header list, the error buffer and `options.ca_file`, so
// both `t` and `options` must outlive the transfer.
void configure(Transfer& t, const HttpClientOptions& options, CURLSH* share,
               curl_opensocket_callback open_socket, curl_closesocket_callback close_socket,
               void* socket_client) {
  CURL* e = t.easy;
  const HttpRequest& r = t.request;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  // Keeps curl from using signals for its time-outs, which a program with several threads needs.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A tile or a small document in one read instead of several.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A second barrier behind header_line: curl itself refuses plain http redirects when the rule
  // asks for https.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, redirect_rule(r).https_only ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
  // -2 means unset and takes the client's value; -1 is curl's "no limit" and 0 permits no
  // redirect.
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, t.max_redirects >= -1 ? t.max_redirects : options.max_redirects);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_connection_keep.count()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    // Stops curl from reusing a cached CA store across connections, so add_ca_file extends a store
    // made for this one.
    curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, add_ca_file);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &options.ca_file);
  }
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, socket_client);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, socket_client);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  if (r.total_timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout->count()));
  // Lets curl refuse by announced length before any body arrives; body_piece counts what really
  // comes. Larger limits would turn negative as curl_off_t and are left out. A limit of 0 means
  // none to curl, yet body_piece still refuses the first byte.
  if (r.max_body_bytes < static_cast<std::size_t>(INT64_MAX))
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.max_body_bytes));
  if (!t.own_agent) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());

  bool sends_body = false;
  if (r.method == "GET" && r.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (r.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    sends_body = true;
  } else {
    // Only the verb changes: a DELETE without a body otherwise runs like a GET, and a GET with a
    // body takes this branch too.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    sends_body = !r.body.empty() || r.method == "PUT" || r.method == "PATCH";
  }
  if (sends_body) {
    // The explicit size lets the body hold NUL bytes, and makes an empty POST or PUT send a length
    // of zero.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    // Upload progress is not silence (read time-out); without a body nothing is watched.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  }
  if (t.header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
}

// Call it while the handle is still attached, since it asks curl for the URL and status. What a
// callback recorded comes first, then curl's own failure; null means the response is complete. A
// 404 is not an error here.
std::exception_ptr outcome(Transfer& t, CURLcode code, const HttpClientOptions& options) {
  if (t.callback_error) return t.callback_error;
  if (t.failure) return std::make_exception_ptr(*t.failure);
  char* effective = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
  if (code != CURLE_OK) {
    CurlFailure f{code, effective ? std::string(effective) : t.request.url, t.errbuf, t.armed};
    return std::make_exception_ptr(transport_error(f, options, t.request.max_body_bytes));
  }
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  t.response.final_url = effective ? effective : t.request.url;
  return nullptr;
}

}  // namespace skarvel::http_detail
