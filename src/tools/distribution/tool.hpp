// Shared pieces of skarvel-distribution: the failure a command reports (one French sentence),
// running an outside engine, the progress line, and the output folder's staging and manifest.
#pragma once
#include "oaci_data/manifest.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::distribution {

namespace stdfs = std::filesystem;

/// A failure the maker reads: `what()` is one French sentence; `detail` (tool output, system
/// error) is printed only with --verbose.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& sentence, std::string detail = {})
      : std::runtime_error(sentence), detail(std::move(detail)) {}
  std::string detail;
};

/// Global options of a run.
struct Options {
  bool verbose = false;
  /// tilemaker's on-disk node store (--store), for inputs whose nodes do not fit in memory.
  stdfs::path tilemaker_store;
};
Options& options();

/// Runs `argv` (no shell; argv[0] looked up in PATH) with stdout and stderr appended to
/// `log`. The child dies with this process. Answers the exit status (-1 when it could not
/// start or was killed by a signal).
int run_program(const std::vector<std::string>& argv, const stdfs::path& log);
/// The same, answering the child's standard output (stderr to `log`); nothing on failure.
std::optional<std::string> run_capture(const std::vector<std::string>& argv, const stdfs::path& log);
/// The last non-empty line of a log file (for a failure's detail).
std::string last_log_line(const stdfs::path& log);

/// One progress line on stderr: step, done/total, MB written, time left.
class Progress {
 public:
  Progress(std::string step, std::uint64_t total, std::string unit);
  void advance(std::uint64_t n = 1, std::uint64_t bytes = 0);
  void done();

 private:
  void print(bool final);
  std::string step_, unit_;
  std::uint64_t total_, count_ = 0, bytes_ = 0;
  std::chrono::steady_clock::time_point start_, last_;
  bool tty_;
};
/// A one-off step line ("→ étape").
void step(const std::string& text);

/// The distribution's map-data area: DIR/oaci/v1.
stdfs::path oaci_root(const stdfs::path& out);

/// Name of a staging folder in the output folder, followed by the process id.
inline constexpr std::string_view kStagingPrefix = ".staging-";

/// A hidden staging folder inside the output folder (same file system, even when the output
/// folder is a mount point), removed when destroyed; stale ones of dead runs are removed when
/// it is made. Files built there move under DIR/oaci/v1 only at the end, then the manifest is
/// replaced last.
class Staging {
 public:
  explicit Staging(const stdfs::path& out);
  ~Staging();
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const stdfs::path& dir() const noexcept { return dir_; }

 private:
  stdfs::path out_, dir_;
  bool created_out_ = false;
};

/// The manifest of DIR, or an empty schema-3 one when DIR has none. Throws Failure for an
/// unreadable or invalid manifest.
oaci_data::OaciDistributionManifest read_manifest(const stdfs::path& out);
/// Writes the manifest of DIR by temporary file, fsync and rename. Throws Failure.
void write_manifest(const stdfs::path& out, const oaci_data::OaciDistributionManifest& m);

/// The artefact record of a staged file published under `key` and installed as `file`.
oaci_data::DistributedArtifact artifact_of(const stdfs::path& staged, const std::string& key, const std::string& file);
/// Moves every staged file to its key under DIR/oaci/v1 (folders made as needed). Throws Failure.
void move_into_place(const std::vector<std::pair<stdfs::path, std::string>>& staged_to_key, const stdfs::path& out);

/// Every file of the manifest of DIR checked (present, size, SHA-256). Throws Failure naming
/// the first bad entry.
void verify(const stdfs::path& out);

/// A Web Mercator tile index (x or y) of a longitude/latitude at zoom z.
std::uint32_t tile_x(double lon, int z);
std::uint32_t tile_y(double lat, int z);

/// Area covered by a build: west, south, east, north in degrees.
struct Box {
  double west = 0, south = 0, east = 0, north = 0;
};

}  // namespace skarvel::distribution
