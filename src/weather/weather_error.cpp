/*
 * Builds the French sentence for a weather failure from its code and detail. The public
 * WeatherError constructor calls it once and hands the result to the private one, which stores it
 * both as what() and as text(). Codes whose sentence is fixed leave the detail out of the text,
 * yet it stays readable through detail().
 */
#include "weather/weather_error.hpp"

namespace skarvel::weather {

std::string weather_error_text(WeatherErrc code, const std::string& detail) {
  // Joins the fixed words and the detail with a colon; an empty detail still leaves ": " at the
  // end.
  auto with = [&](const char* words) { return std::string(words) + ": " + detail; };
  using E = WeatherErrc;
  // There is no default label, so a compiler that checks enum switches can point out a new code
  // that has no text.
  switch (code) {
    case E::cache_unset: return "cache météo non initialisé";
    case E::invalid_archive_key: return with("clé d'archive météo invalide");
    case E::invalid_archive_path: return "clé d'archive météo invalide";
    case E::invalid_object_key: return with("clé météo invalide");
    case E::empty_range: return "plage météo vide";
    case E::unreachable: return with("distribution météo injoignable");
    case E::inaccessible: return with("archive météo inaccessible");
    case E::http_status: return "archive météo HTTP " + detail;
    case E::body_read: return with("lecture archive météo impossible");
    case E::incoherent_range: return "plage météo servie incohérente";
    case E::archive_too_large: return "archive météo trop volumineuse: " + detail + " octets";
    case E::out_of_archive: return "plage météo hors archive";
    case E::revision_changed: return "révision de l'archive météo modifiée";
    case E::incomplete_range: return "plage météo incomplète";
    case E::create_dir: return with("création du cache météo impossible");
    case E::open_write: return with("ouverture du cache météo impossible");
    case E::resize: return with("dimensionnement du cache météo impossible");
    case E::read: return with("lecture du cache météo impossible");
    case E::seek: return with("positionnement dans le cache météo");
    case E::write: return with("écriture du cache météo impossible");
    case E::flush: return with("vidage du cache météo impossible");
    case E::index_write: return with("écriture index météo impossible");
    case E::index_publish: return with("publication index météo impossible");
    case E::invalid_prefix: return "préfixe de révision météo invalide";
    case E::prune_failed: return with("purge du cache météo impossible");
    // Same words as flush, so only code() tells the two failures apart.
    case E::clear_failed: return with("vidage du cache météo impossible");
    case E::object_unreachable: return with("distribution météo inaccessible");
    case E::object_http_status: return "distribution météo HTTP " + detail;
    case E::object_too_large: return "objet météo trop volumineux";
    case E::object_body_read: return with("lecture objet météo impossible");
    case E::object_decoded_too_large: return "objet météo décompressé trop volumineux";
    case E::object_invalid_json: return with("JSON météo invalide");
  }
  // Reached only by a value that is no enumerator, such as a cast integer.
  return "erreur du cache météo";
}

}  // namespace skarvel::weather
