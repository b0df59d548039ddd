// The built-in application configuration: package information, the main window, the
// content security policy and the embedded front end. Nothing of it is read at run time.
#pragma once
#include "core/endpoints.hpp"
#include "core/paths.hpp"
#include "core/version.hpp"
#include "shell/shell.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace skarvel {

struct PackageInfo {
  static constexpr std::string_view product_name = "Skarvel";
  static constexpr std::string_view version = kVersion;  // project(VERSION) of CMakeLists.txt
  static constexpr std::string_view identifier = paths::kAppId;
};

/// True in a development build (CMake option SKARVEL_DEV_BUILD).
[[nodiscard]] bool is_dev_build() noexcept;

/// "scheme://host[:port]" of a URL, or empty when it has none.
[[nodiscard]] std::string origin_of(std::string_view url);

/// The policy sent with every HTML page; `script_hashes` are added to script-src.
[[nodiscard]] std::string content_security_policy(const Endpoints& endpoints,
                                                  const std::vector<std::string_view>& script_hashes);

/// The whole shell configuration: window "main", policy, embedded files.
[[nodiscard]] shell::ShellConfig build_shell_config(const Endpoints& endpoints);

}  // namespace skarvel
