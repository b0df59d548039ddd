// The aero manifest and the openAIP listing against loopback fakes, and the choice of the
// published file.
#include "core/distribution_address.hpp"
#include "geojson_data/sources.hpp"
#include "support.hpp"
#include "tests/fakes/fake_http_server.hpp"
#include "tests/fakes/fake_s3_listing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace skarvel::geojson_data {
namespace {

using fakes::FakeHttpServer;
using fakes::ListedObject;
using fakes::ListingPageSpec;
using fakes::ScriptedResponse;
using testing::run;
using testing::run_error;

// Registered without a query, though the listing requests carry one; the recorded targets are
// where the query is checked.
constexpr const char* kListingPath = "/openaip-system-exports/";
constexpr const char* kManifestPath = "/oaci/v1/aero-manifest.json";

// Points both sources at one loopback server, so a test can script either answer and then inspect
// the requests. The two bases differ: the aero base already contains "/oaci/v1", while the openAIP
// base is the bare host, to which the code adds "/openaip-system-exports".
class Sources : public ::testing::Test {
 protected:
  Sources() {
    ctx.endpoints.aero_base = server.base_url() + "/oaci/v1";
    ctx.endpoints.openaip_exports = server.base_url();
    // Captures `this` and hands out the fixture's client when asked, so the context must not
    // outlive the fixture.
    ctx.client = [this] { return client; };
  }
  ScriptedResponse json(std::string body, int status = 200) {
    return ScriptedResponse{status, {{"Content-Type", "application/json"}}, std::move(body)};
  }
  // Two layer files and one other name per page. The listing has to drop readme.txt, so a page
  // adds two results, not three.
  static std::vector<ListedObject> objects(const std::string& cc) {
    return {{cc + "_asp.geojson", "10"}, {cc + "_apt.geojson", "20"}, {"readme.txt", "1"}};
  }

  FakeHttpServer server;
  std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>();
  SourcesContext ctx;
};

TEST(AeroBase, EnvironmentValueTrimmedOrBuiltIn) {
  Endpoints e = Endpoints::builtin();
  const std::string builtin = e.aero_base;
  EXPECT_EQ(builtin.substr(builtin.size() - 8), "/oaci/v1");
  EXPECT_EQ(builtin.rfind("https://", 0), 0u);
  // The last value contains a no-break space, so trimming has to know more than the ASCII blanks.
  for (const char* blank : {"", "  ", "\t\u00a0\n"}) {
    e.aero_base = blank;
    EXPECT_EQ(aero_base_url(e), builtin);
  }
  // Only the outer blanks are removed here; the slashes stay in the base and are dealt with when a
  // file URL is joined.
  e.aero_base = " http://127.0.0.1:9/base// ";
  EXPECT_EQ(aero_base_url(e), "http://127.0.0.1:9/base//");
  // Trailing slashes make no difference to the file URLs.
  AeroCountries c;
  c["FR"] = AeroPackage{"2603", {{"act", "fr/fr_act.geojson", {}, {}}}};
  const auto url = layer_file_url(e, "FR", "act", "fr_act.geojson", {}, &c, "2604").url;
  e.aero_base = " http://127.0.0.1:9/base ";
  EXPECT_EQ(layer_file_url(e, "FR", "act", "fr_act.geojson", {}, &c, "2604").url, url);
  EXPECT_EQ(url, "http://127.0.0.1:9/base/fr/fr_act.geojson");
  // A byte that is not valid UTF-8 makes the value unusable, and the built-in base takes its place
  // instead of an error.
  e.aero_base = "\xff";
  EXPECT_EQ(aero_base_url(e), builtin);
  // Cutting off the configured base leaves just the part that openaip_exports_url appends.
  EXPECT_EQ(openaip_exports_url(Endpoints::builtin()).substr(Endpoints::builtin().openaip_exports.size()),
            "/openaip-system-exports");
}

// An address set by the pilot ranks above the base in `e`. It is given without "/oaci/v1", which
// is appended, and manifest paths then follow it as they would any other base.
TEST(AeroBase, ThePilotsDistributionAddressCoversTheLayers) {
  Endpoints e = Endpoints::builtin();
  e.aero_base = "http://127.0.0.1:9/env/oaci/v1";
  set_distribution_address(DistributionKind::map, "https://club.example/dist");
  EXPECT_EQ(aero_base_url(e), "https://club.example/dist/oaci/v1");
  AeroCountries c;
  c["FR"] = AeroPackage{"2612", {{"asp", "aero/fr/2612/v1/fr_asp.geojson", {}, {}}}};
  EXPECT_EQ(layer_file_url(e, "FR", "asp", "fr_asp.geojson", {}, &c, "2612").url,
            "https://club.example/dist/oaci/v1/aero/fr/2612/v1/fr_asp.geojson");
  // The address is process-wide state. This call ends the override, and without it later tests
  // would build their URLs on the club's address.
  set_distribution_address(DistributionKind::map, "");
  EXPECT_EQ(aero_base_url(e), "http://127.0.0.1:9/env/oaci/v1");
}

// Covers what a round trip can lose: a package without files, and a file whose size and hash are
// unknown. These must come back as unknown, not as 0 or an empty text.
TEST(AeroManifestWriter, ReadsBackToTheSameRecord) {
  AeroManifest m;
  m.countries["FR"] = AeroPackage{"2612", {{"act", "aero/fr/2612/v1/fr_act.geojson", 42u, "ab12"},
                                           {"asp", "aero/fr/2612/v1/fr_asp.geojson", std::nullopt, std::nullopt}}};
  m.countries["BE"] = AeroPackage{"2611", {}};
  const std::string text = write_aero_manifest(m);
  const AeroManifest back = parse_aero_manifest(text);
  ASSERT_EQ(back.countries.size(), 2u);
  const auto& fr = back.countries.at("FR");
  EXPECT_EQ(fr.cycle, "2612");
  ASSERT_EQ(fr.files.size(), 2u);
  EXPECT_EQ(fr.files[0].key, "act");
  EXPECT_EQ(fr.files[0].size, 42u);
  EXPECT_EQ(fr.files[0].sha256, "ab12");
  EXPECT_FALSE(fr.files[1].size);
  EXPECT_FALSE(fr.files[1].sha256);
  EXPECT_TRUE(back.countries.at("BE").files.empty());
  // Writing the parsed record again gives identical bytes, so the output depends on the contents
  // alone and can be compared as text.
  EXPECT_EQ(write_aero_manifest(back), text);
}

// A package needs a cycle, and a file needs a key and a path. `files`, `size` and `sha256` may be
// absent, and the last two may also be null. Unknown keys are ignored, but a country listed twice
// is refused rather than one of the two being chosen.
TEST(AeroManifestReader, Shapes) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"{}", true},
      {R"({"countries":{}})", true},
      {R"({"countries":{"FR":{"cycle":"2603"}}})", true},
      {R"({"countries":{"FR":{"cycle":"2603","files":[{"key":"act","path":"fr/a.geojson"}]}},"x":1})", true},
      {R"({"countries":{"FR":{"cycle":"2603","files":[{"key":"act","path":"a","size":null,"sha256":null}]}}})", true},
      {R"({"countries":{"FR":{"files":[]}}})", false},
      {R"({"countries":{"FR":{"cycle":"2603","files":[{"key":"act"}]}}})", false},
      {R"({"countries":{"FR":{"cycle":"2603","files":[{"key":"act","path":"a","size":-4}]}}})", false},
      {R"({"countries":{"FR":{"cycle":"2603","files":[{"key":"act","path":"a","sha256":5}]}}})", false},
      {R"({"countries":{"FR":{"cycle":2603}}})", false},
      {R"({"countries":null})", false},
      {R"({"countries":{"FR":{"cycle":"2603"},"FR":{"cycle":"2604"}}})", false},
      {"{\"countries\":{}} trailing", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    // The parser reports failure by throwing. Only runtime_error counts as a refusal here; another
    // exception type would fail the test.
    bool valid = true;
    try {
      (void)parse_aero_manifest(c.text);
    } catch (const std::runtime_error&) {
      valid = false;
    }
    EXPECT_EQ(valid, c.valid) << c.text;
  }
  // Values are kept as written: the hash keeps its "sha256:" prefix and capitals, and "ch" is not
  // turned into "CH", so lookups must use the manifest's spelling.
  const auto m = parse_aero_manifest(
      R"({"countries":{"FR":{"cycle":"2603","files":[{"key":"act","path":"fr/a.geojson","size":12,"sha256":"sha256:AB"}]},"ch":{"cycle":"2602"}}})");
  ASSERT_EQ(m.countries.size(), 2u);
  const auto& f = m.countries.at("FR").files.at(0);
  EXPECT_EQ(f.size, 12u);
  EXPECT_EQ(f.sha256, "sha256:AB");
  EXPECT_TRUE(m.countries.at("ch").files.empty());
}

TEST_F(Sources, ManifestFetch) {
  server.on(kManifestPath, json(R"({"countries":{"FR":{"cycle":"2603","files":[{"key":"act","path":"fr/a"}]}}})"));
  // Three extra slashes must not reach the request, whose target is expected with a single one
  // before the file name.
  ctx.endpoints.aero_base += "///";
  const auto m = run(fetch_aero_manifest(ctx));
  EXPECT_EQ(m.countries.at("FR").cycle, "2603");
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.target, kManifestPath);
  EXPECT_EQ(req.header("Cache-Control"), "no-cache");
  EXPECT_EQ(req.header("User-Agent"), "Mozilla/5.0 (compatible; Skarvel/1.0)");
}

// The message tells the kinds of failure apart: an HTTP status, broken JSON, a missing field and a
// lost connection. Each later call to `server.on` replaces the answer before it.
TEST_F(Sources, ManifestFailures) {
  server.on(kManifestPath, json("not found", 404));
  EXPECT_EQ(run_error(fetch_aero_manifest(ctx)), "manifest SIA: HTTP 404 Not Found");
  // The value missing after "cycle" is on the third line of this text, which is the line the
  // message has to name.
  server.on(kManifestPath, json("{\n  \"countries\": {\n    \"FR\": {\"cycle\": }\n}"));
  const auto invalid = run_error(fetch_aero_manifest(ctx));
  EXPECT_EQ(invalid.rfind("manifest SIA invalide: ", 0), 0u) << invalid;
  EXPECT_NE(invalid.find("ligne 3"), std::string::npos) << invalid;
  // Well-formed JSON of the wrong shape is reported by the path to the field instead of a line.
  server.on(kManifestPath, json(R"({"countries":{"FR":{"files":[]}}})"));
  EXPECT_EQ(run_error(fetch_aero_manifest(ctx)), "manifest SIA invalide: countries.FR.cycle: champ manquant");
  ScriptedResponse cut;
  // No status ever arrives, so the message must not mention HTTP.
  cut.close_without_answer = true;
  server.on(kManifestPath, cut);
  const auto transport = run_error(fetch_aero_manifest(ctx));
  EXPECT_EQ(transport.rfind("manifest SIA: ", 0), 0u) << transport;
  EXPECT_EQ(transport.find("HTTP"), std::string::npos) << transport;
}

// Here a host without a manifest is an ordinary answer, an empty optional, whereas
// fetch_aero_manifest raises an error on a 404. A manifest that exists but cannot be parsed
// remains an error in both.
TEST_F(Sources, ManifestAtAnotherBaseAnswersNothingForAHostWithout) {
  server.on("/club/oaci/v1/aero-manifest.json", json(R"({"countries":{"FR":{"cycle":"2612","files":[]}}})"));
  const auto m = run(fetch_aero_manifest_at(client, server.base_url() + "/club/oaci/v1"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->countries.at("FR").cycle, "2612");
  EXPECT_FALSE(run(fetch_aero_manifest_at(client, server.base_url() + "/other/oaci/v1")));
  server.on("/bad/oaci/v1/aero-manifest.json", json("{", 200));
  EXPECT_EQ(run_error(fetch_aero_manifest_at(client, server.base_url() + "/bad/oaci/v1")).rfind("manifest SIA invalide: ", 0),
            0u);
}

// A token travels through two encodings: it is unescaped from the XML of one page, then
// form-encoded into the query of the next. The results keep the order of the pages.
TEST_F(Sources, ListingOfThreePagesCarriesEachToken) {
  // Tokens as S3 writes them (base64: "+", "/", "=") and with characters that need escaping.
  fakes::serve_s3_listing(server, kListingPath,
                          {{objects("fr"), "Ch0+aB/c=="}, {objects("ch"), "a&b <c> d"}, {objects("be"), ""}});
  const auto listed = run(list_openaip_exports(ctx));
  std::string keys;
  for (const auto& o : listed) keys += o.key + ":" + std::to_string(o.size.value_or(0)) + " ";
  EXPECT_EQ(keys, "fr_asp.geojson:10 fr_apt.geojson:20 ch_asp.geojson:10 ch_apt.geojson:20 be_asp.geojson:10 "
                  "be_apt.geojson:20 ");
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/openaip-system-exports/?list-type=2&max-keys=1000");
  // The "+" has to become %2B, because a bare "+" in a query stands for a space and the server
  // would see another token.
  EXPECT_EQ(reqs[1].target, "/openaip-system-exports/?list-type=2&max-keys=1000&continuation-token=Ch0%2BaB%2Fc%3D%3D");
  EXPECT_EQ(reqs[2].target, "/openaip-system-exports/?list-type=2&max-keys=1000&continuation-token=a%26b+%3Cc%3E+d");
}

// A partial listing would look like one from which countries had vanished, so the two good pages
// are given up along with the third.
TEST_F(Sources, ListingFailureOnTheThirdPageDropsEverything) {
  // The third answer breaks off in the middle of its body.
  ScriptedResponse cut{200, {{"Content-Length", "4000"}}, "<ListBucketResult><Contents><Key>be_asp.geojson"};
  fakes::serve_s3_listing(server, kListingPath, {{objects("fr")}, {objects("ch")}, {{}, "", cut}});
  const auto transport = run_error(list_openaip_exports(ctx));
  EXPECT_EQ(transport.rfind("listing des exports: ", 0), 0u) << transport;
  // Exactly three requests: the first two pages were fetched, and the broken one was not tried
  // again.
  EXPECT_EQ(server.request_count(), 3u);

  server.clear_requests();
  fakes::serve_s3_listing(server, kListingPath,
                          {{objects("fr")}, {objects("ch")}, {{}, "", ScriptedResponse{503, {}, "busy"}}});
  EXPECT_EQ(run_error(list_openaip_exports(ctx)), "listing des exports HTTP 503 Service Unavailable");
}

// The cap bounds a listing that keeps handing out tokens. Reaching it is no error: the objects
// gathered so far are returned.
TEST_F(Sources, ListingStopsAfterSixtyPages) {
  // 61 pages, one object each, countries "aa", "ab"...
  std::vector<ListingPageSpec> pages(61);
  for (int i = 0; i < 61; ++i) {
    // Makes a distinct two-letter prefix per page. Page index 59 gives 59 / 26 = 2 and 59 % 26 =
    // 7, hence "ch", the last one expected.
    const std::string cc{static_cast<char>('a' + i / 26), static_cast<char>('a' + i % 26)};
    pages[i].objects = {{cc + "_asp.geojson", std::to_string(i)}};
  }
  fakes::serve_s3_listing(server, kListingPath, pages);
  const auto listed = run(list_openaip_exports(ctx));
  EXPECT_EQ(server.request_count(), 60u);
  ASSERT_EQ(listed.size(), 60u);
  EXPECT_EQ(listed.back().key, "ch_asp.geojson");  // the 60th page; the 61st is never asked for
}

// A token counts only together with the exact lower-case "true". Other spellings, or "true"
// without a token, end the listing, since there is nothing to ask the next page with.
TEST(ListingPages, TruncationAndTokens) {
  const struct {
    std::string truncated;
    bool has_token;
    std::optional<std::string> token;
  } cases[] = {
      {"true", true, "t1"}, {"True", true, std::nullopt}, {"TRUE", true, std::nullopt},
      {"false", true, std::nullopt}, {"true", false, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string page = "<ListBucketResult><IsTruncated>" + c.truncated + "</IsTruncated>";
    if (c.has_token) page += "<NextContinuationToken>t1</NextContinuationToken>";
    page += "</ListBucketResult>";
    EXPECT_EQ(parse_exports_listing_page(page).continuation_token, c.token) << page;
  }
  EXPECT_TRUE(parse_exports_listing_page("<ListBucketResult></ListBucketResult>").objects.empty());
}

// An entry without a key is skipped, which leaves six of the seven. A size that cannot be read
// costs only the size: "12x" and 2^64 give none and their objects stay, while "+7" is read as 7.
TEST(ListingPages, ObjectsSizesAndEntities) {
  const auto page = parse_exports_listing_page(
      "<ListBucketResult><Contents><Key>FR_asp.geojson</Key><Size>12</Size></Contents>"
      "<Contents><Key>fr_asp.geojson</Key></Contents>"
      "<Contents><Key>fr_apt.geojson</Key><Size>12x</Size></Contents>"
      "<Contents><Key>fr_nav.geojson</Key><Size>+7</Size></Contents>"
      "<Contents><Key>fr_obs.geojson</Key><Size>18446744073709551616</Size></Contents>"
      "<Contents><Size>5</Size></Contents>"
      "<Contents><Key>a&amp;lt;b&amp;amp;&lt;&gt;&quot;&apos;&#65;</Key><Size></Size></Contents>"
      "</ListBucketResult>");
  ASSERT_EQ(page.objects.size(), 6u);
  EXPECT_EQ(page.objects[0].size, 12u);
  EXPECT_FALSE(page.objects[1].size);
  EXPECT_FALSE(page.objects[2].size);
  EXPECT_EQ(page.objects[3].size, 7u);
  EXPECT_FALSE(page.objects[4].size);  // beyond 64 bits
  // Decoding "&amp;" first would turn "&amp;lt;" into "&lt;" and then into "<". Numeric references
  // such as "&#65;" are left as they are.
  EXPECT_EQ(page.objects[5].key, "a&lt;b&amp;<>\"'&#65;");  // decoded once, "&amp;" last
  // The search is for the bare tag: an opening tag with attributes is not found, and neither is an
  // element that is never closed.
  EXPECT_EQ(xml_tag_text("<Key a='1'>x</Key>", "Key"), std::nullopt);
  EXPECT_EQ(xml_tag_text("<Key>x", "Key"), std::nullopt);
}

TEST_F(Sources, ListingKeepsLayerFileNamesOnly) {
  fakes::serve_s3_listing(server, kListingPath,
                          {{{{"FR_asp.geojson", "1"}, {"fr_asp.geojson", {}}, {"fr_act.geojson", "12x"},
                             {"exports/fr_asp.geojson", "1"}, {"fr_asp.json", "1"}, {"fr_asp.geojson.gz", "1"},
                             {"fr_ASP.geojson", "1"}}}});
  const auto listed = run(list_openaip_exports(ctx));
  // The country may be in either case and both spellings are kept, but the layer key must be lower
  // case. A folder in front or another ending also rules a name out.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].key, "FR_asp.geojson");
  EXPECT_EQ(listed[2].key, "fr_act.geojson");
  EXPECT_FALSE(listed[2].size);
}

// Follows form encoding, not path encoding: a space becomes "+" and "*" stays. Text outside ASCII
// is escaped byte by byte, so "é" gives two escapes for its two UTF-8 bytes.
TEST(FormEncoding, QueryValues) {
  EXPECT_EQ(form_encode("aZ09*-._"), "aZ09*-._");
  EXPECT_EQ(form_encode("a b+c/d=e&f%"), "a+b%2Bc%2Fd%3De%26f%25");
  EXPECT_EQ(form_encode("é"), "%C3%A9");
}

TEST(PublishedFiles, ManifestPathsAndTheOpenAipBranch) {
  Endpoints e = Endpoints::builtin();
  e.aero_base = "https://dist.test/oaci/v1/";
  e.openaip_exports = "https://bucket.test";
  AeroCountries c;
  c["FR"] = AeroPackage{"2603", {{"act", "fr/fr_act.geojson", 42, "sha256:ab"}}};
  // The manifest lists this layer, so its values win over the arguments: size 42 instead of 7 and
  // cycle 2603 instead of 2605.
  const auto sia = layer_file_url(e, "FR", "act", "fr_act.geojson", 7, &c, "2605");
  EXPECT_EQ(sia.url, "https://dist.test/oaci/v1/fr/fr_act.geojson");
  EXPECT_EQ(sia.size, 42u);
  EXPECT_EQ(sia.sha256, "sha256:ab");
  EXPECT_EQ(sia.cycle, "2603");
  EXPECT_EQ(sia.source, "SIA");

  // The package has no "nav", so the openAIP export is chosen. Size and cycle now come from the
  // arguments, and there is no hash to check against.
  const auto open = layer_file_url(e, "FR", "nav", "fr_nav.geojson", 7, &c, "2605");
  EXPECT_EQ(open.url, "https://bucket.test/openaip-system-exports/fr_nav.geojson");
  EXPECT_EQ(open.size, 7u);
  EXPECT_FALSE(open.sha256);
  EXPECT_EQ(open.cycle, "2605");
  EXPECT_EQ(open.source, "openAIP");
  // Without a manifest even a layer like "act" goes to openAIP.
  EXPECT_EQ(layer_file_url(e, "FR", "act", "fr_act.geojson", {}, nullptr, "2605").source, "openAIP");

  // A path is joined to the base, so it has to be relative and made of plain segments: no leading,
  // doubled or trailing slash, no "." or "..", no backslash and no full URL. A bad path raises an
  // error and does not fall back to openAIP.
  for (const char* bad : {"", "/fr/x.geojson", "fr//x.geojson", "fr/x.geojson/", "fr/./x.geojson",
                          "fr/../x.geojson", "..", "fr\\x.geojson", "https://evil.test/x.geojson"}) {
    c["FR"].files[0].path = bad;
    try {
      (void)layer_file_url(e, "FR", "act", "fr_act.geojson", {}, &c, "2605");
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& err) {
      EXPECT_EQ(std::string(err.what()), std::string("chemin de paquet invalide: ") + bad);
    }
  }
}

TEST_F(Sources, BothCataloguesTogether) {
  // Each request waits before answering: were they made one after the other, the second
  // would arrive only after the first answer.
  using clock = std::chrono::steady_clock;
  // Atomic because the handlers that write these may run on other threads than the test.
  std::atomic<long long> manifest_at{0}, listing_at{0};
  constexpr auto kWait = std::chrono::milliseconds(1500);
  server.on(kManifestPath, [&](const fakes::RecordedRequest&) {
    // The arrival is noted before the delay takes effect, since the wait belongs to the response
    // returned afterwards.
    manifest_at = clock::now().time_since_epoch().count();
    auto r = json("missing", 404);
    r.delay = kWait;
    return r;
  });
  server.on(kListingPath, [&](const fakes::RecordedRequest&) {
    listing_at = clock::now().time_since_epoch().count();
    ScriptedResponse r{200, {}, fakes::s3_listing_xml({{"fr_asp.geojson", "5"}}, false, "")};
    r.delay = kWait;
    return r;
  });
  const auto both = run(join_catalogue_fetches(ctx));
  // A failed fetch does not raise here: it leaves its result empty and its message beside it, so
  // the caller can go on with the other catalogue.
  EXPECT_FALSE(both.manifest);
  EXPECT_EQ(both.manifest_error, "manifest SIA: HTTP 404 Not Found");
  ASSERT_TRUE(both.listing);  // the failed manifest neither cancelled nor altered it
  EXPECT_EQ(both.listing->size(), 1u);
  EXPECT_TRUE(both.listing_error.empty());
  // Either request may come first, hence the absolute value. One after the other, they would
  // arrive at least 1500 ms apart; overlapping, the gap stays well below that.
  const auto gap = clock::duration(std::llabs(manifest_at - listing_at));
  EXPECT_LT(gap, kWait) << "the two fetches did not overlap";
}

}  // namespace
}  // namespace skarvel::geojson_data
