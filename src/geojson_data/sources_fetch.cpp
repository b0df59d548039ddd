// The catalogues' fetches: the distribution's aero manifest and the openAIP exports listing,
// each alone or both at once.
#include "geojson_data/sources.hpp"

#include "core/http_status.hpp"
#include "geojson_data/catalogue.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <stdexcept>

namespace skarvel::geojson_data {
namespace {

// Both caps go into max_body_bytes, so each bounds one response; the listing's applies to every
// page separately, not to the whole listing.
constexpr std::size_t kMaxManifestBytes = 16u * 1024 * 1024;
constexpr std::size_t kMaxListingPageBytes = 32u * 1024 * 1024;

// Keeps a base address ending in slashes from giving a double slash when a path is appended:
// "x/data//" becomes "x/data". A string of slashes alone ends up empty.
std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The pointer has to be rethrown to reach its message, since the exception's type is known only in
// a catch clause.
std::string error_text(const std::exception_ptr& ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "erreur inconnue";
  }
}

}  // namespace

// Gives nothing when the server answers 404, so a caller can tell an absent manifest from a failed
// fetch; other failures handled here become a runtime_error whose text starts with "manifest SIA".
boost::asio::awaitable<std::optional<AeroManifest>> fetch_aero_manifest_at(std::shared_ptr<HttpClient> client,
                                                                            std::string base) {
  HttpRequest request;
  request.url = without_trailing_slashes(base) + "/aero-manifest.json";
  // Makes HTTP caches on the way revalidate their copy, so that a newly published manifest is
  // seen.
  request.headers.emplace_back("Cache-Control", "no-cache");
  request.max_body_bytes = kMaxManifestBytes;
  HttpResponse response;
  try {
    response = co_await client->send(std::move(request));
  } catch (const HttpError& e) {
    throw std::runtime_error("manifest SIA: " + std::string(e.what()));
  }
  // Must come before the range check, which would turn the 404 into an error.
  if (response.status == 404) co_return std::nullopt;
  if (response.status < 200 || response.status > 299)
    throw std::runtime_error("manifest SIA: HTTP " + http_status_code_text(response.status));
  const std::string text = std::move(response).text();
  try {
    co_return parse_aero_manifest(text);
  } catch (const std::exception& e) {
    throw std::runtime_error("manifest SIA invalide: " + std::string(e.what()));
  }
}

// Here the manifest is required: the empty result of a 404 becomes an error worded like the other
// HTTP failures.
boost::asio::awaitable<AeroManifest> fetch_aero_manifest(const SourcesContext& ctx) {
  auto m = co_await fetch_aero_manifest_at(ctx.client(), aero_base_url(ctx.endpoints));
  if (!m) throw std::runtime_error("manifest SIA: HTTP " + http_status_code_text(404));
  co_return std::move(*m);
}

boost::asio::awaitable<std::vector<ExportObject>> list_openaip_exports(const SourcesContext& ctx) {
  const std::string base = openaip_exports_url(ctx.endpoints) + "/?list-type=2&max-keys=1000";
  std::vector<ExportObject> objects;
  std::optional<std::string> token;
  auto client = ctx.client();
  for (int page = 0; page < kMaxListingPages; ++page) {
    HttpRequest request;
    // The first page is asked for without a token; later ones repeat the same query with the token
    // encoded, as it may hold characters that mean something else in a query.
    request.url = token ? base + "&continuation-token=" + form_encode(*token) : base;
    request.max_body_bytes = kMaxListingPageBytes;
    HttpResponse response;
    try {
      response = co_await client->send(std::move(request));
    } catch (const HttpError& e) {
      throw std::runtime_error("listing des exports: " + std::string(e.what()));
    }
    if (response.status < 200 || response.status > 299)
      throw std::runtime_error("listing des exports HTTP " + http_status_code_text(response.status));
    ListingPage parsed = parse_exports_listing_page(std::move(response).text());
    for (auto& o : parsed.objects)
      if (layer_file_country(o.key)) objects.push_back(std::move(o));
    // A page without a token is the last. The page cap of the loop ends it even if each page
    // brings another token.
    if (!parsed.continuation_token) break;
    token = std::move(parsed.continuation_token);
  }
  co_return objects;
}

// Runs both fetches together and waits for both. For each half the result holds either a value
// with an empty error text, or no value and the text of its failure.
boost::asio::awaitable<CatalogueFetches> join_catalogue_fetches(const SourcesContext& ctx) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Each half catches its own failure, so that neither cancels the other.
  auto manifest = [&]() -> boost::asio::awaitable<std::pair<std::optional<AeroManifest>, std::string>> {
    try {
      co_return std::pair{std::optional<AeroManifest>(co_await fetch_aero_manifest(ctx)), std::string()};
    } catch (...) {
      co_return std::pair{std::optional<AeroManifest>(), error_text(std::current_exception())};
    }
  };
  auto listing = [&]() -> boost::asio::awaitable<std::pair<std::optional<std::vector<ExportObject>>, std::string>> {
    try {
      co_return std::pair{std::optional<std::vector<ExportObject>>(co_await list_openaip_exports(ctx)), std::string()};
    } catch (...) {
      co_return std::pair{std::optional<std::vector<ExportObject>>(), error_text(std::current_exception())};
    }
  };
  // The lambdas are named locals because their coroutines reach ctx through the closure, which
  // must stay alive until both have finished. The && operator would cancel the other half if one
  // threw.
  auto [m, l] = co_await (manifest() && listing());
  CatalogueFetches out;
  out.manifest = std::move(m.first);
  out.manifest_error = std::move(m.second);
  out.listing = std::move(l.first);
  out.listing_error = std::move(l.second);
  co_return out;
}

}  // namespace skarvel::geojson_data
