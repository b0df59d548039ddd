// Lists answered from the stored texts: byte for byte what reading every document again and
// writing it out gives, for texts of this program's writer, rows older than the form mark and
// rows rewritten by a writer that does not know it.
#include "harness.hpp"
#include "persistence/aircraft_profiles.hpp"
#include "persistence/navigations.hpp"

#include <gtest/gtest.h>

namespace skarvel::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Documents whose text tests every rule of the writer: key order, escapes, non-ASCII text,
// integers beyond int64, integral and fractional doubles, exponents, negative zero.
const char* const kDocuments[] = {
    R"({"id":"n-plain","name":"Tour","date":"2024-06-01","sortOrder":3})",
    R"({"z":1,"id":"n-order","a":{"y":[3,2,1],"b":{"d":null,"c":true}},"name":"Ordre"})",
    R"({"id":"n-escapes","name":"quote \" back \\ slash / tab \t nl \n cr \r bell \u0007 del \u007f","u":"\u00e9\u2014\ud83d\ude00 Étang"})",
    R"({"id":"n-numbers","i":-9223372036854775808,"u":18446744073709551615,"f":45.0,"g":-1.25,"e":1e-7,"big":1e300,"p53":9007199254740993.0,"over":18446744073709551616.0,"r":0.1})",
    R"({"id":"n-negzero","x":-0.0,"y":-0})",
    R"({"id":"n-empty","a":[],"o":{},"s":""})",
    R"({"id":"n-deep","route":{"points":[{"lat":43.6,"lng":1.45,"name":"LFBO"},{"lat":44.8,"lng":-0.7,"name":"LFBD"}]}})",
};

// What the command answered before the stored texts were spliced: every document through the
// reader and the writer.
std::string reader_path_navigations(Store& s) { return json::write(persistence::get_navigations(*s.db)); }
std::string reader_path_profiles(Store& s) { return json::write(persistence::get_aircraft_profiles(*s.db)); }

TEST(StoredTextAnswers, NavigationsMatchTheReaderPathForEveryKindOfRow) {
  Store s;
  for (const char* doc : kDocuments) s.ok("db_put_navigation", std::string(R"({"nav":)") + doc + "}");
  // Written by this program: every text carries the mark except the one with a negative zero,
  // which does not read back to the same bytes.
  EXPECT_EQ(s.rows("SELECT id, data_json_form FROM navigations WHERE data_json_form = 0"), (Rows{{"n-negzero", "0"}}));

  // A row older than the mark, in another writer's layout (spaces, unsorted keys, 1.0).
  s.exec("INSERT INTO navigations (id, name, nav_date, sort_order, data_json, updated_at) VALUES"
         " ('n-old', '', '', 1, '{ \"b\" : 1.0, \"a\" : [1, 2.50] }', '2020-01-01T00:00:00+00:00')");
  // A marked row rewritten by a program that does not know the mark.
  s.exec("UPDATE navigations SET data_json = '{\"id\":\"n-plain\",\"w\":2.0}' WHERE id = 'n-plain'");
  EXPECT_EQ(s.one("SELECT data_json_form FROM navigations WHERE id = 'n-plain'"), "0");
  // Written again by this program: marked again.
  s.ok("db_put_navigation", std::string(R"({"nav":)") + kDocuments[1] + "}");
  EXPECT_NE(s.one("SELECT data_json_form FROM navigations WHERE id = 'n-order'"), "0");

  const Answer answer = s.call("db_get_navigations");
  ASSERT_TRUE(answer.ok) << answer.text();
  EXPECT_EQ(answer.wire, reader_path_navigations(s));
  EXPECT_NE(answer.wire.find(R"({"a":[1,2.5],"b":1})"), std::string::npos);  // the old row, rewritten
  EXPECT_NE(answer.wire.find(R"({"id":"n-plain","w":2})"), std::string::npos);

  // The whole-list replacement marks its rows the same way, non-object entries included.
  s.ok("db_put_navigations", R"({"navs":[[1,2.0],"texte",null,7,{"id":"n-x","v":-0.0},{"name":"sans id","f":2.5}]})");
  EXPECT_EQ(s.rows("SELECT data_json, data_json_form <> 0 FROM navigations ORDER BY sort_order"),
            (Rows{{"[1,2]", "1"}, {"\"texte\"", "1"}, {"null", "1"}, {"7", "1"},
                  {R"({"id":"n-x","v":-0})", "0"}, {R"({"f":2.5,"name":"sans id"})", "1"}}));
  const Answer replaced = s.call("db_get_navigations");
  ASSERT_TRUE(replaced.ok);
  EXPECT_EQ(replaced.wire, reader_path_navigations(s));
  EXPECT_EQ(replaced.wire, R"([[1,2],"texte",null,7,{"id":"n-x","v":0},{"f":2.5,"name":"sans id"}])");
}

TEST(StoredTextAnswers, UnreadableStoredTextsFailBothPathsAlike) {
  Store s;
  s.ok("db_put_navigation", R"({"nav":{"id":"n1"}})");
  // A string the reader refuses (not UTF-8) never gets the mark.
  bj::object doc{{"id", "n2"}, {"name", "bad \xFF byte"}};
  persistence::put_navigation(*s.db, doc);
  EXPECT_EQ(s.one("SELECT data_json_form FROM navigations WHERE id = 'n2'"), "0");
  auto reader_error = [&] {
    try {
      (void)persistence::get_navigations(*s.db);
    } catch (const CommandError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_NE(reader_error(), "no error");
  EXPECT_EQ(s.call("db_get_navigations").err(), reader_error());

  // A marked text broken by another program: the mark is cleared, the reader reports it.
  s.exec("DELETE FROM navigations WHERE id = 'n2'");
  s.exec("UPDATE navigations SET data_json = '{\"id\":' WHERE id = 'n1'");
  EXPECT_NE(reader_error(), "no error");
  EXPECT_EQ(s.call("db_get_navigations").err(), reader_error());
}

TEST(StoredTextAnswers, AircraftProfilesMatchTheReaderPathForEveryKindOfRow) {
  Store s;
  s.ok("db_put_aircraft_profile", R"({"profile":{"id":"a1","name":"Alpha","groundSpeedKt":105.0,"tanks":[{"l":40.5}]}})");
  s.ok("db_put_aircraft_profile", R"({"profile":{"name":"Bravo","id":"b1","wb":{"arm":-0.0}}})");
  s.ok("db_put_aircraft_profile", R"({"profile":{"id":"c1","name":"Charlie \u00e9","x":"\"q\""},"markDirty":false})");
  s.ok("db_put_aircraft_profile", R"({"profile":{"id":"d1","name":"delta"}})");
  s.ok("db_put_aircraft_profile", R"({"profile":{"id":"e1","name":"echo"}})");
  s.ok("db_put_aircraft_profile", R"({"profile":{"id":"f1","name":"fox"}})");
  EXPECT_EQ(s.rows("SELECT id FROM aircraft_profiles WHERE data_json_form = 0"), (Rows{{"b1"}}));

  // Rows older than the document column, a document of another id, a text that is no object,
  // an unreadable text, and a row rewritten without the mark.
  s.exec("INSERT INTO aircraft_profiles (id, name, ground_speed_kt, climb_rate_fpm, descent_rate_fpm,"
         " created_at, updated_at) VALUES ('g1', 'golf', 98.5, 600, 450, '2022-01-01T00:00:00+00:00',"
         " '2022-06-01T00:00:00+00:00')");
  s.exec("UPDATE aircraft_profiles SET data_json = '{\"id\":\"other\",\"name\":\"delta\"}' WHERE id = 'd1'");
  s.exec("UPDATE aircraft_profiles SET data_json = '[1,2]' WHERE id = 'e1'");
  s.exec("UPDATE aircraft_profiles SET data_json = '{\"id\":' WHERE id = 'f1'");
  s.exec("UPDATE aircraft_profiles SET id = 'a2' WHERE id = 'a1'");  // the document still says a1
  EXPECT_EQ(s.rows("SELECT id FROM aircraft_profiles WHERE data_json_form <> 0 ORDER BY id"), (Rows{{"c1"}}));

  const Answer answer = s.call("db_get_aircraft_profiles");
  ASSERT_TRUE(answer.ok) << answer.text();
  EXPECT_EQ(answer.wire, reader_path_profiles(s));
  EXPECT_NE(answer.wire.find(R"("id":"a2")"), std::string::npos);
  EXPECT_NE(answer.wire.find(R"({"id":"d1","name":"delta"})"), std::string::npos);
}

}  // namespace
}  // namespace skarvel::test
