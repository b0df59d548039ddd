// An immutable route table: patterns with ":name" (one segment) and "*name" (the rest),
// one handler per method, per-route body limits. HEAD is answered by the GET handler.
#pragma once
#include "server/http.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace skarvel::server {

inline constexpr std::size_t kDefaultBodyLimit = 1024 * 1024;

struct Route {
  std::string pattern;
  std::vector<std::pair<std::string, Handler>> methods;  // "GET", "POST", "OPTIONS"
  std::size_t body_limit = kDefaultBodyLimit;
};

class Router {
 public:
  /// Adds a route in registration order. Throws std::logic_error on a malformed pattern.
  Router& add(Route route);
  Router& get(std::string pattern, Handler h);

  struct Match {
    const Route* route = nullptr;   // null: no path matched (404)
    const Handler* handler = nullptr;  // null with a route: method not allowed (405)
    std::map<std::string, std::string, std::less<>> params;
    std::string allow;  // the Allow header for a 405
    bool bad_encoding = false;  // a segment whose percent-encoding does not decode (400)
  };
  /// Matches a raw path (percent-encoded) and a method.
  [[nodiscard]] Match match(std::string_view method, std::string_view raw_path) const;

 private:
  struct Compiled {
    Route route;
    std::vector<std::string> segments;  // literal, ":name" or "*name"
  };
  std::vector<Compiled> routes_;
};

}  // namespace skarvel::server
