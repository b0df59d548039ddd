/*
 * Receives position datagrams over UDP and answers with the newest accepted one. start() binds a
 * socket and spawns a coroutine that parses each datagram and records it in a cell; status() reads
 * that cell, and stop() closes the socket and waits for the coroutine to end. One asynchronous
 * lock serialises these three, while a plain mutex guards the cell between the coroutine and
 * status(). Task and cell are held by shared pointers, so the coroutine can outlive the receiver
 * that started it.
 */
#include "simulation/receiver.hpp"

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "simulation/async_lock.hpp"
#include "simulation/xgps.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <system_error>

namespace skarvel::simulation {
namespace {

using udp = asio::ip::udp;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kReceiveBuffer = 65536;

// The last accepted position of one socket, with its receive data.
struct SimulationFix {
  Clock::time_point received_at;
  SimulationPosition position;
  std::uint64_t sequence = 0;
  asio::ip::address sender;
};

// Made anew, empty, for every socket opened: the last fix never outlives its receiver.
struct LastFixCell {
  std::mutex mutex;
  std::optional<SimulationFix> fix;
};

// One receive task and its socket; `ended` is set once the task has closed the socket.
struct ReceiveTask {
  explicit ReceiveTask(asio::io_context& io) : socket(io) {}
  udp::socket socket;
  // Written by the completion handler, which does not take the asynchronous lock, hence atomic.
  std::atomic<bool> finished{false};
  AsyncEvent ended;
};

// Steps 5 to 8 of a kept datagram: the sender rule, the sequence, the new fix.
void record(LastFixCell& cell, const SimulationPosition& position, const asio::ip::address& sender,
            const std::function<Clock::time_point()>& clock) {
  std::lock_guard lock(cell.mutex);
  const auto now = clock();
  std::uint64_t sequence = 1;
  if (cell.fix) {
    const auto& last = *cell.fix;
    // Only the address is compared, so a simulator that comes back on another source port is still
    // the same sender.
    if (last.sender != sender) {
      // The clock comes from the options and may not advance, so a backward step counts as no
      // time. Another sender is refused after 4.9 s of silence (4 whole seconds) and accepted
      // after 5.0 s.
      const auto elapsed = now > last.received_at ? now - last.received_at : Clock::duration::zero();
      if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) < kSenderHold) return;
    }
    // The count carries on when the sender changes, and stays at the maximum instead of wrapping
    // to 0.
    sequence = last.sequence == std::numeric_limits<std::uint64_t>::max() ? last.sequence : last.sequence + 1;
  }
  cell.fix = SimulationFix{now, position, sequence, sender};
}

asio::awaitable<void> run_simulation_receiver(std::shared_ptr<ReceiveTask> task, std::shared_ptr<LastFixCell> cell,
                                              std::function<Clock::time_point()> clock) {
  auto buffer = std::make_unique<std::uint8_t[]>(kReceiveBuffer);  // zero-filled
  for (;;) {
    udp::endpoint from;
    auto [ec, n] = co_await task->socket.async_receive_from(asio::buffer(buffer.get(), kReceiveBuffer), from,
                                                            asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    // Closing the socket also lands here, as an aborted receive; this is how stop() ends the loop.
    if (ec) break;
    // The buffer is far larger than the limit, so a long datagram shows a length above 1024 and is
    // dropped, rather than being cut to a prefix that might still parse.
    if (n > kMaxDatagram) continue;
    auto position = parse_xgps_datagram({buffer.get(), n});
    if (!position) continue;
    record(*cell, *position, from.address(), clock);
  }
}

// A UDP socket, close-on-exec, bound to address:port. Throws CommandError with the system's text.
int bind_udp(const std::string& address, std::uint16_t port) {
  auto fail = [](int err) { return CommandError("simulation_bind: " + std::system_category().message(err)); };
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // inet_pton returns 0 for malformed text without setting errno, so the error code is given
  // explicitly.
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) throw fail(EINVAL);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw fail(errno);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    // Saved first, because close() may overwrite errno.
    int err = errno;
    ::close(fd);
    throw fail(err);
  }
  return fd;
}

// Asks the system for the port really bound, which differs from the option when that is 0. Gives 0
// if the query fails.
std::uint16_t local_port(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

}  // namespace

struct SimulationReceiver::Impl {
  ReceiverOptions options;
  AsyncMutex mutex;
  // The running receiver: its task and the cell the task writes.
  std::shared_ptr<ReceiveTask> task;
  std::shared_ptr<LastFixCell> cell;
  // Atomic because bound_port() reads it without the lock.
  std::atomic<std::uint16_t> port{0};
};

SimulationReceiver::SimulationReceiver(ReceiverOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
}

// The state lives as long as the process; a receiver dropped earlier (tests) leaves its task
// to end with its socket.
SimulationReceiver::~SimulationReceiver() {
  // The close is posted to the socket's executor because a socket must not be used from two
  // threads at once. The captured pointer keeps the socket alive until then.
  if (auto task = impl_->task)
    asio::post(task->socket.get_executor(), [task] {
      boost::system::error_code ignored;
      task->socket.close(ignored);
    });
}

std::uint16_t SimulationReceiver::bound_port() const noexcept { return impl_->port.load(); }

asio::awaitable<void> SimulationReceiver::start() {
  // This copy keeps the state alive while the coroutine is suspended, even if the receiver is
  // destroyed. It is declared before the guard so that the guard unlocks the mutex before the
  // state can go.
  auto impl = impl_;
  auto guard = co_await impl->mutex.lock();
  if (impl->task && !impl->task->finished.load()) co_return;
  impl->task.reset();  // an ended task: its socket is already closed
  impl->cell.reset();

  // If this throws, the old task is already dropped, so status() reports idle rather than a
  // receive failure.
  const int fd = bind_udp(impl->options.address, impl->options.port);
  impl->port = local_port(fd);
  auto& io = Runtime::get().io();
  auto task = std::make_shared<ReceiveTask>(io);
  boost::system::error_code ec;
  task->socket.assign(udp::v4(), fd, ec);
  // The socket owns the descriptor only once assign succeeds; until then it must be closed by
  // hand.
  if (ec) {
    ::close(fd);
    throw CommandError("simulation_bind: " + ec.message());
  }
  auto cell = std::make_shared<LastFixCell>();
  // Runs whether the coroutine returned or threw. The socket is closed before the event is set, so
  // whoever waits on the event can bind the same port again.
  asio::co_spawn(io, run_simulation_receiver(task, cell, impl->options.clock), [task](std::exception_ptr) {
    boost::system::error_code ignored;
    task->socket.close(ignored);
    task->finished = true;
    task->ended.set();
  });
  impl->task = std::move(task);
  impl->cell = std::move(cell);
}

asio::awaitable<std::optional<SimulationStatus>> SimulationReceiver::status() {
  auto impl = impl_;
  auto guard = co_await impl->mutex.lock();
  if (!impl->task) co_return std::nullopt;
  // stop() empties the pointer under the same lock, so a finished task still held here ended by
  // itself. The error repeats on each call until start() or stop() clears the task.
  if (impl->task->finished.load()) throw CommandError("simulation_receive_failed");
  // Taken after the last suspension: a std::mutex must be unlocked by the thread that locked it,
  // and a coroutine may resume on another.
  std::lock_guard cell_lock(impl->cell->mutex);
  const auto& fix = impl->cell->fix;
  if (!fix) co_return std::nullopt;
  const auto now = impl->options.clock();
  // Stays 0 if the clock has not passed the fix; a difference of -1 ms cast to unsigned would read
  // as 18446744073709551615.
  std::uint64_t age_ms = 0;
  if (now > fix->received_at) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - fix->received_at).count();
    age_ms = static_cast<std::uint64_t>(ms);
  }
  const auto& p = fix->position;
  co_return SimulationStatus{p.latitude, p.longitude, p.altitude, p.track, p.speed, age_ms, fix->sequence};
}

asio::awaitable<void> SimulationReceiver::stop() {
  auto impl = impl_;
  auto guard = co_await impl->mutex.lock();
  auto task = std::move(impl->task);
  impl->cell.reset();
  if (!task) co_return;
  // Closing the socket on the task's own thread ends the pending receive (or the next one).
  asio::post(task->socket.get_executor(), [task] {
    boost::system::error_code ignored;
    task->socket.close(ignored);
  });
  // The lock is held through this wait, so a queued start() cannot bind before the old socket is
  // closed. The event stays set, so a task that ended earlier does not block here.
  co_await task->ended.wait();
}

std::string simulation_status_json(const SimulationStatus& s) {
  std::string out = "{";
  auto member = [&out](std::string_view key, const boost::json::value& v) {
    // A size of 1 is the opening brace alone, so the first member gets no comma.
    if (out.size() > 1) out += ',';
    json::append_string(out, key);
    out += ':';
    json::append(out, v);
  };
  member("latitude", s.latitude);
  member("longitude", s.longitude);
  member("altitude", s.altitude);
  member("heading", s.heading);
  member("speed", s.speed);
  member("ageMs", s.age_ms);
  member("sequence", s.sequence);
  out += '}';
  return out;
}

}  // namespace skarvel::simulation
