// One instance per user: a lock file and a Unix socket in the per-user runtime folder.
// A later launch that finds the lock taken hands "cwd|arg0|arg1|..." over the socket and
// waits for a one-byte acknowledgement; the first instance answers from the GLib main loop.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::shell::single_instance {

struct Names {
  std::filesystem::path lock;    // <dir>/<app id>-si.lock
  std::filesystem::path socket;  // <dir>/<app id>-si.sock
};
[[nodiscard]] Names names(const std::filesystem::path& dir, std::string_view app_id);

/// One received hand-over.
struct HandOver {
  std::string cwd;
  std::vector<std::string> args;
};

/// The longest hand-over that the running instance reads.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

/// "cwd|arg0|arg1|..." (the arguments joined by "|"), at most `max_bytes` long: the arguments
/// that would pass it are left out, whole, from the first one that does not fit (the program
/// path and a link come first, so the running instance is still brought forward).
[[nodiscard]] std::string encode(const std::string& cwd, const std::vector<std::string>& args,
                                 std::size_t max_bytes = kMaxMessageBytes);
/// Invalid UTF-8 replaced, split at every "|": the first piece is the folder, the rest the
/// arguments (so an argument holding "|" arrives as two).
[[nodiscard]] HandOver decode(std::string_view bytes);

enum class Outcome {
  First,       // this process holds the lock and listens on the socket
  HandedOver,  // another instance answered the connection: this launch exits 0, even when the
               // message was refused or cut on the way (it never becomes a second instance)
  Separate,    // the lock is held but nobody listens (first still starting, or no folder)
};

struct Claim {
  Outcome outcome = Outcome::Separate;
  int lock_fd = -1;    // First only; kept for the life of the process
  int listen_fd = -1;  // First only; non-blocking, close-on-exec
};

/// Takes the lock, or hands `message` to the instance that holds it and waits at most
/// `ack_wait` for its acknowledgement. Once the connection is made the launch counts as handed
/// over, whatever becomes of the message (unacknowledged in time, refused, cut). Every
/// descriptor is close-on-exec. noexcept.
[[nodiscard]] Claim claim(const Names& names, std::string_view message,
                          std::chrono::milliseconds ack_wait) noexcept;

struct Limits {
  std::size_t max_bytes = kMaxMessageBytes;
  std::chrono::milliseconds read_timeout{2000};
};

/// Serves the socket on the default GLib main context: accepts, refuses peers of another
/// user (SO_PEERCRED), reads one bounded message in bounded time, calls `handler` on the
/// main loop, then acknowledges. A peer that sends too much or too slowly is dropped.
/// Returns the GLib source id of the watch (0 for a negative descriptor).
unsigned watch(int listen_fd, std::function<void(HandOver)> handler, Limits limits = {});

}  // namespace skarvel::shell::single_instance
