// Diagnostic report files in the folder "skarvel-debug" of the per-user temporary folder.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel::issue_report {

inline constexpr std::size_t kMaxReportBytes = 4194304;
inline constexpr const char* kDebugFolder = "skarvel-debug";

/// The refusal text of a report name (already trimmed), or nothing when it is accepted.
[[nodiscard]] std::optional<std::string> check_report_name(std::string_view trimmed);

/// Writes `content` as `name` in `temp_dir`/skarvel-debug (made 0700; refused when it is a
/// link or belongs to another user) and answers the file's path. An ordinary file of that
/// name is replaced; a directory or a link is refused. Throws std::runtime_error with the
/// French text or the system's.
[[nodiscard]] std::string write_debug_report(const std::filesystem::path& temp_dir, std::string_view name,
                                             std::string_view content);

}  // namespace skarvel::issue_report
