// Runs one request of an HttpClient to completion on a private io_context.
#pragma once
#include "core/http_client.hpp"
#include "tests/fakes/fake_http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace skarvel::testing {

// Loopback fakes only: a proxy from the environment must never be asked.
inline const bool kNoProxy = (::setenv("no_proxy", "*", 1), ::setenv("NO_PROXY", "*", 1), true);

struct Outcome {
  std::optional<HttpResponse> response;
  std::optional<HttpError::Kind> kind;  // set when the request failed
  std::string error;
};

inline void record(Outcome& out, std::exception_ptr ep, HttpResponse r) {
  if (!ep) {
    out.response = std::move(r);
    return;
  }
  try {
    std::rethrow_exception(ep);
  } catch (const HttpError& e) {
    out.kind = e.kind();
    out.error = e.what();
  } catch (const std::exception& e) {
    out.error = e.what();
  }
}

inline Outcome perform(HttpClient& client, HttpRequest request) {
  boost::asio::io_context io;
  Outcome out;
  boost::asio::co_spawn(io, client.send(std::move(request)),
                        [&](std::exception_ptr ep, HttpResponse r) { record(out, ep, std::move(r)); });
  io.run();
  return out;
}

inline HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

inline fakes::ScriptedResponse ok(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  fakes::ScriptedResponse r;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// Waits (bounded) for a condition that another thread makes true.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace skarvel::testing
