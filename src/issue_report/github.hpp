// The direct mode of development builds: issues and screenshots straight to the GitHub REST API.
#pragma once
#include "issue_report/issue_report.hpp"

#include <variant>

namespace skarvel::issue_report {

inline constexpr const char* kDefaultRepo = "skarvel-app/skarvel";
inline constexpr const char* kDefaultAssetBranch = "issue-assets";
inline constexpr const char* kTokenEnv = "SKARVEL_GITHUB_TOKEN";
inline constexpr const char* kTokenFile = "github-token";

struct DirectIssueConfig {
  std::string repository, token, token_source, asset_branch;
  std::string api_base, web_base;  // GitHub API and web site, https
};

/// true in a development build (SKARVEL_DEV_BUILD).
[[nodiscard]] bool dev_build() noexcept;

/// The repository setting: trimmed; "owner/name" of letters, digits, ".", "-", "_" (neither part
/// "." or ".."), else the built-in default.
[[nodiscard]] std::string repository_setting(std::string_view raw);
/// The assets branch setting: trimmed; a valid Git branch name without "..", not beginning
/// with "/", else "issue-assets".
[[nodiscard]] std::string asset_branch_setting(std::string_view raw);

/// The token from SKARVEL_GITHUB_TOKEN, else from the file "github-token" of the user's
/// configuration folder (a plain file of this user, mode 0600 at most, never a link); the
/// source text, or an error text.
struct FoundToken {
  std::string token, source;
};
[[nodiscard]] std::variant<FoundToken, std::string> find_github_token();

/// The direct-mode configuration, or the error text (always kReleaseBuildText when
/// `development` is false). `token` nothing: looked up with find_github_token.
[[nodiscard]] std::variant<DirectIssueConfig, std::string> direct_config(
    const Endpoints& endpoints, bool development, std::optional<FoundToken> token = std::nullopt);

/// The Markdown body of an issue.
[[nodiscard]] std::string build_issue_body(const IssueReport& report, const std::string& reporter,
                                           const std::optional<std::string>& screenshot_url,
                                           const std::optional<std::string>& screenshot_error);

/// Each "/"-separated segment percent-encoded (RFC 3986 unreserved characters kept).
[[nodiscard]] std::string encode_path(std::string_view path);

/// Commits the screenshot (Base64 PNG) to the assets branch; answers its raw address. Throws
/// std::runtime_error with the French text.
[[nodiscard]] boost::asio::awaitable<std::string> upload_issue_screenshot(HttpClient& http,
                                                                         const DirectIssueConfig& config,
                                                                         const std::string& screenshot_base64);

/// Submission in direct mode. Throws std::runtime_error with the French text.
[[nodiscard]] boost::asio::awaitable<IssueReportResult> submit_direct(HttpClient& http, AppDb* db,
                                                                     const DirectIssueConfig& config,
                                                                     const IssueReport& report,
                                                                     std::optional<std::string> screenshot,
                                                                     std::optional<std::string> screenshot_error);

}  // namespace skarvel::issue_report
