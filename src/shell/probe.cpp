// Test-only driver of the running window: a Unix socket (path in ShellConfig::probe_socket, set
// only by the skarvel-probe test executable) through which a test evaluates script in the page or
// answers the next save dialog. One request per connection: the client writes its text, shuts
// its write side, and reads one line back: "ok <json>" or "err <message>".
//   "#save <path>"  the next save dialog answers <path> without showing (empty: cancelled)
//   "#dialog"       the folder the save dialog on screen shows (JSON text), null when none is
//   "#served"       the paths the app scheme has served since start, in order (JSON array)
//   anything else   the body of an async function run in the page; its value as JSON
#include "core/json.hpp"
#include "core/log.hpp"
#include "shell/shell_state.hpp"

#include <boost/json/array.hpp>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <filesystem>
#include <string>

namespace skarvel::shell {

namespace {

constexpr std::size_t kMaxRequest = 4 * 1024 * 1024;

void reply(GSocketConnection* conn, const std::string& line) {
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  std::string text = line;
  for (char& c : text)
    if (c == '\n') c = ' ';
  text += '\n';
  g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
  g_object_unref(conn);
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* conn = static_cast<GSocketConnection*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    reply(conn, std::string("err ") + (error != nullptr ? error->message : "échec"));
    if (error != nullptr) g_error_free(error);
    return;
  }
  std::string json = "null";
  if (!jsc_value_is_undefined(value)) {
    char* text = jsc_value_to_json(value, 0);
    if (text != nullptr) {
      json = text;
      g_free(text);
    }
  }
  g_object_unref(value);
  reply(conn, "ok " + json);
}

gboolean on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer data) {
  auto& state = *static_cast<ShellState*>(data);
  g_object_ref(conn);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
  std::string request;
  char buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
    if (request.size() > kMaxRequest) {
      reply(conn, "err demande trop longue");
      return TRUE;
    }
  }
  if (request.rfind("#save ", 0) == 0 || request == "#save") {
    std::string path = request.size() > 6 ? request.substr(6) : std::string();
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    state.probe_next_save = path;
    reply(conn, "ok null");
    return TRUE;
  }
  if (request.rfind("#dialog", 0) == 0) {
    std::string json = "null";
    if (state.shown_save_dialog != nullptr) {
      if (char* folder = gtk_file_chooser_get_current_folder(state.shown_save_dialog)) {
        json.clear();
        json::append_string(json, folder);
        g_free(folder);
      }
    }
    reply(conn, "ok " + json);
    return TRUE;
  }
  if (request == "#served" || request == "#served\n") {
    boost::json::array paths;
    for (const std::string& p : state.probe_served) paths.emplace_back(p);
    std::string json;
    to_json_text(paths, json);
    reply(conn, "ok " + json);
    return TRUE;
  }
  if (state.view == nullptr) {
    reply(conn, "err pas de page");
    return TRUE;
  }
  webkit_web_view_call_async_javascript_function(state.view, request.c_str(), static_cast<gssize>(request.size()),
                                                 nullptr, nullptr, nullptr, nullptr, on_script_done, conn);
  return TRUE;
}

}  // namespace

void start_probe(ShellState& state) {
  const std::string& path = state.config.probe_socket;
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path, ec);
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    log_err(std::string("[probe] socket indisponible: ") + (error != nullptr ? error->message : path));
    if (error != nullptr) g_error_free(error);
    g_object_unref(address);
    return;
  }
  g_object_unref(address);
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &state);
  g_socket_service_start(service);  // kept for the life of the process
}

}  // namespace skarvel::shell
