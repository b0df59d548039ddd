// run: the GTK main loop around the main window; the single-instance hand-over.
#include "shell/shell.hpp"

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "shell/deep_link.hpp"
#include "shell/main_queue.hpp"
#include "shell/process.hpp"
#include "shell/shell_state.hpp"
#include "shell/single_instance.hpp"
#include "shell/web_memory.hpp"

#include <chrono>
#include <filesystem>

namespace skarvel::shell {

namespace bj = boost::json;

namespace {

constexpr auto kAckWait = std::chrono::seconds(5);

single_instance::Claim g_claim;  // set by hand_over_to_running_instance, before run

// The links are picked out before message.args is moved into the last hook. Without a link nothing
// is announced, but on_second_instance still runs.
void on_hand_over(ShellState& state, single_instance::HandOver message) {
  std::vector<std::string> links = deep_link_urls(message.args, state.config.deep_link_schemes);
  if (!links.empty()) {
    bj::array urls;
    for (auto& u : links) urls.emplace_back(u);
    std::string payload = json::write(urls);
    state.platform->emit_json("deep-link://new-url", payload);
    if (state.hooks.on_deep_link) state.hooks.on_deep_link(*state.platform, payload);
  }
  if (state.hooks.on_second_instance)
    state.hooks.on_second_instance(*state.platform, std::move(message.args), std::move(message.cwd));
}

}  // namespace

bool hand_over_to_running_instance(std::string_view app_id) noexcept {
  // An exception here ends in false, so a failed hand-over lets this launch open its own window
  // instead of stopping it.
  try {
    const Launch& l = launch();  // the program path and arguments, resolved at start
    std::error_code ec;
    // The error_code form gives an empty path when the working folder no longer exists, so the
    // hand-over still takes place.
    std::string cwd = std::filesystem::current_path(ec).string();
    std::string message = single_instance::encode(cwd, l.argv);
    g_claim = single_instance::claim(single_instance::names(paths::user_temp_dir(), app_id), message, kAckWait);
    // This launch is the first but has no socket to listen on; run then skips the watch and the
    // window opens as usual.
    if (g_claim.outcome == single_instance::Outcome::First && g_claim.listen_fd < 0)
      log_err("[shell] instance unique: socket indisponible, les lancements suivants ouvriront leur fenêtre");
    return g_claim.outcome == single_instance::Outcome::HandedOver;
  } catch (const std::exception& e) {
    log_err("[shell] instance unique indisponible: " + log_escape(e.what()));
    return false;
  }
}

int run(ShellConfig config, ShellHooks hooks) {
  // Comes before anything can post, since emit_json would otherwise queue its script even on this
  // thread.
  bind_main_thread();
  (void)launch();
  auto* state = new ShellState();  // never destroyed: the process ends right after run
  state->config = std::move(config);
  state->hooks = std::move(hooks);
  state->token = crypto::random_hex(32);
  state->origin_prefix = std::string(kScheme) + "://localhost/";

  prepare_webview_environment();
  // GDK derives the window class from the program name, so it is set before GTK starts.
  g_set_prgname(state->config.app_id.c_str());
  g_set_application_name(state->config.window.title.c_str());
  // Unlike gtk_init, which ends the process when no display opens, this form returns and lets the
  // failure be logged.
  if (!gtk_init_check(nullptr, nullptr)) {
    log_err("impossible de lancer l'application: aucun affichage disponible");
    return 1;
  }
  // Created before the watch and the setup step, because both on_hand_over and the setup hook
  // dereference it.
  state->platform = std::make_unique<GtkPlatform>(*state);
  create_main_window(*state);

  // A separate instance, or a first one without a socket, has nothing to watch and goes straight
  // on.
  if (g_claim.outcome == single_instance::Outcome::First && g_claim.listen_fd >= 0) {
    single_instance::watch(g_claim.listen_fd,
                           [state](single_instance::HandOver m) { on_hand_over(*state, std::move(m)); });
  }

  if (state->hooks.setup) {
    std::optional<std::string> error;
    try {
      error = state->hooks.setup(*state->platform);
    } catch (const std::exception& e) {
      // A thrown std::exception joins the path of a returned error text: it is logged and the
      // status is 1, before the loop is entered.
      error = e.what();
    }
    if (error) {
      log_err("impossible de lancer l'application: " + log_escape(*error));
      return 1;
    }
  }

  // Blocks here while the loop delivers signals, queued work and hand-overs; status 0 follows once
  // the loop is told to quit.
  gtk_main();
  return 0;
}

}  // namespace skarvel::shell
