/*
 * Sends raw HTTP requests to a local server carrying the relief routes and checks statuses,
 * headers, bodies and how many renders they cost. Each test starts its own service, either with a
 * scripted render whose text bodies name the tile and a running count, or with the default one
 * reading DEM1 files. Closing the script's gate holds renders in progress, so a test can line up
 * requests or invalidate before opening it. The data folder is shared by the whole program, so
 * files and open archive readers are cleared before each test.
 */
#include "fixtures.hpp"
#include "oaci_data/data_dir.hpp"
#include "oaci_data/readers.hpp"
#include "raw_client.hpp"
#include "relief_fixtures.hpp"
#include "server/server.hpp"
#include "terrain/routes/relief_routes.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace skarvel::terrain::testing {
namespace {

namespace stdfs = std::filesystem;
using server::testing::RawAnswer;
using server::testing::RawClient;
using server::testing::request;

// The data folder cell is set once for this program.
const stdfs::path& data_dir() {
  // If the setup throws, the static stays uninitialised and the next call tries again.
  static const stdfs::path dir = [] {
    auto root = oaci_data::testing::fresh_dir("relief-routes");
    auto err = oaci_data::init_oaci_data_dir(root / "data");
    if (err) throw std::runtime_error(*err);
    return root / "data";
  }();
  return dir;
}

// A render stand-in: counts its calls, can hold them at a gate, or fail.
struct ScriptedRender {
  // Guards the counters and the gate while server threads render. Tests read `calls` without it
  // only once the answers they wait for have arrived.
  std::mutex m;
  std::condition_variable cv;
  bool gate_open = true;
  // Renders that have entered and not yet passed the gate, so those blocked on it are counted.
  int running = 0;
  int calls = 0;
  std::string fail;

  // The lock is given up only while waiting at the gate. The notification wakes `wait_running`,
  // and `running` drops before the throw so that a failed render leaves the count right.
  ReliefTilePair operator()(std::uint32_t z, std::uint32_t x, std::uint32_t y) {
    std::unique_lock lock(m);
    ++calls;
    ++running;
    cv.notify_all();
    cv.wait(lock, [&] { return gate_open; });
    --running;
    if (!fail.empty()) throw std::runtime_error(fail);
    // `calls` is read after the gate, so the number is the total started by then, not this call's
    // own rank: four renders held together, with no later one, would all end in #4.
    const std::string id = std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + "#" + std::to_string(calls);
    return {"T:" + id, "H:" + id};
  }
  void close() {
    std::lock_guard lock(m);
    gate_open = false;
  }
  void open() {
    std::lock_guard lock(m);
    gate_open = true;
    cv.notify_all();
  }
  // Waits for exactly n renders at the gate and gives up after 10 seconds with false, so a render
  // that never starts fails the assertion instead of blocking here.
  bool wait_running(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return running == n; });
  }
};

class ReliefRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)data_dir();
    // Earlier tests leave cells and world archives in the shared folder. Removing a file that does
    // not exist is not an error.
    for (const auto& e : stdfs::directory_iterator(data_dir() / "terrain")) stdfs::remove(e.path());
    stdfs::remove(data_dir() / "terrain_world_v1_terrarium.pmtiles");
    stdfs::remove(data_dir() / "terrain_world_v1_hypsometric.pmtiles");
    // Open readers outlive the files they came from, so without this a test could be answered from
    // an archive already deleted.
    oaci_data::clear_pmtiles_readers();
  }

  // The sources are lambdas over the fixture's members, so a test may change `installed` after
  // starting and before its next request.
  void start(bool scripted) {
    dem = std::make_unique<DemTileCache>(oaci_data::oaci_data_dir_cell);
    ReliefServiceOptions options;
    options.sources.dem = dem.get();
    options.sources.installed = [this] { return installed; };
    // Only FR has an extent: a closed ring from 5 to 8° E and 44 to 47° N, which encloses the cell
    // (45, 6).
    options.sources.extent = [this](const std::string& code) -> std::optional<oaci_data::Extent> {
      if (code != "FR") return std::nullopt;
      oaci_data::Polygon p;
      p.exterior = {{5, 44}, {8, 44}, {8, 47}, {5, 47}, {5, 44}};
      return oaci_data::Extent{p};
    };
    // The explicit reference return type matters: without it the lambda would return a copy of the
    // whole 4320 × 2160 grid.
    options.sources.world = [this]() -> const std::variant<WorldRelief, std::string>& { return world; };
    if (scripted)
      options.render = [this](const RenderSources&, std::uint32_t z, std::uint32_t x, std::uint32_t y) {
        // Called through `this` because the script holds a mutex and cannot be copied, and because
        // the tests must see the same counters.
        return script(z, x, y);
      };
    service = ReliefService::create(std::move(options));
    server::Router router;
    add_relief_routes(router, ReliefRouteContext{service});
    server::ServerOptions so;
    // Port 0 lets the system pick a free port, which `get` then asks the server for.
    so.port = 0;
    local = std::make_unique<server::Server>(std::move(router), so);
    local->start();
  }

  // Opens a new connection for each call, so the parallel tests can call it from several threads
  // without sharing a client.
  RawAnswer get(const std::string& target, const std::string& method = "GET") {
    RawClient c(local->port());
    return c.send(request(method, target), method == "HEAD");
  }

  // Members are destroyed in reverse order, so the server goes first, then the fixture's hold on
  // the service, and only then the DEM cache, script and world grid they refer to.
  std::vector<InstalledRelief> installed;
  std::variant<WorldRelief, std::string> world = flat_world(1000);
  ScriptedRender script;
  std::unique_ptr<DemTileCache> dem;
  std::shared_ptr<ReliefService> service;
  std::unique_ptr<server::Server> local;
};

TEST_F(ReliefRoutes, StatusAndTextTable) {
  start(true);
  // Rows run in order against one service, so the number after # is the render count so far:
  // 6/33/22 makes #1, its terrarium half and the +22 spelling reuse it, and 12/2100/1450 makes #2.
  // Several refusals sit just past a limit: 4294967296 is 2^32, and at z 3 the indices end at 7.
  struct Case {
    const char* target;
    int status;
    const char* body;  // null: the rendered image
  } cases[] = {
      {"/dem/terrarium/5/3/4.PNG", 400, "extension .png requise"},
      {"/dem/terrarium/5/3/png", 400, "extension .png requise"},
      {"/dem/terrarium/5/3/.png", 400, "y invalide"},
      {"/dem/terrarium/5/3/-4.png", 400, "y invalide"},
      {"/dem/terrarium/5/3/+.png", 400, "y invalide"},
      {"/dem/terrarium/5/3/4x.png", 400, "y invalide"},
      {"/dem/terrarium/5/3/4294967296.png", 400, "y invalide"},
      {"/dem/terrarium/13/0/0.png", 400, "coordonnées XYZ invalides"},
      {"/dem/terrarium/3/8/0.png", 400, "coordonnées XYZ invalides"},
      {"/dem/terrarium/3/0/8.png", 400, "coordonnées XYZ invalides"},
      {"/dem/terrarium/a/0/0.png", 400, "paramètre de chemin invalide"},
      {"/dem/terrarium/6/-1/0.png", 400, "paramètre de chemin invalide"},
      {"/dem/terrarium/6/4294967296/0.png", 400, "paramètre de chemin invalide"},
      {"/dem/hypsometric/4/8/5.png", 503, "relief mondial précalculé indisponible"},
      {"/dem/terrarium/0/0/0.png", 503, "relief mondial précalculé indisponible"},
      {"/dem/hypsometric/6/33/22.png?v=abc", 200, "H:6/33/22#1"},
      {"/dem/terrarium/6/33/22.png", 200, "T:6/33/22#1"},       // the same render's pair
      {"/dem/terrarium/12/2100/1450.png", 200, "T:12/2100/1450#2"},
      {"/dem/terrarium/6/33/+22.png", 200, "T:6/33/22#1"},
  };
  for (const auto& c : cases) {
    auto a = get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    if (c.status == 200) {
      // Compares the whole list in order, so an extra or moved header also fails.
      EXPECT_EQ(a.header_names(), (std::vector<std::string>{"Content-Type", "Cache-Control", "Access-Control-Allow-Origin",
                                                            "Content-Length"}))
          << c.target;
      EXPECT_EQ(a.header("Content-Type"), "image/png");
      EXPECT_EQ(a.header("Cache-Control"), "public, max-age=31536000, immutable");
    } else {
      EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8") << c.target;
      // A refusal (400) is readable by the page; the others carry no CORS header.
      EXPECT_EQ(a.header("Access-Control-Allow-Origin"), c.status == 400 ? std::optional<std::string>("*") : std::nullopt)
          << c.target;
    }
  }
  // Neither the refusals nor the 503 answers reached the render.
  EXPECT_EQ(script.calls, 2);
  auto head = get("/dem/terrarium/6/33/22.png", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST_F(ReliefRoutes, TwentyRequestsShareOneRender) {
  start(true);
  // The gate closes before any request leaves, so the first render cannot finish before the others
  // arrive. Odd and even requests ask for different images of one tile, which a single render
  // supplies as a pair.
  script.close();
  std::vector<std::future<RawAnswer>> answers;
  for (int i = 0; i < 20; ++i)
    answers.push_back(std::async(std::launch::async, [this, i] {
      return get(i % 2 ? "/dem/terrarium/8/132/91.png" : "/dem/hypsometric/8/132/91.png");
    }));
  ASSERT_TRUE(script.wait_running(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let every request join
  script.open();
  for (int i = 0; i < 20; ++i) {
    auto a = answers[i].get();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, i % 2 ? "T:8/132/91#1" : "H:8/132/91#1");
  }
  // A request arriving after the gate opened would also get #1, from the kept pair, so this count
  // holds even if one was slow to join.
  EXPECT_EQ(script.calls, 1);
  EXPECT_EQ(service->renders_started(), 1u);
  EXPECT_EQ(service->renders_in_flight(), 0u);
}

TEST_F(ReliefRoutes, AFifthRenderWaitsForAPermit) {
  start(true);
  script.close();
  std::vector<std::future<RawAnswer>> answers;
  // Five different x values, so no request can share another's render and each needs its own
  // permit.
  for (int i = 0; i < 5; ++i)
    answers.push_back(std::async(std::launch::async, [this, i] { return get("/dem/terrarium/7/" + std::to_string(i) + "/0.png"); }));
  ASSERT_TRUE(script.wait_running(4));
  // Polls for at most 50 × 20 ms, about one second, since the fifth request never enters the
  // script and `wait_running` cannot see it.
  for (int i = 0; i < 50 && service->limiter().waiting() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(service->limiter().waiting(), 1u);
  EXPECT_EQ(service->limiter().available(), 0u);
  {
    std::lock_guard lock(script.m);
    EXPECT_EQ(script.calls, 4);  // the fifth job has not started
  }
  // The gate stays open, so the fifth render passes straight through once one of the four gives
  // back its permit.
  script.open();
  for (auto& f : answers) EXPECT_EQ(f.get().status, 200);
  EXPECT_EQ(script.calls, 5);
  EXPECT_EQ(service->limiter().available(), 4u);
}

TEST_F(ReliefRoutes, AFailedRenderAnswersEveryWaiterAndIsNotKept) {
  start(true);
  script.fail = "PNG refusé";
  script.close();
  std::vector<std::future<RawAnswer>> answers;
  for (int i = 0; i < 5; ++i)
    answers.push_back(std::async(std::launch::async, [this] { return get("/dem/terrarium/9/10/10.png"); }));
  ASSERT_TRUE(script.wait_running(1));
  // The pause matters for the count here: a failure is not kept, so a request arriving after it
  // would start a render of its own and raise `calls` above 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  script.open();
  for (auto& f : answers) {
    auto a = f.get();
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, "rendu du relief: PNG refusé");
  }
  // Changed without the lock, which works because all five answers are in and no render is reading
  // it.
  script.fail.clear();
  EXPECT_EQ(get("/dem/terrarium/9/10/10.png").status, 200);
  EXPECT_EQ(script.calls, 2);
  EXPECT_EQ(service->renders_in_flight(), 0u);
  // The failed render gave its permit back too.
  EXPECT_EQ(service->limiter().available(), 4u);
}

TEST_F(ReliefRoutes, RenderInProgressDuringInvalidationIsDeliveredButNotKept) {
  start(true);
  script.close();
  auto first = std::async(std::launch::async, [this] { return get("/dem/terrarium/8/1/1.png"); });
  ASSERT_TRUE(script.wait_running(1));
  // The render is known to be at the gate, so it starts before the invalidation and ends after it,
  // the order in which an outdated pair could otherwise be stored.
  service->invalidate();
  script.open();
  EXPECT_EQ(first.get().body, "T:8/1/1#1");
  EXPECT_EQ(get("/dem/terrarium/8/1/1.png").body, "T:8/1/1#2");  // rendered again
  EXPECT_EQ(get("/dem/terrarium/8/1/1.png").body, "T:8/1/1#2");  // then kept
  EXPECT_EQ(script.calls, 2);
}

TEST_F(ReliefRoutes, InvalidationServesTheReplacedReliefTile) {
  start(false);
  installed = {{"FR", "", ""}};
  // A flat plane makes every interpolated pixel equal `base`, so the expected colour is simple:
  // 200 + 32768 = 128 × 256 + 200, and 300 + 32768 = 129 × 256 + 44.
  auto write_cell = [](double base) {
    std::ofstream(data_dir() / "terrain" / dem_tile_file_name(45, 6), std::ios::binary)
        << plane_tile(45, 6, 100, 101, 101, {base, 0, 0});
  };
  write_cell(200);
  // Pixel (128, 128) of z 8, x 132, y 91 lies in the cell (45, 6).
  auto centre = [&] { return pixel(decode_png_rgb(get("/dem/terrarium/8/132/91.png").body), 128, 128); };
  EXPECT_EQ(centre(), (std::array<std::uint8_t, 3>{128, 200, 0}));
  write_cell(300);
  EXPECT_EQ(centre(), (std::array<std::uint8_t, 3>{128, 200, 0}));  // cached until invalidated
  service->invalidate();
  EXPECT_EQ(centre(), (std::array<std::uint8_t, 3>{129, 44, 0}));   // 300 m
  EXPECT_EQ(pixel(decode_png_rgb(get("/dem/hypsometric/8/132/91.png").body), 128, 128), hypsometric_rgb(300));
  // One render for 200 m and one for 300 m; the hypsometric request used the second half of the
  // latter.
  EXPECT_EQ(service->renders_started(), 2u);
}

TEST_F(ReliefRoutes, WorldArchivesServeLowZoomsAndAreReopenedAfterInvalidation) {
  start(true);
  const auto& fx = oaci_data::testing::fixtures();
  const auto& tile = fx.tiles.at(1);
  const std::string target = "/dem/terrarium/" + std::to_string(tile.z) + "/" + std::to_string(tile.x) + "/" +
                             std::to_string(tile.y) + ".png";
  stdfs::copy_file(oaci_data::testing::fixtures_dir() / "world-plain.pmtiles",
                   data_dir() / "terrain_world_v1_terrarium.pmtiles");
  auto a = get(target);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body.size(), tile.length);  // the plain archive stores tiles uncompressed
  // Only the terrarium archive was copied, so the other style of the same tile is refused.
  EXPECT_EQ(get("/dem/hypsometric/" + std::to_string(tile.z) + "/" + std::to_string(tile.x) + "/" +
                std::to_string(tile.y) + ".png").status,
            503);
  // A tile missing from an archive that is present gets the same 503, not a render.
  const auto absent = fx.absent.at(0);
  EXPECT_EQ(get("/dem/terrarium/" + std::to_string(absent.z) + "/" + std::to_string(absent.x) + "/" +
                std::to_string(absent.y) + ".png").status,
            503);

  // Replaced by the gzip archive: the open reader is kept until the relief is invalidated.
  stdfs::remove(data_dir() / "terrain_world_v1_terrarium.pmtiles");
  stdfs::copy_file(oaci_data::testing::fixtures_dir() / "world-gzip.pmtiles",
                   data_dir() / "terrain_world_v1_terrarium.pmtiles");
  EXPECT_EQ(get(target).body, a.body);
  invalidate_relief_caches();
  auto b = get(target);
  EXPECT_EQ(b.status, 200);
  EXPECT_NE(b.body, a.body);  // stored gzip-compressed in that archive, answered as stored
  EXPECT_EQ(script.calls, 0);
}

TEST_F(ReliefRoutes, CountryArchivesTheCountryUnderTheTileFirst) {
  start(true);
  auto archive = [](const std::string& name, std::uint32_t x, std::uint32_t y, const std::string& bytes) {
    // Each archive holds one tile at z 6 whose bytes are plain text, so the answer's body names
    // the archive it came from.
    std::ofstream(data_dir() / name, std::ios::binary) << single_tile_pmtiles(6, x, y, bytes) << "";
  };
  // z6 (32, 22): 0 to 5.6° E, 45.1 to 48.9° N, centre in France only. z6 (24, 22): Atlantic.
  archive("ch_t.pmtiles", 32, 22, "CH-32");
  archive("fr_t.pmtiles", 32, 22, "FR-32");
  archive("ch_t2.pmtiles", 24, 22, "CH-24");
  archive("fr_t2.pmtiles", 24, 22, "FR-24");
  // CH is listed first yet FR answers, and below FR is listed first yet CH answers, so list order
  // does not decide.
  installed = {{"CH", "ch_t.pmtiles", ""}, {"FR", "fr_t.pmtiles", "fr_h_missing.pmtiles"}};
  EXPECT_EQ(get("/dem/terrarium/6/32/22.png").body, "FR-32");
  installed = {{"FR", "fr_t2.pmtiles", ""}, {"CH", "ch_t2.pmtiles", ""}};
  EXPECT_EQ(get("/dem/terrarium/6/24/22.png").body, "CH-24");  // neither holds the centre: by code
  // A missing archive or an empty name passes to the next candidate, then to a render.
  installed = {{"BE", "absent.pmtiles", ""}, {"FR", "fr_t.pmtiles", ""}};
  EXPECT_EQ(get("/dem/terrarium/6/32/22.png").body, "FR-32");
  // Both hypsometric names are empty, so this is the first request here to reach the script, hence
  // #1.
  EXPECT_EQ(get("/dem/hypsometric/6/32/22.png").body, "H:6/32/22#1");
  EXPECT_EQ(script.calls, 1);
  // `SetUp` does not remove country archives, so they are deleted here.
  for (const char* f : {"ch_t.pmtiles", "fr_t.pmtiles", "ch_t2.pmtiles", "fr_t2.pmtiles"}) stdfs::remove(data_dir() / f);
}

}  // namespace
}  // namespace skarvel::terrain::testing
