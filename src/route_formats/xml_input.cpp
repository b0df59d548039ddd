#include "route_formats/xml_input.hpp"

#include "core/fs.hpp"

#include "route_formats/route_model.hpp"

#include <string>

#include <cctype>
#include <string>
#include <vector>

namespace skarvel::route_formats {

namespace {

bool contains_ci(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() &&
           std::toupper(static_cast<unsigned char>(text[i + k])) == static_cast<unsigned char>(needle[k]))
      ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Nesting of the raw text, counted before any parsing so that a deep document costs one pass.
int max_depth(std::string_view t) {
  int depth = 0, deepest = 0;
  std::size_t i = 0;
  auto skip_past = [&](std::string_view end) {
    const auto at = t.find(end, i);
    i = at == std::string_view::npos ? t.size() : at + end.size();
  };
  while (i < t.size()) {
    if (t[i] != '<') { ++i; continue; }
    if (t.compare(i, 4, "<!--") == 0) { skip_past("-->"); continue; }
    if (t.compare(i, 9, "<![CDATA[") == 0) { skip_past("]]>"); continue; }
    if (t.compare(i, 2, "<?") == 0) { skip_past("?>"); continue; }
    if (t.compare(i, 2, "</") == 0) { --depth; skip_past(">"); continue; }
    // An opening tag: to its '>', past quoted attribute values.
    char quote = 0;
    std::size_t j = i + 1;
    for (; j < t.size(); ++j) {
      if (quote) { if (t[j] == quote) quote = 0; }
      else if (t[j] == '"' || t[j] == '\'') quote = t[j];
      else if (t[j] == '>') break;
    }
    const bool self_closing = j < t.size() && j > i + 1 && t[j - 1] == '/';
    if (!self_closing && ++depth > deepest) deepest = depth;
    if (deepest > kMaxXmlDepth) return deepest;
    i = j + 1;
  }
  return deepest;
}

const char* const kNotText = "Fichier refusé : il contient des octets qui ne sont pas du texte.";

// Windows-1252 at 0x80-0x9F (what files declared ISO-8859-1 hold in practice, as web
// browsers read them); the five unassigned bytes keep their C1 code points.
constexpr unsigned kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The C0 controls XML 1.0 excludes (DEL is a character of XML).
bool control_byte(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Well-formed UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF), no control byte.
bool utf8_text(std::string_view s) {
  for (const char c : s)
    if (control_byte(static_cast<unsigned char>(c))) return false;
  return fs::is_valid_utf8(s);
}

// The encoding named by the XML declaration, lower case; empty when none is declared.
std::string declared_encoding(std::string_view t) {
  if (!t.starts_with("<?xml")) return {};
  const auto end = t.find("?>");
  if (end == std::string_view::npos) return {};
  const std::string_view decl = t.substr(0, end);
  const auto at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  std::size_t i = at + 8;
  while (i < decl.size() && (decl[i] == ' ' || decl[i] == '=' || decl[i] == '\t')) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  const char q = decl[i++];
  const auto close = decl.find(q, i);
  if (close == std::string_view::npos) return {};
  std::string out;
  for (char c : decl.substr(i, close - i)) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string xml_text_as_utf8(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::string enc = declared_encoding(bytes);
  if (enc.empty() || enc == "utf-8" || enc == "utf8" || enc == "us-ascii" || enc == "ascii") {
    if (!utf8_text(bytes)) throw FormatError(kNotText);
    return std::string(bytes);
  }
  if (enc == "iso-8859-1" || enc == "iso8859-1" || enc == "iso_8859-1" || enc == "latin1" || enc == "latin-1" ||
      enc == "l1" || enc == "windows-1252" || enc == "cp1252") {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
      const unsigned char c = static_cast<unsigned char>(ch);
      if (control_byte(c)) throw FormatError(kNotText);
      append_utf8(out, c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c);
    }
    return out;
  }
  throw FormatError("Encodage du fichier non pris en charge : " + enc + " (UTF-8 ou ISO-8859-1 attendu).");
}

void parse_xml(pugi::xml_document& doc, std::string_view text) {
  if (text.size() > kMaxInputBytes) throw FormatError("Fichier trop volumineux pour un plan de vol ou une trace (16 Mo au plus).");
  // A document type is where entities are declared (internal bombs, external files): refused
  // before any parsing, whatever it holds.
  if (contains_ci(text, "<!DOCTYPE") || contains_ci(text, "<!ENTITY"))
    throw FormatError("Fichier refusé : les déclarations de type de document (DOCTYPE) ne sont pas acceptées.");
  if (max_depth(text) > kMaxXmlDepth) throw FormatError("Fichier refusé : imbrication XML trop profonde.");
  // Bytes in the declared encoding read as UTF-8, the only encoding the parser is given.
  const std::string utf8 = xml_text_as_utf8(text);
  // Default options without parse_doctype; only predefined entities and character references.
  const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
  const auto result = doc.load_buffer(utf8.data(), utf8.size(), options, pugi::encoding_utf8);
  if (!result) throw FormatError("Fichier XML illisible ou tronqué.");
  // Iterative walk: a deep document never recurses here.
  std::vector<std::pair<pugi::xml_node, int>> stack;
  stack.emplace_back(doc, 0);
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxXmlDepth) throw FormatError("Fichier refusé : imbrication XML trop profonde.");
    for (auto c = node.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) stack.emplace_back(c, depth + 1);
  }
}

std::string_view local_name(const pugi::xml_node& node) noexcept {
  std::string_view n = node.name();
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) noexcept {
  for (auto c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  return {};
}

std::string child_text(const pugi::xml_node& node, std::string_view name) {
  const auto c = child(node, name);
  return c ? trim(c.child_value()) : std::string();
}

}  // namespace skarvel::route_formats
