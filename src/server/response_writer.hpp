// Writing one answer on a connection: status line, headers, framing, then the body.
#pragma once
#include "server/connection.hpp"
#include "server/http.hpp"

#include <boost/system/error_code.hpp>

namespace skarvel::server {

[[nodiscard]] Response handler_failure();

/// Sends `r` as an HTTP/`version` answer; for HEAD only its header, with the Content-Length
/// of the body it would carry. The framing headers (Content-Length, Transfer-Encoding,
/// Connection) are the server's: the handler's own are dropped. A status outside 100..999
/// becomes the 500 of a failed handler, a header that cannot be sent the 500 of
/// internal_error_response, a file that cannot be opened a 500 too. A 400 without
/// Access-Control-Allow-Origin is given "*", so that the page can read why it was refused.
asio::awaitable<boost::system::error_code> write_response(Connection& c, Response r,
                                                          unsigned version, bool keep, bool head);

}  // namespace skarvel::server
