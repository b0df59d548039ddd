// Runs a coroutine on the runtime and waits for its result (tests only).
#pragma once
#include "core/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace skarvel::test {

template <class T>
T run_sync(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(Runtime::get().executor(), std::move(task), boost::asio::use_future).get();
}

}  // namespace skarvel::test
