// The account module: its commands and its part of the set-up step.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace skarvel {

class AppContext;
class AppDb;
class CommandTable;

/// account_status, sync_status and the account_* commands.
void register_account_commands(CommandTable& table);

/// Gives the store the box that seals the session tokens, its key kept in "session.key" of the
/// user's configuration folder (made on first start). A key that cannot be read or made is
/// logged; the account row then cannot be used. Call before the store is shared.
void attach_session_token_box(AppDb& db);

/// The push that account_sign_out runs first, registered as shared state by the
/// synchronisation module. Without it, sign-out pushes nothing and refuses while changes
/// are pending (unless forced).
struct SignOutPush {
  std::function<boost::asio::awaitable<void>(AppContext&)> run;
};

}  // namespace skarvel
