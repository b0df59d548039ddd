// Where the page may go: our origin, the frames the content policy lets in; https links open
// in the system browser; no other window.
#include "shell/webview_parts.hpp"

#include <cstring>

namespace skarvel::shell {

namespace {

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

}  // namespace

// Flight mode follows the device position: geolocation is granted to a page of our origin
// only, refused to anything else.
static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  if (!WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return FALSE;
  const auto& state = *static_cast<ShellState*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && g_str_has_prefix(uri, state.origin_prefix.c_str()))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void install_navigation_policy(WebKitWebView* view, ShellState& state) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &state);
}

}  // namespace skarvel::shell
