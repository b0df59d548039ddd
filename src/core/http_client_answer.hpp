// The answer of the client's own path, parsed straight into the client's response, and its
// read over TLS (internal to the client).
#pragma once
#include "core/http_client.hpp"
#include "core/http_client_tls.hpp"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/optional.hpp>

#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace skarvel::http_detail {

/// The curl code of a failed read of the answer.
CURLcode read_failure(const boost::system::error_code& ec);

// An answer parsed straight into the client's response: the head's fields in order (not the
// trailers of a chunked body), the body into one string of the announced size.
class AnswerParser final : public boost::beast::http::basic_parser<false> {
 public:
  AnswerParser(HttpResponse& out, std::size_t max_body) : out_(out), max_body_(max_body) {
    out_.status = 0;
    out_.headers.clear();
    out_.headers.reserve(kUsualFields);
    out_.body.clear();
    body_limit(max_body);
  }

 private:
  static constexpr std::size_t kUsualFields = 12;  // room for a usual head in one allocation
  using error_code = boost::system::error_code;
  using sv = boost::beast::string_view;
  void on_request_impl(boost::beast::http::verb, sv, sv, int, error_code&) override {}
  void on_response_impl(int code, sv, int, error_code&) override { out_.status = code; }
  void on_field_impl(boost::beast::http::field, sv name, sv value, error_code&) override {
    if (!in_trailers_) out_.headers.emplace_back(std::string(name), std::string(value));
  }
  void on_header_impl(error_code&) override { in_trailers_ = true; }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length && *length <= max_body_) out_.body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(sv piece, error_code&) override {
    out_.body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_chunk_header_impl(std::uint64_t, sv, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, sv piece, error_code&) override {
    out_.body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_finish_impl(error_code&) override {}

  HttpResponse& out_;
  std::size_t max_body_;
  bool in_trailers_ = false;
};

/// One read over TLS into the connection's buffer and the parsing of what came, as Beast's
/// read_some does for a stream: the peer's end is the answer's end only where it may be.
boost::asio::awaitable<void> tls_read_some(Connection& c, AnswerParser& parser, boost::system::error_code& ec);

}  // namespace skarvel::http_detail
