// The command table: every command of the front end, its declared arguments, its mode and
// its handler. Decoding of arguments is shared (see app/dispatch), never written per command.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace skarvel {

class AppContext;

enum class CommandMode { Sync, Async };

enum class ArgType {
  String,       // JSON string
  Bool,         // JSON boolean
  UInt,         // non-negative integer
  StringArray,  // array of strings
  Array,        // array of any values
  Any,          // any JSON value, null included
  Record,       // a JSON object, checked field by field by the handler
};

struct ArgSpec {
  std::string key;  // camelCase key in the payload
  ArgType type;
  bool optional = false;
  // Record only: its name in messages ("expected struct {record}") and a field check that
  // throws std::runtime_error with the decoder's message. With a check, an array (the fields
  // in order) also reaches the check, which must refuse it if the record has no such form.
  std::string record = {};
  std::function<void(const boost::json::value&)> check = {};
};

/// Raw bytes answered to the page as an ArrayBuffer.
struct RawBytes {
  std::shared_ptr<const std::vector<std::uint8_t>> data;
};

/// A JSON answer already written by the one writer (core/json), passed on as it is.
struct JsonText {
  std::string text;
};

/// A command's successful answer.
using CommandReply = std::variant<boost::json::value, RawBytes, JsonText>;

/// Arguments after decoding: every declared key is present and of its type; optional ones
/// that were absent or null read as not given.
class CommandArgs {
 public:
  CommandArgs() = default;
  explicit CommandArgs(boost::json::object decoded) : obj_(std::move(decoded)) {}

  bool has(std::string_view key) const;
  std::string string(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::uint64_t uint(std::string_view key) const;
  std::vector<std::string> strings(std::string_view key) const;
  const boost::json::value& value(std::string_view key) const;  // Any, Array, Record

 private:
  boost::json::object obj_;
};

/// Answers one request exactly once. Implemented by the shell and the test host.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(CommandReply reply) = 0;
  virtual void reject(boost::json::value error) = 0;
};

/// One request as the shell hands it over: the payload is a JSON object or a raw body.
struct CommandRequest {
  std::string name;
  std::variant<boost::json::value, std::vector<std::uint8_t>> payload;
  std::shared_ptr<Responder> responder;
};

using SyncHandler = std::function<CommandReply(AppContext&, const CommandArgs&)>;
using AsyncHandler = std::function<boost::asio::awaitable<CommandReply>(AppContext&, CommandArgs)>;

struct CommandEntry {
  std::string name;
  CommandMode mode;
  std::vector<ArgSpec> args;
  SyncHandler sync;    // set when mode is Sync
  AsyncHandler async;  // set when mode is Async
};

/// Names bucketed by length so a lookup compares only names of the requested length.
class CommandTable {
 public:
  /// Adds one command. Throws std::logic_error on a duplicate name or a missing handler.
  void add(CommandEntry entry);
  void add_sync(std::string name, std::vector<ArgSpec> args, SyncHandler h);
  void add_async(std::string name, std::vector<ArgSpec> args, AsyncHandler h);

  /// The command of exactly this name, or null.
  [[nodiscard]] const CommandEntry* find(std::string_view name) const noexcept;
  [[nodiscard]] const std::vector<std::unique_ptr<CommandEntry>>& entries() const noexcept {
    return entries_;
  }

  static constexpr std::size_t kMinName = 8, kMaxName = 30;

 private:
  std::vector<std::unique_ptr<CommandEntry>> entries_;
  std::vector<const CommandEntry*> buckets_[kMaxName + 1];
};

}  // namespace skarvel
