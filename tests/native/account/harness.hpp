// A store with a controlled clock, the account commands against a fake backend, and calls
// through the real dispatcher (async commands waited for).
#pragma once
#include "account/account.hpp"
#include "account/backend.hpp"
#include "core/http_client.hpp"
#include "core/secret_box.hpp"
#include "tests/fakes/fake_convex.hpp"
#include "tests/native/persistence/harness.hpp"

#include <chrono>
#include <functional>
#include <future>

namespace skarvel::test {

class WaitingResponder final : public Responder {
 public:
  std::promise<Answer> promise;
  void resolve(CommandReply reply) override {
    if (auto* t = std::get_if<JsonText>(&reply)) {
      promise.set_value(Answer{true, json::parse(t->text), t->text});
    } else {
      const bj::value& v = std::get<bj::value>(reply);
      promise.set_value(Answer{true, v, json::write(v)});
    }
  }
  void reject(bj::value error) override {
    std::string wire = json::write(error);
    promise.set_value(Answer{false, std::move(error), std::move(wire)});
  }
};

inline Endpoints endpoints_for(const std::string& url) {
  Endpoints e = Endpoints::builtin();
  e.convex_url = url;
  return e;
}

/// The store of test::Store (its clock, its file) seen by an application context whose
/// backend is `convex`.
struct AccountRig {
  fakes::FakeConvex convex;
  Store store;
  AppContext ctx;
  CommandTable table;

  explicit AccountRig(std::int64_t start_ms = 1'700'000'000'000)
      : AccountRig(start_ms, [](Endpoints&) {}) {}
  /// `adjust` changes the other services' addresses.
  AccountRig(std::int64_t start_ms, const std::function<void(Endpoints&)>& adjust)
      : store(start_ms), ctx([&] {
          Endpoints e = endpoints_for(convex.url());
          adjust(e);
          return e;
        }()) {
    store.db->set_token_box(crypto::SecretBox::random());
    ctx.manage(store.db);
    register_account_commands(table);
  }

  AppDb& db() { return *store.db; }
  std::int64_t now_s() const { return store.now() / 1000; }
  /// A token issued now by the fake's current key.
  std::string token(std::int64_t ttl_s = 3600, std::optional<std::string> role = std::nullopt) {
    return convex.token_for("user-1", now_s(), ttl_s, std::move(role));
  }

  Answer call(const std::string& name, const std::string& args_json = "{}") {
    auto r = std::make_shared<WaitingResponder>();
    auto fut = r->promise.get_future();
    if (!invoke_dispatch(ctx, table, CommandRequest{name, json::parse(args_json), r}))
      throw std::logic_error("no command " + name);
    if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) throw std::runtime_error("no answer: " + name);
    return fut.get();
  }
  bj::value ok(const std::string& name, const std::string& args_json = "{}") {
    Answer a = call(name, args_json);
    if (!a.ok) throw std::runtime_error(name + " failed: " + a.text());
    return a.value;
  }
  /// The rejection's code.
  std::string err_code(const Answer& a) const {
    if (a.ok || !a.value.is_object()) return "<" + a.text() + ">";
    return std::string(a.value.at("code").as_string());
  }

  /// Scripts a password sign-in that opens a session with `access` and signs the user in.
  void script_sign_in(const std::string& access, const std::string& email = "pilote@example.fr") {
    convex.on_function("auth:signIn", [this, access](const fakes::BackendCall&) {
      return fakes::FakeConvex::success(convex.session_reply(access));
    });
    convex.answer("users:me", bj::object{{"email", email}});
  }
  void sign_in() {
    script_sign_in(token());
    (void)ok("account_sign_in", R"({"email":"pilote@example.fr","password":"secret-pw"})");
  }
};

}  // namespace skarvel::test
