/*
 * Filters launch arguments with GLib's URI parser and a list of schemes.
 */
#include "shell/deep_link.hpp"

#include <glib.h>

namespace skarvel::shell {

std::vector<std::string> deep_link_urls(const std::vector<std::string>& args,
                                        const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (const auto& arg : args) {
    if (!g_uri_is_valid(arg.c_str(), G_URI_FLAGS_NONE, nullptr)) continue;
    const char* scheme = g_uri_peek_scheme(arg.c_str());  // lower-cased, interned
    if (!scheme) continue;
    for (const auto& s : schemes) {
      if (g_ascii_strcasecmp(scheme, s.c_str()) == 0) {
        out.push_back(arg);
        // Stops at the first match, so a scheme listed twice does not add the argument twice.
        break;
      }
    }
  }
  return out;
}

}  // namespace skarvel::shell
