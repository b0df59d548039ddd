#include "core/runtime.hpp"

#include "core/log.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <thread>

namespace skarvel {
namespace {

// The cores this process may run on (taskset, cgroups), else the machine's.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

// The worker index of this thread; unset (max) outside the runtime's threads.
thread_local std::size_t t_worker = static_cast<std::size_t>(-1);

}  // namespace

Runtime& Runtime::get() {
  static Runtime* rt = new Runtime();  // never destroyed: threads end with the process
  return *rt;
}

Runtime::Runtime() : blocking_(std::max(8u, std::thread::hardware_concurrency() * 2)) {
  // Every relayed tile and answer lives in a buffer of its own: with the allocator's default
  // thresholds the freed top of each thread's heap goes back to the system at once and is
  // faulted in again by the next request. Keep up to 4 MB per heap; blocks from 512 KB are
  // mapped and returned as they are freed.
  ::mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
  const unsigned n = std::max(2u, usable_cores());
  contexts_.reserve(n);
  // Each context is run by exactly one thread: the scheduler can skip waking other threads.
  for (unsigned i = 0; i < n; ++i) contexts_.push_back(std::make_unique<asio::io_context>(1));
  for (std::size_t i = 0; i < contexts_.size(); ++i) {
    auto* guard = new asio::executor_work_guard<asio::io_context::executor_type>(contexts_[i]->get_executor());
    (void)guard;  // the runtime runs for the whole process
    std::thread([io = contexts_[i].get(), i] {
      t_worker = i;
      for (;;) {
        try {
          io->run();
          return;
        } catch (const std::exception& e) {
          log_err("[runtime] exception non rattrapée: " + log_escape(e.what()));
        } catch (...) {
          log_err("[runtime] exception non rattrapée");
        }
      }
    }).detach();
  }
}

std::size_t Runtime::current() const noexcept { return std::min(t_worker, contexts_.size()); }

asio::io_context& Runtime::io() noexcept {
  return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

}  // namespace skarvel
