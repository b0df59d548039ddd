// The eight aeronautical layers, country codes, the layer folder and its file names, and the
// SHA-256 digests in their two written forms. Pure functions but for the folder's path.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel::geojson_data {

/// The publishers of layer files, as written into records and answers.
inline constexpr std::string_view kSourceSia = "SIA";
inline constexpr std::string_view kSourceOpenAip = "openAIP";

struct CatalogueLayer {
  std::string_view key;    // three lower-case letters: the layer's identity everywhere
  std::string_view label;  // French display name
  std::string_view stem;   // placed after the underscore in file names
  std::string_view source; // default publisher (the aero manifest decides per country)
};

/// The catalogue, always walked in this order.
inline constexpr std::array<CatalogueLayer, 8> kCatalogue{{
    {"asp", "Espaces aériens", "asp", kSourceOpenAip},
    {"apt", "Aéroports", "apt", kSourceOpenAip},
    {"nav", "Navaids", "nav", kSourceOpenAip},
    {"rpp", "Points de report", "rpp", kSourceOpenAip},
    {"obs", "Obstacles", "obs", kSourceOpenAip},
    {"hot", "Hotspots thermiques", "hot", kSourceOpenAip},
    {"act", "Zones d'activité", "act", kSourceSia},
    {"itv", "Itinéraires VFR", "itv", kSourceSia},
}};

/// The catalogue record of a layer key, or null. noexcept.
[[nodiscard]] const CatalogueLayer* find_layer(std::string_view key) noexcept;

/// "code pays invalide: utilisez 2 lettres, ex. FR, CH, BE"
inline constexpr std::string_view kInvalidCountryText = "code pays invalide: utilisez 2 lettres, ex. FR, CH, BE";

/// The country code the front end meant: FR when absent; surrounding Unicode white space
/// removed, ASCII letters upper-cased; then exactly two letters A-Z, else nothing (the caller
/// fails with kInvalidCountryText).
[[nodiscard]] std::optional<std::string> validate_country_code(const std::optional<std::string>& text);

/// Two upper-case ASCII letters. noexcept.
[[nodiscard]] bool is_country_code(std::string_view code) noexcept;

/// The layer folder: `geojson` in the application data folder, beside `data`. Resolved on
/// every call; neither checked nor created.
[[nodiscard]] std::filesystem::path geojson_data_dir();

/// "{cc}_{stem}.geojson" with the code lower-cased; the code is already validated.
[[nodiscard]] std::string layer_file_name(std::string_view country, const CatalogueLayer& layer);

/// The country of a layer file name ("fr_asp.geojson", "FR_asp.geojson"), upper-cased, or
/// nothing for any other name ("fr_ASP.geojson", "sub/fr_asp.geojson", "fr_asp.geojson.part").
[[nodiscard]] std::optional<std::string> layer_file_country(std::string_view name);

/// A layer as published for a country; `size` is filled in by the status when known.
struct PublishedLayer {
  std::optional<std::uint64_t> size;
  std::string key;
  std::string label;
  std::string file;
};
[[nodiscard]] PublishedLayer describe_layer(std::string_view country, const CatalogueLayer& layer);

/// SHA-256 written as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);
/// Both texts trimmed, every leading "sha256:" removed, then lower-cased, then compared.
[[nodiscard]] bool digest_matches(std::string_view a, std::string_view b);
[[nodiscard]] bool bytes_match_digest(std::string_view bytes, std::string_view expected);

/// `text` without surrounding Unicode white space (the White_Space property). noexcept.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text) noexcept;

}  // namespace skarvel::geojson_data
