// The issue relay of the account backend: an HTTP action of the Convex site.
#include "account/backend.hpp"
#include "account/session.hpp"
#include "core/app_context.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "issue_report/issue_report.hpp"
#include "persistence/sync_store.hpp"

namespace skarvel::issue_report {

namespace {

using account::AccountError;
namespace code = account::code;

constexpr std::size_t kMaxReplyBytes = 1024 * 1024;
constexpr std::size_t kDetailChars = 240;

// Reads the stored row on each call, so relay_call picks up a renewed token by calling it again. A
// failed read and a missing row carry different codes, which keeps a database error from looking
// like a sign-out.
std::string access_token(AppDb& db) {
  std::optional<persistence::AuthState> row;
  try {
    row = persistence::read_auth_state(db);
  } catch (const std::exception& e) {
    throw AccountError(code::kServer, e.what());
  }
  if (!row) throw AccountError(code::kSignedOut, account::kSignedOutText);
  return row->access_token;
}

std::string trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t count = 0, i = 0;
  for (; i < s.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and aren't counted, so the cut falls before
    // a whole character. For "éa" and n = 1, the loop stops at byte 2 and returns "é".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
  }
  return s.substr(0, i);
}

// A value that isn't an object, a missing key and a member that isn't a string, JSON null
// included, all give nothing.
std::optional<std::string> text_member(const bj::value& v, const char* key) {
  const bj::object* o = v.if_object();
  const bj::value* m = o ? o->if_contains(key) : nullptr;
  if (m && m->is_string()) return std::string(m->get_string());
  return std::nullopt;
}

// One relay call: the JSON answer of a 2xx reply. Throws AccountError.
boost::asio::awaitable<bj::value> relay_call(const AppContext& ctx, AppDb& db, std::string_view raw_path,
                                             const bj::value& body, std::chrono::milliseconds timeout) {
  const account::BackendEnv env = account::backend_env(ctx);
  std::string_view path = raw_path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const std::string url = account::convex_site_url(env.endpoints) + "/" + std::string(path);
  const std::string p(path);
  std::string text;
  try {
    // Serialised once, before the token is read, and reused by both attempts.
    text = json::write(body);
  } catch (const std::exception& e) {
    throw AccountError(code::kServer, "corps " + p + " illisible: " + e.what());
  }
  std::string token = access_token(db);
  // Sends at most two requests: a 401 on the first renews the session and goes round again, a 401
  // on the second means signed out. Other outcomes leave the loop at once.
  for (int attempt = 0;; ++attempt) {
    if (attempt >= 2) throw AccountError(code::kSignedOut, account::kSignedOutText);
    HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.follow_redirects = false;  // the bearer token never follows a redirect
    req.headers.emplace_back("Content-Type", "application/json");
    req.headers.emplace_back("Authorization", "Bearer " + token);
    // Copied, not moved, because the request is given away to send and a second attempt needs the
    // text again.
    req.body = text;
    req.total_timeout = timeout;
    req.max_body_bytes = kMaxReplyBytes;
    HttpResponse resp;
    try {
      resp = co_await env.http->send(std::move(req));
    } catch (const HttpError& e) {
      throw AccountError(code::kOffline, account::mask_secrets("appel " + p + ": " + e.what(), {token}));
    }
    std::string answer;
    // An unreadable body counts as empty, so the status still decides what happens.
    try {
      answer = std::move(resp).text();
    } catch (...) {
    }
    if (resp.status == 401) {
      if (attempt != 0) throw AccountError(code::kSignedOut, account::kSignedOutText);
      const account::AccountStatus status = co_await account::refresh_session(env, db);
      if (!status.signed_in) throw AccountError(code::kSignedOut, account::kSignedOutText);
      // The local copy is the token just refused; the next attempt needs the one now stored.
      token = access_token(db);
      continue;
    }
    bj::value parsed;
    try {
      parsed = json::parse(answer);
    } catch (...) {
      // On a 2xx reply this null goes back to submit_through_relay, which then fails for want of
      // "issueUrl". On an error status the raw text is quoted instead.
      parsed = nullptr;
    }
    if (resp.status < 200 || resp.status > 299) {
      std::string detail;
      // The relay's own "error" text is kept whole; only an answer without one is cut, to 240
      // characters.
      if (std::optional<std::string> e = text_member(parsed, "error")) detail = *e;
      else detail = first_chars(trim(answer), kDetailChars);
      // The outer trim drops the space left when there is no detail: "issues/report: HTTP 502".
      throw AccountError(code::kServer,
                         account::mask_secrets(
                             trim(p + ": HTTP " + std::to_string(resp.status) + " " + detail), {token}));
    }
    co_return parsed;
  }
}

}  // namespace

// The three keys are present in every result, with null for an absent value, so readers needn't
// test for missing members.
bj::value result_json(const IssueReportResult& r) {
  bj::object o;
  o["issue_url"] = r.issue_url;
  o["screenshot_url"] = r.screenshot_url ? bj::value(*r.screenshot_url) : bj::value(nullptr);
  o["screenshot_error"] = r.screenshot_error ? bj::value(*r.screenshot_error) : bj::value(nullptr);
  return o;
}

boost::asio::awaitable<IssueReportResult> submit_through_relay(const AppContext& ctx, AppDb& db,
                                                               const IssueReport& report,
                                                               std::optional<std::string> screenshot,
                                                               std::optional<std::string> screenshot_error) {
  bj::object body;
  body["kind"] = report.kind;
  body["title"] = report.title;
  body["description"] = report.description;
  body["context"] = report.context;
  // Moved to spare a copy of the image text; the parameter must not be read after this.
  body["screenshot"] = screenshot ? bj::value(std::move(*screenshot)) : bj::value(nullptr);
  body["screenshotError"] = screenshot_error ? bj::value(*screenshot_error) : bj::value(nullptr);
  const bj::value reply = co_await relay_call(ctx, db, kRelayPath, body, kRelayTimeout);
  std::optional<std::string> issue_url = text_member(reply, "issueUrl");
  // The address is the one member the reply must have. The screenshot members of the result come
  // from the reply, not from the arguments.
  if (!issue_url) throw AccountError(code::kServer, kNoIssueUrlText);
  co_return IssueReportResult{std::move(*issue_url), text_member(reply, "screenshotUrl"),
                              text_member(reply, "screenshotError")};
}

}  // namespace skarvel::issue_report
