// The main webview: its own data folders and settings, our scheme, the IPC bridge and the
// navigation policy (each in its own file), no context menu.
#include "core/log.hpp"
#include "core/paths.hpp"
#include "shell/webview_parts.hpp"
#include "shell/web_memory.hpp"

#include <filesystem>

namespace skarvel::shell {

namespace {

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // the page draws its own menus
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  log_err(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "[shell] processus web arrêté: mémoire dépassée"
                                                             : "[shell] processus web arrêté");
}

void on_alert_response(GtkDialog* box, gint, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// alert(): a modal box of the program's own (its title, an "OK" button) in place of the engine's,
// which is titled "JavaScript - <page address>" and labelled in the desktop's language. The
// page stays blocked until the box closes, as with the engine's.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  const auto* state = static_cast<const ShellState*>(data);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* box = gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                          static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), state->config.window.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(box), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(on_alert_response), dialog);
  gtk_widget_show_all(box);
  return TRUE;
}

}  // namespace

WebKitWebView* create_webview(ShellState& state) {
  const ShellConfig& cfg = state.config;
  std::filesystem::path data_dir = paths::app_data_dir().parent_path() / cfg.app_id / "webview";
  std::filesystem::path cache_dir = paths::cache_dir().parent_path() / cfg.app_id / "webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = new_lean_web_context(data);
  g_object_unref(data);

  register_app_scheme(context, state);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_ipc_bridge(content, state);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, cfg.developer_extras);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, cfg.console_to_stdout);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);  // the view keeps it

  GdkRGBA background;
  if (gdk_rgba_parse(&background, cfg.window.background.c_str())) webkit_web_view_set_background_color(view, &background);

  install_navigation_policy(view, state);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &state);
  return view;
}

}  // namespace skarvel::shell
