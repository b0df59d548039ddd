// The commands of the issue reports and developer tools.
#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/platform_async.hpp"
#include "core/runtime.hpp"
#include "issue_report/capture.hpp"
#include "issue_report/debug_report.hpp"
#include "issue_report/github.hpp"
#include "persistence/persistence.hpp"

#include <boost/beast/core/detail/base64.hpp>

#include <fstream>

namespace skarvel::issue_report {

namespace asio = boost::asio;

namespace {

// The string is first sized by encoded_size, because encode writes straight into the buffer and
// adds no terminator; the count it returns then sets the final length. Four bytes, for example,
// give 8 characters, padding included.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  namespace b64 = boost::beast::detail::base64;
  std::string out(b64::encoded_size(bytes.size()), '\0');
  out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

// The members of an IssueReport, checked as the bridge checks a record.
IssueReport decode_report(const bj::value& v) {
  const bj::object* o = v.if_object();
  if (!o) throw std::runtime_error("invalid type: " + json::describe(v) + ", expected struct IssueReport");
  // Tells an absent key from a present null: only the absent key fails here. A null then fails the
  // type checks of the text and boolean members, but passes for the context.
  auto member = [&](const char* key) -> const bj::value& {
    const bj::value* m = o->if_contains(key);
    if (!m) throw std::runtime_error(std::string("missing field `") + key + "`");
    return *m;
  };
  auto text = [&](const char* key) {
    const bj::value& m = member(key);
    if (!m.is_string()) throw std::runtime_error("invalid type: " + json::describe(m) + ", expected a string");
    return std::string(m.get_string());
  };
  IssueReport r;
  // Members are read in this order and the first bad one throws, so the error text names a single
  // problem even when several exist.
  r.kind = text("kind");
  r.title = text("title");
  r.description = text("description");
  const bj::value& shot = member("include_screenshot");
  if (!shot.is_bool()) throw std::runtime_error("invalid type: " + json::describe(shot) + ", expected a boolean");
  r.include_screenshot = shot.get_bool();
  // The context is taken as any JSON value, with no check of its shape; only the key must be
  // there.
  r.context = member("context");
  return r;
}

// Prefers the client registered in the application state and falls back to the shared one when no
// such state exists or it holds no client.
std::shared_ptr<HttpClient> direct_client(const AppContext& ctx) {
  if (auto c = ctx.try_state<IssueReportClient>(); c && c->http) return c->http;
  return shared_http_client();
}

// The arguments are taken by value so that the coroutine frame owns them across suspensions, while
// the context is a reference and must outlive the command.
asio::awaitable<CommandReply> submit_issue_report(AppContext& ctx, CommandArgs args) {
  const IssueReport report = decode_report(args.value("report"));
  std::optional<std::string> screenshot, screenshot_error;
  // A failed capture does not stop the report: its text goes along in place of the picture. When a
  // screenshot is asked for, exactly one of the two optionals is set; otherwise both stay empty.
  if (report.include_screenshot) {
    CaptureResult shot = co_await capture_window_screen(ctx.platform());
    if (auto* png = std::get_if<std::vector<std::uint8_t>>(&shot)) screenshot = base64(*png);
    else screenshot_error = "capture écran: " + std::get<std::string>(shot);
  }
  std::optional<std::string> failure;
  try {
    auto config = direct_config(ctx.endpoints(), dev_build());
    // The database may be absent. The direct route takes a pointer and is called even with null,
    // whereas the relay route takes a reference and so has to refuse first.
    std::shared_ptr<AppDb> db = ctx.try_state<AppDb>();
    IssueReportResult result;
    if (auto* direct = std::get_if<DirectIssueConfig>(&config)) {
      result = co_await submit_direct(*direct_client(ctx), db.get(), *direct, report, std::move(screenshot),
                                      std::move(screenshot_error));
    } else {
      if (!db) throw std::runtime_error("base locale indisponible");
      result = co_await submit_through_relay(ctx, *db, report, std::move(screenshot), std::move(screenshot_error));
    }
    co_return bj::value(result_json(result));
  } catch (const std::exception& e) {  // AccountError included: its message alone
    failure = e.what();
  }
  // Failures of either route leave as a CommandError carrying just the message.
  throw CommandError(*failure);
}

// Calls direct_config with the same inputs as submit_issue_report, so the mode told here follows
// the same choice of route. The four keys are present in both modes, with null for those that have
// no value on the relay.
CommandReply github_issue_report_status(AppContext& ctx, const CommandArgs&) {
  bj::object o;
  auto config = direct_config(ctx.endpoints(), dev_build());
  if (auto* c = std::get_if<DirectIssueConfig>(&config)) {
    o["mode"] = "github";
    o["repo"] = c->repository;
    o["token_source"] = c->token_source;
    o["asset_branch"] = c->asset_branch;
  } else {
    o["mode"] = "convex";
    o["repo"] = nullptr;
    o["token_source"] = nullptr;
    o["asset_branch"] = nullptr;
  }
  return bj::value(std::move(o));
}

void write_png(const std::string& path, const std::vector<std::uint8_t>& png) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error(std::generic_category().message(errno));
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // Closing flushes the buffered bytes, so the stream is tested afterwards: a full disk may show
  // up only at this point. EIO stands in when the stream failed but errno is 0, which would
  // otherwise read as success.
  out.close();
  if (!out) throw std::runtime_error(std::generic_category().message(errno ? errno : EIO));
}

asio::awaitable<CommandReply> capture_screenshot(AppContext& ctx, CommandArgs args) {
  // The capture comes before the save dialog, so the dialog cannot appear in the picture, and a
  // failed capture ends the command without asking for a path.
  CaptureResult shot = co_await capture_window_screen(ctx.platform());
  if (auto* err = std::get_if<std::string>(&shot)) throw CommandError(*err);
  SaveDialogOptions opts{args.string("defaultName"), "PNG", {"png"}};
  std::optional<std::string> path = co_await ask_save_path(ctx.platform(), std::move(opts));
  // No path chosen is a normal outcome: the answer is false and nothing is written.
  if (!path) co_return bj::value(false);
  // Shared ownership lets the worker's closure copy a pointer instead of the image bytes and keeps
  // them alive until the write ends.
  auto png = std::make_shared<std::vector<std::uint8_t>>(std::get<std::vector<std::uint8_t>>(std::move(shot)));
  std::optional<std::string> failure;
  try {
    co_await run_blocking([p = *path, png] {
      write_png(p, *png);
      return 0;
    });
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) throw CommandError(*failure);
  co_return bj::value(true);
}

}  // namespace

void register_issue_report_commands(CommandTable& table) {
  // The checker runs the same decoder as the command and drops the result; it matters only for
  // what it throws. A change to the accepted members therefore has to be made in decode_report
  // alone.
  ArgSpec report{"report", ArgType::Record, false, "IssueReport", [](const bj::value& v) { (void)decode_report(v); }};
  table.add_async("submit_issue_report", {report}, submit_issue_report);
  table.add_sync("github_issue_report_status", {}, github_issue_report_status);
  table.add_async("capture_screenshot", {{"defaultName", ArgType::String}}, capture_screenshot);
  table.add_sync("write_debug_report", {{"name", ArgType::String}, {"content", ArgType::String}},
                 [](AppContext&, const CommandArgs& a) -> CommandReply {
                   // Name, size and system errors arrive as plain exceptions and are rethrown as
                   // the command's error type with their text unchanged.
                   try {
                     return bj::value(write_debug_report(paths::user_temp_dir(), a.string("name"), a.string("content")));
                   } catch (const std::exception& e) {
                     throw CommandError(e.what());
                   }
                 });
  table.add_sync("stash_tuning_defaults", {{"payload", ArgType::Any}},
                 [](AppContext&, const CommandArgs&) -> CommandReply { return bj::value(nullptr); });
}

}  // namespace skarvel::issue_report
