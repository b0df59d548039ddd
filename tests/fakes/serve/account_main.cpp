// A loopback account backend to run the front end against (browser tests, trying by hand):
//   skarvel-fake-account [email password]   (an ephemeral port, printed)
// One account with a password sign-in, sessions signed by a key made at start, users:me,
// auth:signOut and the synchronisation functions. Control routes for tests:
//   GET  /__control/record?kind=K&id=I   the account's version of a document, or null
//   POST /__control/refuse-sync          sync calls answer "tokenExpired" from now on
//   POST /__control/accept-sync          they are accepted again
#include "core/json.hpp"
#include "tests/fakes/fake_convex.hpp"
#include "tests/fakes/fake_sync_backend.hpp"

#include <boost/json.hpp>

#include <chrono>
#include <csignal>
#include <iostream>
#include <string>

namespace fk = skarvel::fakes;
namespace bj = boost::json;

namespace {

std::int64_t now_s() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string text_member(const bj::value& v, const char* key) {
  if (!v.is_object()) return {};
  const bj::value* m = v.as_object().if_contains(key);
  return m && m->is_string() ? std::string(m->get_string()) : std::string();
}

// Value of `name` in a query string of plain (unencoded) words.
std::string query_param(const std::string& query, const std::string& name) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    std::string part = query.substr(pos, end - pos);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

fk::ScriptedResponse json_answer(const bj::value& v) {
  return {200, {{"Content-Type", "application/json"}}, skarvel::json::write(v)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string email = argc > 2 ? argv[1] : "pilote@example.org";
  const std::string password = argc > 2 ? argv[2] : "motdepasse";
  const std::string user_id = "user-1";

  fk::FakeConvex convex;
  fk::FakeSyncBackend sync(convex);

  convex.on_function("auth:signIn", [&](const fk::BackendCall& call) -> bj::value {
    if (call.args.is_object() && call.args.as_object().contains("refreshToken")) {
      return fk::FakeConvex::success(convex.session_reply(convex.token_for(user_id, now_s())));
    }
    const bj::value* params = call.args.is_object() ? call.args.as_object().if_contains("params") : nullptr;
    if (!params) return fk::FakeConvex::error("paramètres absents", "server");
    const std::string flow = text_member(*params, "flow");
    if (flow == "signIn") {
      if (text_member(*params, "email") != email || text_member(*params, "password") != password) {
        return fk::FakeConvex::error("identifiants refusés", "invalidCredentials");
      }
      return fk::FakeConvex::success(convex.session_reply(convex.token_for(user_id, now_s())));
    }
    if (flow == "reset") return fk::FakeConvex::error("envoi des codes non configuré", "resetUnavailable");
    return fk::FakeConvex::error("envoi des codes non configuré", "signUpUnavailable");
  });
  convex.answer("users:me", bj::object{{"email", email}});
  convex.answer("auth:signOut", nullptr);

  convex.http().on("/__control/record", [&](const fk::RecordedRequest& r) {
    auto rec = sync.record(query_param(r.query, "kind"), query_param(r.query, "id"));
    return json_answer(rec ? bj::value(*rec) : bj::value(nullptr));
  });
  convex.http().on("/__control/refuse-sync", [&](const fk::RecordedRequest&) {
    sync.set_token_check([](const std::optional<std::string>&) { return false; });
    return json_answer(true);
  });
  convex.http().on("/__control/accept-sync", [&](const fk::RecordedRequest&) {
    sync.set_token_check(nullptr);
    return json_answer(true);
  });

  std::cout << "account backend on " << convex.url() << std::endl;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
