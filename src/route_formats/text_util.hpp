// Number and text helpers of the file formats: locale-independent numbers, upper-case ASCII
// folding for identifiers, UTC times.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::route_formats {

/// `v` with exactly `decimals` digits after the point, '.' whatever the locale.
[[nodiscard]] std::string fixed(double v, int decimals);
/// A decimal number of the whole text (trimmed), or nothing.
[[nodiscard]] std::optional<double> parse_number(std::string_view text) noexcept;
/// Upper-case ASCII of a name: accents dropped, letters and digits kept, anything else a space,
/// runs of spaces as one, trimmed.
[[nodiscard]] std::string fold_upper_ascii(std::string_view utf8);
/// "YYYY-MM-DDTHH:MM:SSZ" of a time in ms since 1970.
[[nodiscard]] std::string iso_utc(std::int64_t t_ms);
/// The values with each missing one interpolated along `x` between its known neighbours (the
/// first and last known values held beyond them); nothing when no value is known. `x` has the
/// size of `values` and never decreases.
[[nodiscard]] std::optional<std::vector<double>> filled_gaps(const std::vector<std::optional<double>>& values,
                                                             const std::vector<double>& x);
/// Trimmed copy.
[[nodiscard]] std::string trim_copy(std::string_view s);

}  // namespace skarvel::route_formats
