// Issue reports (through the backend's relay, or straight to GitHub in development builds),
// screen capture, diagnostic report files and the tuning stash.
#pragma once
#include "core/endpoints.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace skarvel {
class AppContext;
class AppDb;
class CommandTable;
class HttpClient;
}  // namespace skarvel

namespace skarvel::issue_report {

namespace bj = boost::json;

/// submit_issue_report, github_issue_report_status, capture_screenshot, write_debug_report,
/// stash_tuning_defaults.
void register_issue_report_commands(CommandTable& table);

/// The HTTP client of the direct mode, when registered (tests give one trusting their CA);
/// else the shared client.
struct IssueReportClient {
  std::shared_ptr<HttpClient> http;
};

/// The argument `report` of submit_issue_report.
struct IssueReport {
  std::string kind, title, description;
  bool include_screenshot = false;
  bj::value context;
};

/// The answer of submit_issue_report.
struct IssueReportResult {
  std::string issue_url;
  std::optional<std::string> screenshot_url, screenshot_error;
};
[[nodiscard]] bj::value result_json(const IssueReportResult& r);

inline constexpr const char* kReleaseBuildText = "mode GitHub direct réservé aux builds de développement";
inline constexpr const char* kNoIssueUrlText = "réponse du relais sans URL d'issue";
inline constexpr const char* kRelayPath = "issues/report";
inline constexpr std::chrono::seconds kRelayTimeout{90};

/// Files the report through the relay (POST {site}/issues/report with the bearer token, one
/// renewal on a 401). Throws account::AccountError.
[[nodiscard]] boost::asio::awaitable<IssueReportResult> submit_through_relay(
    const AppContext& ctx, AppDb& db, const IssueReport& report, std::optional<std::string> screenshot,
    std::optional<std::string> screenshot_error);

}  // namespace skarvel::issue_report
