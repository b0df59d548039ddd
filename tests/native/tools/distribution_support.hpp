// Pieces shared by the tests of skarvel-distribution: running the tool, snapshots of an output
// folder, and finding a feature of a decoded vector tile at a longitude and latitude.
#pragma once
#include "core/crypto.hpp"
#include "core/fs.hpp"
#include "mvt_decode.hpp"
#include "oaci_data/gzip.hpp"
#include "oaci_data/manifest.hpp"
#include "oaci_data/pmtiles.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spng.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

extern char** environ;

namespace dist_test {

namespace stdfs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs argv (no shell), stdout and stderr to files; answers the exit status and stderr.
inline Outcome run(const std::vector<std::string>& argv, const stdfs::path& scratch) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const stdfs::path err = scratch / "stderr.txt", out = scratch / "stdout.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  Outcome r;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.err = skarvel::fs::read_file(err);
  return r;
}

// Every file under a folder with its SHA-256.
// Whether a top-level entry of an output folder is a run's hidden staging folder.
inline bool is_staging(const stdfs::path& name) { return name.string().rfind(".staging-", 0) == 0; }

// What an output folder publishes (a dead run's staging folder inside it is not published).
inline std::map<std::string, std::string> snapshot(const stdfs::path& dir) {
  std::map<std::string, std::string> m;
  for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::recursive_directory_iterator(); ++it) {
    if (it.depth() == 0 && is_staging(it->path().filename())) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) m[stdfs::relative(it->path(), dir).string()] = skarvel::crypto::sha256_file(it->path());
  }
  return m;
}

// Staging folders left in `dir`, and beside it where they were once made.
inline int staging_left(const stdfs::path& dir) {
  int n = 0;
  if (stdfs::is_directory(dir))
    for (const auto& e : stdfs::directory_iterator(dir))
      if (is_staging(e.path().filename())) ++n;
  for (const auto& e : stdfs::directory_iterator(dir.parent_path()))
    if (e.path().filename().string().rfind("." + dir.filename().string() + ".staging-", 0) == 0) ++n;
  return n;
}

// The last line of a tool's stderr (its one failure sentence).
inline std::string last_line(const std::string& err) {
  std::string last = err.substr(0, err.empty() ? 0 : err.size() - 1);
  return last.substr(last.rfind('\n') + 1);
}

// Web Mercator helpers written from the tiling scheme.
struct TileXY {
  std::uint32_t x, y;
  double fx, fy;  // position inside the tile, 0..1
};
inline TileXY locate(double lon, double lat, int z) {
  const double n = std::ldexp(1.0, z);
  const double X = (lon + 180) / 360 * n;
  const double r = lat * M_PI / 180;
  const double Y = (1 - std::log(std::tan(r) + 1 / std::cos(r)) / M_PI) / 2 * n;
  return {static_cast<std::uint32_t>(X), static_cast<std::uint32_t>(Y), X - std::floor(X), Y - std::floor(Y)};
}

inline bool in_rings(const std::vector<std::vector<mvt::Point>>& rings, double px, double py) {
  bool inside = false;
  for (const auto& ring : rings)
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
      if ((ring[i].y > py) != (ring[j].y > py) &&
          px < (ring[j].x - ring[i].x) * (py - ring[i].y) / (ring[j].y - ring[i].y) + ring[i].x)
        inside = !inside;
  return inside;
}

inline double distance_to(const std::vector<std::vector<mvt::Point>>& parts, double px, double py) {
  double best = 1e18;
  for (const auto& line : parts) {
    if (line.size() == 1) best = std::min(best, std::hypot(line[0].x - px, line[0].y - py));
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
      const auto a = line[i], b = line[i + 1];
      const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
      const double t = len2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len2, 0.0, 1.0) : 0;
      best = std::min(best, std::hypot(a.x + t * dx - px, a.y + t * dy - py));
    }
  }
  return best;
}

struct TileCase {
  const char* what;
  int z;
  double lon, lat;
  const char* layer;
  int type;  // 1 point (within 1/50 of the tile), 2 line (within 1/200), 3 polygon holding the point
  const char* key;
  const char* value;
  bool present;
};

// The layers of the stored (gzip) tile at the case's position; nothing when the archive has no tile there.
inline std::optional<std::vector<mvt::Layer>> tile_at(const skarvel::oaci_data::pmtiles::Archive& archive, int z,
                                                      double lon, double lat) {
  const auto at = locate(lon, lat, z);
  const auto stored = archive.tile(static_cast<std::uint8_t>(z), at.x, at.y);
  if (!stored) return std::nullopt;
  return mvt::decode(
      skarvel::oaci_data::gunzip({reinterpret_cast<const char*>(stored->data()), stored->size()}, 64 << 20));
}

// The features of the case's layer, type and property value that lie at its position.
inline std::vector<const mvt::Feature*> features_at(const std::vector<mvt::Layer>& layers, const TileCase& c) {
  const auto at = locate(c.lon, c.lat, c.z);
  std::vector<const mvt::Feature*> found;
  for (const auto& layer : layers) {
    if (layer.name != c.layer) continue;
    const double px = at.fx * layer.extent, py = at.fy * layer.extent;
    for (const auto& f : layer.features) {
      if (f.type != c.type) continue;
      const auto it = f.props.find(c.key);
      if (it == f.props.end() || mvt::to_text(it->second) != c.value) continue;
      const bool near = c.type == 3   ? in_rings(f.parts, px, py)
                        : c.type == 2 ? distance_to(f.parts, px, py) < layer.extent / 200.0
                                      : distance_to(f.parts, px, py) < layer.extent / 50.0;
      if (near) found.push_back(&f);
    }
  }
  return found;
}

// A PNG decoded as 8-bit RGB by libspng, or nothing when it does not decode.
struct Rgb {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  bool stored_as_rgb8 = false;  // the file itself is 8-bit truecolour, no alpha
};
inline std::optional<Rgb> decode_png(std::span<const std::uint8_t> png) {
  spng_ctx* ctx = spng_ctx_new(0);
  struct Free {
    spng_ctx* c;
    ~Free() { spng_ctx_free(c); }
  } f{ctx};
  spng_ihdr ihdr;
  std::size_t size = 0;
  if (spng_set_png_buffer(ctx, png.data(), png.size()) || spng_get_ihdr(ctx, &ihdr) ||
      spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size))
    return std::nullopt;
  Rgb out{ihdr.width, ihdr.height, std::vector<std::uint8_t>(size),
          ihdr.bit_depth == 8 && ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR};
  if (spng_decode_image(ctx, out.pixels.data(), size, SPNG_FMT_RGB8, 0)) return std::nullopt;
  return out;
}

// The world entry of an existing distribution whose archive at KEY (under oaci/v1) holds CONTENT.
inline skarvel::oaci_data::DistributedWorld world_entry(const std::string& version, const std::string& key,
                                                        const std::string& content) {
  skarvel::oaci_data::DistributedWorld w;
  w.version = version;
  w.source_build = "essai";
  w.max_zoom = 5;
  w.bounds = {-180, -85.05112878, 180, 85.05112878};
  w.pmtiles = {"world.pmtiles", key, content.size(), skarvel::crypto::sha256_hex(content)};
  return w;
}

// ARGV with the value that follows OPT replaced by VALUE.
inline std::vector<std::string> with_option(std::vector<std::string> argv, const std::string& opt,
                                            const std::string& value) {
  for (std::size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == opt) argv[i + 1] = value;
  return argv;
}

// ARGV without OPT and the value that follows it.
inline std::vector<std::string> without(std::vector<std::string> argv, const std::string& opt) {
  for (std::size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == opt) {
      argv.erase(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      break;
    }
  return argv;
}

// A command line the tool must refuse, and what its sentence says.
struct BadInput {
  const char* what;
  std::vector<std::string> argv;
  const char* says;
};
// Each bad input exits non-zero with one sentence (the last line of stderr, ending with a full
// stop) naming the fault, and leaves OUT as it was, no staging folder beside it.
inline void expect_refused(const std::vector<BadInput>& cases, const stdfs::path& out, const stdfs::path& scratch) {
  const auto before = snapshot(out);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run(c.argv, scratch);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(last_line(r.err).back(), '.') << r.err;
    EXPECT_EQ(snapshot(out), before);
    EXPECT_EQ(staging_left(out), 0);
  }
}

}  // namespace dist_test
