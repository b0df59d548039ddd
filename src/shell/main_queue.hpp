// The one FIFO queue of work for the GTK main thread, drained by the GLib main loop.
#pragma once
#include <functional>

namespace skarvel::shell {

/// Marks the calling thread as the main thread. Called once by run before anything else.
void bind_main_thread() noexcept;
/// True on the thread that called bind_main_thread.
[[nodiscard]] bool on_main_thread() noexcept;

/// Queues `fn` behind everything already queued; it runs on the main thread. Any thread.
void post_to_main(std::function<void()> fn);

/// Runs `fn` at once when called on the main thread with nothing queued ahead of it,
/// otherwise queues it: the order of all queued work stays the order of the calls. Any thread.
void run_in_order_on_main(std::function<void()> fn);

}  // namespace skarvel::shell
