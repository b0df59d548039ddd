// The SIA's list of supplements: one row, the page, the lookup and its 3-hour slot.
#include "supaip_fixture.hpp"

#include "sia/supaip_list.hpp"

namespace skarvel::sia::testing {
namespace {

using fakes::ScriptedResponse;
using ::testing::StartsWith;

const std::string kSite = "https://www.sia.aviation-civile.gouv.fr";

// Writes the row as the list page does and parses it back, with the "{site}" in its link turned
// into the real origin.
std::optional<SupAipEntry> parse(const ListRow& row) { return parse_supaip_row(row_html(row, kSite)); }

ListRow row_numbered(std::string number) { return ListRow{std::move(number), "Titre", "{site}/media/sup.pdf"}; }

// Each field is given in an untidy form: runs of spaces, a line break and tags in the title,
// spaces around the link and the first date, an "&amp;" in the link. The entry must hold the
// tidied values. The three last values of the row are IFR, VFR and AIRAC, in that order.
TEST(SupAipRow, FieldsOfAWholeRow) {
  ListRow row{"045/26", "  Zones  réglementées\n  <i>temporaires</i>  LF-R 45 ",
              "  {site}/media/store/documents/file/s/u/sup_2026_045.pdf?v=1&amp;lang=fr  ",
              " 15/01/2026 ", "30/06/2026", true, false, true};
  auto e = parse(row);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->seq, 45u);
  EXPECT_EQ(e->year, 2026u);
  EXPECT_EQ(e->number, "045/26");
  EXPECT_EQ(e->title, "Zones réglementées temporaires LF-R 45");
  EXPECT_EQ(e->url, kSite + "/media/store/documents/file/s/u/sup_2026_045.pdf?v=1&lang=fr");
  EXPECT_EQ(e->valid_from, "15/01/2026");
  EXPECT_EQ(e->valid_to, "30/06/2026");
  EXPECT_TRUE(e->ifr);
  EXPECT_FALSE(e->vfr);
  EXPECT_TRUE(e->airac);

  std::string json;
  // The function writes the opening brace and the members but no closing brace, so that a caller
  // can add members of its own. The text route's answer has "text" after these.
  append_supaip_entry_members(json, *e);
  json += '}';
  EXPECT_EQ(json, "{\"seq\":45,\"year\":2026,\"number\":\"045/26\",\"title\":\"Zones réglementées temporaires LF-R "
                  "45\",\"validFrom\":\"15/01/2026\",\"validTo\":\"30/06/2026\",\"ifr\":true,\"vfr\":false,"
                  "\"airac\":true,\"url\":\"" + e->url + "\"}");
}

TEST(SupAipRow, NumberForms) {
  struct Case {
    std::string number;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> seq_year;
    std::string official;
  };
  // Tags, spaces and a plus sign are accepted around the digits, and the official number is
  // written anew: 7 and 0 give "007/00", with year 2000. A two-digit year counts from 2000, so 99
  // is 2099, while 100, 1999 and 2100 are refused. Sequence 0 is refused too, as is 4294967296,
  // one more than 32 bits can hold.
  const std::vector<Case> cases = {
      {"045/26", {{45, 2026}}, "045/26"},
      {"045/2026", {{45, 2026}}, "045/26"},
      {" <em>7</em> / +0 ", {{7, 2000}}, "007/00"},
      {"1234/99", {{1234, 2099}}, "1234/99"},
      {"0/26", std::nullopt, ""},
      {"12/1999", std::nullopt, ""},
      {"12/100", std::nullopt, ""},
      {"12/2100", std::nullopt, ""},
      {"ABC/26", std::nullopt, ""},
      {"12-26", std::nullopt, ""},
      {"12/", std::nullopt, ""},
      {"4294967296/26", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    auto e = parse(row_numbered(c.number));
    ASSERT_EQ(e.has_value(), c.seq_year.has_value());
    if (!e) continue;
    EXPECT_EQ(std::pair(e->seq, e->year), *c.seq_year);
    EXPECT_EQ(e->number, c.official);
  }
}

TEST(SupAipRow, RowsThatAreNotSupplements) {
  const std::string good = row_html(row_numbered("045/26"), kSite);
  // Changes the first occurrence only. If `what` is no longer in the row, replace throws on the
  // failed search, so a case cannot pass by leaving the good row untouched.
  auto without = [&](std::string_view what, std::string_view by) {
    std::string s = good;
    s.replace(s.find(what), what.size(), by);
    return s;
  };
  struct Case {
    std::string name, row;
  };
  const std::vector<Case> cases = {
      {"plain http", without("https://", "http://")},
      {"upper-case scheme", without("https://", "HTTPS://")},
      {"no link class", without("lien_sup_aip", "lien")},
      {"no href", without("href=\"", "data-x=\"")},
      {"no number", without("<b>", "<u>")},
      {"link after the row", "\"><td></td></tr>" + good},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_supaip_row(c.row)) << c.name;
}

TEST(SupAipRow, DateZoneAndBoxes) {
  auto e = parse_supaip_row(
      "\"><td><a class=\"lien_sup_aip\" href=\"https://x/s.pdf\"><b>3/26</b><span>T</span></a></td></tr>");
  // Without a date cell the row is still a supplement: both dates are empty and the three boxes
  // count as not ticked.
  ASSERT_TRUE(e);
  EXPECT_EQ(e->title, "T");
  EXPECT_EQ(std::tuple(e->valid_from, e->valid_to, e->ifr, e->vfr, e->airac), std::tuple("", "", false, false, false));

  // "au" is searched from the start of the zone: "Valide du" does not hold it, "aucun" does.
  auto tricky = parse_supaip_row(
      "\"><td><a class=\"lien_sup_aip\" href=\"https://x/s.pdf\"><b>3/26</b></a></td>"
      "<td class=\"td_date_ligne_document\">Valide du <strong>01/02/2026</strong> (aucun) au "
      "<strong>02/02/2026</strong> <input name=\"VFR\" type=\"checkbox\" checked=\"checked\">"
      "<input name=\"IFR\" type=\"checkbox\"> checked <input name=\"AIRAC\"</td></tr>");
  ASSERT_TRUE(tricky);
  EXPECT_EQ(tricky->title, "");
  EXPECT_EQ(tricky->valid_from, "01/02/2026");
  EXPECT_EQ(tricky->valid_to, "02/02/2026");
  // VFR has its attributes in another order than the site's rows and a value on "checked", and
  // still counts as ticked. The word after the IFR box lies outside its tag, and the AIRAC tag is
  // not closed, so both stay false.
  EXPECT_TRUE(tricky->vfr);
  EXPECT_FALSE(tricky->ifr);
  EXPECT_FALSE(tricky->airac);
}

TEST(SupAipListSlot, FreshForFewerThan10800WholeSeconds) {
  SupAipListCache cache;
  auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
  EXPECT_FALSE(cache.fresh(t0));
  cache.store({SupAipEntry{.seq = 1}}, t0);
  // The age is cut to whole seconds: 10,799.999 s counts as 10,799, still below 10,800.
  EXPECT_TRUE(cache.fresh(t0 + std::chrono::seconds(10'799) + std::chrono::milliseconds(999)));
  EXPECT_FALSE(cache.fresh(t0 + std::chrono::seconds(10'800)));
}

// The lookup through the text route, whose PDF download is not reached on a list failure.
class SupAipList : public SupAipTest {};

// The rows "045/26" and "045/2026" both mean sequence 45 of 2026. Which one was chosen shows in
// the document asked for: /a.pdf twice, /b.pdf not once.
TEST_F(SupAipList, LookupByTwoOrFourDigitYearFirstRowWinsAndMissingIs404) {
  serve_list({ListRow{"045/26", "Premier", "{site}/a.pdf"}, ListRow{"045/2026", "Second", "{site}/b.pdf"},
              ListRow{"7/25", "Autre", "{site}/c.pdf"}});
  for (const char* target : {"/sia/supaip-pdf/26/45", "/sia/supaip-pdf/2026/45"}) {
    auto answer = get(target);
    EXPECT_EQ(answer.status, 502) << target;  // the list was read; /a.pdf is not served
    EXPECT_EQ(error_of(answer), "SUP AIP indisponible (HTTP 404 Not Found).");
  }
  EXPECT_EQ(requests_to("/a.pdf"), 2u);
  EXPECT_EQ(requests_to("/b.pdf"), 0u);

  // The list holds 7/25, so the sequence alone is not enough to match. The message gives the
  // official form, 007/26, whichever way the year was written in the path.
  for (const char* target : {"/sia/supaip/26/7", "/sia/supaip-pdf/2026/7"}) {
    auto answer = get(target);
    EXPECT_EQ(answer.status, 404) << target;
    EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(error_of(answer), "SUP AIP 007/26 absent de la liste en vigueur du SIA.");
  }
  // Four requests, two of them ending in 404, shared one download of the list, since the clock did
  // not move.
  EXPECT_EQ(requests_to(kListPath), 1u);
}

// Supplement 1/26 is not in the list, so no document is fetched and the 404 comes from the list
// alone. The age goes from 10,799 s, still kept, to 10,800 s, where the page is downloaded again.
TEST_F(SupAipList, KeptThreeHours) {
  serve_list({ListRow{"9/26", "T", "{site}/a.pdf"}});
  EXPECT_EQ(get("/sia/supaip/26/1").status, 404);
  advance(std::chrono::seconds(10'799));
  EXPECT_EQ(get("/sia/supaip/26/1").status, 404);
  EXPECT_EQ(requests_to(kListPath), 1u);
  advance(std::chrono::seconds(1));
  EXPECT_EQ(get("/sia/supaip/26/1").status, 404);
  EXPECT_EQ(requests_to(kListPath), 2u);
}

TEST_F(SupAipList, PageFaultsAnswer502AndKeepThePreviousList) {
  struct Case {
    std::string name;
    ScriptedResponse page;
    std::string error;  // a prefix of the message
  };
  ScriptedResponse hang_up;
  hang_up.close_without_answer = true;
  // The announced length is far above what the body holds, so the transfer ends short although the
  // status is 200.
  ScriptedResponse cut = reply(200, "<html><table>", {{"Content-Length", "100000"}});
  cut.trickle_bytes = 4;
  const std::string unreadable = "Liste des SUP AIP illisible : la structure de la page du SIA a peut-être changé.";
  // A page with rows but no usable one gets the same message as a page without a row marker. Of
  // the two rows in that case, one has sequence 0 and the other a plain http link.
  const std::vector<Case> cases = {
      {"status", reply(503, "maintenance"), "Liste des SUP AIP : HTTP 503 Service Unavailable"},
      {"no row marker", reply(200, "<html><table><tr><td>rien</td></tr></table></html>"), unreadable},
      {"no usable row", reply(200, list_page({row_numbered("0/26"), ListRow{"4/26", "T", "http://x/a.pdf"}}, "")),
       unreadable},
      {"closed", hang_up, "Site du SIA injoignable : "},
      {"truncated body", cut, "Liste des SUP AIP : "},
  };
  serve_list({ListRow{"045/26", "Zones", "{site}/media/a.pdf"}});
  // The body has to begin with "%PDF", or the relay would refuse it and this first request, which
  // fills the list slot, would fail.
  site->on("/media/a.pdf", reply(200, "%PDF-1.4 relayé"));
  ASSERT_EQ(get("/sia/supaip-pdf/26/45").status, 200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Three hours are exactly 10,800 s, so the list is stale in every case and the faulty page is
    // really asked for. The old list does hold 045/26, yet the answer is 502: a stale list is not
    // used as a fallback.
    advance(std::chrono::hours(3));
    site->on(kListPath, c.page);
    ::testing::internal::CaptureStderr();
    auto answer = get("/sia/supaip-pdf/26/45");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // the lookup logs nothing
    EXPECT_EQ(answer.status, 502);
    EXPECT_THAT(error_of(answer), StartsWith(c.error));
  }
  // The stale list stayed in its slot; only a good page replaces it.
  serve_list({ListRow{"046/26", "Autre", "{site}/media/a.pdf"}});
  // No clock move is needed: the failures stored nothing, so this request downloads the new page,
  // in which 045/26 is missing. The next one finds 046/26.
  EXPECT_EQ(get("/sia/supaip-pdf/26/45").status, 404);
  EXPECT_EQ(get("/sia/supaip-pdf/26/46").status, 200);
}

}  // namespace
}  // namespace skarvel::sia::testing
