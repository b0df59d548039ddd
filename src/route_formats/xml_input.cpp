#include "route_formats/xml_input.hpp"

#include "route_formats/route_model.hpp"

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

}  // namespace

void parse_xml(pugi::xml_document& doc, std::string_view text) {
  if (text.size() > kMaxInputBytes) throw FormatError("Fichier trop volumineux pour un plan de vol ou une trace (16 Mo au plus).");
  // A document type is where entities are declared (internal bombs, external files): refused
  // before any parsing, whatever it holds.
  if (contains_ci(text, "<!DOCTYPE") || contains_ci(text, "<!ENTITY"))
    throw FormatError("Fichier refusé : les déclarations de type de document (DOCTYPE) ne sont pas acceptées.");
  if (max_depth(text) > kMaxXmlDepth) throw FormatError("Fichier refusé : imbrication XML trop profonde.");
  // Default options without parse_doctype; only predefined entities and character references.
  const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
  const auto result = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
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
