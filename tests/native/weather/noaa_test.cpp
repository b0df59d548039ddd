// noaa_metar_taf over a fake data API: identifier batches, the two requests, error answers.
#include "core/json.hpp"
#include "support.hpp"
#include "tests/fakes/fake_noaa.hpp"
#include "weather/routes/noaa.hpp"

#include <gtest/gtest.h>

namespace skarvel::weather::testing {
namespace {

using fakes::ScriptedResponse;
using Strings = std::vector<std::string>;

// Checks NOAA requests from the raw identifiers to the JSON or error text handed back. Identifiers
// are first normalised, without a network, then noaa_metar_taf sends the batch in one METAR
// request followed by one TAF request and joins both answers. A failure at either step ends the
// whole command with a NoaaError, which small helpers turn into text for comparison. This function
// builds the scripted answers that the error cases put in place of a normal reply.
ScriptedResponse reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// "A000", "A001", ...: n distinct identifiers.
Strings distinct_ids(std::size_t n) {
  Strings out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string s = std::to_string(i);
    // Pads to three digits: 7 gives "A007". n must not exceed 1000, because a four-digit number
    // would make the unsigned 3 - s.size() wrap around to a huge length.
    out.push_back("A" + std::string(3 - s.size(), '0') + s);
  }
  return out;
}

std::string normalize_error(const Strings& ids) {
  try {
    (void)normalize_noaa_ids(ids);
  } catch (const NoaaError& e) {
    return e.text();
  }
  // A distinct text makes a batch that was wrongly accepted fail the comparison instead of passing
  // unnoticed.
  return "<no error>";
}

TEST(NoaaIds, TrimmedUpperCasedAndDeduplicatedInOrder) {
  // The first appearance decides the order, and comparison comes after trimming and upper-casing,
  // so " lfpg " and "LFPG" are one identifier. Unicode spaces such as U+00A0 and U+2003 are
  // trimmed like ASCII ones.
  struct Case {
    Strings ids;
    Strings expected;
  } cases[] = {
      {{" lfpg ", "LFPG", "lfpb"}, {"LFPG", "LFPB"}},
      {{"\u00A0lfmy\u2003", "\tK1G4\n"}, {"LFMY", "K1G4"}},
      {distinct_ids(250), distinct_ids(250)},
      {[] {
         // 300 entries, but "a000" to "a009" repeat the first ten identifiers, leaving 250: the
         // limit applies after duplicates are removed.
         Strings v = distinct_ids(250);
         for (int i = 0; i < 50; ++i) v.push_back("a00" + std::to_string(i % 10));
         return v;
       }(),
       distinct_ids(250)},
  };
  // front() labels a failure, so a case in this table must have at least one identifier.
  for (const auto& c : cases) EXPECT_EQ(normalize_noaa_ids(c.ids), c.expected) << c.ids.front();
}

TEST(NoaaIds, RefusedBatches) {
  Strings over = distinct_ids(251);
  // Already over the limit before the bad identifier is added: the error names the identifier, so
  // the whole list is validated before its size is judged.
  Strings invalid_after_many = distinct_ids(300);
  invalid_after_many.push_back("LF-G");
  // An identifier is four ASCII letters or digits once trimmed. The message quotes it as received,
  // so " lf-g" keeps its blank and lower case. The case with a zero byte gives its length, 27 for
  // the text plus 4, because a plain literal would end at that byte.
  struct Case {
    Strings ids;
    std::string expected;
  } cases[] = {
      {{"LFPG1"}, "Identifiant NOAA invalide: LFPG1"},
      {{"LFPG", "LFP"}, "Identifiant NOAA invalide: LFP"},
      {{" lf-g"}, "Identifiant NOAA invalide:  lf-g"},
      {{"LFPÉ"}, "Identifiant NOAA invalide: LFPÉ"},
      {{std::string("LF\0G", 4)}, std::string("Identifiant NOAA invalide: LF\0G", 31)},
      {{"  ", "LFPG"}, "Identifiant NOAA invalide:   "},
      {{}, "Aucun identifiant NOAA à requêter."},
      {over, "Lot NOAA trop grand: 251 identifiants, limite 250."},
      {invalid_after_many, "Identifiant NOAA invalide: LF-G"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_error(c.ids), c.expected);
}

class NoaaReports : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.base_url = noaa.base();
    ctx.client = [] {
      // Created at the first request and then shared by the tests of this fixture in the same
      // process.
      static auto client = std::make_shared<HttpClient>();
      return client;
    };
  }
  std::string answer(const Strings& ids) { return metar_taf_json(run(noaa_metar_taf(ctx, ids))); }
  // Returns the error text, or a marker when the command succeeds, so that an unexpected success
  // shows up in the comparison.
  std::string failure(const Strings& ids) {
    try {
      (void)run(noaa_metar_taf(ctx, ids));
    } catch (const NoaaError& e) {
      return e.text();
    }
    return "<no error>";
  }
  fakes::FakeNoaa noaa;
  NoaaContext ctx;
};

TEST_F(NoaaReports, OneMetarThenOneTafRequestForTheWholeBatch) {
  noaa.report("metar", "LFPG", "METAR LFPG 150600Z 24015G28KT 9999 BKN008 M01/M03 Q0998");
  noaa.report("taf", "LFPG", "TAF LFPG 150500Z 1506/1612 24015KT 9999 BKN008");
  noaa.report("taf", "LFPB", "TAF LFPB 150500Z 1506/1612 VRB03KT CAVOK");
  // Three inputs become two identifiers. LFPB has no METAR, so it is simply absent from that list
  // while its TAF is still returned.
  EXPECT_EQ(answer({" lfpg ", "LFPG", "lfpb"}),
            R"({"metars":[{"icaoId":"LFPG","rawOb":"METAR LFPG 150600Z 24015G28KT 9999 BKN008 M01/M03 Q0998"}],)"
            R"("tafs":[{"icaoId":"LFPG","rawTAF":"TAF LFPG 150500Z 1506/1612 24015KT 9999 BKN008"},)"
            R"({"icaoId":"LFPB","rawTAF":"TAF LFPB 150500Z 1506/1612 VRB03KT CAVOK"}]})");
  EXPECT_EQ(noaa.kinds_asked(), (Strings{"metar", "taf"}));
  EXPECT_EQ(noaa.ids_asked("metar"), Strings{"LFPG,LFPB"});
  EXPECT_EQ(noaa.ids_asked("taf"), Strings{"LFPG,LFPB"});
  for (const auto& r : noaa.server().requests()) {
    // The comma between identifiers is percent-encoded as %2C, and both requests carry the same
    // query.
    EXPECT_EQ(r.query, "ids=LFPG%2CLFPB&format=json");
    EXPECT_EQ(r.header("Accept"), "application/json");
  }
}

TEST_F(NoaaReports, NoReportIsAnEmptyArrayNotAFailure) {
  noaa.report("taf", "LFMY", "TAF LFMY 141400Z 1415/1515 23010KT CAVOK");
  // With no METAR on record, that side is an empty array and the TAF is still delivered.
  EXPECT_EQ(answer({"LFMY"}), R"({"metars":[],"tafs":[{"icaoId":"LFMY","rawTAF":"TAF LFMY 141400Z 1415/1515 23010KT CAVOK"}]})");
}

TEST_F(NoaaReports, InvalidBatchesRequestNothing) {
  EXPECT_EQ(failure({}), "Aucun identifiant NOAA à requêter.");
  EXPECT_EQ(failure(distinct_ids(251)), "Lot NOAA trop grand: 251 identifiants, limite 250.");
  // Both refusals happen during normalisation, before the METAR request would be sent.
  EXPECT_EQ(noaa.server().request_count(), 0u);
}

TEST_F(NoaaReports, ErrorAnswersFailTheWholeCommand) {
  const std::string page = "<html><head><title>502 Bad Gateway</title></head><body>" + std::string(300, 'x') + "</body></html>";
  std::string accented;
  // "é" takes two bytes in UTF-8. The body is cut at 240 characters, not bytes, which is why 480
  // bytes are expected below and no letter is split.
  for (int i = 0; i < 300; ++i) accented += "é";
  ScriptedResponse closed;
  closed.close_without_answer = true;
  // The detail after the status comes from the JSON "message" if it is a string, else from
  // "error": the number 7 is passed over for "Too many". A body that is not JSON is trimmed and
  // cut to 240 characters, after conversion from its declared charset, so the byte EA in
  // ISO-8859-1 becomes "ê".
  struct Case {
    const char* kind;
    ScriptedResponse response;
    std::string expected;  // whole text, or its start when it ends with "*"
    // A METAR failure stops before the TAF request, while a TAF failure discards the METAR already
    // received.
    Strings kinds;         // requests made
  } cases[] = {
      {"metar", reply(400, R"({"error":"Invalid ids"})"), "NOAA AWC metar HTTP 400 Bad Request: Invalid ids", {"metar"}},
      {"metar", reply(400, R"({"message":"Bad format","error":"Invalid"})"), "NOAA AWC metar HTTP 400 Bad Request: Bad format",
       {"metar"}},
      {"taf", reply(429, R"({"message":7,"error":"Too many"})"), "NOAA AWC taf HTTP 429 Too Many Requests: Too many",
       {"metar", "taf"}},
      {"metar", reply(502, "\n  " + page + "\n", {{"Content-Type", "text/html"}}),
       "NOAA AWC metar HTTP 502 Bad Gateway: " + page.substr(0, 240), {"metar"}},
      {"metar", reply(503, "  " + accented), "NOAA AWC metar HTTP 503 Service Unavailable: " + accented.substr(0, 480),
       {"metar"}},
      {"metar", reply(500, "Requ\xEAte refus\xE9" "e", {{"Content-Type", "text/plain; charset=iso-8859-1"}}),
       "NOAA AWC metar HTTP 500 Internal Server Error: Requête refusée", {"metar"}},
      {"taf", reply(200, "<html>maintenance</html>"), "JSON NOAA AWC taf invalide: *", {"metar", "taf"}},
      {"metar", closed, "NOAA AWC inaccessible: *", {"metar"}},
  };
  noaa.report("metar", "LFPG", "METAR LFPG 150600Z 24015KT CAVOK 12/08 Q1015");
  for (const auto& c : cases) {
    // A new server for each case starts with an empty request log and without the scripted answer
    // of the case before.
    fakes::FakeNoaa fresh;
    fresh.report("metar", "LFPG", "METAR LFPG 150600Z 24015KT CAVOK 12/08 Q1015");
    // Replaces the answer for one kind only; the METAR reported above still works in the TAF
    // cases.
    fresh.answer(c.kind, c.response);
    ctx.base_url = fresh.base();
    const std::string got = failure({"LFPG"});
    if (c.expected.ends_with('*')) {
      EXPECT_TRUE(got.starts_with(c.expected.substr(0, c.expected.size() - 1))) << got;
      // Asks for real detail after the prefix: since the "*" counts for one, at least two more
      // characters are needed.
      EXPECT_GT(got.size(), c.expected.size()) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
    EXPECT_EQ(fresh.kinds_asked(), c.kinds) << c.expected;
  }
}

}  // namespace
}  // namespace skarvel::weather::testing
