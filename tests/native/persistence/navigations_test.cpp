// Navigations: projections, the whole-list replacement and its tombstones, errors.
#include "harness.hpp"

#include <gtest/gtest.h>

namespace skarvel::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The projected columns fall back when a field has the wrong type: a name or date that is not a
// string becomes an empty string, and a sortOrder that is not an integer literal within int64
// becomes 0. So 3.0 and 1e1 give 0 although their values are whole, and 9223372036854775808, one
// past the maximum, gives 0 as well. An id of one space counts as usable.
TEST(PutNavigation, ProjectsIdNameDateAndSortOrder) {
  struct Case {
    const char* nav;
    const char* row;  // id|name|nav_date|sort_order
  } cases[] = {
      {R"({"id":"n1","name":"Tour","date":"2024-06-01","sortOrder":3})", "n1|Tour|2024-06-01|3"},
      {R"({"id":"n1","sortOrder":-4})", "n1|||-4"},
      {R"({"id":"n1","sortOrder":2.5})", "n1|||0"},
      {R"({"id":"n1","sortOrder":3.0})", "n1|||0"},
      {R"({"id":"n1","sortOrder":1e1})", "n1|||0"},
      {R"({"id":"n1","sortOrder":"3"})", "n1|||0"},
      {R"({"id":"n1","sortOrder":9223372036854775807})", "n1|||9223372036854775807"},
      {R"({"id":"n1","sortOrder":9223372036854775808})", "n1|||0"},
      {R"({"id":"n1","name":42,"date":null})", "n1|||0"},
      {R"({"id":" "})", " |||0"},
  };
  for (const auto& c : cases) {
    Store s;
    s.ok("db_put_navigation", std::string(R"({"nav":)") + c.nav + "}");
    // In SQL a NULL operand makes the whole concatenation NULL, so matching the expected text also
    // proves that no projected column is NULL.
    auto r = s.rows("SELECT id || '|' || name || '|' || nav_date || '|' || sort_order, data_json FROM navigations");
    ASSERT_EQ(r.size(), 1u) << c.nav;
    EXPECT_EQ(r[0][0], c.row) << c.nav;
    EXPECT_EQ(r[0][1], json::write(json::parse(c.nav))) << "the document is stored whole";
  }
}

TEST(PutNavigation, RefusesADocumentWithoutUsableId) {
  Store s;
  // A missing, empty or non-string id and a nav that is not an object share one message. An
  // explicit null belongs here too, because the key is present; leaving the key out fails earlier,
  // while the arguments are decoded.
  for (const char* nav : {"{}", R"({"id":""})", R"({"id":5})", R"({"id":null})", "[]", R"("n1")", "null"}) {
    EXPECT_EQ(s.call("db_put_navigation", std::string(R"({"nav":)") + nav + "}").err(), "navigation sans id") << nav;
  }
  EXPECT_EQ(s.call("db_put_navigation", "{}").err(),
            "invalid args `nav` for command `db_put_navigation`: command db_put_navigation missing required key nav");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM navigations"), "0");
}

TEST(PutNavigation, UpdateReplacesTheDocumentAndMarksDirty) {
  Store s;
  s.ok("db_put_navigation", R"({"nav":{"id":"n1","name":"old","legs":[1,2,3]}})");
  // Clearing the flag first means the 1 read at the end can only come from the second put.
  s.exec("UPDATE navigations SET dirty = 0");
  s.advance(61000);
  // The second document has no legs, so the comparison below would fail if the put merged fields
  // into the old text instead of replacing it. The time expected there is the store's clock 61
  // seconds after its start at 22:13:20.
  s.ok("db_put_navigation", R"({"nav":{"id":"n1","name":"new"}})");
  EXPECT_EQ(s.rows("SELECT name, data_json, updated_at, dirty FROM navigations"),
            (Rows{{"new", R"({"id":"n1","name":"new"})", "2023-11-14T22:14:21+00:00", "1"}}));
}

TEST(PutNavigation, NonFiniteNumberIsTheWritersErrorAndNothingIsStored) {
  Store s;
  // 1e400 is beyond the largest double, about 1.8e308. The reader lets it through and the refusal
  // comes when the document is written out, as an ordinary error that must leave the lock healthy.
  EXPECT_EQ(s.call("db_put_navigation", R"({"nav":{"id":"n1","x":1e400}})").err(), "nombre non fini refusé en JSON");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM navigations"), "0");
  EXPECT_FALSE(s.db->poisoned());
}

TEST(GetNavigations, RoundTripsDocumentsInSortOrder) {
  Store s;
  const std::string doc =
      R"({"zeta":{"b":[0.1,-0.5,1e21,123456789012345],"a":"é\"\n"},"id":"n2","sortOrder":2,"alpha":true})";
  s.ok("db_put_navigation", R"({"nav":)" + doc + "}");
  // n1 is stored after n2 but has the lower sortOrder, so insertion order would give the wrong
  // list.
  s.ok("db_put_navigation", R"({"nav":{"id":"n1","sortOrder":1}})");
  auto list = s.ok("db_get_navigations");
  ASSERT_EQ(list.as_array().size(), 2u);
  EXPECT_EQ(json::write(list.as_array()[0]), R"({"id":"n1","sortOrder":1})");
  EXPECT_EQ(list.as_array()[1], json::parse(doc));
  EXPECT_EQ(s.one("SELECT data_json FROM navigations WHERE id = 'n2'"), json::write(json::parse(doc)));

  // Doubles come back bit for bit, including those a plain multiply-by-power-of-ten reader
  // would round to a neighbour.
  bj::array numbers;
  for (int i = 0; i < 5000; ++i) numbers.push_back(45.0 + i * 1e-4);
  ASSERT_TRUE(s.call_value("db_put_navigation", bj::object{{"nav", {{"id", "n3"}, {"sortOrder", 3}, {"v", numbers}}}}).ok);
  // The list needs a name of its own because back is a reference into it; taken from a temporary
  // it would dangle.
  const bj::value all = s.ok("db_get_navigations");
  const auto& back = all.as_array()[2].as_object().at("v").as_array();
  ASSERT_EQ(back.size(), numbers.size());
  // A whole double such as 45.0 is written without a fraction and may read back as an integer, so
  // the value read is converted while the source value is taken as the double it is.
  for (std::size_t i = 0; i < numbers.size(); ++i)
    ASSERT_EQ(back[i].to_number<double>(), numbers[i].get_double()) << i;

  // The text is broken behind the commands' back. One unreadable document must fail the whole list
  // rather than be skipped.
  s.exec("UPDATE navigations SET data_json = '{\"id\":' WHERE id = 'n1'");
  Answer broken = s.call("db_get_navigations");
  EXPECT_FALSE(broken.ok);
  EXPECT_FALSE(broken.err().empty());
}

TEST(PutNavigations, ReplacesTheListAndTombstonesDroppedIds) {
  Store s;
  s.ok("db_put_navigation", R"({"nav":{"id":"A","name":"a"}})");
  s.ok("db_put_navigation", R"({"nav":{"id":"C","name":"c"}})");
  s.exec("UPDATE navigations SET dirty = 0");
  // The sort_order column takes the position in the list, not the document's own field: B says 9
  // and gets 0, A says 0 and gets 1. The documents keep their 9 and 0.
  s.ok("db_put_navigations", R"({"navs":[{"id":"B","sortOrder":9},{"id":"A","name":"a2","sortOrder":0}]})");
  EXPECT_EQ(s.rows("SELECT id, name, sort_order, dirty FROM navigations ORDER BY sort_order"),
            (Rows{{"B", "", "0", "1"}, {"A", "a2", "1", "1"}}));
  // A is in both the old and the new list, so it must not get a tombstone; C alone was dropped.
  EXPECT_EQ(s.rows("SELECT entity, entity_id, deleted_at_ms FROM sync_tombstones"),
            (Rows{{"navigation", "C", std::to_string(s.now())}}));
  EXPECT_EQ(s.ok("db_get_navigations"),
            json::parse(R"([{"id":"B","sortOrder":9},{"id":"A","name":"a2","sortOrder":0}])"));

  // An empty list deletes everything and tombstones every former id.
  s.ok("db_put_navigations", R"({"navs":[]})");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM navigations"), "0");
  EXPECT_EQ(s.rows("SELECT entity_id FROM sync_tombstones ORDER BY entity_id"), (Rows{{"A"}, {"B"}, {"C"}}));
}

TEST(PutNavigations, GeneratesIdsWithoutChangingTheDocuments) {
  Store s;
  s.ok("db_put_navigations", R"({"navs":[{"name":"x"},{"id":42},{"id":""}]})");
  const std::string t = std::to_string(s.now());
  // A missing, numeric or empty id gets nav-<milliseconds>-<index>. The generated id lives in the
  // column alone, and the stored text keeps what the caller sent, even the unusable id.
  EXPECT_EQ(s.rows("SELECT id, data_json FROM navigations ORDER BY sort_order"),
            (Rows{{"nav-" + t + "-0", R"({"name":"x"})"}, {"nav-" + t + "-1", R"({"id":42})"},
                  {"nav-" + t + "-2", R"({"id":""})"}}));
}

TEST(PutNavigations, AFailureLeavesTableAndTombstonesAsTheyWere) {
  Store s;
  s.ok("db_put_navigation", R"({"nav":{"id":"A"}})");
  s.ok("db_put_navigation", R"({"nav":{"id":"C"}})");
  // The second B hits the primary key after the first was accepted, so A and C must be restored
  // and the first B undone, along with any tombstones for A and C.
  EXPECT_EQ(s.call("db_put_navigations", R"({"navs":[{"id":"B"},{"id":"B"}]})").err(),
            "UNIQUE constraint failed: navigations.id");
  EXPECT_EQ(s.rows("SELECT id FROM navigations ORDER BY id"), (Rows{{"A"}, {"C"}}));
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM sync_tombstones"), "0");

  // A tombstone that cannot be written rolls the whole replacement back too.
  s.exec("CREATE TRIGGER no_tomb BEFORE INSERT ON sync_tombstones BEGIN SELECT RAISE(ABORT, 'refus'); END");
  EXPECT_EQ(s.call("db_put_navigations", R"({"navs":[{"id":"B"}]})").err(), "refus");
  EXPECT_EQ(s.rows("SELECT id FROM navigations ORDER BY id"), (Rows{{"A"}, {"C"}}));
  EXPECT_EQ(s.call("db_put_navigations", R"({"navs":{}})").err(),
            "invalid args `navs` for command `db_put_navigations`: invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace skarvel::test
