// Small helpers of the XML writers (pugixml escapes every text and attribute).
#pragma once
#include <pugixml.hpp>

#include <sstream>
#include <string>

namespace skarvel::route_formats {

inline std::string xml_text(pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

inline void declare(pugi::xml_document& doc) {
  auto decl = doc.prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
}

/// A declared GPX 1.1 document's root element, written by Skarvel.
inline pugi::xml_node gpx_root(pugi::xml_document& doc) {
  declare(doc);
  auto gpx = doc.append_child("gpx");
  gpx.append_attribute("version") = "1.1";
  gpx.append_attribute("creator") = "Skarvel";
  gpx.append_attribute("xmlns") = "http://www.topografix.com/GPX/1/1";
  return gpx;
}

/// The text without the control characters XML 1.0 cannot hold (every C0 byte but tab, line
/// feed and carriage return): a name typed with one still gives a file that readers take.
inline std::string xml_safe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
  return out;
}

inline pugi::xml_node text_child(pugi::xml_node parent, const char* name, const std::string& text) {
  auto n = parent.append_child(name);
  n.append_child(pugi::node_pcdata).set_value(xml_safe(text).c_str());
  return n;
}

/// A declared KML 2.2 document's <Document> element, named `name`.
inline pugi::xml_node kml_document(pugi::xml_document& doc, const std::string& name) {
  declare(doc);
  auto kml = doc.append_child("kml");
  kml.append_attribute("xmlns") = "http://www.opengis.net/kml/2.2";
  auto d = kml.append_child("Document");
  text_child(d, "name", name);
  return d;
}

/// A KML placemark holding one line string.
inline pugi::xml_node kml_line(pugi::xml_node parent, const std::string& name, const std::string& coords, bool absolute) {
  auto pm = parent.append_child("Placemark");
  text_child(pm, "name", name);
  auto ls = pm.append_child("LineString");
  text_child(ls, "altitudeMode", absolute ? "absolute" : "clampToGround");
  text_child(ls, "coordinates", coords);
  return pm;
}

}  // namespace skarvel::route_formats
