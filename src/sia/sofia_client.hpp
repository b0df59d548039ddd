// The SOFIA briefing exchange: a session page for cookies, a preparation post, a PIB post.
#pragma once
#include "sia/sia.hpp"
#include "sia/sofia_forms.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace skarvel::sia {

/// The PIB text (the unescaped message element), or a French message.
struct PibResult {
  bool ok = false;
  std::string text;  // the PIB text when ok, else the message
};

/// `base` (scheme and host; trailing slashes dropped) followed by `path`.
[[nodiscard]] std::string join_url(std::string_view base, std::string_view path);

/// One POST of `form` to the service's "/sofia" with the five headers of the exchange.
/// Any status is an answer; transport failures throw HttpError.
boost::asio::awaitable<HttpResponse> sofia_post_form(const SiaContext& ctx, HttpClient& client,
                                                     std::string cookie, std::string referer,
                                                     const Form& form);

/// Runs one exchange with a fresh cookie jar. Throws only when the calling coroutine is cancelled.
boost::asio::awaitable<PibResult> sofia_pib_request(const SiaContext& ctx, Form preparation, Form pib,
                                                    std::string_view page_path);

/// Throws operation_aborted when the calling coroutine has been cancelled (the browser went
/// away): the request then ends without answer or log line.
boost::asio::awaitable<void> end_if_cancelled();

}  // namespace skarvel::sia
