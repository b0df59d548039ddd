/*
 * Callables posted from any thread wait in one mutex-guarded deque, and a GLib idle source takes
 * them out in order and runs each one outside the lock. The scheduled flag, kept under the same
 * mutex, stops a second source from being added while one is pending. bind_main_thread has to come
 * first, because run_in_order_on_main compares thread ids to choose between calling at once and
 * posting.
 */
#include "shell/main_queue.hpp"

#include "core/log.hpp"

#include <glib.h>

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace skarvel::shell {

namespace {

struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  bool scheduled = false;
};

Queue& queue() {
  static Queue* q = new Queue();  // never destroyed: runtime threads may post until _exit
  return *q;
}

// A default id equals no running thread, so on_main_thread is false everywhere until one is
// stored.
std::atomic<std::thread::id> g_main_thread{};

// An exception must not unwind through GLib's C frames, and the items behind a failing one still
// get their turn.
void run_guarded(std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    log_err("[shell] erreur sur le fil principal: " + log_escape(e.what()));
  } catch (...) {
    log_err("[shell] erreur sur le fil principal");
  }
}

// Runs at most the items present when it starts, so window drawing and input keep their
// turn under a flood of answers; the source stays while items remain.
gboolean drain(gpointer) {
  Queue& q = queue();
  std::size_t budget;
  {
    std::lock_guard lock(q.mutex);
    budget = q.items.size();
  }
  while (budget-- > 0) {
    std::function<void()> fn;
    {
      std::lock_guard lock(q.mutex);
      if (q.items.empty()) break;
      fn = std::move(q.items.front());
      q.items.pop_front();
    }
    // No lock is held here, so the callable may itself post: with three items at the start and one
    // posted meanwhile, three run and the fourth waits for the next pass.
    run_guarded(fn);
  }
  // The emptiness test and the clearing of scheduled share one lock. Otherwise an item posted
  // between them would see the flag still set, add no source and stay stranded.
  std::lock_guard lock(q.mutex);
  if (!q.items.empty()) return G_SOURCE_CONTINUE;
  q.scheduled = false;
  return G_SOURCE_REMOVE;
}

}  // namespace

void bind_main_thread() noexcept { g_main_thread.store(std::this_thread::get_id()); }

bool on_main_thread() noexcept { return g_main_thread.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> fn) {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  q.items.push_back(std::move(fn));
  if (!q.scheduled) {
    q.scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  }
}

void run_in_order_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    Queue& q = queue();
    bool empty;
    {
      std::lock_guard lock(q.mutex);
      empty = q.items.empty();
    }
    // An item leaves the deque before it runs, so a call made from inside the last one runs
    // nested, at once.
    if (empty) {
      run_guarded(fn);
      return;
    }
  }
  post_to_main(std::move(fn));
}

}  // namespace skarvel::shell
