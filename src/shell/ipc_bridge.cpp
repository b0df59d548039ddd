// The IPC bridge: the script message handler with reply, its per-run token, the payload forms
// ("j" JSON text, "b" base64 bytes) and the answers ("1" JSON, "2" base64 bytes, "0" error).
#include "core/dispatch.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "shell/base64.hpp"
#include "shell/bridge_script.hpp"
#include "shell/main_queue.hpp"
#include "shell/webview_parts.hpp"

#include <atomic>

namespace skarvel::shell {

namespace bj = boost::json;

namespace {

// Answers one request through its WebKit reply, on the main thread, exactly once.
class ReplyResponder final : public Responder {
 public:
  // Takes its own references, because a command may answer after the signal handler has returned.
  // The task posted by send_text releases them.
  ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~ReplyResponder() override {
    // A request dropped without an answer would leave the page's promise pending, so the last
    // owner rejects it. After an answer this does nothing.
    if (!done_.exchange(true)) send_text("0" + json::write(bj::string("requête abandonnée")));
  }

  void resolve(CommandReply reply) override {
    // The atomic exchange lets the first answer win when resolve and reject race on different
    // threads; later ones are ignored.
    if (done_.exchange(true)) return;
    if (auto* raw = std::get_if<RawBytes>(&reply)) {
      send_bytes(raw->data);
      return;
    }
    if (auto* json_text = std::get_if<JsonText>(&reply)) {
      send_text("1" + json_text->text);
      return;
    }
    std::string text;
    if (to_json_text(std::get<bj::value>(reply), text)) {
      send_text("1" + text);
    } else {
      // `done_` is already set, so the failure has to be sent from here; calling reject() would
      // send nothing.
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
  // Must run once per responder, since its task drops the references taken by the constructor. The
  // task captures the pointers and not `this`, so the responder may be gone when it runs.
  void send_text(std::string text) {
    run_in_order_on_main([reply = reply_, context = context_, text = std::move(text)] {
      // Borrows the text without a copy; the closure keeps it alive during the call. The explicit
      // size keeps embedded zero bytes.
      GBytes* bytes = g_bytes_new_static(text.data(), text.size());
      JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // Null data sends just "2", which the page decodes to an empty buffer.
  void send_bytes(const std::shared_ptr<const std::vector<std::uint8_t>>& data) {
    std::string text = "2";
    if (data) append_base64(text, data->data(), data->size());
    send_text(std::move(text));
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> done_{false};
};

// Compares all the bytes even after a difference, so the time taken does not tell where the first
// one lies. Only unequal lengths return early.
bool same_token(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A missing element or one that is not a string gives an empty string.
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
  // A view into `bytes`, which is therefore released only after the JSON parser or the base64
  // decoder has finished with it.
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

// Checks the page's origin, then the token, before reading anything else. Those refusals go
// straight to the WebKit reply; later failures go through the responder, so the page's promise
// rejects with the error value. TRUE tells WebKit that the message was handled.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& state = *static_cast<ShellState*>(data);
  // Read again for each message, because the view may have navigated since the handler was
  // installed.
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
  // The request gets copies of the name and the shared responder, since both are still needed
  // below once the request has been moved away.
  CommandRequest request{name, bj::value(), responder};
  std::string error;
  if (!read_payload(message, request.payload, error)) {
    responder->reject(bj::string(error));
    return TRUE;
  }
  // Window commands such as "plugin:window|start_dragging" from the drag script are handled here
  // and never reach the dispatch hook.
  if (name.rfind("plugin:", 0) == 0) {
    handle_plugin_command(state, request);
    return TRUE;
  }
  try {
    // A missing hook counts as a command not found. If the hook answers and then throws, the
    // reject below is ignored.
    bool taken = state.hooks.dispatch && state.hooks.dispatch(std::move(request));
    if (!taken) responder->reject(bj::string(command_not_found_text(name)));
  } catch (const CommandError& e) {
    // Passes the command's own JSON error value to the page, where other exceptions give only
    // their text.
    responder->reject(e.value());
  } catch (const std::exception& e) {
    responder->reject(bj::string(e.what()));
  }
  return TRUE;
}

}  // namespace

// The token and origin prefix are copied into the script here, so both must be set in `state`
// before this call. `state` must also outlive the signal connection.
void install_ipc_bridge(WebKitUserContentManager* content, ShellState& state) {
  std::string script_text = bridge_script(state.token);
  if (!state.config.weather_base_url.empty()) {
    script_text += "\nwindow.SKARVEL_WEATHER_BASE_URL=";
    json::append_string(script_text, state.config.weather_base_url);
    script_text += ";";
  }
  std::string allowed = state.origin_prefix + "*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  // The signal detail limits it to this handler's name.
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), &state);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
}

}  // namespace skarvel::shell
