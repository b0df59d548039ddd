/*
 * Checks the country outlines grown by 40 km, the point tests and country ordering built on them,
 * and the continent lookup. For stored countries, the helpers read the raw Natural Earth polygons
 * again, compute the expected rectangle on their own, and compare it with what country_extent
 * returns. Small hand-made polygons and a short GeoJSON text then settle the edge cases: ring
 * borders, holes, degenerate rings, malformed features. Extents are lists of polygons, and each
 * test fetches or builds its own, so the tests can run in any order.
 */
#include "oaci_data/extents.hpp"
#include "oaci_data/natural_earth.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace skarvel::oaci_data {
namespace {

namespace bj = boost::json;

constexpr double kGrowthKm = 40.0;
// Radius times pi/180, about 111.32 km per degree; 40 km is therefore about 0.359 degrees of
// latitude.
constexpr double kKmPerDegree = 6378.137 * 0.017453292519943295;  // the projection's sphere

// A degree of longitude shrinks with the cosine of the latitude, so the same 40 km takes more
// degrees further north: about 0.51 at 45 degrees and 0.72 at 60.
double lon_growth(double lat) { return kGrowthKm / (kKmPerDegree * std::cos(lat * 0.017453292519943295)); }
double lat_growth() { return kGrowthKm / kKmPerDegree; }

// The raw Natural Earth polygons of a code in the stored text.
std::vector<Ring> raw_exteriors(std::string_view code) {
  std::vector<Ring> out;
  auto doc = bj::parse(natural_earth_countries_geojson());
  for (const auto& f : doc.at("features").as_array()) {
    auto c = natural_earth_country_code(&f.at("properties").as_object());
    // Several features may share a code, so the loop goes on after a match and gathers the rings
    // of them all.
    if (!c || *c != code) continue;
    const auto& g = f.at("geometry").as_object();
    // Takes ring 0 of a polygon, its exterior, and leaves the holes out.
    auto rings_of = [&](const bj::value& poly) {
      Ring r;
      for (const auto& p : poly.as_array()[0].as_array())
        r.push_back({p.as_array()[0].to_number<double>(), p.as_array()[1].to_number<double>()});
      out.push_back(r);
    };
    // Any type other than Polygon is read as a list of polygons, giving one ring per piece.
    if (g.at("type").as_string() == "Polygon") rings_of(g.at("coordinates"));
    else
      for (const auto& poly : g.at("coordinates").as_array()) rings_of(poly);
  }
  return out;
}

// Needs at least one point, as it starts from r[0]. Plain minima and maxima: a ring on both sides
// of the 180th meridian would span the whole globe.
Rect bounds_of(const Ring& r) {
  Rect b{r[0].lon, r[0].lat, r[0].lon, r[0].lat};
  for (const auto& p : r)
    b = {std::min(b.min_lon, p.lon), std::min(b.min_lat, p.lat), std::max(b.max_lon, p.lon), std::max(b.max_lat, p.lat)};
  return b;
}

// The extent's rectangle is the raw rectangle grown by 40 km on each side, give or take the
// 2 km simplification.
void expect_grown(const Rect& raw, const Rect& grown) {
  // The longitude growth is taken at the middle latitude of the raw rectangle, an approximation
  // the tolerance has to absorb along with the simplification.
  const double lat0 = (raw.min_lat + raw.max_lat) / 2;
  constexpr double tol_km = 3.0;
  EXPECT_NEAR(grown.min_lat, raw.min_lat - lat_growth(), tol_km / kKmPerDegree);
  EXPECT_NEAR(grown.max_lat, raw.max_lat + lat_growth(), tol_km / kKmPerDegree);
  // The tolerance is 3/40 of the growth, that is 3 km expressed in degrees of longitude at this
  // latitude.
  EXPECT_NEAR(grown.min_lon, raw.min_lon - lon_growth(lat0), lon_growth(lat0) * tol_km / kGrowthKm);
  EXPECT_NEAR(grown.max_lon, raw.max_lon + lon_growth(lat0), lon_growth(lat0) * tol_km / kGrowthKm);
}

TEST(CountryCode, FromTheFeatureProperties) {
  struct Case {
    const char* properties;
    std::optional<std::string> code;
  } const cases[] = {
      {R"({"ISO_A2_EH":"-99","ISO_A2":"fr"})", "FR"},
      {R"({"ISO_A2_EH":"FRA"})", std::nullopt},
      {R"({"ISO_A2_EH":"gb","ISO_A2":"XX"})", "GB"},
      {R"({"ISO_A2_EH":5,"ISO_A2":"de"})", "DE"},
      {R"({"ISO_A2_EH":"F1","ISO_A2":"-99"})", std::nullopt},
      {R"({"ISO_A2_EH":"é","ISO_A2":"ES"})", "ES"},
      {R"({})", std::nullopt},
  };
  // ISO_A2_EH is tried first and ISO_A2 only when the first is no pair of letters; the result is
  // upper case. Two bytes are not enough: "é" takes two in UTF-8 and still falls through to ES.
  for (const auto& c : cases) {
    auto v = bj::parse(c.properties);
    EXPECT_EQ(natural_earth_country_code(&v.as_object()), c.code) << c.properties;
  }
  EXPECT_EQ(natural_earth_country_code(nullptr), std::nullopt);
}

TEST(CountryExtent, BuiltInGibraltarAndMinorOutlyingIslands) {
  auto gi = country_extent("GI");
  ASSERT_EQ(gi.size(), 1u);
  expect_grown({-5.38, 36.08, -5.32, 36.16}, *extent_bounds(gi));
  EXPECT_TRUE(extent_holds(gi, {-5.35, 36.12}));
  // Twice the growth is about 0.72 degrees north of the centre, at 36.84, while the grown
  // rectangle ends near 36.52.
  EXPECT_FALSE(extent_holds(gi, {-5.35, 36.12 + 2 * lat_growth()}));

  static constexpr LonLat kIslands[] = {{-176.48, 0.19}, {-176.62, 0.81}, {-160.0, -0.37},
                                        {-169.53, 16.73}, {-162.4, 6.4},  {-177.38, 28.2},
                                        {-75.0, 18.4},    {-162.08, 5.88}, {166.62, 19.29}};
  auto um = country_extent("UM");
  // The loop pairs polygon i with point i, so both the number and the order of the islands are
  // part of the contract.
  ASSERT_EQ(um.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const auto& p = kIslands[i];
    // Each island is a box reaching 0.15 degrees either side of its point before growth. They are
    // measured one at a time, because one rectangle around all nine would span nearly all
    // longitudes.
    expect_grown({p.lon - 0.15, p.lat - 0.15, p.lon + 0.15, p.lat + 0.15}, *extent_bounds({um[i]}));
    EXPECT_TRUE(extent_holds({um[i]}, p));
  }
}

TEST(CountryExtent, UnknownOrLowerCaseCodeIsAnError) {
  for (const char* code : {"fr", "ZZ", ""}) {
    try {
      (void)country_extent(code);
      // Reached only if nothing was thrown. The lookup is case-sensitive, and the message ends
      // with the code as given, so it ends in a space for the empty one.
      ADD_FAILURE() << code;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("emprise Natural Earth introuvable pour ") + code);
    }
  }
}

TEST(CountryExtent, StoredCountriesAreGrownBy40KilometresAndSimplified) {
  // Switzerland and Austria: one outline each, inland.
  for (const char* code : {"CH", "AT"}) {
    SCOPED_TRACE(code);
    auto raw = raw_exteriors(code);
    ASSERT_EQ(raw.size(), 1u);
    auto extent = country_extent(code);
    ASSERT_EQ(extent.size(), 1u);
    expect_grown(bounds_of(raw[0]), *extent_bounds(extent));
    EXPECT_TRUE(extent[0].holes.empty());
    EXPECT_LT(extent[0].exterior.size(), raw[0].size() + 200);  // round joins, thinned at 2 km
    // Simplification may move the grown border but must not cut into the original country: each
    // raw vertex has to remain inside.
    for (const auto& p : raw[0]) ASSERT_TRUE(extent_holds(extent, p)) << p.lon << "," << p.lat;
  }
  // A country of many islands keeps one grown polygon per separate piece at most.
  auto fr = country_extent("FR");
  EXPECT_GE(fr.size(), 3u);  // mainland with Corsica, French Guiana, the islands further away
  // Growth can merge pieces, since borders of 40 km meet across a gap of less than 80 km, but it
  // must not split one.
  EXPECT_LE(fr.size(), raw_exteriors("FR").size());
  EXPECT_TRUE(extent_holds(fr, {2.35, 48.85}));   // Paris
  EXPECT_TRUE(extent_holds(fr, {9.15, 42.15}));   // Corsica
  EXPECT_TRUE(extent_holds(fr, {-53.0, 4.0}));    // French Guiana
  EXPECT_FALSE(extent_holds(fr, {-3.7, 40.4}));   // Madrid
}

TEST(CountryExtent, CopiesAreIndependent) {
  auto a = country_extent("CH");
  // Clearing the returned list must leave the stored extents untouched for the next caller.
  a.clear();
  EXPECT_FALSE(country_extent("CH").empty());
}

TEST(CompareCountries, TheCountryUnderThePointComesFirst) {
  const LonLat geneva{6.14, 46.20};  // inside Switzerland, within 40 km of France
  const LonLat paris{2.35, 48.85};
  EXPECT_TRUE(compare_countries_by_extent(geneva, "CH", "FR"));
  EXPECT_FALSE(compare_countries_by_extent(geneva, "FR", "CH"));
  // Byte order alone would put CH first here; FR wins because its extent holds Paris and that of
  // CH does not.
  EXPECT_TRUE(compare_countries_by_extent(paris, "FR", "CH"));
  EXPECT_FALSE(compare_countries_by_extent(paris, "CH", "FR"));
  // Neither: byte order; a code without extent holds nothing.
  EXPECT_TRUE(compare_countries_by_extent({-140.0, -40.0}, "CH", "FR"));
  // A code without an extent is accepted here, whereas country_extent throws for it.
  EXPECT_TRUE(compare_countries_by_extent(paris, "FR", "ZZ"));
  EXPECT_TRUE(compare_countries_by_extent({0, 0}, "Z", "ZZ"));  // a prefix first
}

TEST(CompareCountries, RingAndHoleEdgesCount) {
  // A 4x4 square with a 2x2 hole; the bounding rectangle's edge is the outer ring.
  Polygon square{{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}, {{{1, 1}, {3, 1}, {3, 3}, {1, 3}, {1, 1}}}};
  // AA is a small triangle far from the points tested, so the order of the two depends on whether
  // ZZ holds the point.
  CountryExtents table{{"ZZ", {square}}, {"AA", {Polygon{{{10, 10}, {11, 10}, {11, 11}, {10, 10}}, {}}}}};
  struct Case {
    LonLat p;
    bool held;
  } const cases[] = {
      {{0, 2}, true},    // on the exterior ring, on the rectangle's edge
      {{4, 4}, true},    // a corner
      {{0.5, 0.5}, true},
      {{2, 2}, false},   // strictly inside the hole
      {{1, 2}, true},    // on the hole's ring
      {{4.01, 2}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extent_holds(table.at("ZZ"), c.p), c.held) << c.p.lon << "," << c.p.lat;
    // Held: ZZ before AA; otherwise byte order puts AA first.
    EXPECT_EQ(compare_countries_by_extent(table, c.p, "ZZ", "AA"), c.held) << c.p.lon << "," << c.p.lat;
  }
}

TEST(BufferPolygons, DegenerateRingsAreDropped) {
  // No point, too few points, or a hole of two points.
  EXPECT_TRUE(buffer_country_polygons({}).empty());
  // An exterior of two points encloses no area, so the whole polygon goes; below, a hole of two
  // points goes alone and its polygon stays.
  EXPECT_TRUE(buffer_country_polygons({{{1, 1}, {2, 2}}, {}}).empty());
  auto with_bad_hole = buffer_country_polygons({{{0, 45}, {1, 45}, {1, 46}, {0, 46}, {0, 45}}, {{{0.5, 45.5}, {0.6, 45.6}}}});
  ASSERT_EQ(with_bad_hole.size(), 1u);
  EXPECT_TRUE(with_bad_hole[0].holes.empty());
  // An open ring is closed; a self-crossing one is grown without failing.
  EXPECT_EQ(buffer_country_polygons({{{0, 45}, {1, 45}, {1, 46}, {0, 46}}, {}}).size(), 1u);
  EXPECT_NO_THROW((void)buffer_country_polygons({{{0, 45}, {1, 46}, {1, 45}, {0, 46}, {0, 45}}, {}}));
  // A large hole survives the inner offset, shrunk by 40 km.
  auto ring = buffer_country_polygons(
      {{{0, 40}, {4, 40}, {4, 44}, {0, 44}, {0, 40}}, {{{1, 41}, {3, 41}, {3, 43}, {1, 43}, {1, 41}}}});
  ASSERT_EQ(ring.size(), 1u);
  ASSERT_EQ(ring[0].holes.size(), 1u);
  auto hole = ring[0].holes[0];
  Rect hb = {hole[0].lon, hole[0].lat, hole[0].lon, hole[0].lat};
  for (const auto& p : hole) hb = {std::min(hb.min_lon, p.lon), std::min(hb.min_lat, p.lat), std::max(hb.max_lon, p.lon), std::max(hb.max_lat, p.lat)};
  // The hole shrinks from both sides: its south edge moves from 41 to about 41.36 and its north
  // edge from 43 to about 42.64. The margin of 0.03 degrees is a little over 3 km.
  EXPECT_NEAR(hb.min_lat, 41 + lat_growth(), 0.03);
  EXPECT_NEAR(hb.max_lat, 43 - lat_growth(), 0.03);
}

TEST(Tables, BuiltFromTextWithItsRules) {
  // Each feature tries one rule: a fallback code with a padded continent, a second FR on another
  // continent, a line, an open-ocean entry, coordinates of the wrong type and a null geometry. One
  // bad feature must not spoil the others.
  const std::string text = R"json({"type":"FeatureCollection","features":[
    {"type":"Feature","properties":{"ISO_A2_EH":"-99","ISO_A2":"fr","CONTINENT":" Europe "},
     "geometry":{"type":"Polygon","coordinates":[[[0,45],[1,45],[1,46],[0,46],[0,45]]]}},
    {"type":"Feature","properties":{"ISO_A2_EH":"FR","CONTINENT":"Africa"},
     "geometry":{"type":"Point","coordinates":[2,47]}},
    {"type":"Feature","properties":{"ISO_A2_EH":"DE","CONTINENT":"Europe"},
     "geometry":{"type":"LineString","coordinates":[[5,50],[6,53]]}},
    {"type":"Feature","properties":{"ISO_A2_EH":"MV","CONTINENT":"Seven seas (open ocean)"},
     "geometry":{"type":"Polygon","coordinates":[[[73,3],[74,3],[74,4],[73,3]]]}},
    {"type":"Feature","properties":{"ISO_A2_EH":"XX"},"geometry":{"type":"Polygon","coordinates":"bad"}},
    {"type":"Feature","properties":{"ISO_A2_EH":"YY","CONTINENT":"Asia"},"geometry":null}]})json";
  auto countries = build_country_extents(text);
  EXPECT_EQ(countries.count("FR"), 1u);
  EXPECT_EQ(countries.count("MV"), 1u);
  EXPECT_EQ(countries.count("DE"), 0u);  // a line is no polygon
  EXPECT_EQ(countries.count("XX"), 0u);
  // Neither GI nor UM is in the text: both come from the built-in extents, added to what was
  // parsed.
  EXPECT_EQ(countries.count("GI"), 1u);
  EXPECT_EQ(countries.at("UM").size(), 9u);

  auto c = build_continents(text);
  EXPECT_EQ(c.continent_of.at("FR"), "Europe");  // trimmed; the first feature decides
  EXPECT_EQ(c.bounds.at("Europe"), (Rect{0, 45, 6, 53}));  // FR polygon and DE line; not the point
  // The second FR feature does not change the country's continent, yet its point still widens the
  // bounds of the continent it names, here to a rectangle of zero size.
  EXPECT_EQ(c.bounds.at("Africa"), (Rect{2, 47, 2, 47}));
  EXPECT_EQ(c.continent_of.count("MV"), 0u);
  // A null geometry still gives the country its continent; there is just nothing to add to the
  // bounds of Asia.
  EXPECT_EQ(c.continent_of.at("YY"), "Asia");
  EXPECT_EQ(c.bounds.count("Asia"), 0u);
  EXPECT_EQ(c.continent_of.count("GI"), 0u);

  // Empty text, an array, a wrong type and truncated JSON all yield empty tables instead of an
  // exception. Even the built-in GI and UM are absent then.
  for (const char* bad : {"", "[]", R"({"type":"Feature","features":[]})", "{\"type\":\"FeatureCollection\""}) {
    EXPECT_TRUE(build_country_extents(bad).empty()) << bad;
    EXPECT_TRUE(build_continents(bad).continent_of.empty()) << bad;
  }
}

TEST(ContinentExtent, FromTheStoredCountries) {
  auto fr = continent_extent("FR");
  ASSERT_EQ(fr.name, "Europe");
  ASSERT_TRUE(fr.bounds);
  // Switzerland lies in Europe, so the continent's rectangle must reach at least as far west and
  // north as the country's.
  auto ch = bounds_of(raw_exteriors("CH")[0]);
  EXPECT_LE(fr.bounds->min_lon, ch.min_lon);
  EXPECT_GE(fr.bounds->max_lat, ch.max_lat);
  EXPECT_EQ(continent_extent("BR").name, "South America");
  // GI has an extent but no continent, so both members stay empty; the lower-case code below is
  // likewise an empty answer and not an error as in country_extent.
  auto gi = continent_extent("GI");
  EXPECT_FALSE(gi.name);
  EXPECT_FALSE(gi.bounds);
  EXPECT_FALSE(continent_extent("fr").name);
}

}  // namespace
}  // namespace skarvel::oaci_data
