/*
 * Turns curl result codes and refused redirects into HttpError values with French texts, and
 * decides which redirects a request may follow. Both halves rest on curl's URL parser: host_of
 * gives the short name shown in messages, origin_of a normalised origin that can be compared as a
 * plain string. redirect_rule derives the limits from the request, and the two redirect_stays
 * checks test one Location against them. Nothing here keeps state between calls or throws the
 * errors it builds; they are returned to the caller.
 */
#include "core/http_client_errors.hpp"

#include "core/text.hpp"

namespace skarvel::http_detail {

std::string host_of(const std::string& url) {
  std::string out;
  CURLU* u = curl_url();
  if (!u) return "?";
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
      out = host;
      curl_free(host);
      char* port = nullptr;
      if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && port) {
        out += std::string(":") + port;
        curl_free(port);
      }
    }
  }
  curl_url_cleanup(u);
  return out.empty() ? std::string("?") : out;
}

std::string origin_of(const std::string& url, const char* location) {
  std::string out;
  CURLU* u = curl_url();
  if (!u) return out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      (!location || curl_url_set(u, CURLUPART_URL, location, 0) == CURLUE_OK)) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    // All three parts are needed, otherwise the result stays empty. CURLU_DEFAULT_PORT fills in
    // 443 or 80, so an origin with and without its usual port compares equal.
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = std::string(scheme) + "://" + host + ":" + port;
      for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Reached on partial failure too: pointers not filled in are still null, which curl_free
    // accepts.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

bool redirect_stays_home(const std::string& first, const std::string& current, const std::string& location) {
  // A plain http or unparsable first URL has no acceptable home, so every redirect is then
  // refused. The location is resolved against the current URL, not the first, since a relative one
  // refers to the page that answered.
  const std::string home = origin_of(first);
  return !home.empty() && home.rfind("https://", 0) == 0 && origin_of(current, location.c_str()) == home;
}

HttpError refused_redirect_error(const std::string& current, const std::string& location, bool same_origin) {
  // Only the origin of the target goes into the text, so keys in its path or query stay out of
  // messages.
  std::string target = origin_of(current, location.c_str());
  return HttpError(HttpError::Kind::Protocol,
                   "redirection refusée de " + host_of(current) + " vers " +
                       (target.empty() ? std::string("une adresse invalide") : target) +
                       (same_origin ? " : seule la même origine en https est permise" : " : seul https est permis"));
}

bool redirect_stays_https(const std::string& current, const std::string& location) {
  // An address that does not parse gives an empty origin and so counts as leaving https.
  return origin_of(current, location.c_str()).rfind("https://", 0) == 0;
}

RedirectRule redirect_rule(const HttpRequest& r) noexcept {
  // The URL is still as the caller wrote it, so the scheme is compared without regard to case.
  const bool https = r.url.size() >= 8 && text::iequals_ascii(std::string_view(r.url).substr(0, 8), "https://");
  RedirectRule rule;
  // With no flags, an https URL gets both limits and an http URL neither. https_only_redirects on
  // an https URL lifts the origin limit but keeps https; same_origin_redirects wins over it when
  // both are set.
  rule.same_origin = r.same_origin_redirects || (https && !r.https_only_redirects);
  rule.https_only = rule.same_origin || r.https_only_redirects || https;
  return rule;
}

std::string duration_text(std::chrono::milliseconds d) {
  // Whole seconds are shown as such: 10000 gives "10 s", 1500 gives "1500 ms".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

HttpError too_large_error(const std::string& url, std::size_t max_body_bytes) {
  return HttpError(HttpError::Kind::TooLarge, "réponse de " + host_of(url) + " trop volumineuse (plus de " +
                                                  std::to_string(max_body_bytes) + " octets)");
}

HttpError read_timeout_error(const std::string& url, std::chrono::milliseconds read_timeout) {
  return HttpError(HttpError::Kind::Timeout, "délai de lecture dépassé : rien reçu de " + host_of(url) +
                                                 " pendant " + duration_text(read_timeout));
}

HttpError cancelled_error(const std::string& url, std::string_view why) {
  return HttpError(HttpError::Kind::Cancelled, "requête vers " + host_of(url) + " annulée" + std::string(why));
}

HttpError transport_error(const CurlFailure& f, const HttpClientOptions& options, std::size_t max_body_bytes) {
  std::string host = host_of(f.url);
  // curl's error buffer is more precise when filled; otherwise the generic text of the code is
  // used.
  std::string detail = f.detail.empty() ? std::string(curl_easy_strerror(f.code)) : std::string(f.detail);
  using K = HttpError::Kind;
  switch (f.code) {
    case CURLE_OPERATION_TIMEDOUT:
      // The same curl code covers both limits: before the request could go it is the connect
      // time-out, afterwards the total one. Read time-outs have their own read_timeout_error.
      if (!f.request_sent)
        return HttpError(K::Timeout, "délai de connexion dépassé (" + duration_text(options.connect_timeout) +
                                         ") pour " + host + " : " + detail);
      return HttpError(K::Timeout, "délai total dépassé pour " + host + " : " + detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return HttpError(K::Connect, "connexion impossible à " + host + " : " + detail);
    case CURLE_FILESIZE_EXCEEDED:
      return too_large_error(f.url, max_body_bytes);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError(K::Protocol, "protocole refusé pour " + host + " (seuls http et https sont permis) : " + detail);
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpError(K::Protocol, "trop de redirections depuis " + host + " : " + detail);
    // The codes read_failure returns for a broken answer end up in this group, except its body
    // limit, which is handled above as TooLarge.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return HttpError(K::Protocol, "échange interrompu avec " + host + " : " + detail);
    default:
      return HttpError(K::Other, "échec de la requête vers " + host + " : " + detail);
  }
}

}  // namespace skarvel::http_detail
