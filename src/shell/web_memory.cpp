// Memory limits of the webview: one page from the embedded files and the local server, on
// machines that may have no GPU. WebKit's defaults size its caches and its memory pressure
// handler for a browser with many tabs on the machine's whole RAM.
#include "shell/web_memory.hpp"

#include <glib.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace skarvel::shell {

namespace {

// The web process starts releasing caches at the conservative fraction of the limit and
// collects the JavaScript heap at the strict one; it is never killed (kill threshold 0).
constexpr guint kWebProcessLimitMb = 384;
constexpr guint kNetworkProcessLimitMb = 128;
constexpr double kConservative = 0.3;
constexpr double kStrict = 0.5;
constexpr double kPollSeconds = 10.0;
constexpr int kMallocArenas = 2;
// RAM the JavaScript engine is told the machine has (see prepare_webview_environment).
constexpr std::size_t kJsHeapRamMb = 512;

WebKitMemoryPressureSettings* pressure_settings(guint limit_mb) {
  WebKitMemoryPressureSettings* s = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(s, limit_mb);
  webkit_memory_pressure_settings_set_conservative_threshold(s, kConservative);
  webkit_memory_pressure_settings_set_strict_threshold(s, kStrict);
  webkit_memory_pressure_settings_set_kill_threshold(s, 0);
  webkit_memory_pressure_settings_set_poll_interval(s, kPollSeconds);
  return s;
}

bool has_render_node() noexcept {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0 && ::access(entry.path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace

void prepare_webview_environment() noexcept {
  // Each thread that allocates (the GL driver's, the compositor's, the painting workers')
  // would otherwise get a malloc arena of its own that keeps its freed pages.
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  ::setenv("MALLOC_ARENA_MAX", std::to_string(kMallocArenas).c_str(), 0);  // the WebKit processes
  // The JavaScript engine sizes its collections against the machine's RAM: it lets garbage
  // (route images, tile data, print pages) pile up to gigabytes before it collects hard. Given
  // the web process's own budget instead, it collects hard once the process nears that size.
  ::setenv("JSC_forceRAMSize", std::to_string(std::size_t{kJsHeapRamMb} << 20).c_str(), 0);
  if (has_render_node()) return;
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  // Without a GPU the DMA-BUF renderer's buffers are plain memory copied once more between the
  // processes; the older path hands the painted frames over with less memory held.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

WebKitWebContext* new_lean_web_context(WebKitWebsiteDataManager* data) {
  WebKitMemoryPressureSettings* network = pressure_settings(kNetworkProcessLimitMb);
  webkit_website_data_manager_set_memory_pressure_settings(network);
  webkit_memory_pressure_settings_free(network);

  WebKitMemoryPressureSettings* web = pressure_settings(kWebProcessLimitMb);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", web, nullptr));
  webkit_memory_pressure_settings_free(web);
  // One page, no history: the document-browser model keeps a small memory cache and the
  // disk cache (the imagery tiles fetched by the webview), without the browser's large one.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return context;
}

}  // namespace skarvel::shell
