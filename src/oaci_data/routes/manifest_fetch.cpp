/*
 * Downloads the distribution's manifest and checks it in a fixed order: transport errors, HTTP
 * status, parse, schema version. A 404 is an ordinary empty result; the other failures handled
 * here become std::runtime_error with a prefix that tells which step failed.
 */
#include "oaci_data/routes/manifest_fetch.hpp"

#include "core/http_client.hpp"

#include <boost/beast/http/status.hpp>

#include <stdexcept>

namespace skarvel::oaci_data {

std::string status_with_reason(int status) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

boost::asio::awaitable<std::optional<OaciDistributionManifest>> fetch_oaci_manifest(std::shared_ptr<HttpClient> client,
                                                                                    std::string base) {
  HttpRequest req;
  req.url = join_distribution_url(base, kManifestKey);
  req.headers.emplace_back("Cache-Control", "no-cache");
  req.max_body_bytes = 64u * 1024 * 1024;
  HttpResponse resp;
  try {
    resp = co_await client->send(std::move(req));
  } catch (const HttpError& e) {
    // Only an exceeded body limit gets the reading prefix; the other HttpError kinds keep the
    // general one.
    if (e.kind() == HttpError::Kind::TooLarge) throw std::runtime_error(std::string("lecture manifest OACI: ") + e.what());
    throw std::runtime_error(std::string("manifest OACI: ") + e.what());
  }
  // Tested before the 2xx range, which would otherwise turn an absent manifest into an error.
  if (resp.status == 404) co_return std::nullopt;
  if (resp.status < 200 || resp.status > 299) throw std::runtime_error("manifest OACI: HTTP " + status_with_reason(resp.status));
  const std::string text = std::move(resp).text();
  OaciDistributionManifest m;
  try {
    m = parse_oaci_manifest(text);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("manifest OACI invalide: ") + e.what());
  }
  // Versions 1 to 3 pass; 0 and 4 both throw, so callers receive only these layouts.
  if (m.schema_version < 1 || m.schema_version > 3)
    throw std::runtime_error("version de manifest OACI non prise en charge: " + std::to_string(m.schema_version));
  co_return m;
}

}  // namespace skarvel::oaci_data
