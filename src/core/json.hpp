// The one JSON writer of the program and the readers built on Boost.JSON.
#pragma once
#include <boost/json/value.hpp>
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

/// Same ordering rules, indented by two spaces (files whose layout is fixed).
[[nodiscard]] std::string write_pretty(const bj::value& v);

/// Parses JSON text. Throws std::runtime_error with the parser's message on bad input.
[[nodiscard]] bj::value parse(std::string_view text);

/// Like parse, but refuses an object holding the same key twice.
[[nodiscard]] bj::value parse_strict(std::string_view text);

/// Short description of a value's kind in the decoder's words: `string "x"`, `integer `5``,
/// `boolean `true``, `null`, `map`, `sequence`, `floating point `1.5``.
[[nodiscard]] std::string describe(const bj::value& v);

}  // namespace skarvel::json
