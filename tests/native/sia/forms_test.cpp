// The pieces of the SOFIA exchange that need no network.
#include "sia/query.hpp"
#include "sia/sofia_forms.hpp"
#include "sia/vac.hpp"

#include <gtest/gtest.h>

namespace skarvel::sia {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Letters, digits and "-._~" pass unchanged, and other bytes become "%" and two upper-case hex
// digits. The encoding works on bytes, so "é" gives its two UTF-8 bytes, and a space gives "%20"
// rather than "+".
TEST(FormEncoding, BytesOnTheWire) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"aero[]", "aero%5B%5D"},
      {":operation", "%3Aoperation"},
      {"#id_zone_result", "%23id_zone_result"},
      {"/sofia/pages/prepa/notamaero.html", "%2Fsofia%2Fpages%2Fprepa%2Fnotamaero.html"},
      {"a b", "a%20b"},
      {"é", "%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"+&=%", "%2B%26%3D%25"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
  // A repeated key stays as separate pairs in the given order, and an empty value keeps its "=".
  EXPECT_EQ(encode_form_body({{"aero[]", "LFPG"}, {"aero[]", "LFPO"}, {"lang", ""}}),
            "aero%5B%5D=LFPG&aero%5B%5D=LFPO&lang=");
}

// Attributes after the first ";" are dropped, blanks around name and value are trimmed, and the
// header name matches in either letter case. A pair without "=", or with a non-ASCII or control
// byte in its value, is left out without disturbing its neighbours.
TEST(SessionCookies, NameAndValueOnlyLaterValuesReplace) {
  CookieJar jar;
  collect_session_cookies(jar, {{"Set-Cookie", "JSESSIONID=abc; Path=/sofia; HttpOnly"},
                                {"set-cookie", " B = 1 "},
                                {"Set-Cookie", "flag"},
                                {"Set-Cookie", "bad=caf\xc3\xa9"},
                                {"Set-Cookie", "ctl=a\x01"},
                                {"X-Other", "C=3"}});
  EXPECT_EQ(jar, (CookieJar{{"B", "1"}, {"JSESSIONID", "abc"}}));
  // A second collection merges into the same jar: B is replaced and JSESSIONID survives. The
  // header then lists B first although JSESSIONID arrived first.
  collect_session_cookies(jar, {{"Set-Cookie", "B=2"}});
  EXPECT_EQ(cookie_header_value(jar), "B=2; JSESSIONID=abc");

  CookieJar empty;
  // The "=" inside "Path=/" must not be taken for the cookie's own.
  collect_session_cookies(empty, {{"Set-Cookie", "noequals; Path=/"}});
  EXPECT_TRUE(empty.empty());
}

// The opening tag must match exactly, double quotes and capital M included. A missing or unclosed
// element yields no value, while an empty one yields an empty string, so callers can tell the two
// apart.
TEST(MessageElement, TrimmedUnescapedFirstDivEnds) {
  EXPECT_EQ(extract_message_div("<div id=\"Message\">  {&quot;nbNotams&quot;:2}\n</div>"), "{\"nbNotams\":2}");
  // Entities are decoded once: "&amp;lt;" becomes "&lt;", not "<".
  EXPECT_EQ(extract_message_div("x<div id=\"Message\">&amp;lt;</div>"), "&lt;");
  // The text stops at the first closing div, even when that one belongs to a nested div.
  EXPECT_EQ(extract_message_div("<div id=\"Message\">a<div>b</div>c</div>"), "a<div>b");
  EXPECT_EQ(extract_message_div("<div id=\"Message\"></div>"), "");
  EXPECT_FALSE(extract_message_div("<div id='Message'>x</div>"));
  EXPECT_FALSE(extract_message_div("<div id=\"message\">x</div>"));
  EXPECT_FALSE(extract_message_div("<div id=\"Message\">never closed"));
  // Entities outside the small known set, such as "&eacute;", stay as they are. The final
  // "&amp;quot;" shows that decoded output is not scanned again.
  EXPECT_EQ(html_unescape("&quot;&apos;&#39;&#039;&lt;&gt;&amp;&eacute;&amp;quot;"), "\"'''<>&&eacute;&quot;");
}

TEST(Forms, CommonAndPreparationPairsInOrder) {
  // The comparison is on an ordered list of pairs, so swapping two fields fails the test even when
  // all values are right.
  Form f = route_session_form(notam_common_fields("V", "1200", "VI", "U"), "postAeroPibRequest",
                              "/sofia/pages/prepa/notamaero.html", "", "false");
  Form expected = {{"valid_from", "V"},
                   {"duration", "1200"},
                   {"traffic", "VI"},
                   {"uuid", "U"},
                   {"isFromSofia", "true"},
                   {":operation", "postsaveinsessionprepa"},
                   {"operation", "postAeroPibRequest"},
                   {"target", "#id_zone_result"},
                   {"href", "/sofia/pages/prepa/notamaero.html"},
                   {"typeVol", ""},
                   {"departure_date", ""},
                   {"departure_time", ""},
                   {"lang", "fr"},
                   {"routeVal", "false"}};
  EXPECT_EQ(f, expected);
}

TEST(RequestIdentity, ClockMadeUuidAndValidityStart) {
  // The version digit 4 and the variant digit 8 are set even when the clock contributes only
  // zeros.
  EXPECT_EQ(uuid_from_nanos(0), "00000000-0000-4000-8000-000000000000");
  // 2026-09-28T08:00:00.123456789Z
  unsigned __int128 n = static_cast<unsigned __int128>(1790582400) * 1'000'000'000u + 123456789u;
  // This instant, about 1.79e18 ns, still fits in 64 bits, so the cast loses nothing here.
  std::uint64_t low = static_cast<std::uint64_t>(n);
  char e[16];
  // The mask keeps 48 bits, which is exactly 12 hex digits, so the 16-byte buffer also has room
  // for the terminator.
  std::snprintf(e, sizeof e, "%012llx", static_cast<unsigned long long>((low * 0xF42D4C957F2DULL) & 0xFFFFFFFFFFFFULL));
  char want[48];
  // The first three fields take bits 0 to 31, 32 to 47 and 48 to 59; the fourth starts at bit 60.
  std::snprintf(want, sizeof want, "%08x-%04x-%04x-%04x-%s", static_cast<unsigned>(low & 0xFFFFFFFF),
                static_cast<unsigned>((low >> 32) & 0xFFFF), static_cast<unsigned>(((low >> 48) & 0xFFF) | 0x4000),
                static_cast<unsigned>(((low >> 60) & 0x3FFF) | 0x8000), e);
  std::string id = uuid_from_nanos(n);
  EXPECT_EQ(id, want);
  EXPECT_EQ(id.size(), 36u);
  // Index 14 follows 8 digits, a dash, 4 digits and a dash, so it is the version digit.
  EXPECT_EQ(id[14], '4');
  // Bits 64 to 73 reach the fourth field.
  EXPECT_EQ(uuid_from_nanos(static_cast<unsigned __int128>(1) << 64).substr(19, 4), "8010");

  using namespace std::chrono;
  EXPECT_EQ(valid_from_text(system_clock::time_point(seconds(1790582400))), "2026-09-28T08:05:00Z");
  // Fractions of a second are cut, not rounded: 08:00:00.999 plus five minutes still gives
  // 08:05:00.
  EXPECT_EQ(valid_from_text(system_clock::time_point(seconds(1790582400) + milliseconds(999))), "2026-09-28T08:05:00Z");
  // A clock before 1970 gives the epoch itself; adding five minutes to -5 s would have given
  // 00:04:55.
  EXPECT_EQ(valid_from_text(system_clock::time_point(seconds(-5))), "1970-01-01T00:00:00Z");
  EXPECT_EQ(default_valid_from().size(), 20u);
  EXPECT_EQ(time_based_uuid().size(), 36u);
}

TEST(QueryString, FormDecodingLastValueWins) {
  Query q = parse_query("icaos=lfpg%2C+lfpo&empty=&bare&x=1&x=2&bad=%zz%4&pct=%C3%A9&&=v");
  EXPECT_EQ(q["icaos"], "lfpg, lfpo");
  EXPECT_EQ(q["empty"], "");
  EXPECT_EQ(q["bare"], "");
  EXPECT_EQ(q["x"], "2");
  // Neither a non-hex escape nor a truncated one is an error; both stay as typed.
  EXPECT_EQ(q["bad"], "%zz%4");
  EXPECT_EQ(q["pct"], "é");
  EXPECT_EQ(q[""], "v");
  // A byte that is not valid UTF-8 is replaced by U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(parse_query("v=%FF").at("v"), "\xEF\xBF\xBD");
  EXPECT_TRUE(parse_query("").empty());

  EXPECT_EQ(query_param_or_default(q, "empty", "d"), "d");
  // A value made only of blanks counts as missing, but one with other text is returned with its
  // blanks, as the next check shows.
  EXPECT_EQ(query_param_or_default(parse_query("k=+%09"), "k", "d"), "d");
  EXPECT_EQ(query_param_or_default(parse_query("k=+a+"), "k", "d"), " a ");
  EXPECT_EQ(query_param_or_default(q, "absent", "d"), "d");
}

TEST(QueryString, CodesRoutePointsDurations) {
  EXPECT_EQ(code_list(" lfpg, ,LFPO ,,"), (std::vector<std::string>{"LFPG", "LFPO"}));
  EXPECT_TRUE(code_list(" , ,").empty());

  for (const char* ok : {"LFPG", "LF12", "ABCDEF", "0000"}) EXPECT_TRUE(is_code(ok)) << ok;
  // Codes have 4 to 6 ASCII letters or digits, so 3 and 7 characters fail, and so does the
  // two-byte "É".
  for (const char* bad : {"LFP", "LFPGXYZ", "LF-G", "LFÉG", ""}) EXPECT_FALSE(is_code(bad)) << bad;

  // Coordinates are checked for shape only: 9999S99999W passes although no such place exists.
  for (const char* ok : {"LFCM", "4403N00348E", "9999S99999W"}) EXPECT_TRUE(is_valid_route_point(ok)) << ok;
  // Lower case is refused here, so a caller has to upper-case its input first, as code_list does.
  for (const char* bad : {"4403X00348E", "4403N00348", "4403N0034E8", "4403n00348e", "440N300348E"})
    EXPECT_FALSE(is_valid_route_point(bad)) << bad;

  for (const char* ok : {"0001", "1200", "9600", "0159"}) EXPECT_TRUE(is_valid_duration(ok)) << ok;
  // " 120" and "-120" have the right length and would satisfy a lenient number parser, so each
  // character must be checked as a digit.
  for (const char* bad : {"9601", "0000", "123", "12345", "12a0", " 120", "-120"})
    EXPECT_FALSE(is_valid_duration(bad)) << bad;
}

// Scheme, host and port must all match the allowed origin, with host case ignored and 443 equal to
// no port. The lookalikes put the right host in a longer name, in the user part or in the path,
// where a prefix or substring test would accept them.
TEST(ChartOrigin, OnlyHttpsOnTheEaipOrigin) {
  const std::string eaip = "https://www.sia.aviation-civile.gouv.fr";
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://www.sia.aviation-civile.gouv.fr/media/dvd/eAIP_27_NOV_2025", true},
      {"https://WWW.SIA.aviation-civile.gouv.fr:443/x", true},
      {"https://www.sia.aviation-civile.gouv.fr", true},
      {"http://www.sia.aviation-civile.gouv.fr/x", false},
      {"https://www.sia.aviation-civile.gouv.fr.example.net/x", false},
      {"https://www.sia.aviation-civile.gouv.fr@example.net/x", false},
      {"https://user@www.sia.aviation-civile.gouv.fr/x", false},
      {"https://www.sia.aviation-civile.gouv.fr:8443/x", false},
      {"https://example.net/www.sia.aviation-civile.gouv.fr", false},
      {"//www.sia.aviation-civile.gouv.fr/x", false},
      {"https://www.sia.aviation-civile.gouv.fr\\@example.net/", false},
      {"https://www.sia.aviation-civile.gouv.fr/a b", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_chart_url(c.url, eaip), c.allowed) << c.url;
  EXPECT_TRUE(is_allowed_chart_url("https://127.0.0.1:8443/eaip", "https://127.0.0.1:8443"));
  // Hosts are compared as written, so localhost does not stand for 127.0.0.1.
  EXPECT_FALSE(is_allowed_chart_url("https://localhost:8443/eaip", "https://127.0.0.1:8443"));
}

}  // namespace
}  // namespace skarvel::sia
