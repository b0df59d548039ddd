// Settings: named JSON values of the front end (`prefs`, `ecmwfWeatherSettings`, ...).
#pragma once
#include "persistence/db.hpp"

#include <string_view>

namespace skarvel::persistence {

/// Every setting as one object, key → value. Throws CommandError.
[[nodiscard]] bj::object get_settings(AppDb& db);

/// Stores `value` under `key`, marking the row dirty. Throws CommandError.
void put_setting(AppDb& db, std::string_view key, const bj::value& value);

}  // namespace skarvel::persistence
