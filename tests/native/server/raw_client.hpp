// A test client that sends requests byte for byte as written (no header added) over one
// loopback connection, and parses the answers.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace skarvel::server::testing {

struct RawAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  bool keep_alive = true;
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  /// Writes `raw` as is.
  void write(const std::string& raw);
  /// Reads one answer; `head` for the answer to a HEAD (no body follows). Throws on a read
  /// failure or after 5 s.
  RawAnswer read(bool head = false);
  RawAnswer send(const std::string& raw, bool head = false) {
    write(raw);
    return read(head);
  }
  /// True when the server closed the connection (waits up to 5 s).
  bool closed_by_peer();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// "GET <path> HTTP/1.1" with Host 127.0.0.1 and the given extra header lines.
std::string request(const std::string& method, const std::string& path,
                    const std::string& extra_headers = "", const std::string& body = "");

}  // namespace skarvel::server::testing
