// Internal to src/shell: how much memory the webview's processes may keep.
#pragma once
#include <webkit2/webkit2.h>

namespace skarvel::shell {

/// Before GTK and WebKit start (the WebKit processes inherit the environment): at most two
/// malloc arenas per process; and with no GPU render node, Skia's CPU painting of the page
/// instead of GPU painting on the software GL driver, which costs more memory and time
/// (WebGL keeps its context either way), and no DMA-BUF renderer. Values already set in the
/// environment win.
void prepare_webview_environment() noexcept;

/// A web context on `data` whose web processes give memory back early (caches released and
/// the JavaScript heap collected under a modest limit) and whose memory caches fit one
/// embedded page. The network processes created afterwards get the same limits.
[[nodiscard]] WebKitWebContext* new_lean_web_context(WebKitWebsiteDataManager* data);

}  // namespace skarvel::shell
