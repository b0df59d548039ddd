// Runs one request of an HttpClient to completion on a private io_context.
#pragma once
#include "core/http_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <optional>
#include <string>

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

}  // namespace skarvel::testing
