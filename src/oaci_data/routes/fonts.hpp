// The glyph store of the data folder: three fonts, five ranges of 256 code points, one file
// per font and range ("fonts/<font>/<range>.pbf").
#pragma once
#include <boost/asio/awaitable.hpp>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <optional>
#include <string_view>

namespace skarvel::oaci_data {

struct OaciRouteContext;

inline constexpr std::array<std::string_view, 3> GLYPH_FONTS = {"Noto Sans Regular", "Noto Sans Bold",
                                                                "Noto Sans Italic"};
inline constexpr std::array<std::string_view, 5> GLYPH_RANGES = {"0-255", "256-511", "512-767", "768-1023",
                                                                 "8192-8447"};

/// The glyph file's path (the disk is not consulted). Throws std::runtime_error: "police OACI
/// non autorisée" for a font or range not listed (exact comparison), "dossier DATA OACI non
/// initialisé" without a data folder.
[[nodiscard]] std::filesystem::path font_glyph_path(const std::optional<std::filesystem::path>& data_dir,
                                                    std::string_view font, std::string_view range);

/// True when the 15 glyph files exist as regular files.
[[nodiscard]] bool fonts_installed(const std::optional<std::filesystem::path>& data_dir) noexcept;

/// A glyph file that could not be put in place: the text to answer, and whether the glyph
/// server failed (rather than the disk).
class GlyphError : public std::runtime_error {
 public:
  GlyphError(std::string text, bool remote) : std::runtime_error(std::move(text)), remote_(remote) {}
  bool remote() const noexcept { return remote_; }

 private:
  bool remote_;
};

/// The glyph file's path, downloaded once from the glyph server when missing: one download per
/// file at a time in the process (concurrent callers wait for it), written under a temporary
/// name and renamed, so the file only ever exists whole. Throws GlyphError with the text to
/// answer ("police {font} {range}: HTTP 404 Not Found", "police {font} {range}: serveur des
/// polices injoignable", a disk error...); a transport failure's detail goes to the log.
[[nodiscard]] boost::asio::awaitable<std::filesystem::path> ensure_glyph_file(const OaciRouteContext& ctx,
                                                                              std::string font,
                                                                              std::string range);

}  // namespace skarvel::oaci_data
