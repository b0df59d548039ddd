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

}  // namespace skarvel
