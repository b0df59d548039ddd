/*
 * Pins the exact text that the JSON writer produces and the inputs that the two readers refuse. A
 * value is usually obtained with parse and handed to write, so those checks cover reader and
 * writer together, while infinity and NaN, which JSON text cannot carry, are built directly as
 * Boost.JSON values. The tests share no state and can run in any order.
 */
#include "core/json.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace bj = boost::json;
using skarvel::json::parse;
using skarvel::json::parse_strict;
using skarvel::json::write;

// Member names are sorted by byte at every depth, which puts Z (0x5A) before _ (0x5F) before a
// (0x61). A double with no fraction loses its point, so 1.0 gives 1. The case 18446744073709551615
// is the largest unsigned 64-bit integer and would lose digits if it passed through a double.
TEST(JsonWriter, SortsKeysAndWritesShortestNumbers) {
  struct Case { const char* in; const char* out; } cases[] = {
      {R"({"b":1,"a":{"d":true,"c":null}})", R"({"a":{"c":null,"d":true},"b":1})"},
      {R"([1.0, 2.5, 0.1, -0.0, 1e21, 123456789012])", R"([1,2.5,0.1,-0,1e+21,123456789012])"},
      {R"({"é":"a\"b\n\u0001"})", "{\"é\":\"a\\\"b\\n\\u0001\"}"},
      {R"(18446744073709551615)", "18446744073709551615"},
      {R"({"Z":0,"a":0,"_":0})", R"({"Z":0,"_":0,"a":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(parse(c.in)), c.out) << c.in;
}

// Values are compared here, not text. 0.30000000000000004 is a different double from 0.3, so a
// writer that rounded to fewer digits would fail.
TEST(JsonWriter, RoundTripsValuesExactly) {
  for (const char* text : {R"({"x":0.30000000000000004,"y":[1e-7,-12.75]})", R"("ü")", "[]", "{}"}) {
    auto v = parse(text);
    EXPECT_EQ(parse(write(v)), v) << text;
  }
}

TEST(JsonWriter, RefusesNonFiniteNumbers) {
  EXPECT_THROW((void)write(bj::value(std::numeric_limits<double>::infinity())), std::domain_error);
  EXPECT_THROW((void)write(bj::value(std::nan(""))), std::domain_error);
}

TEST(JsonWriter, PrettyModeIndentsByTwo) {
  EXPECT_EQ(skarvel::json::write_pretty(parse(R"({"b":[1],"a":{}})")),
            "{\n  \"a\": {},\n  \"b\": [\n    1\n  ]\n}");
}

// Equal values do not excuse a repeated name, nor does nesting inside an array. Names are compared
// within one object only, so the third text may use "a" at several levels.
TEST(JsonReader, StrictReaderRefusesDuplicateKeys) {
  EXPECT_THROW((void)parse_strict(R"({"a":1,"a":2})"), std::runtime_error);
  EXPECT_THROW((void)parse_strict(R"([{"x":{"a":1,"a":1}}])"), std::runtime_error);
  EXPECT_NO_THROW((void)parse_strict(R"({"a":{"a":1},"b":{"a":2}})"));
  EXPECT_THROW((void)parse("{"), std::runtime_error);
}

// The flag is about bytes, not number kinds: 45.0 is written as 45 and reads back as an integer,
// yet writing that gives 45 again, so it counts as a round trip.
TEST(JsonWriter, SaysWhenItsTextReadsBackToTheSameBytes) {
  struct Case {
    bj::value v;
    bool round_trips;
  } cases[] = {
      {parse(R"({"b":[1,2.5,1e-7,18446744073709551615],"a":{"é":"\n\u0001"}})"), true},
      {bj::value(45.0), true},
      {bj::value(-0.0), false},  // "-0" reads back as the integer 0
      {bj::array{1, bj::object{{"x", -0.0}}}, false},
      {bj::value(bj::string("bad \xFF byte")), false},  // the reader refuses it
      {bj::object{{"bad \xC3", 1}}, false},
  };
  for (const auto& c : cases) {
    const skarvel::json::Written w = skarvel::json::write_checked(c.v);
    EXPECT_EQ(w.text, write(c.v));
    EXPECT_EQ(w.round_trips, c.round_trips) << w.text;
    // Only a true flag is tested by really reading back, since parse would throw on the texts with
    // invalid UTF-8.
    if (w.round_trips) EXPECT_EQ(write(parse(w.text)), w.text);
  }
}

// The append functions add to the end of the buffer, and the caller supplies braces, commas and
// member order. So z, a, m stay unsorted, while the object appended as a whole still comes out as
// x, y.
TEST(JsonWriter, AppendsPiecesInTheCallersOrder) {
  std::string out = "{\"z\":";
  skarvel::json::append_number(out, 45.0);
  out += ",\"a\":";
  skarvel::json::append_string(out, "\"q\"");
  out += ",\"m\":";
  skarvel::json::append(out, parse(R"({"y":1,"x":2})"));
  out += "}";
  EXPECT_EQ(out, R"({"z":45,"a":"\"q\"","m":{"x":2,"y":1}})");
  EXPECT_THROW(skarvel::json::append_number(out, std::numeric_limits<double>::infinity()), std::domain_error);
}
