// Internal to src/shell: the state of the running shell (GTK and WebKit objects).
#pragma once
#include "core/platform.hpp"
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace skarvel::shell {

class GtkPlatform;

/// Built once by run and never destroyed (the process ends with _exit).
struct ShellState {
  ShellConfig config;
  ShellHooks hooks;
  std::string token;            // per-run secret of the injected script
  std::string origin_prefix;    // "skarvel-app://localhost/"
  GtkWindow* window = nullptr;  // "main"
  WebKitWebView* view = nullptr;
  bool closing = false;         // the loop is ending
  std::optional<std::string> probe_next_save;  // test driver: answer of the next save dialog
  GtkFileChooser* shown_save_dialog = nullptr;  // the save dialog on screen, until it answers
  std::vector<std::string> probe_served;       // test driver: paths served by the scheme, in order
  std::unique_ptr<GtkPlatform> platform;
};

inline constexpr const char* kScheme = "skarvel-app";

/// Creates the hidden main window with its webview, and starts loading the start page.
void create_main_window(ShellState& state);

/// Handles one "plugin:" request (main thread): the granted window and process operations,
/// every other name refused by the access rules.
void handle_plugin_command(ShellState& state, const CommandRequest& request);

/// Test driver: listens on config.probe_socket when it is set (see probe.cpp).
void start_probe(ShellState& state);

/// Unminimises, shows and presents the main window; each step on its own.
void bring_forward(ShellState& state) noexcept;

/// Current geometry of the main window.
WindowGeometry geometry(ShellState& state) noexcept;

/// Opens an https URL with the system's default handler; false when refused or failed.
bool open_https_externally(const std::string& url) noexcept;

/// Serialises a JSON value for the page; false when it holds a non-finite number.
bool to_json_text(const boost::json::value& v, std::string& out) noexcept;

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(ShellState& state) : state_(state) {}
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

  /// Delivers an event whose payload is already JSON text. Any thread.
  void emit_json(const std::string& event, std::string payload_json);

 private:
  ShellState& state_;
};

}  // namespace skarvel::shell

namespace skarvel::shell {
/// The webview of the main window: our scheme, the bridge, the navigation rules.
WebKitWebView* create_webview(ShellState& state);
}  // namespace skarvel::shell
