// libFuzzer target: a recorded flight's document (JSON bytes, as skarvel-route track and the
// window's export read it) through the track reader and the IGC writer, then GPX and KML.
// Every IGC B record must keep its fixed layout (35 characters, digits where digits go); the
// XML outputs must parse. Built and run as the other targets (tests/fuzz/CMakeLists.txt).
#include "core/json.hpp"
#include "route_formats/formats.hpp"

#include <boost/json.hpp>
#include <pugixml.hpp>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace rf = skarvel::route_formats;

namespace {

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "igc fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

// B HHMMSS DDMMmmm[NS] DDDMMmmm[EW] [AV] PPPPP GGGGG (GNSS altitude may be -dddd).
bool b_record(std::string_view b) {
  if (b.size() != 35 || b[0] != 'B') return false;
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
      if (!std::isdigit(static_cast<unsigned char>(b[i]))) return false;
    return true;
  };
  const bool gnss = digits(30, 5) || (b[30] == '-' && digits(31, 4));
  return digits(1, 6) && digits(7, 7) && (b[14] == 'N' || b[14] == 'S') && digits(15, 8) &&
         (b[23] == 'E' || b[23] == 'W') && (b[24] == 'A' || b[24] == 'V') && digits(25, 5) && gnss &&
         std::stoi(std::string(b.substr(1, 2))) < 24 && std::stoi(std::string(b.substr(3, 2))) < 60 &&
         std::stoi(std::string(b.substr(5, 2))) < 61;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  rf::Track track;
  try {
    boost::json::value v = skarvel::json::parse(text);
    if (v.is_array() && !v.as_array().empty()) v = v.as_array()[0];
    if (!v.is_object()) return 0;
    track = rf::track_of_document(v.as_object());
  } catch (const rf::FormatError&) {
    return 0;
  } catch (const std::exception&) {
    return 0;  // not JSON: the reader never sees it
  }
  track.pilot = "Hélène";
  std::string igc, gpx, kml;
  try {
    igc = rf::write_track(rf::TrackFormat::Igc, track);
    gpx = rf::write_track(rf::TrackFormat::Gpx, track);
    kml = rf::write_track(rf::TrackFormat::Kml, track);
  } catch (const std::exception& e) {
    fault("accepted track not written", e.what());
  }
  std::size_t records = 0;
  for (std::size_t at = 0; at < igc.size();) {
    const auto end = igc.find("\r\n", at);
    if (end == std::string::npos) fault("IGC line without CRLF", igc.substr(at));
    const std::string_view line(igc.data() + at, end - at);
    if (line.starts_with("B")) {
      if (!b_record(line)) fault("malformed B record", std::string(line));
      ++records;
    }
    for (char c : line)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) fault("IGC byte", std::string(line));
    at = end + 2;
  }
  if (records != track.fixes.size()) fault("B records", std::to_string(records));
  for (const std::string* xml : {&gpx, &kml}) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml->data(), xml->size())) fault("written XML does not parse", xml->substr(0, 200));
  }
  return 0;
}
