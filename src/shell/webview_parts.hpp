// Internal to src/shell: the three parts of the main webview, each installed once by
// create_webview.
#pragma once
#include "shell/shell_state.hpp"

namespace skarvel::shell {

/// Serves the embedded front end on our scheme, with the content security policy on HTML.
void register_app_scheme(WebKitWebContext* context, ShellState& state);

/// Injects the bridge script (top frame, our origin only) and answers its messages: the
/// per-run token checked, "plugin:" names to the shell, every other name to the dispatcher.
void install_ipc_bridge(WebKitUserContentManager* content, ShellState& state);

/// Keeps the page on our origin: other navigations refused (https ones opened in the system
/// browser), frames limited to what the content policy lets in, no new window ever.
void install_navigation_policy(WebKitWebView* view, ShellState& state);

}  // namespace skarvel::shell
