/*
 * Gives the tests typed access to the fixture archives and a few file helpers. The record is
 * parsed from fixtures.json on the first call of fixtures() and shared by reference afterwards.
 * Paths in it are bare file names, to be joined to fixtures_dir().
 */
#include "fixtures.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"

#include <boost/json.hpp>

#include <unistd.h>

#include <fstream>

namespace skarvel::oaci_data::testing {

std::filesystem::path fixtures_dir() { return OACI_FIXTURES_DIR; }

const Fixtures& fixtures() {
  // The static initialiser runs once, even with concurrent callers. If reading or parsing throws,
  // nothing is kept and the next call tries again.
  static const Fixtures f = [] {
    Fixtures out;
    auto doc = json::parse(fs::read_file(fixtures_dir() / "fixtures.json")).as_object();
    for (const auto& a : doc.at("archives").as_array()) {
      const auto& o = a.as_object();
      out.archives.push_back({std::string(o.at("file").as_string()), o.at("size").to_number<std::uint64_t>(),
                              o.at("internalCompression").to_number<int>(), o.at("tileCompression").to_number<int>(),
                              o.at("supportLayer").as_bool(), o.at("tileEntries").to_number<std::uint64_t>(),
                              o.at("tileContents").to_number<std::uint64_t>(),
                              o.at("addressedTiles").to_number<std::uint64_t>(), o.at("leafCount").to_number<int>()});
    }
    // One reader serves both lists. An entry without "sha256" or "length" keeps the defaults, an
    // empty string and 0.
    auto tiles = [](const boost::json::array& list) {
      std::vector<FixtureTile> v;
      for (const auto& t : list) {
        const auto& o = t.as_object();
        FixtureTile ft;
        ft.z = o.at("z").to_number<int>();
        ft.x = o.at("x").to_number<std::uint32_t>();
        ft.y = o.at("y").to_number<std::uint32_t>();
        if (auto* s = o.if_contains("sha256")) ft.sha256 = std::string(s->as_string());
        if (auto* l = o.if_contains("length")) ft.length = l->to_number<std::size_t>();
        v.push_back(ft);
      }
      return v;
    };
    out.tiles = tiles(doc.at("tiles").as_array());
    out.absent = tiles(doc.at("absent").as_array());
    return out;
  }();
  return f;
}

std::string read_bytes(const std::filesystem::path& path) { return fs::read_file(path); }

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes can be read back as
  // soon as the call returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path fresh_dir(const std::string& tag) {
  // Process id and counter keep names apart: two calls with tag "a" in process 12 end in "12-a-1"
  // and "12-a-2".
  static int counter = 0;
  auto dir = std::filesystem::temp_directory_path() /
             ("skarvel-oaci-" + std::to_string(::getpid()) + "-" + tag + "-" + std::to_string(++counter));
  // A process id can be reused, so a folder left by an earlier run may bear the same name.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace skarvel::oaci_data::testing
