// A country's outline grown by 40 km and simplified, with GEOS (the only file that includes it).
#include "oaci_data/extents.hpp"

#define GEOS_USE_ONLY_R_API
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace skarvel::oaci_data {
namespace {

constexpr double kEarthRadiusM = 6378137.0;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
// Both lengths are in metres; on this sphere 40000 m is about 0.359 degrees of latitude.
constexpr double kBufferM = 40000.0;
constexpr double kSimplifyM = 2000.0;
// Arcs of round joins advance by pi/16 (about 0.196 rad) per segment: 8 per quarter circle.
constexpr int kQuadrantSegments = 8;

// ---- GEOS, through one context per thread ------------------------------------------------

void ignore_geos_message(const char*, void*) {}

// Owns one GEOS context. A context must not be used by two threads at once, so here() gives each
// thread its own, released when the thread ends.
class Geos {
 public:
  Geos() : ctx_(GEOS_init_r()) {
    if (!ctx_) throw std::runtime_error("initialisation GEOS impossible");
    // Messages are discarded; the code below learns of a failure from null or zero results.
    GEOSContext_setErrorMessageHandler_r(ctx_, ignore_geos_message, nullptr);
    GEOSContext_setNoticeMessageHandler_r(ctx_, ignore_geos_message, nullptr);
  }
  ~Geos() { GEOS_finish_r(ctx_); }
  GEOSContextHandle_t get() const noexcept { return ctx_; }
  static Geos& here() {
    thread_local Geos geos;
    return geos;
  }

 private:
  GEOSContextHandle_t ctx_;
};

// GEOS needs the context to free a geometry, so the deleter carries it and a GeomPtr has to be
// created with one.
struct GeomDeleter {
  GEOSContextHandle_t ctx;
  void operator()(GEOSGeometry* g) const noexcept {
    if (g) GEOSGeom_destroy_r(ctx, g);
  }
};
using GeomPtr = std::unique_ptr<GEOSGeometry, GeomDeleter>;

struct XY {
  double x, y;
};
using XYRing = std::vector<XY>;

// A closed ring of at least four finite points, or nothing (a degenerate ring).
std::optional<XYRing> usable_ring(XYRing ring) {
  if (ring.empty()) return std::nullopt;
  for (const auto& p : ring)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  // Closing comes before the size test: A, B, C becomes A, B, C, A and passes with four points,
  // while A, B becomes A, B, A and is dropped.
  if (ring.front().x != ring.back().x || ring.front().y != ring.back().y) ring.push_back(ring.front());
  if (ring.size() < 4) return std::nullopt;
  return ring;
}

// The sequence belongs to this function until a ring takes it over, hence the destroy after a
// failed write. The caller owns the returned ring.
GEOSGeometry* make_ring(GEOSContextHandle_t ctx, const XYRing& ring) {
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(ring.size()), 2);
  if (!seq) return nullptr;
  for (unsigned i = 0; i < ring.size(); ++i) {
    if (!GEOSCoordSeq_setXY_r(ctx, seq, i, ring[i].x, ring[i].y)) {
      GEOSCoordSeq_destroy_r(ctx, seq);
      return nullptr;
    }
  }
  return GEOSGeom_createLinearRing_r(ctx, seq);  // owns seq, also on failure
}

std::optional<XYRing> read_ring(GEOSContextHandle_t ctx, const GEOSGeometry* ring) {
  // The sequence is borrowed from the ring and must not be destroyed here.
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(ctx, ring);
  unsigned n = 0;
  if (!seq || !GEOSCoordSeq_getSize_r(ctx, seq, &n)) return std::nullopt;
  XYRing out(n);
  for (unsigned i = 0; i < n; ++i)
    if (!GEOSCoordSeq_getXY_r(ctx, seq, i, &out[i].x, &out[i].y)) return std::nullopt;
  return out;
}

// ---- Ramer-Douglas-Peucker ---------------------------------------------------------------

double segment_distance(XY p, XY a, XY b) noexcept {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  // t is the foot of the perpendicular as a fraction of the segment. Clamping measures points
  // beyond an end to that end: (5,3) against (0,0) to (4,0) gives t = 1.25, clamped to 1, and a
  // distance of about 3.16. Equal ends, as in the first pass over a closed ring, give the distance
  // to a.
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

XYRing simplify(const XYRing& pts, double tolerance) {
  if (pts.size() < 3) return pts;
  std::vector<bool> keep(pts.size(), false);
  // Both ends are kept whatever the tolerance, so a closed ring stays closed.
  keep.front() = keep.back() = true;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, pts.size() - 1}};
  while (!stack.empty()) {
    auto [first, last] = stack.back();
    stack.pop_back();
    double worst = -1;
    std::size_t at = first;
    for (std::size_t i = first + 1; i < last; ++i) {
      double d = segment_distance(pts[i], pts[first], pts[last]);
      if (d > worst) worst = d, at = i;
    }
    // Splits at the farthest point when it is beyond the tolerance. With tolerance 2000 and points
    // (0,0), (1000,500), (3000,3000), (6000,0), the third is 3000 away and kept; the second is
    // then about 354 from the new chord and dropped. A range with no inner point leaves worst at
    // -1 and is not split.
    if (worst > tolerance) {
      keep[at] = true;
      stack.emplace_back(first, at);
      stack.emplace_back(at, last);
    }
  }
  XYRing out;
  for (std::size_t i = 0; i < pts.size(); ++i)
    if (keep[i]) out.push_back(pts[i]);
  return out;
}

}  // namespace

std::vector<Polygon> buffer_country_polygons(const Polygon& polygon) {
  if (polygon.exterior.empty()) return {};
  double min_lon = std::numeric_limits<double>::infinity(), max_lon = -min_lon;
  double min_lat = min_lon, max_lat = -min_lon;
  for (const auto& p : polygon.exterior) {
    min_lon = std::min(min_lon, p.lon), max_lon = std::max(max_lon, p.lon);
    min_lat = std::min(min_lat, p.lat), max_lat = std::max(max_lat, p.lat);
  }
  const double lon0 = (min_lon + max_lon) / 2, lat0 = (min_lat + max_lat) / 2;
  // Scales longitude to the centre's latitude: at 60 degrees, one degree of longitude becomes
  // about 55.7 km against 111.3 km for latitude.
  const double coslat = std::cos(lat0 * kDegToRad);
  auto project = [&](const Ring& ring) {
    XYRing out;
    out.reserve(ring.size());
    for (const auto& p : ring)
      out.push_back({(p.lon - lon0) * kDegToRad * kEarthRadiusM * coslat, (p.lat - lat0) * kDegToRad * kEarthRadiusM});
    return out;
  };
  auto unproject = [&](const XYRing& ring) {
    Ring out;
    out.reserve(ring.size());
    for (const auto& p : ring)
      out.push_back({lon0 + p.x / (kEarthRadiusM * coslat) * kRadToDeg, lat0 + p.y / kEarthRadiusM * kRadToDeg});
    return out;
  };

  auto exterior = usable_ring(project(polygon.exterior));
  if (!exterior) return {};
  GEOSContextHandle_t ctx = Geos::here().get();
  GEOSGeometry* shell = make_ring(ctx, *exterior);
  if (!shell) return {};
  // The polygon created below takes over the shell and these rings, so they must not be freed
  // separately after that. An unusable hole is skipped, which leaves its area filled.
  std::vector<GEOSGeometry*> holes;
  for (const auto& h : polygon.holes) {
    auto ring = usable_ring(project(h));
    if (!ring) continue;
    if (GEOSGeometry* g = make_ring(ctx, *ring)) holes.push_back(g);
  }
  GeomPtr poly(GEOSGeom_createPolygon_r(ctx, shell, holes.data(), static_cast<unsigned>(holes.size())), {ctx});
  if (!poly) return {};
  // Growing the outline shrinks the holes: a round one of 60 km radius keeps about 20 km, one of
  // 30 km closes. The last argument is the mitre limit, which round joins do not use.
  GeomPtr grown(GEOSBufferWithStyle_r(ctx, poly.get(), kBufferM, kQuadrantSegments, GEOSBUF_CAP_ROUND,
                                      GEOSBUF_JOIN_ROUND, 5.0),
                {ctx});
  if (!grown) return {};

  std::vector<Polygon> out;
  // A single polygon counts as one part. The parts and their rings belong to grown and are valid
  // only while it lives.
  const int parts = GEOSGetNumGeometries_r(ctx, grown.get());
  for (int i = 0; i < parts; ++i) {
    const GEOSGeometry* part = GEOSGetGeometryN_r(ctx, grown.get(), i);
    if (!part || GEOSGeomTypeId_r(ctx, part) != GEOS_POLYGON || GEOSisEmpty_r(ctx, part)) continue;
    const GEOSGeometry* ext = GEOSGetExteriorRing_r(ctx, part);
    auto ext_pts = ext ? read_ring(ctx, ext) : std::nullopt;
    if (!ext_pts) continue;
    auto simple = simplify(*ext_pts, kSimplifyM);
    // A closed ring needs four points, so a part simplified below that is dropped, together with
    // its holes.
    if (simple.size() < 4) continue;
    Polygon result{unproject(simple), {}};
    const int nholes = GEOSGetNumInteriorRings_r(ctx, part);
    for (int h = 0; h < nholes; ++h) {
      const GEOSGeometry* ring = GEOSGetInteriorRingN_r(ctx, part, h);
      auto pts = ring ? read_ring(ctx, ring) : std::nullopt;
      if (!pts) continue;
      auto s = simplify(*pts, kSimplifyM);
      if (s.size() >= 4) result.holes.push_back(unproject(s));
    }
    out.push_back(std::move(result));
  }
  return out;
}

}  // namespace skarvel::oaci_data
