/*
 * Connects synchronisation to the rest of the program: sync_now runs a full cycle and answers its
 * report as JSON, while sign-out gets a push on its own, with no pull. Both ask the context for
 * the backend environment at the time they run.
 */
#include "sync/sync.hpp"

#include "account/account.hpp"
#include "account/backend.hpp"
#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "persistence/persistence.hpp"
#include "sync/cycle.hpp"
#include "sync/push.hpp"

namespace skarvel {

namespace asio = boost::asio;
using account::AccountError;

namespace {

// The cycle; every failure becomes the {code, message} rejection.
asio::awaitable<CommandReply> sync_now(AppContext& ctx) {
  // Both handlers only store the failure, so the conversion to a command error happens once, after
  // them.
  std::optional<AccountError> failure;
  try {
    const account::BackendEnv env = account::backend_env(ctx);
    co_return JsonText{account::sync_report_json(co_await sync::run_sync_cycle(env, *ctx.state<AppDb>()))};
  } catch (const AccountError& e) {
    failure = e;
  } catch (const std::exception& e) {  // the HTTP client that cannot start
    failure = AccountError(account::code::kServer, e.what());
  }
  throw failure->to_command_error();
}

}  // namespace

void register_sync_commands(CommandTable& t) {
  t.add_async("sync_now", {}, [](AppContext& ctx, CommandArgs) { return sync_now(ctx); });
}

void register_sync_state(AppContext& ctx) {
  // The counters are dropped, and a failed push throws out to the caller unconverted.
  ctx.manage(std::make_shared<SignOutPush>(SignOutPush{[](AppContext& c) -> asio::awaitable<void> {
    const account::BackendEnv env = account::backend_env(c);
    sync::PushCounters counters;
    co_await sync::sync_push(env, *c.state<AppDb>(), counters);
  }}));
}

}  // namespace skarvel
