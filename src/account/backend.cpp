/*
 * Finds the addresses of the Convex deployment, sends account calls to it and turns transport,
 * HTTP and function failures into AccountError. backend_call resolves and checks the deployment
 * URL before it builds a request, posts a JSON envelope, then reads the reply in a fixed order:
 * HTTP status, JSON, success value, error class. Texts it reports about a call pass through
 * mask_secrets, because a reply can echo the arguments. fetch_jwks takes the same road to the site
 * address, with no arguments or token. Both use the client held in BackendEnv, by default one
 * instance shared by the process.
 */
#include "account/backend.hpp"

#include "core/http_status.hpp"
#include "core/app_context.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

#include <mutex>

namespace skarvel::account {
namespace {

constexpr std::chrono::milliseconds kRequestTimeout{20'000};
// 128 MiB, or 134,217,728 bytes; the JWKS has its own, much smaller limit below.
constexpr std::size_t kMaxReplyBytes = 128u * 1024 * 1024;
constexpr std::size_t kMaxJwksBytes = 1024 * 1024;
constexpr const char* kNotConfiguredText = "Aucun déploiement Convex configuré (SKARVEL_CONVEX_URL)";

// Includes the no-break space U+00A0 and the line separators, but not zero-width characters:
// U+200B lies just past the 0x2000-0x200A range.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trimmed of Unicode white space and then of every trailing "/".
std::string clean_url(std::string_view s) {
  std::size_t start = 0, pos = 0, end = 0;
  bool seen = false;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const std::optional<char32_t> c = text::next_code_point(s, pos);
    if (!c) ++pos;  // an invalid byte is no white space
    if (!c || !is_unicode_space(*c)) {
      if (!seen) start = at;
      seen = true;
      end = pos;
    }
  }
  std::string out(seen ? s.substr(start, end - start) : std::string_view());
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// Dotted-quad IPv4 text with each part 0-255.
bool ipv4_first_octet(std::string_view h, int& first) {
  // Four parts of one to three decimal digits. Short forms such as "127.1" fail on the count, and
  // a fifth part does too. first is written as soon as the first part is read, so it means
  // something only when the result is true.
  int parts = 0;
  std::size_t pos = 0;
  // With <= rather than <, an empty host or a trailing dot still yields one last empty part, which
  // is refused.
  while (pos <= h.size()) {
    std::size_t dot = h.find('.', pos);
    if (dot == std::string_view::npos) dot = h.size();
    const std::string_view part = h.substr(pos, dot - pos);
    if (part.empty() || part.size() > 3) return false;
    // Three digits at most, so v stays within 999 and cannot overflow.
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    if (parts == 0) first = v;
    ++parts;
    pos = dot + 1;
    if (dot == h.size()) break;
  }
  return parts == 4;
}

// The views point into the URL given to authority_of, so that string must outlive them. scheme and
// host may be filled in while valid is still false; check valid first.
struct Authority {
  std::string_view scheme, host;
  bool valid = false;
};

// Scheme and host of an absolute URL; an authority with user information is refused.
Authority authority_of(std::string_view url) {
  Authority a;
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return a;
  a.scheme = url.substr(0, sep);
  std::string_view rest = url.substr(sep + 3);
  const std::string_view auth = rest.substr(0, rest.find_first_of("/?#"));
  // With user information present, the text before the first colon may be a user name and not the
  // host that the loopback test needs.
  if (auth.empty() || auth.find('@') != std::string_view::npos) return a;
  std::string_view port;
  // An IPv6 literal has colons of its own, so the port is looked for after the closing bracket.
  // The host keeps its brackets, the form loopback_host compares with.
  if (auth.front() == '[') {
    const std::size_t close = auth.find(']');
    if (close == std::string_view::npos) return a;
    a.host = auth.substr(0, close + 1);
    port = auth.substr(close + 1);
    if (!port.empty() && port.front() != ':') return a;
  } else {
    const std::size_t colon = auth.find(':');
    a.host = auth.substr(0, colon);
    if (colon != std::string_view::npos) port = auth.substr(colon);
  }
  // port still starts with its colon here. "host:" with nothing after it passes; a non-digit makes
  // the URL invalid, while the numeric range is not checked.
  if (!port.empty()) {
    port.remove_prefix(1);
    for (char c : port)
      if (c < '0' || c > '9') return a;
  }
  a.valid = !a.host.empty();
  return a;
}

// Any address in 127.x.x.x counts, as does "localhost" in any letter case. IPv6 is compared as
// text, so other spellings of the loopback address do not match.
bool loopback_host(std::string_view host) {
  int first = 0;
  if (ipv4_first_octet(host, first)) return first == 127;
  return host == "[::1]" || host == "[0:0:0:0:0:0:0:1]" || text::iequals_ascii(host, "localhost");
}

// The URL when its scheme may carry account traffic; throws notConfigured otherwise.
std::string checked(std::string url) {
  // a holds views into url, so it must not be used once url has been returned.
  const Authority a = authority_of(url);
  const bool ok = a.valid && (text::iequals_ascii(a.scheme, "https") ||
                              (text::iequals_ascii(a.scheme, "http") && loopback_host(a.host)));
  if (!ok)
    throw AccountError(code::kNotConfigured,
                       "Adresse Convex refusée (https requis hors de la boucle locale): " + url);
  return url;
}

// Keys whose text values are secrets of a call.
bool secret_key(std::string_view key) {
  return key == "password" || key == "newPassword" || key == "code" || key == "refreshToken" || key == "token";
}

// Walks nested objects and arrays. A text under a secret key is taken whole; any other value, even
// under such a key, is searched further.
void collect_secrets(const bj::value& v, std::vector<std::string>& out) {
  if (const bj::object* o = v.if_object()) {
    for (const auto& kv : *o) {
      if (secret_key(kv.key()) && kv.value().is_string()) out.emplace_back(kv.value().get_string());
      else collect_secrets(kv.value(), out);
    }
  } else if (const bj::array* a = v.if_array()) {
    for (const auto& e : *a) collect_secrets(e, out);
  }
}

void replace_all(std::string& s, std::string_view what) {
  // find matches an empty text at every position, so without this return the loop would keep
  // inserting stars.
  if (what.empty()) return;
  // The search resumes after the three stars just written; otherwise a secret of "*" would be
  // found again in its own replacement without end.
  for (std::size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + 3))
    s.replace(pos, what.size(), "***");
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// The built-in address steps in only when the configured one is empty after cleaning. A configured
// address that checked refuses throws and does not fall back.
std::string convex_deployment_url(const Endpoints& endpoints) {
  std::string url = clean_url(endpoints.convex_url);
  if (url.empty()) url = clean_url(Endpoints::builtin().convex_url);
  if (url.empty()) throw AccountError(code::kNotConfigured, kNotConfiguredText);
  return checked(std::move(url));
}

// Tries the configured site address, then the built-in one, and derives it from the deployment
// last: a host ending in ".cloud" gets ".site" instead. A URL with another ending, such as a
// loopback one with a port, is returned unchanged.
std::string convex_site_url(const Endpoints& endpoints) {
  std::string url = clean_url(endpoints.convex_site_url);
  if (url.empty()) url = clean_url(Endpoints::builtin().convex_site_url);
  if (!url.empty()) return checked(std::move(url));
  url = convex_deployment_url(endpoints);
  constexpr std::string_view kCloud = ".cloud";
  if (url.size() >= kCloud.size() && url.compare(url.size() - kCloud.size(), kCloud.size(), kCloud) == 0)
    url.replace(url.size() - kCloud.size(), kCloud.size(), ".site");
  return url;
}

// Built on first use under the lock, so concurrent first callers get the same client. If
// construction throws, client stays null and the next call tries again.
std::shared_ptr<HttpClient> account_http_client() {
  static std::mutex mutex;
  static std::shared_ptr<HttpClient> client;
  std::lock_guard lock(mutex);
  if (!client) {
    try {
      HttpClientOptions o;
      o.user_agent.clear();
      o.max_redirects = 0;
      client = std::make_shared<HttpClient>(o);
    } catch (const std::exception&) {
      throw std::runtime_error("client HTTP");
    }
  }
  return client;
}

std::shared_ptr<HttpClient> account_client_of(const AppContext& ctx) {
  // A client registered as AccountClient state takes precedence over the shared one, provided its
  // pointer is set.
  if (auto c = ctx.try_state<AccountClient>(); c && c->http) return c->http;
  return account_http_client();
}

BackendEnv backend_env(const AppContext& ctx) { return {ctx.endpoints(), account_client_of(ctx)}; }

std::string mask_secrets(std::string message, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    replace_all(message, s);
    std::string escaped;
    // A JSON body holds the escaped form of a secret: a"b appears there as a\"b and the plain
    // search misses it. The surrounding quotes are cut off so that the text also matches inside a
    // longer string.
    json::append_string(escaped, s);
    if (escaped.size() >= 2) {
      escaped = escaped.substr(1, escaped.size() - 2);
      if (escaped != s) replace_all(message, escaped);
    }
  }
  return message;
}

// Convex's status for "the function ran and failed"; its body is the error envelope.
constexpr int kFunctionFailedStatus = 560;

// env, args, kind and path are references or views, so the caller must keep them alive until the
// awaitable completes; the token is held by value.
boost::asio::awaitable<bj::value> backend_call(const BackendEnv& env, std::string_view kind, std::string_view path,
                                               const bj::value& args, std::optional<std::string> token) {
  const std::string deployment = convex_deployment_url(env.endpoints);
  std::vector<std::string> secrets;
  // Gathered before sending, so that each later failure text built by fail can be masked.
  collect_secrets(args, secrets);
  if (token) secrets.push_back(*token);
  const std::string fn(path);
  auto fail = [&](const char* code, const std::string& message) {
    return AccountError(code, mask_secrets(message, secrets));
  };

  HttpRequest req;
  req.follow_redirects = false;
  req.method = "POST";
  req.url = deployment + "/api/" + std::string(kind);
  req.headers.emplace_back("Content-Type", "application/json");
  if (token) req.headers.emplace_back("Authorization", "Bearer " + *token);
  bj::object envelope;
  envelope["path"] = fn;
  envelope["args"] = args;
  envelope["format"] = "json";
  req.body = json::write(envelope);
  req.total_timeout = kRequestTimeout;
  req.max_body_bytes = kMaxReplyBytes;

  HttpResponse resp;
  try {
    resp = co_await env.http->send(std::move(req));
  } catch (const HttpError& e) {
    throw fail(code::kOffline, "appel " + fn + ": " + e.what());
  }
  // Read before resp is moved from on the next line.
  const int status = resp.status;
  std::string body = std::move(resp).text();
  // A deployment answers a function that threw with its own status 560 and the error envelope
  // in the body; a session token it cannot verify (expired, unknown key) with 401.
  const bool function_failed = status == kFunctionFailedStatus;
  // Must come before the range test below, which would report 401 as a plain server failure.
  if (status == 401)
    throw fail(code::kUnauthenticated, fn + ": HTTP " + http_status_code_text(status) + " " + body);
  if ((status < 200 || status > 299) && !function_failed)
    throw fail(code::kServer, fn + ": HTTP " + http_status_code_text(status) + " " + body);

  bj::value reply;
  try {
    reply = json::parse(body);
  } catch (const std::exception& e) {
    // For status 560 the raw body says more than the parse error; for a 2xx reply the parse error
    // is reported.
    if (function_failed) throw fail(code::kServer, fn + ": HTTP " + http_status_code_text(status) + " " + body);
    throw fail(code::kServer, "réponse " + fn + " illisible: " + e.what());
  }
  if (function_failed && !reply.is_object())
    throw fail(code::kServer, fn + ": HTTP " + http_status_code_text(status) + " " + body);
  // The status field of the body decides, not the HTTP status. A success without a value yields
  // null; any other JSON, including a non-object in a 2xx reply, goes to the classifier.
  if (const bj::object* o = reply.if_object()) {
    const bj::value* st = o->if_contains("status");
    if (st && st->is_string() && st->get_string() == "success") {
      const bj::value* v = o->if_contains("value");
      co_return v ? *v : bj::value(nullptr);
    }
  }
  AccountError e = classify_backend_error(fn, reply);
  // The classifier copies the server's message and knows no secrets, so the error is rebuilt here
  // with a masked text.
  throw AccountError(e.code(), mask_secrets(e.message(), secrets));
}

// A text code in errorData wins and is passed on as it stands, even if it is none of the known
// constants. Otherwise the message is searched for known words, and what matches none becomes a
// server error prefixed with the path.
AccountError classify_backend_error(std::string_view path, const bj::value& reply) {
  const bj::object* o = reply.if_object();
  std::string message = "erreur Convex";
  if (o) {
    if (const bj::value* m = o->if_contains("errorMessage"); m && m->is_string()) message = m->get_string();
    if (const bj::value* d = o->if_contains("errorData"); d && d->is_object()) {
      if (const bj::value* c = d->get_object().if_contains("code"); c && c->is_string())
        return AccountError(std::string(c->get_string()), message);
    }
  }
  // Entries must be lower case, as they are searched in the lowered message, and the first match
  // wins. "Error: InvalidSecret" matches "invalidsecret" and gives invalidCredentials, with the
  // message's own capitals kept.
  static const std::pair<std::string_view, const char*> kWords[] = {
      {"invalidsecret", code::kInvalidCredentials},  {"invalidaccountid", code::kInvalidCredentials},
      {"invalid credentials", code::kInvalidCredentials}, {"invalid code", code::kInvalidCode},
      {"could not verify code", code::kInvalidCode}, {"too many failed attempts", code::kRateLimited},
      {"rate limit", code::kRateLimited},            {"account already exists", code::kEmailTaken},
      {"already exists", code::kEmailTaken}};
  const std::string lower = lower_ascii(message);
  for (const auto& [word, code] : kWords)
    if (lower.find(word) != std::string::npos) return AccountError(code, message);
  return AccountError(code::kServer, std::string(path) + ": " + message);
}

// Returns the key set as raw text, without parsing it. Redirects are not followed, so a 3xx answer
// ends as a server error.
boost::asio::awaitable<std::string> fetch_jwks(const BackendEnv& env) {
  const std::string site = convex_site_url(env.endpoints);
  HttpRequest req;
  req.follow_redirects = false;
  req.url = site + "/.well-known/jwks.json";
  req.total_timeout = kRequestTimeout;
  req.max_body_bytes = kMaxJwksBytes;
  HttpResponse resp;
  try {
    resp = co_await env.http->send(std::move(req));
  } catch (const HttpError& e) {
    throw AccountError(code::kOffline, std::string("JWKS: ") + e.what());
  }
  if (resp.status < 200 || resp.status > 299)
    throw AccountError(code::kServer, "JWKS: HTTP " + http_status_code_text(resp.status));
  co_return std::move(resp).text();
}

}  // namespace skarvel::account
