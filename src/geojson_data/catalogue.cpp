/*
 * Validates country codes, converts between layers and their file names, and compares digests
 * whatever their written form. User text goes through trim_unicode_space before it is judged.
 * layer_file_name and layer_file_country are two directions of one naming rule and must change
 * together. Apart from the folder path, results depend only on the arguments and the constant
 * catalogue.
 */
#include "geojson_data/catalogue.hpp"

#include "core/crypto.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace skarvel::geojson_data {
namespace {

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string normalise_digest(std::string_view text) {
  // Trimming comes first so that the prefix is at the front; "sha256:sha256:AB" then ends as "ab".
  std::string_view s = trim_unicode_space(text);
  constexpr std::string_view prefix = "sha256:";
  while (s.substr(0, prefix.size()) == prefix) s.remove_prefix(prefix.size());
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace

const CatalogueLayer* find_layer(std::string_view key) noexcept {
  // The returned pointer refers to the constant table, so it never expires and callers do not own
  // it.
  for (const auto& layer : kCatalogue)
    if (layer.key == key) return &layer;
  return nullptr;
}

std::string_view trim_unicode_space(std::string_view text) noexcept {
  // Leading: walk forward over white space.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    auto cp = text::next_code_point(text, pos);
    if (!cp || !is_unicode_space(*cp)) break;
    begin = pos;
  }
  // Trailing: find the last code point that is not white space.
  std::size_t end = begin;
  // UTF-8 is walked forwards only, so the end is found by moving it past each code point that is
  // not white space. For " a b ", begin is 1 and end goes to 2, then 4, giving "a b"; a blank text
  // leaves end at begin.
  std::size_t pos = begin;
  while (pos < text.size()) {
    auto cp = text::next_code_point(text, pos);
    if (!cp) {
      ++pos;  // an invalid byte is no white space
      end = pos;
      continue;
    }
    if (!is_unicode_space(*cp)) end = pos;
  }
  return text.substr(begin, end - begin);
}

bool is_country_code(std::string_view code) noexcept {
  return code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z';
}

std::optional<std::string> validate_country_code(const std::optional<std::string>& text) {
  // Only an absent text means FR; an empty or blank one stays empty and is refused below.
  std::string code(text ? trim_unicode_space(*text) : std::string_view("FR"));
  for (char& c : code) c = ascii_upper(c);
  if (!is_country_code(code)) return std::nullopt;
  return code;
}

std::filesystem::path geojson_data_dir() { return paths::app_data_dir() / "geojson"; }

std::string layer_file_name(std::string_view country, const CatalogueLayer& layer) {
  std::string name(country);
  for (char& c : name) c = ascii_lower(c);
  name += '_';
  name += layer.stem;
  name += ".geojson";
  return name;
}

std::optional<std::string> layer_file_country(std::string_view name) {
  const auto underscore = name.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  const std::string_view rest = name.substr(underscore + 1);
  constexpr std::string_view ext = ".geojson";
  // 11 is three letters plus the eight characters of ".geojson".
  if (rest.size() != 11 || rest.substr(3) != ext) return std::nullopt;
  // The stem is looked up as a key, which works because every catalogue row has the same text for
  // both. The lookup is case-sensitive, while the country part may be in either case.
  if (!find_layer(rest.substr(0, 3))) return std::nullopt;
  std::string country(name.substr(0, underscore));
  for (char& c : country) c = ascii_upper(c);
  if (!is_country_code(country)) return std::nullopt;
  return country;
}

PublishedLayer describe_layer(std::string_view country, const CatalogueLayer& layer) {
  return PublishedLayer{std::nullopt, std::string(layer.key), std::string(layer.label), layer_file_name(country, layer)};
}

std::string sha256_hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }

bool digest_matches(std::string_view a, std::string_view b) { return normalise_digest(a) == normalise_digest(b); }

bool bytes_match_digest(std::string_view bytes, std::string_view expected) {
  return digest_matches(sha256_hex(bytes), expected);
}

}  // namespace skarvel::geojson_data
