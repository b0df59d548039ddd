// A Platform whose window, screens and pixels are scripted.
#pragma once
#include "core/platform.hpp"

#include <atomic>

namespace skarvel::test {

// Answers the Platform calls from public fields: a test sets layout, level and dialog_answer
// beforehand and reads grabs and the last_ values afterwards. The constructor sets up one screen
// with a small window inside it, so a capture works without further setup. Callbacks run at once,
// on the calling thread, and calls unrelated to captures do nothing or return an empty result.
class FakeScreen final : public Platform {
 public:
  CaptureLayout layout;
  std::uint8_t level = 200;  // every channel of the grabbed pixels
  std::atomic<int> grabs{0};
  std::int32_t last_x = 0, last_y = 0;
  std::uint32_t last_w = 0, last_h = 0;
  // No test scripts that many screens, so a grab that never happened cannot pass for screen 0.
  std::size_t last_screen = 99;
  std::optional<std::string> dialog_answer;

  FakeScreen() {
    layout.window_exists = true;
    layout.scale = 1.0;
    layout.frame = WindowFrame{100, 50, 40, 30};
    layout.screens.push_back(ScreenInfo{0, 0, 1920, 1080, 1.0});
  }
  void emit(const std::string&, const boost::json::value&) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  void bring_main_window_forward() override {}
  void save_dialog(SaveDialogOptions, std::function<void(std::optional<std::string>)> done) override {
    done(dialog_answer);
  }
  bool open_external_url(const std::string&) override { return false; }
  WindowGeometry window_geometry() override { return {}; }
  CaptureLayout capture_layout() override { return layout; }
  ScreenGrab grab_screen_area(std::size_t screen, std::int32_t x, std::int32_t y, std::uint32_t w,
                              std::uint32_t h) override {
    ++grabs;
    last_screen = screen, last_x = x, last_y = y, last_w = w, last_h = h;
    ScreenGrab g;
    // Widened before multiplying, so that w * h * 4 is not computed in 32 bits.
    g.image = RgbaImage{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, level)};
    return g;
  }
  void restart() override {}
};

}  // namespace skarvel::test
