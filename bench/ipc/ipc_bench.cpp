// IPC benchmark of the shell in the real WebKitGTK: the page times its own invokes and
// hands the figures back through a last invoke. Prints one line per measure.
//   small sync / async command: invokes per second, one at a time and 64 in flight
//   raw bytes to the page (10 MB), raw bytes from the page (10 MB), a 1 MB JSON answer
//   events: 10 000 small events from a runtime thread until the page has them all
//   reference: the same 10 MB fetched from the skarvel-app scheme
#include "core/json.hpp"
#include "core/platform.hpp"
#include "core/runtime.hpp"
#include "shell/shell.hpp"

#include <boost/asio/post.hpp>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace bj = boost::json;
using namespace skarvel;

// Opens a shell window on a page whose script measures invokes, byte transfers and events, then
// sends its figures back for printing. The shell gets the page, script and reference blob from
// find(), and the script's own commands go to dispatch(), which answers on the spot or from a
// runtime thread. The setup hook stores this pointer for emit_many, so it has to run before that
// command arrives. The script's last step closes the window, which lets main end.
Platform* g_platform = nullptr;

// The script is a separate file because the policy set in main admits scripts from 'self' only,
// not inline ones. It must be a module, since it awaits at top level.
constexpr std::string_view kHtml = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/bench.js"></script></head>
<body style="background:#222"></body></html>
)HTML";

// The workers of rate() share `next` and raise it before awaiting, so 64 workers still send
// exactly 20000 invokes. With 10 repetitions the median is the sixth smallest time. The tick
// listener is awaited before emit_many is sent, so no event can come too early to be counted.
constexpr std::string_view kJs = R"JS(// Mesures du pont IPC, renvoyées par un dernier invoke.
const b = window.__SKARVEL__;
const out = [];
const now = () => performance.now();
const median = (xs) => xs.slice().sort((x, y) => x - y)[Math.floor(xs.length / 2)];

async function rate(name, cmd, n, inFlight) {
  const t0 = now();
  let next = 0;
  const worker = async () => { while (next < n) { next++; await b.invoke(cmd, { v: 1 }); } };
  await Promise.all(Array.from({ length: inFlight }, worker));
  const ms = now() - t0;
  out.push({ name, value: Math.round(n / (ms / 1000)), unit: 'invokes/s' });
}
async function timing(name, fn, reps) {
  const times = [];
  for (let i = 0; i < reps; i++) { const t0 = now(); await fn(); times.push(now() - t0); }
  out.push({ name, value: +median(times).toFixed(1), unit: 'ms (median of ' + reps + ')' });
}

await rate('sync command, one at a time', 'ping', 5000, 1);
await rate('sync command, 64 in flight', 'ping', 20000, 64);
await rate('async command, one at a time', 'async_ping', 5000, 1);
await rate('async command, 64 in flight', 'async_ping', 20000, 64);
let size = 0;
await timing('10 MB raw bytes answer to an ArrayBuffer', async () => { size = (await b.invoke('bytes')).byteLength; }, 10);
if (size !== 10 * 1024 * 1024) out.push({ name: 'WRONG SIZE', value: size, unit: '' });
const payload = new Uint8Array(10 * 1024 * 1024).fill(7);
await timing('10 MB raw bytes payload from the page', () => b.invoke('take_bytes', payload), 10);
await timing('1 MB JSON answer', () => b.invoke('big_json'), 10);
await timing('reference: 10 MB fetched from the skarvel-app scheme', async () => {
  size = (await (await fetch('/blob.bin')).arrayBuffer()).byteLength;
}, 10);
{
  let got = 0;
  let done;
  const all = new Promise((r) => { done = r; });
  await b.listen('bench://tick', () => { if (++got === 10000) done(); });
  const t0 = now();
  await b.invoke('emit_many', { count: 10000 });
  await all;
  out.push({ name: '10 000 events from a runtime thread', value: Math.round(10000 / ((now() - t0) / 1000)), unit: 'events/s' });
}
await b.invoke('report', { out });
await b.invoke('plugin:window|close');
)JS";

// 10,485,760 bytes of value 42, the same content as the "bytes" command, so the two transfers
// compare like with like.
std::string make_blob() { return std::string(10 * 1024 * 1024, '\x2a'); }
const std::string& blob() {
  static const std::string b = make_blob();
  return b;
}

// Paths must match exactly; others give nullptr. The table is static, so the returned pointer
// stays valid.
const EmbeddedFile* find(std::string_view path) {
  static const EmbeddedFile files[] = {
      {"/index.html", "text/html; charset=utf-8", kHtml},
      {"/bench.js", "text/javascript; charset=utf-8", kJs},
      {"/blob.bin", "application/octet-stream", blob()},
  };
  for (const auto& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

bj::value big_json() {
  bj::array a;
  for (int i = 0; i < 12000; ++i)
    a.push_back(bj::object{{"id", i}, {"name", "point numéro " + std::to_string(i)}, {"lat", 45.5 + i * 1e-4},
                           {"lon", 2.25 - i * 1e-4}, {"tags", bj::array{"vfr", "reporting"}}});
  return a;
}

// Returns true once a command is recognised, even if its answer comes later, and false with the
// responder untouched for an unknown name. The posted lambdas copy r because req is gone by the
// time they run.
bool dispatch(CommandRequest req) {
  auto& r = req.responder;
  if (req.name == "ping") {
    r->resolve(bj::value(true));
  } else if (req.name == "async_ping") {
    asio::post(Runtime::get().io(), [r] { r->resolve(bj::value(true)); });
  } else if (req.name == "bytes") {
    // Filled once and shared by later answers, so the median measures the transfer and not the
    // filling.
    static const auto data = std::make_shared<const std::vector<std::uint8_t>>(10 * 1024 * 1024, 42);
    asio::post(Runtime::get().io(), [r] { r->resolve(RawBytes{data}); });
  } else if (req.name == "take_bytes") {
    // A payload that did not arrive as raw bytes is answered with 0.
    const auto* b = std::get_if<std::vector<std::uint8_t>>(&req.payload);
    r->resolve(bj::value(b ? b->size() : 0));
  } else if (req.name == "big_json") {
    // Built on the first call, inside the first of the ten timed runs; the median hides that cost.
    static const bj::value v = big_json();
    asio::post(Runtime::get().io(), [r] { r->resolve(v); });
  } else if (req.name == "emit_many") {
    // to_number accepts the count whether the JSON reader stored it as an integer or a double.
    int n = static_cast<int>(std::get<bj::value>(req.payload).at("count").to_number<double>());
    asio::post(Runtime::get().io(), [r, n] {
      for (int i = 0; i < n; ++i) g_platform->emit("bench://tick", bj::object{{"i", i}});
      r->resolve(bj::value(n));
    });
  } else if (req.name == "report") {
    for (const auto& m : std::get<bj::value>(req.payload).at("out").as_array()) {
      const auto& o = m.as_object();
      std::printf("%-55s %12s %s\n", std::string(o.at("name").as_string()).c_str(), json::write(o.at("value")).c_str(),
                  std::string(o.at("unit").as_string()).c_str());
    }
    std::fflush(stdout);
    r->resolve(bj::value(nullptr));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main() {
  std::printf("# json answer size: %zu bytes\n", json::write(big_json()).size());
  shell::ShellConfig config;
  config.app_id = "fr.skarvel.ipc-bench";
  config.window.visible = true;
  config.content_security_policy = "default-src 'self'; script-src 'self'";
  config.find_file = find;
  shell::ShellHooks hooks;
  hooks.dispatch = dispatch;
  hooks.setup = [](Platform& p) -> std::optional<std::string> {
    g_platform = &p;
    return std::nullopt;
  };
  int status = shell::run(std::move(config), std::move(hooks));
  // _exit does not flush stdio, so buffered lines must be written out first. It also skips static
  // destructors.
  std::fflush(stdout);
  ::_exit(status);
}
