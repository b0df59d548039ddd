/*
 * Wraps SQLite for the rest of the store and turns its failures, and those of the JSON reader and
 * writer, into CommandError. An operation enters through lock_app_db, gets a DbConn, and builds
 * Stmt objects that borrow prepared statements from a map in AppDb::Impl and hand them back reset.
 * The connection and that map are shared by all operations, so they may be touched under the mutex
 * only. Within a statement the order is bind, step, then column reads. Savepoint and Transaction
 * undo their work on destruction unless commit() succeeded.
 */
#include "persistence/db.hpp"

#include "core/json.hpp"
#include "core/secret_box.hpp"
#include "core/text.hpp"

#include <sqlite3.h>

#include <cmath>
#include <limits>

namespace skarvel {

// Statements go first: sqlite3_close_v2 on a connection with live statements defers the real close
// until the last one is finalized.
AppDb::Impl::~Impl() {
  for (auto& [text, stmt] : statements) sqlite3_finalize(stmt);
  if (conn) sqlite3_close_v2(conn);
}

AppDb::AppDb(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AppDb::~AppDb() = default;

// An empty function brings back the system clock, because now() tests the clock before calling it.
void AppDb::set_clock(DbClock clock) { impl_->clock = std::move(clock); }

std::chrono::system_clock::time_point AppDb::now() const {
  return impl_->clock ? impl_->clock() : std::chrono::system_clock::now();
}

// duration_cast drops the fraction, so 1999 microseconds after the epoch gives 1 ms.
std::int64_t AppDb::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(now().time_since_epoch()).count();
}

void AppDb::set_token_box(std::shared_ptr<const crypto::SecretBox> box) { impl_->token_box = std::move(box); }

const crypto::SecretBox* AppDb::token_box() const noexcept { return impl_->token_box.get(); }

bool AppDb::poisoned() const noexcept { return impl_->poisoned.load(); }

}  // namespace skarvel

namespace skarvel::persistence {

// SQLite keeps the message of the latest failing call, so it must be read before another call on
// the connection replaces it. A null connection has no message to ask for and gets the fixed text.
std::string sql_error_text(sqlite3* conn) {
  const char* msg = conn ? sqlite3_errmsg(conn) : nullptr;
  return msg ? msg : "out of memory";
}

void throw_sql_error(sqlite3* conn) { throw CommandError(sql_error_text(conn)); }

// Stops at the first failing statement; the ones before it stay done unless a surrounding
// transaction is rolled back.
void DbConn::exec(Sql script) {
  if (sqlite3_exec(raw(), script.text, nullptr, nullptr, nullptr) != SQLITE_OK) throw_sql_error(raw());
}

// Made for the destructors below, where a throw during unwinding would end the program.
bool DbConn::try_exec(Sql script) noexcept {
  return sqlite3_exec(raw(), script.text, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Counts rows of the latest INSERT, UPDATE or DELETE, without those changed by triggers. A SELECT
// leaves the former count in place.
std::int64_t DbConn::changes() const noexcept { return sqlite3_changes64(raw()); }

// The map is keyed by the address of the literal, not its content; the consteval Sql constructor
// ensures that the address stays valid. Two live Stmt objects on the same literal would share one
// SQLite statement, and the first to be destroyed would reset the other, so end one before
// building the next.
Stmt::Stmt(DbConn& c, Sql sql) : conn_(c), stmt_(nullptr) {
  auto& cache = c.db().impl().statements;
  if (auto it = cache.find(sql.text); it != cache.end()) {
    stmt_ = it->second;
    return;
  }
  if (sqlite3_prepare_v3(c.raw(), sql.text, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
    // After a failed prepare the pointer is null and finalizing it does nothing, so the error text
    // read next is still that of the prepare.
    sqlite3_finalize(stmt_);
    throw_sql_error(c.raw());
  }
  cache.emplace(sql.text, stmt_);
}

// The reset ends the read that an unfinished SELECT holds open. Bindings survive a reset, so they
// are cleared too; otherwise the next user of the cached statement would inherit values it did not
// bind.
Stmt::~Stmt() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// SQLITE_TRANSIENT makes SQLite copy the text at once, which lets callers bind temporaries.
// Parameter indexes start at 1. A view whose data() is null binds SQL NULL, not an empty text.
Stmt& Stmt::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    throw_sql_error(conn_.raw());
  return *this;
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) throw_sql_error(conn_.raw());
  return *this;
}

Stmt& Stmt::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) throw_sql_error(conn_.raw());
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_sql_error(conn_.raw());
}

std::int64_t Stmt::run() {
  while (step()) {
  }
  return conn_.changes();
}

// SQLite's type codes run from 1 to 5 and index the names directly. A NULL in column 2 called x
// gives "Invalid column type Null at index: 2, name: x".
void Stmt::wrong_type(int col) const {
  static const char* names[] = {"?", "Integer", "Real", "Text", "Blob", "Null"};
  int t = sqlite3_column_type(stmt_, col);
  const char* name = sqlite3_column_name(stmt_, col);
  throw CommandError(std::string("Invalid column type ") + names[(t >= 1 && t <= 5) ? t : 0] +
                     " at index: " + std::to_string(col) + ", name: " + (name ? name : "?"));
}

// The type is tested first because sqlite3_column_text would silently convert a number. The length
// is asked for after the text, so it is the UTF-8 byte count, and embedded zero bytes are kept.
std::string Stmt::text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) wrong_type(col);
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string_view Stmt::text_view(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) wrong_type(col);
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::int64_t Stmt::integer(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) wrong_type(col);
  return sqlite3_column_int64(stmt_, col);
}

// Integers are accepted as well, since SQLite may hold a whole number such as 3 in integer form.
double Stmt::real(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) wrong_type(col);
  return sqlite3_column_double(stmt_, col);
}

DbGuard::DbGuard(AppDb& db) : lock_(db.impl().mutex), conn_(db) {}

void DbGuard::poison() noexcept { conn_.db().impl().poisoned.store(true); }

// The flag is read after the mutex is taken, so a thread that was waiting while another one
// poisoned the store is refused too.
DbGuard lock_app_db(AppDb& db) {
  DbGuard guard(db);
  if (db.impl().poisoned.load()) throw CommandError(kLockedText);  // releases the lock
  return guard;
}

Savepoint::Savepoint(DbConn& c) : conn_(c) { conn_.exec("SAVEPOINT skarvel_op"); }

Savepoint::~Savepoint() {
  // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; the RELEASE removes it.
  if (open_) conn_.try_exec("ROLLBACK TO skarvel_op; RELEASE skarvel_op");
}

void Savepoint::commit() {
  conn_.exec("RELEASE skarvel_op");
  open_ = false;
}

Transaction::Transaction(DbConn& c) : conn_(c) { conn_.exec("BEGIN DEFERRED"); }

Transaction::~Transaction() {
  if (open_) conn_.try_exec("ROLLBACK");
}

// The flag is cleared after COMMIT has succeeded. If it throws, for instance on a busy database,
// the destructor still rolls back.
void Transaction::commit() {
  conn_.exec("COMMIT");
  open_ = false;
}

std::string json_to_text(const bj::value& v) {
  try {
    return json::write(v);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

DocumentText document_text(const bj::value& v) {
  try {
    json::Written w = json::write_checked(v);
    return {std::move(w.text), w.round_trips ? kWriterForm : kForeignForm};
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

void append_stored_json(std::string& out, std::string_view text, std::int64_t form) {
  if (form != kForeignForm) {
    out.append(text);
    return;
  }
  const bj::value v = parse_stored_json(text);
  try {
    json::append(out, v);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

bj::value parse_stored_json(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

namespace {

bool is_unicode_space(char32_t c) {
  // The zero width space U+200B lies outside these ranges and counts as content.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

// An empty text is blank. A position where no code point can be decoded makes the text not blank.
bool is_blank(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::optional<char32_t> c = text::next_code_point(s, pos);
    if (!c || !is_unicode_space(*c)) return false;
  }
  return true;
}

// Casting an out-of-range double to int64 is undefined, hence the tests before the cast. They
// compare with 2^63, which a double holds exactly, while the int64 maximum would round up to it.
// 2.5 gives 3, -2.5 gives -3 and NaN gives 0.
std::int64_t round_saturating(double v) noexcept {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace skarvel::persistence
