/*
 * Writes whole lines to the two standard streams and turns text from outside into a form that fits
 * on one of them. Both streams go through the same mutex, so lines from different threads never
 * mix, even where the two share a terminal. The line writers put out their bytes as given:
 * escaping is up to the caller, through log_escape or exception_text.
 */
#include "core/log.hpp"

#include "core/text.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace skarvel {
namespace {
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
void write_line(FILE* f, std::string_view line) noexcept {
  std::lock_guard lock(log_mutex());
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

void append_hex_escape(std::string& out, unsigned value, int digits) {
  static const char* hex = "0123456789abcdef";
  out += digits == 2 ? "\\x" : "\\u";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex[(value >> shift) & 15]);
}
}  // namespace

void log_err(std::string_view line) noexcept { write_line(stderr, line); }
void log_out(std::string_view line) noexcept { write_line(stdout, line); }

std::string log_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const std::optional<char32_t> cp = text::next_code_point(s, pos);
    // One undecodable byte is escaped and passed at a time, so 0xff becomes \xff and decoding
    // resumes at the byte after it.
    if (!cp) {
      append_hex_escape(out, static_cast<unsigned char>(s[pos++]), 2);
      continue;
    }
    switch (*cp) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (*cp < 0x20 || *cp == 0x7F) append_hex_escape(out, *cp, 2);
    else if ((*cp >= 0x80 && *cp <= 0x9F) || *cp == 0x2028 || *cp == 0x2029) append_hex_escape(out, *cp, 4);
    else out.append(s.substr(start, pos - start));
  }
  return out;
}

std::string exception_text(const std::exception_ptr& error) {
  try {
    // A null pointer must not be rethrown; it falls through to the fixed text.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return log_escape(e.what());
  } catch (...) {
  }
  return "exception inconnue";
}

}  // namespace skarvel
