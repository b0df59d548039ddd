// The one JSON writer of the program and the readers built on Boost.JSON.
#pragma once
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel::json {

namespace bj = boost::json;

/// Compact JSON text: object members in ascending byte order of their keys, numbers in
/// shortest round-trip form (integral doubles written as integers). Throws std::domain_error
/// on a non-finite number.
[[nodiscard]] std::string write(const bj::value& v);

/// The text of `write` together with whether reading it back and writing again gives the very
/// same bytes (false when a string is not valid UTF-8, which the reader refuses, or for a negative zero,
/// which reads back as the integer 0). Throws like
/// write.
struct Written {
  std::string text;
  bool round_trips = true;
};
[[nodiscard]] Written write_checked(const bj::value& v);

/// Building blocks of the same writer, for records whose member order is fixed by their
/// format instead of by their keys. Each appends to `out`.
void append(std::string& out, const bj::value& v);
void append_string(std::string& out, std::string_view s);
/// Throws std::domain_error on a non-finite number.
void append_number(std::string& out, double d);

/// One object written member by member in the order they are added: `{` when made, `}` when
/// destroyed. `key` writes a member's key and answers the text to append its value to.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  std::string& key(std::string_view k);
  ObjectWriter& str(std::string_view k, std::string_view v);
  ObjectWriter& opt_str(std::string_view k, const std::optional<std::string>& v);  // null when empty
  ObjectWriter& boolean(std::string_view k, bool v);
  ObjectWriter& uint(std::string_view k, std::uint64_t v);
  ObjectWriter& opt_uint(std::string_view k, const std::optional<std::uint64_t>& v);  // null when empty
  ObjectWriter& raw(std::string_view k, std::string_view json_text);  // a value already written

 private:
  std::string& out_;
  bool first_ = true;
};

/// Same ordering rules, indented by two spaces (files whose layout is fixed).
[[nodiscard]] std::string write_pretty(const bj::value& v);

/// Parses JSON text. Throws std::runtime_error with the parser's message on bad input.
[[nodiscard]] bj::value parse(std::string_view text);

/// Like parse, but refuses an object holding the same key twice.
[[nodiscard]] bj::value parse_strict(std::string_view text);

/// Where a parse of `text` stops: 1-based line and column of the first byte the parser did not
/// take (past the end when the whole text is well-formed JSON, `complete` then true).
struct StopPosition {
  std::size_t line = 1;
  std::size_t column = 1;
  bool complete = false;
};
[[nodiscard]] StopPosition parse_stop_position(std::string_view text);
/// " à la ligne L, colonne C" of a stop position, for error messages.
[[nodiscard]] std::string position_text(const StopPosition& p);

/// Short description of a value's kind in the decoder's words: `string "x"`, `integer `5``,
/// `boolean `true``, `null`, `map`, `sequence`, `floating point `1.5``.
[[nodiscard]] std::string describe(const bj::value& v);

}  // namespace skarvel::json
