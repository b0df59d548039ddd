// The Platform of the desktop program: events to the page, the main-thread queue, the save
// dialog, the system browser, the restart.
#include "core/json.hpp"
#include "core/log.hpp"
#include "shell/bridge_script.hpp"
#include "shell/main_queue.hpp"
#include "shell/process.hpp"
#include "shell/shell_state.hpp"

#include <cctype>
#include <chrono>
#include <future>
#include <memory>

namespace skarvel::shell {

namespace bj = boost::json;

namespace {

// "*.json" matching any letter case.
std::string case_insensitive_pattern(const std::string& ext) {
  std::string p = "*.";
  // Letters become two-case sets and glob characters are bracketed: "json" gives
  // "*.[jJ][sS][oO][nN]" and "a*" gives "*.[aA][*]". The unsigned type keeps bytes above 127 in
  // the range that isalpha accepts.
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      p += '[';
      p += static_cast<char>(c);
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

using DialogDone = std::function<void(std::optional<std::string>)>;

// Owns both the heap callback and the dialog reference, and releases them once the callback has
// run. A response other than accept leaves path empty, which the callback receives as a cancelled
// save.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<DialogDone*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = file;
      g_free(file);
    }
  }
  // Keeps a std::exception from the callback out of GTK's C signal code, so the two releases below
  // still happen.
  try {
    (*done)(std::move(path));
  } catch (const std::exception& e) {
    log_err("[shell] dialogue d'enregistrement: " + log_escape(e.what()));
  }
  delete done;
  g_object_unref(dialog);
}

}  // namespace

// A throw while writing becomes false, and out then keeps its former text.
bool to_json_text(const bj::value& v, std::string& out) noexcept {
  try {
    out = json::write(v);
    return true;
  } catch (...) {
    return false;
  }
}

bool open_https_externally(const std::string& url) noexcept {
  if (g_ascii_strncasecmp(url.c_str(), "https://", 8) != 0 || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr))
    return false;
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (!ok) {
    log_err("[shell] ouverture du navigateur impossible: " + log_escape(error ? error->message : "?"));
    g_clear_error(&error);
  }
  return ok;
}

// Serialises on the calling thread, so the payload need not outlive the call even when delivery is
// queued.
void GtkPlatform::emit(const std::string& event, const bj::value& payload) {
  std::string text;
  if (!to_json_text(payload, text)) {
    log_err("[shell] événement " + event + " non représentable en JSON");
    return;
  }
  emit_json(event, std::move(text));
}

// The event name is quoted and escaped as a JSON string here; payload_json is passed on as it is,
// so it must already be valid JSON.
void GtkPlatform::emit_json(const std::string& event, std::string payload_json) {
  std::string script = event_delivery_script(state_.token, json::write(bj::string(event)), payload_json);
  run_in_order_on_main([&state = state_, script = std::move(script)] {
    // Tested when the script's turn comes, not when it was queued, since the window may have begun
    // closing in between; the event is then dropped.
    if (!state.view || state.closing) return;
    webkit_web_view_evaluate_javascript(state.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

// Posts even from the main thread, so fn never runs inside this call, whereas the script of
// emit_json may.
void GtkPlatform::run_on_main(std::function<void()> fn) { post_to_main(std::move(fn)); }

void GtkPlatform::bring_main_window_forward() { bring_forward(state_); }

void GtkPlatform::save_dialog(SaveDialogOptions opts, std::function<void(std::optional<std::string>)> done) {
  post_to_main([this, opts = std::move(opts), done = std::move(done)]() mutable {
    if (state_.probe_next_save) {  // test driver: answered without a dialog, once
      std::string path = std::move(*state_.probe_next_save);
      // An optional that was moved from still holds a value, so this reset is what limits the
      // prepared answer to one dialog.
      state_.probe_next_save.reset();
      done(path.empty() ? std::nullopt : std::optional<std::string>(std::move(path)));
      return;
    }
    // The reference returned here is held until on_dialog_response drops it, which keeps the
    // dialog alive after this lambda ends.
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // Start in the home folder, never the process's working folder (often "/" from a launcher).
    if (const char* home = g_get_home_dir(); home && *home) gtk_file_chooser_set_current_folder(chooser, home);
    if (!opts.default_name.empty()) gtk_file_chooser_set_current_name(chooser, opts.default_name.c_str());
    if (!opts.extensions.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, opts.filter_name.c_str());
      for (const auto& ext : opts.extensions) gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    // The pointer is cleared before done runs, so it no longer names a dialog that is about to be
    // released.
    auto answer = [&state = state_, done = std::move(done)](std::optional<std::string> path) {
      state.shown_save_dialog = nullptr;
      done(std::move(path));
    };
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new DialogDone(std::move(answer)));
    state_.shown_save_dialog = chooser;
    // Returns at once and the main loop goes on; the answer arrives later through the "response"
    // signal.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

bool GtkPlatform::open_external_url(const std::string& url) { return open_https_externally(url); }

WindowGeometry GtkPlatform::window_geometry() {
  // Waiting on the main thread would block the very loop that has to run the posted lambda, so
  // geometry is read directly there.
  if (on_main_thread()) return geometry(state_);
  // Shared with the lambda because the wait can end first: a late set_value then still finds a
  // live promise.
  auto result = std::make_shared<std::promise<WindowGeometry>>();
  auto answer = result->get_future();
  post_to_main([&state = state_, result] { result->set_value(geometry(state)); });
  // After two seconds without an answer the caller gets a default WindowGeometry, so a busy main
  // loop cannot hold a worker forever.
  if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return {};
  return answer.get();
}

void GtkPlatform::restart() { restart_process(); }

}  // namespace skarvel::shell
