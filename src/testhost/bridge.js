// Pont du banc d'essai : même objet window.__SKARVEL__ que dans le programme, par HTTP.
(() => {
  'use strict';
  const listeners = new Map();
  let since = 0;
  let polling = false;

  async function invoke(cmd, args) {
    const isBytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const res = await fetch('/__ipc/' + encodeURIComponent(cmd), {
      method: 'POST',
      headers: { 'Content-Type': isBytes ? 'application/octet-stream' : 'application/json' },
      body: isBytes ? args : JSON.stringify(args ?? {}),
    });
    if ((res.headers.get('Content-Type') || '').startsWith('application/octet-stream')) {
      return res.arrayBuffer();
    }
    const answer = await res.json();
    if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
    return answer.ok;
  }

  async function poll() {
    if (polling) return;
    polling = true;
    for (;;) {
      try {
        const res = await fetch('/__events?since=' + since);
        const batch = await res.json();
        for (const [index, message] of batch) {
          since = Math.max(since, index);
          for (const handler of listeners.get(message.event) || []) {
            try { handler(message); } catch (e) { console.error(e); }
          }
        }
      } catch (_) {
        await new Promise((r) => setTimeout(r, 500));
      }
    }
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    poll();
    return Promise.resolve(() => listeners.get(event)?.delete(handler));
  }

  Object.defineProperty(window, '__SKARVEL__', {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
  });
})();
