// The data folder cell is set at most once per process: these steps run in order.
#include "core/app_context.hpp"
#include "fixtures.hpp"
#include "oaci_data/data_dir.hpp"
#include "oaci_data/extents.hpp"
#include "oaci_data/readers.hpp"

#include "core/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace skarvel::oaci_data::testing {
namespace {

namespace stdfs = std::filesystem;

std::shared_ptr<const pmtiles::Archive> open_now(const std::string& name) {
  return boost::asio::co_spawn(Runtime::get().io(), open_pmtiles_mmap(name), boost::asio::use_future).get();
}

std::string open_error(const std::string& name) {
  try {
    (void)open_now(name);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<opened>";
}

std::vector<std::string> listing(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) out.push_back(stdfs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DataFolder, LifeCycleFromFirstStartToCachedReaders) {
  auto root = fresh_dir("setup");

  // Before set-up.
  EXPECT_FALSE(oaci_data_dir_cell());
  try {
    (void)oaci_data_dir();
    ADD_FAILURE() << "no error before set-up";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "dossier DATA OACI non initialisé");
  }
  EXPECT_EQ(open_error("world.pmtiles"), "dossier DATA OACI non initialisé");

  // `fonts` is a plain file: set-up fails and the cell stays empty.
  stdfs::create_directories(root / "blocked");
  write_bytes(root / "blocked" / "fonts", "x");
  auto err = init_oaci_data_dir(root / "blocked");
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "création dossier polices OACI: " + std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_FALSE(oaci_data_dir_cell());
  // The folder itself cannot be made (a file in its path).
  write_bytes(root / "file", "x");
  err = init_oaci_data_dir(root / "file" / "data");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->starts_with("création dossier DATA: ")) << *err;
  EXPECT_FALSE(oaci_data_dir_cell());

  // First start: the data folder with terrain and fonts and nothing else; a second start
  // changes nothing; another path does not replace the first.
  ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
  AppContext ctx(Endpoints::builtin());
  ASSERT_EQ(setup_oaci_data(ctx), std::nullopt);
  const auto data = root / "xdg" / "fr.skarvel.vfr" / "data";
  EXPECT_EQ(oaci_data_dir_cell(), data);
  EXPECT_EQ(listing(data), (std::vector<std::string>{"fonts", "terrain"}));
  EXPECT_EQ(stdfs::status(root / "xdg" / "fr.skarvel.vfr").permissions() & stdfs::perms::all, stdfs::perms::owner_all);
  ASSERT_EQ(setup_oaci_data(ctx), std::nullopt);
  EXPECT_EQ(listing(data), (std::vector<std::string>{"fonts", "terrain"}));
  ASSERT_EQ(init_oaci_data_dir(root / "other"), std::nullopt);
  EXPECT_EQ(oaci_data_dir(), data);

  // The warm-up thread builds the extents; a caller meanwhile waits for the same table.
  EXPECT_FALSE(country_extent("FR").empty());

  // Archive names from outside, then real archives.
  for (std::string bad : {"terrain/x.pmtiles", "a\\world.pmtiles", "..", ".", ""})
    EXPECT_EQ(open_error(bad), "nom de fichier DATA invalide: " + bad);
  EXPECT_EQ(open_error("absent.pmtiles"), "ouverture " + (data / "absent.pmtiles").string() + ": " +
                                              std::make_error_code(std::errc::no_such_file_or_directory).message());
  write_bytes(data / "broken.pmtiles", read_bytes(fixtures_dir() / "world-gzip.pmtiles").substr(0, 100));
  EXPECT_EQ(open_error("broken.pmtiles"), "lecture " + (data / "broken.pmtiles").string() + ": archive PMTiles trop courte");

  stdfs::copy_file(fixtures_dir() / "world-plain.pmtiles", data / "terrain_world_v1_terrarium.pmtiles");
  std::vector<std::future<std::shared_ptr<const pmtiles::Archive>>> first;
  for (int i = 0; i < 8; ++i)
    first.push_back(boost::asio::co_spawn(Runtime::get().io(), open_pmtiles_mmap("terrain_world_v1_terrarium.pmtiles"),
                                          boost::asio::use_future));
  auto a = first[0].get();
  for (std::size_t i = 1; i < first.size(); ++i) EXPECT_EQ(first[i].get()->size(), a->size());
  EXPECT_EQ(open_now("terrain_world_v1_terrarium.pmtiles"), a);  // one cached reader
  EXPECT_EQ(pmtiles_readers().by_name.size(), 1u);

  // An installation replaces the file: after the invalidation the new file is read, while
  // the reader still held stays usable.
  stdfs::copy_file(fixtures_dir() / "world-leaves.pmtiles", data / "staged");
  stdfs::rename(data / "staged", data / "terrain_world_v1_terrarium.pmtiles");
  EXPECT_EQ(open_now("terrain_world_v1_terrarium.pmtiles"), a);
  clear_pmtiles_readers();
  auto b = open_now("terrain_world_v1_terrarium.pmtiles");
  EXPECT_NE(b, a);
  EXPECT_EQ(b->header().internal_compression, 2);
  EXPECT_EQ(a->header().internal_compression, 1);
  EXPECT_TRUE(a->tile(0, 0, 0));

  stdfs::remove_all(root);
}

}  // namespace
}  // namespace skarvel::oaci_data::testing
