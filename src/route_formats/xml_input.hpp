// Outside XML read safely: size cap, no document type (hence no entity of any kind beyond the
// five predefined ones and character references), bounded nesting. pugixml never opens a file
// or a URL named in a document.
#pragma once
#include <pugixml.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace skarvel::route_formats {

constexpr std::size_t kMaxInputBytes = 16u << 20;  // 16 MiB: a long flight's GPX track fits
constexpr int kMaxXmlDepth = 32;

/// The text of an XML file's bytes as UTF-8, read in the encoding its declaration names (UTF-8
/// when none; ISO-8859-1 read as browsers do, windows-1252). Throws FormatError for bytes that
/// are not text (control bytes, malformed UTF-8) or another encoding.
[[nodiscard]] std::string xml_text_as_utf8(std::string_view bytes);

/// Parses `text` (bytes of a file, see xml_text_as_utf8) into `doc`. Throws FormatError (French) for a file too large, a document
/// type declaration, malformed XML, or nesting deeper than kMaxXmlDepth.
void parse_xml(pugi::xml_document& doc, std::string_view text);

/// The element's name without its namespace prefix.
[[nodiscard]] std::string_view local_name(const pugi::xml_node& node) noexcept;
/// The first child element of that local name, or an empty node.
[[nodiscard]] pugi::xml_node child(const pugi::xml_node& node, std::string_view name) noexcept;
/// The trimmed text of the first child element of that local name ("" when absent).
[[nodiscard]] std::string child_text(const pugi::xml_node& node, std::string_view name);

}  // namespace skarvel::route_formats
