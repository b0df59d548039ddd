// skarvel-testhost: every module with a fake Platform, the embedded front end over HTTP with
// the bridge, and the local server, for browser and end-to-end tests.
#include "app/assembly.hpp"
#include "app/config.hpp"
#include "core/dispatch.hpp"
#include "core/app_context.hpp"
#include "core/endpoints.hpp"
#include "core/fs.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/process_limits.hpp"
#include "core/runtime.hpp"
#include "frontend_embed/frontend_files.hpp"
#include "server/responses.hpp"
#include "server/server.hpp"
#include "shell/bridge_script.hpp"
#include "testhost/fake_platform.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>

#include <cstdio>
#include <functional>
#include <future>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace skarvel::testhost {
namespace {

namespace bj = boost::json;

const char kBridgeJs[] =
#include "testhost_bridge.inc"
    ;

struct Options {
  std::uint16_t port = 0;
  std::uint16_t server_port = server::TILE_PROXY_PORT;
  std::string endpoints_file;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "skarvel-testhost: " << message << "\n"
            << "usage: skarvel-testhost [--port P] [--server-port Q] [--endpoints FILE]\n";
  std::exit(2);
}

// A port number 0 to 65535 (0: any free port), in decimal digits only.
std::uint16_t port_value(const std::string& option, const std::string& text) {
  unsigned long value = 0;
  bool ok = !text.empty() && text.size() <= 5;
  for (char c : text) {
    ok = ok && c >= '0' && c <= '9';
    if (ok) value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!ok || value > 65535)
    usage_error("valeur invalide pour " + option + ": « " + text + " » (un port de 0 à 65535 attendu)");
  return static_cast<std::uint16_t>(value);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage_error("option sans valeur: " + a);
      return argv[++i];
    };
    if (a == "--port") o.port = port_value(a, next());
    else if (a == "--server-port") o.server_port = port_value(a, next());
    else if (a == "--endpoints") o.endpoints_file = next();
    else usage_error("option inconnue: " + a);
  }
  return o;
}

// Completes the awaiting /__ipc handler with the command's answer.
class HttpResponder final : public Responder {
 public:
  using Done = std::function<void(server::Response)>;
  explicit HttpResponder(Done done) : done_(std::move(done)) {}
  void resolve(CommandReply reply) override {
    if (auto* bytes = std::get_if<RawBytes>(&reply)) {
      server::Response r;
      r.headers = {{"Content-Type", "application/octet-stream"}};
      if (bytes->data) r.body.assign(bytes->data->begin(), bytes->data->end());
      done_(std::move(r));
      return;
    }
    if (auto* json_text = std::get_if<JsonText>(&reply)) {
      server::Response r;
      r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
      r.body = "{\"ok\":" + json_text->text + "}";
      done_(std::move(r));
      return;
    }
    bj::object o;
    o["ok"] = std::get<bj::value>(reply);
    done_(json_answer(o));
  }
  void reject(bj::value error) override {
    bj::object o;
    o["err"] = std::move(error);
    done_(json_answer(o));
  }
  static server::Response json_answer(const bj::object& o) {
    server::Response r;
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    r.body = json::write(o);
    return r;
  }

 private:
  Done done_;
};

bool is_shell_command(std::string_view name) { return name.rfind("plugin:", 0) == 0; }

constexpr std::string_view kAllowedShellCommands[] = {
    "plugin:window|show", "plugin:window|minimize", "plugin:window|toggle_maximize",
    "plugin:window|close", "plugin:window|start_dragging", "plugin:process|restart"};

asio::awaitable<server::Response> handle_ipc(AppContext& ctx, const CommandTable& table,
                                             FakePlatform& platform, server::Request& req) {
  std::string name(req.param("command"));
  bj::object answer;
  if (is_shell_command(name)) {
    bool allowed = false;
    for (auto c : kAllowedShellCommands) allowed = allowed || c == name;
    if (!allowed) {
      answer["err"] = "Command " + name + " not allowed by ACL";
    } else {
      platform.record_shell_call(name);
      answer["ok"] = nullptr;
    }
    co_return HttpResponder::json_answer(answer);
  }

  CommandRequest cmd;
  cmd.name = name;
  auto type = req.header("Content-Type");
  if (type && type->rfind("application/octet-stream", 0) == 0) {
    cmd.payload = std::vector<std::uint8_t>(req.body.begin(), req.body.end());
  } else {
    try {
      cmd.payload = req.body.empty() ? bj::value(bj::object{}) : json::parse(req.body);
    } catch (const std::exception& e) {
      co_return server::Response::text(400, std::string("JSON invalide: ") + e.what());
    }
  }

  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(server::Response)>(
      [&](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto done = [h](server::Response r) {
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); });
        };
        cmd.responder = std::make_shared<HttpResponder>(done);
        // Requests are handed to the main thread in arrival order, like the webview's.
        platform.run_on_main([&ctx, &table, cmd = std::move(cmd)]() mutable {
          std::string n = cmd.name;
          auto responder = cmd.responder;
          if (!invoke_dispatch(ctx, table, std::move(cmd))) {
            responder->reject(bj::string(command_not_found_text(n)));
          }
        });
      },
      asio::use_awaitable);
}

// The page of the embedded front end, with the bridge script placed first in <head>. The page is
// never stored (its CSP and bridge tag are the host's). The other files cannot change while the
// host runs: a browser keeps them, and what it compiled from them, across the loads of a test
// file (a new process on another port is another origin); their tag answers a reload.
server::Response serve_embedded(std::string_view path, const server::Request& req, const std::string& csp) {
  if (path == "/") path = "/index.html";
  const EmbeddedFile* f = frontend::find_file(path);
  if (!f) return server::Response::empty(404);
  server::Response r;
  if (f->mime.rfind("text/html", 0) != 0) {
    char tag[24];
    std::snprintf(tag, sizeof tag, "\"%016zx\"", std::hash<std::string_view>{}(f->data));
    r.headers = {{"Content-Type", std::string(f->mime)}, {"Cache-Control", "max-age=86400"}, {"ETag", tag}};
    if (req.header("If-None-Match") == std::string_view(tag)) {
      r.status = 304;
      return r;
    }
    r.body = std::string(f->data);
    return r;
  }
  r.headers = {{"Content-Type", std::string(f->mime)}, {"Cache-Control", "no-store"}, {"Content-Security-Policy", csp}};
  r.body = std::string(f->data);
  const std::string tag = "<script src=\"/__bridge.js\"></script>";
  auto head = r.body.find("<head>");
  if (head != std::string::npos) r.body.insert(head + 6, tag);
  else r.body.insert(0, tag);
  return r;
}

// The routes of the test host itself, beside the embedded front end.
struct Host {
  AppContext& ctx;
  const CommandTable& table;
  FakePlatform& platform;
  const std::string& csp;
};

asio::awaitable<server::Response> bridge_script_route(server::Request&) {
  server::Response r;
  r.headers = {{"Content-Type", "text/javascript; charset=utf-8"}};
  r.body = std::string(kBridgeJs) + shell::drag_region_script();  // the program's own drag strips
  co_return r;
}

// GET /__events?since=N: a long poll (at most 20 s) answering the events after N.
asio::awaitable<server::Response> events_route(FakePlatform& platform, server::Request& req) {
  std::size_t since = 0;
  if (auto p = req.query.find("since="); p != std::string::npos) since = std::strtoull(req.query.c_str() + p + 6, nullptr, 10);
  // Waits without holding a thread: a page's long poll must not starve the blocking pool.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto batch = platform.events_after(since);
  for (int waited = 0; batch.empty() && waited < 20000; waited += 50) {
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
    batch = platform.events_after(since);
  }
  std::string body = "[";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i) body += ",";
    body += "[" + std::to_string(batch[i].first) + "," + batch[i].second + "]";
  }
  body += "]";
  server::Response r;
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
  r.body = std::move(body);
  co_return r;
}

// POST /__dialog: the path (a JSON string) that the next save dialog answers, or null.
asio::awaitable<server::Response> dialog_route(FakePlatform& platform, server::Request& req) {
  try {
    auto v = req.body.empty() ? bj::value(nullptr) : json::parse(req.body);
    if (v.is_string()) platform.set_next_dialog_answer(std::string(v.get_string()));
    else platform.set_next_dialog_answer(std::nullopt);
  } catch (const std::exception& e) {
    co_return server::Response::text(400, e.what());
  }
  co_return server::Response::empty(204);
}

asio::awaitable<server::Response> journal_route(FakePlatform& platform) {
  server::Response r;
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  r.body = platform.journal_json();
  co_return r;
}

// Members "updaterEndpoint", "updaterPublicKey", "updaterInstallTarget" (the test CA is the
// file's "caFile", given to every https client).
app_update::UpdaterSettings updater_settings_from_json(const bj::value& v, app_update::UpdaterSettings s) {
  const auto& o = v.as_object();
  auto take = [&](const char* key, std::string& field) {
    if (auto* m = o.if_contains(key)) field = std::string(m->as_string());
  };
  take("updaterEndpoint", s.endpoint);
  take("updaterPublicKey", s.public_key);
  take("updaterInstallTarget", s.install_target);
  return s;
}

// The test host's own keys of its endpoints file, beside the Endpoints members.
constexpr std::string_view kHostKeys[] = {"updaterEndpoint", "updaterPublicKey", "updaterInstallTarget", "caFile",
                                          "updaterCaFile"};

// "caFile", or its former name "updaterCaFile"; both given differently is an error.
std::optional<std::string> test_ca_file(const bj::value& file) {
  std::optional<std::string> found;
  for (const char* key : {"caFile", "updaterCaFile"}) {
    const bj::value* m = file.as_object().if_contains(key);
    if (!m) continue;
    if (!m->is_string()) throw std::runtime_error(std::string("endpoints: texte attendu pour ") + key);
    if (found && *found != m->get_string())
      throw std::runtime_error("endpoints: caFile et updaterCaFile désignent deux fichiers");
    found = std::string(m->get_string());
  }
  return found;
}

server::Router host_router(const Host& h) {
  server::Router router;
  router.add({"/__ipc/:command",
              {{"POST", [&h](server::Request& req) { return handle_ipc(h.ctx, h.table, h.platform, req); }}},
              512u * 1024 * 1024});
  router.get("/__bridge.js", bridge_script_route);
  router.get("/__events", [&h](server::Request& req) { return events_route(h.platform, req); });
  router.add({"/__dialog", {{"POST", [&h](server::Request& req) { return dialog_route(h.platform, req); }}}});
  router.get("/__journal", [&h](server::Request&) { return journal_route(h.platform); });
  router.get("/*path", [&h](server::Request& req) -> asio::awaitable<server::Response> {
    co_return serve_embedded(req.path, req, h.csp);
  });
  router.get("/", [&h](server::Request& req) -> asio::awaitable<server::Response> {
    co_return serve_embedded("/index.html", req, h.csp);
  });
  return router;
}

}  // namespace
}  // namespace skarvel::testhost

int main(int argc, char** argv) {
  using namespace skarvel;
  using namespace skarvel::testhost;
  Options opt = parse_options(argc, argv);
  (void)raise_open_file_limit();

  Endpoints endpoints = Endpoints::builtin();
  // The update channel of the test host: its own manifest, key and program file (never its own).
  app_update::UpdaterSettings updater = app_update::builtin_updater_settings("");
  if (!opt.endpoints_file.empty()) {
    try {
      const auto file = json::parse(fs::read_file(opt.endpoints_file));
      endpoints = Endpoints::from_json(file, kHostKeys);
      updater = updater_settings_from_json(file, std::move(updater));
      // "caFile" (formerly "updaterCaFile"): the test CA of the fakes, trusted by every https
      // client built from here on.
      if (auto ca = test_ca_file(file)) set_test_ca_file(*ca);
    } catch (const std::exception& e) {
      std::cerr << "endpoints illisibles: " << e.what() << "\n";
      return 2;
    }
  }

  static FakePlatform platform;
  static AppContext ctx(endpoints, &platform);
  register_app_states(ctx, std::move(updater));
  static const CommandTable table = build_command_table();

  // The local server, as in the program (its port is a parameter here).
  std::unique_ptr<server::Server> local;
  try {
    local = std::make_unique<server::Server>(build_tile_router(endpoints),
                                             server::ServerOptions{"127.0.0.1", opt.server_port, true, "[tile proxy]"});
    local->start();
  } catch (const std::exception& e) {
    log_err(std::string("impossible de démarrer le proxy de tuiles: ") + e.what());
  }

  // The set-up step on the stand-in main thread, before any request is taken.
  std::promise<std::optional<std::string>> setup_done;
  platform.run_on_main([&] { setup_done.set_value(setup_app(ctx)); });
  if (auto err = setup_done.get_future().get()) {
    std::cerr << *err << std::endl;
    std::fflush(stdout);
    ::_exit(1);  // threads are running: end without static destruction
  }

  static const std::string csp = content_security_policy(endpoints, frontend::script_hashes());
  static const Host h{ctx, table, platform, csp};
  server::Router router = host_router(h);

  try {
    server::Server host(std::move(router), server::ServerOptions{"127.0.0.1", opt.port, true, "[testhost]"});
    host.start();
    std::printf("testhost ready on http://127.0.0.1:%u\n", static_cast<unsigned>(host.port()));
    std::fflush(stdout);
    for (;;) ::pause();
  } catch (const std::exception& e) {
    std::cerr << "testhost: " << e.what() << "\n";
    return 1;
  }
}
