// Aircraft profiles: the whole document in data_json plus a projection of a few of its keys.
#pragma once
#include "persistence/db.hpp"

#include <optional>
#include <string>

namespace skarvel::persistence {

inline constexpr const char* kProfileWithoutId = "profil avion sans identifiant";

struct AircraftProfileColumns {
  std::string id, name, created_at, updated_at;
  double ground_speed_kt = 120, climb_rate_fpm = 500, descent_rate_fpm = 500;
  double fuel_burn_lph = 0, fuel_capacity_l = 0;
  std::int64_t tick_interval_min = 1;
};

/// The projection of a document, with its defaults; `fallback_id` when it has no id. Never fails.
[[nodiscard]] AircraftProfileColumns aircraft_columns_from_document(const bj::value& doc,
                                                                    std::string_view fallback_id);

/// The columns of a row selected as "id, name, ground_speed_kt, climb_rate_fpm,
/// descent_rate_fpm, fuel_burn_lph, fuel_capacity_l, tick_interval_min, created_at, updated_at".
[[nodiscard]] AircraftProfileColumns aircraft_columns_from_row(const Stmt& s);

/// The stored document with the row's id, or, when data_json is not an object, the ten-key
/// document built from the columns. Never fails.
[[nodiscard]] bj::value aircraft_document_from_row(std::string_view data_json,
                                                   const AircraftProfileColumns& row);

/// The answer of db_get_aircraft_profiles: the JSON array of every profile document, by name
/// (ASCII case folded), stored texts spliced in as they are when their form mark allows.
/// Throws CommandError.
[[nodiscard]] std::string aircraft_profiles_text(AppDb& db);
/// The same documents, every one through the reader. Throws CommandError.
[[nodiscard]] bj::array get_aircraft_profiles(AppDb& db);

/// Stores the profile. `mark_dirty` absent counts as true; false inserts clean and leaves the
/// flag of an existing row as it was. Throws CommandError.
void put_aircraft_profile(AppDb& db, const bj::value& profile, std::optional<bool> mark_dirty);

}  // namespace skarvel::persistence
