/*
 * Holds one optional origin for maps and one for weather in process memory, shared by all threads
 * behind a single mutex. distribution_origin reads the stored text and falls back to the endpoints
 * when it is empty. The setter stores its text unchecked, so normalize_distribution_address has to
 * be applied beforehand.
 */
#include "core/distribution_address.hpp"

#include <mutex>
#include <stdexcept>

namespace skarvel {
namespace {

struct Store {
  std::mutex mutex;
  std::string map, weather;
};
Store& store() {
  static Store s;
  return s;
}

}  // namespace

std::string distribution_address(DistributionKind kind) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  // The result is copied while the lock is held, so a later set cannot alter what the caller
  // reads.
  return kind == DistributionKind::map ? s.map : s.weather;
}

void set_distribution_address(DistributionKind kind, std::string address) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  (kind == DistributionKind::map ? s.map : s.weather) = std::move(address);
}

std::string distribution_origin(const Endpoints& endpoints, DistributionKind kind) {
  std::string chosen = distribution_address(kind);
  return chosen.empty() ? endpoints.distribution : chosen;
}

std::string normalize_distribution_address(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  constexpr std::string_view scheme = "https://";
  if (text.size() < scheme.size() || text.substr(0, scheme.size()) != scheme)
    throw std::runtime_error("L'adresse de la distribution doit commencer par https://.");
  std::string_view rest = text.substr(scheme.size());
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  const std::string_view host = rest.substr(0, rest.find('/'));
  const bool bad_char = rest.find_first_of("?#@\\ \t\r\n") != std::string_view::npos;
  bool control = false;
  for (unsigned char c : rest) control = control || c < 0x20 || c == 0x7F;
  if (host.empty() || host.front() == ':' || bad_char || control || rest.find("//") != std::string_view::npos)
    throw std::runtime_error("L'adresse de la distribution n'est pas une adresse https valide.");
  return std::string(scheme) + std::string(rest);
}

}  // namespace skarvel
