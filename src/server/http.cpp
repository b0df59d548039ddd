/*
 * Looks up headers and path parameters of a request and builds the basic answers: text, bodiless
 * or from a file.
 */
#include "server/http.hpp"

#include "core/text.hpp"

namespace skarvel::server {

bool iequals_ascii(std::string_view a, std::string_view b) noexcept { return text::iequals_ascii(a, b); }

// The view points into the stored header value and is valid only while that string stays
// unchanged.
std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals_ascii(n, name)) return std::string_view(v);
  return std::nullopt;
}

// A missing parameter and an empty one both give an empty view.
std::string_view Request::param(std::string_view name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string_view() : std::string_view(it->second);
}

Response Response::text(int status, std::string body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response Response::empty(int status) {
  Response r;
  r.status = status;
  return r;
}

// `body` stays empty; the file is opened only when write_response handles the answer.
Response Response::from_file(int status, FileBody body) {
  Response r;
  r.status = status;
  r.file = std::move(body);
  return r;
}

}  // namespace skarvel::server
