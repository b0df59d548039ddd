#include "core/crypto.hpp"
#include "core/fs.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace stdfs = std::filesystem;
using namespace skarvel;

namespace {

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = stdfs::temp_directory_path() /
          ("skarvel-fs-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
  }
  void TearDown() override { stdfs::remove_all(dir); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  stdfs::path dir;
};

TEST_F(Folder, AtomicWriteCreatesAndReplacesLeavingNothingBeside) {
  auto target = dir / "oaci-data.json";
  fs::write_file_atomic(target, "premier");
  EXPECT_EQ(fs::read_file(target), "premier");
  fs::write_file_atomic(target, std::string(300000, 'x'));
  EXPECT_EQ(fs::read_file(target).size(), 300000u);
  EXPECT_EQ(names(), std::vector<std::string>{"oaci-data.json"});
}

TEST_F(Folder, AtomicWriteFailureKeepsTheTargetAndRemovesTheTemporary) {
  // A non-empty folder under the target's name cannot be replaced by a file.
  auto target = dir / "world.pmtiles";
  stdfs::create_directories(target / "inside");
  EXPECT_THROW(fs::write_file_atomic(target, "data"), std::system_error);
  EXPECT_TRUE(stdfs::is_directory(target / "inside"));
  EXPECT_EQ(names(), std::vector<std::string>{"world.pmtiles"});

  EXPECT_THROW(fs::write_file_atomic(dir / "missing" / "a.json", "data"), std::system_error);
}

TEST_F(Folder, ReplacementKeepsPreviousOnlyWhileTheNewFileIsMissing) {
  auto target = dir / "fr.pmtiles";
  fs::replace_file_keep_previous(target, "new file");  // no previous file: a plain write
  EXPECT_EQ(fs::read_file(target), "new file");
  fs::replace_file_keep_previous(target, "newer file");
  EXPECT_EQ(fs::read_file(target), "newer file");
  EXPECT_EQ(names(), std::vector<std::string>{"fr.pmtiles"});

  // A staged file moved onto the target through the backup.
  std::ofstream(dir / "staged") << "staged";
  fs::replace_with_backup(dir / "staged", target);
  EXPECT_EQ(fs::read_file(target), "staged");
  EXPECT_EQ(names(), std::vector<std::string>{"fr.pmtiles"});
}

TEST_F(Folder, FailedReplacementPutsTheBackupBack) {
  auto target = dir / "fr.pmtiles";
  std::ofstream(target) << "installed";
  // The staged file is missing: the move fails after the target was set aside.
  EXPECT_THROW(fs::replace_with_backup(dir / "absent", target), std::system_error);
  EXPECT_EQ(fs::read_file(target), "installed");
  EXPECT_EQ(names(), std::vector<std::string>{"fr.pmtiles"});

  // A folder that cannot be written: nothing changes and no temporary file is left.
  ::chmod(dir.c_str(), 0500);
  if (::geteuid() != 0) {
    EXPECT_THROW(fs::replace_file_keep_previous(target, "other"), std::system_error);
    EXPECT_EQ(fs::read_file(target), "installed");
  }
  ::chmod(dir.c_str(), 0700);
  EXPECT_EQ(names(), std::vector<std::string>{"fr.pmtiles"});
}

TEST_F(Folder, PrivateFoldersAreCreatedAndAFileInTheWayIsAnError) {
  fs::create_private_dirs(dir / "data" / "terrain");
  fs::create_private_dirs(dir / "data" / "terrain");  // already there: nothing to do
  struct stat st;
  ASSERT_EQ(::stat((dir / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ofstream(dir / "data" / "fonts") << "not a folder";
  try {
    fs::create_private_dirs(dir / "data" / "fonts");
    ADD_FAILURE() << "a plain file was taken for a folder";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::not_a_directory);
  }
  EXPECT_THROW(fs::create_private_dirs(dir / "data" / "fonts" / "Noto Sans Bold"), std::system_error);
}

TEST(PlainFileName, AcceptsBareNamesOnly) {
  struct Case {
    std::string_view name;
    bool plain;
  } const cases[] = {
      {"world.pmtiles", true},
      {"fr_agglomerations.geojson", true},
      {".fr.pmtiles.previous", true},
      {"a..b.pmtiles", true},
      {"caf\xC3\xA9.geojson", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../world.pmtiles", false},
      {"terrain/N45E005.dem", false},
      {"/etc/passwd", false},
      {"dir/", false},
      {"..\\world.pmtiles", false},
      {"fonts\\x.pbf", false},
      {"C:world.pmtiles", false},
      {std::string_view("a\0b", 3), false},
      {"caf\xC3.geojson", false},
      {"\xC0\xAF.pmtiles", false},  // overlong "/"
      {"\xED\xA0\x80.pmtiles", false},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(fs::is_plain_file_name(c.name), c.plain) << c.name;
}

TEST(Sha256, KnownDigestsOfBytesAndFiles) {
  EXPECT_EQ(crypto::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Larger than one 256 KiB read, not a multiple of it.
  std::string content;
  for (int i = 0; i < 700001; ++i) content.push_back(static_cast<char>(i * 31 % 251));
  auto path = stdfs::temp_directory_path() / ("skarvel-sha-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << content;
  EXPECT_EQ(crypto::sha256_file(path), crypto::sha256_hex(content));
  stdfs::remove(path);
  try {
    (void)crypto::sha256_file(path);
    ADD_FAILURE() << "no error for a missing file";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos);
  }
}

}  // namespace
