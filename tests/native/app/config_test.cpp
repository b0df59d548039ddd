/*
 * Checks the content security policy text derived from a set of endpoints, then the window
 * settings and page lookup of the shell configuration. Both tests start from the built-in
 * endpoints, and the first replaces four addresses so that the expected text can name known hosts.
 */
#include "app/config.hpp"

#include <gtest/gtest.h>

using namespace skarvel;

TEST(Config, PolicyListsTheDirectivesInOrderWithTheScriptHashes) {
  Endpoints e = Endpoints::builtin();
  e.world_imagery = "https://imagery.example/tiles/{z}/{y}/{x}";
  e.overpass[0] = "https://overpass.example/api/interpreter";
  e.openaip_exports = "https://exports.example";
  e.distribution = "https://dist.example:8443/oaci/v1";
  std::string csp = content_security_policy(e, {"'sha256-AAA='", "'sha256-BBB='"});
  // The whole string is compared, so a reordered directive or source fails too.
  EXPECT_EQ(csp,
            "base-uri 'self'; child-src 'self' blob:; connect-src 'self' skarvel-app://localhost "
            "http://skarvel-app.localhost blob: data: http://127.0.0.1:14300 https://imagery.example "
            "https://overpass.example https://exports.example https://dist.example:8443; default-src 'self'; "
            "font-src 'self'; form-action 'none'; frame-ancestors 'self'; frame-src 'self' blob: "
            "http://127.0.0.1:14300; img-src 'self' data: blob: http://127.0.0.1:14300 https://imagery.example; "
            "object-src 'none'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'; "
            "worker-src 'self' blob:");
}

TEST(Config, MainWindowIsHiddenFramelessAndSized) {
  auto c = build_shell_config(Endpoints::builtin());
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Skarvel");
  EXPECT_EQ(c.window.width, 1400);
  EXPECT_EQ(c.window.height, 900);
  EXPECT_EQ(c.window.min_width, 900);
  EXPECT_EQ(c.window.min_height, 600);
  EXPECT_FALSE(c.window.decorated);
  EXPECT_FALSE(c.window.visible);
  EXPECT_FALSE(c.developer_extras);
  ASSERT_NE(c.find_file("/index.html"), nullptr);
  // An unknown path gives a null pointer, so a result must be tested before use.
  EXPECT_EQ(c.find_file("/nope.html"), nullptr);
}
