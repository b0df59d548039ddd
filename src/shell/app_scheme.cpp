// The skarvel-app scheme: the embedded front-end files, the policy header on HTML pages.
#include "shell/webview_parts.hpp"

#include <libsoup/soup.h>

#include <cstring>

namespace skarvel::shell {

namespace {

// A prefix test, so "text/html; charset=utf-8" counts as HTML too.
bool is_html(std::string_view mime) { return mime.substr(0, 9) == "text/html"; }

// Answers with 200 and the file's bytes, or with 404 and an empty body when `file` is null.
void finish(WebKitURISchemeRequest* request, const EmbeddedFile* file, const std::string& csp) {
  static const char kEmpty[1] = {0};
  const void* data = file ? static_cast<const void*>(file->data.data()) : kEmpty;
  gsize size = file ? file->data.size() : 0;
  // The stream reads the bytes in place and has no free function, so the file's data must outlive
  // the whole response, which WebKit may read after this function returns.
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (file) {
    std::string mime(file->mime);
    // Cuts the parameters: "text/html; charset=utf-8" gives "text/html" for the content type,
    // while the header below keeps the full text. Without a ';' the whole string stays.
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

// Each failed step (foreign prefix, no lookup hook, undecodable path, throwing lookup) leaves
// `file` null, so the request still gets its answer, a 404.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& state = *static_cast<ShellState*>(data);
  const EmbeddedFile* file = nullptr;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri && g_str_has_prefix(uri, state.origin_prefix.c_str()) && state.config.find_file) {
    const char* raw = webkit_uri_scheme_request_get_path(request);
    if (char* path = g_uri_unescape_string(raw ? raw : "/", nullptr)) {
      // The lookup sees the decoded path: "/a%20b" is searched as "/a b", and "/" becomes the
      // start path.
      std::string p = std::strcmp(path, "/") == 0 ? state.config.start_path : std::string(path);
      g_free(path);
      if (!state.config.probe_socket.empty()) state.probe_served.push_back(p);
      try {
        // An exception must not unwind through the C frames of WebKit that called this callback.
        file = state.config.find_file(p);
      } catch (...) {
        file = nullptr;
      }
    }
  }
  finish(request, file, state.config.content_security_policy);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, ShellState& state) {
  // The callback keeps a bare pointer to `state`, which must therefore outlive the scheme's use by
  // this context.
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace skarvel::shell
