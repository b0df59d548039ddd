// The distribution's manifest fetched from its base address.
#pragma once
#include "oaci_data/manifest.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace skarvel {
class HttpClient;
}

namespace skarvel::oaci_data {

/// Fetches and reads the manifest under `base`; nothing when the distribution answers 404.
/// Throws std::runtime_error with the French text ("manifest OACI: {}", "manifest OACI: HTTP
/// {}", "lecture manifest OACI: {}", "manifest OACI invalide: {}", "version de manifest OACI
/// non prise en charge: {}", or the join's).
[[nodiscard]] boost::asio::awaitable<std::optional<OaciDistributionManifest>> fetch_oaci_manifest(
    std::shared_ptr<HttpClient> client, std::string base);

/// "200 OK", "503 Service Unavailable", "599 <unknown status code>".
[[nodiscard]] std::string status_with_reason(int status);

}  // namespace skarvel::oaci_data
