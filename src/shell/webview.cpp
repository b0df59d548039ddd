// The webview: the skarvel-app scheme serving the embedded files, the IPC bridge (script
// message handler with reply, per-run token), and the navigation rules.
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "shell/base64.hpp"
#include "shell/bridge_script.hpp"
#include "shell/main_queue.hpp"
#include "shell/shell_state.hpp"
#include "shell/web_memory.hpp"

#include <libsoup/soup.h>

#include <atomic>
#include <cstring>

namespace skarvel::shell {

namespace bj = boost::json;

namespace {

// ---- the scheme -------------------------------------------------------------------------

bool is_html(std::string_view mime) { return mime.substr(0, 9) == "text/html"; }

void finish(WebKitURISchemeRequest* request, const EmbeddedFile* file, const std::string& csp) {
  static const char kEmpty[1] = {0};
  const void* data = file ? static_cast<const void*>(file->data.data()) : kEmpty;
  gsize size = file ? file->data.size() : 0;
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (file) {
    std::string mime(file->mime);
    std::string bare = mime.substr(0, mime.find(';'));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, bare.c_str());
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    if (is_html(mime) && !csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& state = *static_cast<ShellState*>(data);
  const EmbeddedFile* file = nullptr;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri && g_str_has_prefix(uri, state.origin_prefix.c_str()) && state.config.find_file) {
    const char* raw = webkit_uri_scheme_request_get_path(request);
    if (char* path = g_uri_unescape_string(raw ? raw : "/", nullptr)) {
      std::string p = std::strcmp(path, "/") == 0 ? state.config.start_path : std::string(path);
      g_free(path);
      try {
        file = state.config.find_file(p);
      } catch (...) {
        file = nullptr;
      }
    }
  }
  finish(request, file, state.config.content_security_policy);
}

// ---- the bridge -------------------------------------------------------------------------

// Answers one request through its WebKit reply, on the main thread, exactly once.
class ReplyResponder final : public Responder {
 public:
  ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~ReplyResponder() override {
    if (!done_.exchange(true)) send_text("0" + json::write(bj::string("requête abandonnée")));
  }

  void resolve(CommandReply reply) override {
    if (done_.exchange(true)) return;
    if (auto* raw = std::get_if<RawBytes>(&reply)) {
      send_bytes(raw->data);
      return;
    }
    std::string text;
    if (to_json_text(std::get<bj::value>(reply), text)) {
      send_text("1" + text);
    } else {
      send_text("0" + json::write(bj::string("réponse non représentable en JSON")));
    }
  }

  void reject(bj::value error) override {
    if (done_.exchange(true)) return;
    std::string text;
    if (!to_json_text(error, text)) text = json::write(bj::string("erreur non représentable en JSON"));
    send_text("0" + text);
  }

 private:
  void send_text(std::string text) {
    run_in_order_on_main([reply = reply_, context = context_, text = std::move(text)] {
      GBytes* bytes = g_bytes_new_static(text.data(), text.size());
      JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void send_bytes(const std::shared_ptr<const std::vector<std::uint8_t>>& data) {
    std::string text = "2";
    if (data) append_base64(text, data->data(), data->size());
    send_text(std::move(text));
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> done_{false};
};

bool same_token(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string string_at(JSCValue* array, guint index) {
  JSCValue* v = jsc_value_object_get_property_at_index(array, index);
  std::string out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s ? s : "";
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

// The payload: "j" and the JSON text of the arguments, or "b" and base64 raw bytes.
bool read_payload(JSCValue* message, std::variant<bj::value, std::vector<std::uint8_t>>& out, std::string& error) {
  JSCValue* v = jsc_value_object_get_property_at_index(message, 2);
  GBytes* bytes = jsc_value_is_string(v) ? jsc_value_to_string_as_bytes(v) : nullptr;
  g_object_unref(v);
  gsize size = 0;
  const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  std::string_view text(data ? data : "", size);
  bool ok = false;
  if (!text.empty() && text[0] == 'j') {
    try {
      out = json::parse(text.substr(1));
      ok = true;
    } catch (const std::exception& e) {
      error = e.what();
    }
  } else if (!text.empty() && text[0] == 'b') {
    if (auto decoded = decode_base64(text.substr(1))) {
      out = std::move(*decoded);
      ok = true;
    } else {
      error = "message invalide";
    }
  } else {
    error = "message invalide";
  }
  if (bytes) g_bytes_unref(bytes);
  return ok;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& state = *static_cast<ShellState*>(data);
  const char* uri = state.view ? webkit_web_view_get_uri(state.view) : nullptr;
  if (!uri || !g_str_has_prefix(uri, state.origin_prefix.c_str())) {
    webkit_script_message_reply_return_error_message(reply, "origine refusée");
    return TRUE;
  }
  if (!jsc_value_is_array(message) || !same_token(string_at(message, 0), state.token)) {
    webkit_script_message_reply_return_error_message(reply, "message refusé");
    return TRUE;
  }
  std::string name = string_at(message, 1);
  auto responder = std::make_shared<ReplyResponder>(reply, jsc_value_get_context(message));
  CommandRequest request{name, bj::value(), responder};
  std::string error;
  if (!read_payload(message, request.payload, error)) {
    responder->reject(bj::string(error));
    return TRUE;
  }
  if (name.rfind("plugin:", 0) == 0) {
    handle_plugin_command(state, request);
    return TRUE;
  }
  try {
    bool taken = state.hooks.dispatch && state.hooks.dispatch(std::move(request));
    if (!taken) responder->reject(bj::string("Command " + name + " not found"));
  } catch (const CommandError& e) {
    responder->reject(e.value());
  } catch (const std::exception& e) {
    responder->reject(bj::string(e.what()));
  }
  return TRUE;
}

// ---- navigation ------------------------------------------------------------------------

bool is_https(const char* uri) { return uri && g_ascii_strncasecmp(uri, "https://", 8) == 0; }

// Frames that the content security policy may let in: blobs of our origin, empty frames and
// the local server. WebKitGTK asks the same question for frames and for the page itself;
// the page is held to our origin when its response arrives (see on_decide_policy).
bool is_frame_source(const char* uri) {
  if (g_str_has_prefix(uri, "blob:skarvel-app://localhost/") || std::strcmp(uri, "about:blank") == 0 ||
      std::strcmp(uri, "about:srcdoc") == 0)
    return true;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  bool local = g_strcmp0(g_uri_get_scheme(parsed), "http") == 0 && g_uri_get_userinfo(parsed) == nullptr &&
               g_strcmp0(g_uri_get_host(parsed), "127.0.0.1") == 0;
  g_uri_unref(parsed);
  return local;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& state = *static_cast<ShellState*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
    if (uri && g_str_has_prefix(uri, state.origin_prefix.c_str())) return FALSE;
    webkit_policy_decision_ignore(decision);  // the page itself never leaves our origin
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) uri = "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (g_str_has_prefix(uri, state.origin_prefix.c_str()) || is_frame_source(uri))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (is_https(uri)) open_https_externally(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (is_https(uri)) open_https_externally(uri);
  return nullptr;  // no other window, ever
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // the page draws its own menus
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  log_err(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "[shell] processus web arrêté: mémoire dépassée"
                                                             : "[shell] processus web arrêté");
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

  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script_text = bridge_script(state.token);
  std::string allowed = state.origin_prefix + "*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), &state);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, cfg.developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);  // the view keeps it

  GdkRGBA background;
  if (gdk_rgba_parse(&background, cfg.window.background.c_str())) webkit_web_view_set_background_color(view, &background);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &state);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  return view;
}

}  // namespace skarvel::shell
