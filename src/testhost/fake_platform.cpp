/*
 * Runs posted functions one after another on a thread of its own and records shell calls for the
 * journal. Fixed or scripted values answer the window and dialog calls. One mutex guards the work
 * queue, the scripted answer and the records; events have a second one, so reading them does not
 * hold up the queue.
 */
#include "testhost/fake_platform.hpp"

#include "core/json.hpp"
#include "core/log.hpp"

#include <boost/json.hpp>


namespace skarvel::testhost {

// The thread starts while later members are still unbuilt; the loop needs mutex_, cv_ and queue_,
// which must stay declared before main_.
FakePlatform::FakePlatform() : main_([this] { main_loop(); }) {}

FakePlatform::~FakePlatform() { main_.detach(); }

void FakePlatform::main_loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return !queue_.empty(); });
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      // Runs with mutex_ released, so the function may itself post work or record a call.
      fn();
    } catch (const std::exception& e) {
      log_err("[testhost] " + log_escape(e.what()));
    }
  }
}

void FakePlatform::run_on_main(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void FakePlatform::emit(const std::string& event, const boost::json::value& payload) {
  boost::json::object o;
  o["event"] = event;
  o["payload"] = payload;
  std::lock_guard lock(events_mutex_);
  events_.push_back(json::write(o));
  if (events_.size() > kMaxEvents) {
    events_.pop_front();
    ++dropped_;
  }
}

std::vector<std::pair<std::size_t, std::string>> FakePlatform::events_after(std::size_t since) {
  std::lock_guard lock(events_mutex_);
  std::vector<std::pair<std::size_t, std::string>> out;
  // Event i carries the number dropped_ + i + 1. With 10 dropped, since = 12 starts at i = 2,
  // number 13; since = 3 starts at the oldest kept, number 11.
  for (std::size_t i = since > dropped_ ? since - dropped_ : 0; i < events_.size(); ++i)
    out.emplace_back(dropped_ + i + 1, events_[i]);
  return out;
}

void FakePlatform::bring_main_window_forward() { record_shell_call("bring_main_window_forward"); }

void FakePlatform::save_dialog(SaveDialogOptions opts, std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    // Copied, not cleared: later dialogs get the same answer until another is set.
    answer = next_dialog_;
    dialogs_.push_back(opts.default_name);
  }
  // Posted outside the block above, because run_on_main() locks mutex_ too.
  run_on_main([done = std::move(done), answer] { done(answer); });
}

bool FakePlatform::open_external_url(const std::string& url) {
  record_shell_call("open_external_url " + url);
  return true;
}

WindowGeometry FakePlatform::window_geometry() { return {0, 0, 1400, 900, false, false, true}; }

// One screen of 1920 x 1080 holding the window of window_geometry().
CaptureLayout FakePlatform::capture_layout() {
  const WindowGeometry g = window_geometry();
  CaptureLayout l;
  l.window_exists = true;
  l.scale = 1.0;
  l.frame = WindowFrame{g.x, g.y, static_cast<std::uint32_t>(g.width), static_cast<std::uint32_t>(g.height)};
  l.screens.push_back(ScreenInfo{0, 0, 1920, 1080, 1.0});
  return l;
}

// A gradient, so that the capture is never black.
ScreenGrab FakePlatform::grab_screen_area(std::size_t screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                                          std::uint32_t height) {
  record_shell_call("grab_screen_area");
  ScreenGrab out;
  RgbaImage img{width, height, {}};
  // Widened before multiplying, so the product does not wrap at 32 bits.
  img.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    const std::size_t p = i / 4;
    img.pixels[i] = static_cast<std::uint8_t>(p % 256);
    // Red follows the pixel index and green the row: at width 300, pixel 301 gets red 45 and green
    // 1. A zero width leaves no pixels, so the division is not reached.
    img.pixels[i + 1] = static_cast<std::uint8_t>((p / width) % 256);
    img.pixels[i + 2] = 128;
    img.pixels[i + 3] = 255;
  }
  out.image = std::move(img);
  return out;
}

void FakePlatform::restart() { record_shell_call("plugin:process|restart"); }

void FakePlatform::set_next_dialog_answer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  next_dialog_ = std::move(path);
}

void FakePlatform::record_shell_call(std::string call) {
  std::lock_guard lock(mutex_);
  shell_calls_.push_back(std::move(call));
}

std::string FakePlatform::journal_json() {
  // One lock over both lists makes the journal a single snapshot; reading it clears nothing.
  std::lock_guard lock(mutex_);
  boost::json::object o;
  boost::json::array calls, dialogs;
  for (const auto& c : shell_calls_) calls.emplace_back(c);
  for (const auto& d : dialogs_) dialogs.emplace_back(d);
  o["shellCalls"] = std::move(calls);
  o["dialogs"] = std::move(dialogs);
  return json::write(o);
}

}  // namespace skarvel::testhost
