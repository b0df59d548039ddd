// Fetches from the distribution: its manifest, then one artefact with its resume, faults and cancel.
#include "core/crypto.hpp"
#include "fixtures.hpp"
#include "install_helpers.hpp"
#include "install_support.hpp"
#include "oaci_data/routes/download.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace skarvel::oaci_data::testing {
namespace {

using fakes::DistributionFault;

// ---- manifest fetch -------------------------------------------------------------------------

TEST(ManifestFetch, AnswersOfTheDistribution) {
  InstallHarness h("manifest-fetch");
  SamplePack pack;
  pack.publish(h.dist);
  // Runs the fetch to its end on every call, so each change made to the distribution below is seen
  // by the next fetch(). The result can be empty, which is why it is dereferenced here and tested
  // as a boolean further down.
  auto fetch = [&] { return run(fetch_oaci_manifest(h.ctx.client(), h.ctx.base)); };
  EXPECT_EQ(fetch()->countries.count("FR"), 1u);
  EXPECT_EQ(h.dist.server().requests().back().header("Cache-Control").value_or(""), "no-cache");
  struct Case {
    DistributionFault fault;
    int status;
    std::string text;
  } cases[] = {
      {DistributionFault::Status, 403, "manifest OACI: HTTP 403 Forbidden"},
      {DistributionFault::Status, 503, "manifest OACI: HTTP 503 Service Unavailable"},
      {DistributionFault::InvalidJson, 0, "manifest OACI invalide: "},
  };
  for (const auto& c : cases) {
    h.dist.set_fault("oaci-manifest.json", c.fault, c.status);
    // Only the start is compared, over the length of the expected text, because what follows
    // "invalide: " is detail this test does not fix.
    EXPECT_EQ(error_of([&] { (void)fetch(); }).substr(0, c.text.size()), c.text);
  }
  // A 404 is no error, unlike the 403 and 503 above: the distribution has no manifest, and the
  // result is empty.
  h.dist.set_fault("oaci-manifest.json", DistributionFault::Status, 404);
  EXPECT_FALSE(fetch());
  // Without this the 404 fault would still answer in place of the manifests put below.
  h.dist.clear_faults();
  for (int v : {0, 4}) {
    h.dist.put("oaci-manifest.json", "{\"schemaVersion\":" + std::to_string(v) + "}");
    EXPECT_EQ(error_of([&] { (void)fetch(); }), "version de manifest OACI non prise en charge: " + std::to_string(v));
  }
  // The same version 4 as in the loop, but with an empty world object: the text is now that of an
  // invalid manifest, so the shape of world is reported ahead of the version.
  h.dist.put("oaci-manifest.json", R"({"schemaVersion":4,"world":{}})");
  EXPECT_EQ(error_of([&] { (void)fetch(); }).rfind("manifest OACI invalide: ", 0), 0u);
}

// ---- one download ---------------------------------------------------------------------------

struct OneDownload : ::testing::Test {
  InstallHarness h{"download"};
  // 5000 bytes cycling through 23 letters. A resume at a wrong offset changes the content unless
  // the shift is a multiple of 23: byte 1000 is 'a' + 11, not 'a'.
  std::string bytes = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s.push_back(static_cast<char>('a' + i % 23));
    return s;
  }();
  stdfs::path staged = h.data / ".downloads" / "fr" / "x.pmtiles";
  // Must match the name download_artifact gives its partial file, since the tests write it
  // beforehand to stand for an interrupted download.
  stdfs::path temp = h.data / ".downloads" / "fr" / ".x.pmtiles.download";
  std::optional<OaciProgressReporter> reporter{
      OaciProgressReporter(h.ctx.emit, "FR", 1, 5000)};

  // The directory is made here because tests write the staged or temporary file themselves before
  // the first download.
  void SetUp() override {
    h.dist.put("k/x.pmtiles", bytes);
    stdfs::create_directories(staged.parent_path());
  }
  // Size and checksum both come from the published bytes, so a body that is shorter, longer or
  // altered contradicts the job.
  DownloadJob job() const { return {"X", "k/x.pmtiles", "sha256:" + crypto::sha256_hex(bytes), staged, 5000, h.data / "x.pmtiles"}; }
  // Gives the error text, or "" on success. The environment points at h.cancel, so another thread
  // can stop the download by setting that flag.
  std::string download() {
    DownloadEnv env{h.ctx.client(), h.ctx.base, &h.cancel, nullptr, std::chrono::milliseconds(20)};
    return error_of([&] { (void)run(download_artifact(env, job(), reporter)); });
  }
};

TEST_F(OneDownload, FaultsOfTheServerAndWhatTheyLeave) {
  const std::string url = h.dist.base() + "/k/x.pmtiles";
  struct Case {
    DistributionFault fault;
    std::size_t partial;       // bytes of the temporary file before
    std::string error;         // "" = success
    std::size_t temp_after;    // length of the temporary file after (npos = none)
  } cases[] = {
      {DistributionFault::None, 0, "", std::string::npos},
      {DistributionFault::None, 1000, "", std::string::npos},
      {DistributionFault::IgnoreRange, 1000, "", std::string::npos},
      {DistributionFault::BadContentRange, 1000,
       "téléchargement " + url + ": Content-Range inattendu (bytes 1001-4999/5000)", 1000},
      {DistributionFault::RangeRefused, 1000, "téléchargement " + url + ": HTTP 416 Range Not Satisfiable", 1000},
      {DistributionFault::Status, 0, "téléchargement " + url + ": HTTP 404 Not Found", std::string::npos},
      {DistributionFault::ShortBody, 0, staged.string() + ": 4999 octets reçus sur 5000", 4999},
      {DistributionFault::LongBody, 0, staged.string() + ": taille reçue supérieure aux 5000 octets annoncés", 5001},
      {DistributionFault::WrongBytes, 0, staged.string() + ": checksum SHA-256 différent", std::string::npos},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    // Nothing may survive from the case before: a valid staged file would make the next download
    // finish without a request.
    stdfs::remove_all(staged.parent_path());
    stdfs::create_directories(staged.parent_path());
    if (c.partial) write_bytes(temp, bytes.substr(0, c.partial));
    h.dist.clear_faults();
    // The 404 is passed with each fault but shows up only in the Status case; a refused range
    // answers 416.
    if (c.fault != DistributionFault::None) h.dist.set_fault("k/x.pmtiles", c.fault, 404);
    h.dist.put("k/x.pmtiles", bytes);
    // Keeps last_range() below from reading a request of the previous case.
    h.dist.server().clear_requests();
    EXPECT_EQ(download(), c.error);
    // A partial file of 1000 bytes must ask for "bytes=1000-"; with no partial file there is no
    // Range header.
    EXPECT_EQ(h.dist.last_range("k/x.pmtiles"), c.partial ? "bytes=" + std::to_string(c.partial) + "-" : "");
    // This matters most for IgnoreRange, where the server sends the whole file despite the Range:
    // appending it to the 1000 bytes already there would give 6000.
    if (c.error.empty()) EXPECT_EQ(read_bytes(staged), bytes);
    // A partial file stays after a short body or a refused resume, and is gone after a wrong
    // checksum, since no resume could repair those bytes.
    if (c.temp_after == std::string::npos) EXPECT_FALSE(stdfs::exists(temp));
    else EXPECT_EQ(stdfs::file_size(temp), c.temp_after);
    EXPECT_FALSE(stdfs::exists(staged.parent_path() / ".x.pmtiles.previous"));
  }
}

TEST_F(OneDownload, StagedOrCompleteFilesNeedNoRequest) {
  write_bytes(staged, bytes);
  EXPECT_EQ(download(), "");
  write_bytes(staged, std::string(5000, 'z'));  // right size, wrong content: fetched again
  EXPECT_EQ(download(), "");
  EXPECT_EQ(read_bytes(staged), bytes);
  // One request for two downloads: the first found a valid staged file, the second had to replace
  // the 'z' content.
  EXPECT_EQ(h.dist.gets("k/x.pmtiles"), 1u);
  // With the staged file gone, the next download has only the temporary file to work from.
  stdfs::remove(staged);
  write_bytes(temp, bytes);  // finished but unchecked
  EXPECT_EQ(download(), "");
  // Still one: the complete temporary file passed its check and became the staged file without a
  // request.
  EXPECT_EQ(h.dist.gets("k/x.pmtiles"), 1u);
  write_bytes(temp, bytes + "extra");  // longer than announced: restarted
  stdfs::remove(staged);
  EXPECT_EQ(download(), "");
  // The temporary file had 5005 bytes for 5000 announced, so the request starts from zero instead
  // of asking for a range beyond the end.
  EXPECT_EQ(h.dist.last_range("k/x.pmtiles"), "");
}

TEST_F(OneDownload, ADrippingServerEndsByTheMinimumRate) {
  // One byte every 300 ms never trips the client's 30 s read time-out (the body would take
  // 25 minutes); the rule here: 400 bytes in every 2 s window. A slow but steady server
  // (500 bytes every 200 ms) still completes.
  const std::string path = "/oaci/v1/k/x.pmtiles";
  const std::string url = h.dist.base() + "/k/x.pmtiles";
  struct Case {
    std::size_t bytes_per_piece;
    int interval_ms;
    std::string error;
  } cases[] = {
      {1, 300, "téléchargement " + url + ": débit trop faible (moins de 200 octets/s pendant 2 s), réessayez plus tard"},
      {500, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes_per_piece);
    stdfs::remove_all(staged.parent_path());
    stdfs::create_directories(staged.parent_path());
    h.dist.server().on(path, [&](const fakes::RecordedRequest&) {
      fakes::ScriptedResponse r;
      r.body = bytes;
      r.trickle_bytes = c.bytes_per_piece;
      r.trickle_interval = std::chrono::milliseconds(c.interval_ms);
      return r;
    });
    DownloadEnv env{h.ctx.client(), h.ctx.base, &h.cancel, nullptr, std::chrono::milliseconds(20)};
    env.rate_window = std::chrono::seconds(2);
    // 400 bytes in 2 s is the 200 octets/s of the message. One byte every 300 ms brings about 7
    // bytes per window and fails; 500 bytes every 200 ms bring the whole body in about 2 s.
    env.min_window_bytes = 400;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { (void)run(download_artifact(env, job(), reporter)); }), c.error);
    // Well under the 30 s read time-out, so the end must come from the rate rule.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    if (c.error.empty()) EXPECT_EQ(read_bytes(staged), bytes);
    else EXPECT_GT(stdfs::file_size(temp), 0u) << "the partial file stays for a resume";
  }
}

TEST_F(OneDownload, CancelWhileSilentOrTrickling) {
  // A server that never answers, then one whose body would take 50 s: the cancel comes once
  // the request has arrived (or the first bytes are written), so load cannot reorder it.
  const std::string path = "/oaci/v1/k/x.pmtiles";
  // The silent pass goes first: it sends no body, so the temporary file is not yet filled when the
  // trickling pass waits for its first bytes. The check after the loop then sees what the
  // trickling pass left.
  for (bool trickle : {false, true}) {
    // The previous pass left the flag set, which would cancel this download at once.
    h.cancel = false;
    h.dist.server().clear_requests();
    h.dist.server().on(path, [&, trickle](const fakes::RecordedRequest&) {
      fakes::ScriptedResponse r;
      if (!trickle) r.hang = true;
      r.body = bytes;
      // 100 bytes each second make 50 s for 5000 bytes.
      r.trickle_bytes = trickle ? 100 : 0;
      r.trickle_interval = std::chrono::milliseconds(1000);
      return r;
    });
    std::thread canceller([&, trickle] {
      for (int i = 0; i < 3000; ++i) {  // 60 s at most
        if (trickle ? stdfs::exists(temp) && stdfs::file_size(temp) > 0 : h.dist.server().request_count() > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // Set even if the wait runs out, so the thread always ends and join() returns.
      h.cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(download(), "Téléchargement annulé") << (trickle ? "trickle" : "stall");
    // Well before the client's 30 s read time-out or the 50 s body.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
    // A std::thread destroyed while joinable terminates the program; the checks above are EXPECT
    // and not ASSERT, so a failure still reaches this line.
    canceller.join();
  }
  EXPECT_GT(stdfs::file_size(temp), 0u) << "the partial file stays for a resume";
}

}  // namespace
}  // namespace skarvel::oaci_data::testing
