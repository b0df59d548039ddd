/*
 * Matches a method and raw path against route patterns, in the order the routes were added. add
 * validates a pattern and stores its segments; match compares them with the path's segments, picks
 * a handler and only then decodes the captured parameters. The result has no route when nothing
 * fits, a route and an allow list when the method is not offered, or bad_encoding when a parameter
 * does not decode. It points into the router's stored routes, so it must not outlive them.
 */
#include "server/router.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace skarvel::server {
namespace {

// Splits "/a/b/c" into {"a", "b", "c"}; "/" gives {""}. The leading '/' is required.
std::vector<std::string_view> split_path(std::string_view path) {
  // The pieces are views into `path`, which match relies on to compute offsets. Empty segments are
  // kept: "/a/" gives {"a", ""}, so it differs from "/a".
  std::vector<std::string_view> out;
  path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `raw` into UTF-8 text; nothing when an escape is malformed or the bytes
// are not UTF-8.
std::optional<std::string> percent_decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    // Both digits must be present: "%4" has size 2 and fails at i = 0, while "%41" has size 3 and
    // gives "A".
    if (i + 2 >= raw.size()) return std::nullopt;
    int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own increment passes the '%'.
    i += 2;
  }
  // Checked on the whole result, as one character may span several escapes: "%C3%A9" is valid,
  // "%E9" alone is not.
  if (!text::valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

// Throws std::logic_error on a malformed pattern or an empty handler, before the router is
// changed. Order matters: "/a/:x" added before "/a/b" takes that path too.
Router& Router::add(Route route) {
  const std::string& p = route.pattern;
  if (p.empty() || p.front() != '/') throw std::logic_error("route pattern must start with '/': " + p);
  Compiled c;
  auto parts = split_path(p);
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto seg = parts[i];
    if (!seg.empty() && (seg.front() == ':' || seg.front() == '*')) {
      auto name = seg.substr(1);
      if (name.empty()) throw std::logic_error("unnamed parameter in route pattern: " + p);
      if (seg.front() == '*' && i + 1 != parts.size())
        throw std::logic_error("'*' parameter must end the route pattern: " + p);
      // match stores parameters by name, so a second one of the same name would be lost.
      if (std::find(names.begin(), names.end(), name) != names.end())
        throw std::logic_error("duplicate parameter in route pattern: " + p);
      names.push_back(name);
    }
    c.segments.emplace_back(seg);
  }
  for (const auto& [m, h] : route.methods)
    if (!h) throw std::logic_error("route without handler for " + m + ": " + p);
  // `p`, `parts` and `names` refer to the pattern inside `route`, so they must not be used after
  // this move; the segments are copies.
  c.route = std::move(route);
  routes_.push_back(std::move(c));
  return *this;
}

Router& Router::get(std::string pattern, Handler h) {
  Route r;
  r.pattern = std::move(pattern);
  r.methods.emplace_back("GET", std::move(h));
  return add(std::move(r));
}

Router::Match Router::match(std::string_view method, std::string_view raw_path) const {
  Match m;
  if (raw_path.empty() || raw_path.front() != '/') return m;
  auto parts = split_path(raw_path);

  // Raw captures of the first route whose literals and shape fit the path.
  std::vector<std::pair<std::string_view, std::string_view>> raw;
  // The first route that fits the path ends the search, even if it lacks the method; later routes
  // are not tried for it.
  for (const auto& c : routes_) {
    raw.clear();
    bool ok = true;
    std::size_t i = 0;
    for (; i < c.segments.size() && ok; ++i) {
      const std::string& seg = c.segments[i];
      if (!seg.empty() && seg.front() == '*') {
        if (i >= parts.size()) { ok = false; break; }
        // The rest of the path from this segment on, slashes included; never empty.
        auto start = static_cast<std::size_t>(parts[i].data() - raw_path.data());
        auto rest = raw_path.substr(start);
        if (rest.empty()) ok = false;
        else raw.emplace_back(std::string_view(seg).substr(1), rest);
        // Marks every path segment as used, so the length test after the loop passes.
        i = parts.size();
        break;
      }
      if (i >= parts.size()) { ok = false; break; }
      if (!seg.empty() && seg.front() == ':') {
        if (parts[i].empty()) ok = false;
        else raw.emplace_back(std::string_view(seg).substr(1), parts[i]);
      } else if (seg != parts[i]) {
        ok = false;
      }
    }
    // Leftover segments rule the route out: "/a/:x" stops at i = 2, but "/a/b/c" has 3.
    if (!ok || i != parts.size()) continue;

    m.route = &c.route;
    const auto& methods = c.route.methods;
    auto find = [&](std::string_view name) -> const Handler* {
      for (const auto& [mname, h] : methods)
        if (mname == name) return &h;
      return nullptr;
    };
    m.handler = find(method);
    // A route's own HEAD handler comes first; otherwise the GET handler serves HEAD.
    if (!m.handler && method == "HEAD") m.handler = find("GET");
    if (!m.handler) {
      bool has_head = find("HEAD") != nullptr;
      std::vector<std::string_view> allow;
      for (const auto& [mname, h] : methods) {
        // Methods keep their order without duplicates, and HEAD is implied by GET: GET and POST
        // give "GET, HEAD, POST".
        if (std::find(allow.begin(), allow.end(), mname) != allow.end()) continue;
        allow.push_back(mname);
        if (mname == "GET" && !has_head) allow.push_back("HEAD");
      }
      for (auto a : allow) {
        if (!m.allow.empty()) m.allow += ", ";
        m.allow += a;
      }
      return m;
    }
    // Decoding comes after the split, so "%2F" in a ":name" segment becomes a slash inside the
    // value and does not change the route.
    for (const auto& [name, value] : raw) {
      auto decoded = percent_decode(value);
      if (!decoded) {
        // The handler is already set here, so bad_encoding has to be looked at before calling it.
        m.bad_encoding = true;
        m.params.clear();
        return m;
      }
      m.params.emplace(std::string(name), std::move(*decoded));
    }
    return m;
  }
  return m;
}

}  // namespace skarvel::server
