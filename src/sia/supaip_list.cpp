/*
 * Finds one AIP supplement in the SIA's list page and writes its JSON members. A lookup first asks
 * the cache for a copy of the last parsed list; without one it downloads the page, cuts it into
 * rows at a marker, parses each row and stores the result. Parsing is plain text search, not an
 * HTML parser, so the marks searched for must match the page's markup exactly. Unusable rows are
 * dropped silently, but a page that yields no row at all is an error and is not cached.
 */
#include "sia/supaip_list.hpp"

#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "sia/site_fetch.hpp"
#include "sia/sofia_client.hpp"
#include "sia/sofia_forms.hpp"

#include <cstdio>
#include <limits>

namespace skarvel::sia {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kListPath = "/documents/supaip/aip/id/6";
// Stops before the attribute's closing quote, so rows whose class continues after this prefix
// match too.
constexpr std::string_view kRowMarker = "<tr class=\"tr_ligne_document";

// The White_Space code points.
bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Pieces of `s` between runs of white space; invalid bytes count as text.
std::vector<std::string_view> words(std::string_view s) {
  // The pieces are views into `s` and must not outlive its buffer. `start` is the offset of the
  // word being read, or npos between words.
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    std::size_t here = pos, bad = 0;
    auto cp = text::next_code_point(s, pos, &bad);
    // An undecodable sequence gives no code point; `pos` then moves past its `bad` bytes, which
    // stay part of the current word.
    if (!cp) pos = here + bad;
    if (cp && is_unicode_space(*cp)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string_view trim_unicode(std::string_view s) {
  auto w = words(s);
  if (w.empty()) return {};
  // Both words point into the same buffer, so the span from the first one's start to the last
  // one's end is the trimmed text with its inner spaces kept.
  const char* begin = w.front().data();
  const char* end = w.back().data() + w.back().size();
  return {begin, static_cast<std::size_t>(end - begin)};
}

// The text between the first `open` of `s` and the next `close` after it.
std::optional<std::string_view> between(std::string_view s, std::string_view open, std::string_view close) {
  auto a = s.find(open);
  if (a == std::string_view::npos) return std::nullopt;
  a += open.size();
  auto b = s.find(close, a);
  if (b == std::string_view::npos) return std::nullopt;
  return s.substr(a, b - a);
}

// Every "<", every ">" and what lies between a "<" and the next ">" removed.
std::string strip_tags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') {
      // A "<" that is never closed is dropped alone and the text after it stays: "a<b" gives "ab",
      // while "a<b>c" gives "ac".
      auto close = s.find('>', i + 1);
      if (close != std::string_view::npos) i = close;
      continue;
    }
    if (s[i] != '>') out += s[i];
  }
  return out;
}

std::optional<std::uint32_t> read_u32(std::string_view s) {
  auto v = text::parse_decimal_u64(trim_unicode(s), true);
  // The range is checked before narrowing, so a number too large for 32 bits is refused instead of
  // wrapping to another one.
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// The value of a label in the date zone: the content of the first <strong ...> after it.
std::string labelled_value(std::string_view zone, std::string_view label) {
  // A missing label, tag or end mark gives an empty string, which leaves the entry usable. Tag
  // attributes are skipped: "Valide du <strong class="d"> 01/02 </strong>" gives "01/02".
  auto at = zone.find(label);
  if (at == std::string_view::npos) return {};
  auto strong = zone.find("<strong", at + label.size());
  if (strong == std::string_view::npos) return {};
  auto gt = zone.find('>', strong + 7);
  if (gt == std::string_view::npos) return {};
  auto end = zone.find("</strong>", gt + 1);
  if (end == std::string_view::npos) return {};
  return std::string(trim_unicode(zone.substr(gt + 1, end - gt - 1)));
}

bool box_ticked(std::string_view zone, std::string_view name) {
  std::string needle = "name=\"" + std::string(name) + "\"";
  auto at = zone.find(needle);
  if (at == std::string_view::npos) return false;
  auto gt = zone.find('>', at);
  if (gt == std::string_view::npos) return false;
  // Only the rest of the tag after the name attribute is searched, so the state of a later box
  // cannot leak into this one.
  return zone.substr(at, gt - at).find("checked") != std::string_view::npos;
}

}  // namespace

std::string supaip_number(std::uint32_t seq, std::uint32_t year) {
  char buf[32];
  // 45 and 2026 give "045/26"; 1234 keeps its four digits, since %03u is a minimum width. The
  // longest result is 13 characters.
  std::snprintf(buf, sizeof buf, "%03u/%02u", seq, year % 100);
  return buf;
}

void append_supaip_entry_members(std::string& out, const SupAipEntry& e) {
  // Members in the entry's own order; the caller closes the object.
  out += "{\"seq\":";
  out += std::to_string(e.seq);
  out += ",\"year\":";
  out += std::to_string(e.year);
  // Only the value is escaped. Keys are copied as they are, so they must be literals that need no
  // JSON escaping.
  auto str = [&](std::string_view key, std::string_view value) {
    out += ",\"";
    out += key;
    out += "\":";
    json::append_string(out, value);
  };
  auto flag = [&](std::string_view key, bool value) {
    out += ",\"";
    out += key;
    out += value ? "\":true" : "\":false";
  };
  str("number", e.number);
  str("title", e.title);
  str("validFrom", e.valid_from);
  str("validTo", e.valid_to);
  flag("ifr", e.ifr);
  flag("vfr", e.vfr);
  flag("airac", e.airac);
  str("url", e.url);
}

std::optional<SupAipEntry> parse_supaip_row(std::string_view piece) {
  // Without "</tr>", find returns npos and the whole piece is taken as the row.
  std::string_view row = piece.substr(0, piece.find("</tr>"));
  auto link_at = row.find("lien_sup_aip");
  if (link_at == std::string_view::npos) return std::nullopt;
  // The address, number and title are searched from the link's class name onwards, so earlier
  // markup in the row cannot supply them.
  std::string_view link = row.substr(link_at);

  SupAipEntry e;
  auto href = between(link, "href=\"", "\"");
  if (!href) return std::nullopt;
  e.url = html_unescape(trim_unicode(*href));
  // Tested after trimming and unescaping, on the exact text that is stored and later downloaded.
  if (!e.url.starts_with("https://")) return std::nullopt;

  auto bold = between(link, "<b>", "</b>");
  if (!bold) return std::nullopt;
  std::string number = strip_tags(*bold);
  std::string_view n = trim_unicode(number);
  auto slash = n.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto seq = read_u32(n.substr(0, slash));
  auto year = read_u32(n.substr(slash + 1));
  if (!seq || !year) return std::nullopt;
  e.seq = *seq;
  // "45/26" gives seq 45, year 2026 and the number "045/26". A year such as 126 is not shortened
  // and fails the range test below. The number is rebuilt from the parsed values, so its padding
  // does not depend on the page.
  e.year = *year > 99 ? *year : 2000 + *year;
  if (e.seq == 0 || e.year < 2000 || e.year > 2099) return std::nullopt;
  e.number = supaip_number(e.seq, e.year);

  if (auto span = between(link, "<span>", "</span>")) {
    // Tags go before entities are decoded; otherwise the "<" from an "&lt;" in the title would be
    // taken for a tag. The words are then rejoined with single spaces.
    std::string title = html_unescape(strip_tags(*span));
    for (auto w : words(title)) {
      if (!e.title.empty()) e.title += ' ';
      e.title += w;
    }
  }

  auto zone_at = row.find("td_date_ligne_document");
  // A row without the date cell is kept, with empty dates and all three flags false.
  std::string_view zone = zone_at == std::string_view::npos ? std::string_view{} : row.substr(zone_at);
  e.valid_from = labelled_value(zone, "Valide du");
  e.valid_to = labelled_value(zone, "au");
  e.ifr = box_ticked(zone, "IFR");
  e.vfr = box_ticked(zone, "VFR");
  e.airac = box_ticked(zone, "AIRAC");
  return e;
}

std::vector<SupAipEntry> parse_supaip_page(std::string_view page) {
  std::vector<SupAipEntry> out;
  auto at = page.find(kRowMarker);
  while (at != std::string_view::npos) {
    auto from = at + kRowMarker.size();
    auto next = page.find(kRowMarker, from);
    // Each piece runs from the end of one marker to the start of the next, or to the end of the
    // page for the last row.
    auto piece = page.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
    if (auto e = parse_supaip_row(piece)) out.push_back(std::move(*e));
    at = next;
  }
  return out;
}

std::optional<std::vector<SupAipEntry>> SupAipListCache::fresh(std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (!slot_) return std::nullopt;
  // Truncated to whole seconds: an age of 10,799.9 s counts as 10,799 and is still fresh.
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - slot_->second);
  if (elapsed >= kLifetime) return std::nullopt;
  return slot_->first;
}

void SupAipListCache::store(std::vector<SupAipEntry> list, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  slot_.emplace(std::move(list), now);
}

asio::awaitable<SupAipLookup> find_supaip_entry(const SiaContext& ctx, SupAipListCache& cache, std::uint32_t year,
                                                std::uint32_t seq) {
  // List entries carry four-digit years, so 26 must become 2026 before the comparison below.
  year = normalise_supaip_year(year);
  // A private copy: no lock is held during the download, and entries can be moved out below
  // without touching the cache. Concurrent lookups that find nothing fresh each download the page.
  auto list = cache.fresh(ctx.now());
  if (!list) {
    SiteFetch got = co_await fetch_from_sia_site(ctx, join_url(ctx.endpoints.sia_site, kListPath),
                                                 ctx.limits.supaip_list);
    switch (got.outcome) {
      case SiteFetch::Outcome::ok: break;
      case SiteFetch::Outcome::refused:
        co_return SupAipError{502, "Site du SIA injoignable : adresse du site invalide (https requis)"};
      case SiteFetch::Outcome::unreachable: co_return SupAipError{502, "Site du SIA injoignable : " + got.error};
      case SiteFetch::Outcome::read_failed:
      case SiteFetch::Outcome::too_large: co_return SupAipError{502, "Liste des SUP AIP : " + got.error};
    }
    const int status = got.response.status;
    if (status < 200 || status > 299)
      co_return SupAipError{502, "Liste des SUP AIP : HTTP " + http_status_code_text(status)};
    auto parsed = parse_supaip_page(std::move(got.response).text());
    // Tested before the store, so an unreadable page is not remembered for three hours and the
    // next lookup downloads again.
    if (parsed.empty())
      co_return SupAipError{502, "Liste des SUP AIP illisible : la structure de la page du SIA a peut-être changé."};
    // Stored by copy because this lookup still has to search the list.
    cache.store(parsed, ctx.now());
    list = std::move(parsed);
  }
  for (auto& e : *list)
    if (e.year == year && e.seq == seq) co_return std::move(e);
  co_return SupAipError{404, "SUP AIP " + supaip_number(seq, year) + " absent de la liste en vigueur du SIA."};
}

}  // namespace skarvel::sia
