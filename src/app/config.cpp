/*
 * Assembles the settings the shell starts with, above all the content security policy.
 * build_shell_config passes the endpoints and the front end's script hashes to
 * content_security_policy, which reduces remote endpoints to their origins through origin_of and
 * joins the allowed sources into one header text.
 */
#include "app/config.hpp"

#include <cstdlib>
#include <string_view>

#include "frontend_embed/frontend_files.hpp"
#include "server/server.hpp"
#include "weather/routes/context.hpp"

namespace skarvel {

bool is_dev_build() noexcept {
#ifdef SKARVEL_DEV_BUILD
  return true;
#else
  return false;
#endif
}

std::string origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  // The search starts after the three characters of "://", whose slashes would otherwise end the
  // host. With no path, query or fragment the result is npos and substr keeps the whole rest; a
  // port stays in the origin.
  auto host_end = url.find_first_of("/?#", scheme_end + 3);
  std::string origin(url.substr(0, host_end));
  // A "{s}" subdomain template is not an origin of its own: allow the parent domain's hosts.
  if (auto p = origin.find("{s}."); p != std::string::npos) origin.replace(p, 4, "*.");
  return origin;
}

std::string content_security_policy(const Endpoints& e, const std::vector<std::string_view>& hashes) {
  const std::string local = "http://127.0.0.1:" + std::to_string(server::TILE_PROXY_PORT);
  auto join = [](std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
      // origin_of gives an empty text for a URL without a scheme; skipping it avoids doubled
      // spaces.
      if (p.empty()) continue;
      if (!out.empty()) out += ' ';
      out += p;
    }
    return out;
  };
  std::string script_src = "'self'";
  for (auto h : hashes) {
    script_src += ' ';
    // Appended as given, so each hash must already be a complete source expression, single quotes
    // included.
    script_src += h;
  }
  const std::pair<const char*, std::string> directives[] = {
      {"base-uri", "'self'"},
      {"child-src", "'self' blob:"},
      {"connect-src", join({"'self'", "skarvel-app://localhost", "http://skarvel-app.localhost", "blob:",
                            "data:", local, origin_of(e.world_imagery), origin_of(e.overpass[0]),
                            origin_of(e.openaip_exports), origin_of(e.distribution)})},
      {"default-src", "'self'"},
      {"font-src", "'self'"},
      {"form-action", "'none'"},
      {"frame-ancestors", "'self'"},
      {"frame-src", "'self' blob: " + local},
      {"img-src", join({"'self'", "data:", "blob:", local, origin_of(e.world_imagery)})},
      {"object-src", "'none'"},
      {"script-src", script_src},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
  std::string csp;
  // Directives are separated by "; " and none follows the last, so the text begins: base-uri
  // 'self'; child-src 'self' blob:
  for (const auto& [name, sources] : directives) {
    if (!csp.empty()) csp += "; ";
    csp += name;
    csp += ' ';
    csp += sources;
  }
  return csp;
}

shell::ShellConfig build_shell_config(const Endpoints& endpoints) {
  shell::ShellConfig c;
  c.app_id = std::string(PackageInfo::identifier);
  c.window.label = "main";
  c.window.title = std::string(PackageInfo::product_name);
  c.content_security_policy = content_security_policy(endpoints, frontend::script_hashes());
  c.developer_extras = is_dev_build();
  // Page console on stdout: development builds, or SKARVEL_CONSOLE_STDOUT=1 (start-up benchmark).
  const char* console = std::getenv("SKARVEL_CONSOLE_STDOUT");
  // The null test comes first because a string_view must not be built from a null pointer. Values
  // other than exactly "1", such as "true", do not count.
  c.console_to_stdout = c.developer_extras || (console != nullptr && std::string_view(console) == "1");
  c.find_file = [](std::string_view path) { return frontend::find_file(path); };
  c.deep_link_schemes = {"skarvel"};
  c.weather_base_url = weather::weather_base_url(endpoints);
  return c;
}

}  // namespace skarvel
