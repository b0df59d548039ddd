/*
 * Finds, fetches and installs new releases. The check step downloads the manifest for the running
 * platform and answers a release only when its version is higher than the current one; download
 * then fetches that package into memory and verifies it, and install passes the bytes to
 * install_package. They are meant to run in that order, each fed with the result of the one
 * before. Both network steps share one HttpClient, and the key parsed at construction verifies
 * each package.
 */
#include "app_update/updater.hpp"

#include "core/http_client.hpp"
#include "core/text.hpp"

#include <stdexcept>

namespace skarvel::app_update {
namespace {

// The built-in update channel of the distribution; no override exists in the program.
constexpr std::string_view kEndpoint = "https://data.skarvel.fr/app/v1/{{target}}-{{arch}}/latest.json";
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjA4QkM1REQxMzMxQ0ZEMQpSV1RSenpFVDNjV0xZQThRYUppSGZu"
    "eDk4NWorc0I0ZEJqbDVvdzFkSEZUYnhJSHRFKytYTThiWgo=";

constexpr std::size_t kManifestCap = 1u << 20;
// 512 * 2^20 is 536870912, which still fits a 32-bit unsigned, so the shift does not wrap. The
// package is gathered in memory, so this cap bounds that buffer too.
constexpr std::size_t kPackageCap = 512u << 20;

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contained the pattern would
  // not be expanded again.
  for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

bool is_https(std::string_view url) { return url.substr(0, 8) == "https://"; }

// The first header of that name decides, in whatever case it is written. Without one, download has
// no total to report and skips its length comparison.
std::optional<std::uint64_t> content_length(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [k, v] : headers)
    if (text::iequals_ascii(k, "Content-Length")) return text::parse_decimal_u64(text::trim(v));
  return std::nullopt;
}

}  // namespace

UpdaterSettings builtin_updater_settings(std::string install_target) {
  return {std::string(kEndpoint), std::string(kPublicKey), std::move(install_target), {}};
}

std::string_view updater_target() noexcept { return "linux"; }

// Chosen when the program is built, not when it runs: a 32-bit x86 build on a 64-bit system still
// asks for the i686 package.
std::string_view updater_arch() noexcept {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

// key_ is built from settings_, not from the moved-from parameter. This relies on settings_ being
// declared before key_ in the class, since members are initialised in declaration order.
Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)), key_(parse_public_key(settings_.public_key)) {
  HttpClientOptions options;
  options.ca_file = settings_.ca_file;
  options.loops = 1;
  client_ = std::make_shared<HttpClient>(options);
}

Updater::~Updater() = default;

boost::asio::awaitable<std::optional<ReleaseManifest>> Updater::check(std::string current_version) {
  std::string url = settings_.endpoint;
  // Works on a copy, so settings_ keeps its placeholders for the next check. An x86_64 build fills
  // them with "linux" and "x86_64", the same pair that is joined for parse_manifest below.
  replace_all(url, "{{target}}", updater_target());
  replace_all(url, "{{arch}}", updater_arch());
  if (!is_https(url)) throw std::runtime_error("the update endpoint must use https: " + url);
  auto current = parse_version(current_version);
  if (!current) throw std::runtime_error("invalid current version " + current_version);

  HttpRequest req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}};
  req.total_timeout = std::chrono::seconds(20);
  req.max_body_bytes = kManifestCap;
  req.same_origin_redirects = true;  // the manifest never arrives over plain http or from elsewhere
  HttpResponse res;
  try {
    res = co_await client_->send(std::move(req));
  } catch (const HttpError& e) {
    throw std::runtime_error(std::string("error sending request for the update manifest: ") + e.what());
  }
  if (res.status < 200 || res.status > 299)
    throw std::runtime_error("Could not fetch a valid release JSON from the remote: status code " +
                             std::to_string(res.status));
  ReleaseManifest release = parse_manifest(res.body, std::string(updater_target()) + "-" + std::string(updater_arch()));
  // An equal version counts as no update: 1.4.0 offered to a running 1.4.0 gives nullopt, and so
  // does 1.3.9.
  if (compare_versions(*parse_version(release.version), *current) != std::strong_ordering::greater)
    co_return std::nullopt;
  if (!is_https(release.url)) throw std::runtime_error("the update package address must use https: " + release.url);
  co_return release;
}

boost::asio::awaitable<std::shared_ptr<const std::string>> Updater::download(ReleaseManifest release,
                                                                            std::chrono::seconds timeout,
                                                                            ChunkProgress on_chunk) {
  if (!is_https(release.url)) throw std::runtime_error("the update package address must use https: " + release.url);
  auto package = std::make_shared<std::string>();
  std::optional<std::uint64_t> total;
  HttpRequest req;
  req.url = release.url;
  req.headers = {{"Accept", "application/octet-stream"}};
  req.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  req.max_body_bytes = kPackageCap;
  req.https_only_redirects = true;  // signed: a mirror may serve it, never over plain http
  // Both callbacks capture locals by reference. Those live in the coroutine frame, which stays
  // alive while send is awaited.
  req.on_head = [&](int s, const std::vector<std::pair<std::string, std::string>>& headers) {
    // Throwing at the head keeps the body of an error page out of the package and out of the
    // progress reports.
    if (s < 200 || s > 299) throw std::runtime_error("Download request failed with status code " + std::to_string(s));
    total = content_length(headers);
  };
  req.on_data = [&](std::string_view piece) {
    package->append(piece);
    if (on_chunk) on_chunk(package->size(), total);
  };
  HttpResponse res;
  try {
    res = co_await client_->send(std::move(req));
  } catch (const HttpError& e) {
    throw std::runtime_error(std::string("error downloading the update package: ") + e.what());
  }
  if (res.status < 200 || res.status > 299)
    throw std::runtime_error("Download request failed with status code " + std::to_string(res.status));
  // Catches a cut transfer with a clear message: 900 bytes received of 1000 announced stops here,
  // before the signature is computed.
  if (total && package->size() != *total)
    throw std::runtime_error("the downloaded package is incomplete: " + std::to_string(package->size()) + " of " +
                             std::to_string(*total) + " bytes");

  // The signature comes first because the trusted comment may be relied on only once it is
  // verified. Comparing its version with the manifest's then ties the two together: a correctly
  // signed 1.2.0 package offered as 1.3.0 is refused.
  const std::string comment = verify_minisign(key_, *package, release.signature);
  const std::string signed_version = trusted_comment_version(comment);
  auto signed_v = parse_version(signed_version);
  if (!signed_v || compare_versions(*signed_v, *parse_version(release.version)) != std::strong_ordering::equal)
    throw std::runtime_error("the signature's trusted comment names version \"" + signed_version +
                             "\", not the offered version " + release.version);
  co_return package;
}

// No signature is checked at this point, so the caller must pass exactly the bytes that download
// answered.
void Updater::install(const std::string& package) const { install_package(settings_.install_target, package); }

}  // namespace skarvel::app_update
