// The script placed at the start of every top-level page of our origin: window.__SKARVEL__.
#pragma once
#include <string>
#include <string_view>

namespace skarvel::shell {

/// Name of the script message handler (window.webkit.messageHandlers.<name>).
inline constexpr const char* kMessageHandler = "skarvel";
/// Attribute that makes an element a drag region of the frameless window.
inline constexpr const char* kDragRegionAttribute = "data-skarvel-drag-region";

/// The injected script, with the run's token in its closure. `token` is hexadecimal.
[[nodiscard]] std::string bridge_script(std::string_view token);

/// The drag strips of the frameless window (part of bridge_script): a primary press on an
/// element carrying kDragRegionAttribute itself, then a move of a few pixels with the button
/// held, asks "plugin:window|start_dragging"; a double press asks "toggle_maximize". Needs
/// only window.__SKARVEL__, so the test host serves the same text after its own bridge.
[[nodiscard]] std::string drag_region_script();

/// A call of the script's delivery function for one event; `event_json` and `payload_json`
/// are JSON texts. The token never leaves the closure except through this call.
[[nodiscard]] std::string event_delivery_script(std::string_view token, std::string_view event_json,
                                                std::string_view payload_json);

}  // namespace skarvel::shell
