/*
 * Connects the command table to the shared SimulationReceiver: each handler takes it from the
 * AppContext, awaits one operation and turns the outcome into a reply. The handlers use that state
 * at once, so register_simulation_state must run before a command does.
 */
#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "simulation/receiver.hpp"
#include "simulation/simulation.hpp"

namespace skarvel {
namespace {

using simulation::SimulationReceiver;

asio::awaitable<CommandReply> simulation_start(AppContext& ctx, CommandArgs) {
  auto receiver = ctx.state<SimulationReceiver>();
  co_await receiver->start();
  co_return boost::json::value(nullptr);
}

asio::awaitable<CommandReply> simulation_status(AppContext& ctx, CommandArgs) {
  auto receiver = ctx.state<SimulationReceiver>();
  auto status = co_await receiver->status();
  // Idle and "no datagram accepted yet" both answer null; a receive task that ended by itself
  // leaves status() as an exception instead.
  if (!status) co_return boost::json::value(nullptr);
  co_return JsonText{simulation::simulation_status_json(*status)};
}

asio::awaitable<CommandReply> simulation_stop(AppContext& ctx, CommandArgs) {
  auto receiver = ctx.state<SimulationReceiver>();
  co_await receiver->stop();
  co_return boost::json::value(nullptr);
}

}  // namespace

void register_simulation_state(AppContext& ctx) { ctx.manage(std::make_shared<SimulationReceiver>()); }

void register_simulation_commands(CommandTable& table) {
  table.add_async("simulation_start", {}, simulation_start);
  table.add_async("simulation_status", {}, simulation_status);
  table.add_async("simulation_stop", {}, simulation_stop);
}

}  // namespace skarvel
