// skarvel-route: routes and recorded tracks in the formats of other planners, avionics and
// simulators, with the program's own conversion code.
//   skarvel-route export --format gpx|fpl|pln|kml [--data DIR] NAV_FILE
//   skarvel-route import --format gpx|fpl|pln|kml [--data DIR] FILE
//   skarvel-route track  --format gpx|kml|igc [--aircraft TEXT] [--registration TEXT] [--pilot TEXT] TRACK_FILE
// The result goes to standard output only once it is whole; any failure prints one French
// sentence on standard error and exits with status 1 (2 for a wrong command line).
#include "core/json.hpp"
#include "frontend_embed/airfields/airfields.hpp"
#include "geojson_data/catalogue.hpp"
#include "route_formats/formats.hpp"
#include "route_formats/nav_document.hpp"
#include "route_formats/xml_input.hpp"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace rf = skarvel::route_formats;

namespace {

constexpr const char* kUsage =
    "Usage : skarvel-route export --format gpx|fpl|pln|kml [--data DOSSIER] FICHIER_NAVIGATION\n"
    "        skarvel-route import --format gpx|fpl|pln|kml [--data DOSSIER] FICHIER\n"
    "        skarvel-route track --format gpx|kml|igc [--aircraft TEXTE] [--registration TEXTE] [--pilot TEXTE] FICHIER_TRACE\n";

// The whole file, refused past the size cap before anything is read.
std::string read_input(const std::string& path) {
  // Opened without waiting: a FIFO or a device would block the open itself until a writer came.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw rf::FormatError("Fichier introuvable ou illisible : " + path + ".");
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw rf::FormatError("Ce n’est pas un fichier ordinaire : " + path + ".");
  }
  if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    ::close(fd);
    throw rf::FormatError("Lecture du fichier impossible : " + path + ".");
  }
  if (static_cast<std::uint64_t>(st.st_size) > rf::kMaxInputBytes) {
    ::close(fd);
    throw rf::FormatError("Fichier trop volumineux pour un plan de vol ou une trace (16 Mo au plus).");
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      throw rf::FormatError("Lecture du fichier impossible : " + path + ".");
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > rf::kMaxInputBytes) {
      ::close(fd);
      throw rf::FormatError("Fichier trop volumineux pour un plan de vol ou une trace (16 Mo au plus).");
    }
  }
  ::close(fd);
  return out;
}

rf::PlaceIndex places(const std::string& data_dir) {
  const std::filesystem::path dir = data_dir.empty() ? skarvel::geojson_data::geojson_data_dir() : std::filesystem::path(data_dir);
  return rf::load_places(dir, skarvel::airfields::shipped_file().data);
}

int fail(const std::string& sentence) {
  std::fprintf(stderr, "%s\n", sentence.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return std::fputs(kUsage, stderr), 2;
  const std::string verb = args[0];
  std::string format, data_dir, aircraft, registration, pilot, file;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    bool ok = true;
    if (a == "--format") ok = value(format);
    else if (a == "--data") ok = value(data_dir);
    else if (a == "--aircraft") ok = value(aircraft);
    else if (a == "--pilot") ok = value(pilot);
    else if (a == "--registration") ok = value(registration);
    else if (!a.starts_with("--") && file.empty()) file = a;
    else ok = false;
    if (!ok) return std::fputs(kUsage, stderr), 2;
  }
  if (file.empty() || format.empty()) return std::fputs(kUsage, stderr), 2;

  std::string out;
  try {
    if (verb == "export") {
      const auto f = rf::route_format_named(format);
      if (!f) return std::fputs(kUsage, stderr), 2;
      const auto doc = rf::read_nav_file(read_input(file));
      out = rf::write_route(*f, rf::route_of_navigation(doc, places(data_dir)));
    } else if (verb == "import") {
      const auto f = rf::route_format_named(format);
      if (!f) return std::fputs(kUsage, stderr), 2;
      auto route = rf::read_route(*f, read_input(file));
      rf::match_imported(route, places(data_dir));
      out = rf::navigation_file_text(route) + "\n";
    } else if (verb == "track") {
      const auto f = rf::track_format_named(format);
      if (!f) return std::fputs(kUsage, stderr), 2;
      boost::json::value v;
      try {
        v = skarvel::json::parse(read_input(file));
      } catch (const rf::FormatError&) {
        throw;
      } catch (const std::exception&) {
        throw rf::FormatError("Trace de vol invalide ou vide.");
      }
      if (v.is_array() && !v.as_array().empty()) v = v.as_array()[0];
      if (!v.is_object()) throw rf::FormatError("Trace de vol invalide ou vide.");
      auto track = rf::track_of_document(v.as_object());
      track.aircraft = aircraft;
      track.pilot = pilot;
      track.registration = registration;
      out = rf::write_track(*f, track);
    } else {
      return std::fputs(kUsage, stderr), 2;
    }
  } catch (const rf::FormatError& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail("Conversion impossible : fichier invalide.");
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
    return fail("Écriture du résultat impossible.");
  return 0;
}
