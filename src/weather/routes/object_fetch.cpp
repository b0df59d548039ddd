#include "weather/routes/object_fetch.hpp"

#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/text.hpp"
#include "weather/archive_key.hpp"
#include "weather/json_text.hpp"
#include "weather/weather_error.hpp"

#include <memory>
#include <optional>

namespace skarvel::weather {
namespace {

// The announced length is above the cap (an unreadable value announces nothing).
bool announced_too_large(const std::optional<std::string>& length) {
  if (!length) return false;
  auto n = text::parse_decimal_u64(text::trim(*length, " \t"));
  return n && *n > kMaxObjectBytes;
}

std::optional<std::string> header_in(const std::vector<std::pair<std::string, std::string>>& headers,
                                     std::string_view name) {
  for (const auto& [k, v] : headers)
    if (text::iequals_ascii(k, name)) return v;
  return std::nullopt;
}

// The answer refused from its head: the body is never read.
void check_head(int status, const std::optional<std::string>& content_length) {
  if (status < 200 || status > 299) throw WeatherError(WeatherErrc::object_http_status, http_status_code_text(status));
  if (announced_too_large(content_length)) throw WeatherError(WeatherErrc::object_too_large);
}

}  // namespace

boost::asio::awaitable<boost::json::value> fetch_weather_json(const WeatherCacheContext& ctx, std::string key) {
  HttpRequest req;
  req.url = weather_object_url(ctx.base_url, key);
  req.headers.emplace_back("Accept", "application/json");
  // One byte more than the cap, so that an oversized body is told apart from a broken one.
  req.max_body_bytes = static_cast<std::size_t>(kMaxObjectBytes) + 1;
  auto body = std::make_shared<std::string>();
  auto head_seen = std::make_shared<bool>(false);
  req.on_head = [head_seen](int status, const std::vector<std::pair<std::string, std::string>>& headers) {
    *head_seen = true;
    check_head(status, header_in(headers, "Content-Length"));
  };
  req.on_data = [body](std::string_view piece) { body->append(piece); };

  std::shared_ptr<HttpClient> client;
  try {
    client = ctx.client();
  } catch (const std::exception& e) {
    throw WeatherError(WeatherErrc::object_unreachable, e.what());
  }
  HttpResponse res;
  try {
    res = co_await client->send(std::move(req));
  } catch (const HttpError& e) {
    if (e.kind() == HttpError::Kind::TooLarge) throw WeatherError(WeatherErrc::object_decoded_too_large);
    if (*head_seen) throw WeatherError(WeatherErrc::object_body_read, e.what());
    throw WeatherError(WeatherErrc::object_unreachable, e.what());
  }
  // An empty body never reaches on_head: the same checks on the final answer.
  if (!*head_seen) check_head(res.status, res.header("Content-Length"));
  if (body->size() > kMaxObjectBytes) throw WeatherError(WeatherErrc::object_decoded_too_large);
  try {
    co_return parse_json_reporting_position(*body);
  } catch (const std::runtime_error& e) {
    throw WeatherError(WeatherErrc::object_invalid_json, e.what());
  }
}

}  // namespace skarvel::weather
