// The account commands: thin handlers over the session operations, each rejecting with the
// {code, message} record.
#include "account/account.hpp"
#include "account/backend.hpp"
#include "account/session.hpp"
#include "account/status.hpp"
#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/secret_box.hpp"
#include "persistence/persistence.hpp"

namespace skarvel {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace account;

namespace {

// Two-field form for the string arguments; "force" below is written out because it also sets the
// third field.
ArgSpec str(const char* key) { return {key, ArgType::String}; }

JsonText status_reply(const AccountStatus& s) { return JsonText{account_status_json(s)}; }

// Built only after a backend reply has come back, so the deployment URL is known to work and
// configured can be true without another look.
AccountStatus verification_required(const std::string& email) {
  AccountStatus s;
  s.configured = true;
  s.email = email;
  s.verification_required = true;
  return s;
}

// Wraps the flow's own fields one level down: {"email": ..., "flow": "reset"} becomes {"provider":
// "password", "params": {"email": ..., "flow": "reset"}}.
bj::object password_args(bj::object params) {
  bj::object args;
  args["provider"] = "password";
  args["params"] = std::move(params);
  return args;
}

// Runs an account operation; every failure becomes the {code, message} rejection.
template <class Fn>
asio::awaitable<CommandReply> guarded(Fn fn) {
  // Filled on the catch paths only; success leaves through co_return, so the dereference at the
  // end always finds a value.
  std::optional<AccountError> failure;
  try {
    // fn is held by value in this coroutine's frame because the lambdas passed in are coroutines
    // too: their captures are read after a suspension, when the command handler that made them has
    // already returned. Taking fn by reference would leave them dangling.
    co_return co_await fn();
  } catch (const AccountError& e) {
    // Keeps the code chosen at the throw, such as kPendingChanges; the next handler gives other
    // standard exceptions kServer.
    failure = e;
  } catch (const std::exception& e) {  // a database text, the HTTP client that cannot start
    failure = AccountError(code::kServer, e.what());
  }
  throw failure->to_command_error();
}

asio::awaitable<AccountStatus> password_sign_in(const BackendEnv& env, AppDb& db, std::string email,
                                                std::string password, const char* flow) {
  bj::object params;
  // Copied, unlike the password, because the email is needed again for the verification reply.
  params["email"] = email;
  params["password"] = std::move(password);
  params["flow"] = flow;
  const bj::value reply = co_await backend_call(env, "action", "auth:signIn", password_args(std::move(params)));
  const bj::object* o = reply.if_object();
  const bj::value* started = o ? o->if_contains("started") : nullptr;
  const bj::value* tokens = o ? o->if_contains("tokens") : nullptr;
  // A true "started" wins even if tokens came along, and absent or null tokens mean the same
  // thing. A reply that is not an object leaves both pointers null and ends here too. {"started":
  // false, "tokens": {...}} goes on to the session.
  if ((started && started->is_bool() && started->get_bool()) || !tokens || tokens->is_null())
    co_return verification_required(email);
  co_return co_await refresh_profile(env, db, read_session_tokens(reply));
}

// An auth:signIn exchange that must end with a session.
asio::awaitable<AccountStatus> code_sign_in(const BackendEnv& env, AppDb& db, bj::object params) {
  // There is no verification-required answer on this path: the reply goes straight to
  // read_session_tokens.
  const bj::value reply = co_await backend_call(env, "action", "auth:signIn", password_args(std::move(params)));
  co_return co_await refresh_profile(env, db, read_session_tokens(reply));
}

// The order matters: push what is pending, refuse if something remains, tell the backend, and only
// then erase local data. With force, the push and the refusal are skipped, so unsynchronised
// changes are lost.
asio::awaitable<AccountStatus> sign_out(AppContext& ctx, const BackendEnv& env, AppDb& db, bool force) {
  std::optional<persistence::AuthState> row;
  try {
    row = persistence::read_auth_state(db);
  } catch (const std::exception& e) {
    throw AccountError(code::kServer, e.what());
  }
  if (row && !force) {
    // The push is an optional state: without one registered, the count below alone decides.
    if (auto push = ctx.try_state<SignOutPush>(); push && push->run) {
      try {
        // A failed push is swallowed because the count that follows gives the verdict: whatever
        // could not be sent is still pending and blocks the sign-out.
        co_await push->run(ctx);
      } catch (...) {
      }
    }
    const std::uint64_t n = persistence::count_pending_changes(db);
    // Thrown before the backend call and the erasure, so a refused sign-out leaves the session row
    // and the account data in place.
    if (n > 0) throw AccountError(code::kPendingChanges, std::to_string(n) + " modification(s) non synchronisée(s)");
  }
  if (row) {
    // Best effort: being offline or refused by the backend must not prevent the local sign-out.
    try {
      (void)co_await backend_call(env, "action", "auth:signOut", bj::object(), row->access_token);
    } catch (...) {
    }
  }
  // Runs even when there was no session row, so account data left without a session is wiped as
  // well.
  try {
    persistence::delete_auth_state(db);
    persistence::wipe_account_data(db);
  } catch (const std::exception& e) {
    throw AccountError(code::kServer, e.what());
  }
  AccountStatus s;
  // The URL is resolved only to learn whether it throws; a missing configuration shows as
  // configured left unset, not as a failed sign-out.
  try {
    (void)convex_deployment_url(env.endpoints);
    s.configured = true;
  } catch (const AccountError&) {
  }
  co_return s;
}

}  // namespace

// The asynchronous handlers keep ctx by reference across suspensions, so the AppContext must
// outlive every command still running. They go through guarded, while the two synchronous ones
// handle errors themselves.
void register_account_commands(CommandTable& t) {
  t.add_sync("account_status", {}, [](AppContext& ctx, const CommandArgs&) -> CommandReply {
    try {
      return status_reply(account_status_body(ctx.endpoints(), *ctx.state<AppDb>()));
    } catch (const AccountError& e) {
      throw e.to_command_error();
    }
  });
  t.add_sync("sync_status", {}, [](AppContext& ctx, const CommandArgs&) -> CommandReply {
    return JsonText{sync_report_json(sync_status_body(*ctx.state<AppDb>()))};
  });

  // flow points to a string literal, so copying the bare pointer into the coroutine lambdas is
  // enough.
  for (const char* flow : {"signIn", "signUp"}) {
    // Comparing through string_view compares the text; two const char* would compare addresses.
    t.add_async(flow == std::string_view("signIn") ? "account_sign_in" : "account_sign_up",
                {str("email"), str("password")}, [flow](AppContext& ctx, CommandArgs a) {
                  return guarded([&ctx, a = std::move(a), flow]() -> asio::awaitable<CommandReply> {
                    const BackendEnv env = backend_env(ctx);
                    co_return status_reply(
                        co_await password_sign_in(env, *ctx.state<AppDb>(), a.string("email"), a.string("password"), flow));
                  });
                });
  }

  // Can follow a verification-required status: the code is exchanged for a session, so the reply
  // is a signed-in status.
  t.add_async("account_verify_email", {str("email"), str("code")}, [](AppContext& ctx, CommandArgs a) {
    return guarded([&ctx, a = std::move(a)]() -> asio::awaitable<CommandReply> {
      bj::object params;
      params["email"] = a.string("email");
      params["code"] = a.string("code");
      params["flow"] = "email-verification";
      const BackendEnv env = backend_env(ctx);
      co_return status_reply(co_await code_sign_in(env, *ctx.state<AppDb>(), std::move(params)));
    });
  });

  t.add_async("account_request_password_reset", {str("email")}, [](AppContext& ctx, CommandArgs a) {
    return guarded([&ctx, a = std::move(a)]() -> asio::awaitable<CommandReply> {
      bj::object params;
      params["email"] = a.string("email");
      params["flow"] = "reset";
      const BackendEnv env = backend_env(ctx);
      const bj::value reply = co_await backend_call(env, "action", "auth:signIn", password_args(std::move(params)));
      const bj::value* started = reply.is_object() ? reply.get_object().if_contains("started") : nullptr;
      // Only an explicit false is passed on; a missing or non-boolean "started" counts as true,
      // since a failed call would have thrown before this.
      co_return bj::value(started && started->is_bool() ? started->get_bool() : true);
    });
  });

  // The exchange ends with a session, so no separate sign-in is needed after the new password is
  // set.
  t.add_async("account_reset_password", {str("email"), str("code"), str("newPassword")},
              [](AppContext& ctx, CommandArgs a) {
                return guarded([&ctx, a = std::move(a)]() -> asio::awaitable<CommandReply> {
                  bj::object params;
                  params["email"] = a.string("email");
                  params["code"] = a.string("code");
                  params["newPassword"] = a.string("newPassword");
                  params["flow"] = "reset-verification";
                  const BackendEnv env = backend_env(ctx);
                  co_return status_reply(co_await code_sign_in(env, *ctx.state<AppDb>(), std::move(params)));
                });
              });

  t.add_async("account_refresh", {}, [](AppContext& ctx, CommandArgs) {
    return guarded([&ctx]() -> asio::awaitable<CommandReply> {
      const BackendEnv env = backend_env(ctx);
      co_return status_reply(co_await refresh_session(env, *ctx.state<AppDb>()));
    });
  });

  t.add_async("account_sign_out", {{"force", ArgType::Bool, true}}, [](AppContext& ctx, CommandArgs a) {
    return guarded([&ctx, a = std::move(a)]() -> asio::awaitable<CommandReply> {
      const BackendEnv env = backend_env(ctx);
      // An omitted force counts as false, which keeps the pending-changes check on by default.
      co_return status_reply(co_await sign_out(ctx, env, *ctx.state<AppDb>(), a.opt_bool("force").value_or(false)));
    });
  });
}

// A key file failure is logged and not thrown: the caller goes on with a database whose token box
// was not set here.
void attach_session_token_box(AppDb& db) {
  try {
    db.set_token_box(crypto::SecretBox::from_key_file(paths::config_dir() / "session.key"));
  } catch (const std::exception& e) {
    log_err(std::string("[compte] jetons de session indisponibles: ") + log_escape(e.what()));
  }
}

}  // namespace skarvel
