// skarvel-floor: what WebKitGTK itself costs for our one map page. A bare GTK window holding one
// webview made with the program's own memory settings (same environment, web context, cache
// model and process model), loading a minimal page that draws the installed base map with the
// program's map library and style code. The page is served from the source tree on the program's
// scheme (so the local server accepts its requests); the window shows once the page asks for it,
// as the program's does, and the page prints "[floor] fond affiché à N ms" (console on stdout).
//   skarvel-floor --root FRONTEND_DIR --page FLOOR_PAGE_DIR [--status STATUS_JSON] [--extra EXTRA_JSON]
//                 [--scenario QUERY]
// --extra: sources, layers and images the program put over the base map (dumped from the
// program by the bench), added as they are. --scenario: the interactions the page times
// (toggle=LAYER,...&n=N, or draw=LON,LAT), one "[floor] ..." line each (floor.js).
// Without a status file (or with one that is not ready) the page draws an empty map with one
// GeoJSON source.
#include "shell/web_memory.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>

namespace {

constexpr const char* kScheme = "skarvel-app";
constexpr const char* kOrigin = "skarvel-app://localhost/";
constexpr int kWidth = 1400, kHeight = 900;  // the program's default window size

struct Floor {
  std::string root;    // the front end (index.html, src/)
  std::string page;    // this bench's page
  std::string status;  // status JSON file, or empty
  std::string extra;   // layers and images added over the base map (JSON file), or empty
  std::string query;   // the page's scenario (query string without "?"), or empty
  GtkWidget* window = nullptr;
};

const char* mime_of(const std::string& path) {
  auto ends = [&](const char* s) {
    size_t n = std::strlen(s);
    return path.size() >= n && path.compare(path.size() - n, n, s) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".json")) return "application/json";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// Path of the file behind one request path, or empty (unknown prefix, "..", not a file).
std::string file_for(const Floor& f, const std::string& path) {
  if (path.find("..") != std::string::npos || path.find('\\') != std::string::npos) return {};
  if (path == "/" || path == "/floor/") return f.page + "/index.html";
  if (path == "/floor/status.json") return f.status;
  if (path == "/floor/extra.json") return f.extra;
  if (path.rfind("/floor/", 0) == 0) return f.page + path.substr(6);
  return f.root + path;
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& f = *static_cast<const Floor*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string file;
  if (uri && g_str_has_prefix(uri, kOrigin)) {
    if (char* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr)) {
      file = file_for(f, path);
      g_free(path);
    }
  }
  gchar* body = nullptr;
  gsize size = 0;
  if (file.empty() || !g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR) ||
      !g_file_get_contents(file.c_str(), &body, &size, nullptr)) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime_of(file));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The page's one message: "show", once its first content is laid out.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto& f = *static_cast<Floor*>(data);
  if (!gtk_widget_get_visible(f.window)) gtk_widget_show_all(f.window);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

}  // namespace

int main(int argc, char** argv) {
  Floor f;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--root") f.root = argv[i + 1];
    else if (key == "--page") f.page = argv[i + 1];
    else if (key == "--status") f.status = argv[i + 1];
    else if (key == "--extra") f.extra = argv[i + 1];
    else if (key == "--scenario") f.query = argv[i + 1];
  }
  if (f.root.empty() || f.page.empty()) {
    std::fprintf(stderr, "usage: skarvel-floor --root FRONTEND_DIR --page FLOOR_PAGE_DIR [--status STATUS_JSON] [--extra EXTRA_JSON] [--scenario QUERY]\n");
    return 2;
  }
  skarvel::shell::prepare_webview_environment();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "skarvel-floor: no display\n");
    return 1;
  }
  gchar* tmp = g_dir_make_tmp("skarvel-floor-XXXXXX", nullptr);
  std::string base = tmp ? tmp : "/tmp";
  g_free(tmp);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (base + "/data").c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
  WebKitWebContext* context = skarvel::shell::new_lean_web_context(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, &f, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), &f);
  webkit_user_content_manager_register_script_message_handler(content, "floor");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

  f.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(f.window), "Skarvel floor");
  gtk_window_set_default_size(GTK_WINDOW(f.window), kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(f.window), GTK_WIDGET(view));
  g_signal_connect(f.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_realize(f.window);
  std::string uri = std::string(kOrigin) + "floor/";
  if (!f.query.empty()) uri += "?" + f.query;
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_main();
  std::fflush(stdout);
  _exit(0);
}
