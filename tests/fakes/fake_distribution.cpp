/*
 * Serves in-memory files over HTTP with byte ranges and scripted faults. put() and put_path()
 * store the bytes and register a route whose handler calls answer(), which looks up the file and
 * its fault at request time. New content or a new fault therefore applies to the next request. Map
 * keys are stored bare and served under kPrefix, while weather files are stored under their
 * absolute path; the leading slash tells them apart in answer(). The mutex guards both maps.
 */
#include "tests/fakes/fake_distribution.hpp"

#include <fstream>
#include <sstream>

namespace skarvel::fakes {
namespace {
constexpr const char* kPrefix = "/oaci/v1/";
}

FakeDistribution::FakeDistribution() : FakeDistribution(FakeHttpServerOptions{}) {}
FakeDistribution::FakeDistribution(FakeHttpServerOptions options) : server_(options) {}

std::string FakeDistribution::base() const { return server_.base_url() + "/oaci/v1"; }

void FakeDistribution::put(const std::string& key, std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    files_[key] = std::make_shared<const std::string>(std::move(bytes));
  }
  server_.on(kPrefix + key, [this, key](const RecordedRequest& req) { return answer(key, req); });
}

void FakeDistribution::put_folder(const std::filesystem::path& folder) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string rel = std::filesystem::relative(e.path(), folder).generic_string();
    // Weather files keep their folder in the URL and gain a leading slash, so "weather/v1/a" is
    // served at "/weather/v1/a".
    if (rel.rfind("weather/", 0) == 0) put_path("/" + rel, ss.str());
    else put(rel, ss.str());
  }
}

void FakeDistribution::put_path(const std::string& path, std::string bytes) {
  // Stored under the path itself (a key never starts with "/").
  {
    std::lock_guard lock(mutex_);
    files_[path] = std::make_shared<const std::string>(std::move(bytes));
  }
  server_.on(path, [this, path](const RecordedRequest& req) { return answer(path, req); });
}

void FakeDistribution::set_fault(const std::string& key, DistributionFault fault, int status) {
  std::lock_guard lock(mutex_);
  faults_[key] = {fault, status};
  // A key without content gets an empty file, because answer() reads files_ with at(), which would
  // throw.
  if (!files_.count(key)) files_[key] = std::make_shared<const std::string>();
  server_.on(kPrefix + key, [this, key](const RecordedRequest& req) { return answer(key, req); });
}

void FakeDistribution::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Counts only paths under kPrefix, so requests for files added by put_path() are not included.
std::size_t FakeDistribution::gets(const std::string& key) const {
  std::size_t n = 0;
  for (const auto& r : server_.requests())
    if (r.method == "GET" && r.path == kPrefix + key) ++n;
  return n;
}

std::string FakeDistribution::last_range(const std::string& key) const {
  std::string range;
  // The last matching request wins, whatever its method; one without a Range header resets the
  // result to "".
  for (const auto& r : server_.requests())
    if (r.path == kPrefix + key) range = r.header("Range").value_or("");
  return range;
}

ScriptedResponse FakeDistribution::answer(const std::string& key, const RecordedRequest& req) {
  std::shared_ptr<const std::string> file;
  DistributionFault fault = DistributionFault::None;
  int status = 0;
  {
    std::lock_guard lock(mutex_);
    // Sharing ownership keeps these bytes alive if put() replaces the file while the answer is
    // still being sent.
    file = files_.at(key);
    if (auto f = faults_.find(key); f != faults_.end()) std::tie(fault, status) = f->second;
  }
  ScriptedResponse r;
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  // The faults handled here ignore the Range header and return at once. IgnoreRange,
  // BadContentRange and Trickle go on to the normal path below and alter it there.
  switch (fault) {
    case DistributionFault::Stall: r.hang = true; return r;
    case DistributionFault::Status: r.status = status; return r;
    case DistributionFault::RangeRefused: r.status = 416; return r;
    case DistributionFault::InvalidJson: r.body = "{\"schemaVersion\": 3,"; return r;
    case DistributionFault::ShortBody: r.body = file->substr(0, file->empty() ? 0 : file->size() - 1); return r;
    case DistributionFault::LongBody: r.body = *file + "!"; return r;
    case DistributionFault::WrongBytes:
      r.body = *file;
      // XOR with a nonzero value always changes the byte, while the size stays right.
      if (!r.body.empty()) r.body[r.body.size() / 2] ^= 0x5a;
      return r;
    default: break;
  }
  std::size_t from = 0;
  std::size_t last = file->empty() ? 0 : file->size() - 1;
  const auto range = req.header("Range");
  if (range && range->rfind("bytes=", 0) == 0 && fault != DistributionFault::IgnoreRange) {
    // stoull stops at the dash. For a 10-byte file, "bytes=4-" gives from 4, last 9, a length of 6
    // and "bytes 4-9/10".
    from = std::stoull(range->substr(6));
    if (from >= file->size()) {
      r.status = 416;
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file->size()));
      return r;
    }
    r.status = 206;
    // The weather paths honour the end of the range (the weather cache reads pieces); the
    // map keys answer to the end of the file (the installer resumes).
    const auto dash = range->find('-');
    // An end past the file is cut to its last byte: "bytes=2-50" on a 10-byte weather file ends at
    // 9.
    if (key.rfind('/', 0) == 0 && dash != std::string::npos && dash + 1 < range->size())
      last = std::min<std::size_t>(std::stoull(range->substr(dash + 1)), file->size() - 1);
    // Only the header is shifted by one; the body still starts at the requested byte.
    const std::size_t shown = fault == DistributionFault::BadContentRange ? from + 1 : from;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(shown) + "-" + std::to_string(last) +
                                                "/" + std::to_string(file->size()));
  }
  r.shared_body = file;
  r.shared_offset = from;
  r.shared_length = last + 1 - from;
  if (fault == DistributionFault::Trickle) {
    r.trickle_bytes = 1024;
    r.trickle_interval = std::chrono::milliseconds(50);
  }
  return r;
}

}  // namespace skarvel::fakes
