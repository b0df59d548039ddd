// The simulator's UDP receiver: one socket opened on demand, a receive task on the runtime
// keeping the last accepted position, and the status read by the front end.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace skarvel::simulation {

inline constexpr std::uint16_t kSimulationPort = 49002;
/// Datagrams longer than this are ignored.
inline constexpr std::size_t kMaxDatagram = 1024;
/// A new sender takes over once the current one has been silent this long.
inline constexpr std::chrono::seconds kSenderHold{5};

struct ReceiverOptions {
  std::string address = "0.0.0.0";  // IPv4 address text; every interface by default
  std::uint16_t port = kSimulationPort;  // 0: any free port (tests)
  /// The monotonic clock (tests give their own).
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

/// What simulation_status answers, in its key order.
struct SimulationStatus {
  double latitude = 0, longitude = 0, altitude = 0, heading = 0, speed = 0;
  std::uint64_t age_ms = 0;
  std::uint64_t sequence = 0;
};

/// The JSON object {latitude, longitude, altitude, heading, speed, ageMs, sequence}, in that order.
[[nodiscard]] std::string simulation_status_json(const SimulationStatus& s);

/// The shared state `SimulationReceiver`: idle, receiving, or ended after a receive error.
/// Start, status and stop are serialised by one asynchronous lock.
class SimulationReceiver {
 public:
  explicit SimulationReceiver(ReceiverOptions options = {});
  ~SimulationReceiver();
  SimulationReceiver(const SimulationReceiver&) = delete;
  SimulationReceiver& operator=(const SimulationReceiver&) = delete;

  /// Opens the socket and starts the receive task, unless a task is running. Throws
  /// CommandError "simulation_bind: <system text>" when the socket cannot be bound.
  boost::asio::awaitable<void> start();
  /// The last position, or nothing (idle, or no datagram accepted yet). Throws CommandError
  /// "simulation_receive_failed" when the receive task has ended.
  boost::asio::awaitable<std::optional<SimulationStatus>> status();
  /// Stops the task and returns once its socket is closed; nothing when idle.
  boost::asio::awaitable<void> stop();

  /// The port of the last socket bound (tests bind port 0).
  [[nodiscard]] std::uint16_t bound_port() const noexcept;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace skarvel::simulation
