#include "shell/icon.hpp"

#include <algorithm>
#include <cmath>

namespace skarvel::shell {

namespace {

// Signed distance to a rounded square centred in the icon (negative inside).
double rounded_square(double x, double y, double half, double radius) {
  double qx = std::abs(x) - (half - radius), qy = std::abs(y) - (half - radius);
  double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::hypot(ox, oy) + std::min(std::max(qx, qy), 0.0) - radius;
}

// Inside the mark: an arrow head pointing up and to the right (a route heading).
bool in_mark(double x, double y) {
  auto side = [](double ax, double ay, double bx, double by, double px, double py) {
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
  };
  // Quad tip, right wing, notch, left wing (clockwise in screen coordinates).
  const double tx = 24.5, ty = 7.5, rx = 17.0, ry = 25.5, nx = 15.0, ny = 17.0, lx = 6.5, ly = 15.0;
  bool a = side(tx, ty, rx, ry, x, y) >= 0 && side(rx, ry, nx, ny, x, y) >= 0 && side(nx, ny, tx, ty, x, y) >= 0;
  bool b = side(tx, ty, nx, ny, x, y) >= 0 && side(nx, ny, lx, ly, x, y) >= 0 && side(lx, ly, tx, ty, x, y) >= 0;
  return a || b;
}

std::array<std::uint8_t, kIconSize * kIconSize * 4> draw() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  const double bg[3] = {16, 26, 44}, mark[3] = {94, 214, 255};
  constexpr int kSamples = 4;  // 4 x 4 supersampling for smooth edges
  for (int py = 0; py < kIconSize; ++py) {
    for (int pxl = 0; pxl < kIconSize; ++pxl) {
      double cover_bg = 0, cover_mark = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          double x = pxl + (sx + 0.5) / kSamples, y = py + (sy + 0.5) / kSamples;
          if (rounded_square(x - 16.0, y - 16.0, 15.0, 6.0) <= 0) {
            cover_bg += 1;
            if (in_mark(x, y)) cover_mark += 1;
          }
        }
      }
      const double n = kSamples * kSamples;
      double alpha = cover_bg / n, m = cover_bg > 0 ? cover_mark / cover_bg : 0;
      std::uint8_t* p = &px[static_cast<std::size_t>((py * kIconSize + pxl) * 4)];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(bg[c] * (1 - m) + mark[c] * m));
      p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return px;
}

}  // namespace

const std::array<std::uint8_t, kIconSize * kIconSize * 4>& window_icon_rgba() noexcept {
  static const auto icon = draw();
  return icon;
}

}  // namespace skarvel::shell
