#include "app/run_app.hpp"

#include "app/assembly.hpp"
#include "app/config.hpp"
#include "core/dispatch.hpp"
#include "app/memory_release.hpp"
#include "core/app_context.hpp"
#include "core/endpoints.hpp"
#include "core/http_client.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/platform.hpp"
#include "core/process_limits.hpp"
#include "core/runtime.hpp"
#include "server/server.hpp"
#include "shell/shell.hpp"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace skarvel {

namespace {
[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}
}  // namespace

// The endpoints of a test executable's file, or the program's own.
static Endpoints run_endpoints(const RunOptions& options) {
  if (options.endpoints_file.empty()) return Endpoints::from_environment();
  try {
    const auto v = json::parse(fs::read_file(options.endpoints_file));
    // "caFile": the test CA of the loopback fakes (test executables only; the program itself
    // has no endpoints file), trusted by every https client built from here on.
    if (const auto* ca = v.is_object() ? v.get_object().if_contains("caFile") : nullptr; ca && ca->is_string())
      set_test_ca_file(std::string(ca->get_string()));
    constexpr std::string_view kTestKeys[] = {"caFile"};
    return Endpoints::from_json(v, kTestKeys);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "endpoints illisibles: %s\n", e.what());
    end_process(2);
  }
}

void run_app(const RunOptions& options) {
  (void)raise_open_file_limit();  // before any connection or file is opened
  const Endpoints endpoints = run_endpoints(options);

  // 1. A second launch hands its arguments over and ends here, before any window or data,
  //    and before it could take port 14300 from the instance that holds the lock.
  if (shell::hand_over_to_running_instance()) end_process(0);

  // 2. The local server, detached on the runtime, listening before any window exists; a bind
  //    failure ends only that task.
  server::start_tile_proxy(build_tile_router(endpoints));

  // 3. Shared state and the command table. (Update state and simulator receiver are
  //    registered here once their modules exist.)
  static AppContext ctx(endpoints);
  register_app_states(ctx);
  static const CommandTable table = build_command_table();

  // 4. The built-in configuration is plain data: assembled here, no large stack needed.
  shell::ShellConfig config = build_shell_config(endpoints);
  config.probe_socket = options.probe_socket;
  if (options.window_width > 0 && options.window_height > 0) {
    config.window.width = std::max(options.window_width, config.window.min_width);
    config.window.height = std::max(options.window_height, config.window.min_height);
  }

  shell::ShellHooks hooks;
  hooks.dispatch = [](CommandRequest req) { return invoke_dispatch(ctx, table, std::move(req)); };
  hooks.setup = [](Platform& platform) -> std::optional<std::string> {
    ctx.set_platform(&platform);
    return setup_app(ctx);
  };
  hooks.on_second_instance = [](Platform& platform, std::vector<std::string>, std::string) {
    platform.bring_main_window_forward();
  };
  // "deep-link://new-url": a payload that is a list of texts brings the window forward; the
  // links themselves are not used.
  hooks.on_deep_link = [](Platform& platform, const std::string& payload_json) {
    try {
      auto v = json::parse(payload_json);
      if (!v.is_array()) return;
      for (const auto& u : v.get_array())
        if (!u.is_string()) return;
    } catch (const std::exception&) {
      return;
    }
    platform.bring_main_window_forward();
  };

  // 5. Memory read once at start (embedded data, freed heap) goes back to the system.
  start_memory_release();

  int status = shell::run(std::move(config), std::move(hooks));
  end_process(status);
}

}  // namespace skarvel
