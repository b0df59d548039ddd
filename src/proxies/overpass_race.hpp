// The race of the Overpass relay: attempts started one after the other, a new one joining
// when the previous one fails or stays silent for the stagger delay; outcomes are taken in
// the order they arrive.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace skarvel::proxies {

struct Outcome {
  bool ok = false;
  int status = 0;  // of a failure
  std::string text;
};

/// One attempt (by index): its outcome, or nothing when it was abandoned.
using Attempt = std::function<boost::asio::awaitable<std::optional<Outcome>>(std::size_t index)>;

/// Runs attempts 0 .. names.size()-1 (names are for log lines). Returns the first success,
/// else the failure that arrived last, else nothing (no attempt, or none gave an outcome).
/// An attempt that ends without an outcome (an exception, logged under "[overpass proxy]",
/// or a cancellation of its own) lets the next one start at once. When the race ends,
/// however it ends, the attempts still running are cancelled. Cancelling the caller throws
/// operation_aborted. Runs on the caller's executor, which must be a strand or single thread.
boost::asio::awaitable<std::optional<Outcome>> race_attempts(std::vector<std::string> names,
                                                             std::chrono::milliseconds stagger, Attempt attempt);

}  // namespace skarvel::proxies
