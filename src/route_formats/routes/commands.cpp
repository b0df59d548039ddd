/*
 * Turns route and track documents into files on disk, and the text of a route file back into a
 * navigation, as asynchronous commands entered in the table at the end. The route and track
 * exports check their arguments, make the whole text, ask for a path and only then write. A dialog
 * left without a path replies false, a written file true. An import picks the format, reads the
 * route and matches it against the known places before replying. Format and write failures leave
 * as CommandError with a sentence for the user.
 */
#include "route_formats/routes/commands.hpp"

#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/platform_async.hpp"
#include "core/runtime.hpp"
#include "frontend_embed/airfields/airfields.hpp"
#include "geojson_data/catalogue.hpp"
#include "route_formats/formats.hpp"
#include "route_formats/nav_document.hpp"
#include "route_formats/xml_input.hpp"

#include <boost/json.hpp>

namespace skarvel::route_formats {

namespace bj = boost::json;

namespace {

// The installed layers (their folder, where a country's airfields and navaids land), then the
// shipped airfields.
PlaceIndex known_places() {
  // Called inside the run_blocking jobs of route_export and route_import, so that loading the
  // places does not hold up the coroutine's own thread.
  return load_places(geojson_data::geojson_data_dir(), airfields::shipped_file().data);
}

// Built outside the coroutines (GCC 12 and initializer lists in coroutine frames).
SaveDialogOptions dialog_for(std::string default_name, std::string_view ext, std::string filter) {
  SaveDialogOptions opts;
  opts.default_name = std::move(default_name);
  opts.filter_name = std::move(filter);
  opts.extensions.emplace_back(ext);
  return opts;
}

// The last return serves igc, the one extension of the two format enumerations not tested above;
// save_csv passes its own filter name.
std::string filter_name(std::string_view ext) {
  if (ext == "gpx") return "GPX";
  if (ext == "fpl") return "Plan de vol Garmin (.fpl)";
  if (ext == "pln") return "Plan de vol simulateur (.pln)";
  if (ext == "kml") return "KML";
  return "IGC";
}

// The command table declares these arguments as ArgType::Any, so the test for an object is made
// here. The caller gives the sentence, which differs between a navigation and a track.
const bj::object& object_arg(const CommandArgs& args, std::string_view key, const char* sentence) {
  const auto& v = args.value(key);
  if (!v.is_object()) throw CommandError(sentence);
  return v.as_object();
}

// Writes the chosen file; the French sentence of a failure, or nothing.
std::optional<std::string> write_chosen(const std::string& path, const std::string& text) {
  // The exception ends here and becomes a return value: its technical text goes to the log, and
  // the caller throws the sentence for the user once back in the coroutine.
  try {
    fs::write_file_atomic(path, text);
    return std::nullopt;
  } catch (const std::exception& e) {
    log_err(std::string("[formats] écriture impossible: ") + e.what());
    return std::string("Enregistrement du fichier impossible : vérifiez le dossier choisi.");
  }
}

asio::awaitable<CommandReply> route_export(AppContext& ctx, CommandArgs args) {
  const auto format = route_format_named(args.string("format"));
  if (!format) throw CommandError("Format d’export inconnu.");
  bj::object doc = object_arg(args, "navigation", "Aucune navigation à exporter.");
  std::string text, name;
  try {
    // The job owns copies of the document and the format, so it does not depend on the coroutine's
    // variables. It runs before the dialog: a route that cannot be exported is reported before the
    // user is asked for a path.
    std::tie(text, name) = co_await run_blocking([doc, f = *format] {
      const auto route = route_of_navigation(doc, known_places());
      return std::pair{write_route(f, route), route.name};
    });
  } catch (const FormatError& e) {
    throw CommandError(e.what());
  }
  const auto ext = extension_of(*format);
  auto path = co_await ask_save_path(ctx.platform(), dialog_for(file_name_for(name, ext), ext, filter_name(ext)));
  if (!path) co_return bj::value(false);
  auto err = co_await run_blocking([p = *path, t = std::move(text)] { return write_chosen(p, t); });
  if (err) throw CommandError(*err);
  co_return bj::value(true);
}

asio::awaitable<CommandReply> route_import(AppContext&, CommandArgs args) {
  std::string content = args.string("content");
  const std::string file_name = args.has("fileName") ? args.string("fileName") : std::string();
  try {
    std::string text = co_await run_blocking([content = std::move(content), file_name]() {
      std::optional<RouteFormat> f;
      // The extension decides first, in any letter case: "Tour.v2.GPX" gives gpx, from the last
      // dot on. With no dot, or an extension such as txt that names no route format, f stays empty
      // and the content is sniffed instead.
      const auto dot = file_name.rfind('.');
      if (dot != std::string::npos) {
        std::string ext = file_name.substr(dot + 1);
        // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes; hence the cast to unsigned char.
        for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        f = route_format_named(ext);
      }
      if (!f) f = sniff_route_format(content);
      if (!f) throw FormatError("Format de fichier non reconnu (GPX, .fpl, .pln ou fichier de navigation attendu).");
      auto route = read_route(*f, content);
      match_imported(route, known_places());
      return navigation_file_text(route);
    });
    co_return JsonText{std::move(text)};
  } catch (const FormatError& e) {
    throw CommandError(e.what());
  }
}

asio::awaitable<CommandReply> track_export(AppContext& ctx, CommandArgs args) {
  const auto format = track_format_named(args.string("format"));
  if (!format) throw CommandError("Format d’export inconnu.");
  bj::object doc = object_arg(args, "track", "Aucun vol à exporter.");
  Track track;
  std::string text;
  try {
    track = track_of_document(doc);
    // The optional arguments replace what the document gave, so they must be set before
    // write_track makes the text.
    if (args.has("aircraft")) track.aircraft = args.string("aircraft");
    if (args.has("registration")) track.registration = args.string("registration");
    text = write_track(*format, track);
  } catch (const FormatError& e) {
    throw CommandError(e.what());
  }
  const auto ext = extension_of(*format);
  auto path = co_await ask_save_path(ctx.platform(), dialog_for(file_name_for(track.name, ext), ext, filter_name(ext)));
  if (!path) co_return bj::value(false);
  auto err = co_await run_blocking([p = *path, t = std::move(text)] { return write_chosen(p, t); });
  if (err) throw CommandError(*err);
  co_return bj::value(true);
}

// The logbook's CSV, written as the page made it.
asio::awaitable<CommandReply> save_csv(AppContext& ctx, CommandArgs args) {
  auto path = co_await ask_save_path(ctx.platform(), dialog_for(args.string("defaultName"), "csv", "CSV"));
  if (!path) co_return bj::value(false);
  auto err = co_await run_blocking([p = *path, t = args.string("content")] { return write_chosen(p, t); });
  if (err) throw CommandError(*err);
  co_return bj::value(true);
}

}  // namespace

// The arguments marked with a third value of true are the optional ones; the handlers test them
// with args.has before reading them.
void register_route_format_commands(CommandTable& table) {
  table.add_async("route_export", {{"format", ArgType::String}, {"navigation", ArgType::Any}}, route_export);
  table.add_async("route_import", {{"content", ArgType::String}, {"fileName", ArgType::String, true}}, route_import);
  table.add_async("track_export",
                  {{"format", ArgType::String},
                   {"track", ArgType::Any},
                   {"aircraft", ArgType::String, true},
                   {"registration", ArgType::String, true}},
                  track_export);
  table.add_async("save_csv", {{"defaultName", ArgType::String}, {"content", ArgType::String}}, save_csv);
}

}  // namespace skarvel::route_formats
