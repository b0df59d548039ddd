/*
 * Turns the update manifest into a checked ReleaseManifest and puts versions in order.
 * parse_manifest refuses a document whose version parse_version cannot read, so the version of a
 * returned manifest can be compared. A malformed version gives an empty optional in parse_version
 * but an exception in parse_manifest.
 */
#include "app_update/manifest.hpp"

#include "core/json.hpp"
#include "core/text.hpp"

#include <boost/json.hpp>

#include <stdexcept>

namespace skarvel::app_update {
namespace bj = boost::json;

namespace {

bool numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Keeps empty fields, which the callers refuse: "1..2" gives "1", "" and "2", and an empty text
// gives one empty field.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return out;
    s.remove_prefix(p + 1);
  }
}

[[noreturn]] void invalid(const std::string& why) {
  throw std::runtime_error("Could not fetch a valid release JSON from the remote: " + why);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // The build part goes first, since it may hold a dash: in "1.2.3+a-b" nothing is a prerelease.
  // "v1.4.0-rc.1+7" ends as 1, 4, 0 with the identifiers "rc" and "1".
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  Version v;
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    // A number of at most 18 digits is below 10^18 and fits in 64 bits, so the dereference below
    // has a value.
    if (!numeric(parts[i]) || parts[i].size() > 18) return std::nullopt;
    *fields[i] = *text::parse_decimal_u64(parts[i]);
  }
  if (!pre.empty())
    for (auto id : split(pre, '.')) {
      if (id.empty()) return std::nullopt;
      v.pre.emplace_back(id);
    }
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
  if (a.pre.empty()) return std::strong_ordering::greater;
  if (b.pre.empty()) return std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const bool na = numeric(a.pre[i]), nb = numeric(b.pre[i]);
    if (na && nb) {
      // The shorter number is the smaller, then text order decides, with no conversion that could
      // overflow: "9" comes before "10", which plain text order would reverse.
      if (auto c = a.pre[i].size() <=> b.pre[i].size(); c != 0) return c;  // no leading zeros
      if (auto c = a.pre[i].compare(b.pre[i]) <=> 0; c != 0) return c;
    } else if (na != nb) {
      // A numeric identifier comes before a textual one: 1.0.0-1 before 1.0.0-alpha.
      return na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a.pre[i].compare(b.pre[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal, so the shorter list comes first: "rc" before "rc.1".
  return a.pre.size() <=> b.pre.size();
}

ReleaseManifest parse_manifest(std::string_view body, std::string_view platform) {
  bj::value doc;
  try {
    doc = json::parse(body);
  } catch (const std::exception& e) {
    invalid(e.what());
  }
  if (!doc.is_object()) invalid("not an object");
  const auto& o = doc.get_object();
  ReleaseManifest m;
  const auto* version = o.if_contains("version");
  if (!version || !version->is_string()) invalid("no version");
  m.version = std::string(version->get_string());
  // Without the "v", "v1.4.0" and "1.4.0" become the same text; app_update_check compares these
  // strings to decide whether a downloaded package is kept.
  if (!m.version.empty() && (m.version[0] == 'v' || m.version[0] == 'V')) m.version.erase(0, 1);
  if (!parse_version(m.version)) invalid("invalid version " + m.version);
  // A wrong type here counts as absent, unlike the required fields, which throw.
  if (const auto* n = o.if_contains("notes"); n && n->is_string()) m.notes = std::string(n->get_string());
  if (const auto* d = o.if_contains("pub_date"); d && d->is_string()) m.pub_date = std::string(d->get_string());
  const auto* platforms = o.if_contains("platforms");
  if (!platforms || !platforms->is_object()) invalid("no platforms");
  const auto* entry = platforms->get_object().if_contains(platform);
  if (!entry)
    throw std::runtime_error("the platform `" + std::string(platform) + "` was not found in the response `platforms` object");
  if (!entry->is_object()) invalid("platform entry is not an object");
  const auto* url = entry->get_object().if_contains("url");
  const auto* sig = entry->get_object().if_contains("signature");
  if (!url || !url->is_string() || !sig || !sig->is_string()) invalid("platform entry without url or signature");
  m.url = std::string(url->get_string());
  m.signature = std::string(sig->get_string());
  return m;
}

}  // namespace skarvel::app_update
