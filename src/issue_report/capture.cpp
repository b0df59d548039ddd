/*
 * Turns the part of a screen that a window covers into PNG bytes or a failure text. The coroutine
 * at the end moves the work to a blocking worker, which reads the layout, scales the window's
 * frame, picks the screen under its centre, clips the frame to that screen, grabs the pixels,
 * tests them for darkness and encodes them. No state is kept between captures. Failures travel as
 * the text alternative of CaptureResult, and the exceptions of the encoder and the platform are
 * turned into that text.
 */
#include "issue_report/capture.hpp"

#include "core/runtime.hpp"
#include "png/png.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace skarvel::issue_report {

namespace {

// Converting an out-of-range or NaN double to an integer is undefined in C++, so the limits are
// tested before the cast. In range, the cast truncates toward zero: -10.7 gives -10.
std::int32_t saturate_i32(double v) noexcept {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// Negative sizes become 0 instead of wrapping to a huge unsigned value.
std::uint32_t saturate_u32(double v) noexcept {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// A scale of 0 needs no test here: the quotient is infinite or NaN, which the helpers map to a
// limit or 0. At scale 2, a width of 2880 becomes 1440.
LogicalRect logical_rect(const WindowFrame& f, double scale) noexcept {
  return {saturate_i32(f.x / scale), saturate_i32(f.y / scale), saturate_u32(f.width / scale),
          saturate_u32(f.height / scale)};
}

std::optional<std::size_t> screen_at(const std::vector<ScreenInfo>& screens, std::int64_t x, std::int64_t y) noexcept {
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const ScreenInfo& s = screens[i];
    // Right and bottom edges are excluded, so with screens at x 0 and 1440, both 1440 wide, x =
    // 1440 belongs to the second alone. The sums are 64-bit so that origin plus size cannot
    // overflow.
    if (x >= s.x && x < static_cast<std::int64_t>(s.x) + s.width && y >= s.y &&
        y < static_cast<std::int64_t>(s.y) + s.height)
      return i;
  }
  return std::nullopt;
}

std::optional<LogicalRect> clip_to_screen(const LogicalRect& r, const ScreenInfo& s) noexcept {
  const std::int64_t left = std::max<std::int64_t>(r.x, s.x);
  const std::int64_t top = std::max<std::int64_t>(r.y, s.y);
  const std::int64_t right = std::min<std::int64_t>(static_cast<std::int64_t>(r.x) + r.width,
                                                    static_cast<std::int64_t>(s.x) + s.width);
  const std::int64_t bottom = std::min<std::int64_t>(static_cast<std::int64_t>(r.y) + r.height,
                                                     static_cast<std::int64_t>(s.y) + s.height);
  // A zero-sized rectangle ends here too, since its right edge equals its left.
  if (right <= left || bottom <= top) return std::nullopt;
  // A rectangle at x 1400, 200 wide, on a screen starting at 1440 gives left 1440 and right 1600,
  // hence x 0 and width 160.
  return LogicalRect{static_cast<std::int32_t>(left - s.x), static_cast<std::int32_t>(top - s.y),
                     static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

std::optional<std::string> black_test(const std::vector<std::uint8_t>& rgba) noexcept {
  if (rgba.size() < 4) return std::string(kEmptyCaptureText);
  const std::size_t pixels = rgba.size() / 4;
  std::size_t lit = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
    if (rgba[i] > 8 || rgba[i + 1] > 8 || rgba[i + 2] > 8) ++lit;
  // Integer form of the 1 % limit: of 1000 pixels, 9 lit give 900 < 1000 and fail, while 10 pass.
  // Alpha is not counted.
  if (lit * 100 < pixels) return std::string(kBlackCaptureText);
  return std::nullopt;
}

std::vector<std::uint8_t> encode_png(const RgbaImage& image) {
  // The encoder receives a bare pointer and the dimensions, so a shorter buffer would be read past
  // its end.
  const std::size_t expected = static_cast<std::size_t>(image.width) * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.pixels.size() != expected)
    throw std::runtime_error("encodage PNG: image incohérente");
  // The per-row filter of least sum of absolute differences, zlib's default level.
  try {
    const std::string png = png::encode(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                                        {.channels = 4, .filter = png::Filter::adaptive, .level = 6,
                                         .strategy = png::Strategy::filtered, .idat_size = 8192});
    return {png.begin(), png.end()};
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("encodage PNG: ") + e.what());
  }
}

CaptureResult capture_on_worker(Platform& platform, const CaptureLayout& layout) noexcept {
  try {
    if (!layout.window_exists) return std::string(kNoWindowText);
    if (!layout.frame) return layout.frame_error;
    const LogicalRect rect = logical_rect(*layout.frame, layout.scale.value_or(1.0));
    // Widened before the addition, because x plus half the width can exceed 32 bits.
    const std::int64_t cx = static_cast<std::int64_t>(rect.x) + rect.width / 2;
    const std::int64_t cy = static_cast<std::int64_t>(rect.y) + rect.height / 2;
    const std::optional<std::size_t> screen = screen_at(layout.screens, cx, cy);
    if (!screen) return std::string(kNoScreenText);
    const std::optional<LogicalRect> area = clip_to_screen(rect, layout.screens[*screen]);
    if (!area) return std::string(kEmptyAreaText);
    ScreenGrab grab = platform.grab_screen_area(*screen, area->x, area->y, area->width, area->height);
    if (!grab.image) return grab.error;
    if (std::optional<std::string> bad = black_test(grab.image->pixels)) return *bad;
    return encode_png(*grab.image);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

boost::asio::awaitable<CaptureResult> capture_window_screen(Platform& platform) {
  try {
    co_return co_await run_blocking([&platform]() noexcept -> CaptureResult {
      CaptureLayout layout;
      try {
        // The lambda is noexcept, so an exception escaping it would end the process; the outer
        // handler covers only run_blocking itself.
        layout = platform.capture_layout();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
      return capture_on_worker(platform, layout);
    });
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  }
}

}  // namespace skarvel::issue_report
