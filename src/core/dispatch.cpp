/*
 * Takes a request by name, checks its payload against the arguments the command declares, runs the
 * command and passes its reply or error to the responder. decode_args builds a new object from the
 * declared keys, using type_error for each value. invoke_dispatch then runs a Sync entry before
 * returning, or spawns a coroutine on the runtime for the others. In both cases a Once holds the
 * responder, so the paths for success, exception and abandonment cannot answer twice.
 */
#include "core/dispatch.hpp"

#include "core/app_context.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"

#include <atomic>

namespace skarvel {

namespace bj = boost::json;

namespace {

std::string invalid_type(const bj::value& v, std::string_view expected) {
  return "invalid type: " + json::describe(v) + ", expected " + std::string(expected);
}

// Checks one present, non-null-or-required value against its type; returns the decoder's
// message, empty when it fits.
std::string type_error(const ArgSpec& spec, const bj::value& v) {
  switch (spec.type) {
    case ArgType::String:
      return v.is_string() ? "" : invalid_type(v, "a string");
    case ArgType::Bool:
      return v.is_bool() ? "" : invalid_type(v, "a boolean");
    case ArgType::UInt:
      // Boost.JSON parses a whole number as int64 when it fits and as uint64 only above that
      // range, so both kinds are accepted. 5 arrives as int64 and passes, -1 is an invalid value,
      // and 5.0 is a double, hence an invalid type.
      if (v.is_uint64()) return "";
      if (v.is_int64()) return v.get_int64() >= 0 ? "" : "invalid value: " + json::describe(v) + ", expected u64";
      return invalid_type(v, "u64");
    case ArgType::StringArray:
      if (!v.is_array()) return invalid_type(v, "a sequence");
      // The first element that is not a string decides the message; an empty array passes.
      for (const auto& e : v.get_array())
        if (!e.is_string()) return invalid_type(e, "a string");
      return "";
    case ArgType::Array:
      return v.is_array() ? "" : invalid_type(v, "a sequence");
    case ArgType::Any:
      return "";
    case ArgType::Record:
      // A record decodes from a map, or from a sequence of its fields when it has a check.
      if (!v.is_object() && !(v.is_array() && spec.check)) return invalid_type(v, "struct " + spec.record);
      // The check reports a bad record by throwing; its text becomes the reason in the "invalid
      // args" message.
      if (spec.check) {
        try {
          spec.check(v);
        } catch (const std::exception& e) {
          return e.what();
        }
      }
      return "";
  }
  return "";
}

CommandError invalid_args(const std::string& key, const std::string& name, const std::string& reason) {
  return CommandError("invalid args `" + key + "` for command `" + name + "`: " + reason);
}

// Wraps the responder so that every request is answered once: a second answer is dropped,
// and a request dropped unanswered (a task destroyed) is rejected.
class Once {
 public:
  explicit Once(std::shared_ptr<Responder> r) : r_(std::move(r)) {}
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;
  ~Once() {
    // exchange returns the previous flag, so of several threads only the first sees false and
    // answers. The same test guards resolve and reject.
    if (r_ && !done_.exchange(true)) r_->reject(bj::string("requête abandonnée"));
  }
  void resolve(CommandReply reply) {
    if (!done_.exchange(true)) r_->resolve(std::move(reply));
  }
  void reject(bj::value err) {
    if (!done_.exchange(true)) r_->reject(std::move(err));
  }
  // Must be given a current exception. CommandError derives from std::exception, so it is caught
  // first: otherwise its JSON value, such as a {code, message} record, would be reduced to plain
  // text.
  void fail(std::exception_ptr ep) {
    try {
      std::rethrow_exception(ep);
    } catch (const CommandError& e) {
      reject(e.value());
    } catch (const std::exception& e) {
      reject(bj::string(e.what()));
    } catch (...) {
      reject(bj::string("erreur inconnue"));
    }
  }

 private:
  std::shared_ptr<Responder> r_;
  std::atomic<bool> done_{false};
};

}  // namespace

CommandArgs decode_args(const CommandEntry& entry,
                        std::variant<bj::value, std::vector<std::uint8_t>>&& payload) {
  bj::object decoded;
  // Null when the payload holds bytes. A command that declares no arguments still accepts such a
  // payload, because the loop is never entered.
  bj::value* obj = std::get_if<bj::value>(&payload);
  for (const ArgSpec& spec : entry.args) {
    if (!obj) {
      throw invalid_args(spec.key, entry.name,
                         "command " + entry.name + " expected a value for key " + spec.key +
                             " but the IPC call used a bytes payload");
    }
    // A JSON value that is not an object is treated as having no keys: optional arguments are
    // skipped, and a required one is reported missing.
    bj::value* v = obj->is_object() ? obj->get_object().if_contains(spec.key) : nullptr;
    if (!v) {
      if (spec.optional) continue;
      throw invalid_args(spec.key, entry.name,
                         "command " + entry.name + " missing required key " + spec.key);
    }
    // For an optional argument null means absent, so the key is left out. For a required one null
    // goes on to type_error, where only Any accepts it.
    if (spec.optional && v->is_null()) continue;
    if (auto err = type_error(spec, *v); !err.empty()) throw invalid_args(spec.key, entry.name, err);
    // Moved only after the checks, which read the value. Keys the entry does not declare never
    // reach the command.
    decoded[spec.key] = std::move(*v);
  }
  return CommandArgs(std::move(decoded));
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool invoke_dispatch(AppContext& ctx, const CommandTable& table, CommandRequest req) {
  const CommandEntry* entry = table.find(req.name);
  if (!entry) return false;

  if (entry->mode == CommandMode::Sync) {
    Once answer(std::move(req.responder));
    try {
      CommandArgs args = decode_args(*entry, std::move(req.payload));
      answer.resolve(entry->sync(ctx, args));
    } catch (...) {
      answer.fail(std::current_exception());
    }
    return true;
  }

  // Once can be neither copied nor moved, so the coroutine shares it by pointer; if the task is
  // destroyed early, releasing the last reference rejects the request.
  auto answer = std::make_shared<Once>(std::move(req.responder));
  auto payload = std::make_shared<decltype(req.payload)>(std::move(req.payload));
  asio::co_spawn(
      Runtime::get().executor(),
      [&ctx, entry, answer, payload]() -> asio::awaitable<void> {
        try {
          CommandArgs args = decode_args(*entry, std::move(*payload));
          answer->resolve(co_await entry->async(ctx, std::move(args)));
        } catch (...) {
          answer->fail(std::current_exception());
        }
      },
      [name = entry->name](std::exception_ptr ep) {
        // Errors from decoding and from the command are answered inside the coroutine; ep holds
        // only what escapes it, such as a throw from the responder during fail. The name is a
        // copy, independent of entry.
        if (ep) log_err("[dispatch] tâche " + name + " interrompue");
      });
  return true;
}

}  // namespace skarvel
