/*
 * Runs the map data and glyph routes on a real local server and looks at the raw answers. Each
 * test gets its own data folder, a server on a free port, and a fake glyph server that stands for
 * the download source. Requests go through send(), which opens a connection per call, and the
 * results are compared with the bytes on disk and with the number of requests the fake received.
 * The data_ready flag moves the routes between the states before and after set-up while the server
 * is running.
 */
#include "fixtures.hpp"
#include "oaci_data/routes/fonts.hpp"
#include "oaci_data/pmtiles.hpp"
#include "oaci_data/routes/routes.hpp"
#include "raw_client.hpp"
#include "server/server.hpp"
#include "tests/fakes/fake_http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace skarvel::oaci_data::testing {
namespace {

namespace stdfs = std::filesystem;
using server::testing::RawAnswer;
using server::testing::RawClient;
using server::testing::request;

// Lists folders as well as files, with paths relative to dir, so a forgotten temporary file or an
// empty font folder would show. Sorting is needed because directory iteration has no defined
// order.
std::vector<std::string> listing(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) out.push_back(stdfs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

class OaciRoutes : public ::testing::Test {
 protected:
  // Builds the folder before the server starts, so that a request finds all its files in place.
  void SetUp() override {
    root = fresh_dir("routes");
    data = root / "data";
    stdfs::create_directories(data / "fonts");
    stdfs::copy_file(fixtures_dir() / "world-gzip.pmtiles", data / "world.pmtiles");
    hundred.clear();
    // Byte i is the letter 'A' + i % 26, so a shifted range gives different text: byte 90 is 'M',
    // since 90 % 26 is 12.
    for (int i = 0; i < 100; ++i) hundred.push_back(static_cast<char>('A' + i % 26));
    write_bytes(data / "fr_peaks.geojson", hundred);
    write_bytes(data / "empty.geojson", "");
    // Lies beside the data folder under an extension the route accepts, so the check on the name
    // is what has to stop it.
    write_bytes(root / "secret.geojson", "outside the data folder");
    // A folder with the name of an archive, to show that existing is not enough to be served.
    stdfs::create_directories(data / "folder.pmtiles");

    OaciRouteContext ctx;
    // Called by the routes through this fixture, so a change of data_ready takes effect on a
    // running server.
    ctx.data_dir = [this]() -> std::optional<stdfs::path> {
      if (!data_ready) return std::nullopt;
      return data;
    };
    ctx.font_endpoint = glyphs.base_url();
    ctx.client = [] {
      // One client is shared by all the tests of the process, so connections it keeps may outlive
      // the fake server they were made to.
      static auto client = std::make_shared<HttpClient>();
      return client;
    };
    server::Router router;
    add_oaci_data_routes(router, ctx);
    server::ServerOptions options;
    // Port 0 lets the system pick a free one; send() asks the server which it got.
    options.port = 0;
    local = std::make_unique<server::Server>(std::move(router), options);
    local->start();
  }
  void TearDown() override { stdfs::remove_all(root); }

  // Each header line in headers must end with its own CR LF. The last argument tells the client
  // that a HEAD answer has no body, even though it announces a Content-Length.
  RawAnswer send(const std::string& method, const std::string& target, const std::string& headers = "") {
    RawClient c(local->port());
    return c.send(request(method, target, headers), method == "HEAD");
  }
  std::string world() const { return read_bytes(data / "world.pmtiles"); }

  stdfs::path root, data;
  std::string hundred;
  // Atomic because the test changes it while the server may be reading it from another thread.
  std::atomic<bool> data_ready{true};
  fakes::FakeHttpServer glyphs;
  // Declared last so that it is destroyed first: the routes call back into the members above. The
  // folder is already gone by then, as TearDown runs before the destructor.
  std::unique_ptr<server::Server> local;
};

// ---- /oaci-data/:file ----------------------------------------------------------------------

TEST_F(OaciRoutes, WholeArchiveWithItsHeaders) {
  // The query does not take part in finding the file.
  auto a = send("GET", "/oaci-data/world.pmtiles?v=12345");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, world());
  EXPECT_EQ(a.header("Content-Length"), std::to_string(world().size()));
  EXPECT_EQ(a.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
  // A whole answer carries no Content-Range, and data files, unlike glyphs, carry no
  // Cache-Control.
  EXPECT_FALSE(a.header("Content-Range"));
  EXPECT_FALSE(a.header("Cache-Control"));

  auto g = send("GET", "/oaci-data/fr_peaks.geojson");
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.header("Content-Type"), "application/geo+json");
  EXPECT_EQ(g.body, hundred);
}

TEST_F(OaciRoutes, ByteRanges) {
  const std::string w = world();
  const std::string size = std::to_string(w.size());
  // Positions are inclusive. An end past the file is clipped, so 90-500 gives bytes 90 to 99, and
  // a suffix longer than the file gives all of it, still as 206. A start at or past the end, an
  // empty suffix, several ranges, another unit or a capital in bytes= give 416. Blanks and plus
  // signs around the numbers are tolerated.
  struct Case {
    std::string file, range;
    int status;
    std::uint64_t first, last;  // for 206
  } const cases[] = {
      {"world.pmtiles", "bytes=0-16383", 206, 0, 16383},
      {"world.pmtiles", "bytes=127-", 206, 127, w.size() - 1},
      {"world.pmtiles", "bytes=-512", 206, w.size() - 512, w.size() - 1},
      {"fr_peaks.geojson", "bytes=0-", 206, 0, 99},
      {"fr_peaks.geojson", "bytes=90-500", 206, 90, 99},
      {"fr_peaks.geojson", "bytes=-500", 206, 0, 99},
      {"fr_peaks.geojson", " bytes= 5 - 9 ", 206, 5, 9},
      {"fr_peaks.geojson", "bytes=+5-+9", 206, 5, 9},
      {"fr_peaks.geojson", "bytes=-0", 416, 0, 0},
      {"fr_peaks.geojson", "bytes=100-", 416, 0, 0},
      {"fr_peaks.geojson", "bytes=150-200", 416, 0, 0},
      {"fr_peaks.geojson", "bytes=0-1,4-5", 416, 0, 0},
      {"fr_peaks.geojson", "Bytes=0-10", 416, 0, 0},
      {"fr_peaks.geojson", "items=0-10", 416, 0, 0},
      {"fr_peaks.geojson", "bytes=x-y", 416, 0, 0},
      {"empty.geojson", "bytes=0-", 416, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.range);
    auto a = send("GET", "/oaci-data/" + c.file, "Range: " + c.range + "\r\n");
    ASSERT_EQ(a.status, c.status);
    // The empty file needs no content of its own here, since its one case ends in 416 and does not
    // compare bytes.
    const std::string content = c.file == "world.pmtiles" ? w : hundred;
    if (c.status == 206) {
      EXPECT_EQ(a.body, content.substr(c.first, c.last - c.first + 1));
      EXPECT_EQ(a.header("Content-Length"), std::to_string(c.last - c.first + 1));
      EXPECT_EQ(a.header("Content-Range"), "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" +
                                               std::to_string(content.size()));
      EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
    } else {
      // The refusal is plain text and leaves out the range and cross-origin headers of a served
      // file.
      EXPECT_EQ(a.body, "range invalide");
      EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_FALSE(a.header("Content-Range"));
      EXPECT_FALSE(a.header("Access-Control-Allow-Origin"));
      EXPECT_FALSE(a.header("Accept-Ranges"));
    }
  }
  // An empty file satisfies no range, but asked for whole it is an ordinary 200 with length 0.
  auto e = send("GET", "/oaci-data/empty.geojson");
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.header("Content-Length"), "0");
  EXPECT_EQ(e.body, "");
}

TEST_F(OaciRoutes, RangesReadThePmtilesDirectoriesAsAReaderDoes) {
  // Header, then the root directory at the offset the header gives: the bytes of the file.
  auto head = send("GET", "/oaci-data/world.pmtiles", "Range: bytes=0-126\r\n");
  // The size has to be settled before parse_header reads the body: 0-126 inclusive is the 127
  // bytes of the header.
  ASSERT_EQ(head.status, 206);
  ASSERT_EQ(head.body.size(), 127u);
  auto archive = pmtiles::parse_header({reinterpret_cast<const std::uint8_t*>(head.body.data()), head.body.size()});
  auto root = send("GET", "/oaci-data/world.pmtiles",
                   "Range: bytes=" + std::to_string(archive.root_dir_offset) + "-" +
                       std::to_string(archive.root_dir_offset + archive.root_dir_length - 1) + "\r\n");
  EXPECT_EQ(root.body, world().substr(archive.root_dir_offset, archive.root_dir_length));
}

TEST_F(OaciRoutes, HeadAnswersTheHeadersWithoutBody) {
  // Covers a whole file, a valid range and a start past the 100 bytes, so HEAD is compared with
  // GET for 200, 206 and 416. The header comparison includes absence: a header missing from one
  // must be missing from the other.
  for (std::string range : {"", "Range: bytes=10-19\r\n", "Range: bytes=500-\r\n"}) {
    SCOPED_TRACE(range);
    auto get = send("GET", "/oaci-data/fr_peaks.geojson", range);
    auto head = send("HEAD", "/oaci-data/fr_peaks.geojson", range);
    EXPECT_EQ(head.status, get.status);
    EXPECT_EQ(head.body, "");
    for (const char* h : {"Content-Length", "Content-Type", "Content-Range", "Accept-Ranges", "Access-Control-Allow-Origin"})
      EXPECT_EQ(head.header(h), get.header(h)) << h;
  }
}

TEST_F(OaciRoutes, NamesThatLeaveTheDataFolderOrAreNotDataFiles) {
  // The checks run in order: the decoded name (400), the extension (403), then the file itself
  // (404). Escaped separators are refused because decoding comes before the check, and the
  // extension is compared with its case.
  struct Case {
    std::string target;
    int status;
    std::string body;
  } const cases[] = {
      {"/oaci-data/..%2Fsecret.geojson", 400, "fichier invalide"},
      {"/oaci-data/%2E%2E%2Fsecret.geojson", 400, "fichier invalide"},
      {"/oaci-data/..%5Csecret.geojson", 400, "fichier invalide"},
      {"/oaci-data/%2E%2E", 400, "fichier invalide"},
      {"/oaci-data/fonts%2FNoto.pmtiles", 400, "fichier invalide"},
      {"/oaci-data/%2Fetc%2Fpasswd", 400, "fichier invalide"},
      {"/oaci-data/C:world.pmtiles", 400, "fichier invalide"},
      {"/oaci-data/world.PMTILES", 403, "type de fichier refusé"},
      {"/oaci-data/oaci-data.json", 403, "type de fichier refusé"},
      {"/oaci-data/.pmtile", 403, "type de fichier refusé"},
      {"/oaci-data/absent.pmtiles", 404, "fichier absent"},
      {"/oaci-data/folder.pmtiles", 404, "fichier absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto a = send("GET", c.target);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
    // Of these refusals, the 400 is the one a page from another origin can read.
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), c.status == 400 ? std::optional<std::string>("*") : std::nullopt);
  }
  // A raw ".." segment matches no route, and the file outside is never served.
  auto raw = send("GET", "/oaci-data/../secret.geojson");
  EXPECT_NE(raw.status, 200);
  EXPECT_EQ(raw.body.find("outside"), std::string::npos);
}

TEST_F(OaciRoutes, BeforeSetUpAndForeignOrigins) {
  data_ready = false;
  auto a = send("GET", "/oaci-data/world.pmtiles");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, "DATA non initialisé");
  // A path that matches no route is a 404 even before set-up, because the handler is not reached.
  EXPECT_EQ(send("GET", "/oaci-data/../x").status, 404);
  EXPECT_EQ(send("GET", "/oaci-data/a%2Fb.pmtiles").status, 400);  // the name is checked first
  data_ready = true;

  // The origin is checked when one is sent. The other requests here send none and are served.
  auto foreign = send("GET", "/oaci-data/world.pmtiles", "Origin: https://example.com\r\n");
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, "origine refusée");
  EXPECT_EQ(send("GET", "/oaci-data/world.pmtiles", "Origin: skarvel-app://localhost\r\n").status, 200);
}

TEST_F(OaciRoutes, PreflightOfTheDataRoute) {
  // The answer grants Range and does not echo x-other. The permission may be kept for 86400
  // seconds, one day.
  auto a = send("OPTIONS", "/oaci-data/world.pmtiles",
                "Origin: skarvel-app://localhost\r\nAccess-Control-Request-Headers: range, x-other\r\n");
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(a.header("Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS");
  EXPECT_EQ(a.header("Access-Control-Allow-Headers"), "Range");
  EXPECT_EQ(a.header("Access-Control-Max-Age"), "86400");
  // Preflight belongs to the data route; the glyph route refuses the method.
  EXPECT_EQ(send("OPTIONS", "/oaci-fonts/Noto%20Sans%20Regular/0-255.pbf").status, 405);
}

// ---- /oaci-fonts/:font/:range ---------------------------------------------------------------

const std::string kGlyphs("\x0a\x15\x0a\x11Noto Sans Regular\x12\x07""0-255", 29);

TEST_F(OaciRoutes, PresentGlyphFileIsServedWithoutDownload) {
  stdfs::create_directories(data / "fonts" / "Noto Sans Regular");
  write_bytes(data / "fonts" / "Noto Sans Regular" / "0-255.pbf", kGlyphs);
  // An empty glyph file counts as present, so it is served and not fetched again.
  write_bytes(data / "fonts" / "Noto Sans Regular" / "256-511.pbf", "");
  auto a = send("GET", "/oaci-fonts/Noto%20Sans%20Regular/0-255.pbf");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, kGlyphs);
  EXPECT_EQ(a.header("Content-Type"), "application/x-protobuf");
  EXPECT_EQ(a.header("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
  auto empty = send("GET", "/oaci-fonts/Noto%20Sans%20Regular/256-511.pbf");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(glyphs.request_count(), 0u);
}

TEST_F(OaciRoutes, GlyphRequestsOutsideTheStore) {
  // The extension is tested first, then the font and range against fixed lists. That is why a
  // target without .pbf gives 400 even before set-up, while a valid glyph gives 403 there and not
  // the 503 of the data route. Names are matched with their case, and a list of fonts separated by
  // commas is not split.
  struct Case {
    std::string target;
    int status;
    std::string body;
    bool ready = true;
  } const cases[] = {
      {"/oaci-fonts/Noto%20Sans%20Regular/0-255", 400, "extension .pbf requise"},
      {"/oaci-fonts/Noto%20Sans%20Regular/0-255.PBF", 400, "extension .pbf requise"},
      {"/oaci-fonts/Noto%20Sans%20Regular/pbf", 400, "extension .pbf requise"},
      {"/oaci-fonts/Noto%20Sans%20Regular,Noto%20Sans%20Bold/0-255.pbf", 403, "police refusée"},
      {"/oaci-fonts/noto%20sans%20regular/0-255.pbf", 403, "police refusée"},
      {"/oaci-fonts/Noto%20Sans%20Regular/1024-1279.pbf", 403, "police refusée"},
      {"/oaci-fonts/..%2F..%2Fsecret/0-255.pbf", 403, "police refusée"},
      {"/oaci-fonts/Noto%20Sans%20Regular/..%2F0-255.pbf", 403, "police refusée"},
      {"/oaci-fonts/Noto%20Sans%20Regular/0-255.pbf", 403, "police refusée", false},
      {"/oaci-fonts/Noto%20Sans%20Regular/0-255", 400, "extension .pbf requise", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    data_ready = c.ready;
    auto a = send("GET", c.target);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_FALSE(a.header("Cache-Control"));
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), c.status == 400 ? std::optional<std::string>("*") : std::nullopt);
  }
  data_ready = true;
  // None of the refusals may reach the glyph server.
  EXPECT_EQ(glyphs.request_count(), 0u);
}

TEST_F(OaciRoutes, MissingGlyphIsDownloadedOnceAndKept) {
  // The space is escaped in the address asked of the server, while the folder on disk keeps it as
  // a plain space.
  glyphs.on("/fonts/Noto%20Sans%20Bold/8192-8447.pbf", fakes::ScriptedResponse{200, {}, kGlyphs});
  auto a = send("GET", "/oaci-fonts/Noto%20Sans%20Bold/8192-8447.pbf");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, kGlyphs);
  EXPECT_EQ(a.header("Cache-Control"), "public, max-age=31536000, immutable");
  ASSERT_EQ(glyphs.request_count(), 1u);
  EXPECT_EQ(glyphs.requests()[0].target, "/fonts/Noto%20Sans%20Bold/8192-8447.pbf");
  EXPECT_EQ(read_bytes(data / "fonts" / "Noto Sans Bold" / "8192-8447.pbf"), kGlyphs);
  // The exact listing also shows that no temporary file is left beside the glyph.
  EXPECT_EQ(listing(data / "fonts"), (std::vector<std::string>{"Noto Sans Bold", "Noto Sans Bold/8192-8447.pbf"}));
  EXPECT_EQ(send("GET", "/oaci-fonts/Noto%20Sans%20Bold/8192-8447.pbf").body, kGlyphs);
  // Still one request: the second answer came from the stored file.
  EXPECT_EQ(glyphs.request_count(), 1u);
}

// A failure of the glyph server is answered as the relays answer theirs: 502, readable by the
// page, a French text without the client's transport detail (that goes to the log).
TEST_F(OaciRoutes, FailedGlyphDownloadWritesNothingAndIsTriedAgain) {
  struct Case {
    const char* name;
    std::optional<fakes::ScriptedResponse> upstream;  // none: the fake's 404
    const char* body;
    const char* logged;
  };
  // The case without a scripted answer comes first, while nothing has been set for this path. For
  // the closed connection the expected log text stops after the colon, because the transport
  // detail that follows is not fixed.
  const Case cases[] = {
      {"404", std::nullopt, "police Noto Sans Italic 0-255: HTTP 404 Not Found",
       "[oaci fonts] police Noto Sans Italic 0-255: HTTP 404 Not Found"},
      {"503", fakes::ScriptedResponse{503, {}, "busy"}, "police Noto Sans Italic 0-255: HTTP 503 Service Unavailable",
       "[oaci fonts] police Noto Sans Italic 0-255: HTTP 503 Service Unavailable"},
      {"closed without answer", fakes::ScriptedResponse{.close_without_answer = true},
       "police Noto Sans Italic 0-255: serveur des polices injoignable",
       "[oaci fonts] police Noto Sans Italic 0-255: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t asked = glyphs.request_count();
    if (c.upstream) glyphs.on("/fonts/Noto%20Sans%20Italic/0-255.pbf", *c.upstream);
    ::testing::internal::CaptureStderr();
    auto a = send("GET", "/oaci-fonts/Noto%20Sans%20Italic/0-255.pbf");
    // The server runs in this process, so its log lines are caught here. The capture has to end
    // before the checks, or their own output would go into it.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.status, 502);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
    EXPECT_FALSE(a.header("Cache-Control"));
    EXPECT_NE(err.find(c.logged), std::string::npos) << err;
    // Not even the folder of the font may remain after a failure.
    EXPECT_TRUE(listing(data / "fonts").empty());
    // Asked again each time; a kept connection found closed is asked once more on a fresh one.
    EXPECT_GT(glyphs.request_count(), asked) << "nothing kept: asked again each time";
  }
}

TEST_F(OaciRoutes, ConcurrentRequestsForOneMissingGlyphShareOneDownload) {
  glyphs.on("/fonts/Noto%20Sans%20Regular/512-767.pbf",
            fakes::ScriptedResponse{200, {}, kGlyphs, std::chrono::milliseconds(300)});
  constexpr int kClients = 20;
  std::vector<std::future<RawAnswer>> answers;
  for (int i = 0; i < kClients; ++i)
    answers.push_back(std::async(std::launch::async, [this] { return send("GET", "/oaci-fonts/Noto%20Sans%20Regular/512-767.pbf"); }));
  for (auto& f : answers) {
    auto a = f.get();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, kGlyphs);
  }
  // A client that comes after the download finds the stored file, so the count stays at 1 whether
  // it waited or came late.
  EXPECT_EQ(glyphs.request_count(), 1u);
  EXPECT_EQ(listing(data / "fonts"),
            (std::vector<std::string>{"Noto Sans Regular", "Noto Sans Regular/512-767.pbf"}));
}

TEST_F(OaciRoutes, FontStoreCompleteness) {
  EXPECT_FALSE(fonts_installed(std::nullopt));
  EXPECT_FALSE(fonts_installed(data));
  int written = 0;
  for (auto font : GLYPH_FONTS)
    for (auto range : GLYPH_RANGES) {
      auto path = font_glyph_path(data, font, range);
      // The counter rises before the file is written, so at 15 there are 14 files on disk.
      if (++written == 15) {
        EXPECT_FALSE(fonts_installed(data));  // 14 of 15
        stdfs::create_directories(path);      // a folder in place of the last file
        EXPECT_FALSE(fonts_installed(data));
        // Takes the empty folder away again, since the write below needs that path for a file.
        stdfs::remove(path);
      }
      stdfs::create_directories(path.parent_path());
      write_bytes(path, "glyphs");
    }
  EXPECT_TRUE(fonts_installed(data));
  EXPECT_EQ(font_glyph_path(data, "Noto Sans Bold", "0-255"), data / "fonts" / "Noto Sans Bold" / "0-255.pbf");
  // A font outside the list throws, so no path is built from an unknown name.
  EXPECT_THROW((void)font_glyph_path(data, "Noto Sans", "0-255"), std::runtime_error);
}

}  // namespace
}  // namespace skarvel::oaci_data::testing
