// Entry points of the desktop shell (GTK 3 + WebKitGTK 4.1). This header includes no GTK:
// app drives the shell through it, every other module through core/platform.hpp.
#pragma once
#include "core/commands.hpp"
#include "core/embedded_file.hpp"
#include "core/paths.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel {
class Platform;
}

namespace skarvel::shell {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Skarvel";
  int width = 1400, height = 900;
  int min_width = 900, min_height = 600;
  bool decorated = false;
  bool visible = false;                  // created hidden; the page shows it
  std::string background = "#0b1220";    // behind the page while it loads
};

struct ShellConfig {
  std::string app_id = paths::kAppId;
  WindowConfig window;
  std::string start_path = "/index.html";
  std::string content_security_policy;   // sent with every HTML page
  bool developer_extras = false;         // development builds only
  bool console_to_stdout = false;        // page console lines also on stdout (diagnostics, benchmarks)
  std::function<const EmbeddedFile*(std::string_view path)> find_file;
  std::vector<std::string> deep_link_schemes = {"skarvel"};
  /// The core's weather distribution base, defined for the page before its modules run as
  /// SKARVEL_WEATHER_BASE_URL (the page then reads the distribution the core caches). Empty:
  /// the page keeps its built-in base.
  std::string weather_base_url;
  /// Test executables only: a Unix socket through which tests run script in the page and
  /// answer save dialogs. Empty in the program.
  std::string probe_socket;
};

struct ShellHooks {
  /// The single command handler (main thread); false for an unknown name.
  std::function<bool(CommandRequest)> dispatch;
  /// Runs once on the main thread after the hidden window exists; an error text ends the
  /// process with that message (the window is never shown).
  std::function<std::optional<std::string>(Platform&)> setup;
  /// A second launch handed over its arguments (main thread). The shell has already
  /// announced the deep links among them (see on_deep_link); this hook only decides what
  /// the running instance does (the program brings its window forward).
  std::function<void(Platform&, std::vector<std::string> args, std::string cwd)> on_second_instance;
  /// Listener of the event "deep-link://new-url" (main thread): its payload as JSON text,
  /// an array of the URL texts of our schemes found in a hand-over. The same event also goes
  /// to the page's listeners. Called before on_second_instance for the same hand-over.
  std::function<void(Platform&, const std::string& payload_json)> on_deep_link;
};

/// Hands this launch's arguments to a running instance. True when one took them (the caller
/// exits 0 at once); false when this launch goes on: as the first instance (it then holds
/// the lock and listens, and `run` answers later launches) or, when the instance that holds
/// the lock does not answer, as a separate one. Touches neither the display nor any data
/// file; the lock and socket live in the per-user runtime folder. noexcept.
bool hand_over_to_running_instance(std::string_view app_id = paths::kAppId) noexcept;

/// Runs the window loop until the main window closes. Returns the exit status: 0 when the
/// window was closed, 1 when the display or the setup step failed (the message is logged).
/// Call once, on the thread that becomes the main thread.
int run(ShellConfig config, ShellHooks hooks);

}  // namespace skarvel::shell
