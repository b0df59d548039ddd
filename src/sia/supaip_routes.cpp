/*
 * Serves a supplement either as JSON with the text of its PDF or as the PDF itself. Both handlers
 * read year and number from the path, look the entry up in the list, then download from the
 * address the entry gives. The text handler first tries its cache by that address and runs the
 * extraction only on a miss; the PDF handler downloads on each request. Failures travel as a false
 * flag with the message in the field that otherwise holds the content, and become JSON errors at
 * the end.
 */
#include "sia/supaip_routes.hpp"

#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "server/responses.hpp"
#include "sia/notam_routes.hpp"
#include "sia/pdf_text.hpp"
#include "sia/site_fetch.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace skarvel::sia {
namespace {

namespace asio = boost::asio;
using server::Request;
using server::Response;

struct SupAipId {
  std::uint32_t year = 0;
  std::uint32_t seq = 0;
};

std::optional<std::uint32_t> path_u32(std::string_view s) {
  auto v = text::parse_decimal_u64(s);
  // Refused instead of wrapped: 4294967298 would otherwise be cut to 2 and select another
  // supplement.
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<SupAipId> supaip_id(const Request& req) {
  auto year = path_u32(req.param("year"));
  auto seq = path_u32(req.param("seq"));
  if (!year || !seq) return std::nullopt;
  return SupAipId{*year, *seq};
}

std::string pdf_file_name(const SupAipEntry& e) {
  char buf[48];
  // The "/" of the number becomes "-", which suits a file name: 45 of 2026 gives
  // "SUP-AIP-045-26.pdf". The longest name fits the buffer.
  std::snprintf(buf, sizeof buf, "SUP-AIP-%03u-%02u.pdf", e.seq, e.year % 100);
  return buf;
}

}  // namespace

std::optional<std::string> SupAipTextCache::fresh(const std::string& url, std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(url);
  if (it == entries_.end()) return std::nullopt;
  // An expired text is not erased here; it keeps its place, and counts in size(), until it is
  // replaced or evicted.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - it->second.first) >= kLifetime) return std::nullopt;
  return it->second.second;
}

void SupAipTextCache::store(const std::string& url, std::string text, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kCapacity) {
    // The map is ordered by address, so the oldest entry is found by scanning the storage times.
    // At capacity the map is not empty, so the iterator can be erased.
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    entries_.erase(oldest);
  }
  entries_.insert_or_assign(url, std::pair{now, std::move(text)});
}

std::size_t SupAipTextCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

Response supaip_error_response(int status, const std::string& message) { return json_error(status, message); }

asio::awaitable<SupAipPdf> download_supaip_pdf(const SiaContext& ctx, const std::string& url) {
  SiteFetch got = co_await fetch_from_sia_site(ctx, url, ctx.limits.supaip_pdf);
  switch (got.outcome) {
    case SiteFetch::Outcome::ok: break;
    case SiteFetch::Outcome::refused: co_return SupAipPdf{false, "Adresse du SUP AIP hors du site du SIA : " + url};
    case SiteFetch::Outcome::unreachable: co_return SupAipPdf{false, "Site du SIA injoignable : " + got.error};
    case SiteFetch::Outcome::read_failed: co_return SupAipPdf{false, "SUP AIP : " + got.error};
    case SiteFetch::Outcome::too_large: co_return SupAipPdf{false, "SUP AIP trop volumineux pour être analysé."};
  }
  const int status = got.response.status;
  if (status < 200 || status > 299)
    co_return SupAipPdf{false, "SUP AIP indisponible (HTTP " + http_status_code_text(status) + ")."};
  std::string body = std::move(got.response.body);
  if (body.size() > ctx.limits.supaip_pdf) co_return SupAipPdf{false, "SUP AIP trop volumineux pour être analysé."};
  // A success status alone does not prove a PDF came back; without this test an HTML page could be
  // relayed or handed to the extractor.
  if (!body.starts_with("%PDF")) co_return SupAipPdf{false, "Le SIA n'a pas renvoyé un document PDF."};
  co_return SupAipPdf{true, std::move(body)};
}

asio::awaitable<Response> handle_supaip_text(const SiaContext& ctx, SupAipListCache& list, SupAipTextCache& texts,
                                             const Request& req) {
  auto id = supaip_id(req);
  if (!id) co_return server::invalid_path_parameter_response();
  SupAipLookup found = co_await find_supaip_entry(ctx, list, id->year, id->seq);
  if (auto* err = std::get_if<SupAipError>(&found)) co_return supaip_error_response(err->status, err->message);
  // Refers into `found`, which must stay alive and unmodified until the answer is built.
  const SupAipEntry& entry = std::get<SupAipEntry>(found);

  std::optional<std::string> text = texts.fresh(entry.url, ctx.now());
  if (!text) {
    SupAipPdf pdf = co_await download_supaip_pdf(ctx, entry.url);
    // After a failed download this already holds false and the message, so download and extraction
    // failures share the error branch below. After a good one, `text` briefly carries the PDF
    // bytes, which are moved into the extraction task.
    PdfText extracted{false, std::move(pdf.bytes)};
    if (pdf.ok) {
      std::string failure;
      try {
        // The bytes are owned by the lambda, but `ctx` is captured by reference and must outlive
        // the awaited task.
        extracted = co_await run_blocking([&ctx, bytes = std::move(extracted.text)] {
          return extract_pdf_text(bytes, ctx.pdf_text_helper, ctx.limits.pdf_text);
        });
      } catch (const std::exception& e) {
        failure = e.what();
        // The bytes were moved away, so the result is reset to a known failed state; its empty
        // text selects the message built from the exception.
        extracted = PdfText{false, {}};
      }
      if (!extracted.ok && extracted.text.empty()) extracted.text = "Lecture du PDF interrompue : " + failure;
    }
    if (!extracted.ok) {
      log_err("[sia supaip] " + log_escape(entry.url) + " → " + log_escape(extracted.text));
      co_return supaip_error_response(502, extracted.text);
    }
    // Only successful extractions are stored, so a failed one is tried again on the next request.
    // The cache takes a copy because the text is still needed for the answer.
    texts.store(entry.url, extracted.text, ctx.now());
    text = std::move(extracted.text);
  }

  std::string body;
  body.reserve(text->size() + entry.title.size() + 512);
  // The members come without a closing brace, which lets "text" be added to the same object before
  // it is closed.
  append_supaip_entry_members(body, entry);
  body += ",\"text\":";
  json::append_string(body, *text);
  body += '}';
  Response r;
  r.headers = server::json_cors_headers();
  r.body = std::move(body);
  co_return r;
}

asio::awaitable<Response> handle_supaip_pdf(const SiaContext& ctx, SupAipListCache& list, const Request& req) {
  auto id = supaip_id(req);
  if (!id) co_return server::invalid_path_parameter_response();
  SupAipLookup found = co_await find_supaip_entry(ctx, list, id->year, id->seq);
  if (auto* err = std::get_if<SupAipError>(&found)) co_return supaip_error_response(err->status, err->message);
  const SupAipEntry& entry = std::get<SupAipEntry>(found);

  SupAipPdf pdf = co_await download_supaip_pdf(ctx, entry.url);
  // When `ok` is false, `bytes` holds the French message, so it must not be sent as a PDF.
  if (!pdf.ok) {
    log_err("[sia supaip-pdf] " + log_escape(entry.url) + " → " + log_escape(pdf.bytes));
    co_return supaip_error_response(502, pdf.bytes);
  }
  Response r;
  r.headers = {{"Access-Control-Allow-Origin", "*"},
               {"Content-Type", "application/pdf"},
               {"Content-Disposition", "inline; filename=\"" + pdf_file_name(entry) + "\""}};
  r.body = std::move(pdf.bytes);
  co_return r;
}

}  // namespace skarvel::sia
