// Argument decoding of the layer commands, through the dispatcher's shared decoder.
#include "core/dispatch.hpp"
#include "core/commands.hpp"
#include "geojson_data/routes/commands.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace skarvel::geojson_data {
namespace {

// Decodes a payload without running the command. It returns "" when the arguments are accepted,
// "absente" when no such command is registered, and otherwise the exception's text. The table is
// local, so the entry is used only inside this function.
std::string decode_error(const std::string& command, const char* payload) {
  CommandTable table;
  register_geojson_data_commands(table);
  const CommandEntry* entry = table.find(command);
  if (!entry) return "absente";
  try {
    (void)decode_args(*entry, boost::json::parse(payload));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Optional arguments may be left out or null, and an unknown member such as "autre" is ignored. A
// present member must have the right type, and an array does not stand in for the scope object. A
// missing required argument is reported under its own name, followed by the decoder's reason.
TEST(LayerCommands, ScopeAndArgumentDecoding) {
  struct Case {
    const char* command;
    const char* payload;
    std::string error;
  } cases[] = {
      {"update_geojson_data", "{}", ""},
      {"update_geojson_data", R"({"country":null,"scope":null})", ""},
      {"update_geojson_data", R"({"scope":{}})", ""},
      {"update_geojson_data", R"({"scope":{"data":false,"map":true,"autre":1}})", ""},
      {"update_geojson_data", R"({"scope":{"map":"oui"}})",
       "invalid args `scope` for command `update_geojson_data`: invalid type: string \"oui\", expected a boolean"},
      {"update_geojson_data", R"({"scope":[true,false]})",
       "invalid args `scope` for command `update_geojson_data`: invalid type: sequence, expected struct UpdateScope"},
      {"set_geojson_country_active", R"({"country":"FR"})",
       "invalid args `active` for command `set_geojson_country_active`: command set_geojson_country_active missing "
       "required key active"},
      {"set_geojson_data_active", R"({"country":"FR","key":"asp","active":true})", ""},
      {"read_geojson_data", R"({"key":5})",
       "invalid args `key` for command `read_geojson_data`: invalid type: integer `5`, expected a string"},
      {"check_geojson_updates", "{}", ""},
      {"cancel_geojson_update", "{}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.command, c.payload), c.error) << c.command << " " << c.payload;
  EXPECT_FALSE(decode_update_scope(boost::json::parse(R"({"data":false})")).data);
  // A member left out of the scope counts as true, so switching off the data alone still leaves
  // the map in the update.
  EXPECT_TRUE(decode_update_scope(boost::json::parse(R"({"data":false})")).map);
}

}  // namespace
}  // namespace skarvel::geojson_data
