// Requests and answers of the local server, as handlers see them (no Beast types here).
#pragma once
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skarvel::server {

using Headers = std::vector<std::pair<std::string, std::string>>;

/// Case-insensitive comparison of header names (ASCII letters only fold).
[[nodiscard]] bool iequals_ascii(std::string_view a, std::string_view b) noexcept;

struct Request {
  std::string method;  // "GET", "HEAD" (handlers of GET see "HEAD" too), "POST", "OPTIONS"
  std::string target;  // raw path and query
  std::string path;    // raw path, before '?'
  std::string query;   // raw query, without '?'
  Headers headers;
  std::string body;    // only for routes that read one
  std::map<std::string, std::string, std::less<>> params;  // ":name" and "*name", percent-decoded

  /// The first header of that name (case-insensitive), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
  std::string_view param(std::string_view name) const;
};

/// A file body: `length` bytes of `path` from `offset`.
struct FileBody {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Response {
  int status = 200;
  Headers headers;   // applied as given; Content-Length is set by the server
  std::string body;
  std::optional<FileBody> file;  // when set, sent instead of `body`

  static Response text(int status, std::string body);  // text/plain; charset=utf-8
  static Response empty(int status);
  /// A file body (see files.hpp for whole files and byte ranges); no Content-Type of its own.
  static Response from_file(int status, FileBody body);
};

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

}  // namespace skarvel::server
