/*
 * Traces contour lines through a gridded field and picks out its local highs and lows. For each
 * level, isolines turns the lattice cells into short segments whose ends are numbered cell edges,
 * then chains the segments through the edge numbers neighbouring cells share, and only then
 * converts edges to coordinates. Open lines must be walked before closed ones. pressure_centres
 * works apart from this, comparing each node with a square window around it. Both take row 0 as
 * the northern edge, and neither lets a missing value contribute to a result.
 */
#include "tools/weather_build/contour.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace skarvel::weather_build {
namespace {

// Edge ids: horizontal edge from node (r, c) to (r, c + 1) is 2k, vertical to (r + 1, c) is
// 2k + 1, with k = r × width + c.
struct Segment {
  // Ends are edge ids, so two cells that meet at an edge produce the same number and can be joined
  // by exact comparison. With width 10, node (2, 3) has k = 23 and owns edges 46 and 47.
  long a, b;
  bool used = false;
};

}  // namespace

std::vector<Isoline> isolines(const Field& f, double interval) {
  std::vector<Isoline> out;
  const int w = f.width, h = f.height;
  if (w < 2 || h < 2 || interval <= 0) return out;
  double lo = INFINITY, hi = -INFINITY;
  for (float v : f.values)
    if (std::isfinite(v)) lo = std::min(lo, double(v)), hi = std::max(hi, double(v));
  // With no finite value, lo stays at plus infinity and hi at minus infinity, so this returns an
  // empty list before the level loop.
  if (!(lo <= hi)) return out;
  auto val = [&](int r, int c) { return double(f.values[static_cast<std::size_t>(r) * w + c]); };
  // The first level is the lowest multiple not under the minimum: a minimum of 1003.2 with an
  // interval of 4 starts at 1004.
  for (double level = std::ceil(lo / interval) * interval; level <= hi; level += interval) {
    // A node exactly on the level is nudged up so that every crossing is strict.
    auto above = [&](int r, int c) { return val(r, c) >= level; };
    auto point_on = [&](long edge) {
      const long k = edge / 2;
      const int r = static_cast<int>(k / w), c = static_cast<int>(k % w);
      const int r2 = edge % 2 ? r + 1 : r, c2 = edge % 2 ? c : c + 1;
      const double v1 = val(r, c), v2 = val(r2, c2);
      // Linear interpolation between the edge's two nodes: 1002 and 1006 at level 1004 give t =
      // 0.5.
      const double t = v2 == v1 ? 0.5 : std::clamp((level - v1) / (v2 - v1), 0.0, 1.0);
      return GeoPoint{f.north - (r + t * (r2 - r)) * f.step_lat, f.west + (c + t * (c2 - c)) * f.step_lon};
    };
    std::vector<Segment> segs;
    for (int r = 0; r + 1 < h; ++r) {
      for (int c = 0; c + 1 < w; ++c) {
        const double nw = val(r, c), ne = val(r, c + 1), sw = val(r + 1, c), se = val(r + 1, c + 1);
        if (!std::isfinite(nw) || !std::isfinite(ne) || !std::isfinite(sw) || !std::isfinite(se)) continue;
        // One bit per corner, clockwise from the north-west: 8, 4, 2, 1. Complementary codes cut
        // the same edges, so they share a case below; 0 and 15 have no crossing.
        const int code = (above(r, c) ? 8 : 0) | (above(r, c + 1) ? 4 : 0) | (above(r + 1, c + 1) ? 2 : 0) |
                         (above(r + 1, c) ? 1 : 0);
        if (code == 0 || code == 15) continue;
        const long k = static_cast<long>(r) * w + c;
        // The bottom edge is the top edge of the cell below, and the right edge is the left edge
        // of the next cell. Joining depends on these matching ids.
        const long top = 2 * k, left = 2 * k + 1, bottom = 2 * (k + w), right = 2 * (k + 1) + 1;
        auto add = [&](long a, long b) { segs.push_back({a, b}); };
        const bool centre_above = (nw + ne + sw + se) / 4 >= level;
        switch (code) {
          case 1: case 14: add(left, bottom); break;
          case 2: case 13: add(bottom, right); break;
          case 3: case 12: add(left, right); break;
          case 4: case 11: add(top, right); break;
          case 6: case 9: add(top, bottom); break;
          case 7: case 8: add(left, top); break;
          case 5:  // ne and sw above
            // A high centre links the two high corners, so the segments cut off the low ones,
            // north-west and south-east.
            if (centre_above) add(left, top), add(bottom, right);
            else add(left, bottom), add(top, right);
            break;
          case 10:  // nw and se above
            if (centre_above) add(left, bottom), add(top, right);
            else add(left, top), add(bottom, right);
            break;
          default: break;
        }
      }
    }
    // Join the segments through their shared edges.
    std::unordered_map<long, std::vector<std::size_t>> by_edge;
    // An edge belongs to at most two cells, and a cell uses it in one segment at most, so each
    // list holds one or two indices. A single index marks a line's end, at the lattice border or
    // beside a skipped cell.
    by_edge.reserve(segs.size() * 2);
    for (std::size_t i = 0; i < segs.size(); ++i) {
      by_edge[segs[i].a].push_back(i);
      by_edge[segs[i].b].push_back(i);
    }
    auto next_from = [&](long edge, std::size_t not_this) -> long {
      for (std::size_t j : by_edge[edge])
        if (j != not_this && !segs[j].used) return static_cast<long>(j);
      return -1;
    };
    // Open lines first start at an edge crossed once, then the closed ones.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < segs.size(); ++i) {
        if (segs[i].used) continue;
        long start_edge = segs[i].a;
        // Starting in the middle of an open line would split it in two, so the first pass begins
        // only at loose ends. What is left for the second pass is loops, which can start anywhere.
        if (pass == 0) {
          if (by_edge[segs[i].a].size() == 1) start_edge = segs[i].a;
          else if (by_edge[segs[i].b].size() == 1) start_edge = segs[i].b;
          else continue;
        }
        Isoline line{level, {}};
        line.points.push_back(point_on(start_edge));
        long cur = static_cast<long>(i);
        long edge = start_edge;
        while (cur >= 0) {
          Segment& s = segs[static_cast<std::size_t>(cur)];
          s.used = true;
          // Leaves the segment by the end opposite to the one it was entered through. A loop stops
          // when it is back at its starting edge, where both segments are used, which is why its
          // first point is repeated.
          edge = s.a == edge ? s.b : s.a;
          line.points.push_back(point_on(edge));
          cur = next_from(edge, static_cast<std::size_t>(cur));
        }
        if (line.points.size() >= 2) out.push_back(std::move(line));
      }
    }
  }
  return out;
}

std::vector<PressureCentre> pressure_centres(const Field& f, double radius_deg, double min_prominence) {
  std::vector<PressureCentre> out;
  const int w = f.width, h = f.height;
  // The radius becomes a cell count, used for rows and columns alike, and is at least 2. A radius
  // of 3 degrees on a 0.25 degree step gives 12 cells, a window of 25 by 25.
  const int rad = std::max(2, static_cast<int>(std::lround(radius_deg / f.step_lat)));
  auto val = [&](int r, int c) { return double(f.values[static_cast<std::size_t>(r) * w + c]); };
  // The margin keeps the window inside the lattice, so val needs no bounds check. A lattice
  // narrower than 2 × rad + 1 gives no centre.
  for (int r = rad; r + rad < h; ++r) {
    for (int c = rad; c + rad < w; ++c) {
      const double v = val(r, c);
      if (!std::isfinite(v)) continue;
      bool is_max = true, is_min = true, complete = true;
      double ring_max = -INFINITY, ring_min = INFINITY;
      // Stopping early leaves the ring extremes partial, but only for a node that is rejected just
      // after the loop.
      for (int dr = -rad; dr <= rad && (is_max || is_min) && complete; ++dr) {
        for (int dc = -rad; dc <= rad; ++dc) {
          if (dr == 0 && dc == 0) continue;
          const double o = val(r + dr, c + dc);
          if (!std::isfinite(o)) {
            complete = false;
            break;
          }
          // Ties go to the first cell in reading order.
          const bool before = dr < 0 || (dr == 0 && dc < 0);
          // On a plateau only the first cell can survive. A flat window clears both flags, so a
          // node is never high and low at once.
          if (o > v || (o == v && before)) is_max = false;
          if (o < v || (o == v && before)) is_min = false;
          if (std::max(std::abs(dr), std::abs(dc)) == rad) ring_max = std::max(ring_max, o), ring_min = std::min(ring_min, o);
        }
      }
      if (!complete || (!is_max && !is_min)) continue;
      // A high of 1032 whose ring peaks at 1027 has a prominence of 5.
      const double prominence = is_max ? v - ring_max : ring_min - v;
      if (prominence < min_prominence) continue;
      out.push_back({{f.north - r * f.step_lat, f.west + c * f.step_lon}, is_max, v, prominence});
    }
  }
  return out;
}

}  // namespace skarvel::weather_build
