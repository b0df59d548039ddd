// PDF documents on their way to the disk: the staging route of the local server and the
// save command that takes a staged document and writes it where the pilot chooses.
#pragma once
#include "server/http.hpp"

#include <string>
#include <string_view>

namespace skarvel {
class CommandTable;
namespace server {
class Router;
}

namespace pdf_staging {

/// POST /pdf-staging: a body starting with "%PDF-" is staged and answered {"id": n};
/// anything else is answered 400 "PDF attendu".
boost::asio::awaitable<server::Response> handle_pdf_staging(server::Request& req);
/// OPTIONS /pdf-staging: 204 with the CORS preflight headers.
boost::asio::awaitable<server::Response> handle_pdf_staging_preflight(server::Request& req);
/// Adds /pdf-staging (POST, OPTIONS) with its 256 MiB body limit.
void add_pdf_staging_route(server::Router& router);

/// The proposed file name reduced to its last path component; empty when that is not a
/// plain file name.
[[nodiscard]] std::string plain_default_name(std::string_view name);

/// Registers save_pdf.
void register_pdf_staging_commands(CommandTable& table);

}  // namespace pdf_staging
}  // namespace skarvel
