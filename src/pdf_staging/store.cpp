/*
 * Keeps PDF documents in memory between their upload and their saving. Entries sit in one queue in
 * order of staging, and every access to it takes the store's mutex. The class receives the time
 * from its caller, while the two free functions at the end apply it to a single process-wide store
 * with the steady clock.
 */
#include "pdf_staging/store.hpp"

#include <algorithm>

namespace skarvel::pdf_staging {
namespace {

// Exactly 600 s counts as expired. An entry stamped later than now counts as fresh; this can
// happen when two threads read the clock before waiting for the lock.
bool expired(const StagedPdf& e, PdfStagingStore::TimePoint now) noexcept {
  return now > e.created && now - e.created >= kStagedPdfTimeToLive;
}

PdfStagingStore& process_store() {
  static PdfStagingStore store;
  return store;
}

}  // namespace

std::uint64_t PdfStagingStore::stage(std::string bytes, TimePoint now) {
  std::deque<StagedPdf> dropped;  // freed after the lock is released
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (expired(*it, now)) {
      dropped.push_back(std::move(*it));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  // Entries are appended at the back, so the front is the oldest: with 4 held, one goes and the
  // append below brings the count back to 4.
  while (entries_.size() > kMaxStagedPdfs - 1) {
    dropped.push_back(std::move(entries_.front()));
    entries_.pop_front();
  }
  const std::uint64_t id = next_id_++;
  entries_.push_back(StagedPdf{std::move(bytes), now, id});
  return id;
}

std::optional<std::string> PdfStagingStore::take(std::uint64_t id, TimePoint now) {
  std::optional<StagedPdf> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [id](const StagedPdf& e) { return e.id == id; });
    if (it == entries_.end()) return std::nullopt;
    entry = std::move(*it);
    entries_.erase(it);
  }
  // The entry is already out of the queue and local here, so the check needs no lock.
  if (expired(*entry, now)) return std::nullopt;
  return std::move(entry->bytes);
}

std::vector<std::uint64_t> PdfStagingStore::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> out;
  for (const auto& e : entries_) out.push_back(e.id);
  return out;
}

std::uint64_t stage_pdf(std::string bytes) {
  return process_store().stage(std::move(bytes), std::chrono::steady_clock::now());
}

std::optional<std::string> take_staged_pdf(std::uint64_t id) {
  return process_store().take(id, std::chrono::steady_clock::now());
}

}  // namespace skarvel::pdf_staging
