// Test harness of the desktop shell: the real GTK/WebKit shell with a test page and a small
// command table. Run under Xvfb by tests/app/run.sh; prints "ok - name" / "not ok - name"
// lines and exits 0 when every check of the page passed.
//
//   skarvel-shell-harness bridge    the page's bridge checks, then the window closes
//   skarvel-shell-harness idle      a hidden window that waits for later launches
//   skarvel-shell-harness restart   restarts once, then checks the new process
//   skarvel-shell-harness drag       a shown window with drag regions, for mouse gestures
//   skarvel-shell-harness setup-fail
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/platform.hpp"
#include "core/runtime.hpp"
#include "issue_report/capture.hpp"
#include "server/server.hpp"
#include "shell/shell.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <gtk/gtk.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace skarvel::harness {
// Declared here without a header; the shell asks it for page files through config.find_file in
// main.
const EmbeddedFile* find_page_file(std::string_view path);
}

namespace {

namespace bj = boost::json;
using namespace skarvel;

std::string g_mode;
// Null until the setup hook in main stores it. The commands emit, geometry, save and capture use
// it unchecked, so they may run only after setup.
Platform* g_platform = nullptr;
std::mutex g_calls_mutex;
std::map<std::string, int> g_calls;
// Stored in main before the shell runs. Handlers on other threads compare their own id with it to
// report onMain, hence the atomic.
std::atomic<std::thread::id> g_main_id;

// The lock is released on return, which the "calls" command needs: dispatch counts first, then
// that branch takes the same non-recursive mutex.
void count_call(const std::string& name) {
  std::lock_guard lock(g_calls_mutex);
  ++g_calls[name];
}

void out(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  // Flushed line by line, so a reader on a pipe sees progress at once and no line is lost when the
  // process leaves through _exit.
  std::fflush(stdout);
}

// Gives JSON null when the payload is raw bytes, is not an object or lacks the key, so callers
// cannot tell a missing key from an explicit null.
bj::value arg(const CommandRequest& r, const char* key) {
  const auto* v = std::get_if<bj::value>(&r.payload);
  if (!v || !v->is_object()) return nullptr;
  const auto* f = v->get_object().if_contains(key);
  return f ? *f : bj::value(nullptr);
}

// Descriptors open when the program starts (besides 0, 1, 2): a restart must leave none.
std::string inherited_descriptors() {
  std::string list;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    // Reading the directory opens a descriptor that is itself listed there, so it has to be left
    // out.
    int self = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      int fd = std::atoi(e->d_name);
      if (e->d_name[0] == '.' || fd < 3 || fd == self) continue;
      list += (list.empty() ? "" : ",") + std::string(e->d_name);
    }
    ::closedir(d);
  }
  return list;
}

// A listening TCP socket without close-on-exec, as a careless library would open it.
bool listen_without_cloexec(int port) {
  // Without SOCK_CLOEXEC the descriptor would survive an exec. On success it is also left open on
  // return, so the port stays taken while the process holds it; a copy carried over a restart
  // would make the next bind fail.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(fd, 4) == 0;
}

// A loopback HTTP server standing in for the local server: answers every GET with a small
// page and records the paths asked.
std::mutex g_hits_mutex;
// Filled by the server thread and read by the "local_hits" command, both under g_hits_mutex.
std::vector<std::string> g_hits;
int start_local_server() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname writes it back into this
  // address. A return value of 0 therefore means failure.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 0;
  // Detached, with its own copy of the descriptor: it answers one connection at a time until the
  // process ends.
  std::thread([fd] {
    for (;;) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // One byte is kept free for the terminator written below. A single recv is made, so the
      // request line has to arrive in the first piece.
      char buf[4096];
      ssize_t n = ::recv(c, buf, sizeof(buf) - 1, 0);
      if (n > 0) {
        buf[n] = 0;
        std::string req(buf);
        // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so substr(4, 2) gives "/a". Without a
        // space sp + 1 wraps to 0 and the second search fails too.
        auto sp = req.find(' '), sp2 = req.find(' ', sp + 1);
        if (sp != std::string::npos && sp2 != std::string::npos) {
          std::lock_guard lock(g_hits_mutex);
          g_hits.push_back(req.substr(sp + 1, sp2 - sp - 1));
        }
        std::string body = "<p>local</p>";
        std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }).detach();
  return ntohs(a.sin_port);
}
// Set in main before the shell starts; the page learns it through "local_port".
int g_local_port = 0;

// A null path, as from an unset environment variable, or a file that cannot be opened gives an
// empty string.
std::string read_text_file(const char* path) {
  std::string out;
  if (FILE* f = path ? std::fopen(path, "rb") : nullptr) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Answers the save dialog as a person would: picks the folder and name, or cancels.
void answer_save_dialog(bool cancel, std::string folder, std::shared_ptr<bj::object> seen) {
  // The timer is armed before the dialog exists and looks again every 400 ms until a visible file
  // chooser is found.
  g_timeout_add(
      400,
      [](gpointer data) -> gboolean {
        // The timer owns this heap tuple: it lives through each G_SOURCE_CONTINUE and is deleted
        // just before G_SOURCE_REMOVE. The names bound below refer into it and must not be used
        // after that.
        auto* job = static_cast<std::tuple<bool, std::string, std::shared_ptr<bj::object>>*>(data);
        auto& [cancel, folder, seen] = *job;
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next) {
          if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
          GtkFileChooser* fc = GTK_FILE_CHOOSER(l->data);
          // GTK returns a new string here, to be freed by the caller.
          gchar* name = gtk_file_chooser_get_current_name(fc);
          (*seen)["suggested"] = name ? name : "";
          g_free(name);
          (*seen)["overwriteConfirm"] = static_cast<bool>(gtk_file_chooser_get_do_overwrite_confirmation(fc));
          bj::array filters;
          for (GSList* f = gtk_file_chooser_list_filters(fc); f; f = f->next) {
            GtkFileFilter* filter = GTK_FILE_FILTER(f->data);
            bj::object fo;
            fo["name"] = gtk_file_filter_get_name(filter) ? gtk_file_filter_get_name(filter) : "";
            // Each probe name is run through the filter and its verdict stored under that name, so
            // the page can see whether case matters and whether other extensions are refused.
            for (const char* probe : {"plan.json", "PLAN.JSON", "plan.txt"}) {
              GtkFileFilterInfo info{};
              // Tells the filter which fields of info are filled in; only the display name is.
              info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
              info.display_name = probe;
              fo[probe] = static_cast<bool>(gtk_file_filter_filter(filter, &info));
            }
            filters.push_back(std::move(fo));
          }
          (*seen)["filters"] = std::move(filters);
          // The button is found by its response id, so the test does not depend on its label or
          // language.
          GtkWidget* button = gtk_dialog_get_widget_for_response(
              GTK_DIALOG(l->data), cancel ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);
          if (!cancel) {
            gtk_file_chooser_set_current_folder(fc, folder.c_str());
            gtk_file_chooser_set_current_name(fc, "choisi.json");
          }
          // The button is pressed once the folder has loaded, as a person would.
          g_timeout_add(300, [](gpointer b) -> gboolean {
            gtk_button_clicked(GTK_BUTTON(b));
            return G_SOURCE_REMOVE;
          }, button);
          g_list_free(tops);
          delete job;
          return G_SOURCE_REMOVE;
        }
        g_list_free(tops);
        return G_SOURCE_CONTINUE;  // not shown yet
      },
      new std::tuple<bool, std::string, std::shared_ptr<bj::object>>(cancel, std::move(folder), std::move(seen)));
}

// Runs fn later on the runtime's io context, with the request moved in. Only CommandError becomes
// a rejection; another exception would leave the posted handler, so fn should throw nothing else.
void async(CommandRequest req, std::function<void(CommandRequest&)> fn) {
  asio::post(Runtime::get().io(), [req = std::move(req), fn = std::move(fn)]() mutable {
    try {
      fn(req);
    } catch (const CommandError& e) {
      req.responder->reject(e.value());
    }
  });
}

// True means the name is known, though the answer may come later through the responder; false
// means an unknown command. A CommandError thrown directly in a branch, as in "fail_text", goes to
// the caller, while "fail_record" throws inside async and is rejected there.
bool dispatch(CommandRequest req) {
  // A copy, because several branches move req away.
  const std::string name = req.name;
  count_call(name);
  if (name == "echo") {
    req.responder->resolve(arg(req, "value"));
  } else if (name == "async_echo") {
    async(std::move(req), [](CommandRequest& r) {
      bj::object o;
      o["value"] = arg(r, "value");
      o["onMain"] = std::this_thread::get_id() == g_main_id.load();
      r.responder->resolve(bj::value(std::move(o)));
    });
  } else if (name == "bytes") {
    auto n = static_cast<std::size_t>(arg(req, "n").to_number<double>());
    auto data = std::make_shared<std::vector<std::uint8_t>>(n);
    // The values repeat every 251 bytes, which divides no power of two: byte 256 holds 5, not 0,
    // so a lost or repeated block of 256 would show.
    for (std::size_t i = 0; i < n; ++i) (*data)[i] = static_cast<std::uint8_t>(i % 251);
    async(std::move(req), [data](CommandRequest& r) { r.responder->resolve(RawBytes{data}); });
  } else if (name == "sum") {
    // The payload itself must be raw bytes here, not a JSON object holding them.
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&req.payload);
    if (!bytes) throw CommandError("octets attendus");
    std::uint64_t sum = 0;
    for (auto b : *bytes) sum += b;
    bj::object o;
    o["size"] = bytes->size();
    o["sum"] = sum;
    req.responder->resolve(bj::value(std::move(o)));
  } else if (name == "fail_text") {
    throw CommandError("échec voulu");
  } else if (name == "fail_record") {
    async(std::move(req), [](CommandRequest&) -> void { throw account_error("x_code", "message du compte"); });
  } else if (name == "emit") {
    async(std::move(req), [](CommandRequest& r) {
      std::string event(arg(r, "event").as_string());
      int count = static_cast<int>(arg(r, "count").to_number<double>());
      // With a count of 3 the events carry i = 0, 1 and 2, all emitted before the command is
      // answered.
      for (int i = 0; i < count; ++i) g_platform->emit(event, bj::object{{"i", i}});
      r.responder->resolve(bj::value(count));
    });
  } else if (name == "calls") {
    std::lock_guard lock(g_calls_mutex);
    // The counts include this very call, made at the top of dispatch.
    bj::object o;
    for (auto& [k, v] : g_calls) o[k] = v;
    req.responder->resolve(bj::value(std::move(o)));
  } else if (name == "geometry") {
    async(std::move(req), [](CommandRequest& r) {
      WindowGeometry g = g_platform->window_geometry();
      r.responder->resolve(bj::value(bj::object{
          {"width", g.width}, {"height", g.height}, {"visible", g.visible}, {"maximized", g.maximized}}));
    });
  } else if (name == "save") {
    bool cancel = arg(req, "cancel").is_bool() && arg(req, "cancel").get_bool();
    std::string folder = std::string(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "/tmp");
    // Shared by the timer, which fills it before the button is pressed, and the dialog's callback,
    // which copies it into the answer.
    auto seen = std::make_shared<bj::object>();
    answer_save_dialog(cancel, folder, seen);
    async(std::move(req), [seen](CommandRequest& r) {
      // The callback holds its own reference, since r lasts only as long as the posted handler and
      // the person may answer later.
      auto responder = r.responder;
      g_platform->save_dialog({"plan vol.json", "JSON", {"json"}}, [responder, seen](std::optional<std::string> p) {
        bj::object o = *seen;
        // A cancelled dialog gives a null path.
        o["path"] = p ? bj::value(*p) : bj::value(nullptr);
        o["onMain"] = std::this_thread::get_id() == g_main_id.load();
        responder->resolve(bj::value(std::move(o)));
      });
    });
  } else if (name == "capture") {
    // The window's capture as the report dialog takes it: PNG header, size, IHDR width and height.
    auto responder = req.responder;
    asio::co_spawn(Runtime::get().io(), issue_report::capture_window_screen(*g_platform),
                   [responder](std::exception_ptr ep, issue_report::CaptureResult shot) {
                     // An exception from the coroutine arrives as ep and is checked first;
                     // otherwise the result holds either an error text or the PNG bytes.
                     if (ep) return responder->reject(bj::value("capture interrompue"));
                     if (auto* err = std::get_if<std::string>(&shot)) return responder->reject(bj::value(*err));
                     const auto& png = std::get<std::vector<std::uint8_t>>(shot);
                     // Reads four bytes, highest first: 00 00 04 00 gives 1024. A position too
                     // near the end gives 0. In a PNG the IHDR width lies at byte 16 and the
                     // height at 20, after the signature and the chunk's length and type.
                     auto be32 = [&](std::size_t at) {
                       return png.size() < at + 4 ? 0u
                                                  : (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                                                        (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
                     };
                     std::string header;
                     static const char* kHex = "0123456789abcdef";
                     // Two hex digits for each of the first eight bytes; a PNG gives
                     // 89504e470d0a1a0a.
                     for (std::size_t i = 0; i < 8 && i < png.size(); ++i) header += {kHex[png[i] >> 4], kHex[png[i] & 15]};
                     responder->resolve(bj::value(bj::object{
                         {"size", png.size()}, {"header", header}, {"width", be32(16)}, {"height", be32(20)}}));
                   });
  } else if (name == "log") {
    if (std::getenv("HARNESS_VERBOSE")) out("harness: " + std::string(arg(req, "line").as_string()));
    req.responder->resolve(bj::value(nullptr));
  } else if (name == "ready") {
    out("harness: page ready");
    req.responder->resolve(bj::value(nullptr));
  } else if (name == "local_port") {
    req.responder->resolve(bj::value(g_local_port));
  } else if (name == "local_hits") {
    std::lock_guard lock(g_hits_mutex);
    bj::array a;
    for (auto& h : g_hits) a.emplace_back(h);
    req.responder->resolve(bj::value(std::move(a)));
  } else if (name == "browser_log") {
    req.responder->resolve(bj::value(read_text_file(std::getenv("HARNESS_BROWSER_LOG"))));
  } else if (name == "generation") {
    const char* g = std::getenv("HARNESS_GENERATION");
    // The first process answers 0. "prepare_restart" sets the variable to 1, and the restarted
    // process inherits it.
    req.responder->resolve(bj::value(g ? std::atoi(g) : 0));
  } else if (name == "prepare_restart") {
    ::setenv("HARNESS_GENERATION", "1", 1);
    // HARNESS_PORT must be set by whoever starts this mode, as atoi takes no null. The socket
    // opened here is the one the next generation checks for.
    req.responder->resolve(bj::value(listen_without_cloexec(std::atoi(std::getenv("HARNESS_PORT")))));
  } else if (name == "report") {
    int failed = 0;
    const bj::value results = arg(req, "results");
    for (const auto& r : results.as_array()) {
      const auto& o = r.as_object();
      bool ok = o.at("ok").as_bool();
      failed += ok ? 0 : 1;
      std::string line = std::string(ok ? "ok - " : "not ok - ") + std::string(o.at("name").as_string());
      // The detail is optional and printed only for a failed check, as in "not ok - name: detail".
      if (!ok && o.contains("detail")) line += ": " + json::write(o.at("detail"));
      out(line);
    }
    out(failed ? "harness: FAILED" : "harness: all passed");
    req.responder->resolve(bj::value(failed));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  g_mode = argc > 1 ? argv[1] : "bridge";
  // The descriptors are listed before the servers and the shell open their own, so what shows up
  // was inherited.
  out("harness: mode " + g_mode + " pid " + std::to_string(::getpid()) + " inherited [" + inherited_descriptors() + "]");
  if (shell::hand_over_to_running_instance("fr.skarvel.harness")) {
    out("harness: handed over");
    std::fflush(stdout);
    ::_exit(0);
  }
  // Has to come before shell::run, since commands compare against it.
  g_main_id = std::this_thread::get_id();
  if (g_mode == "restart") {
    // The program's own server task on 14300 in each generation; the second one must bind
    // again, as must a socket that was opened without close-on-exec.
    server::start_tile_proxy(server::Router{});
    // Both variables are present only after "prepare_restart", so the first process skips this
    // check. A "yes" means the earlier process's listening socket is gone.
    if (std::getenv("HARNESS_GENERATION") && std::getenv("HARNESS_PORT")) {
      int port = std::atoi(std::getenv("HARNESS_PORT"));
      out(std::string("harness: port bound again ") + (listen_without_cloexec(port) ? "yes" : "no"));
    }
  }

  shell::ShellConfig config;
  config.app_id = "fr.skarvel.harness";
  // Other modes, "bridge" and "setup-fail" included, get the index page.
  config.start_path = g_mode == "idle"      ? "/idle.html"
                      : g_mode == "restart" ? "/restart.html"
                      : g_mode == "drag"    ? "/drag.html"
                                            : "/index.html";
  // Must precede the policy below, which puts the chosen port into frame-src: the page may frame
  // the local server but not connect to it by script.
  g_local_port = start_local_server();
  config.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "connect-src 'self'; frame-src 'self' blob: http://127.0.0.1:" + std::to_string(g_local_port);
  config.find_file = [](std::string_view path) { return harness::find_page_file(path); };

  shell::ShellHooks hooks;
  hooks.dispatch = dispatch;
  // A returned text reports that setup failed; nullopt lets the shell go on.
  hooks.setup = [](Platform& p) -> std::optional<std::string> {
    g_platform = &p;
    if (g_mode == "setup-fail") return std::string("dossier de données impossible");
    return std::nullopt;
  };
  hooks.on_second_instance = [](Platform& p, std::vector<std::string> args, std::string cwd) {
    // Written as a JSON array, so an argument containing spaces cannot be mistaken for two.
    bj::array a;
    for (auto& s : args) a.emplace_back(s);
    out("harness: second instance cwd=" + cwd + " args=" + json::write(a));
    p.bring_main_window_forward();
  };
  hooks.on_deep_link = [](Platform&, const std::string& payload) { out("harness: deep link " + payload); };

  int status = shell::run(std::move(config), std::move(hooks));
  out("harness: run returned " + std::to_string(status));
  std::fflush(stdout);
  // _exit skips the stdio flush along with static destructors, which could otherwise run while the
  // detached server thread is still at work; both streams are therefore flushed by hand.
  std::fflush(stderr);
  ::_exit(status);
}
