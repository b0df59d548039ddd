// skarvel-weather-build --grib FILE.grib2 [--grib FILE2.grib2 ...] --out DIR [--bounds W,S,E,N]
//                       [--publication ID] [--jobs N]
// Builds DIR/weather/v1 (manifest.json and its archives) from the GRIB2 files of one model run.
#include "tools/weather_build/build.hpp"

#include <malloc.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

using skarvel::weather_build::BuildError;

const char* kUsage =
    "usage : skarvel-weather-build --grib FICHIER.grib2 [--grib ...] --out DOSSIER [--bounds O,S,E,N]\n"
    "        [--publication ID] [--jobs N]\n";

// Four numbers separated by single commas, with nothing before, between or after them: from_chars
// skips no leading space and takes no plus sign, so "-10, 40,5,60" fails at its second number. r
// is overwritten once the text parses, even if the range check then returns false.
bool parse_bounds(const std::string& text, skarvel::weather_build::Region& r) {
  double v[4];
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < 4; ++i) {
    auto res = std::from_chars(p, end, v[i]);
    if (res.ec != std::errc{}) return false;
    p = res.ptr;
    if (i < 3) {
      if (p == end || *p != ',') return false;
      ++p;
    }
  }
  if (p != end) return false;
  r = {v[0], v[1], v[2], v[3]};
  // NaN, which from_chars accepts, fails these comparisons, and an infinity breaks one of the
  // limits. East may reach 360 so that a region can cross the antimeridian with west still below
  // east: 170,-20,190,20 spans 20 degrees.
  return r.west < r.east && r.south < r.north && r.south >= -90 && r.north <= 90 && r.west >= -180 && r.east <= 360 &&
         r.east - r.west <= 360;
}

}  // namespace

// Exit status is 0 after a build or --help, 1 when the build throws BuildError, and 2 for a
// command line that cannot be used.
int main(int argc, char** argv) {
  // The archives are built in short-lived buffers of a few hundred KiB on every thread: the
  // allocator keeps them for reuse instead of mapping and returning them each time.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  skarvel::weather_build::BuildOptions opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Taking the value advances i, so the loop's own increment then lands on the next option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "L’option " << a << " attend une valeur.\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    // Repeated --grib options add up, while a repeated --out, --publication, --jobs or --bounds
    // replaces the earlier one. A --jobs of 0, or one that is not a number, becomes 1.
    if (a == "--grib") opt.gribs.emplace_back(value());
    else if (a == "--out") opt.out = value();
    else if (a == "--publication") opt.publication_id = value();
    else if (a == "--jobs") opt.jobs = static_cast<unsigned>(std::max(1, std::atoi(value().c_str())));
    else if (a == "--bounds") {
      skarvel::weather_build::Region r;
      const std::string b = value();
      if (!parse_bounds(b, r)) {
        std::cerr << "L’emprise « " << b << " » n’est pas de la forme O,S,E,N en degrés (ouest < est, sud < nord).\n";
        return 2;
      }
      opt.bounds = r;
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "Option inconnue : " << a << "\n" << kUsage;
      return 2;
    }
  }
  if (opt.gribs.empty() || opt.out.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // Progress goes to stderr, which leaves stdout to the final summary.
  opt.progress = [](const std::string& line) { std::cerr << line << std::endl; };
  try {
    const auto r = skarvel::weather_build::build_weather(opt);
    std::uint64_t total = r.manifest_bytes;
    for (const auto& a : r.archives) total += a.bytes;
    std::cout << "run " << r.run_id << " publication " << r.publication_id << " : " << r.valid_times.size()
              << " échéances, " << r.archives.size() << " archives, " << total << " octets\n";
    return 0;
  } catch (const BuildError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
