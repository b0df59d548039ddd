/*
 * Files an issue report as a GitHub issue over the REST API, after committing its screenshot to a
 * separate branch so that the issue body can show it. direct_config gathers the token, repository,
 * branch and base addresses; submit_direct takes that configuration, calls
 * upload_issue_screenshot, then build_issue_body, and posts the result. The requests go through
 * github_request, which hands back a status and JSON, and the callers turn a refusal into an
 * exception with ok and http_failure. A failed upload doesn't stop the report: its text goes into
 * the body and the result. The coroutines hold the client and the configuration by reference, so
 * both must outlive the awaited call.
 */
#include "issue_report/github.hpp"

#include "core/crypto.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "persistence/sync_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace skarvel::issue_report {

namespace {

constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
// A file of exactly 4096 bytes is still accepted; find_github_token asks for one byte more to
// notice a longer one.
constexpr std::size_t kMaxTokenBytes = 4096;

// Compares against six ASCII characters, so the result doesn't depend on the locale. Text made
// only of whitespace gives an empty string, which the token lookup and the title treat as absent.
std::string trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// The dot names are refused because each part becomes a path segment of the API address, where
// they could be resolved as relative steps.
bool valid_repo_part(std::string_view p) {
  if (p.empty() || p.size() > 100 || p == "." || p == "..") return false;
  for (char c : p)
    if (!name_char(c)) return false;
  return true;
}

// Applies rules of Git ref names and a 200-byte limit: "issue-assets" passes, while "a..b",
// "a//b", "x.lock" and "@" fail.
bool valid_branch(std::string_view b) {
  if (b.empty() || b.size() > 200 || b.front() == '/' || b.back() == '/' || b.back() == '.') return false;
  if (b.find("..") != std::string_view::npos || b.find("//") != std::string_view::npos ||
      b.find("@{") != std::string_view::npos || b == "@")
    return false;
  if (b.size() >= 5 && b.substr(b.size() - 5) == ".lock") return false;
  for (char c : b) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Everything below 0x21 is a control character or the space. The unsigned cast keeps UTF-8
    // bytes, 0x80 and above, out of that range, so accented names pass.
    if (u < 0x21 || u == 0x7F || c == '~' || c == '^' || c == ':' || c == '?' || c == '*' || c == '[' || c == '\\')
      return false;
  }
  return true;
}

// The token is sent to the API base, so any other scheme is refused. The length test asks for at
// least one character after the eight of the prefix.
bool https_base(const std::string& url) { return url.rfind("https://", 0) == 0 && url.size() > 8; }

std::string strip_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The json member is null for a blank body and an object with the single key "raw" for text that
// isn't JSON, so readers can probe it without a separate error flag.
struct GithubReply {
  int status = 0;
  bj::value json;
};

// One request of the GitHub API; any status is an answer. Throws std::runtime_error.
boost::asio::awaitable<GithubReply> github_request(HttpClient& http, const char* method, const std::string& url,
                                                   const std::string& token, const bj::value* body) {
  HttpRequest req;
  req.method = method;
  req.url = url;
  req.follow_redirects = false;  // the token never follows a redirect
  req.max_body_bytes = kMaxReplyBytes;
  req.headers.emplace_back("Accept", "application/vnd.github+json");
  req.headers.emplace_back("Authorization", "Bearer " + token);
  req.headers.emplace_back("X-GitHub-Api-Version", "2022-11-28");
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    // Serialised before the send suspends, but an awaitable starts lazily: the value behind the
    // pointer must live until the call is awaited.
    req.body = json::write(*body);
  }
  HttpResponse resp;
  try {
    resp = co_await http.send(std::move(req));
  } catch (const HttpError& e) {
    // Gives a transport failure the same exception type as http_failure, so callers have one type
    // to handle.
    throw std::runtime_error(e.what());
  }
  GithubReply out;
  // Copied before text() consumes the response.
  out.status = resp.status;
  std::string text = std::move(resp).text();
  if (trim(text).empty()) {
    out.json = nullptr;
  } else {
    try {
      out.json = json::parse(text);
    } catch (...) {
      // Keeps the text so that http_failure can quote it, for example when a proxy answers with an
      // HTML page.
      out.json = bj::object{{"raw", text}};
    }
  }
  co_return out;
}

// A redirect counts as a failure because github_request doesn't follow it: 201 gives true, 301
// false.
bool ok(const GithubReply& r) { return r.status >= 200 && r.status <= 299; }

// Prefers GitHub's "message", then the raw text, and keeps the default for a null or differently
// shaped body. A 404 with the message "Not Found" ends in "GitHub HTTP 404 (Not Found)". The
// exception is returned, not thrown; the caller must throw it.
std::runtime_error http_failure(const char* context, const GithubReply& r) {
  std::string detail = "réponse GitHub non lisible";
  if (const bj::object* o = r.json.if_object()) {
    if (const bj::value* m = o->if_contains("message"); m && m->is_string()) detail = m->get_string();
    else if (const bj::value* raw = o->if_contains("raw"); raw && raw->is_string()) detail = raw->get_string();
  }
  return std::runtime_error(std::string(context) + ": GitHub HTTP " + std::to_string(r.status) + " (" + detail + ")");
}

// Walks one object level for each key, so {"object", "sha"} reads the "sha" inside "object".
// Errors name the whole dotted path, "object.sha", whichever step failed.
std::string field(const bj::value& v, std::initializer_list<const char*> path) {
  std::string dotted;
  for (const char* p : path) dotted += (dotted.empty() ? "" : ".") + std::string(p);
  const bj::value* cur = &v;
  for (const char* p : path) {
    const bj::object* o = cur->if_object();
    // A value that isn't an object, including the null of an empty reply, is handled as a missing
    // key.
    cur = o ? o->if_contains(p) : nullptr;
    if (!cur) throw std::runtime_error("champ GitHub manquant: " + dotted);
  }
  if (!cur->is_string()) throw std::runtime_error("champ GitHub invalide: " + dotted);
  return std::string(cur->get_string());
}

// Encodes only the repository, keeping its slash; callers must encode variable parts of the path
// themselves. Leading slashes are dropped, so "issues" and "/issues" give the same address.
std::string repo_url(const DirectIssueConfig& c, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return c.api_base + "/repos/" + encode_path(c.repository) + "/" + std::string(path);
}

// strftime answers 0 when the text doesn't fit, which gives an empty string. The two formats used
// below need 15 and 19 characters for a four-digit year.
std::string format_time(const std::tm& tm, const char* fmt) {
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

struct KindInfo {
  const char* label;
  const char* fallback_title;
  const char* github_label;  // null: none
};

// The comparison is exact: "Bug" or an empty kind gets the last row, which has no GitHub label.
KindInfo kind_info(const std::string& kind) {
  if (kind == "bug") return {"Bug", "[Bug] Rapport Skarvel", "bug"};
  if (kind == "evolution") return {"Évolution", "[Évolution] Demande Skarvel", "enhancement"};
  return {"Non classé", "Rapport Skarvel", nullptr};
}

// Finding the reporter can't block a report: a null database, a failed read, a missing row and an
// empty email all lead to the fallback text.
std::string reporter_of(AppDb* db) {
  if (db) {
    try {
      if (auto row = persistence::read_auth_state(*db); row && row->email && !row->email->empty()) return *row->email;
    } catch (...) {
    }
  }
  return "poste de développement";
}

}  // namespace

bool dev_build() noexcept {
#ifdef SKARVEL_DEV_BUILD
  return true;
#else
  return false;
#endif
}

std::string repository_setting(std::string_view raw) {
  const std::string v = trim(raw);
  const std::size_t slash = v.find('/');
  // Asks for exactly one slash: "a/b" passes, while "a" and "a/b/c" fall through to the default.
  if (slash != std::string::npos && v.find('/', slash + 1) == std::string::npos &&
      valid_repo_part(std::string_view(v).substr(0, slash)) && valid_repo_part(std::string_view(v).substr(slash + 1)))
    return v;
  return kDefaultRepo;
}

std::string asset_branch_setting(std::string_view raw) {
  const std::string v = trim(raw);
  return valid_branch(v) ? v : std::string(kDefaultAssetBranch);
}

// The environment variable wins over the file, and a blank one counts as unset. Failures to find
// or accept a token come back as text for the user.
std::variant<FoundToken, std::string> find_github_token() {
  if (const char* env = std::getenv(kTokenEnv)) {
    const std::string t = trim(env);
    if (!t.empty()) return FoundToken{t, std::string("variable ") + kTokenEnv};
  }
  std::filesystem::path file;
  try {
    file = paths::config_dir() / kTokenFile;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  // O_NOFOLLOW makes a link in the last path component fail with ELOOP. O_NONBLOCK keeps the open
  // from waiting when the name is a FIFO, which the S_ISREG test then refuses.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  const std::string refused = std::string("fichier ") + kTokenFile + " refusé (fichier de l'utilisateur, mode 0600 attendu)";
  if (fd < 0) {
    if (errno == ELOOP) return refused;  // a link is never followed
    // Other open failures, such as a denied permission, are reported with this same text.
    return std::string("jeton GitHub absent (") + kTokenEnv + " ou " + kTokenFile + ")";
  }
  // Closes the descriptor on each way out below, exceptions included.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Testing the open descriptor, not the path, ties the checks to the very file that is read next,
  // even if the name is replaced meanwhile. The mask covers the group and other bits: 0600 and
  // 0400 pass, 0640 is refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return refused;
  // With the extra byte a file over the limit shows up as 4097 bytes read, so it is refused
  // instead of being cut to a partial token.
  std::string content(kMaxTokenBytes + 1, '\0');
  const ssize_t n = ::read(fd, content.data(), content.size());
  if (n < 0 || static_cast<std::size_t>(n) > kMaxTokenBytes)
    return std::string("fichier ") + kTokenFile + " illisible";
  content.resize(static_cast<std::size_t>(n));
  const std::string t = trim(content);
  if (t.empty()) return std::string("fichier ") + kTokenFile + " vide";
  return FoundToken{t, std::string("fichier ") + kTokenFile};
}

std::variant<DirectIssueConfig, std::string> direct_config(const Endpoints& endpoints, bool development,
                                                           std::optional<FoundToken> token) {
  // Tested first, so that without the development flag neither the environment nor the token file
  // is read.
  if (!development) return std::string(kReleaseBuildText);
  DirectIssueConfig c;
  c.api_base = strip_slashes(endpoints.github_api);
  c.web_base = strip_slashes(endpoints.github_web);
  if (!https_base(c.api_base) || !https_base(c.web_base)) return std::string("adresse GitHub refusée (https requis)");
  if (!token) {
    // Runs only when the caller gave no token; a given one is used as it stands, without trimming.
    auto found = find_github_token();
    if (auto* err = std::get_if<std::string>(&found)) return *err;
    token = std::get<FoundToken>(std::move(found));
  }
  c.token = std::move(token->token);
  c.token_source = std::move(token->source);
  c.repository = repository_setting(endpoints.github_repo);
  c.asset_branch = asset_branch_setting(endpoints.github_asset_branch);
  return c;
}

// Works on bytes, so "é" in UTF-8 becomes "%C3%A9". A percent sign is encoded too, so a path must
// be encoded once only: a second pass turns "a%20b" into "a%2520b".
std::string encode_path(std::string_view path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 0x7F.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The screenshot section appears only when there is an address or an error, and the address wins
// if both are given.
std::string build_issue_body(const IssueReport& report, const std::string& reporter,
                             const std::optional<std::string>& screenshot_url,
                             const std::optional<std::string>& screenshot_error) {
  std::vector<std::string> lines = {"### Type", "", kind_info(report.kind).label, "",
                                    "### Rapporteur", "", reporter, "",
                                    "### Description utilisateur", "", trim(report.description), "", ""};
  if (screenshot_url) {
    lines.insert(lines.end(), {"### Screenshot", "", "![Capture Skarvel](" + *screenshot_url + ")", "",
                               "Lien direct: " + *screenshot_url, ""});
  } else if (screenshot_error) {
    std::string e = *screenshot_error;
    // A backtick in the message would end the inline code span that surrounds it.
    for (char& c : e)
      if (c == '`') c = '\'';
    lines.insert(lines.end(), {"### Screenshot", "", "Non joint automatiquement.", "", "Erreur: `" + e + "`", "",
                               "Sur macOS, vérifier Réglages Système > Confidentialité et sécurité > "
                               "Enregistrement de l'écran.",
                               ""});
  }
  std::string context;
  try {
    context = json::write_pretty(report.context);
  } catch (...) {
    // A context that can't be serialised costs only this section, not the report.
    context = "{}";
  }
  while (!context.empty() && context.back() == '\n') context.pop_back();
  // The context was stripped of its final newlines because the loop below adds one to each
  // element; otherwise a blank line would come before the closing fence.
  lines.insert(lines.end(), {"### Contexte automatique", "", "```json", context, "```"});
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Builds the commit from the bottom up (blob, tree, commit) and moves the branch last. A failure
// before that move leaves the branch without the new commit.
boost::asio::awaitable<std::string> upload_issue_screenshot(HttpClient& http, const DirectIssueConfig& c,
                                                            const std::string& screenshot_base64) {
  const std::string branch = encode_path(c.asset_branch);
  std::string head;
  GithubReply r = co_await github_request(http, "GET", repo_url(c, "git/ref/heads/" + branch), c.token, nullptr);
  if (ok(r)) {
    head = field(r.json, {"object", "sha"});
  } else if (r.status == 404) {
    // A 404 leads to creating the branch at the tip of the default branch. If the repository
    // itself is missing or hidden from the token, this read fails and reports it.
    r = co_await github_request(http, "GET", repo_url(c, ""), c.token, nullptr);
    if (!ok(r)) throw http_failure("lecture repo GitHub", r);
    const std::string def = field(r.json, {"default_branch"});
    r = co_await github_request(http, "GET", repo_url(c, "git/ref/heads/" + encode_path(def)), c.token, nullptr);
    if (!ok(r)) throw http_failure("lecture branche par défaut", r);
    // The branch name goes unencoded in JSON, unlike in the addresses, and needs the full
    // "refs/heads/" form.
    const bj::value create{{"ref", "refs/heads/" + c.asset_branch}, {"sha", field(r.json, {"object", "sha"})}};
    r = co_await github_request(http, "POST", repo_url(c, "git/refs"), c.token, &create);
    if (!ok(r)) throw http_failure("création branche assets", r);
    head = field(r.json, {"object", "sha"});
  } else {
    throw http_failure("lecture branche assets", r);
  }

  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // A random suffix keeps two uploads of the same second apart.
  const std::string file = "issue-assets/" + format_time(tm, "%Y%m%d-%H%M%S") + "-" + crypto::random_hex(4) + ".png";

  // The Base64 text is passed on without decoding; the encoding field tells GitHub to do that.
  const bj::value blob{{"content", screenshot_base64}, {"encoding", "base64"}};
  r = co_await github_request(http, "POST", repo_url(c, "git/blobs"), c.token, &blob);
  if (!ok(r)) throw http_failure("upload screenshot", r);
  const std::string blob_sha = field(r.json, {"sha"});

  // The head is a commit, but the new tree must build on a tree, hence this extra read.
  r = co_await github_request(http, "GET", repo_url(c, "git/commits/" + encode_path(head)), c.token, nullptr);
  if (!ok(r)) throw http_failure("lecture commit assets", r);
  const std::string base_tree = field(r.json, {"tree", "sha"});

  bj::object entry{{"path", file}, {"mode", "100644"}, {"type", "blob"}, {"sha", blob_sha}};
  // base_tree carries over the files already on the branch; without it the new tree would hold
  // this image alone.
  const bj::value tree{{"base_tree", base_tree}, {"tree", bj::array{entry}}};
  r = co_await github_request(http, "POST", repo_url(c, "git/trees"), c.token, &tree);
  if (!ok(r)) throw http_failure("création tree assets", r);
  const std::string tree_sha = field(r.json, {"sha"});

  // Naming the head as parent is what makes the later branch move a fast-forward.
  const bj::value commit{{"message", "chore: add issue screenshot " + format_time(tm, "%Y-%m-%d %H:%M:%S")},
                         {"tree", tree_sha},
                         {"parents", bj::array{bj::value(head)}}};
  r = co_await github_request(http, "POST", repo_url(c, "git/commits"), c.token, &commit);
  if (!ok(r)) throw http_failure("commit screenshot", r);
  const std::string commit_sha = field(r.json, {"sha"});

  // A fast-forward only: an upload made meanwhile by another report is never thrown away.
  const bj::value move{{"sha", commit_sha}, {"force", false}};
  r = co_await github_request(http, "PATCH", repo_url(c, "git/refs/heads/" + branch), c.token, &move);
  // If the branch moved after its head was read, the refusal ends here without a retry, and
  // submit_direct files the issue without the image.
  if (!ok(r)) throw http_failure("mise à jour branche assets", r);

  co_return c.web_base + "/" + encode_path(c.repository) + "/raw/" + branch + "/" + file;
}

boost::asio::awaitable<IssueReportResult> submit_direct(HttpClient& http, AppDb* db, const DirectIssueConfig& c,
                                                        const IssueReport& report,
                                                        std::optional<std::string> screenshot,
                                                        std::optional<std::string> screenshot_error) {
  const std::string reporter = reporter_of(db);
  std::optional<std::string> screenshot_url;
  if (screenshot) {
    std::optional<std::string> failure;
    try {
      screenshot_url = co_await upload_issue_screenshot(http, c, *screenshot);
    } catch (const std::exception& e) {
      // Caught here so that the issue is still created when the image can't be uploaded.
      failure = std::string("upload GitHub: ") + e.what();
    }
    // Only a failed upload replaces the caller's error; after a successful one that error stays as
    // given.
    if (failure) screenshot_error = failure;
  }
  const KindInfo kind = kind_info(report.kind);
  std::string title = trim(report.title);
  if (title.empty()) title = kind.fallback_title;
  const std::string body = build_issue_body(report, reporter, screenshot_url, screenshot_error);
  bj::object issue{{"title", title}, {"body", body}};
  if (kind.github_label) issue["labels"] = bj::array{bj::value(kind.github_label)};
  bj::value payload = issue;
  GithubReply r = co_await github_request(http, "POST", repo_url(c, "issues"), c.token, &payload);
  // GitHub answers 422 when it refuses the content, and the label may be the cause, so one more
  // try goes out without it. A report that had no label would send the same payload again, so it
  // isn't retried.
  if (r.status == 422 && kind.github_label) {
    issue.erase("labels");
    // The payload holds its own copy of the issue, so erasing the labels has no effect until it is
    // assigned again.
    payload = issue;
    r = co_await github_request(http, "POST", repo_url(c, "issues"), c.token, &payload);
  }
  if (!ok(r)) throw http_failure("création issue", r);
  co_return IssueReportResult{field(r.json, {"html_url"}), screenshot_url, screenshot_error};
}

}  // namespace skarvel::issue_report
