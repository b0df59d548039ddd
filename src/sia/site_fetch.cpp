/*
 * Fetches an address by following redirects itself, one request per hop, so that each new address
 * is checked before it is contacted. Client exceptions become an outcome, which depends on whether
 * the response head had arrived; cancellation alone is thrown on to the caller.
 */
#include "sia/site_fetch.hpp"

#include "sia/sofia_client.hpp"
#include "sia/vac.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <memory>

namespace skarvel::sia {
namespace {

namespace asio = boost::asio;

}  // namespace

bool is_redirect_status(int status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> redirect_target(const std::string& from, const HttpResponse& response) {
  auto location = response.header("Location");
  if (!location) return std::nullopt;
  auto base = boost::urls::parse_absolute_uri(from);
  auto ref = boost::urls::parse_uri_reference(*location);
  if (!base || !ref) return std::nullopt;
  boost::urls::url target;
  if (!boost::urls::resolve(*base, *ref, target)) return std::nullopt;
  target.remove_fragment();
  return std::string(target.buffer());
}

asio::awaitable<SiteFetch> fetch_from_sia_site(const SiaContext& ctx, std::string url, std::size_t max_body_bytes) {
  SiteFetch out;
  if (!url.starts_with("https://") || !is_allowed_chart_url(url, ctx.endpoints.sia_site)) {
    out.outcome = SiteFetch::Outcome::refused;
    co_return out;
  }
  bool failed = false;
  // Shared with the head callback and cleared for each hop, so a failed connection after a
  // redirect counts as unreachable, not as a broken read.
  auto head_seen = std::make_shared<bool>(false);
  try {
    auto client = ctx.client();
    for (int redirects = 0;; ++redirects) {
      *head_seen = false;
      // A fresh buffer per hop keeps a redirect's own body out of the final one.
      auto body = std::make_shared<std::string>();
      HttpRequest request;
      request.url = url;
      request.follow_redirects = false;
      request.max_body_bytes = max_body_bytes;
      request.on_head = [head_seen](int, const auto&) { *head_seen = true; };
      request.on_data = [body](std::string_view piece) { body->append(piece); };
      out.response = co_await client->send(std::move(request));
      out.response.body = std::move(*body);
      // With a limit of 5, at most six requests are sent; the sixth answer is returned even if it
      // redirects again.
      if (!is_redirect_status(out.response.status) || redirects >= ctx.limits.site_redirects) break;
      auto next = redirect_target(url, out.response);
      if (!next || !next->starts_with("https://") || !is_allowed_chart_url(*next, ctx.endpoints.sia_site)) break;
      url = std::move(*next);
    }
  } catch (const HttpError& e) {
    failed = true;
    out.error = e.what();
    out.outcome = e.kind() == HttpError::Kind::TooLarge ? SiteFetch::Outcome::too_large
                  : *head_seen                          ? SiteFetch::Outcome::read_failed
                                                        : SiteFetch::Outcome::unreachable;
  } catch (const std::exception& e) {
    failed = true;
    out.error = e.what();
    out.outcome = *head_seen ? SiteFetch::Outcome::read_failed : SiteFetch::Outcome::unreachable;
  }
  // co_await is not allowed inside a catch handler, hence the flag and this test after it.
  if (failed) co_await end_if_cancelled();
  co_return out;
}

}  // namespace skarvel::sia
