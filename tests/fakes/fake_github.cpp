/*
 * Emulates one repository of the GitHub REST API in memory, on top of a FakeHttpServer with TLS.
 * The constructor stores the repository, token and default branch, then registers handlers by
 * path; a handler registered through route() sees a request only after the token check and the
 * JSON parsing. A client builds a change the way Git does: blobs, a tree over a base tree, a
 * commit, then a reference created at it or moved to it. Handlers run on the server's threads
 * while the test calls the accessors, so one mutex guards the maps, the id counter, the issues and
 * the refusal mode.
 */
#include "tests/fakes/fake_github.hpp"

#include "core/json.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace skarvel::fakes {

namespace {

ScriptedResponse reply(int status, const bj::value& body) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  r.body = json::write(body);
  return r;
}

ScriptedResponse message(int status, const char* text) { return reply(status, bj::object{{"message", text}}); }

// Null both when `v` is not an object and when the key is absent, so handlers can pass on the null
// value that route() gives them for an empty body.
const bj::value* member(const bj::value& v, const char* key) {
  const bj::object* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

// A missing key and a value of another type both give nothing, so one test on the result rejects
// either.
std::optional<std::string> text(const bj::value& v, const char* key) {
  const bj::value* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return std::string(m->get_string());
}

}  // namespace

struct FakeGithub::Impl {
  FakeHttpServer http{FakeHttpServerOptions{.tls = true}};
  std::string repository, token, default_branch;

  struct Tree {
    std::optional<std::string> base;
    std::map<std::string, std::string> entries;  // path -> blob
  };
  struct Commit {
    std::string tree, message;
    std::vector<std::string> parents;
  };
  // Not recursive: ref_answer() and the handlers lock it themselves, while sha(), new_commit() and
  // initial_commit() leave locking to their caller.
  mutable std::mutex mutex;
  int counter = 0;
  std::map<std::string, std::string> refs;   // branch -> commit
  std::map<std::string, std::string> blobs;  // sha -> Base64 content
  std::map<std::string, Tree> trees;
  std::map<std::string, Commit> commits;
  std::vector<bj::value> issues;
  Refusal refusal = Refusal::none;

  // One counter feeds blobs, trees and commits, so an id never stands for two objects. It is
  // zero-padded to 40 hex digits, the length of a SHA-1: the 26th id is 38 zeros and "1a". The
  // buffer has one more byte for the terminator.
  std::string sha() {
    char buf[41];
    std::snprintf(buf, sizeof buf, "%040x", ++counter);
    return buf;
  }

  std::string path(const std::string& suffix) const {
    return "/repos/" + repository + "/" + suffix;
  }

  // A handler behind the token check, its body parsed.
  void route(const std::string& suffix, std::function<ScriptedResponse(const RecordedRequest&, const bj::value&)> fn) {
    // The path is fixed at registration, so `repository` must be set by then; the token is read on
    // each request.
    http.on(path(suffix), [this, fn = std::move(fn)](const RecordedRequest& req) {
      if (req.header("Authorization").value_or("") != "Bearer " + token) return message(401, "Bad credentials");
      bj::value body;
      // Parsing comes before the handler looks at the method, so a malformed body gets 400 even on
      // a GET.
      if (!req.body.empty()) {
        try {
          body = json::parse(req.body);
        } catch (...) {
          return message(400, "Problems parsing JSON");
        }
      }
      return fn(req, body);
    });
  }

  // Stores the commit and at once gives it a GET path of its own. Registering takes the HTTP
  // server's lock while the caller may hold this mutex; that cannot deadlock because the server
  // calls handlers without holding its lock.
  std::string new_commit(std::string tree, std::vector<std::string> parents, std::string msg) {
    const std::string s = sha();
    commits[s] = Commit{std::move(tree), std::move(msg), std::move(parents)};
    route("git/commits/" + s, [this, s](const RecordedRequest& req, const bj::value&) {
      if (req.method != "GET") return message(404, "Not Found");
      std::lock_guard lock(mutex);
      return reply(200, bj::object{{"sha", s}, {"tree", bj::object{{"sha", commits.at(s).tree}}}});
    });
    return s;
  }

  // A commit without parents on an empty tree without a base. The tree is stored like the others,
  // so the first change can name it as base_tree.
  std::string initial_commit() {
    const std::string tree = sha();
    trees[tree] = Tree{};
    return new_commit(tree, {}, "initial");
  }

  ScriptedResponse ref_answer(const std::string& branch) {
    std::lock_guard lock(mutex);
    auto it = refs.find(branch);
    if (it == refs.end()) return message(404, "Not Found");
    return reply(200, bj::object{{"ref", "refs/heads/" + branch}, {"object", bj::object{{"sha", it->second}, {"type", "commit"}}}});
  }

  // Reading goes through git/ref/ and moving through git/refs/. The encoded name is used only in
  // the paths, the plain one as key: "fix/a" served as "fix%2Fa" is still refs["fix/a"].
  void serve_branch(const std::string& branch, const std::string& encoded) {
    route("git/ref/heads/" + encoded, [this, branch](const RecordedRequest& req, const bj::value&) {
      return req.method == "GET" ? ref_answer(branch) : message(404, "Not Found");
    });
    route("git/refs/heads/" + encoded, [this, branch](const RecordedRequest& req, const bj::value& body) {
      if (req.method != "PATCH") return message(404, "Not Found");
      std::lock_guard lock(mutex);
      auto ref = refs.find(branch);
      if (ref == refs.end()) return message(422, "Reference does not exist");
      const auto s = text(body, "sha");
      if (!s || !commits.count(*s)) return message(422, "Object does not exist");
      const bj::value* force = member(body, "force");
      const bool forced = force && force->is_bool() && force->get_bool();
      const auto& parents = commits.at(*s).parents;
      // A fast forward here means that the current head is a direct parent of the new commit. With
      // the head at commit 3, commit 5 with parent 3 is accepted, but commit 7 with parent 5 needs
      // `force` to be the boolean true.
      if (!forced && std::find(parents.begin(), parents.end(), ref->second) == parents.end())
        return message(422, "Update is not a fast forward");
      ref->second = *s;
      return reply(200, bj::object{{"ref", "refs/heads/" + branch}, {"object", bj::object{{"sha", *s}}}});
    });
  }

  // Called once by the constructor, before the test can learn the port, so the first commit is
  // stored without the lock.
  void serve() {
    refs[default_branch] = initial_commit();
    route("", [this](const RecordedRequest& req, const bj::value&) {
      if (req.method != "GET") return message(404, "Not Found");
      return reply(200, bj::object{{"full_name", repository}, {"default_branch", default_branch}});
    });
    // The default branch gets only the reading path; moving it by PATCH takes a serve_branch()
    // call for it.
    route("git/ref/heads/" + default_branch,
          [this](const RecordedRequest&, const bj::value&) { return ref_answer(default_branch); });
    route("git/refs", [this](const RecordedRequest& req, const bj::value& body) {
      if (req.method != "POST") return message(404, "Not Found");
      const auto ref = text(body, "ref");
      const auto s = text(body, "sha");
      std::lock_guard lock(mutex);
      if (!ref || ref->rfind("refs/heads/", 0) != 0 || !s || !commits.count(*s)) return message(422, "Invalid request");
      // "refs/heads/" has 11 characters, so "refs/heads/fix" leaves "fix".
      const std::string branch = ref->substr(11);
      if (refs.count(branch)) return message(422, "Reference already exists");
      refs[branch] = *s;
      return reply(201, bj::object{{"ref", *ref}, {"object", bj::object{{"sha", *s}}}});
    });
    route("git/blobs", [this](const RecordedRequest& req, const bj::value& body) {
      const auto content = text(body, "content");
      // A missing encoding also compares unequal to "base64". The content is stored undecoded,
      // which is why files() returns Base64.
      if (req.method != "POST" || !content || text(body, "encoding") != "base64") return message(422, "Invalid request");
      std::lock_guard lock(mutex);
      const std::string s = sha();
      blobs[s] = *content;
      return reply(201, bj::object{{"sha", s}});
    });
    route("git/trees", [this](const RecordedRequest& req, const bj::value& body) {
      std::lock_guard lock(mutex);
      const auto base = text(body, "base_tree");
      const bj::value* entries = member(body, "tree");
      // The base must already be stored, so base links lead only to older trees and the walk in
      // files() ends.
      if (req.method != "POST" || !base || !trees.count(*base) || !entries || !entries->is_array())
        return message(422, "Invalid tree");
      // Filled locally and stored only once the entries have passed, so a refused request changes
      // nothing and uses up no id.
      Tree t{*base, {}};
      for (const bj::value& e : entries->get_array()) {
        const auto p = text(e, "path"), s = text(e, "sha");
        if (!p || !s || !blobs.count(*s) || text(e, "mode") != "100644" || text(e, "type") != "blob")
          return message(422, "Invalid tree entry");
        t.entries[*p] = *s;
      }
      const std::string s = sha();
      trees[s] = std::move(t);
      return reply(201, bj::object{{"sha", s}});
    });
    route("git/commits", [this](const RecordedRequest& req, const bj::value& body) {
      std::lock_guard lock(mutex);
      const auto msg = text(body, "message"), tree = text(body, "tree");
      const bj::value* parents = member(body, "parents");
      if (req.method != "POST" || !msg || !tree || !trees.count(*tree) || !parents || !parents->is_array())
        return message(422, "Invalid commit");
      std::vector<std::string> ps;
      // Parents must be known commits; an empty array is accepted and makes a root commit.
      for (const bj::value& p : parents->get_array()) {
        if (!p.is_string() || !commits.count(std::string(p.get_string()))) return message(422, "Invalid parent");
        ps.emplace_back(p.get_string());
      }
      return reply(201, bj::object{{"sha", new_commit(*tree, std::move(ps), *msg)}});
    });
    route("issues", [this](const RecordedRequest& req, const bj::value& body) {
      if (req.method != "POST" || !text(body, "title") || !text(body, "body")) return message(422, "Validation Failed");
      std::lock_guard lock(mutex);
      // Recorded before the refusal is decided, and the issue number is the count recorded: when
      // the first post is refused and the second accepted, the second gets number 2.
      issues.push_back(body);
      if (refusal == Refusal::all || (refusal == Refusal::labelled && member(body, "labels"))) return message(422, "Validation Failed");
      const std::string url = "https://github.test/" + repository + "/issues/" + std::to_string(issues.size());
      return reply(201, bj::object{{"html_url", url}, {"number", issues.size()}});
    });
  }
};

// The fields come first because serve() builds the paths and the first reference from them.
FakeGithub::FakeGithub(std::string repository, std::string token, std::string default_branch)
    : impl_(std::make_unique<Impl>()) {
  impl_->repository = std::move(repository);
  impl_->token = std::move(token);
  impl_->default_branch = std::move(default_branch);
  impl_->serve();
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
FakeGithub::~FakeGithub() = default;

std::string FakeGithub::api_url() const { return impl_->http.base_url(); }
std::string FakeGithub::ca_file() const { return impl_->http.ca_file(); }
// A handler function wins over a fixed ScriptedResponse on the same path, so a path served above
// can be overridden only with the function overload of on().
FakeHttpServer& FakeGithub::http() { return impl_->http; }

void FakeGithub::serve_branch(const std::string& branch, const std::string& encoded) {
  impl_->serve_branch(branch, encoded);
}

// The new commit shares no history with other branches, and a branch that already exists is moved
// to it. No path is registered, so requests see the branch only if serve_branch() is called too.
void FakeGithub::create_branch(const std::string& branch) {
  std::lock_guard lock(impl_->mutex);
  impl_->refs[branch] = impl_->initial_commit();
}

std::optional<std::string> FakeGithub::head(const std::string& branch) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->refs.find(branch);
  if (it == impl_->refs.end()) return std::nullopt;
  return it->second;
}

// Walks from the commit's tree down its bases; emplace keeps the first entry found for a path. A
// tree {a: blob 5} over a base {a: blob 2, b: blob 3} gives a from blob 5 and b from blob 3. An
// unknown commit throws std::out_of_range.
std::map<std::string, std::string> FakeGithub::files(const std::string& commit) const {
  std::lock_guard lock(impl_->mutex);
  std::map<std::string, std::string> out;
  std::optional<std::string> tree = impl_->commits.at(commit).tree;
  while (tree) {
    const Impl::Tree& t = impl_->trees.at(*tree);
    for (const auto& [p, blob] : t.entries) out.emplace(p, impl_->blobs.at(blob));  // nearer trees win
    tree = t.base;
  }
  return out;
}

std::string FakeGithub::commit_message(const std::string& commit) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->commits.at(commit).message;
}

std::string FakeGithub::path(const std::string& suffix) const { return impl_->path(suffix); }

// "POST /repos/o/n/git/blobs" becomes "POST git/blobs" for repository "o/n"; a path outside the
// repository stays whole. Requests refused with 401 are listed too, since the server records
// before it answers.
std::vector<std::string> FakeGithub::calls() const {
  const std::string prefix = impl_->path("");
  std::vector<std::string> out;
  for (const RecordedRequest& r : impl_->http.requests())
    out.push_back(r.method + " " + (r.path.rfind(prefix, 0) == 0 ? r.path.substr(prefix.size()) : r.path));
  return out;
}

std::vector<bj::value> FakeGithub::issue_posts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->issues;
}

void FakeGithub::refuse_issues(Refusal refusal) {
  std::lock_guard lock(impl_->mutex);
  impl_->refusal = refusal;
}

}  // namespace skarvel::fakes
