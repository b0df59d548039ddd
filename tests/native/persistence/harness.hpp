// A store in a temporary folder, its commands in a table, and calls through the dispatcher.
#pragma once
#include "core/dispatch.hpp"
#include "core/app_context.hpp"
#include "core/json.hpp"
#include "persistence/db.hpp"
#include "persistence/persistence.hpp"

#include <boost/json.hpp>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace skarvel::test {

namespace bj = boost::json;
namespace stdfs = std::filesystem;

// Owns a unique folder name for one test. The constructor only chooses the path and creates
// nothing; the destructor removes whatever was made there.
struct TempDir {
  stdfs::path path;
  // On tmpfs when there is one: the tests check what is written, not how fast disks sync.
  TempDir() {
    std::random_device rd;
    // With an error code, a missing /dev/shm simply reads as false and the system's temporary
    // folder is used, where the other overload could throw.
    std::error_code ec;
    const stdfs::path base = stdfs::is_directory("/dev/shm", ec) ? stdfs::path("/dev/shm") : stdfs::temp_directory_path();
    path = base / ("skarvel-db-test-" + std::to_string(rd()) + std::to_string(rd()));
  }
  ~TempDir() {
    // A destructor must not throw, so a failed removal is ignored and the folder stays behind.
    std::error_code ec;
    stdfs::remove_all(path, ec);
  }
};

/// One answer of a command: ok with its value, or err with the rejection value.
struct Answer {
  bool ok = false;
  bj::value value;
  std::string wire;  // the answer's text as the page receives it
  std::string text() const { return json::write(value); }
  // A success, or a rejection that is not a string, comes back between angle brackets. A test
  // expecting an error text then fails and shows what was really answered.
  std::string err() const { return !ok && value.is_string() ? std::string(value.get_string()) : "<" + text() + ">"; }
};

// Keeps the last answer and counts all of them, so that call_value can tell a command that answers
// twice, or not at all, from a correct one.
class CaptureResponder final : public Responder {
 public:
  std::optional<Answer> answer;
  int calls = 0;
  void resolve(CommandReply reply) override {
    ++calls;
    // A reply that is already text is kept as it is in wire, so tests can check the member order
    // the command chose; value is parsed from it. Other replies get their wire text from
    // json::write.
    if (auto* t = std::get_if<JsonText>(&reply)) {
      answer = Answer{true, json::parse(t->text), t->text};
    } else {
      const bj::value& v = std::get<bj::value>(reply);
      answer = Answer{true, v, json::write(v)};
    }
  }
  void reject(bj::value error) override {
    ++calls;
    // Written before the next line moves the error away.
    std::string wire = json::write(error);
    answer = Answer{false, std::move(error), std::move(wire)};
  }
};

/// A fresh store with a clock the test controls (ms since 1970, starting at `start_ms`).
struct Store {
  // Declared first, so destroyed last: the store's own hold on the database is released before the
  // folder is removed.
  TempDir dir;
  // Shared with the lambda given to the database, which therefore keeps a valid clock even if the
  // database outlives this Store. Atomic, so it may be read from another thread while a test
  // advances it.
  std::shared_ptr<std::atomic<std::int64_t>> clock_ms;
  std::shared_ptr<AppDb> db;
  AppContext ctx{Endpoints{}};
  CommandTable table;

  explicit Store(std::int64_t start_ms = 1'700'000'000'000)
      : clock_ms(std::make_shared<std::atomic<std::int64_t>>(start_ms)) {
    db = open_app_db(dir.path);
    db->set_clock([c = clock_ms] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(c->load()));
    });
    ctx.manage(db);
    register_persistence_commands(table);
  }

  void advance(std::int64_t ms) { *clock_ms += ms; }
  std::int64_t now() const { return clock_ms->load(); }

  Answer call(const std::string& name, const std::string& args_json = "{}") {
    return call_value(name, json::parse(args_json));
  }
  Answer call_value(const std::string& name, bj::value args) {
    // The request gets a share of the responder and is moved away; this one remains to read the
    // answer from.
    auto r = std::make_shared<CaptureResponder>();
    CommandRequest req{name, std::move(args), r};
    if (!invoke_dispatch(ctx, table, std::move(req))) throw std::logic_error("no command " + name);
    // The answer must be there when invoke_dispatch returns, and only once; a command that replied
    // later would be reported here as answered 0 times.
    if (r->calls != 1 || !r->answer) throw std::logic_error("answered " + std::to_string(r->calls) + " times");
    return *r->answer;
  }
  /// Calls and requires success.
  bj::value ok(const std::string& name, const std::string& args_json = "{}") {
    Answer a = call(name, args_json);
    if (!a.ok) throw std::runtime_error(name + " failed: " + a.text());
    return a.value;
  }

  /// Rows of a query on a second, independent connection (what is really in the file).
  std::vector<std::vector<std::string>> rows(const std::string& sql) const {
    return query(dir.path / "skarvel.sqlite", sql);
  }
  std::string one(const std::string& sql) const {
    auto r = rows(sql);
    // Refuses an empty or a wider result, so a query that matches nothing cannot pass for a value.
    if (r.size() != 1 || r[0].size() != 1) throw std::logic_error("not one value: " + sql);
    return r[0][0];
  }
  void exec(const std::string& sql) const { run(dir.path / "skarvel.sqlite", sql); }

  static std::vector<std::vector<std::string>> query(const stdfs::path& file, const std::string& sql) {
    sqlite3* c = nullptr;
    // Without the create flag, a missing file is an error rather than a new empty database.
    if (sqlite3_open_v2(file.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("open");
    // Waits up to five seconds for a lock held by the store's own connection instead of failing at
    // once as busy.
    sqlite3_busy_timeout(c, 5000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(c, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      std::string e = sqlite3_errmsg(c);
      sqlite3_close(c);
      throw std::runtime_error(e);
    }
    std::vector<std::vector<std::string>> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        // SQLite converts each value to text, so a real 46 reads "46.0". An SQL null gives a null
        // pointer, shown as "NULL". The text is copied because the pointer does not outlive the
        // next step.
        auto* t = sqlite3_column_text(s, i);
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(s);
    sqlite3_close(c);
    return out;
  }
  static void run(const stdfs::path& file, const std::string& sql) {
    sqlite3* c = nullptr;
    sqlite3_open_v2(file.c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(c, 5000);
    char* err = nullptr;
    // Runs all the statements in the text, unlike query, which prepares only the first. The
    // message belongs to SQLite, so it is copied before being freed.
    if (sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string e = err ? err : "?";
      sqlite3_free(err);
      sqlite3_close(c);
      throw std::runtime_error(e);
    }
    sqlite3_close(c);
  }
};

}  // namespace skarvel::test
