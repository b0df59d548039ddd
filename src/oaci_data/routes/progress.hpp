// The progress reporter of one installation: shared counters, the 150 ms throttle and the
// payload of "skarvel:oaci-data-progress".
#pragma once
#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace skarvel::oaci_data {

inline constexpr const char* kProgressEvent = "skarvel:oaci-data-progress";
using EmitFn = std::function<void(const std::string& event, const boost::json::value& payload)>;

/// Copies share every counter (reference counted).
class OaciProgressReporter {
 public:
  /// Emits nothing.
  OaciProgressReporter(EmitFn emit, std::string country, std::uint64_t total, std::uint64_t bytes_total);

  /// Emits one event unless unforced and within 150 ms of the last one. Never throws.
  void emit(bool forced) const noexcept;
  /// One planned file finished: its label recorded, `done` + 1, then a forced emission.
  void finish_item(const std::string& label) const noexcept;
  /// Bytes received (or found already on disk), then an unforced emission; 0 does nothing.
  void add_bytes(std::uint64_t n) const noexcept;
  /// Takes back the bytes of an attempt that starts over (never below 0), then a forced emission.
  void withdraw_bytes(std::uint64_t n) const noexcept;

  /// The payload as it would be sent now.
  [[nodiscard]] boost::json::object payload() const;
  [[nodiscard]] std::uint64_t bytes() const noexcept { return state_->bytes.load(); }

 private:
  struct State {
    EmitFn emit;
    std::string country;
    std::uint64_t total = 0, bytes_total = 0;
    std::atomic<std::uint64_t> done{0}, bytes{0};
    std::mutex label_mutex;
    std::optional<std::string> label;
    std::mutex instant_mutex;
    std::chrono::steady_clock::time_point last;
  };
  std::shared_ptr<State> state_;
};

}  // namespace skarvel::oaci_data
