/*
 * Stores aircraft profiles as whole JSON documents, with some of their keys copied into table
 * columns, and reads them back as documents. Writing projects the document onto the columns and
 * upserts both together. Reading prefers the stored document and falls back on the columns when it
 * cannot be used. The two list functions run the same ordered query, but one splices stored text
 * straight into its answer while the other parses every row.
 */
#include "persistence/aircraft_profiles.hpp"

#include "persistence/time_text.hpp"

#include <cmath>

namespace skarvel::persistence {
namespace {

// A JSON number of any form as a finite double.
std::optional<double> finite_number(const bj::object& o, std::string_view key) {
  // A missing key, a string, a boolean or a null all give nothing, so the caller's default applies
  // to a wrong type just as to an absent key. Integers beyond 2^53 may lose precision in the
  // conversion.
  const bj::value* v = o.if_contains(key);
  if (!v) return std::nullopt;
  double d;
  if (v->is_int64()) d = static_cast<double>(v->get_int64());
  else if (v->is_uint64()) d = static_cast<double>(v->get_uint64());
  else if (v->is_double()) d = v->get_double();
  else return std::nullopt;
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::string text_or_empty(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

AircraftProfileColumns aircraft_columns_from_document(const bj::value& doc, std::string_view fallback_id) {
  AircraftProfileColumns c;
  // Set before the checks below, so that a document that is not an object, or whose id is missing,
  // empty or not a string, keeps the fallback.
  c.id = std::string(fallback_id);
  if (!doc.is_object()) return c;
  const bj::object& o = doc.get_object();
  if (const bj::value* id = o.if_contains("id"); id && id->is_string() && !id->get_string().empty())
    c.id = std::string(id->get_string());
  c.name = text_or_empty(o, "name");
  c.created_at = text_or_empty(o, "createdAt");
  c.updated_at = text_or_empty(o, "updatedAt");
  c.ground_speed_kt = finite_number(o, "groundSpeedKt").value_or(120);
  c.climb_rate_fpm = finite_number(o, "climbRateFpm").value_or(500);
  c.descent_rate_fpm = finite_number(o, "descentRateFpm").value_or(500);
  c.fuel_burn_lph = finite_number(o, "fuelBurnLph").value_or(0);
  c.fuel_capacity_l = finite_number(o, "fuelCapacityL").value_or(0);
  // Without a usable number the field keeps the 1 set by the struct's initializer.
  if (auto t = finite_number(o, "tickIntervalMin")) c.tick_interval_min = round_saturating(*t);
  return c;
}

bj::value aircraft_document_from_row(std::string_view data_json, const AircraftProfileColumns& row) {
  try {
    bj::value doc = parse_stored_json(data_json);
    if (doc.is_object()) {
      // The row's id replaces whatever id the document holds, so a caller can use it to address
      // the row. Valid JSON that is not an object, such as an array, throws nothing and drops
      // through to the columns below.
      doc.get_object()["id"] = row.id;
      return doc;
    }
  } catch (const CommandError&) {
    // Rows older than the document column, or an unreadable document: the columns stand in.
  }
  // The keys are inserted in alphabetical order, which the object keeps when it is written out.
  bj::object o;
  o["climbRateFpm"] = row.climb_rate_fpm;
  o["createdAt"] = row.created_at;
  o["descentRateFpm"] = row.descent_rate_fpm;
  o["fuelBurnLph"] = row.fuel_burn_lph;
  o["fuelCapacityL"] = row.fuel_capacity_l;
  o["groundSpeedKt"] = row.ground_speed_kt;
  o["id"] = row.id;
  o["name"] = row.name;
  o["tickIntervalMin"] = row.tick_interval_min;
  o["updatedAt"] = row.updated_at;
  return o;
}

// Columns are read by position, so the SELECT lists in this file must keep these ten first and in
// this order; anything extra goes after them, from index 10.
AircraftProfileColumns aircraft_columns_from_row(const Stmt& s) {
  AircraftProfileColumns row;
  row.id = s.text(0);
  row.name = s.text(1);
  row.ground_speed_kt = s.real(2);
  row.climb_rate_fpm = s.real(3);
  row.descent_rate_fpm = s.real(4);
  row.fuel_burn_lph = s.real(5);
  row.fuel_capacity_l = s.real(6);
  row.tick_interval_min = s.integer(7);
  row.created_at = s.text(8);
  row.updated_at = s.text(9);
  return row;
}

std::string aircraft_profiles_text(AppDb& db) {
  return with_db(db, [](DbConn& c) {
    Stmt s(c,
           "SELECT id, name, ground_speed_kt, climb_rate_fpm, descent_rate_fpm, fuel_burn_lph, "
           "fuel_capacity_l, tick_interval_min, created_at, updated_at, data_json, data_json_form "
           "FROM aircraft_profiles ORDER BY name COLLATE NOCASE ASC");
    std::string out = "[";
    while (s.step()) {
      // The size is 1 only while the opening bracket stands alone, so the first document gets no
      // comma before it and an empty table gives [].
      if (out.size() > 1) out.push_back(',');
      // A marked text is an object that already carries the row's id (see put_aircraft_profile).
      const AircraftProfileColumns row = aircraft_columns_from_row(s);
      const std::int64_t form = s.integer(11);
      // The mark saves parsing and rewriting the text of each row that has it. Rows in the foreign
      // form go through the reader, which puts the row's id in or rebuilds the document from the
      // columns.
      if (form != kForeignForm) {
        out.append(s.text_view(10));
      } else {
        out.append(json_to_text(aircraft_document_from_row(s.text_view(10), row)));
      }
    }
    out.push_back(']');
    return out;
  });
}

bj::array get_aircraft_profiles(AppDb& db) {
  return with_db(db, [](DbConn& c) {
    Stmt s(c,
           "SELECT id, name, ground_speed_kt, climb_rate_fpm, descent_rate_fpm, fuel_burn_lph, "
           "fuel_capacity_l, tick_interval_min, created_at, updated_at, data_json "
           "FROM aircraft_profiles ORDER BY name COLLATE NOCASE ASC");
    bj::array out;
    while (s.step()) out.push_back(aircraft_document_from_row(s.text(10), aircraft_columns_from_row(s)));
    return out;
  });
}

void put_aircraft_profile(AppDb& db, const bj::value& profile, std::optional<bool> mark_dirty) {
  with_db(db, [&](DbConn& c) {
    // The empty fallback makes a profile without a usable id end up with a blank one, which the
    // next check refuses before anything is written.
    AircraftProfileColumns col = aircraft_columns_from_document(profile, "");
    if (is_blank(col.id)) throw CommandError(kProfileWithoutId);
    // One reading of the clock serves both columns, so a new profile without dates gets equal
    // ones. Only the columns are filled in; the document is stored with the dates it came with.
    const std::string now = rfc3339_text(c.db().now());
    if (is_blank(col.created_at)) col.created_at = now;
    if (is_blank(col.updated_at)) col.updated_at = now;
    DocumentText data = document_text(profile);
    // Answered as stored only when the text reads back as an object holding the row's id.
    const bj::value* doc_id = profile.is_object() ? profile.get_object().if_contains("id") : nullptr;
    if (!doc_id || !doc_id->is_string() || doc_id->get_string() != col.id) data.form = kForeignForm;
    // On conflict created_at is left out of the update, so the column keeps the date of the first
    // insert. A dirty flag of 1 is set, while 0 leaves the existing flag alone, so a pending
    // change is not lost. A form of 0 is stored as 0; another form becomes 1 or 2, whichever
    // differs from the row's present mark: 1 turns into 2, while 2 or 0 turns into 1.
    Stmt s(c,
           "INSERT INTO aircraft_profiles (id, name, ground_speed_kt, climb_rate_fpm, "
           "descent_rate_fpm, fuel_burn_lph, fuel_capacity_l, tick_interval_min, data_json, "
           "created_at, updated_at, dirty, data_json_form) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
           "ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
           "ground_speed_kt = excluded.ground_speed_kt, climb_rate_fpm = excluded.climb_rate_fpm, "
           "descent_rate_fpm = excluded.descent_rate_fpm, fuel_burn_lph = excluded.fuel_burn_lph, "
           "fuel_capacity_l = excluded.fuel_capacity_l, "
           "tick_interval_min = excluded.tick_interval_min, data_json = excluded.data_json, "
           "updated_at = excluded.updated_at, "
           "dirty = CASE WHEN excluded.dirty = 1 THEN 1 ELSE aircraft_profiles.dirty END, "
           "data_json_form = CASE WHEN excluded.data_json_form = 0 THEN 0 "
           "WHEN aircraft_profiles.data_json_form = 1 THEN 2 ELSE 1 END");
    s.bind(1, col.id)
        .bind(2, col.name)
        .bind(3, col.ground_speed_kt)
        .bind(4, col.climb_rate_fpm)
        .bind(5, col.descent_rate_fpm)
        .bind(6, col.fuel_burn_lph)
        .bind(7, col.fuel_capacity_l)
        .bind(8, col.tick_interval_min)
        .bind(9, data.text)
        .bind(10, col.created_at)
        .bind(11, col.updated_at)
        .bind(12, mark_dirty.value_or(true) ? 1 : 0)
        .bind(13, data.form)
        .run();
  });
}

}  // namespace skarvel::persistence
