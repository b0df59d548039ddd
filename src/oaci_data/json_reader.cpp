/*
 * Parses JSON text while refusing members given twice, and offers typed accessors that throw
 * std::runtime_error on a mismatch. parse goes over the text twice: first with DuplicateFinder,
 * which keeps only keys and stops at a repeated one unless the path of its object is listed in
 * maps, then with json::parse for the value itself. The accessors work on such a value and return
 * copies of strings and numbers, but references or pointers into it for objects, arrays and
 * members.
 */
#include "oaci_data/json_reader.hpp"

#include "core/json.hpp"
#include "core/json_key_walker.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <stdexcept>

namespace skarvel::oaci_data::jsonr {
namespace {

// Walks the text once to find members given twice, with the path of the object holding them.
struct DuplicateFinder : json::KeyWalkerBase {
  struct Frame {
    bool object = false;
    std::vector<std::string> keys;
    std::string current;  // member being read (objects)
  };
  // Borrowed from the caller of parse; it has to be set before the walk, since on_key reads it.
  const std::vector<std::vector<std::string>>* maps = nullptr;
  std::vector<Frame> stack;
  // Collects a key that arrives in pieces; on_key adds the last piece and clears it for the next
  // key.
  std::string partial;
  std::string duplicate;

  std::vector<std::string> path() const {
    std::vector<std::string> p;
    // The innermost frame is left out because it is the object holding the key. In
    // {"a":[{"b":1,"b":2}]} the second b gives the path a, []; a repeat in the root object gives
    // an empty path.
    for (std::size_t i = 0; i + 1 < stack.size(); ++i)
      p.push_back(stack[i].object ? stack[i].current : std::string("[]"));
    return p;
  }
  bool open(bool object) {
    stack.push_back(Frame{object, {}, {}});
    return true;
  }
  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return open(true); }
  bool on_object_end(std::size_t, boost::system::error_code&) { stack.pop_back(); return true; }
  bool on_array_begin(boost::system::error_code&) { return open(false); }
  bool on_array_end(std::size_t, boost::system::error_code&) { stack.pop_back(); return true; }
  bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) { partial.append(s); return true; }
  bool on_key(std::string_view s, std::size_t, boost::system::error_code& ec) {
    partial.append(s);
    auto& f = stack.back();
    if (std::find(f.keys.begin(), f.keys.end(), partial) != f.keys.end()) {
      auto p = path();
      if (std::find(maps->begin(), maps->end(), p) == maps->end()) {
        duplicate = partial;
        // The error code goes with the false result that stops the parser; parse looks at
        // duplicate before it looks at this code.
        ec = boost::json::error::syntax;
        return false;
      }
    } else {
      f.keys.push_back(partial);
    }
    // Kept for path() while the member's value is walked.
    f.current = std::move(partial);
    partial.clear();
    return true;
  }
};

std::string at(std::string_view key, std::string_view where) {
  return "`" + std::string(key) + "`" + (where.empty() ? "" : " in " + std::string(where));
}

[[noreturn]] void type_error(const bj::value& v, std::string_view expected, std::string_view key,
                             std::string_view where) {
  throw std::runtime_error("invalid type: " + json::describe(v) + ", expected " + std::string(expected) +
                           " for " + at(key, where));
}

}  // namespace

bj::value parse(std::string_view text, const std::vector<std::vector<std::string>>& maps) {
  bj::parse_options opt;
  opt.allow_invalid_utf8 = false;
  bj::basic_parser<DuplicateFinder> p(opt);
  p.handler().maps = &maps;
  boost::system::error_code ec;
  const std::size_t n = p.write_some(false, text.data(), text.size(), ec);
  if (!p.handler().duplicate.empty()) throw std::runtime_error("duplicate field `" + p.handler().duplicate + "`");
  // The parser stops after one complete value, so text left over has to be turned into an error
  // here.
  if (!ec && n < text.size()) ec = bj::error::extra_data;
  if (ec) throw std::runtime_error(ec.message());
  // Boost.JSON keeps the last of equal keys, which is the rule of the maps above.
  return json::parse(text);
}

const bj::object& object(const bj::value& v, std::string_view what) {
  if (!v.is_object()) throw std::runtime_error("invalid type: " + json::describe(v) + ", expected " + std::string(what));
  return v.get_object();
}

const bj::value* member(const bj::object& o, std::string_view key) { return o.if_contains(key); }

// A member present with the value null is not missing and is returned.
const bj::value& required(const bj::object& o, std::string_view key, std::string_view where) {
  const bj::value* v = o.if_contains(key);
  if (!v) throw std::runtime_error("missing field " + at(key, where));
  return *v;
}

std::string string(const bj::value& v, std::string_view key, std::string_view where) {
  if (!v.is_string()) type_error(v, "a string", key, where);
  return std::string(v.get_string());
}

// Boost.JSON's parser holds an integer as signed when it fits, so 7 arrives as int64 and both
// kinds have to be read. A double such as 7.0 is refused, and so is 256 when max is 255.
std::uint64_t unsigned_int(const bj::value& v, std::uint64_t max, std::string_view key, std::string_view where) {
  std::uint64_t n = 0;
  if (v.is_uint64()) n = v.get_uint64();
  else if (v.is_int64() && v.get_int64() >= 0) n = static_cast<std::uint64_t>(v.get_int64());
  else if (v.is_int64()) throw std::runtime_error("invalid value: " + json::describe(v) + ", expected an unsigned integer for " + at(key, where));
  else type_error(v, "an unsigned integer", key, where);
  if (n > max) throw std::runtime_error("invalid value: " + json::describe(v) + ", expected at most " + std::to_string(max) + " for " + at(key, where));
  return n;
}

// Integers are accepted too, though beyond 2 to the power 53 the conversion may round them.
double number(const bj::value& v, std::string_view key, std::string_view where) {
  if (v.is_double()) return v.get_double();
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  // type_error never returns, so no return statement is needed after it.
  type_error(v, "a number", key, where);
}

const bj::array& array(const bj::value& v, std::string_view key, std::string_view where) {
  if (!v.is_array()) type_error(v, "a sequence", key, where);
  return v.get_array();
}

}  // namespace skarvel::oaci_data::jsonr
