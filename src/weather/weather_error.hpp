// Failures of the weather cache, typed; the French text is built only for display.
#pragma once
#include <stdexcept>
#include <string>

namespace skarvel::weather {

enum class WeatherErrc {
  cache_unset,           // "cache météo non initialisé"
  invalid_archive_key,   // "clé d'archive météo invalide: {key as received}"
  invalid_archive_path,  // "clé d'archive météo invalide"
  invalid_object_key,    // "clé météo invalide: {key as received}"
  empty_range,           // "plage météo vide"
  unreachable,           // "distribution météo injoignable: {cause}"
  inaccessible,          // "archive météo inaccessible: {cause}"
  http_status,           // "archive météo HTTP {status and reason}"
  body_read,             // "lecture archive météo impossible: {cause}"
  incoherent_range,      // "plage météo servie incohérente"
  archive_too_large,     // "archive météo trop volumineuse: {total} octets"
  out_of_archive,        // "plage météo hors archive"
  revision_changed,      // "révision de l'archive météo modifiée"
  incomplete_range,      // "plage météo incomplète"
  create_dir,            // "création du cache météo impossible: {cause}"
  open_write,            // "ouverture du cache météo impossible: {cause}"
  resize,                // "dimensionnement du cache météo impossible: {cause}"
  read,                  // "lecture du cache météo impossible: {cause}"
  seek,                  // "positionnement dans le cache météo: {cause}"
  write,                 // "écriture du cache météo impossible: {cause}"
  flush,                 // "vidage du cache météo impossible: {cause}"
  index_write,           // "écriture index météo impossible: {cause}"
  index_publish,         // "publication index météo impossible: {cause}"
  invalid_prefix,        // "préfixe de révision météo invalide"
  prune_failed,          // "purge du cache météo impossible: {cause}"
  clear_failed,          // "vidage du cache météo impossible: {cause}"
  object_unreachable,        // "distribution météo inaccessible: {cause}"
  object_http_status,        // "distribution météo HTTP {status and reason}"
  object_too_large,          // "objet météo trop volumineux"
  object_body_read,          // "lecture objet météo impossible: {cause}"
  object_decoded_too_large,  // "objet météo décompressé trop volumineux"
  object_invalid_json,       // "JSON météo invalide: {parser message}"
};

/// The French text of a failure: its fixed words, then the detail where the text has one.
[[nodiscard]] std::string weather_error_text(WeatherErrc code, const std::string& detail);

/// A failure of the weather cache: its code and detail. text() is the French text whole
/// (what() stops at a NUL that a quoted key may hold).
class WeatherError : public std::runtime_error {
 public:
  explicit WeatherError(WeatherErrc code, std::string detail = {})
      : WeatherError(code, detail, weather_error_text(code, detail)) {}
  WeatherErrc code() const noexcept { return code_; }
  const std::string& detail() const noexcept { return detail_; }
  const std::string& text() const noexcept { return text_; }

 private:
  WeatherError(WeatherErrc code, std::string detail, std::string text)
      : std::runtime_error(text), code_(code), detail_(std::move(detail)), text_(std::move(text)) {}
  WeatherErrc code_;
  std::string detail_;
  std::string text_;
};

}  // namespace skarvel::weather
