// GET of one address on the SIA's web site, redirects followed only on that site over https.
#pragma once
#include "core/http_client.hpp"
#include "sia/sia.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace skarvel::sia {

struct SiteFetch {
  enum class Outcome {
    ok,           // an answer, of any status (a redirect off the site is answered as it is)
    refused,      // the address is not an https address of the site
    unreachable,  // nothing received: send or connect failure (error holds the client's text)
    read_failed,  // the head came but the body did not (error holds the client's text)
    too_large,    // the body is longer than the cap
  };
  Outcome outcome = Outcome::ok;
  HttpResponse response;
  std::string error;
};

/// True when the status is a redirect the client would follow. noexcept.
[[nodiscard]] bool is_redirect_status(int status) noexcept;

/// The address a redirect answer points to, resolved against the address that answered it,
/// fragment dropped; nothing without a usable Location.
[[nodiscard]] std::optional<std::string> redirect_target(const std::string& from, const HttpResponse& response);

/// GET of `url` (no extra headers) with a body cap of `max_body_bytes`; redirects followed
/// up to ctx.limits.site_redirects while they stay on ctx.endpoints.sia_site. Throws only when
/// the caller is cancelled.
boost::asio::awaitable<SiteFetch> fetch_from_sia_site(const SiaContext& ctx, std::string url,
                                                      std::size_t max_body_bytes);

}  // namespace skarvel::sia
