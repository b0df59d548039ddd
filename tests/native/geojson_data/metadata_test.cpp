// "metadata.json": its strict reader, its exact layout, the scan of the folder, the lock.
#include "geojson_data/metadata.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace skarvel::geojson_data {
namespace {

using testing::LayerFolder;
using testing::WithoutPermissionOverride;

// Also serves as a file's modification time. The day is the first of AIRAC cycle 2603, so a cycle
// derived from this time changes if it is moved back by a single day.
constexpr long kMarch19 = 1773907500;  // 2026-03-19T08:05:00Z, cycle 2603

// Fills just the fields the reader insists on, plus the country. The cycle, size, source and hash
// stay unset and `active` stays true, which ExactLayout relies on for its second entry.
InstalledFileMeta entry(std::string key, std::string file, std::optional<std::string> country = std::nullopt) {
  InstalledFileMeta e;
  e.key = std::move(key);
  e.file = std::move(file);
  e.country = std::move(country);
  e.downloaded_at = "2026-03-19T08:05:00Z";
  return e;
}

// Tells a rewritten file from an untouched one when the bytes are equal: a file replaced through a
// rename gets another inode. A failed stat gives 0.
ino_t inode(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Pins the bytes of the record: key order, two-space indent, no newline at the end. Unset values
// are written as null instead of being left out, so both entries show the same nine keys.
TEST(LayerMetadata, ExactLayout) {
  InstalledMetadata m;
  m.country = "FR";
  m.updated_at = "2026-03-19T08:05:00Z";
  InstalledFileMeta a = entry("act", "fr_act.geojson", "FR");
  a.airac_cycle = "2603";
  a.size = 1234;
  a.active = false;
  a.source = "SIA";
  a.sha256 = "ab";
  m.files.push_back(a);
  m.files.push_back(entry("asp", "fr_asp.geojson"));
  m.files.back().country = "Zürich \"q\"";  // UTF-8 as it is, quotes escaped
  EXPECT_EQ(serialize_installed_metadata(m),
            "{\n"
            "  \"country\": \"FR\",\n"
            "  \"updatedAt\": \"2026-03-19T08:05:00Z\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"key\": \"act\",\n"
            "      \"country\": \"FR\",\n"
            "      \"file\": \"fr_act.geojson\",\n"
            "      \"downloadedAt\": \"2026-03-19T08:05:00Z\",\n"
            "      \"airacCycle\": \"2603\",\n"
            "      \"size\": 1234,\n"
            "      \"active\": false,\n"
            "      \"source\": \"SIA\",\n"
            "      \"sha256\": \"ab\"\n"
            "    },\n"
            "    {\n"
            "      \"key\": \"asp\",\n"
            "      \"country\": \"Zürich \\\"q\\\"\",\n"
            "      \"file\": \"fr_asp.geojson\",\n"
            "      \"downloadedAt\": \"2026-03-19T08:05:00Z\",\n"
            "      \"airacCycle\": null,\n"
            "      \"size\": null,\n"
            "      \"active\": true,\n"
            "      \"source\": null,\n"
            "      \"sha256\": null\n"
            "    }\n"
            "  ]\n"
            "}");
  // The reader therefore has to take null for the cycle, size, source and hash, since the writer
  // produces it for the second entry.
  EXPECT_EQ(parse_installed_metadata(serialize_installed_metadata(m)), m);
  EXPECT_EQ(serialize_installed_metadata({}), "{\n  \"country\": null,\n  \"updatedAt\": null,\n  \"files\": []\n}");
}

// One fault anywhere makes the whole record unreadable; no partial result comes back. Unknown keys
// are skipped whatever they hold, but a repeated key, a wrong type, text after the closing brace
// or a byte that is not UTF-8 is refused. Null is refused for `files` and `active`, although other
// fields accept it.
TEST(LayerMetadata, StrictReader) {
  // The three required fields without their braces, so that a case can append one more field and
  // be judged on that field alone. The size 18446744073709551615 appended below is 2^64 - 1, the
  // largest that fits in 64 bits.
  const std::string e = R"("key":"asp","file":"fr_asp.geojson","downloadedAt":"2026-03-19T08:05:00Z")";
  const struct {
    std::string text;
    bool readable;
  } cases[] = {
      {"{}", true},
      {R"({"files":[{)" + e + "}]}", true},
      {R"({"files":[{)" + e + R"(,"size":18446744073709551615,"extra":[1]}],"other":{}})", true},
      {"{\"files\":[]} \n\t", true},
      {R"({"country":"FR","country":"CH"})", false},
      {R"({"files":[{)" + e + R"(,"key":"apt"}]})", false},
      {R"({"files":null})", false},
      {R"({"files":[{)" + e + R"(,"active":null}]})", false},
      {R"({"files":[{)" + e + R"(,"size":-1}]})", false},
      {R"({"files":[{)" + e + R"(,"size":1.5}]})", false},
      {R"({"files":[{)" + e + R"(,"size":"12"}]})", false},
      {R"({"files":[{"key":"asp","file":"fr_asp.geojson"}]})", false},
      {R"({"files":[{)" + e + R"(,"source":7}]})", false},
      {R"({"country":1})", false},
      {R"({"Files":[1]})", true},  // keys are case-sensitive: an unknown key
      {"{} x", false},
      {"[]", false},
      {"", false},
      {"{\"country\":\"\xff\"}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_installed_metadata(c.text).has_value(), c.readable) << c.text;
  auto m = parse_installed_metadata(R"({"files":[{)" + e + "}]}");
  ASSERT_TRUE(m && m->files.size() == 1);
  EXPECT_TRUE(m->files[0].active);  // absent counts as switched on
  EXPECT_FALSE(m->country);
}

// The recorded country wins if it is two letters once trimmed and put in upper case: " fr " gives
// FR although the file name says xx. Otherwise the part of the file name before "_" is tried by
// the same measure, so "FRA" with be_nav.geojson gives BE, and with abc_nav.geojson gives nothing.
TEST(LayerMetadata, EntryCountry) {
  const struct {
    std::optional<std::string> country;
    std::string file;
    std::optional<std::string> expected;
  } cases[] = {
      {" fr ", "xx_apt.geojson", "FR"},
      {std::nullopt, "ch_nav.geojson", "CH"},
      {"FRA", "abc_nav.geojson", std::nullopt},
      {"FRA", "be_nav.geojson", "BE"},
      {std::nullopt, "de", "DE"},
      {std::nullopt, "readme.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = entry("nav", c.file, c.country);
    EXPECT_EQ(entry_country(e), c.expected) << c.file;
  }
}

// The entry without a usable country comes first. A plain byte comparison of the names would put
// FR_asp.geojson at the front; here fr_apt.geojson precedes it, so spelling in capitals does not
// outrank the layer. Capitals only settle the tie between the two asp files.
TEST(LayerMetadata, EntryOrder) {
  std::vector<InstalledFileMeta> files = {entry("asp", "fr_asp.geojson"), entry("nav", "abc_nav.geojson", "FRA"),
                                          entry("apt", "fr_apt.geojson"), entry("asp", "FR_asp.geojson"),
                                          entry("asp", "ch_asp.geojson")};
  sort_installed_entries(files);
  std::string order;
  for (const auto& f : files) order += f.file + " ";
  EXPECT_EQ(order, "abc_nav.geojson ch_asp.geojson fr_apt.geojson FR_asp.geojson fr_asp.geojson ");
}

// Adds nothing to LayerFolder but a suite name of its own. The tests share its `dir` and the
// helpers that put files there and look at metadata.json.
class LayerScan : public LayerFolder {};

TEST_F(LayerScan, NothingToFindCreatesNothing) {
  EXPECT_EQ(scan_installed_layer_files(dir), InstalledMetadata{});  // no folder at all
  put("readme.txt", "x");
  EXPECT_EQ(scan_installed_layer_files(dir), InstalledMetadata{});
  EXPECT_FALSE(has_metadata());
}

// A scan with no record builds one from the folder. The download time comes from the file's
// modification time, the cycle from that time and the size from the disk; source and hash stay
// null because the folder cannot tell them.
TEST_F(LayerScan, AdoptsLayerFilesOnceByteExact) {
  put("fr_asp.geojson", "{\"type\":\"FeatureCollection\",\"features\":[]}", kMarch19);
  // Thirty days is longer than the 28-day AIRAC cycle, so this file must land in the next one: 18
  // April, cycle 2604.
  put("ch_itv.geojson", "[]", kMarch19 + 3600 * 24 * 30);
  for (const char* other : {".fr_asp.geojson.previous", "fr_asp.geojson.part", "readme.txt", "fr_apt.json"})
    put(other, "x");
  // A good name is not enough: neither this folder nor the link below is a regular file. A type
  // check that followed links would adopt fr_apt.geojson as well and make the count three.
  std::filesystem::create_directory(dir / "fr_nav.geojson");
  std::filesystem::create_symlink(dir / "fr_asp.geojson", dir / "fr_apt.geojson");

  const auto m = scan_installed_layer_files(dir);
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_EQ(metadata_text(),
            "{\n"
            "  \"country\": null,\n"
            "  \"updatedAt\": null,\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"key\": \"itv\",\n"
            "      \"country\": \"CH\",\n"
            "      \"file\": \"ch_itv.geojson\",\n"
            "      \"downloadedAt\": \"2026-04-18T08:05:00Z\",\n"
            "      \"airacCycle\": \"2604\",\n"
            "      \"size\": 2,\n"
            "      \"active\": true,\n"
            "      \"source\": null,\n"
            "      \"sha256\": null\n"
            "    },\n"
            "    {\n"
            "      \"key\": \"asp\",\n"
            "      \"country\": \"FR\",\n"
            "      \"file\": \"fr_asp.geojson\",\n"
            "      \"downloadedAt\": \"2026-03-19T08:05:00Z\",\n"
            "      \"airacCycle\": \"2603\",\n"
            "      \"size\": 42,\n"
            "      \"active\": true,\n"
            "      \"source\": null,\n"
            "      \"sha256\": null\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(parse_installed_metadata(metadata_text()), m);
  // Equal text would not show a needless rewrite, so the second scan is judged by the inode.
  const auto first = inode(dir / "metadata.json");
  EXPECT_EQ(scan_installed_layer_files(dir), m);
  EXPECT_EQ(inode(dir / "metadata.json"), first) << "a second scan rewrote the file";
}

// Reconciling works in both directions on the entries but leaves the rest alone: the obs entry
// goes because its file is gone, while the country, the update time and the switched-off state
// survive the rewrite.
TEST_F(LayerScan, DropsEntriesOfDeletedFilesAndSorts) {
  put("fr_asp.geojson", "a");
  put("fr_apt.geojson", "b");
  InstalledMetadata m;
  m.country = "FR";
  m.updated_at = "2026-01-01T00:00:00Z";
  m.files = {entry("obs", "fr_obs.geojson", "FR"), entry("asp", "fr_asp.geojson", "FR"),
             entry("apt", "fr_apt.geojson", "FR")};
  m.files[1].active = false;
  // The writer returns an error text on failure and nothing on success, hence the assertion for
  // false.
  ASSERT_FALSE(write_installed_metadata(dir, m));
  const auto scanned = scan_installed_layer_files(dir);
  ASSERT_EQ(scanned.files.size(), 2u);
  EXPECT_EQ(scanned.files[0].file, "fr_apt.geojson");
  EXPECT_EQ(scanned.files[1].file, "fr_asp.geojson");
  EXPECT_FALSE(scanned.files[1].active);  // kept as recorded
  EXPECT_EQ(scanned.country, "FR");
  EXPECT_EQ(scanned.updated_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(read_installed_metadata(dir), scanned);
}

// A rewrite needs a difference in the set of files. Here each layer file has an entry and each
// entry has a file, so order, spacing and a wrong size are no reason to write.
TEST_F(LayerScan, AgreeingRecordIsLeftAsItIs) {
  put("fr_asp.geojson", "a");
  put("fr_apt.geojson", "b");
  // Gives the notes.txt entry a file on disk; without it the entry would count as left over from a
  // deleted file.
  put("notes.txt", "c");
  // Unsorted, an entry for a file that is no layer file, a missing `active`, odd spacing.
  const std::string text =
      R"({"files":[{"key":"asp","file":"fr_asp.geojson","downloadedAt":"x","size":99},)"
      R"({"key":"x","file":"notes.txt","downloadedAt":"x"},{"key":"apt","file":"fr_apt.geojson","downloadedAt":"x"}]})";
  put("metadata.json", text);
  const auto m = scan_installed_layer_files(dir);
  // Comparing text is enough here, since the serializer's own layout would have changed the
  // spacing.
  EXPECT_EQ(metadata_text(), text);
  ASSERT_EQ(m.files.size(), 3u);
  EXPECT_EQ(m.files[0].size, 99u);  // never updated from the disk
}

// Contents that can be read but not understood count as no record, so the scan starts again from
// the folder and may replace them. A read error is treated differently, as
// UnreadableRecordIsNeverWrittenOver shows.
TEST_F(LayerScan, MalformedRecordIsReplaced) {
  put("fr_asp.geojson", "a", kMarch19);
  put("metadata.json", R"({"files":[{"key":"asp","file":"fr_asp.geojson","downloadedAt":"x","active":null}]})");
  EXPECT_EQ(read_installed_metadata(dir), InstalledMetadata{});
  const auto m = scan_installed_layer_files(dir);
  ASSERT_EQ(m.files.size(), 1u);
  EXPECT_TRUE(m.files[0].active);
  EXPECT_EQ(read_installed_metadata(dir), m);
}

// Both spellings are kept as separate files with the same country. The test needs a file system
// that tells upper from lower case; elsewhere the second put would land on the first file.
TEST_F(LayerScan, TwoSpellingsOfOneCountry) {
  put("fr_asp.geojson", "a");
  put("FR_asp.geojson", "b");
  const auto m = scan_installed_layer_files(dir);
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_EQ(m.files[0].file, "FR_asp.geojson");
  EXPECT_EQ(m.files[0].country, "FR");
  EXPECT_EQ(m.files[1].country, "FR");
}

// The record exists but cannot be read: the pilot's switched-off layers must survive.
TEST_F(LayerScan, UnreadableRecordIsNeverWrittenOver) {
  put("fr_asp.geojson", "a");
  put("fr_apt.geojson", "b");
  InstalledMetadata m;
  // fr_apt.geojson is left out on purpose: the scan then has a reason to rewrite, and only the
  // read error holds it back.
  m.files = {entry("asp", "fr_asp.geojson", "FR")};
  m.files[0].active = false;
  ASSERT_FALSE(write_installed_metadata(dir, m));
  const std::string before = metadata_text();
  std::filesystem::permissions(dir / "metadata.json", std::filesystem::perms::none);
  InstalledMetadata scanned;
  ::testing::internal::CaptureStderr();
  {
    // Mode bits do not hold back root, so both calls have to run while this object lives.
    WithoutPermissionOverride user;
    // The loader keeps a read error apart from a malformed record; read_installed_metadata alone
    // would not show the difference, as it answers with plain metadata.
    EXPECT_TRUE(load_installed_metadata(dir).disk_error);
    scanned = scan_installed_layer_files(dir);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Access has to come back before the text can be compared.
  std::filesystem::permissions(dir / "metadata.json", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(metadata_text(), before);
  EXPECT_EQ(scanned.files.size(), 2u);  // reconciled in memory only
  EXPECT_NE(log.find("[DATA] métadonnées non réécrites: lecture metadata: "), std::string::npos) << log;
  EXPECT_FALSE(read_installed_metadata(dir).files[0].active);
}

// The folder cannot be listed: its files would all look deleted.
TEST_F(LayerScan, UnlistableFolderIsNeverWrittenOver) {
  put("fr_asp.geojson", "a");
  put("fr_apt.geojson", "b");
  InstalledMetadata m;
  // The order is deliberately asp before apt. The comparison with `m` below then also shows that
  // the answer was not sorted.
  m.files = {entry("asp", "fr_asp.geojson", "FR"), entry("apt", "fr_apt.geojson", "FR")};
  m.files[0].active = false;
  ASSERT_FALSE(write_installed_metadata(dir, m));
  const std::string before = metadata_text();
  // Without the read bit the folder cannot be listed, yet known names in it can still be opened
  // and new files created. The record is thus readable and writable, and only the scan's own
  // restraint keeps it.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
  InstalledMetadata scanned;
  ::testing::internal::CaptureStderr();
  {
    WithoutPermissionOverride user;
    scanned = scan_installed_layer_files(dir);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  EXPECT_EQ(metadata_text(), before);
  EXPECT_EQ(scanned, m);  // the record as read
  EXPECT_NE(log.find("[DATA] métadonnées non réécrites: "), std::string::npos) << log;
}

TEST_F(LayerScan, FailedRewriteIsLoggedAndAnswered) {
  put("fr_asp.geojson", "a");
  // The reverse of the case above: listing works, creating a file does not. The scan still returns
  // what it found, and the failed write shows only in the log.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  InstalledMetadata scanned;
  ::testing::internal::CaptureStderr();
  {
    WithoutPermissionOverride user;
    scanned = scan_installed_layer_files(dir);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  EXPECT_EQ(scanned.files.size(), 1u);
  EXPECT_FALSE(has_metadata());
  EXPECT_NE(log.find("[DATA] métadonnées non réécrites: écriture metadata: "), std::string::npos) << log;
}

// An exception that unwinds through a guard marks the lock as poisoned, a sign that a rewrite may
// have stopped halfway. Scans then still answer but write nothing, and unlike a failed write they
// log nothing.
TEST_F(LayerScan, PoisonedLockSkipsTheRewriteSilently) {
  put("fr_asp.geojson", "a");
  try {
    LayerMetadataGuard guard;
    throw std::runtime_error("échec au milieu d'une réécriture");
  } catch (const std::runtime_error&) {
  }
  // A temporary, so the lock is free again before the scan asks for it. The mark outlives the
  // guard that left it.
  EXPECT_TRUE(LayerMetadataGuard().poisoned());
  ::testing::internal::CaptureStderr();
  const auto scanned = scan_installed_layer_files(dir);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(scanned.files.size(), 1u);
  EXPECT_FALSE(has_metadata());
  // Guards take no argument and so share one state. Left poisoned, it would stop the rewrites that
  // later tests in this process expect.
  LayerMetadataGuard().clear_poison();
  (void)scan_installed_layer_files(dir);
  EXPECT_TRUE(has_metadata());
}

// An update run rewrites the record while a scan waits for the lock: the scan must not
// write its copy, reconciled from the older record, over the new one.
TEST_F(LayerScan, RecordRewrittenWhileTheScanWaitsIsKept) {
  put("fr_asp.geojson", "a");
  put("fr_apt.geojson", "b");
  InstalledMetadata before;
  // The older record lacks fr_apt.geojson, which gives the scan something to write once it has
  // read it.
  before.files = {entry("asp", "fr_asp.geojson", "FR")};
  ASSERT_FALSE(write_installed_metadata(dir, before));
  InstalledMetadata after = before;
  after.country = "FR";
  after.files.push_back(entry("apt", "fr_apt.geojson", "FR"));
  after.files.back().source = "openAIP";
  // An entry adopted by a scan would be active and without a source, so these values reveal a scan
  // that wrote over the new record.
  after.files.back().active = false;
  after.files[0].source = "openAIP";
  sort_installed_entries(after.files);
  // Held in an optional so that the lock can be released before the join, in the middle of the
  // test.
  std::optional<LayerMetadataGuard> run;
  run.emplace();  // the update run's read, change and write
  std::thread scan([&] { (void)scan_installed_layer_files(dir); });
  // Time for the scan to read the older record and wait for the lock; were it slower, it
  // would read the new record and the check below would hold all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto err = write_installed_metadata(dir, after);
  // Must come before the join: the scan may be waiting for this lock, and the join would then
  // never return.
  run.reset();
  scan.join();
  // Checked only after the join, because a failed assertion returns at once and destroying a
  // thread that is still joinable ends the program.
  ASSERT_FALSE(err);
  EXPECT_EQ(read_installed_metadata(dir), after);
}

// A regular file stands where a parent folder is needed, so creating the path fails for root too
// and no permissions have to be changed. Only the start of the message is compared, as the rest
// depends on the system.
TEST_F(LayerScan, WriterErrors) {
  put("blocker", "x");
  const auto err = write_installed_metadata(dir / "blocker" / "geojson", InstalledMetadata{});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("création dossier données: ", 0), 0u) << *err;
}

}  // namespace
}  // namespace skarvel::geojson_data
