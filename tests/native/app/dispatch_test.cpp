/*
 * Drives the command dispatcher with a small table of fake handlers and compares what comes back
 * with exact texts. Each call goes through run, which hands the payload and a capturing responder
 * to invoke_dispatch, then waits on a future that the responder fulfils. Answers of different
 * kinds are flattened to one string, so a single case table can cover replies, argument errors,
 * thrown exceptions and unknown names. The last test looks at the calling thread instead of the
 * text.
 */
#include "core/dispatch.hpp"

#include "core/app_context.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace bj = boost::json;
using namespace skarvel;

namespace {

// Shared by run, which holds the future, and the responder, which fulfils the promise. The shared
// pointer keeps it alive for whichever of them finishes last.
struct Captured {
  std::promise<std::pair<bool, std::string>> done;  // (resolved?, JSON text or "bytes:N")
  int answers = 0;
};

class CapturingResponder final : public Responder {
 public:
  explicit CapturingResponder(std::shared_ptr<Captured> c) : c_(std::move(c)) {}
  void resolve(CommandReply reply) override {
    // A promise accepts one value and throws on a second, so the first answer wins and later ones
    // are only counted.
    if (++c_->answers > 1) return;
    if (auto* b = std::get_if<RawBytes>(&reply)) {
      // Only the size of a binary reply is kept: three bytes read as "bytes:3".
      c_->done.set_value({true, "bytes:" + std::to_string(b->data->size())});
    } else if (auto* t = std::get_if<JsonText>(&reply)) {
      // Text that is already JSON passes through as it stands, while the value branch below has to
      // be serialised first.
      c_->done.set_value({true, t->text});
    } else {
      c_->done.set_value({true, json::write(std::get<bj::value>(reply))});
    }
  }
  void reject(bj::value err) override {
    if (++c_->answers > 1) return;
    c_->done.set_value({false, json::write(err)});
  }

 private:
  std::shared_ptr<Captured> c_;
};

// Echoes its decoded arguments, so a test sees what the handler received.
CommandReply echo(AppContext&, const CommandArgs& args) {
  bj::object o;
  // Only these names are copied, so an undeclared "note" or the "profile" argument never shows in
  // the reply. A null also counts as absent here: {"nav":null} comes back as {}.
  for (const char* k : {"id", "markDirty", "keys", "stagedId", "nav"})
    if (args.has(k)) o[k] = args.value(k);
  return bj::value(o);
}

CommandTable test_table() {
  CommandTable t;
  t.add_sync("db_delete_navigation", {{"id", ArgType::String}}, echo);
  // The trailing true makes markDirty optional: leaving it out or sending null is accepted, but a
  // value of the wrong type, such as "yes", is still rejected.
  t.add_sync("db_put_aircraft_profile", {{"profile", ArgType::Any}, {"markDirty", ArgType::Bool, true}}, echo);
  t.add_sync("db_put_navigation", {{"nav", ArgType::Any}}, echo);
  // Coroutine handlers take their arguments by value, because the coroutine frame then owns them;
  // a reference could dangle once the body is suspended.
  t.add_async("save_json", {{"defaultName", ArgType::String}, {"content", ArgType::String}},
              [](AppContext&, CommandArgs a) -> asio::awaitable<CommandReply> {
                co_return bj::value(a.string("content"));
              });
  t.add_async("weather_cache_warm", {{"keys", ArgType::StringArray}, {"bytes", ArgType::UInt, true}},
              [](AppContext&, CommandArgs a) -> asio::awaitable<CommandReply> {
                co_return bj::value(static_cast<std::uint64_t>(a.strings("keys").size()));
              });
  t.add_async("save_pdf", {{"defaultName", ArgType::String}, {"stagedId", ArgType::UInt}},
              [](AppContext&, CommandArgs a) -> asio::awaitable<CommandReply> {
                // The stagedId doubles as the length of the reply, so an argument of 3 must come
                // back as three bytes and proves that the number was decoded.
                co_return RawBytes{std::make_shared<std::vector<std::uint8_t>>(a.uint("stagedId"), 7)};
              });
  t.add_sync("is_dev_mode", {}, [](AppContext&, const CommandArgs&) -> CommandReply {
    // A plain exception reaches the responder as a rejection holding its message as a JSON string,
    // whereas the account_error below becomes an object with code and message.
    throw std::runtime_error("boom");
  });
  t.add_async("sync_now", {}, [](AppContext&, CommandArgs) -> asio::awaitable<CommandReply> {
    throw account_error("server", "serveur injoignable");
    // Never reached, but co_return is what makes this lambda a coroutine. Without it the throw
    // would leave the call itself, not the awaited body.
    co_return bj::value(nullptr);
  });
  return t;
}

// When dispatched is false, resolved is false too and text is the not-found message. Otherwise
// text is the reply or the error as the responder captured it.
struct Outcome {
  bool dispatched;
  bool resolved;
  std::string text;
};

Outcome run(const CommandTable& table, const std::string& name,
            std::variant<bj::value, std::vector<std::uint8_t>> payload) {
  // Built on the first call and shared by the later ones, so anything a handler changed in it
  // would carry over to the next case.
  static AppContext ctx(Endpoints::builtin());
  auto cap = std::make_shared<Captured>();
  auto fut = cap->done.get_future();
  bool taken = invoke_dispatch(ctx, table, {name, std::move(payload), std::make_shared<CapturingResponder>(cap)});
  // A command that was not taken gets no answer through the responder, so the function returns
  // before waiting on the future.
  if (!taken) return {false, false, command_not_found_text(name)};
  EXPECT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready) << name;
  auto [ok, text] = fut.get();
  return {true, ok, text};
}

}  // namespace

// Names must match exactly: another case, a trailing space or a mere prefix is not found. Errors
// are compared as JSON, which is why a string error keeps its surrounding quotes in the expected
// text.
TEST(Dispatcher, AnswersEachCaseAsTheTableSays) {
  const CommandTable table = test_table();
  struct Case {
    const char* name;
    const char* args;  // JSON, or "BYTES"
    bool dispatched, resolved;
    const char* text;
  } cases[] = {
      {"db_delete_navigation", R"({"id":"nav-1","note":"ignorée"})", true, true, R"({"id":"nav-1"})"},
      {"Db_delete_navigation", R"({"id":"x"})", false, false, "Command Db_delete_navigation not found"},
      {"db_delete_navigation ", R"({"id":"x"})", false, false, "Command db_delete_navigation  not found"},
      {"is_dev", "{}", false, false, "Command is_dev not found"},
      {"a_command_name_of_31_bytes_long", "{}", false, false, "Command a_command_name_of_31_bytes_long not found"},
      {"db_delete_navigation", "{}", true, false,
       R"("invalid args `id` for command `db_delete_navigation`: command db_delete_navigation missing required key id")"},
      {"db_delete_navigation", R"({"id":5})", true, false,
       R"("invalid args `id` for command `db_delete_navigation`: invalid type: integer `5`, expected a string")"},
      {"db_delete_navigation", R"({"id":null})", true, false,
       R"("invalid args `id` for command `db_delete_navigation`: invalid type: null, expected a string")"},
      {"db_put_aircraft_profile", R"({"profile":{"id":"a"}})", true, true, R"({})"},
      {"db_put_aircraft_profile", R"({"profile":{},"markDirty":null})", true, true, R"({})"},
      {"db_put_aircraft_profile", R"({"profile":{},"markDirty":false})", true, true, R"({"markDirty":false})"},
      {"db_put_aircraft_profile", R"({"profile":{},"markDirty":"yes"})", true, false,
       R"("invalid args `markDirty` for command `db_put_aircraft_profile`: invalid type: string \"yes\", expected a boolean")"},
      {"db_put_navigation", R"({"nav":null})", true, true, R"({})"},
      {"save_json", R"({"defaultName":"a.json"})", true, false,
       R"("invalid args `content` for command `save_json`: command save_json missing required key content")"},
      {"save_json", R"({"defaultName":"a.json","content":""})", true, true, R"("")"},
      {"save_json", "BYTES", true, false,
       R"("invalid args `defaultName` for command `save_json`: command save_json expected a value for key defaultName but the IPC call used a bytes payload")"},
      {"weather_cache_warm", R"({"keys":["a","b"]})", true, true, "2"},
      {"weather_cache_warm", R"({"keys":["a",1]})", true, false,
       R"("invalid args `keys` for command `weather_cache_warm`: invalid type: integer `1`, expected a string")"},
      {"weather_cache_warm", R"({"keys":[],"bytes":-1})", true, false,
       R"("invalid args `bytes` for command `weather_cache_warm`: invalid value: integer `-1`, expected u64")"},
      {"weather_cache_warm", R"({"keys":[],"bytes":1.5})", true, false,
       R"("invalid args `bytes` for command `weather_cache_warm`: invalid type: floating point `1.5`, expected u64")"},
      {"save_pdf", R"({"defaultName":"x","stagedId":3})", true, true, "bytes:3"},
      {"is_dev_mode", "{}", true, false, R"("boom")"},
      {"sync_now", "{}", true, false, R"({"code":"server","message":"serveur injoignable"})"},
  };
  for (const auto& c : cases) {
    std::variant<bj::value, std::vector<std::uint8_t>> payload;
    // The BYTES marker stands for a raw payload in place of JSON. The save_json case then fails on
    // defaultName, the first key it declares.
    if (std::string(c.args) == "BYTES") payload = std::vector<std::uint8_t>{1, 2, 3};
    else payload = json::parse(c.args);
    Outcome o = run(table, c.name, std::move(payload));
    EXPECT_EQ(o.dispatched, c.dispatched) << c.name << " " << c.args;
    EXPECT_EQ(o.resolved, c.resolved) << c.name << " " << c.args;
    EXPECT_EQ(o.text, c.text) << c.name << " " << c.args;
  }
}

TEST(Dispatcher, SyncCommandsRunOnTheCallingThread) {
  CommandTable t;
  std::thread::id seen;
  t.add_sync("db_healthcheck", {}, [&](AppContext&, const CommandArgs&) -> CommandReply {
    // Writing through the reference is sound because run returns only after the answer has
    // arrived, while this test's locals still exist.
    seen = std::this_thread::get_id();
    return bj::value(nullptr);
  });
  Outcome o = run(t, "db_healthcheck", bj::value(bj::object{}));
  EXPECT_TRUE(o.resolved);
  // A handler that never ran would leave seen at the default id, which belongs to no running
  // thread, and the comparison would fail.
  EXPECT_EQ(seen, std::this_thread::get_id());
}
