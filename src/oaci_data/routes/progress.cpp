/*
 * Counts the files and bytes of one installation and sends them out as events. Changes to the
 * counters end in emit, which applies the throttle and then sends what payload gathers. The
 * counters are atomics, while the label and the last emission time each have their own mutex.
 */
#include "oaci_data/routes/progress.hpp"

namespace skarvel::oaci_data {

OaciProgressReporter::OaciProgressReporter(EmitFn emit, std::string country, std::uint64_t total,
                                           std::uint64_t bytes_total)
    : state_(std::make_shared<State>()) {
  state_->emit = std::move(emit);
  state_->country = std::move(country);
  state_->total = total;
  state_->bytes_total = bytes_total;
  // Counting from now drops unforced emissions during the first 150 ms.
  state_->last = std::chrono::steady_clock::now();
}

boost::json::object OaciProgressReporter::payload() const {
  std::optional<std::string> label;
  {
    std::lock_guard lock(state_->label_mutex);
    label = state_->label;
  }
  boost::json::object o;
  o["country"] = state_->country;
  o["phase"] = "distribution";
  o["done"] = state_->done.load();
  o["total"] = state_->total;
  o["label"] = "Téléchargement des données cartographiques";
  // Capped, so 120 bytes counted against a total of 100 are sent as 100.
  o["bytesDone"] = std::min(state_->bytes.load(), state_->bytes_total);
  o["bytesTotal"] = state_->bytes_total;
  if (label) o["completedLabel"] = *label;
  return o;
}

void OaciProgressReporter::emit(bool forced) const noexcept {
  try {
    {
      std::lock_guard lock(state_->instant_mutex);
      const auto now = std::chrono::steady_clock::now();
      if (!forced && now - state_->last < std::chrono::milliseconds(150)) return;
      // Forced emissions move the instant too, which delays the next unforced one. The lock ends
      // before the callback runs.
      state_->last = now;
    }
    if (state_->emit) state_->emit(kProgressEvent, payload());
  } catch (...) {
    // A failed emission is ignored; the installation goes on.
  }
}

void OaciProgressReporter::finish_item(const std::string& label) const noexcept {
  try {
    // This lock must end before emit, since payload takes the same non-recursive mutex.
    std::lock_guard lock(state_->label_mutex);
    state_->label = label;
  } catch (...) {
  }
  state_->done.fetch_add(1);
  emit(true);
}

void OaciProgressReporter::add_bytes(std::uint64_t n) const noexcept {
  if (n == 0) return;
  state_->bytes.fetch_add(n);
  emit(false);
}

void OaciProgressReporter::withdraw_bytes(std::uint64_t n) const noexcept {
  std::uint64_t cur = state_->bytes.load();
  // A failed exchange reloads cur, so the subtraction is redone on the fresh value; 100 less 150
  // gives 0.
  while (!state_->bytes.compare_exchange_weak(cur, cur > n ? cur - n : 0)) {
  }
  emit(true);
}

}  // namespace skarvel::oaci_data
