// The test host's Platform: a thread of its own stands in for the main thread, events go to
// the server-sent event stream, the save dialog answers what the test scripted.
#pragma once
#include "core/platform.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace skarvel::testhost {

class FakePlatform final : public Platform {
 public:
  FakePlatform();
  ~FakePlatform() override;

  void emit(const std::string& event, const boost::json::value& payload) override;
  void run_on_main(std::function<void()> fn) override;
  void bring_main_window_forward() override;
  void save_dialog(SaveDialogOptions opts, std::function<void(std::optional<std::string>)> done) override;
  bool open_external_url(const std::string& url) override;
  WindowGeometry window_geometry() override;
  CaptureLayout capture_layout() override;
  ScreenGrab grab_screen_area(std::size_t screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                              std::uint32_t height) override;
  void restart() override;

  /// The path the next save dialog answers (nothing = cancelled).
  void set_next_dialog_answer(std::optional<std::string> path);
  /// Records a shell command ("plugin:window|close", ...) and window operations.
  void record_shell_call(std::string call);
  /// Everything recorded so far, as JSON text: {"shellCalls": [...], "dialogs": [...]}.
  std::string journal_json();

  /// The newest events kept for the long poll; older ones are dropped.
  static constexpr std::size_t kMaxEvents = 4096;

  /// Events after index `since` (1-based indices with each event, counted from the start
  /// also across dropped ones), without waiting.
  std::vector<std::pair<std::size_t, std::string>> events_after(std::size_t since);

 private:
  void main_loop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::thread main_;
  std::optional<std::string> next_dialog_;
  std::vector<std::string> shell_calls_;
  std::vector<std::string> dialogs_;
  std::mutex events_mutex_;
  std::deque<std::string> events_;  // JSON {event, payload}, at most kMaxEvents
  std::size_t dropped_ = 0;         // events dropped from the front
};

}  // namespace skarvel::testhost
