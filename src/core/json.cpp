/*
 * Writes Boost.JSON values as text and reads text back, so that equal values give the same bytes
 * and numbers keep their exact value. All whole-value writers go through one recursive function,
 * which sorts keys and can note on the way whether the text would read back; ObjectWriter instead
 * builds an object straight into a string, in call order. Reading uses a custom handler on Boost's
 * parser to convert fractions exactly, and the strict form walks the text once more beforehand to
 * catch repeated keys. The rest serves messages: a short description of a value and the place
 * where parsing stopped.
 */
#include "core/json.hpp"

#include "core/json_key_walker.hpp"
#include "core/text.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace skarvel::json {
namespace {

// Plain characters are copied in runs, not one by one. For a"b the quote at 1 flushes "a", its
// escape is added, the next run starts at 2, and the append after the loop adds "b".
void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of characters copied as they are
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up are not taken for control characters. They are copied
    // unchanged, without a UTF-8 check.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: {
        static const char* hex = "0123456789abcdef";
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

// JSON has no infinity or NaN, so both throw before anything is added to `out`.
void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) throw std::domain_error("nombre non fini refusé en JSON");
  // Integral values within the exactly representable range are written as integers.
  if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
    // The cast to an integer below would lose the sign of a negative zero.
    if (d == 0) { out += (std::signbit(d) ? "-0" : "0"); return; }
    out += std::to_string(static_cast<long long>(d));
    return;
  }
  // Gives the shortest text that reads back as the same double: 0.1 stays "0.1", 1e300 becomes
  // "1e+300". That form always fits in 64 characters.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, r.ptr);
}

// `stable`, when given, is cleared by a string that the reader would refuse.
void write_value(std::string& out, const bj::value& v, int indent, int depth, bool* stable = nullptr) {
  auto newline = [&](int level) {
    // A negative indent means compact output. Otherwise level 3 with an indent of 2 starts the
    // line with 6 spaces.
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(level * indent), ' ');
  };
  switch (v.kind()) {
    case bj::kind::null: out += "null"; break;
    case bj::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case bj::kind::int64: out += std::to_string(v.get_int64()); break;
    case bj::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case bj::kind::double_:
      // "-0" reads back as the integer 0.
      if (stable && v.get_double() == 0 && std::signbit(v.get_double())) *stable = false;
      write_double(out, v.get_double());
      break;
    case bj::kind::string:
      // Once the flag is down the check is skipped, since nothing raises it again. The string is
      // written either way.
      if (stable && *stable && !text::valid_utf8(v.get_string())) *stable = false;
      write_string(out, v.get_string());
      break;
    case bj::kind::array: {
      const auto& a = v.get_array();
      out.push_back('[');
      bool first = true;
      for (const auto& e : a) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write_value(out, e, indent, depth + 1, stable);
      }
      // An empty array stays "[]" even in the indented form.
      if (!a.empty()) newline(depth);
      out.push_back(']');
      break;
    }
    case bj::kind::object: {
      const auto& o = v.get_object();
      // A Boost object keeps insertion order, so members are sorted by the bytes of their keys to
      // give equal objects the same text. Pointers spare copying the values; keys are unique
      // within an object, so ties cannot arise.
      std::vector<const bj::key_value_pair*> members;
      members.reserve(o.size());
      for (const auto& kv : o) members.push_back(&kv);
      std::sort(members.begin(), members.end(),
                [](auto* a, auto* b) { return a->key() < b->key(); });
      out.push_back('{');
      bool first = true;
      for (auto* kv : members) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        if (stable && *stable && !text::valid_utf8(kv->key())) *stable = false;
        write_string(out, kv->key());
        out.push_back(':');
        if (indent >= 0) out.push_back(' ');
        write_value(out, kv->value(), indent, depth + 1, stable);
      }
      if (!members.empty()) newline(depth);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string write(const bj::value& v) {
  std::string out;
  write_value(out, v, -1, 0);
  return out;
}

// Writes the same text as write, and `round_trips` turns false if a string or key is not valid
// UTF-8 or a number is a negative zero. A non-finite number still throws.
Written write_checked(const bj::value& v) {
  Written w;
  write_value(w.text, v, -1, 0, &w.round_trips);
  return w;
}

// Adds to what `out` already holds. If a number inside `v` is not finite, the part written before
// the throw stays there.
void append(std::string& out, const bj::value& v) { write_value(out, v, -1, 0); }
void append_string(std::string& out, std::string_view s) { write_string(out, s); }
void append_number(std::string& out, double d) { write_double(out, d); }

// Writes the comma if needed, the name and the colon, then returns the buffer: exactly one value
// must follow before the next key. Names are neither sorted nor checked for repeats.
std::string& ObjectWriter::key(std::string_view k) {
  if (!first_) out_ += ',';
  first_ = false;
  write_string(out_, k);
  out_ += ':';
  return out_;
}
ObjectWriter& ObjectWriter::str(std::string_view k, std::string_view v) {
  write_string(key(k), v);
  return *this;
}
ObjectWriter& ObjectWriter::opt_str(std::string_view k, const std::optional<std::string>& v) {
  // An absent value is written as an explicit null, not left out.
  if (v) return str(k, *v);
  return raw(k, "null");
}
ObjectWriter& ObjectWriter::boolean(std::string_view k, bool v) { return raw(k, v ? "true" : "false"); }
ObjectWriter& ObjectWriter::uint(std::string_view k, std::uint64_t v) {
  // Written from the integer itself, so values above 2^53 lose no digits.
  key(k) += std::to_string(v);
  return *this;
}
ObjectWriter& ObjectWriter::opt_uint(std::string_view k, const std::optional<std::uint64_t>& v) {
  if (v) return uint(k, *v);
  return raw(k, "null");
}
// The text goes in unescaped and unchecked, so it has to be one complete JSON value.
ObjectWriter& ObjectWriter::raw(std::string_view k, std::string_view json_text) {
  key(k) += json_text;
  return *this;
}

std::string write_pretty(const bj::value& v) {
  std::string out;
  write_value(out, v, 2, 0);
  return out;
}

namespace {
// Boost.JSON 1.81 builds doubles with plain floating-point arithmetic, which can miss the
// nearest double by one unit (45.169200000000004 reads back as 45.1692): this handler builds
// the same value but converts every fractional or exponent number from its text with the
// correctly rounded std::from_chars, so that parse(write(v)) == v.
struct PreciseHandler {
  // Boost's parser requires these limits of its handler; they are set to what its containers can
  // hold.
  constexpr static std::size_t max_object_size = bj::object::max_size();
  constexpr static std::size_t max_array_size = bj::array::max_size();
  constexpr static std::size_t max_key_size = bj::string::max_size();
  constexpr static std::size_t max_string_size = bj::string::max_size();
  // Finished values wait here until their container closes.
  bj::value_stack st;
  // Text of the number being read, which the parser may deliver in several parts.
  std::string number;
  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return true; }
  // Replaces the last `n` key and value pairs on the stack with one object; on_array_end does the
  // same with `n` elements.
  bool on_object_end(std::size_t n, boost::system::error_code&) { st.push_object(n); return true; }
  bool on_array_begin(boost::system::error_code&) { return true; }
  bool on_array_end(std::size_t n, boost::system::error_code&) { st.push_array(n); return true; }
  bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) { st.push_chars(s); return true; }
  bool on_key(std::string_view s, std::size_t, boost::system::error_code&) { st.push_key(s); return true; }
  bool on_string_part(std::string_view s, std::size_t, boost::system::error_code&) { st.push_chars(s); return true; }
  bool on_string(std::string_view s, std::size_t, boost::system::error_code&) { st.push_string(s); return true; }
  bool on_number_part(std::string_view s, boost::system::error_code&) { number.append(s); return true; }
  // Integers arrive exact and need no second conversion, but their text must still be dropped: a
  // leftover "12" would turn a following 0.5 into 120.5.
  bool on_int64(std::int64_t i, std::string_view, boost::system::error_code&) { number.clear(); st.push_int64(i); return true; }
  bool on_uint64(std::uint64_t u, std::string_view, boost::system::error_code&) { number.clear(); st.push_uint64(u); return true; }
  bool on_double(double d, std::string_view s, boost::system::error_code&) {
    // `s` is only the last part; with what was gathered before, it makes the full text to convert.
    number.append(s);
    double exact = 0;
    auto r = std::from_chars(number.data(), number.data() + number.size(), exact);
    // Out of range (1e400, 1e-400): keep the reader's own infinity or zero.
    st.push_double(r.ec == std::errc() ? exact : d);
    number.clear();
    return true;
  }
  bool on_bool(bool b, boost::system::error_code&) { st.push_bool(b); return true; }
  bool on_null(boost::system::error_code&) { st.push_null(); return true; }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }
};
}  // namespace

// Throws on any error, with Boost's message. Nesting is bounded by the parser's default depth
// limit.
bj::value parse(std::string_view text) {
  bj::parse_options opt;
  opt.allow_invalid_utf8 = false;
  bj::basic_parser<PreciseHandler> p(opt);
  // Readies the stack for a new document; it has to come before the first value is pushed.
  p.handler().st.reset();
  boost::system::error_code ec;
  // false says that no more text will follow, so a document cut short is an error.
  const std::size_t n = p.write_some(false, text.data(), text.size(), ec);
  // The parser stops after one document and the blanks behind it. For "{} x" it consumes 3 of 4
  // characters, and the rest is refused here.
  if (!ec && n < text.size()) ec = bj::error::extra_data;
  if (ec) throw std::runtime_error(ec.message());
  // Takes the single root value off the stack, which is only there after a complete parse; hence
  // the throw comes first.
  return p.handler().st.release();
}

namespace {
// Boost.JSON keeps the last of duplicate keys; the strict reader walks the text with a
// handler of its own to see every key.
struct StrictHandler : KeyWalkerBase {
  // One list of names per object still open. Arrays add none, so each object inside an array
  // starts its own list.
  std::vector<std::vector<std::string>> keys;
  std::string partial;
  bool duplicate = false;
  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { keys.emplace_back(); return true; }
  bool on_object_end(std::size_t, boost::system::error_code&) { keys.pop_back(); return true; }
  bool on_array_begin(boost::system::error_code&) { return true; }
  bool on_array_end(std::size_t, boost::system::error_code&) { return true; }
  bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) { partial.append(s); return true; }
  bool on_key(std::string_view s, std::size_t, boost::system::error_code& ec) {
    partial.append(s);
    auto& level = keys.back();
    if (std::find(level.begin(), level.end(), partial) != level.end()) {
      // The error code is a general syntax error; this flag tells parse_strict what really
      // happened.
      duplicate = true;
      ec = boost::json::error::syntax;
      return false;
    }
    level.push_back(std::move(partial));
    // A moved-from string has no guaranteed content, so it is emptied before the next name.
    partial.clear();
    return true;
  }
};
}  // namespace

// The first pass builds no value and looks for repeated names at every depth; the second is the
// ordinary parse, which also refuses text after the document.
bj::value parse_strict(std::string_view text) {
  bj::basic_parser<StrictHandler> p{bj::parse_options{}};
  boost::system::error_code ec;
  p.write_some(false, text.data(), text.size(), ec);
  // Tested before `ec`, which is set as well in this case and would give the vaguer message.
  if (p.handler().duplicate) throw std::runtime_error("clé en double dans le JSON");
  if (ec) throw std::runtime_error(ec.message());
  return parse(text);
}

// Scalars are given with their value, containers by type alone. Strings appear quoted, escaped and
// in full.
std::string describe(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: return "null";
    case bj::kind::bool_: return std::string("boolean `") + (v.get_bool() ? "true" : "false") + "`";
    case bj::kind::int64: return "integer `" + std::to_string(v.get_int64()) + "`";
    case bj::kind::uint64: return "integer `" + std::to_string(v.get_uint64()) + "`";
    case bj::kind::double_: {
      // A number too large for a double (1e999) reads as infinite: named, never written.
      const double d = v.get_double();
      if (!std::isfinite(d)) return std::string("floating point `") + (std::isnan(d) ? "NaN" : d > 0 ? "inf" : "-inf") + "`";
      std::string s;
      write_double(s, d);
      // write_double drops the fraction of whole numbers, so 3.0 comes back as "3" and regains
      // ".0" to be told from an integer. "1e+300" already shows what it is.
      if (s.find_first_of(".eE") == std::string::npos) s += ".0";
      return "floating point `" + s + "`";
    }
    case bj::kind::string: {
      std::string s = "string ";
      write_string(s, v.get_string());
      return s;
    }
    case bj::kind::array: return "sequence";
    case bj::kind::object: return "map";
  }
  return "value";
}

StopPosition parse_stop_position(std::string_view text) {
  bj::stream_parser p;
  boost::system::error_code ec;
  std::size_t consumed = p.write_some(text.data(), text.size(), ec);
  if (!ec) {
    // Text such as {"a": holds no wrong character, so only finish finds it incomplete. The
    // position is then the end of the text.
    p.finish(ec);
    consumed = text.size();
  }
  StopPosition at;
  at.complete = !ec;
  // Replays the consumed part to count lines and columns. Columns count bytes, so an accented
  // letter in UTF-8 adds more than one.
  for (std::size_t i = 0; i < consumed && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
  }
  return at;
}

// Starts with a space, to be appended directly to a message.
std::string position_text(const StopPosition& p) {
  return " à la ligne " + std::to_string(p.line) + ", colonne " + std::to_string(p.column);
}

}  // namespace skarvel::json
