/*
 * Takes a PDF over HTTP and parks it in memory until the save command asks for it by number. A
 * POST body is checked, moved into the process-wide store and answered with the number the store
 * gave it. Both answers carry the CORS origin header, so a page of another origin can read the
 * refusal as well as the number.
 */
#include "pdf_staging/pdf_staging.hpp"
#include "pdf_staging/store.hpp"
#include "server/router.hpp"

#include <string>

namespace skarvel::pdf_staging {

boost::asio::awaitable<server::Response> handle_pdf_staging(server::Request& req) {
  // Only the five-byte signature is examined; the rest of the document is stored as received.
  if (req.body.size() < 5 || req.body.compare(0, 5, "%PDF-") != 0) {
    auto r = server::Response::text(400, "PDF attendu");
    r.headers.emplace_back("Access-Control-Allow-Origin", "*");
    co_return r;
  }
  // The body is moved, not copied, into the store.
  const std::uint64_t id = stage_pdf(std::move(req.body));
  server::Response r;
  r.headers = {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}};
  r.body = "{\"id\":" + std::to_string(id) + "}";
  co_return r;
}

boost::asio::awaitable<server::Response> handle_pdf_staging_preflight(server::Request&) {
  auto r = server::Response::empty(204);
  r.headers = {{"Access-Control-Allow-Origin", "*"},
               {"Access-Control-Allow-Methods", "POST, OPTIONS"},
               {"Access-Control-Allow-Headers", "Content-Type"},
               {"Access-Control-Max-Age", "86400"}};
  co_return r;
}

void add_pdf_staging_route(server::Router& router) {
  router.add({"/pdf-staging",
              {{"POST", handle_pdf_staging}, {"OPTIONS", handle_pdf_staging_preflight}},
              kPdfStagingBodyLimit});
}

}  // namespace skarvel::pdf_staging
