// Staged PDF documents, in memory only: at most 4, each for 600 s, each taken once.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace skarvel::pdf_staging {

inline constexpr std::chrono::seconds kStagedPdfTimeToLive{600};
inline constexpr std::size_t kMaxStagedPdfs = 4;
/// Request body limit of the staging route (256 MiB).
inline constexpr std::size_t kPdfStagingBodyLimit = 268'435'456;

struct StagedPdf {
  std::string bytes;  // the whole document
  std::chrono::steady_clock::time_point created;
  std::uint64_t id = 0;
};

class PdfStagingStore {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  /// Sweeps entries 600 s old or older, evicts the oldest down to 3, appends the document and
  /// returns its number (1, 2, ... never reused).
  std::uint64_t stage(std::string bytes, TimePoint now);
  /// Removes the entry of that number and hands its bytes over; nothing when there is none
  /// or when it is 600 s old or older (it is removed all the same).
  [[nodiscard]] std::optional<std::string> take(std::uint64_t id, TimePoint now);
  /// The numbers held, oldest first.
  [[nodiscard]] std::vector<std::uint64_t> ids() const;

 private:
  mutable std::mutex mutex_;
  std::deque<StagedPdf> entries_;
  std::uint64_t next_id_ = 1;
};

/// Stages in the process-wide store at the current monotonic time.
[[nodiscard]] std::uint64_t stage_pdf(std::string bytes);
/// Takes from the process-wide store at the current monotonic time.
[[nodiscard]] std::optional<std::string> take_staged_pdf(std::uint64_t id);

}  // namespace skarvel::pdf_staging
