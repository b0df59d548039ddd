#include "shell/bridge_script.hpp"

namespace skarvel::shell {

namespace {

// Requests: [token, name, payload] through the message handler with reply; the payload is
// "j<json>" (the arguments) or "b<base64>" (raw bytes). Answers are texts: "1<json>"
// (success), "0<json>" (the command's error value, rejected as it is) or "2<base64>" (raw
// bytes, handed to the page as an ArrayBuffer). WebKitGTK carries only JSON-like values
// through script messages (an ArrayBuffer arrives as {}), hence base64 for bytes; the
// engine's own Uint8Array.fromBase64/toBase64 do the conversion.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  // Pont IPC du programme : invoke, listen et les zones de déplacement de la fenêtre.
  const TOKEN = '@TOKEN@';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers['@HANDLER@'];
  if (!channel || Object.prototype.hasOwnProperty.call(window, '__SKARVEL__')) return;
  const post = channel.postMessage.bind(channel);
  const parseJson = JSON.parse;
  const stringify = JSON.stringify;
  const listeners = new Map();

  const fromBase64 = Uint8Array.fromBase64;
  const toBase64 = Function.prototype.call.bind(Uint8Array.prototype.toBase64);

  // Arguments : un objet (JSON) ou des octets (ArrayBuffer ou vue typée), en base64.
  function payloadOf(args) {
    if (args instanceof ArrayBuffer) return 'b' + toBase64(new Uint8Array(args));
    if (ArrayBuffer.isView(args)) {
      return 'b' + toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    }
    return 'j' + stringify(args === undefined || args === null ? {} : args);
  }

  function answerOf(answer) {
    const tag = answer.charCodeAt(0);
    if (tag === 50) return fromBase64.call(Uint8Array, answer.slice(1)).buffer;
    const value = parseJson(answer.slice(1));
    if (tag === 49) return value;
    throw value;
  }

  function invoke(cmd, args) {
    let payload;
    try {
      payload = payloadOf(args);
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return post([TOKEN, String(cmd), payload]).then(answerOf);
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen: handler must be a function');
    const name = String(event);
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    const entry = (message) => handler(message);
    set.add(entry);
    return Promise.resolve(() => {
      set.delete(entry);
    });
  }

  // Appelée par le programme pour chaque événement ; sans le jeton, rien ne se passe.
  function deliver(token, event, payload) {
    if (token !== TOKEN) return;
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry({ event, payload });
      } catch (e) {
        console.error('[bridge] écouteur de ' + event + ' en échec', e);
      }
    }
  }

  const api = {};
  Object.defineProperty(api, 'invoke', { value: invoke, enumerable: true });
  Object.defineProperty(api, 'listen', { value: listen, enumerable: true });
  Object.defineProperty(api, '__deliver', { value: deliver, enumerable: false });
  Object.freeze(api);
  Object.defineProperty(window, '__SKARVEL__', {
    value: api,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

// The drag strips of the frameless window, on top of window.__SKARVEL__ (the program's bridge
// or the test host's). Only a press on a marked element itself counts, never on its content
// (buttons, fields, lists, panels laid inside a strip); the move starts at the first movement
// of a few pixels with the primary button still held, so that a click or a double press (which
// maximises or restores) never moves the window.
constexpr std::string_view kDragScript = R"JS((() => {
  'use strict';
  // Bandes de déplacement de la fenêtre sans cadre : appui principal sur la bande elle-même,
  // puis mouvement de quelques pixels bouton tenu ; jamais depuis un contrôle, une liste ou un panneau.
  const api = window.__SKARVEL__;
  if (!api || typeof api.invoke !== 'function') return;
  const ATTRIBUTE = '@DRAG@';
  const SLOP_PX = 3;
  let pressed = null;
  const call = (op) => api.invoke('plugin:window|' + op).catch(() => {});
  const release = () => {
    pressed = null;
  };
  document.addEventListener('mousedown', (e) => {
    pressed = null;
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute(ATTRIBUTE)) return;
    e.preventDefault();
    if (e.detail === 2) call('toggle_maximize');
    else if (e.detail === 1) pressed = { x: e.screenX, y: e.screenY };
  }, true);
  document.addEventListener('mousemove', (e) => {
    if (!pressed) return;
    if ((e.buttons & 1) === 0) {
      pressed = null;
      return;
    }
    if (Math.abs(e.screenX - pressed.x) < SLOP_PX && Math.abs(e.screenY - pressed.y) < SLOP_PX) return;
    pressed = null;
    call('start_dragging');
  }, true);
  document.addEventListener('mouseup', release, true);
  window.addEventListener('blur', release);
})();
)JS";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string s(kScript);
  replace_all(s, "@TOKEN@", token);
  replace_all(s, "@HANDLER@", kMessageHandler);
  return s + drag_region_script();
}

std::string drag_region_script() {
  std::string s(kDragScript);
  replace_all(s, "@DRAG@", kDragRegionAttribute);
  return s;
}

std::string event_delivery_script(std::string_view token, std::string_view event_json,
                                  std::string_view payload_json) {
  std::string s;
  s.reserve(event_json.size() + payload_json.size() + token.size() + 96);
  s += "window.__SKARVEL__&&window.__SKARVEL__.__deliver('";
  s += token;
  s += "',";
  s += event_json;
  s += ',';
  s += payload_json;
  s += ");";
  return s;
}

}  // namespace skarvel::shell
