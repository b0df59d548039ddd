// "/sia/supaip/:year/:seq" and "/sia/supaip-pdf/:year/:seq": documents of the SIA's site, their
// text through the helper process, the 24-hour cache of texts.
#include "supaip_fixture.hpp"

#include "core/json.hpp"
#include "pdf_maker.hpp"
#include "sia/pdf_text.hpp"
#include "sia/supaip_routes.hpp"

#include <filesystem>
#include <functional>
#include <fstream>

namespace skarvel::sia::testing {
namespace {

using fakes::ScriptedResponse;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kPdfPath = "/media/store/documents/file/s/u/sup_2026_045.pdf";
const std::string kUnsupported = "Lecture du PDF impossible (format non pris en charge).";

// Two pages; on the first, each line lies above the one drawn before it.
std::string supplement_pdf() {
  return make_text_pdf({{"ZONE R 45 A", "Limites : SFC / FL 065", "Activation (NOTAM)"}, {"Page 2"}});
}
// Each page ends with a form feed.
const std::string kSupplementText = "ZONE R 45 A\nLimites : SFC / FL 065\nActivation (NOTAM)\n\fPage 2\n\f";

class SupAipRoutes : public SupAipTest {
 protected:
  // Headers of `answer` among the names given, in the answer's order.
  static std::vector<std::pair<std::string, std::string>> named(const HttpResponse& answer,
                                                                std::initializer_list<const char*> names) {
    std::vector<std::pair<std::string, std::string>> out;
    // Names are compared without regard to case but returned as the caller spelled them. A header
    // sent twice appears twice, so comparing with an exact list also proves that each was sent
    // once.
    for (const auto& [k, v] : answer.headers)
      for (const char* n : names)
        if (server::iequals_ascii(k, n)) out.emplace_back(n, v);
    return out;
  }
};

// The paths 26/45 and 2026/045 name the same supplement, so the text extracted for the first
// serves the second. The keys are compared in order, with "text" after the members of the entry.
TEST_F(SupAipRoutes, TextRouteAnswersTheEntryAndTheTextInStreamOrder) {
  serve_supplement(kPdfPath, supplement_pdf());
  for (const char* target : {"/sia/supaip/26/45", "/sia/supaip/2026/045"}) {
    SCOPED_TRACE(target);
    auto answer = get(target);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
    auto doc = json::parse(answer.body).as_object();
    std::vector<std::string> keys;
    for (const auto& m : doc) keys.emplace_back(m.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"seq", "year", "number", "title", "validFrom", "validTo", "ifr", "vfr",
                                              "airac", "url", "text"}));
    EXPECT_EQ(doc.at("number").as_string(), "045/26");
    EXPECT_EQ(doc.at("title").as_string(), "Zones réglementées temporaires");
    EXPECT_EQ(doc.at("url").as_string(), site_url + kPdfPath);
    EXPECT_EQ(doc.at("text").as_string(), kSupplementText);
  }
  EXPECT_EQ(requests_to(kPdfPath), 1u);  // the second answer came from the cache
}

TEST_F(SupAipRoutes, PdfRouteRelaysTheDocumentWithItsFileName) {
  // The length is given because the bytes start with a NUL, at which a plain C string would end:
  // three bytes, a space and the seven letters make 11. The relay must pass them on unchanged.
  const std::string pdf = "%PDF-1.7\n" + std::string("\0\xff\x80 binaire", 11);
  serve_supplement(kPdfPath, pdf);
  auto answer = get("/sia/supaip-pdf/2026/45");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, pdf);
  using H = std::pair<std::string, std::string>;
  // The file name is built from the entry, not from the path: the request says 2026, the name says
  // 045-26. The type must appear once, as application/pdf.
  EXPECT_EQ(named(answer, {"Access-Control-Allow-Origin", "Content-Type", "Content-Disposition"}),
            (std::vector<H>{{"Access-Control-Allow-Origin", "*"},
                            {"Content-Type", "application/pdf"},
                            {"Content-Disposition", "inline; filename=\"SUP-AIP-045-26.pdf\""}}));
  get("/sia/supaip-pdf/26/45");
  EXPECT_EQ(requests_to(kPdfPath), 2u);  // the relay keeps nothing
}

TEST_F(SupAipRoutes, TextsAreKeptADayAndServedWithTheSiteStopped) {
  serve_supplement(kPdfPath, supplement_pdf());
  ASSERT_EQ(get("/sia/supaip/26/45").status, 200);
  // Counted now because the fake, and its record of requests, goes away on the next line.
  auto pdf_requests = requests_to(kPdfPath);
  site.reset();
  // The list is fresh for 3 hours; within them the cached text needs no network at all.
  advance(std::chrono::hours(2));
  auto answer = get("/sia/supaip/26/45");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(json::parse(answer.body).at("text").as_string(), kSupplementText);
  EXPECT_EQ(pdf_requests, 1u);
}

TEST_F(SupAipRoutes, TextIsDownloadedAgainAfterADay) {
  serve_supplement(kPdfPath, supplement_pdf());
  ASSERT_EQ(get("/sia/supaip/26/45").status, 200);
  // After 86,399 s the list, kept for three hours only, is downloaded again, but the text is still
  // fresh and the PDF is not asked for. One second more makes the text 86,400 s old, and the
  // changed document is fetched.
  advance(std::chrono::seconds(86'399));
  ASSERT_EQ(get("/sia/supaip/26/45").status, 200);
  EXPECT_EQ(requests_to(kPdfPath), 1u);
  advance(std::chrono::seconds(1));
  site->on(kPdfPath, reply(200, make_text_pdf({{"Version 2"}})));
  auto answer = get("/sia/supaip/26/45");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(json::parse(answer.body).at("text").as_string(), "Version 2\n\f");
  EXPECT_EQ(requests_to(kPdfPath), 2u);
}

TEST(SupAipTextSlots, FortyAtMostTheOldestLeavesFirst) {
  SupAipTextCache cache;
  auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
  // Inserted out of name order: the eviction follows the insertion instants.
  for (int i = 39; i >= 0; --i) cache.store("u" + std::to_string(i), "t" + std::to_string(i), t0 + std::chrono::seconds(40 - i));
  EXPECT_EQ(cache.size(), 40u);
  const auto later = t0 + std::chrono::seconds(100);
  // u39 was stored first, at t0 + 1 s, and u0 last, at t0 + 40 s. The forty-first text therefore
  // pushes out u39 and leaves u0, and the size stays at 40.
  cache.store("u40", "t40", later);
  EXPECT_EQ(cache.size(), 40u);
  EXPECT_FALSE(cache.fresh("u39", later));
  EXPECT_EQ(cache.fresh("u0", later), "t0");
  // The last second at which a text is served is 86,399 after it was stored; at 86,400 the slot no
  // longer answers.
  EXPECT_EQ(cache.fresh("u40", later + std::chrono::seconds(86'399)), "t40");
  EXPECT_FALSE(cache.fresh("u40", later + std::chrono::seconds(86'400)));
}

TEST_F(SupAipRoutes, ListInTheCharsetOfItsAnswer) {
  const std::string pdf = supplement_pdf();
  // The bytes E9 and E8 are é and è in ISO-8859-1 and are not valid UTF-8 where they stand. The
  // title comes out right only if the page is decoded by the charset of its Content-Type header.
  std::string page = list_page({ListRow{"12/26", "Activit\xE9 a\xE9rienne &amp; pl&eacute;ni\xE8re", "{site}/a.pdf"}},
                               site_url);
  site->on(kListPath, reply(200, page, {{"Content-Type", "text/html; charset=ISO-8859-1"}}));
  site->on("/a.pdf", reply(200, pdf));
  auto answer = get("/sia/supaip/26/12");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // "&amp;" is decoded, while the named entity "&eacute;" stays as the page wrote it.
  EXPECT_EQ(json::parse(answer.body).at("title").as_string(), "Activité aérienne & pl&eacute;nière");
}

TEST_F(SupAipRoutes, PathNumbersAreCheckedBeforeAnyNetwork) {
  // 4294967296 is one more than 32 bits can hold. "%2B45" decodes to "+45" and "4%205" to "4 5": a
  // path number is digits only, unlike a number in the list, where a plus sign passes. The refusal
  // is plain text, not a JSON error.
  for (const char* target : {"/sia/supaip/abc/45", "/sia/supaip/26/4294967296", "/sia/supaip/26/-1",
                             "/sia/supaip/26/%2B45", "/sia/supaip-pdf/26/4%205", "/sia/supaip-pdf/x/1"}) {
    SCOPED_TRACE(target);
    auto answer = get(target);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
  }
  // Zero requests in all: not even the list was downloaded.
  EXPECT_EQ(site->request_count(), 0u);
}

// One way in which a listed document can fail, with the message that both routes must give for it.
struct DocumentFault {
  std::string name;
  std::string href;            // in the list; "{site}" is the fake's origin
  // at /doc.pdf; made by the test that serves it (every test process registers every case)
  std::function<ScriptedResponse()> document;
  std::string error;  // exact, or a prefix when it ends with "…"
};

// Runs the fault test once for each DocumentFault, on top of the route fixture.
class SupAipDocumentFaults : public SupAipRoutes, public ::testing::WithParamInterface<DocumentFault> {};

TEST_P(SupAipDocumentFaults, AnswerAndLogOnBothRoutesAndCacheNothing) {
  const auto& c = GetParam();
  serve_list({ListRow{"045/26", "Zones", c.href}});
  site->on("/doc.pdf", c.document());
  site->on("/ailleurs.pdf", reply(200, supplement_pdf()));
  std::string url = c.href;
  // The same replacement as the list page makes, because the log line must name the address as it
  // stands in the list.
  if (auto at = url.find("{site}"); at != std::string::npos) url.replace(at, 6, site_url);
  for (const char* route : {"supaip", "supaip-pdf"}) {
    SCOPED_TRACE(route);
    ::testing::internal::CaptureStderr();
    auto answer = get(std::string("/sia/") + route + "/26/45");
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8");
    std::string error = error_of(answer);
    // "…" takes three bytes in UTF-8, hence the 3: "SUP AIP : …" is checked as the prefix "SUP AIP
    // : ". The cut messages end in text that comes from the transport or the helper.
    if (c.error.ends_with("…"))
      EXPECT_THAT(error, StartsWith(c.error.substr(0, c.error.size() - 3)));
    else
      EXPECT_EQ(error, c.error);
    // The whole log is compared, so one failure writes exactly one line, tagged with the route.
    // For a redirected document the address is still the listed one, not the target of the
    // redirect.
    EXPECT_EQ(log, "[sia " + std::string(route) + "] " + url + " → " + error + "\n");
  }
  EXPECT_EQ(requests_to("/ailleurs.pdf"), 0u);
}

ScriptedResponse redirect_to(std::string location) { return reply(302, "", {{"Location", std::move(location)}}); }
ScriptedResponse with_body(int status, std::string body) { return reply(status, std::move(body)); }
ScriptedResponse truncated_pdf() {
  // The body starts like a PDF, so what fails is the transfer: far fewer bytes arrive than the
  // 900,000 announced.
  ScriptedResponse r = reply(200, "%PDF-1.4\n1 0 obj", {{"Content-Length", "900000"}});
  r.trickle_bytes = 8;
  return r;
}

// The size limit is 30 MiB, or 31,457,280 bytes; "%PDF" and 31,457,277 spaces make one more. A
// document on another host is refused by its address, with a message that names it. A refused
// redirect is not a transport failure: the 302 itself is reported as the final status. The case
// name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Site, SupAipDocumentFaults,
    ::testing::Values(
        DocumentFault{"NotFound", "{site}/doc.pdf", [] { return with_body(404, "absent"); },
                      "SUP AIP indisponible (HTTP 404 Not Found)."},
        DocumentFault{"HtmlPage", "{site}/doc.pdf", [] { return with_body(200, "<html>Maintenance</html>"); },
                      "Le SIA n'a pas renvoyé un document PDF."},
        DocumentFault{"Empty", "{site}/doc.pdf", [] { return with_body(200, ""); },
                      "Le SIA n'a pas renvoyé un document PDF."},
        DocumentFault{"OneByteTooMany", "{site}/doc.pdf", [] { return with_body(200, "%PDF" + std::string(31'457'277, ' ')); },
                      "SUP AIP trop volumineux pour être analysé."},
        DocumentFault{"CutShort", "{site}/doc.pdf", truncated_pdf, "SUP AIP : …"},
        DocumentFault{"OtherHost", "https://localhost:1/doc.pdf", [] { return with_body(200, ""); },
                      "Adresse du SUP AIP hors du site du SIA : https://localhost:1/doc.pdf"},
        DocumentFault{"RedirectToPlainHttp", "{site}/doc.pdf", [] { return redirect_to("http://127.0.0.1/ailleurs.pdf"); },
                      "SUP AIP indisponible (HTTP 302 Found)."},
        DocumentFault{"RedirectToOtherHost", "{site}/doc.pdf", [] { return redirect_to("https://localhost/ailleurs.pdf"); },
                      "SUP AIP indisponible (HTTP 302 Found)."}),
    [](const auto& info) { return info.param.name; });

TEST_F(SupAipRoutes, ExactlyThirtyMebibytesAndRedirectsOnTheSiteAreAccepted) {
  // Four bytes of signature and 31,457,276 spaces make 31,457,280, exactly 30 × 1024 × 1024, the
  // largest size accepted. The PDF route relays this although only the signature is that of a PDF.
  const std::string big = "%PDF" + std::string(31'457'276, ' ');
  serve_list({ListRow{"045/26", "Zones", "{site}/doc.pdf"}});
  // The location is a bare path, so it resolves to the site's own origin and is followed.
  site->on("/doc.pdf", redirect_to("/media/v2/doc.pdf"));
  site->on("/media/v2/doc.pdf", reply(200, big));
  auto answer = get("/sia/supaip-pdf/26/45");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body.size(), 31'457'280u);
}

TEST_F(SupAipRoutes, UnreachableSite) {
  serve_supplement(kPdfPath, supplement_pdf());
  // The PDF route is used on purpose: it fills the list slot but leaves no text behind. After the
  // site stops, the text route finds the entry and then fails on the document itself.
  ASSERT_EQ(get("/sia/supaip-pdf/26/45").status, 200);  // the list is now kept
  site.reset();
  ::testing::internal::CaptureStderr();
  auto answer = get("/sia/supaip/26/45");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 502);
  EXPECT_THAT(error_of(answer), StartsWith("Site du SIA injoignable : "));
}

// Documents the extractor cannot read, and a helper that fails: each answers 502, caches
// nothing, and the server goes on serving.
struct ExtractionFault {
  std::string name;
  // A function, so that the document is built only by the test that uses it.
  std::function<std::string()> pdf;
  // Alters the context before the server starts; `dir` is the test's own folder for helper
  // scripts.
  std::function<void(SiaContext&, const std::filesystem::path& dir)> setup;
  std::string error;  // exact, or a prefix when it ends with "…"
};

class SupAipExtractionFaults : public SupAipRoutes, public ::testing::WithParamInterface<ExtractionFault> {
 protected:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder. Within one process the tests follow each other, and TearDown removes the folder in
  // between.
  void SetUp() override { dir_ = std::filesystem::temp_directory_path() / ("supaip-" + std::to_string(::getpid())); std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_P(SupAipExtractionFaults, Answer502AndTheServerKeepsServing) {
  const auto& c = GetParam();
  SiaContext ctx = context();
  // The changes must be made before start, which hands the context to the routes. Without the
  // explicit start, the first get would start them with the default context.
  c.setup(ctx, dir_);
  start(ctx);
  serve_supplement(kPdfPath, c.pdf());
  ::testing::internal::CaptureStderr();
  auto answer = get("/sia/supaip/26/45");
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(answer.status, 502) << answer.body;
  std::string error = error_of(answer);
  if (c.error.ends_with("…"))
    EXPECT_THAT(error, StartsWith(c.error.substr(0, c.error.size() - 3)));
  else
    EXPECT_EQ(error, c.error);
  // The log gives the document's address and the same message as the JSON error, in a single line.
  EXPECT_EQ(log, "[sia supaip] " + site_url + kPdfPath + " → " + error + "\n");

  // Not cached: asked again, the document is downloaded again.
  get("/sia/supaip/26/45");
  // One download for each of the two requests. The second one is also answered by the same server,
  // after the helper has failed.
  EXPECT_EQ(requests_to(kPdfPath), 2u);
}

// For cases where the document is at fault and the real helper runs with its usual limits.
void keep_helper(SiaContext&, const std::filesystem::path&) {}

// A stand-in helper: a shell script of the given body.
std::function<void(SiaContext&, const std::filesystem::path&)> script_helper(std::string body) {
  // The body is captured by value because the returned function is stored in the test's parameters
  // and runs long after script_helper has returned.
  return [body](SiaContext& ctx, const std::filesystem::path& dir) {
    auto path = dir / "helper.sh";
    // The stream is a temporary, closed at the end of this statement. The script is thus complete
    // on disk, and no longer open for writing, when it is executed; Linux refuses to run a file
    // that is being written.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // Without the execute permission the script could not be started as a program.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    ctx.pdf_text_helper = path.string();
  };
}

// Only a helper that reports a reading error of its own, as for the truncated file, gets its
// message passed on. One that runs out of CPU time or memory, crashes, hangs or writes bytes that
// are not UTF-8 gives the same general message. The byte \377 is 0xFF, which does not occur in
// UTF-8. The scripts that start with cat read their whole input first, so the document has been
// taken in before they fail.
INSTANTIATE_TEST_SUITE_P(
    Helper, SupAipExtractionFaults,
    ::testing::Values(
        ExtractionFault{"TruncatedPdf", [] { auto p = supplement_pdf(); p.resize(p.size() / 3); return p; },
                        keep_helper, "Lecture du PDF impossible : …"},
        ExtractionFault{"CompressedTextBombOverCpuLimit", [] { return make_text_bomb_pdf(64u << 20); },
                        [](SiaContext& ctx, const std::filesystem::path&) { ctx.limits.pdf_text.cpu_seconds = 1; },
                        kUnsupported},
        ExtractionFault{"AddressSpaceTooSmall", supplement_pdf,
                        [](SiaContext& ctx, const std::filesystem::path&) {
                          // 16u << 20 is 16 MiB, set against an ordinary small document, so the
                          // limit and not the content causes the failure.
                          ctx.limits.pdf_text.memory_bytes = 16u << 20;
                        },
                        kUnsupported},
        ExtractionFault{"HelperCrashes", supplement_pdf, script_helper("cat > /dev/null; kill -SEGV $$"), kUnsupported},
        ExtractionFault{"HelperHangs", supplement_pdf,
                        [](SiaContext& ctx, const std::filesystem::path& dir) {
                          // exec puts sleep in the place of the shell, so stopping the helper's
                          // process stops the sleep too and leaves no child behind.
                          script_helper("exec sleep 30")(ctx, dir);
                          // Half a second instead of the fixture's 20 s, and far below the 30 s of
                          // the sleep, so the limit is what ends the helper.
                          ctx.limits.pdf_text.wall = std::chrono::milliseconds(500);
                        },
                        kUnsupported},
        ExtractionFault{"HelperAnswersInvalidUtf8", supplement_pdf, script_helper("cat > /dev/null; printf '\\377'"),
                        kUnsupported},
        ExtractionFault{"HelperMissing", supplement_pdf,
                        [](SiaContext& ctx, const std::filesystem::path& dir) {
                          // Nothing creates this file, so the helper cannot be started. This
                          // failure has a message of its own, of which only the fixed start is
                          // compared.
                          ctx.pdf_text_helper = (dir / "absent").string();
                        },
                        "Lecture du PDF interrompue : extracteur de texte introuvable (…"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace skarvel::sia::testing
