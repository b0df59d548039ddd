/*
 * Drives a SimulationReceiver with real UDP datagrams over loopback and checks the fix, sequence
 * number and age that its status reports. A Sender puts a datagram on the wire, the receiver takes
 * it in on the runtime, and await_sequence polls until it has arrived, while the test thread
 * blocks on each coroutine through run. A ManualClock supplies the time where a test depends on
 * ages or on the five-second sender rule, and a fix must be awaited before that clock moves, or it
 * could be stamped with the later time. The last test takes the same path through the command
 * dispatcher.
 */
#include "app/assembly.hpp"
#include "core/dispatch.hpp"
#include "core/app_context.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "simulation/receiver.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

namespace skarvel::simulation {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Blocks the calling thread until the coroutine ends. The future's get() rethrows what the
// coroutine threw, which is how the tests below catch CommandError from start and status. Call it
// from the test thread, not from a coroutine: there it would hold a runtime thread that the
// awaited work may need.
template <class T>
T run(asio::awaitable<T> a) {
  return asio::co_spawn(Runtime::get().executor(), std::move(a), asio::use_future).get();
}

// A monotonic clock that moves only when the test says so.
struct ManualClock {
  // Atomic because the test thread writes it while the receiver may read the clock on a runtime
  // thread.
  std::atomic<std::int64_t> ns{0};
  const Clock::time_point base = Clock::now();
  // The time is an offset from base, not a step: set(4.9s) followed by set(9.9s) moves the clock
  // by 5.0 s.
  void set(std::chrono::duration<double> t) { ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t).count(); }
  std::function<Clock::time_point()> fn() {
    // Captures this, so the ManualClock must outlive the receiver that uses it; the tests declare
    // it first so that it is destroyed last.
    return [this] { return base + std::chrono::nanoseconds(ns.load()); };
  }
};

// A UDP socket bound to a loopback address, sending datagrams to the receiver's port.
class Sender {
 public:
  // The port is left at 0, so the kernel picks one: two Senders on the same address differ only in
  // their source port.
  explicit Sender(const char* address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    // A fatal ASSERT cannot be used in a constructor, so a failed bind is recorded and the test
    // goes on.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) ADD_FAILURE() << "bind " << address;
  }
  ~Sender() { ::close(fd_); }
  void send(std::uint16_t port, const std::string& datagram) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // A failed ASSERT returns from send only; the calling test continues and is marked as failed.
    ASSERT_EQ(::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
  }

 private:
  int fd_ = -1;
};

// to_string writes six decimals, so fix(45) gives "XGPSTest,2.35,45.000000,300,90,50".
// Whole-number latitudes therefore come back exactly and can be compared with EXPECT_EQ, and each
// one identifies its datagram.
std::string fix(double lat) { return "XGPSTest,2.35," + std::to_string(lat) + ",300,90,50"; }

// Waits until the receiver holds the fix of that sequence number.
SimulationStatus await_sequence(SimulationReceiver& r, std::uint64_t sequence) {
  // 400 polls with 5 ms pauses wait for about two seconds before giving up.
  for (int i = 0; i < 400; ++i) {
    auto s = run(r.status());
    // A later fix also ends the wait, so callers that must prove a datagram was ignored check the
    // exact sequence as well.
    if (s && s->sequence >= sequence) return *s;
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "no fix " << sequence;
  return {};
}

// Binding to port 0 makes the kernel choose; getsockname reads the choice back. The socket is
// closed before returning because callers need a port with nothing bound to it.
std::uint16_t free_udp_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// The descriptor of this process's UDP socket bound to `port`, or -1.
int socket_on_port(std::uint16_t port) {
  // Looks through the process's own descriptor table, so the tests can check the receiver's socket
  // without an accessor for it. The descriptor returned still belongs to the receiver and must not
  // be closed by the caller.
  DIR* d = ::opendir("/proc/self/fd");
  int found = -1;
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    int fd = std::atoi(e->d_name);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int type = 0;
    socklen_t tlen = sizeof type;
    // getsockname fails on descriptors that are not sockets, which drops files and the directory
    // itself. The SO_TYPE check is needed because a TCP socket may hold the same port number.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET &&
        ntohs(sa.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) == 0 && type == SOCK_DGRAM)
      found = fd;
  }
  if (d) ::closedir(d);
  return found;
}

// Port 0 lets the kernel choose, so tests using it read bound_port() after start. Without a
// ManualClock the default clock of the options stays in place.
ReceiverOptions loopback(ManualClock* clock = nullptr, std::uint16_t port = 0) {
  ReceiverOptions o;
  o.address = "127.0.0.1";
  o.port = port;
  if (clock) o.clock = clock->fn();
  return o;
}

TEST(SimulationReceiver, StartStatusStopLifecycle) {
  ManualClock clock;
  SimulationReceiver r(loopback(&clock));
  EXPECT_FALSE(run(r.status()));  // before start
  run(r.start());
  const auto port = r.bound_port();
  ASSERT_NE(port, 0);
  EXPECT_FALSE(run(r.status()));  // no datagram yet

  // The socket is close-on-exec.
  int fd = socket_on_port(port);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);

  Sender a("127.0.0.1");
  // The line ending is accepted, and the track of 360 comes back as heading 0 in the JSON below.
  a.send(port, "XGPSMySim,2.3522,48.8566,762.0,360,51.4\r\n");
  auto s = await_sequence(r, 1);
  EXPECT_EQ(simulation_status_json(s),
            R"({"latitude":48.8566,"longitude":2.3522,"altitude":762,"heading":0,"speed":51.4,"ageMs":0,"sequence":1})");
  clock.set(2.5s);
  EXPECT_EQ(run(r.status())->age_ms, 2500u);

  // A second start keeps the socket and the numbering.
  run(r.start());
  EXPECT_EQ(r.bound_port(), port);
  a.send(port, fix(45));
  EXPECT_EQ(await_sequence(r, 2).latitude, 45);
  // The second fix was taken in at 2.5 s on the manual clock, so its age starts again from 0
  // although the clock has not moved back.
  EXPECT_EQ(run(r.status())->age_ms, 0u);

  // Stop frees the port before it answers; a restart numbers from 1 again.
  run(r.stop());
  EXPECT_FALSE(run(r.status()));
  EXPECT_EQ(socket_on_port(port), -1);
  run(r.stop());  // idle: nothing to do
  run(r.start());
  EXPECT_FALSE(run(r.status()));
  // The port is read again because a restart on port 0 may be given another number.
  a.send(r.bound_port(), fix(46));
  s = await_sequence(r, 1);
  EXPECT_EQ(s.sequence, 1u);
  EXPECT_EQ(s.latitude, 46);
  run(r.stop());
}

TEST(SimulationReceiver, KeepsDatagramsUpTo1024BytesAndIgnoresBadOnes) {
  SimulationReceiver r(loopback());
  run(r.start());
  const auto port = r.bound_port();
  Sender a("127.0.0.1");
  // Pads the name so that the datagram has exactly the wanted size. For 1024 bytes and latitude 10
  // the tail takes 29 bytes and the prefix 4, which leaves 991 letters.
  auto sized = [](std::size_t total, double lat) {
    std::string tail = "," + std::to_string(2.0) + "," + std::to_string(lat) + ",300,90,50";
    return "XGPS" + std::string(total - 4 - tail.size(), 'n') + tail;
  };
  ASSERT_EQ(sized(1024, 10).size(), 1024u);
  a.send(port, sized(1024, 10));
  EXPECT_EQ(await_sequence(r, 1).latitude, 10);
  // Cut to 1024 bytes, this would still read as a valid fix with speed 5 instead of 50, so the
  // excess length itself has to be noticed.
  a.send(port, sized(1025, 11));                      // too long
  a.send(port, "XGPSMySim,2.35,48.85,300,90");       // malformed
  a.send(port, "XGPSMySim,2.35,48.85,300,90,-1");    // negative speed
  // Sent last from the same socket, this fix shows that the three before it were passed over: had
  // one been counted, sequence 2 would not belong to latitude 12.
  a.send(port, fix(12));
  auto s = await_sequence(r, 2);
  EXPECT_EQ(s.sequence, 2u);
  EXPECT_EQ(s.latitude, 12);
  run(r.stop());
}

TEST(SimulationReceiver, ANewSenderTakesOverAfterFiveSilentSeconds) {
  ManualClock clock;
  SimulationReceiver r(loopback(&clock));
  run(r.start());
  const auto port = r.bound_port();
  // a1 and a2 share a host and differ in port, while b is another host: the sender is identified
  // by address alone.
  Sender a1("127.0.0.1"), a2("127.0.0.1"), b("127.0.0.2");

  a1.send(port, fix(1));
  EXPECT_EQ(await_sequence(r, 1).latitude, 1);

  clock.set(4.9s);
  b.send(port, fix(2));   // 4.9 s after A: ignored
  a2.send(port, fix(3));  // the same host from another port: the same sender
  // Waiting here also fixes the moment of A's last fix at 4.9 s, from which the next silence is
  // measured.
  auto s = await_sequence(r, 2);
  EXPECT_EQ(s.sequence, 2u);
  EXPECT_EQ(s.latitude, 3);

  // 9.9 - 4.9 is exactly the limit, so the takeover includes the boundary.
  clock.set(9.9s);        // 5.0 s after A's last fix
  b.send(port, fix(4));
  s = await_sequence(r, 3);
  EXPECT_EQ(s.sequence, 3u);
  EXPECT_EQ(s.latitude, 4);

  // B was heard at 9.9 s, only 0.1 s earlier, so A cannot take the place back yet.
  clock.set(10.0s);
  a1.send(port, fix(5));  // A is now the one ignored
  b.send(port, fix(6));
  s = await_sequence(r, 4);
  EXPECT_EQ(s.sequence, 4u);
  EXPECT_EQ(s.latitude, 6);
  run(r.stop());
}

TEST(SimulationReceiver, BindFailuresAndConcurrentStarts) {
  const auto port = free_udp_port();
  {
    // Holds the port for the whole block, so the receiver's bind must fail.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    SimulationReceiver r(loopback(nullptr, port));
    try {
      run(r.start());
      ADD_FAILURE() << "bound a port in use";
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()), "simulation_bind: Address already in use");
    }
    EXPECT_FALSE(run(r.status()));  // nothing registered
    ::close(fd);
  }
  // Two starts at once bind one socket: without the lock the second would find the port taken.
  SimulationReceiver r(loopback(nullptr, port));
  // Both coroutines are spawned before either is waited for, so that they can overlap; run would
  // finish the first before starting the second.
  auto one = asio::co_spawn(Runtime::get().io(), r.start(), asio::use_future);
  auto two = asio::co_spawn(Runtime::get().io(), r.start(), asio::use_future);
  EXPECT_NO_THROW(one.get());
  EXPECT_NO_THROW(two.get());
  EXPECT_EQ(r.bound_port(), port);
  run(r.stop());
}

TEST(SimulationReceiver, AReceiveErrorEndsTheTaskUntilTheNextStart) {
  SimulationReceiver r(loopback());
  run(r.start());
  const auto port = r.bound_port();
  Sender a("127.0.0.1");
  a.send(port, fix(1));
  await_sequence(r, 1);

  // Make the socket's next receive fail: with IP_RECVERR, the ICMP "port unreachable" that
  // answers a datagram sent from it to a closed port becomes a pending socket error.
  const int fd = socket_on_port(port);
  ASSERT_GE(fd, 0);
  int on = 1;
  ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
  sockaddr_in closed{};
  closed.sin_family = AF_INET;
  closed.sin_port = htons(free_udp_port());
  closed.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Sent from the receiver's own descriptor, because the ICMP error is reported to the socket that
  // sent the datagram.
  ASSERT_EQ(::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&closed), sizeof closed), 1);

  std::string failure;
  // The error arrives asynchronously, so status is polled until it throws; run carries the
  // exception to this thread.
  for (int i = 0; i < 400 && failure.empty(); ++i) {
    try {
      run(r.status());  // the last fix is still there, but the task has ended
      std::this_thread::sleep_for(5ms);
    } catch (const CommandError& e) {
      failure = e.what();
    }
  }
  EXPECT_EQ(failure, "simulation_receive_failed");
  EXPECT_EQ(socket_on_port(port), -1);  // the ended task closed its socket

  // Starting again works straight after the failure, with no stop in between.
  run(r.start());  // a new socket and a new, empty cell
  EXPECT_FALSE(run(r.status()));
  a.send(r.bound_port(), fix(2));
  auto s = await_sequence(r, 1);
  EXPECT_EQ(s.sequence, 1u);
  EXPECT_EQ(s.latitude, 2);
  run(r.stop());
}

// The three commands through the dispatcher, on the program's own address 0.0.0.0:49002.
struct Answer {
  // True when the command resolved, false when it was rejected; text holds the JSON in both cases.
  bool ok;
  std::string text;
};
class Capture final : public Responder {
 public:
  std::promise<Answer> done;
  void resolve(CommandReply reply) override {
    // JsonText is already serialised and is taken as it stands; the other reply form is written
    // out first, so both can be compared as text.
    if (auto* t = std::get_if<JsonText>(&reply)) return done.set_value({true, t->text});
    done.set_value({true, json::write(std::get<boost::json::value>(reply))});
  }
  void reject(boost::json::value e) override { done.set_value({false, json::write(e)}); }
};

// Turns the callback-style dispatch into a blocking call. The wait has no time limit, so the
// command must answer through the responder.
Answer call(AppContext& ctx, const CommandTable& table, const std::string& name) {
  auto cap = std::make_shared<Capture>();
  auto fut = cap->done.get_future();
  EXPECT_TRUE(invoke_dispatch(ctx, table, {name, boost::json::value(boost::json::object{}), cap}));
  return fut.get();
}

TEST(SimulationCommands, AnswerNullThenTheStatusRecord) {
  AppContext ctx(Endpoints::builtin());
  register_app_states(ctx);
  const CommandTable table = build_command_table();
  EXPECT_EQ(call(ctx, table, "simulation_status").text, "null");
  EXPECT_EQ(call(ctx, table, "simulation_start").text, "null");
  EXPECT_EQ(call(ctx, table, "simulation_status").text, "null");
  Sender a("127.0.0.1");
  a.send(kSimulationPort, "XGPSMySim,2.5,48.5,1000,45,60");
  Answer s{};
  // "null" here means only that the datagram has not been taken in yet, so the command is
  // repeated.
  for (int i = 0; i < 400 && (s = call(ctx, table, "simulation_status")).text == "null"; ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(s.ok);
  auto v = json::parse(s.text).as_object();
  EXPECT_EQ(v.at("latitude").to_number<double>(), 48.5);
  EXPECT_EQ(v.at("heading").to_number<double>(), 45);
  EXPECT_EQ(v.at("sequence").to_number<std::uint64_t>(), 1u);
  // No manual clock is used here, so the age can only be bounded, not compared exactly.
  EXPECT_LT(v.at("ageMs").to_number<std::uint64_t>(), 5000u);
  EXPECT_EQ(call(ctx, table, "simulation_stop").text, "null");
  EXPECT_EQ(call(ctx, table, "simulation_status").text, "null");
  EXPECT_EQ(socket_on_port(kSimulationPort), -1);
}

}  // namespace
}  // namespace skarvel::simulation
