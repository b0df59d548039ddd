// Every registered command must match its row of the command table: name, arguments (key,
// type, optional) and mode. Commands of modules not built yet are simply absent.
#include "app/assembly.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace skarvel;

namespace {

// Compares the commands that build_command_table registers with a list written by hand. row_of
// looks a name up in expected_table, then in added_table. The last test walks the registered
// entries and not the rows, so a registered command without a row fails, while a row without a
// command passes. The other test checks the reference list itself, its size and the length of its
// names, so changing that list means changing the counts as well.
struct Row {
  // Compared by position, so the arguments must stand in the order in which the command declares
  // them.
  std::vector<ArgSpec> args;
  CommandMode mode;
};

const ArgType S = ArgType::String, B = ArgType::Bool, U = ArgType::UInt, SA = ArgType::StringArray,
              A = ArgType::Array, ANY = ArgType::Any, R = ArgType::Record;
const CommandMode SYNC = CommandMode::Sync, ASYNC = CommandMode::Async;

// Rows give a required argument as key and type alone; this adds the third field, set to true, for
// an optional one.
ArgSpec opt(std::string key, ArgType t) { return {std::move(key), t, true}; }

const std::map<std::string, Row>& expected_table() {
  // Built on the first call and kept until the program ends, so the pointers that row_of returns
  // into it stay valid.
  static const std::map<std::string, Row> rows = {
      {"is_dev_mode", {{}, SYNC}},
      {"save_json", {{{"defaultName", S}, {"content", S}}, ASYNC}},
      {"db_healthcheck", {{}, SYNC}},
      {"db_get_settings", {{}, SYNC}},
      {"db_put_setting", {{{"key", S}, {"value", ANY}}, SYNC}},
      {"db_get_navigations", {{}, SYNC}},
      {"db_put_navigations", {{{"navs", A}}, SYNC}},
      {"db_put_navigation", {{{"nav", ANY}}, SYNC}},
      {"db_delete_navigation", {{{"id", S}}, SYNC}},
      {"db_get_aircraft_profiles", {{}, SYNC}},
      {"db_put_aircraft_profile", {{{"profile", ANY}, opt("markDirty", B)}, SYNC}},
      {"db_delete_aircraft_profile", {{{"id", S}}, SYNC}},
      {"db_get_user_waypoints", {{}, SYNC}},
      {"db_put_user_waypoint", {{{"waypoint", R}}, SYNC}},
      {"db_delete_user_waypoint", {{{"id", S}}, SYNC}},
      {"db_get_flight_tracks", {{}, SYNC}},
      {"db_get_flight_track", {{{"id", S}}, SYNC}},
      {"db_put_flight_track", {{{"track", ANY}}, SYNC}},
      {"db_delete_flight_track", {{{"id", S}}, SYNC}},
      {"db_get_cache", {{{"namespace", S}, {"key", S}}, SYNC}},
      {"db_put_cache", {{{"namespace", S}, {"key", S}, {"value", ANY}}, SYNC}},
      {"db_delete_cache_namespace", {{{"namespace", S}}, SYNC}},
      {"account_status", {{}, SYNC}},
      {"sync_status", {{}, SYNC}},
      {"get_oaci_catalog", {{opt("refresh", B)}, ASYNC}},
      {"get_oaci_data_status", {{}, ASYNC}},
      // The pilot's self-hosted distributions (data panel).
      {"get_distribution_addresses", {{}, SYNC}},
      {"set_distribution_address", {{{"kind", S}, {"address", S}}, ASYNC}},
      {"check_geojson_updates", {{opt("country", S)}, ASYNC}},
      {"update_geojson_data", {{opt("country", S), opt("scope", R)}, ASYNC}},
      {"set_geojson_country_active", {{{"country", S}, {"active", B}}, ASYNC}},
      {"set_geojson_data_active", {{{"country", S}, {"key", S}, {"active", B}}, ASYNC}},
      {"cancel_geojson_update", {{}, SYNC}},
      {"read_geojson_data", {{{"key", S}}, ASYNC}},
      {"weather_cache_status", {{}, SYNC}},
      {"weather_cache_coverage", {{{"keys", SA}}, ASYNC}},
      {"weather_cache_warm", {{{"keys", SA}, opt("bytes", U)}, ASYNC}},
      {"weather_cache_retain", {{{"prefix", S}}, ASYNC}},
      {"weather_cache_clear", {{}, ASYNC}},
      {"weather_fetch_json", {{{"key", S}}, ASYNC}},
      {"noaa_metar_taf", {{{"ids", SA}}, ASYNC}},
      {"account_sign_in", {{{"email", S}, {"password", S}}, ASYNC}},
      {"account_sign_up", {{{"email", S}, {"password", S}}, ASYNC}},
      {"account_verify_email", {{{"email", S}, {"code", S}}, ASYNC}},
      {"account_request_password_reset", {{{"email", S}}, ASYNC}},
      {"account_reset_password", {{{"email", S}, {"code", S}, {"newPassword", S}}, ASYNC}},
      {"account_refresh", {{}, ASYNC}},
      {"account_sign_out", {{opt("force", B)}, ASYNC}},
      {"sync_now", {{}, ASYNC}},
      {"simulation_start", {{}, ASYNC}},
      {"simulation_status", {{}, ASYNC}},
      {"simulation_stop", {{}, ASYNC}},
      {"save_pdf", {{{"defaultName", S}, {"stagedId", U}}, ASYNC}},
      {"submit_issue_report", {{{"report", R}}, ASYNC}},
      {"github_issue_report_status", {{}, SYNC}},
      {"capture_screenshot", {{{"defaultName", S}}, ASYNC}},
      {"write_debug_report", {{{"name", S}, {"content", S}}, SYNC}},
      {"stash_tuning_defaults", {{{"payload", ANY}}, SYNC}},
      {"app_update_check", {{}, ASYNC}},
      {"app_update_download", {{}, ASYNC}},
      {"app_update_install", {{}, ASYNC}},
  };
  return rows;
}

// Commands of the exchange formats and the logbook, added beside the reference table.
const std::map<std::string, Row>& added_table() {
  // Kept apart so that a command added here does not change the counts checked for the reference
  // table. A name must not stand in both tables, since row_of would use the reference row and
  // ignore this one.
  static const std::map<std::string, Row> rows = {
      {"db_get_logbook", {{}, SYNC}},
      {"db_put_logbook_entry", {{{"entry", ANY}}, SYNC}},
      {"db_delete_logbook_entry", {{{"id", S}}, SYNC}},
      {"route_export", {{{"format", S}, {"navigation", ANY}}, ASYNC}},
      {"route_import", {{{"content", S}, opt("fileName", S)}, ASYNC}},
      {"track_export", {{{"format", S}, {"track", ANY}, opt("aircraft", S), opt("registration", S)}, ASYNC}},
      {"save_csv", {{{"defaultName", S}, {"content", S}}, ASYNC}},
  };
  return rows;
}

// Gives null for a name that is in neither table, so the caller must test the result before using
// it.
const Row* row_of(const std::string& name) {
  if (auto it = expected_table().find(name); it != expected_table().end()) return &it->second;
  if (auto it = added_table().find(name); it != added_table().end()) return &it->second;
  return nullptr;
}

}  // namespace

TEST(CommandTable, TheReferenceTableHasItsFiftyNineCommands) {
  int sync = 0;
  for (const auto& [name, row] : expected_table()) {
    // The length limits are checked on the list, which also covers rows whose command is not
    // registered.
    EXPECT_GE(name.size(), CommandTable::kMinName) << name;
    EXPECT_LE(name.size(), CommandTable::kMaxName) << name;
    // The comparison counts as 1 when true, so the sum is the number of synchronous rows: 29 of
    // 61, which leaves 32 asynchronous ones.
    sync += row.mode == SYNC;
  }
  // The map silently drops a second row with the same name, so a duplicate that replaces another
  // command would show here as a total below 61.
  EXPECT_EQ(expected_table().size(), 61u);
  EXPECT_EQ(sync, 29);
}

TEST(CommandTable, EveryRegisteredCommandMatchesItsRow) {
  const CommandTable table = build_command_table();
  // With no entries the loop below would pass without checking anything.
  ASSERT_FALSE(table.entries().empty());
  for (const auto& e : table.entries()) {
    const Row* found = row_of(e->name);
    // ASSERT leaves the test at once, which matters because found is dereferenced on the next
    // line.
    ASSERT_NE(found, nullptr) << "commande hors table: " << e->name;
    const Row& row = *found;
    EXPECT_EQ(e->mode, row.mode) << e->name;
    // The sizes must agree before the loop indexes e->args by the positions of the row; with fewer
    // arguments it would read past the end.
    ASSERT_EQ(e->args.size(), row.args.size()) << e->name;
    for (size_t i = 0; i < row.args.size(); ++i) {
      EXPECT_EQ(e->args[i].key, row.args[i].key) << e->name;
      EXPECT_EQ(e->args[i].type, row.args[i].type) << e->name << " " << row.args[i].key;
      EXPECT_EQ(e->args[i].optional, row.args[i].optional) << e->name << " " << row.args[i].key;
    }
    // Looking the name up must give the very object held in the entries, not a copy or another
    // entry of the same name.
    EXPECT_EQ(table.find(e->name), e.get());
  }
}
