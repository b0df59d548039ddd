// The staging route through the real local server: the origin guard, the body limit, the
// answers; then save_pdf through the dispatcher with the test host's scripted save dialog.
#include "app/assembly.hpp"
#include "core/dispatch.hpp"
#include "core/app_context.hpp"
#include "core/endpoints.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "pdf_staging/pdf_staging.hpp"
#include "pdf_staging/store.hpp"
#include "raw_client.hpp"
#include "server/server.hpp"
#include "testhost/fake_platform.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>
#include <filesystem>
#include <future>

namespace skarvel::pdf_staging {
namespace {

namespace stdfs = std::filesystem;
using server::testing::RawAnswer;
using server::testing::RawClient;
using server::testing::request;

// Each test gets its own server, but the staged documents live in a store shared by the whole
// process. Document numbers are therefore compared with the first one obtained, not with fixed
// values.
class PdfStagingRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    server::ServerOptions options;
    // Port 0 lets the system pick a free port, so runs do not collide. The clients read the real
    // one back from port().
    options.port = 0;
    local = std::make_unique<server::Server>(build_tile_router(Endpoints::builtin()), options);
    local->start();
  }
  // The headers argument replaces the default as a whole, so a caller that passes only Origin
  // sends no Content-Type. Each header line must carry its own CRLF.
  RawAnswer post(const std::string& body, const std::string& headers = "Content-Type: application/pdf\r\n") {
    RawClient c(local->port());
    return c.send(request("POST", "/pdf-staging", headers, body));
  }
  static std::uint64_t id_of(const RawAnswer& a) {
    return json::parse(a.body).as_object().at("id").to_number<std::uint64_t>();
  }
  std::unique_ptr<server::Server> local;
};

TEST_F(PdfStagingRoute, StagesPdfBodiesAndRefusesTheRest) {
  // Five bytes are the shortest accepted body: the check looks at the signature with its dash, not
  // at the rest of the document.
  auto a = post("%PDF-");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "application/json");
  EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
  const auto first = id_of(a);
  EXPECT_EQ(a.body, "{\"id\":" + std::to_string(first) + "}");
  // The declared type plays no part in the decision. The bytes above 0x7F must also come back
  // unchanged when the document is taken below.
  EXPECT_EQ(id_of(post("%PDF-1.7\n%binary\x80\x81", "Content-Type: text/plain\r\n")), first + 1);

  // In turn: one byte short, empty, wrong fifth character, wrong case, and a signature that does
  // not start at the first byte.
  for (const char* body : {"%PDF", "", "%PDF+1.7", "%pdf-1.7", " %PDF-1.7"}) {
    auto r = post(body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, "PDF attendu") << body;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  }
  // Refusals use no number.
  EXPECT_EQ(id_of(post("%PDF-2.0")), first + 2);
  // Taking through the free function what was posted over HTTP shows that both use the same store.
  EXPECT_EQ(take_staged_pdf(first + 1), "%PDF-1.7\n%binary\x80\x81");
}

TEST_F(PdfStagingRoute, PreflightGuardAndMethods) {
  RawClient c(local->port());
  auto p = c.send(request("OPTIONS", "/pdf-staging", "Origin: skarvel-app://localhost\r\n"));
  EXPECT_EQ(p.status, 204);
  EXPECT_EQ(p.body, "");
  EXPECT_EQ(p.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(p.header("Access-Control-Allow-Methods"), "POST, OPTIONS");
  EXPECT_EQ(p.header("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(p.header("Access-Control-Max-Age"), "86400");

  auto foreign = post("%PDF-1.7", "Origin: https://example.com\r\n");
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, "origine refusée");
  EXPECT_EQ(post("%PDF-1.7", "Origin: skarvel-app://localhost\r\n").status, 200);
  RawClient g(local->port());
  auto get = g.send(request("GET", "/pdf-staging"));
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.header("Allow"), "POST, OPTIONS");
}

TEST_F(PdfStagingRoute, TheBodyLimitIs256MiB) {
  // One byte over the limit is refused from its length, before any body byte is read.
  RawClient over(local->port());
  // Only five body bytes are sent, so a server that waited for the announced length would not
  // answer and the read below would not get its 413.
  over.write("POST /pdf-staging HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
             std::to_string(kPdfStagingBodyLimit + 1) + "\r\n\r\n%PDF-");
  EXPECT_EQ(over.read().status, 413);

  // Exactly the limit is staged; the client streams it in pieces.
  RawClient exact(local->port());
  exact.write("POST /pdf-staging HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
              std::to_string(kPdfStagingBodyLimit) + "\r\n\r\n");
  // The limit must be a whole multiple of this 1 MiB chunk, or the last write would send more than
  // the announced Content-Length.
  std::string chunk(1 << 20, 'x');
  chunk.replace(0, 5, "%PDF-");
  for (std::size_t sent = 0; sent < kPdfStagingBodyLimit; sent += chunk.size()) {
    exact.write(chunk);
    // Only the first chunk carries the signature. Later ones are pure filler, which is why the
    // document starts with "%PDF-xxx".
    if (sent == 0) chunk.replace(0, 5, "xxxxx");
  }
  auto a = exact.read();
  ASSERT_EQ(a.status, 200) << a.body;
  // Taking the document also removes it, so this very large body does not stay in the shared store
  // during later tests.
  auto bytes = take_staged_pdf(id_of(a));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), kPdfStagingBodyLimit);
  EXPECT_EQ(bytes->substr(0, 8), "%PDF-xxx");
}

// ---- save_pdf with the scripted dialog ------------------------------------------------------

struct Answer {
  // True for a resolved command, false for a rejected one. The text is JSON in both cases, so a
  // string answer includes its quotes.
  bool ok;
  std::string text;
};
class Capture final : public Responder {
 public:
  // A promise accepts one value only, so a command that answered twice would raise an exception
  // here.
  std::promise<Answer> done;
  // The get requires the reply to hold a JSON value; another alternative of the variant would
  // throw.
  void resolve(CommandReply reply) override { done.set_value({true, json::write(std::get<boost::json::value>(reply))}); }
  void reject(boost::json::value e) override { done.set_value({false, json::write(e)}); }
};

class SavePdf : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = stdfs::temp_directory_path() / ("skarvel-save-pdf-" + std::to_string(::getpid()));
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
  }
  void TearDown() override { stdfs::remove_all(dir); }
  // Sends the command through the dispatcher as the page would, then blocks until the responder is
  // answered. The future is obtained before the dispatch because the answer may come from another
  // thread or before invoke_dispatch returns.
  Answer save(std::uint64_t id, const std::string& name = "carte.pdf") {
    boost::json::object args;
    args["defaultName"] = name;
    args["stagedId"] = id;
    auto cap = std::make_shared<Capture>();
    auto fut = cap->done.get_future();
    EXPECT_TRUE(invoke_dispatch(ctx, table, {"save_pdf", boost::json::value(std::move(args)), cap}));
    return fut.get();
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    // Directory iteration has no guaranteed order, hence the sort before names are compared.
    for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string quoted(const std::string& s) { return json::write(boost::json::value(s)); }

  // The scripted platform's stand-in main thread lives as long as the process.
  static testhost::FakePlatform& shared_platform() {
    static auto* p = new testhost::FakePlatform();
    return *p;
  }
  // The default names of the dialogs opened so far.
  std::vector<std::string> dialogs() {
    std::vector<std::string> out;
    // The platform is shared between tests, so its journal keeps growing. Tests compare the count
    // before and after a save instead of expecting an absolute number.
    const auto journal = json::parse(platform.journal_json());
    for (const auto& d : journal.as_object().at("dialogs").as_array())
      out.emplace_back(d.as_string());
    return out;
  }
  // Declared before ctx because members are initialised in declaration order and ctx takes this
  // object's address.
  testhost::FakePlatform& platform = shared_platform();
  AppContext ctx{Endpoints::builtin(), &platform};
  const CommandTable table = build_command_table();
  stdfs::path dir;
};

const std::string kGone = R"("PDF introuvable ou expiré : relancez la génération.")";

TEST_F(SavePdf, WritesTheDocumentWhereThePilotChooses) {
  // The explicit length of 18 keeps the bytes after the embedded NUL; without it the string would
  // stop at nine characters.
  const std::string doc = std::string("%PDF-1.7\n\0\xff binary", 18);
  const auto target = (dir / "carte.pdf").string();
  platform.set_next_dialog_answer(target);
  const auto opened = dialogs().size();
  // The path part of the requested name is dropped for the dialog's proposal. The file itself goes
  // where the dialog answers, whatever name was asked for.
  auto a = save(stage_pdf(doc), "../vols/LFPN carte.pdf");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, quoted(target));
  EXPECT_EQ(fs::read_file(target), doc);
  EXPECT_EQ(listing(), (std::vector<std::string>{"carte.pdf"}));  // no temporary file left
  ASSERT_EQ(dialogs().size(), opened + 1);
  EXPECT_EQ(dialogs().back(), "LFPN carte.pdf");

  // Saving over an existing, longer file replaces its whole content.
  fs::write_file_atomic(target, std::string(4096, 'o'));
  // No new dialog answer is scripted here: this save relies on the one set above still applying.
  a = save(stage_pdf("%PDF-2"));
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(fs::read_file(target), "%PDF-2");
}

TEST_F(SavePdf, UnknownTakenOrCancelledDocumentsAreGone) {
  const auto opened = dialogs().size();
  EXPECT_EQ(save(987654321).text, kGone);
  EXPECT_EQ(dialogs().size(), opened);  // no dialog opened

  // Nullopt plays a cancelled dialog. That resolves with null rather than rejecting, yet the
  // document is used up, so a second save of the same number is refused.
  platform.set_next_dialog_answer(std::nullopt);
  const auto id = stage_pdf("%PDF-1.7");
  auto a = save(id);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
  auto again = save(id);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, kGone);
  EXPECT_TRUE(listing().empty());
}

TEST_F(SavePdf, AFailedWriteKeepsTheExistingFileAndAnswersTheSystemText) {
  const auto target = dir / "carte.pdf";
  fs::write_file_atomic(target, "ancienne carte");
  platform.set_next_dialog_answer(target.string());

  // A file size limit makes the write fail part-way, as a full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  // The default action of SIGXFSZ would end the process; with the signal ignored, the write
  // returns EFBIG instead.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered, so it can be raised again without privileges. At 1024 bytes it
  // stops the 8197-byte document part-way. The limit covers the whole process, so it is put back
  // straight after the save, before anything else writes.
  rlimit small = old;
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto a = save(stage_pdf("%PDF-" + std::string(8192, 'x')));
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, quoted(std::system_category().message(EFBIG)));
  // Both checks are needed: the old content shows that the target was not opened for writing
  // directly, and the listing shows that the partial temporary file was removed.
  EXPECT_EQ(fs::read_file(target), "ancienne carte");
  EXPECT_EQ(listing(), (std::vector<std::string>{"carte.pdf"}));

  // A folder that does not exist.
  platform.set_next_dialog_answer((dir / "absent" / "carte.pdf").string());
  // The missing parent folder is not created; the system's own text for ENOENT reaches the page.
  a = save(stage_pdf("%PDF-1.7"));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, quoted(std::system_category().message(ENOENT)));
}

}  // namespace
}  // namespace skarvel::pdf_staging
