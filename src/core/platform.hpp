// What the program needs of the desktop shell. Implemented by src/shell (GTK/WebKit),
// faked by tests and the test host; no other module sees GTK.
#pragma once
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace skarvel {

struct SaveDialogOptions {
  std::string default_name;   // suggested file name, as given
  std::string filter_name;    // e.g. "JSON"
  std::vector<std::string> extensions;  // e.g. {"json"}
};

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool maximized = false, minimized = false, visible = false;
};

/// Outer frame of the main window, in physical pixels of the desktop.
struct WindowFrame {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

/// One screen: origin and size in logical pixels of the desktop, and its pixel density.
struct ScreenInfo {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  double scale = 1.0;
};

/// What a screen capture needs of the shell, read in one go on the main thread.
struct CaptureLayout {
  bool window_exists = false;         // false: no window "main"
  std::optional<double> scale;        // nothing when unreadable
  std::optional<WindowFrame> frame;   // nothing when position or size is unreadable
  std::string frame_error;            // the reason, then
  std::vector<ScreenInfo> screens;
};

/// 8-bit RGBA pixels, row after row.
struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

/// A captured area, or the capture facility's error text.
struct ScreenGrab {
  std::optional<RgbaImage> image;
  std::string error;
};

class Platform {
 public:
  virtual ~Platform() = default;
  /// Sends an event {event, payload} to the page. Callable from any thread.
  virtual void emit(const std::string& event, const boost::json::value& payload) = 0;
  /// Queues `fn` on the main thread (FIFO). Callable from any thread.
  virtual void run_on_main(std::function<void()> fn) = 0;
  /// Unminimises, shows and focuses the main window; failures are ignored. Main thread.
  virtual void bring_main_window_forward() = 0;
  /// Opens a save dialog without blocking; `done` gets the chosen path or nothing, on the
  /// main thread. Callable from any thread.
  virtual void save_dialog(SaveDialogOptions opts,
                           std::function<void(std::optional<std::string>)> done) = 0;
  /// Opens an https URL in the system browser; false when refused or failed.
  virtual bool open_external_url(const std::string& url) = 0;
  /// Geometry of the main window (zeros when there is none).
  virtual WindowGeometry window_geometry() = 0;
  /// The main window's frame and scale and the list of screens. Blocks the caller until the
  /// main thread has read them; never call it from the main thread.
  virtual CaptureLayout capture_layout() = 0;
  /// Captures the area (logical pixels, relative to the origin of screen `screen`, already
  /// clipped to it) at the screen's own density. Blocks like capture_layout.
  virtual ScreenGrab grab_screen_area(std::size_t screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                                      std::uint32_t height) = 0;
  /// Re-executes the program with its original arguments. Does not return on success.
  virtual void restart() = 0;
};

}  // namespace skarvel
