#include "core/log.hpp"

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
}  // namespace

void log_err(std::string_view line) noexcept { write_line(stderr, line); }
void log_out(std::string_view line) noexcept { write_line(stdout, line); }

std::string log_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string exception_text(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return log_escape(e.what());
  } catch (...) {
  }
  return "exception inconnue";
}

}  // namespace skarvel
