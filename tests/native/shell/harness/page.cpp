// The test pages of the shell harness, held in memory like the program's embedded files.
#include "shell/shell.hpp"

#include <array>

namespace skarvel::harness {

namespace {

// The start page of the main run, tied to what kTest looks for. The inline script is there to be
// blocked: kTest expects window.__inlineRan to stay undefined, so removing the line would make
// that check pass without proving anything. The element with id "status" must stay too, since its
// presence after each clicked link is part of the proof that the page was not replaced. Test.js is
// a module, so it runs once the document is parsed and can count on finding both.
constexpr std::string_view kIndex = R"HTML(<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>Banc du shell</title>
<script>window.__inlineRan = true;</script>
<script type="module" src="/test.js"></script>
</head>
<body style="margin:0;background:#1d6fd8;color:#fff;font:16px sans-serif">
<div id="drag" data-skarvel-drag-region style="height:60px;background:#f08020">zone de déplacement é</div>
<div id="status">en cours</div>
</body></html>
)HTML";

// Loaded by kTest in an iframe of the same origin, so the parent can read its document. The word
// "cadre" in the body is the mark that the frame really loaded; without it, a missing bridge could
// simply mean an empty frame. If the text changes, the check in kTest has to change with it.
constexpr std::string_view kFrame = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body>cadre</body></html>
)HTML";

// A failed check is recorded and the run goes on; if main() throws, a failed 'no exception' is
// added, and finally still sends the report, then closes the window unless the URL has ?keep. The
// window is shown first because geometry and capture look at it later. Inputs are picked to tell
// near misses apart: 1+2+3+250 is 256, which a one-byte sum would turn into 0, and subarray(10,
// 20) must give 10, where sending its whole buffer would give 1000. Bytes are sampled every 997,
// so u[997] must be 997 % 251 = 244.
constexpr std::string_view kTest = R"JS(// Vérifications du pont IPC dans le vrai WebKitGTK ; le résultat part par un dernier invoke.
const results = [];
const bridge = window.__SKARVEL__;
const check = (name, ok, detail) => {
  results.push({ name, ok: !!ok, detail: ok ? undefined : detail });
  bridge.invoke('log', { line: (ok ? 'vu ' : 'ÉCHEC ') + name });
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Comparaison indépendante de l'ordre des clés (le programme écrit ses clés triées).
const canon = (v) => JSON.stringify(v, (_, x) => (x && typeof x === 'object' && !Array.isArray(x)
  ? Object.fromEntries(Object.keys(x).sort().map((k) => [k, x[k]])) : x));
const same = (a, b) => canon(a) === canon(b);

async function rejection(promise) {
  try {
    return { resolved: await promise };
  } catch (e) {
    return { rejected: e };
  }
}

async function main() {
  // L'objet global : présent dès le début, non remplaçable, API visible limitée.
  const desc = Object.getOwnPropertyDescriptor(window, '__SKARVEL__');
  check('bridge present', bridge && typeof bridge.invoke === 'function' && typeof bridge.listen === 'function');
  check('bridge not writable nor configurable', desc && !desc.writable && !desc.configurable, desc);
  try { window.__SKARVEL__ = {}; } catch (_) { /* attendu en mode strict */ }
  check('bridge not replaced', window.__SKARVEL__ === bridge);
  check('bridge keys', same(Object.keys(bridge), ['invoke', 'listen']), Object.keys(bridge));
  check('inline script blocked by policy', window.__inlineRan === undefined);
  check('secure context', window.isSecureContext && !!(crypto && crypto.subtle));
  check('user agent names Linux', /Linux/.test(navigator.userAgent), navigator.userAgent);
  const gl = document.createElement('canvas').getContext('webgl2');
  check('webgl2 available', !!gl);

  // Affiche la fenêtre créée cachée.
  check('window show', (await bridge.invoke('plugin:window|show')) === null);

  // Aller-retour JSON, synchrone puis asynchrone.
  const value = { texte: 'é€ "guillemets" \u2028', n: 1.5, entier: 42, liste: [1, null, true], vide: {} };
  check('sync echo', same(await bridge.invoke('echo', { value }), value));
  const a = await bridge.invoke('async_echo', { value });
  check('async echo', same(a.value, value) && a.onMain === false, a);
  check('no args reads as {}', (await bridge.invoke('echo')) === null);

  // Octets dans les deux sens.
  const buf = await bridge.invoke('bytes', { n: 100000 });
  let okBytes = buf instanceof ArrayBuffer && buf.byteLength === 100000;
  if (okBytes) {
    const u = new Uint8Array(buf);
    for (let i = 0; i < u.length; i += 997) okBytes = okBytes && u[i] === i % 251;
  }
  check('raw bytes answer is an ArrayBuffer', okBytes, buf && buf.byteLength);
  const empty = await bridge.invoke('bytes', { n: 0 });
  check('empty raw bytes answer', empty instanceof ArrayBuffer && empty.byteLength === 0);
  check('bytes payload (typed array)', same(await bridge.invoke('sum', new Uint8Array([1, 2, 3, 250])), { size: 4, sum: 256 }));
  const big = new Uint8Array(1000).fill(1);
  check('bytes payload (sub-view)', same(await bridge.invoke('sum', big.subarray(10, 20)), { size: 10, sum: 10 }));
  check('bytes payload (ArrayBuffer)', same(await bridge.invoke('sum', new Uint8Array([7, 8]).buffer), { size: 2, sum: 15 }));
  check('json payload to a bytes command is refused', same(await rejection(bridge.invoke('sum', {})), { rejected: 'octets attendus' }));

  // Erreurs : texte, enregistrement, commande inconnue, règles d'accès.
  check('text error', same(await rejection(bridge.invoke('fail_text')), { rejected: 'échec voulu' }));
  check('record error from a runtime thread', same(await rejection(bridge.invoke('fail_record')),
    { rejected: { code: 'x_code', message: 'message du compte' } }));
  check('unknown command', same(await rejection(bridge.invoke('nope')), { rejected: 'Command nope not found' }));
  for (const name of ['plugin:updater|check', 'plugin:deep-link|get_current', 'plugin:window|set_title', 'plugin:fs|read_file']) {
    check('acl refuses ' + name, same(await rejection(bridge.invoke(name)), { rejected: `Command ${name} not allowed by ACL` }));
  }

  // Messages forgés sans le jeton : refusés, rien n'est exécuté.
  const before = (await bridge.invoke('calls')).echo || 0;
  const forged = await rejection(window.webkit.messageHandlers.skarvel.postMessage(['0000', 'echo', '{}']));
  const forged2 = await rejection(window.webkit.messageHandlers.skarvel.postMessage({ cmd: 'echo' }));
  const after = (await bridge.invoke('calls')).echo || 0;
  check('forged messages refused', 'rejected' in forged && 'rejected' in forged2 && after === before,
    { forged, forged2, before, after });

  // Événements : émis depuis un fil du runtime, reçus dans l'ordre ; désabonnement.
  const got = [];
  const unlisten = await bridge.listen('harness://tick', (m) => got.push(m));
  await bridge.invoke('emit', { event: 'harness://tick', count: 50 });
  for (let i = 0; i < 50 && got.length < 50; i++) await sleep(20);
  check('events received in order', got.length === 50 && got.every((m, i) => m.event === 'harness://tick' && m.payload.i === i),
    got.slice(0, 3));
  bridge.__deliver('mauvais-jeton', 'harness://tick', { i: -1 });
  check('event delivery needs the token', got.length === 50);
  unlisten();
  await bridge.invoke('emit', { event: 'harness://tick', count: 1 });
  await sleep(200);
  check('unlisten stops delivery', got.length === 50, got.length);

  // Géométrie lue depuis un autre fil.
  const g = await bridge.invoke('geometry');
  check('window geometry', g.visible === true && g.width === 1400 && g.height === 900, g);

  // Capture de la fenêtre par X11 : un PNG à la taille de la fenêtre.
  const shot = await bridge.invoke('capture').catch((e) => ({ error: e }));
  check('window capture is a png of the window', shot.header === '89504e470d0a1a0a' && shot.width >= 1400 &&
    shot.height >= 900 && shot.size > 1000, shot);

  // Le schéma : politique sur le HTML seulement, 404 pour un fichier absent.
  const page = await fetch('/index.html');
  const csp = page.headers.get('content-security-policy') || '';
  check('html carries the policy', page.status === 200 && csp.includes("script-src 'self'"), csp);
  const js = await fetch('/test.js');
  check('script without policy header', js.status === 200 && !js.headers.get('content-security-policy') &&
    (js.headers.get('content-type') || '').startsWith('text/javascript'), js.headers.get('content-type'));
  const missing = await fetch('/absent.html');
  check('missing file is 404', missing.status === 404, missing.status);

  // Un cadre de notre origine n'a pas le pont (cadre principal seulement).
  const frame = document.createElement('iframe');
  frame.src = '/frame.html';
  document.body.appendChild(frame);
  await new Promise((r) => { frame.onload = r; setTimeout(r, 2000); });
  check('frame loads without the bridge', frame.contentDocument && frame.contentDocument.body.textContent.includes('cadre') &&
    frame.contentWindow.__SKARVEL__ === undefined);

  // Cadres permis par la politique : blob de notre origine, serveur local.
  const port = await bridge.invoke('local_port');
  const blobFrame = document.createElement('iframe');
  blobFrame.src = URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' }));
  document.body.appendChild(blobFrame);
  const localFrame = document.createElement('iframe');
  localFrame.src = `http://127.0.0.1:${port}/cadre`;
  document.body.appendChild(localFrame);
  await sleep(800);
  check('blob frame loads', blobFrame.contentDocument && blobFrame.contentDocument.body.textContent === 'blob');
  check('local server frame loads', (await bridge.invoke('local_hits')).includes('/cadre'));

  // Dialogue d'enregistrement : choix puis annulation.
  const saved = await bridge.invoke('save', {});
  check('save dialog answers the chosen path', typeof saved.path === 'string' && saved.path.endsWith('/choisi.json') && saved.onMain, saved);
  check('save dialog suggestion and filter', saved.suggested === 'plan vol.json' && saved.overwriteConfirm === true &&
    saved.filters.length === 1 && saved.filters[0].name === 'JSON' && saved.filters[0]['plan.json'] &&
    saved.filters[0]['PLAN.JSON'] && !saved.filters[0]['plan.txt'], saved);
  const cancelled = await bridge.invoke('save', { cancel: true });
  check('save dialog cancelled', cancelled.path === null, cancelled);

  // Navigation : hors de notre origine, rien ne se charge ; https part vers le navigateur.
  const here = location.href;
  const follow = async (href, target) => {
    const link = document.createElement('a');
    link.href = href;
    if (target) link.target = target;
    document.body.appendChild(link);
    link.click();
    await sleep(600);
    return location.href === here && document.getElementById('status') !== null;
  };
  check('page stays on a local server link', await follow(`http://127.0.0.1:${port}/haut`));
  check('page stays on a file link', await follow('file:///etc/hostname'));
  check('page stays on an https link', await follow('https://example.invalid/lien'));
  check('page stays on an https link to a new window', await follow('https://example.invalid/nouvelle', '_blank'));
  const popup = window.open('https://example.invalid/fenetre');
  await sleep(600);
  check('no new window', popup === null || popup === undefined, String(popup));
  const log = await bridge.invoke('browser_log');
  check('https links open in the system browser', log.includes('https://example.invalid/lien\n'), log);

  document.getElementById('status').textContent = 'fini';
  await sleep(300);  // laisse une image à la capture d'écran
}

main()
  .catch((e) => check('no exception', false, String(e && e.stack || e)))
  .finally(async () => {
    await bridge.invoke('report', { results });
    if (!new URLSearchParams(location.search).has('keep')) await bridge.invoke('plugin:window|close');
  });
)JS";

// Holds no checks of its own: it only keeps a window open while idle.js waits for an event. The
// script is a separate entry of kFiles rather than inline, because inline scripts are what the
// page policy blocks.
constexpr std::string_view kIdle = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/idle.js"></script></head>
<body style="margin:0;background:#2a9d4a"><div style="height:40px;background:#fff">en attente</div></body></html>
)HTML";

constexpr std::string_view kIdleJs = R"JS(// Page d'attente : relaie l'événement de lien profond vers la sortie du banc.
await window.__SKARVEL__.listen('deep-link://new-url', (m) => {
  window.__SKARVEL__.invoke('report', { results: [{ name: 'page got deep link ' + JSON.stringify(m.payload), ok: true }] });
});
await window.__SKARVEL__.invoke('ready');
)JS";

// Carries restart.js and shows nothing but a dark background. The same page serves both passes;
// which one is running is decided by the script, not by the URL.
constexpr std::string_view kRestart = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/restart.js"></script></head>
<body style="background:#333"></body></html>
)HTML";

// The page keeps no state across the restart, so the 'generation' command alone tells the passes
// apart. With 0 the script prepares, waits for that answer, and only then asks for the restart, as
// nothing after it can be counted on to run. With 1 it reports "restarted generation 1" and
// closes. The comparison is strict: the command must answer the number 0 first and something else
// after the restart, or the program would restart over and over.
constexpr std::string_view kRestartJs = R"JS(// Premier passage : redémarre ; second passage : rend compte et ferme.
const bridge = window.__SKARVEL__;
const generation = await bridge.invoke('generation');
if (generation === 0) {
  await bridge.invoke('prepare_restart');
  await bridge.invoke('plugin:process|restart');
} else {
  await bridge.invoke('report', { results: [{ name: 'restarted generation ' + generation, ok: true }] });
  await bridge.invoke('plugin:window|close');
}
)JS";

// Two strips to press on, one above the other. With the body margin at 0 they fill y 0 to 80 and y
// 80 to 160, so y = 40 lands in the drag region and y = 120 in the strip that is not one. That
// second strip has no attribute itself but holds a span that does, which separates a lookup on the
// pressed element and its ancestors from one that would also count children. Changing a height or
// the margin moves these points.
constexpr std::string_view kDrag = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/drag.js"></script></head>
<body style="margin:0;background:#7a3db8">
<div data-skarvel-drag-region style="height:80px;background:#f0c020">zone de déplacement</div>
<div id="not-a-region" style="height:80px;background:#20c0f0"><span data-skarvel-drag-region>enfant</span></div>
</body></html>
)HTML";

// The window is shown before 'ready' goes out, so gestures sent after that signal meet a visible
// window. The script reports nothing and never closes the window: the outcome has to be observed
// from outside the page.
constexpr std::string_view kDragJs = R"JS(// Montre la fenêtre et attend les gestes de la souris.
await window.__SKARVEL__.invoke('plugin:window|show');
await window.__SKARVEL__.invoke('ready');
)JS";

// Each entry gives the request path with its leading slash, the content type and the body. The
// type is not decoration: browsers refuse a module script without a JavaScript type, and the
// charset keeps accented text intact. The size is written by hand, so a new page means raising 9
// as well; one entry too many does not compile. Keep "/absent.html" out, as kTest asks for it to
// get a 404.
const std::array<EmbeddedFile, 9> kFiles = {{
    {"/drag.html", "text/html; charset=utf-8", kDrag},
    {"/drag.js", "text/javascript; charset=utf-8", kDragJs},
    {"/index.html", "text/html; charset=utf-8", kIndex},
    {"/frame.html", "text/html; charset=utf-8", kFrame},
    {"/test.js", "text/javascript; charset=utf-8", kTest},
    {"/idle.html", "text/html; charset=utf-8", kIdle},
    {"/idle.js", "text/javascript; charset=utf-8", kIdleJs},
    {"/restart.html", "text/html; charset=utf-8", kRestart},
    {"/restart.js", "text/javascript; charset=utf-8", kRestartJs},
}};

}  // namespace

// Compares the whole path, case included, and strips nothing: "/index.html" is found, while
// "/index.html?keep", "index.html" and "/" are not, so a caller has to remove the query first. The
// result points into kFiles, which lives as long as the program, and must not be freed.
const EmbeddedFile* find_page_file(std::string_view path) {
  // Bound by reference on purpose: the address of a copy would dangle as soon as the function
  // returned.
  for (const auto& f : kFiles)
    if (f.path == path) return &f;
  // Null is the ordinary answer for an unknown path, so callers must test for it.
  return nullptr;
}

}  // namespace skarvel::harness
