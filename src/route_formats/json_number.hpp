// Reading numbers out of the window's JSON documents.
#pragma once
#include <boost/json.hpp>

#include <cmath>
#include <optional>

namespace skarvel::route_formats {

/// The finite number `v` holds (double or integer), or nothing (absent, other type, NaN, inf).
inline std::optional<double> finite_number(const boost::json::value* v) {
  if (!v) return std::nullopt;
  double d;
  if (v->is_double()) d = v->as_double();
  else if (v->is_int64()) d = static_cast<double>(v->as_int64());
  else if (v->is_uint64()) d = static_cast<double>(v->as_uint64());
  else return std::nullopt;
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

}  // namespace skarvel::route_formats
