// The layer data status: countries, published layers, currency rules, digests, the answer's
// layout.
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "geojson_data/status.hpp"
#include "support.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace skarvel::geojson_data {
namespace {

using namespace std::chrono;
using testing::LayerFolder;

// Pinned clock, six days into 2605, which starts on 14 May; with the real date the expected states
// would change at the next cycle.
const system_clock::time_point kNow = sys_days{year{2026} / 5 / 20} + hours{9};  // cycle 2605
constexpr long kApril = 1776330000;  // 2026-04-16T09:00:00Z, cycle 2604

// Feeds compute_country_data_status with a folder on disk and catalogues built in memory. A test
// installs layers through record(), publishes them through list() or the manifest map, then calls
// status(), which saves the record and computes the answer that of(), file() and keys() pick
// apart. A catalogue is passed on once its has_ flag is set: list() sets its own, the manifest's
// is set by hand.
class Status : public LayerFolder {
 protected:
  Status() {
    endpoints.aero_base = "https://dist.test/oaci/v1";
    endpoints.openaip_exports = "https://bucket.test";
  }
  // Writes the layer's file and appends the matching entry, setting neither digest nor size. The
  // returned reference points into a vector and can dangle after the next record() call, so change
  // the entry before that.
  InstalledFileMeta& record(std::string key, std::string file, std::optional<std::string> source,
                            std::optional<std::string> cycle, std::string content = "{}") {
    put(file, content);
    InstalledFileMeta e;
    e.key = std::move(key);
    // Two letters of the file name give the country: "fr_asp.geojson" becomes FR. This must
    // precede the move of the name below.
    e.country = file.substr(0, 2);
    for (auto& c : *e.country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    e.file = std::move(file);
    e.downloaded_at = "2026-05-15T10:00:00Z";
    e.airac_cycle = std::move(cycle);
    e.source = std::move(source);
    meta.files.push_back(e);
    return meta.files.back();
  }
  GeojsonDataStatus status(const std::string& country = "FR") {
    if (!meta.files.empty()) {
      // Sorts the fixture's own vector in place, so positions and references taken earlier may
      // name another entry afterwards.
      sort_installed_entries(meta.files);
      EXPECT_FALSE(write_installed_metadata(dir, meta));
    }
    StatusInputs in;
    in.country = country;
    // Null stands for a catalogue that could not be had, an empty map for one that publishes
    // nothing; the two give different answers.
    in.listing = has_listing ? &listing : nullptr;
    in.manifest = has_manifest ? &manifest : nullptr;
    in.layer_outcomes = outcomes;
    in.now = kNow;
    return compute_country_data_status(dir, endpoints, in);
  }
  void list(const std::string& key, std::optional<std::uint64_t> size = 100) {
    has_listing = true;
    listing[key] = ExportObject{key, size};
  }
  // The reference points into the status passed in: a temporary is fine within one expression, but
  // the reference must not be kept beyond it. An absent country throws, so the test fails with its
  // name.
  static const CountryDataStatus& of(const GeojsonDataStatus& s, const std::string& c) {
    for (const auto& cs : s.country_statuses)
      if (cs.country == c) return cs;
    throw std::runtime_error("pays absent: " + c);
  }
  static const GeojsonFileStatus& file(const GeojsonDataStatus& s, const std::string& key) {
    for (const auto& f : s.files)
      if (f.key == key) return f;
    throw std::runtime_error("couche absente: " + key);
  }
  // Puts a space after each key, so "asp apt " checks order, count and content in one comparison.
  static std::string keys(const std::vector<CountryFileStatus>& v) {
    std::string out;
    for (const auto& f : v) out += f.key + " ";
    return out;
  }

  Endpoints endpoints = Endpoints::builtin();
  InstalledMetadata meta;
  ExportIndex listing;
  bool has_listing = false;
  AeroCountries manifest;
  bool has_manifest = false;
  std::map<std::string, std::string> outcomes;
};

// Without catalogues the six known layers are assumed for the requested country, with nothing
// marked as published.
TEST_F(Status, NeitherListingNorManifest) {
  record("asp", "ch_asp.geojson", "openAIP", "2605");
  const auto s = status();
  EXPECT_FALSE(s.catalog_available);
  EXPECT_EQ(s.available_countries, (std::vector<std::string>{"CH", "FR"}));
  EXPECT_EQ(s.available_country_files, (std::map<std::string, std::uint64_t>{{"FR", 6}}));
  ASSERT_EQ(s.files.size(), 6u);
  for (const auto& f : s.files) {
    EXPECT_FALSE(f.published) << f.key;
    EXPECT_FALSE(f.published_size);
    EXPECT_EQ(f.state, "missing");
    EXPECT_EQ(f.source, "bundle");
    EXPECT_EQ(f.url, "https://bucket.test/openaip-system-exports/" + f.file);
  }
  EXPECT_EQ(of(s, "FR").state, "not-installed");
  EXPECT_EQ(of(s, "FR").message, "data not installed");
  EXPECT_TRUE(of(s, "FR").missing_files.empty());  // not reported for a country with nothing present
  EXPECT_EQ(of(s, "CH").state, "update-available");  // five layers missing
  EXPECT_EQ(of(s, "CH").installed_cycle, "2605");
  EXPECT_EQ(s.airac_cycle, "2605");
  EXPECT_EQ(s.source_url, "https://bucket.test/openaip-system-exports");
  EXPECT_EQ(s.data_state, "none");
  EXPECT_FALSE(s.data_message);
}

TEST_F(Status, EmptyListingPublishesNothingOutsideTheManifest) {
  has_listing = true;
  const auto s = status();
  const auto& fr = of(s, "FR");
  // A catalogue that answered without FR gives no-data; with no catalogue the same empty folder is
  // not-installed.
  EXPECT_EQ(fr.state, "no-data");
  EXPECT_EQ(fr.message, "no aeronautical data published");
  EXPECT_TRUE(fr.updated_files.empty() && fr.missing_files.empty());
  EXPECT_FALSE(fr.installed_cycle || fr.package_version);
  EXPECT_TRUE(s.files.empty());
  EXPECT_EQ(s.available_country_files.at("FR"), 0u);
  EXPECT_TRUE(s.catalog_available);
}

TEST_F(Status, PresentLayersCurrentOneMissing) {
  for (const char* k : {"asp", "apt", "nav"}) list(std::string("fr_") + k + ".geojson", 100);
  list("ch_asp.geojson");
  list("ch_apt.geojson");
  record("asp", "fr_asp.geojson", "openAIP", "2605");
  // One cycle ahead of the current 2605, which must count as up to date.
  record("apt", "fr_apt.geojson", "openAIP", "2606");
  const auto s = status();
  const auto& fr = of(s, "FR");
  EXPECT_EQ(fr.state, "update-available");
  EXPECT_EQ(fr.message, "new data available");
  EXPECT_TRUE(fr.updated_files.empty());
  ASSERT_EQ(fr.missing_files.size(), 1u);
  EXPECT_EQ(fr.missing_files[0].key, "nav");
  EXPECT_EQ(fr.missing_files[0].state, "missing");
  EXPECT_EQ(fr.missing_files[0].size, 100u);
  EXPECT_EQ(fr.installed_cycle, "2605");
  EXPECT_EQ(of(s, "CH").state, "not-installed");
  EXPECT_EQ(s.available_countries, (std::vector<std::string>{"CH", "FR"}));
  // The listing's own count for a country it lists.
  EXPECT_EQ(s.available_country_files, (std::map<std::string, std::uint64_t>{{"CH", 2}, {"FR", 3}}));
  EXPECT_EQ(file(s, "asp").state, "current");
  EXPECT_EQ(file(s, "asp").installed_cycle, "2605");
  EXPECT_EQ(file(s, "asp").source, "cache");
  EXPECT_TRUE(file(s, "asp").active);
  EXPECT_EQ(file(s, "nav").state, "missing");
  EXPECT_EQ(s.files.size(), 3u);
}

TEST_F(Status, OutsideTheManifestTheOldestCycleCounts) {
  // Published with 5 bytes against 2 on disk ("{}"), so the size reported below shows which one
  // was taken.
  list("fr_asp.geojson", 5);
  list("fr_apt.geojson", std::nullopt);
  record("asp", "fr_asp.geojson", "openAIP", "2604");
  record("apt", "fr_apt.geojson", "openAIP", "2606", "12345");
  const auto s = status();
  const auto& fr = of(s, "FR");
  EXPECT_EQ(fr.state, "update-available");
  EXPECT_EQ(fr.installed_cycle, "2604");
  // 2604 is behind 2605, so the country's present layers are listed together, apt included,
  // although apt's own state at 2606 stays current.
  EXPECT_EQ(keys(fr.updated_files), "asp apt ");
  EXPECT_EQ(fr.updated_files[0].size, 5u);  // published size
  EXPECT_EQ(fr.updated_files[1].size, 5u);  // unknown: the size on disk
  EXPECT_EQ(fr.updated_files[1].state, "update-available");
  EXPECT_EQ(file(s, "asp").state, "update-available");
  EXPECT_EQ(file(s, "apt").state, "current");
}

TEST_F(Status, SiaLayersFollowThePackage) {
  has_manifest = true;
  // The package's 2603 is two cycles behind kNow: SIA layers must match the package, not the
  // calendar.
  manifest["FR"] = AeroPackage{"2603", {{"act", "fr/fr_act.geojson", 9, {}}, {"asp", "fr/fr_asp.geojson", {}, {}}}};
  list("fr_nav.geojson");
  record("act", "fr_act.geojson", "SIA", "2603");
  record("asp", "fr_asp.geojson", "SIA", "2603");
  record("nav", "fr_nav.geojson", "openAIP", "2601");  // old, but the manifest lists FR
  auto s = status();
  EXPECT_EQ(of(s, "FR").state, "current");
  // Still the oldest cycle among the present layers, here nav's, even though it does not decide
  // the country's state.
  EXPECT_EQ(of(s, "FR").installed_cycle, "2601");
  EXPECT_EQ(file(s, "act").state, "current");
  EXPECT_EQ(file(s, "act").origin, "SIA");
  EXPECT_EQ(file(s, "act").url, "https://dist.test/oaci/v1/fr/fr_act.geojson");
  EXPECT_TRUE(file(s, "act").published);
  EXPECT_EQ(file(s, "act").published_size, 9u);
  EXPECT_EQ(file(s, "nav").state, "update-available");
  EXPECT_EQ(s.files.size(), 3u);  // act, asp from the package; nav from the listing

  // Another source, no source or another cycle: every present layer is to be downloaded again.
  for (auto change : {+[](InstalledFileMeta& e) { e.source = "openAIP"; },
                      +[](InstalledFileMeta& e) { e.source.reset(); },
                      +[](InstalledFileMeta& e) { e.airac_cycle = "2602"; }}) {
    // status() has sorted the entries, so act is found by key. Each round breaks one field of it:
    // source SIA to openAIP, source absent, then cycle 2603 to 2602.
    for (auto& e : meta.files)
      if (e.key == "act") change(e);
    s = status();
    EXPECT_EQ(of(s, "FR").state, "update-available");
    EXPECT_EQ(keys(of(s, "FR").updated_files), "asp nav act ");  // catalogue order
    EXPECT_EQ(file(s, "act").state, "update-available");
    EXPECT_EQ(file(s, "asp").state, "current");
    // Restores the entry, so the next round tests its change alone.
    for (auto& e : meta.files)
      if (e.key == "act") e = InstalledFileMeta{"act", "FR", "fr_act.geojson", "2026-05-15T10:00:00Z", "2603", {}, true, "SIA", {}};
  }
}

TEST_F(Status, PublishedDigestsAreChecked) {
  const std::string bytes = R"({"type":"FeatureCollection","features":[]})";
  std::string digest = crypto::sha256_hex(bytes);
  // Capital letters, and the "sha256:" prefix added below, must not stop the published digest from
  // matching.
  for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  has_manifest = true;
  manifest["FR"] = AeroPackage{"2603", {{"act", "fr/fr_act.geojson", {}, "sha256:" + digest}}};
  auto& e = record("act", "fr_act.geojson", "SIA", "2603", bytes);  // no recorded digest: hashed
  (void)e;
  EXPECT_EQ(file(status(), "act").state, "current");
  // One added space changes the digest while source and cycle stay equal, so the content alone
  // must be noticed.
  put("fr_act.geojson", bytes + " ");
  EXPECT_EQ(file(status(), "act").state, "update-available");
  EXPECT_EQ(of(status(), "FR").state, "update-available");
  // A recorded digest is trusted without reading the file.
  meta.files[0].sha256 = crypto::sha256_hex(bytes);
  // The file still holds the extra space; the layer passes because the recorded digest equals the
  // published one.
  EXPECT_EQ(file(status(), "act").state, "current");
  // Without a published digest the cycle alone decides, even for an unreadable file.
  meta.files[0].sha256.reset();
  manifest["FR"].files[0].sha256.reset();
  (void)status();
  // The status() call above has saved the record without a digest, and the direct calls below read
  // that record.
  std::filesystem::permissions(dir / "fr_act.geojson", std::filesystem::perms::none);
  {
    // Makes the mode bits count for root as well, so the file is truly unreadable during both
    // calls below.
    testing::WithoutPermissionOverride user;
    StatusInputs in;
    in.country = "FR";
    in.manifest = &manifest;
    in.now = kNow;
    EXPECT_EQ(file(compute_country_data_status(dir, endpoints, in), "act").state, "current");
    // With a published digest an unreadable file is not current.
    manifest["FR"].files[0].sha256 = digest;
    EXPECT_EQ(file(compute_country_data_status(dir, endpoints, in), "act").state, "update-available");
  }
}

TEST_F(Status, PackageVersion) {
  // The manifest order is asp, act, but the hashed text has act first, so the version does not
  // depend on that order. A missing digest leaves an empty part after the equals sign, and twelve
  // hex digits follow the cycle.
  AeroPackage p{"2603", {{"asp", "fr/asp", {}, "ab"}, {"act", "fr/act", {}, {}}}};
  EXPECT_EQ(package_version(p), "2603:" + crypto::sha256_hex("act=\nasp=ab").substr(0, 12));
  has_manifest = true;
  manifest["FR"] = p;
  record("act", "fr_act.geojson", "SIA", "2603");
  EXPECT_EQ(of(status(), "FR").package_version, package_version(p));
  has_listing = true;
  listing["ch_asp.geojson"] = {"ch_asp.geojson", 1};
  record("asp", "ch_asp.geojson", "openAIP", "2605");
  EXPECT_FALSE(of(status(), "CH").package_version);  // not in the manifest
}

TEST_F(Status, RunOutcomesDecideTheLayerState) {
  list("fr_asp.geojson");
  list("fr_apt.geojson");
  list("fr_nav.geojson");
  // None of the three layers is installed, so the states come from the run's texts alone: OK at
  // the start gives current, otherwise error. "O" checks a text shorter than that marker.
  outcomes = {{"asp", "OK: inchangé"}, {"apt", "Échec: HTTP 500"}, {"nav", "O"}};
  const auto s = status();
  EXPECT_EQ(file(s, "asp").state, "current");
  EXPECT_EQ(file(s, "asp").message, "OK: inchangé");
  EXPECT_EQ(file(s, "apt").state, "error");
  EXPECT_EQ(file(s, "nav").state, "error");
}

TEST_F(Status, InstalledFiles) {
  record("asp", "fr_asp.geojson", "openAIP", "2605").active = false;
  auto& odd = record("zzz", "ch_zzz.geojson", std::nullopt, std::nullopt);  // unknown key
  odd.downloaded_at = "hier";
  // Rewrites the file with a known modification time; as "hier" is no timestamp, that time decides
  // the cycle.
  put("ch_zzz.geojson", "x", kApril);
  // With the country cleared, a name that starts with three letters gives none either, so this
  // third entry stays out of both lists below.
  auto& nameless = record("nav", "abc_nav.geojson", std::nullopt, std::nullopt);
  nameless.country.reset();
  const auto s = status();
  EXPECT_EQ(s.installed_countries, (std::vector<std::string>{"CH", "FR"}));
  ASSERT_EQ(s.active_files.size(), 2u);
  const auto& ch = s.active_files[0];
  // A key without a known label is shown as it is.
  EXPECT_EQ(ch.label, "zzz");
  EXPECT_EQ(ch.airac_cycle, "2604");  // from the file's modification time
  EXPECT_EQ(ch.modified, "2026-04-16T09:00:00Z");
  EXPECT_TRUE(ch.exists);
  EXPECT_EQ(ch.size, 1u);
  const auto& fr = s.active_files[1];
  EXPECT_EQ(fr.label, "Espaces aériens");
  // A switched-off layer is still listed in active_files, with its flag down.
  EXPECT_FALSE(fr.active);
  EXPECT_EQ(fr.downloaded_at, "2026-05-15T10:00:00Z");
}

TEST_F(Status, AnswerLayout) {
  list("fr_asp.geojson");
  record("asp", "fr_asp.geojson", "openAIP", "2605");
  auto s = status();
  // Set by hand, since a status computed outside a run leaves it empty; the accent must survive
  // writing and parsing.
  s.data_message = "données à jour";
  const auto v = json::parse(status_json(s));
  // Boost.JSON keeps members in the order they were parsed, so the joined keys show the order
  // written in the text.
  auto order = [](const boost::json::value& o) {
    std::string out;
    for (const auto& kv : o.as_object()) out += std::string(kv.key()) + " ";
    return out;
  };
  EXPECT_EQ(order(v),
            "country installedCountry installedCountries availableCountries availableCountryFiles sourceUrl "
            "catalogAvailable airacCycle cacheDir checkedAt files countryStatuses activeFiles dataState dataMessage "
            "oaciState oaciMessage ");
  EXPECT_EQ(order(v.at("files").at(0)),
            "key label country file url source origin active installedExists installedSize installedModified "
            "installedCycle published publishedSize state message ");
  EXPECT_EQ(order(v.at("countryStatuses").at(0)),
            "country state message installedCycle currentCycle updatedFiles missingFiles packageVersion ");
  EXPECT_EQ(order(v.at("activeFiles").at(0)),
            "key label country file downloadedAt airacCycle active exists size modified ");
  EXPECT_EQ(v.at("dataMessage"), "données à jour");
  // An unset optional is written as null and its key stays in the layout.
  EXPECT_EQ(v.at("oaciMessage"), nullptr);
  EXPECT_EQ(v.at("availableCountryFiles").at("FR"), 1);
  EXPECT_EQ(std::string(v.at("cacheDir").as_string()), dir.string());
  EXPECT_EQ(v.at("checkedAt").as_string().size(), 20u);
}

// A status computed without the catalogues (the listing failed) leaves the record alone.
TEST_F(Status, FailedListingLeavesTheRecordUntouched) {
  record("asp", "fr_asp.geojson", "openAIP", "2601").active = false;
  record("act", "fr_act.geojson", "SIA", "2601");
  (void)status();
  // Taken after the helper has written the record. The call below goes straight to the function
  // under test, since the helper would write again.
  const std::string before = metadata_text();
  struct stat st {};
  ::stat((dir / "metadata.json").c_str(), &st);
  StatusInputs in;
  in.country = "FR";
  in.now = kNow;
  const auto s = compute_country_data_status(dir, endpoints, in);
  EXPECT_FALSE(s.catalog_available);
  EXPECT_EQ(metadata_text(), before);
  struct stat after {};
  ::stat((dir / "metadata.json").c_str(), &after);
  // Replacing the file by renaming a temporary one would give a new inode even with equal bytes,
  // which the text comparison cannot see.
  EXPECT_EQ(after.st_ino, st.st_ino);
  EXPECT_FALSE(file(s, "asp").active);
}

}  // namespace
}  // namespace skarvel::geojson_data
