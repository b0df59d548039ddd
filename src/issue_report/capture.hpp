// Capture of the screen area under the main window, as a PNG file.
#pragma once
#include "core/platform.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace skarvel::issue_report {

inline constexpr const char* kNoWindowText = "fenêtre introuvable";
inline constexpr const char* kEmptyCaptureText = "capture vide";
inline constexpr const char* kBlackCaptureText =
    "capture noire ou vide. Autoriser Skarvel dans les réglages macOS d'enregistrement de l'écran.";
inline constexpr const char* kNoScreenText = "aucun écran ne contient le centre de la fenêtre";
inline constexpr const char* kEmptyAreaText = "zone de capture hors de l'écran";

struct LogicalRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

/// The physical frame divided by `scale`, each value converted with saturation (NaN gives 0).
[[nodiscard]] LogicalRect logical_rect(const WindowFrame& frame, double scale) noexcept;

/// Index of the first screen holding the point, or nothing.
[[nodiscard]] std::optional<std::size_t> screen_at(const std::vector<ScreenInfo>& screens, std::int64_t x,
                                                   std::int64_t y) noexcept;

/// `rect` relative to `screen`'s origin, clipped to it; nothing when the clipped area is empty.
[[nodiscard]] std::optional<LogicalRect> clip_to_screen(const LogicalRect& rect, const ScreenInfo& screen) noexcept;

/// The failure text of an image that is empty or less than 1 % lit, or nothing.
[[nodiscard]] std::optional<std::string> black_test(const std::vector<std::uint8_t>& rgba) noexcept;

/// PNG file of an RGBA image (libspng). Throws std::runtime_error with the encoder's text.
[[nodiscard]] std::vector<std::uint8_t> encode_png(const RgbaImage& image);

/// The PNG bytes, or the failure text.
using CaptureResult = std::variant<std::vector<std::uint8_t>, std::string>;

/// Steps of a capture that run on a worker: screen choice, capture, black test, encoding.
[[nodiscard]] CaptureResult capture_on_worker(Platform& platform, const CaptureLayout& layout) noexcept;

/// Captures the screen under the main window: the shell is asked on the blocking pool, the
/// pixels are tested and encoded there. Never throws; the failure is the answer's text.
[[nodiscard]] boost::asio::awaitable<CaptureResult> capture_window_screen(Platform& platform);

}  // namespace skarvel::issue_report
