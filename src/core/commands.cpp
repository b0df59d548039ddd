/*
 * Gives handlers typed access to decoded arguments and keeps the table that maps command names to
 * handlers. Commands are registered through add, directly or by way of the two mode-specific
 * helpers, and looked up with find. The argument getters do no validation of their own and count
 * on earlier decoding against the declared ArgSpec list.
 */
#include "core/commands.hpp"

#include <stdexcept>

namespace skarvel {

namespace bj = boost::json;

bool CommandArgs::has(std::string_view key) const {
  auto* v = obj_.if_contains(key);
  return v && !v->is_null();
}

std::string CommandArgs::string(std::string_view key) const {
  return std::string(obj_.at(key).as_string());
}

bool CommandArgs::boolean(std::string_view key) const { return obj_.at(key).as_bool(); }

// Unlike boolean, this accepts a missing key; an explicit null also reads as not given.
std::optional<bool> CommandArgs::opt_bool(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return obj_.at(key).as_bool();
}

std::uint64_t CommandArgs::uint(std::string_view key) const {
  return obj_.at(key).to_number<std::uint64_t>();
}

std::vector<std::string> CommandArgs::strings(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& e : obj_.at(key).as_array()) out.emplace_back(e.as_string());
  return out;
}

const bj::value& CommandArgs::value(std::string_view key) const {
  // Static, so the reference answered for a missing key stays valid. A reference to a found value
  // lasts only as long as this CommandArgs.
  static const bj::value null_value;
  auto* v = obj_.if_contains(key);
  return v ? *v : null_value;
}

void CommandTable::add(CommandEntry entry) {
  // The length must be checked first, because it later serves as the index into buckets_.
  if (entry.name.size() < kMinName || entry.name.size() > kMaxName)
    throw std::logic_error("nom de commande hors limites: " + entry.name);
  if (find(entry.name)) throw std::logic_error("commande en double: " + entry.name);
  if ((entry.mode == CommandMode::Sync && !entry.sync) ||
      (entry.mode == CommandMode::Async && !entry.async))
    throw std::logic_error("commande sans gestionnaire: " + entry.name);
  // Each entry has its own allocation, so the raw pointers in buckets_ stay valid when entries_
  // grows.
  entries_.push_back(std::make_unique<CommandEntry>(std::move(entry)));
  buckets_[entries_.back()->name.size()].push_back(entries_.back().get());
}

void CommandTable::add_sync(std::string name, std::vector<ArgSpec> args, SyncHandler h) {
  add(CommandEntry{std::move(name), CommandMode::Sync, std::move(args), std::move(h), {}});
}

void CommandTable::add_async(std::string name, std::vector<ArgSpec> args, AsyncHandler h) {
  add(CommandEntry{std::move(name), CommandMode::Async, std::move(args), {}, std::move(h)});
}

const CommandEntry* CommandTable::find(std::string_view name) const noexcept {
  // Also keeps the index within the array; a 12-character name then searches buckets_[12] alone.
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  for (const CommandEntry* e : buckets_[name.size()])
    if (e->name == name) return e;
  return nullptr;
}

}  // namespace skarvel
