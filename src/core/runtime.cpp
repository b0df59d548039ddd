#include "core/runtime.hpp"

#include "core/log.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <string>
#include <thread>

namespace skarvel {

Runtime& Runtime::get() {
  static Runtime* rt = new Runtime();  // never destroyed: threads end with the process
  return *rt;
}

Runtime::Runtime() : io_(), blocking_(std::max(8u, std::thread::hardware_concurrency() * 2)) {
  unsigned n = std::max(2u, std::thread::hardware_concurrency());
  auto* guard = new asio::executor_work_guard<asio::io_context::executor_type>(io_.get_executor());
  (void)guard;  // the runtime runs for the whole process
  for (unsigned i = 0; i < n; ++i) {
    std::thread([this] {
      for (;;) {
        try {
          io_.run();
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

}  // namespace skarvel
