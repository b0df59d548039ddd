// What the program needs of the desktop shell. Implemented by src/shell (GTK/WebKit),
// faked by tests and the test host; no other module sees GTK.
#pragma once
#include <boost/json/value.hpp>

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
  /// Re-executes the program with its original arguments. Does not return on success.
  virtual void restart() = 0;
};

}  // namespace skarvel
