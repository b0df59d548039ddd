// The store's inner layer: the locked connection, prepared statements from constant SQL text
// only, transactions, and the shared routines of every database operation.
// Errors: every routine throws skarvel::CommandError carrying the text the front end gets
// (SQLite's message, the JSON reader's or writer's, or the store's own French text).
#pragma once
#include "core/errors.hpp"
#include "persistence/persistence.hpp"

#include <boost/json/value.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace skarvel::persistence {

namespace bj = boost::json;

inline constexpr const char* kLockedText = "base de données verrouillée";

/// SQL text known at compile time. The constructor is consteval: no statement can be built
/// from a runtime string, so names of tables and columns never come from an argument.
struct Sql {
  const char* text;
  consteval Sql(const char* t) : text(t) {}  // NOLINT(google-explicit-constructor)
};

}  // namespace skarvel::persistence

namespace skarvel {

struct AppDb::Impl {
  ~Impl();
  sqlite3* conn = nullptr;
  std::mutex mutex;
  std::atomic<bool> poisoned{false};
  // Prepared statements by the address of their constant text; used under `mutex` only.
  std::unordered_map<const char*, sqlite3_stmt*> statements;
  DbClock clock;
  std::shared_ptr<const crypto::SecretBox> token_box;
  // Size of the last db_get_navigations answer, to size the next one; used under `mutex`.
  std::size_t navigations_answer_bytes = 0;
  // Successful puts to declared cache namespaces since the store was opened.
  std::atomic<std::uint32_t> cache_put_counter{0};
};

}  // namespace skarvel

namespace skarvel::persistence {

/// The connection while the lock is held. Passed to every routine that works inside an
/// operation; such routines never take the lock themselves.
class DbConn {
 public:
  explicit DbConn(AppDb& db) : db_(db) {}
  AppDb& db() const noexcept { return db_; }
  sqlite3* raw() const noexcept { return db_.impl().conn; }
  /// Runs a batch of statements. Throws CommandError(sql_error_text).
  void exec(Sql script);
  /// Like exec, but a failure is only reported as false.
  bool try_exec(Sql script) noexcept;
  /// Rows changed by the last statement.
  [[nodiscard]] std::int64_t changes() const noexcept;
  [[nodiscard]] std::int64_t now_ms() const { return db_.now_ms(); }

 private:
  AppDb& db_;
};

/// A cached prepared statement, reset and unbound when this object goes away.
class Stmt {
 public:
  Stmt(DbConn& c, Sql sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, double value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }

  /// Next row: true when one is available, false when done. Throws on error.
  bool step();
  /// Steps to the end; gives the number of rows changed.
  std::int64_t run();

  // Typed column reads; a stored value of another type throws a short error text.
  [[nodiscard]] std::string text(int col) const;
  /// The text without a copy; valid until the next step or the end of the statement.
  [[nodiscard]] std::string_view text_view(int col) const;
  [[nodiscard]] std::int64_t integer(int col) const;
  [[nodiscard]] double real(int col) const;

 private:
  [[noreturn]] void wrong_type(int col) const;
  DbConn& conn_;
  sqlite3_stmt* stmt_;
};

/// Exclusive use of the connection for the guard's life.
class DbGuard {
 public:
  explicit DbGuard(AppDb& db);
  DbGuard(DbGuard&&) = default;
  DbConn& conn() noexcept { return conn_; }
  void poison() noexcept;

 private:
  std::unique_lock<std::mutex> lock_;
  DbConn conn_;
};

/// Waits for the lock. Throws CommandError("base de données verrouillée") when poisoned.
[[nodiscard]] DbGuard lock_app_db(AppDb& db);

/// Runs `fn(DbConn&)` under the lock. An ordinary error answer (CommandError) leaves the lock
/// healthy; any other exception that unwinds through here poisons it for good.
template <class Fn>
decltype(auto) with_db(AppDb& db, Fn&& fn) {
  DbGuard guard = lock_app_db(db);
  try {
    return fn(guard.conn());
  } catch (const CommandError&) {
    throw;
  } catch (...) {
    guard.poison();
    throw;
  }
}

/// A savepoint: rolled back and released unless released by commit().
class Savepoint {
 public:
  explicit Savepoint(DbConn& c);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  void commit();

 private:
  DbConn& conn_;
  bool open_ = true;
};

/// BEGIN DEFERRED ... COMMIT; rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(DbConn& c);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  DbConn& conn_;
  bool open_ = true;
};

/// SQLite's current message for the last failure on this connection.
[[nodiscard]] std::string sql_error_text(sqlite3* conn);
[[noreturn]] void throw_sql_error(sqlite3* conn);

/// Compact JSON text of the one writer. Throws CommandError with the writer's text.
[[nodiscard]] std::string json_to_text(const bj::value& v);
/// The JSON value of a stored text. Throws CommandError with the reader's text.
[[nodiscard]] bj::value parse_stored_json(std::string_view text);

/// Form marks of stored document texts (column `data_json_form`). 0: the text may come from
/// another writer (rows older than the mark, or written by a program that does not know it)
/// and is read and written again when answered. 1 or 2: this program's writer produced it and
/// reading it back would give the very same bytes, so it is answered as it is. An update by
/// the store moves a kept mark between 1 and 2, so that a trigger can tell an update that left
/// the mark as it was (another program's) and clear it.
inline constexpr std::int64_t kForeignForm = 0;
inline constexpr std::int64_t kWriterForm = 1;

/// The writer's text of a document and the form mark it may be stored with.
struct DocumentText {
  std::string text;
  std::int64_t form = kForeignForm;
};
/// Throws CommandError with the writer's text.
[[nodiscard]] DocumentText document_text(const bj::value& v);

/// Appends a stored document to a JSON answer: its text as it is when `form` says the writer
/// produced it, else the text read and written again. Throws CommandError with the reader's
/// or the writer's text.
void append_stored_json(std::string& out, std::string_view text, std::int64_t form);

/// True when the text is empty after removing leading and trailing Unicode white space.
[[nodiscard]] bool is_blank(std::string_view utf8) noexcept;

/// Rounds half away from zero and converts to int64, saturating at its limits.
[[nodiscard]] std::int64_t round_saturating(double v) noexcept;

}  // namespace skarvel::persistence
