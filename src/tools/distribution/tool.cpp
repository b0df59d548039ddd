/*
 * Common ground of the distribution commands: running external tools with their output kept in a
 * log, showing progress, and preparing, publishing and checking the output folder. Files are built
 * in a Staging folder, measured by artifact_of while still there, renamed to their final keys by
 * move_into_place, and named by write_manifest. That order matters: the rename takes the staged
 * file away, and a manifest written earlier would name files not yet in place. The settings
 * returned by options() are shared by the whole process.
 */
#include "tools/distribution/tool.hpp"

#include "core/crypto.hpp"
#include "core/fs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace skarvel::distribution {

Options& options() {
  static Options o;
  return o;
}

namespace {

// Starts a program with its output and errors sent to the two descriptors, and returns its pid, or
// a negative value when fork fails. The argument pointers refer to the strings of `argv`, which
// stay valid in the child's copy of the memory until execvp.
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may die between fork and prctl, and then no signal would ever come. The child
    // detects this by a parent pid that differs from the one noted before the fork.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // With an empty standard input a tool cannot stop to wait for an answer from the terminal.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Returns the exit code, or −1 when the program did not start, was killed by a signal or could not
// be waited for. 127 also becomes −1, as it is the code spawn's child uses when execvp fails.
int wait_for(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  // A signal received while waiting interrupts waitpid without the child having ended, so the call
  // is repeated.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
  return -1;
}

}  // namespace

int run_program(const std::vector<std::string>& argv, const stdfs::path& log) {
  // Opened for appending, so that successive tools add to one log. O_CLOEXEC closes this
  // descriptor in the child, while the copies dup2 makes on 1 and 2 stay open.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (options().verbose) std::cerr << "  $";
  if (options().verbose) for (const auto& a : argv) std::cerr << ' ' << a;
  if (options().verbose) std::cerr << '\n';
  const int rc = wait_for(spawn(argv, fd, fd));
  ::close(fd);
  return rc;
}

// Like run_program, but standard output comes back as a string while errors still go to the log.
// Gives nothing if the tool fails, even when it had already written some output.
std::optional<std::string> run_capture(const std::vector<std::string>& argv, const stdfs::path& log) {
  const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (err < 0) return std::nullopt;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    ::close(err);
    return std::nullopt;
  }
  // The child has its own copy of the pipe's write end, so the parent closes its copy straight
  // afterwards; otherwise the read loop would never meet the end of the data.
  const pid_t pid = spawn(argv, p[1], err);
  ::close(p[1]);
  std::string out;
  char buf[65536];
  // Reads to the end before waiting for the child. A child that fills the pipe blocks until
  // someone reads, so waiting first could hang both processes.
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(p[0]);
  ::close(err);
  if (wait_for(pid) != 0) return std::nullopt;
  return out;
}

// The last line that is not blank, used as the detail of a Failure. A log that cannot be opened
// gives an empty string.
std::string last_log_line(const stdfs::path& log) {
  std::ifstream f(log);
  std::string line, last;
  while (std::getline(f, line))
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
  return last;
}

Progress::Progress(std::string step, std::uint64_t total, std::string unit)
    : step_(std::move(step)), unit_(std::move(unit)), total_(total), start_(std::chrono::steady_clock::now()),
      last_(start_), tty_(::isatty(2)) {
  print(false);
}

void Progress::advance(std::uint64_t n, std::uint64_t bytes) {
  count_ += n;
  bytes_ += bytes;
  const auto now = std::chrono::steady_clock::now();
  // A terminal line is redrawn at most five times a second; elsewhere a new line is added at most
  // every five seconds, which keeps a redirected output short.
  if (now - last_ >= std::chrono::milliseconds(tty_ ? 200 : 5000)) {
    last_ = now;
    print(false);
  }
}

void Progress::done() { print(true); }

void Progress::print(bool final) {
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::ostringstream line;
  line << step_ << " : " << count_;
  if (total_ > 0) line << '/' << total_;
  line << ' ' << unit_;
  if (bytes_ > 0) line << ", " << std::fixed << std::setprecision(1) << bytes_ / 1e6 << " Mo";
  if (final) {
    line << ", " << std::fixed << std::setprecision(1) << secs << " s";
  } else if (total_ > 0 && count_ > 0 && count_ < total_) {
    // Assumes the rest goes at the average pace so far: 40 of 100 in 20 s gives 20 / 40 × 60 = 30
    // s. The condition above avoids a division by zero and a negative remainder.
    line << ", reste ~" << static_cast<long>(std::lround(secs / count_ * (total_ - count_))) << " s";
  }
  // On a terminal the line is rewritten in place: \r returns to its start and \033[K erases what a
  // longer previous line left behind.
  if (tty_)
    std::cerr << '\r' << line.str() << "\033[K" << (final ? "\n" : "") << std::flush;
  else if (final || count_ == 0 || secs > 0)
    std::cerr << line.str() << '\n';
}

void step(const std::string& text) { std::cerr << "→ " << text << '\n'; }

stdfs::path oaci_root(const stdfs::path& out) { return out / "oaci" / "v1"; }

namespace {

// Signal 0 is not delivered; it only tests that the process exists. EPERM means that it exists but
// belongs to another user.
bool pid_alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

// Creates a working folder named after this process's pid, once the folders left by ended runs
// have been removed. Those of live processes stay, so a run does not delete the files of another
// still at work.
Staging::Staging(const stdfs::path& out) {
  // Inside the output folder, so that the final renames never cross file systems: the output
  // folder may be a mount point of its own (a dedicated disk, a bucket mount, a volume).
  out_ = stdfs::absolute(out).lexically_normal();
  std::error_code ec;
  if (!stdfs::exists(out_, ec)) {
    stdfs::create_directories(out_, ec);
    if (ec) throw Failure("Le dossier de sortie " + out_.string() + " ne peut pas être créé.", ec.message());
    // Remembered so that the destructor removes only an output folder that this run created.
    created_out_ = true;
  }
  const std::string base = std::string(kStagingPrefix);
  for (const auto& e : stdfs::directory_iterator(out_, ec)) {
    const std::string name = e.path().filename().string();
    // The pid is read back from the end of the name. A name without digits there gives 0, which
    // pid_alive reports as dead, so that folder is removed too.
    if (name.rfind(base, 0) == 0 && !pid_alive(std::atol(name.c_str() + base.size()))) stdfs::remove_all(e.path(), ec);
  }
  dir_ = out_ / (base + std::to_string(::getpid()));
  // A pid can be reused: a leftover with this very pid looks alive in the loop above, so it has to
  // be removed here.
  stdfs::remove_all(dir_, ec);
  if (!stdfs::create_directories(dir_, ec) || ec)
    throw Failure("Le dossier de travail " + dir_.string() + " ne peut pas être créé.", ec.message());
}

Staging::~Staging() {
  // The error_code forms keep a failed clean-up from throwing out of the destructor.
  std::error_code ec;
  if (std::getenv("SKARVEL_DISTRIBUTION_KEEP_STAGING") == nullptr) stdfs::remove_all(dir_, ec);
  // An output folder this run made and left empty (it failed) goes too.
  if (created_out_ && stdfs::is_empty(out_, ec)) stdfs::remove(out_, ec);
}

// The manifest to be completed by the current run: an empty one when none exists yet, otherwise
// the existing one with its entries. Versions 1 to 3 are accepted and raised to 3, the version
// written back. An unsupported version is thrown inside the try block, so it ends in the same
// Failure as unreadable text.
oaci_data::OaciDistributionManifest read_manifest(const stdfs::path& out) {
  const stdfs::path p = oaci_root(out) / std::string(oaci_data::kManifestKey);
  std::error_code ec;
  if (!stdfs::exists(p, ec)) {
    oaci_data::OaciDistributionManifest m;
    m.schema_version = 3;
    return m;
  }
  try {
    auto m = oaci_data::parse_oaci_manifest(fs::read_file(p));
    if (m.schema_version < 1 || m.schema_version > 3)
      throw std::runtime_error("version " + std::to_string(m.schema_version));
    m.schema_version = 3;
    return m;
  } catch (const std::exception& e) {
    throw Failure("Le manifeste existant " + p.string() + " est illisible ; rien n'a été modifié.", e.what());
  }
}

void write_manifest(const stdfs::path& out, const oaci_data::OaciDistributionManifest& m) {
  const stdfs::path p = oaci_root(out) / std::string(oaci_data::kManifestKey);
  try {
    stdfs::create_directories(p.parent_path());
    fs::write_file_atomic(p, oaci_data::write_oaci_manifest(m) + "\n");
  } catch (const std::exception& e) {
    throw Failure("Le manifeste " + p.string() + " ne peut pas être écrit.", e.what());
  }
}

oaci_data::DistributedArtifact artifact_of(const stdfs::path& staged, const std::string& key, const std::string& file) {
  oaci_data::DistributedArtifact a;
  a.file = file;
  a.key = key;
  a.size = stdfs::file_size(staged);
  a.sha256 = crypto::sha256_file(staged);
  return a;
}

// Renames the files one by one and stops at the first failure; those already moved stay where they
// are. The renames need both ends on one file system, which a Staging folder inside the output
// folder provides.
void move_into_place(const std::vector<std::pair<stdfs::path, std::string>>& staged_to_key, const stdfs::path& out) {
  for (const auto& [from, key] : staged_to_key) {
    const stdfs::path to = oaci_root(out) / key;
    std::error_code ec;
    stdfs::create_directories(to.parent_path(), ec);
    // Overwrites any error from create_directories; if the folder is missing, the rename fails and
    // reports it.
    stdfs::rename(from, to, ec);
    if (ec) throw Failure("Le fichier " + key + " ne peut pas être mis en place dans " + out.string() + ".", ec.message());
  }
}

namespace {

// Brings a manifest hash to plain lower-case hexadecimal for the comparison: "sha256:AB12" becomes
// "ab12".
std::string normalized_sha(std::string s) {
  if (s.rfind("sha256:", 0) == 0) s = s.substr(7);
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void check_entry(const stdfs::path& root, const std::string& where, const std::string& key, std::uint64_t size,
                 const std::string& sha) {
  // Called only for the exception it throws on a bad key; the base address is a dummy and the
  // result is dropped. It comes before the key is joined to a path on disk.
  try {
    (void)oaci_data::join_distribution_url("https://x", key);
  } catch (const std::exception&) {
    throw Failure("L'entrée " + where + " a une clé invalide : " + key + ".");
  }
  const stdfs::path p = root / key;
  std::error_code ec;
  // Presence and size come first because they cost little; the hash has to read the whole file.
  const auto actual = stdfs::file_size(p, ec);
  if (ec) throw Failure("L'entrée " + where + " : le fichier " + key + " est absent.");
  if (actual != size)
    throw Failure("L'entrée " + where + " : le fichier " + key + " fait " + std::to_string(actual) + " octets au lieu de " +
                  std::to_string(size) + ".");
  if (crypto::sha256_file(p) != normalized_sha(sha))
    throw Failure("L'entrée " + where + " : le fichier " + key + " n'a pas l'empreinte SHA-256 annoncée.");
}

}  // namespace

// Checks the map manifest and each file it names, throwing a Failure at the first bad entry, so
// the closing line is printed only when everything matched.
void verify(const stdfs::path& out) {
  const stdfs::path root = oaci_root(out);
  const stdfs::path p = root / std::string(oaci_data::kManifestKey);
  std::string text;
  try {
    text = fs::read_file(p);
  } catch (const std::exception& e) {
    throw Failure("Le manifeste " + p.string() + " est absent ou illisible.", e.what());
  }
  oaci_data::OaciDistributionManifest m;
  try {
    m = oaci_data::parse_oaci_manifest(text);
  } catch (const std::exception& e) {
    throw Failure("Le manifeste " + p.string() + " est invalide.", e.what());
  }
  if (m.schema_version < 1 || m.schema_version > 3)
    throw Failure("Le manifeste " + p.string() + " a une version non prise en charge (" + std::to_string(m.schema_version) + ").");
  // `where` is the entry's position in the manifest, such as countries.FR.terrain[0], and appears
  // in the error message.
  auto art = [&](const std::string& where, const oaci_data::DistributedArtifact& a) {
    check_entry(root, where, a.key, a.size, a.sha256);
  };
  auto rasters = [&](const std::string& where, const oaci_data::DistributedTerrainRasters& r) {
    if (r.hypsometric) art(where + ".terrainRasters.hypsometric", *r.hypsometric);
    if (r.terrarium) art(where + ".terrainRasters.terrarium", *r.terrarium);
  };
  std::size_t files = 0;
  if (m.world) {
    art("world.pmtiles", m.world->pmtiles);
    rasters("world", m.world->terrain_rasters);
    files += 3;
  }
  std::vector<std::string> codes;
  for (const auto& [code, c] : m.countries) codes.push_back(code);
  // Sorted so that the first faulty entry reported does not depend on the order in which the
  // container gives the countries.
  std::sort(codes.begin(), codes.end());
  for (const auto& code : codes) {
    const auto& c = m.countries.at(code);
    const std::string w = "countries." + code;
    art(w + ".pmtiles", c.pmtiles);
    for (std::size_t i = 0; i < c.terrain.size(); ++i) art(w + ".terrain[" + std::to_string(i) + "]", c.terrain[i]);
    rasters(w, c.terrain_rasters);
    for (std::size_t i = 0; i < c.agglomerations.size(); ++i)
      art(w + ".agglomerations[" + std::to_string(i) + "]", c.agglomerations[i]);
    art(w + ".peak", c.peak);
    art(w + ".railway", c.railway);
    files += 5 + c.terrain.size() + c.agglomerations.size();
  }
  for (std::size_t i = 0; i < m.fonts.size(); ++i)
    check_entry(root, "fonts[" + std::to_string(i) + "]", m.fonts[i].key, m.fonts[i].size, m.fonts[i].sha256);
  files += m.fonts.size();
  std::cout << "distribution vérifiée : " << files << " fichiers conformes au manifeste\n";
}

std::uint32_t tile_x(double lon, int z) {
  // The world is n = 2^z columns wide, counted from 180° west. At zoom 6, longitude 2.35 gives
  // 182.35 / 360 × 64 = 32.4, so column 32. Longitude 180 would give 64, which the clamp brings
  // back to 63.
  const double n = std::ldexp(1.0, z);
  return static_cast<std::uint32_t>(std::clamp(std::floor((lon + 180) / 360 * n), 0.0, n - 1));
}
std::uint32_t tile_y(double lat, int z) {
  const double n = std::ldexp(1.0, z);
  // The square Mercator map ends near ±85.0511°, and the projection grows without limit towards
  // the poles, hence the clamp. Row 0 is the northernmost: at zoom 6, latitude 60 gives 18.6, so
  // row 18, and the equator gives 32.
  const double r = std::clamp(lat, -85.0511, 85.0511) * M_PI / 180;
  return static_cast<std::uint32_t>(std::clamp(std::floor((1 - std::asinh(std::tan(r)) / M_PI) / 2 * n), 0.0, n - 1));
}

}  // namespace skarvel::distribution
