// Build-time tool: draws the obstacle and activity-zone pictograms of the overlay layers and
// writes them as PNG files under the front end's data folder:
//   <out>/obstacles/obstacle.png, obstacle-haut.png, eolienne.png
//   <out>/activites/voltige.png, parachutisme.png, planeur.png, cable.png, ballon.png, aeromodelisme.png
// Each picture is drawn in its display size (logical pixels, as the map uses it at icon size 1)
// and rasterised at kScale times that size with 4 x 4 supersampling; the map registers it with a
// pixel ratio of natural width / display width. Shapes carry a thin white halo so they stay
// readable over any base map. Activity pictograms are centred on their anchor (the image centre).
// Usage: skarvel-pictograms-png <output folder>
#include "png_rgba.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kScale = 4;
constexpr int kSamples = 4;
constexpr double kHalo = 0.9;  // halo width in logical pixels

struct Point {
  double x, y;
};

// Signed distance (negative inside) of the union of the primitives of one picture.
using Shape = std::function<double(double, double)>;

double segment(double x, double y, Point a, Point b, double half_width) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(x - (a.x + t * dx), y - (a.y + t * dy)) - half_width;
}

double polyline(double x, double y, const std::vector<Point>& pts, double half_width) {
  double d = 1e9;
  for (std::size_t i = 1; i < pts.size(); ++i) d = std::min(d, segment(x, y, pts[i - 1], pts[i], half_width));
  return d;
}

double disc(double x, double y, Point c, double r) { return std::hypot(x - c.x, y - c.y) - r; }

double ring(double x, double y, Point c, double r, double half_width) {
  return std::abs(std::hypot(x - c.x, y - c.y) - r) - half_width;
}

// Filled polygon (even-odd rule), exact distance to its edges.
double polygon(double x, double y, const std::vector<Point>& pts) {
  double d = 1e9;
  bool inside = false;
  for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
    d = std::min(d, segment(x, y, pts[j], pts[i], 0));
    if ((pts[i].y > y) != (pts[j].y > y) &&
        x < (pts[j].x - pts[i].x) * (y - pts[i].y) / (pts[j].y - pts[i].y) + pts[i].x) {
      inside = !inside;
    }
  }
  return inside ? -d : d;
}

// Ellipse, approximate distance (good near the outline, which is all the rasteriser needs).
double ellipse(double x, double y, Point c, double rx, double ry) {
  const double nx = (x - c.x) / rx, ny = (y - c.y) / ry;
  const double k = std::hypot(nx, ny);
  if (k == 0) return -std::min(rx, ry);
  const double grad = std::hypot(nx / rx, ny / ry);
  return (k - 1) * k / grad;
}

double unite(std::initializer_list<double> ds) { return *std::min_element(ds.begin(), ds.end()); }

struct Picture {
  std::string path;  // relative to the output folder
  int width, height;  // display size in logical pixels
  std::uint8_t rgb[3];
  Shape shape;
};

// --- Obstacles (blue #134094), 20 x 20 and 24 x 24 ---

// Chart obstacle: an inverted V over a dot at the foot of its mast.
double obstacle(double x, double y) {
  return unite({polyline(x, y, {{4.2, 16.6}, {10, 3.4}, {15.8, 16.6}}, 1.15), disc(x, y, {10, 15.6}, 1.9)});
}

// High obstacle: the same, taller, with the mast drawn up through the apex.
double obstacle_high(double x, double y) {
  return unite({polyline(x, y, {{3.6, 17.6}, {10, 4.8}, {16.4, 17.6}}, 1.3), segment(x, y, {10, 1.6}, {10, 16.4}, 1.1),
                disc(x, y, {10, 16.6}, 2.0)});
}

// Wind turbine: mast, hub and three blades at 120 degrees (one pointing up).
double wind_turbine(double x, double y) {
  const Point hub{12, 9.2};
  double d = unite({segment(x, y, hub, {12, 22.4}, 1.0), segment(x, y, {8.6, 22.4}, {15.4, 22.4}, 0.9), disc(x, y, hub, 1.7)});
  for (int i = 0; i < 3; ++i) {
    const double a = -std::numbers::pi / 2 + i * 2 * std::numbers::pi / 3;
    const Point tip{hub.x + std::cos(a) * 7.6, hub.y + std::sin(a) * 7.6};
    d = std::min(d, segment(x, y, hub, tip, 1.0));
  }
  return d;
}

// --- Activity zones (red #e30613), centred on their anchor ---

// Aerobatics, 24 x 33: a looping over its climbing and descending track.
double aerobatics(double x, double y) {
  return unite({ring(x, y, {12, 12}, 7.6, 1.25), polyline(x, y, {{3.2, 30}, {12, 19.6}, {20.8, 30}}, 1.25),
                polygon(x, y, {{17.6, 3.0}, {23.0, 4.6}, {18.6, 8.6}})});
}

// Parachuting, 19 x 25: a canopy with its rigging lines down to the jumper.
double parachuting(double x, double y) {
  const Point c{9.5, 9.6};
  double canopy = std::max(disc(x, y, c, 8.4), y - c.y);  // upper half disc
  return unite({canopy, polyline(x, y, {{1.3, 9.6}, {9.5, 20.2}, {17.7, 9.6}}, 0.7), segment(x, y, {9.5, 9.6}, {9.5, 20.2}, 0.7),
                disc(x, y, {9.5, 21.6}, 2.1)});
}

// Glider winching, 44 x 15: a glider seen from above (long thin wing, fuselage, tailplane).
double glider(double x, double y) {
  return unite({segment(x, y, {1.6, 5.6}, {42.4, 5.6}, 1.3), segment(x, y, {22, 2.2}, {22, 12.6}, 1.3),
                segment(x, y, {17.2, 12.6}, {26.8, 12.6}, 1.1)});
}

// Captive balloon, 13 x 32: an envelope on its tether, anchored on the ground.
double balloon(double x, double y) {
  return unite({ellipse(x, y, {6.5, 8.2}, 5.4, 7.0), segment(x, y, {6.5, 15.2}, {6.5, 28.6}, 0.75),
                segment(x, y, {2.6, 29.6}, {10.4, 29.6}, 1.0)});
}

// Model flying, 19 x 17: a small aeroplane seen from above.
double model_aircraft(double x, double y) {
  return unite({segment(x, y, {9.5, 1.6}, {9.5, 15.2}, 1.3), segment(x, y, {1.4, 6.2}, {17.6, 6.2}, 1.35),
                segment(x, y, {5.6, 14.2}, {13.4, 14.2}, 1.1)});
}

// Hang-glider and paraglider winching, 51 x 12: the word CABLE in stroked capitals.

// The C of CABLE: a ring open on its right side.
double letter_c(double x, double y, double left, double mid, double w) {
  const Point centre{left + 4.0, mid};
  const double r = std::abs(std::hypot(x - centre.x, y - centre.y) - 4.0) - w;
  const double gap = std::max((centre.x + 1.2) - x, std::abs(y - mid) - 2.2);  // opening on the right
  return std::max(r, -gap);
}

double cable(double x, double y) {
  const double w = 0.95, top = 1.8, bottom = 10.2, mid = 6.0, step = 9.9, cw = 7.6;
  auto left = [&](int i) { return 1.6 + i * step; };
  const double a0 = left(1), b0 = left(2), l0 = left(3), e0 = left(4);
  const double c = letter_c(x, y, left(0), mid, w);
  const double a = unite({polyline(x, y, {{a0, bottom}, {a0 + cw / 2, top}, {a0 + cw, bottom}}, w),
                          segment(x, y, {a0 + 1.8, 7.4}, {a0 + cw - 1.8, 7.4}, w)});
  const double b = unite({segment(x, y, {b0, top}, {b0, bottom}, w),
                          polyline(x, y, {{b0, top}, {b0 + 4.6, top}, {b0 + 6.4, top + 1.2}, {b0 + 6.4, mid - 1.0}, {b0 + 4.6, mid}, {b0, mid}}, w),
                          polyline(x, y, {{b0, mid}, {b0 + 5.0, mid}, {b0 + 7.0, mid + 1.1}, {b0 + 7.0, bottom - 1.1}, {b0 + 5.0, bottom}, {b0, bottom}}, w)});
  const double el = polyline(x, y, {{l0, top}, {l0, bottom}, {l0 + 6.6, bottom}}, w);
  const double e = unite({polyline(x, y, {{e0 + 7.0, top}, {e0, top}, {e0, bottom}, {e0 + 7.0, bottom}}, w),
                          segment(x, y, {e0, mid}, {e0 + 5.6, mid}, w)});
  return unite({c, a, b, el, e});
}


// The shape in its colour over a white halo, straight (not premultiplied) alpha.
std::vector<std::uint8_t> rasterise(const Picture& p) {
  const int w = p.width * kScale, h = p.height * kScale;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (int py = 0; py < h; ++py) {
    for (int pxl = 0; pxl < w; ++pxl) {
      double ink = 0, halo = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = (pxl + (sx + 0.5) / kSamples) / kScale, y = (py + (sy + 0.5) / kSamples) / kScale;
          const double d = p.shape(x, y);
          if (d <= 0) ink += 1;
          else if (d <= kHalo) halo += 1;
        }
      }
      const double n = kSamples * kSamples;
      const double a_ink = ink / n, a_halo = halo / n;
      const double alpha = a_ink + a_halo;
      std::uint8_t* out = &px[(static_cast<std::size_t>(py) * w + pxl) * 4];
      for (int c = 0; c < 3; ++c) {
        const double v = alpha > 0 ? (p.rgb[c] * a_ink + 255.0 * a_halo) / alpha : 0;
        out[c] = static_cast<std::uint8_t>(std::lround(v));
      }
      out[3] = static_cast<std::uint8_t>(std::lround(std::min(1.0, alpha) * 255));
    }
  }
  return px;
}

bool write_file(const std::filesystem::path& out, const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(out.parent_path(), ec);
  // Unchanged pictures are left alone: the front end's embedding step sees no change.
  {
    std::ifstream in(out, std::ios::binary);
    std::vector<std::uint8_t> old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (old == bytes) return true;
  }
  const std::filesystem::path tmp = out.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f.flush()) {
      std::fprintf(stderr, "pictograms: cannot write %s\n", tmp.c_str());
      return false;
    }
  }
  std::filesystem::rename(tmp, out, ec);
  if (ec) {
    std::fprintf(stderr, "pictograms: cannot rename to %s: %s\n", out.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::uint8_t blue[3] = {0x13, 0x40, 0x94}, red[3] = {0xe3, 0x06, 0x13};
  auto pic = [](std::string path, int w, int h, const std::uint8_t (&rgb)[3], Shape shape) {
    Picture p{std::move(path), w, h, {rgb[0], rgb[1], rgb[2]}, std::move(shape)};
    return p;
  };
  const std::vector<Picture> pictures = {
      pic("obstacles/obstacle.png", 20, 20, blue, obstacle),
      pic("obstacles/obstacle-haut.png", 20, 20, blue, obstacle_high),
      pic("obstacles/eolienne.png", 24, 24, blue, wind_turbine),
      pic("activites/voltige.png", 24, 33, red, aerobatics),
      pic("activites/parachutisme.png", 19, 25, red, parachuting),
      pic("activites/planeur.png", 44, 15, red, glider),
      pic("activites/cable.png", 51, 12, red, cable),
      pic("activites/ballon.png", 13, 32, red, balloon),
      pic("activites/aeromodelisme.png", 19, 17, red, model_aircraft),
  };
  for (const auto& p : pictures) {
    const auto rgba = rasterise(p);
    const auto png = skarvel::tools::encode_rgba(rgba.data(), p.width * kScale, p.height * kScale);
    if (png.empty()) {
      std::fprintf(stderr, "pictograms: compression failed for %s\n", p.path.c_str());
      return 1;
    }
    if (!write_file(root / p.path, png)) return 1;
  }
  return 0;
}
