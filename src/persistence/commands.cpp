// The db_* commands: argument declarations of the command table and thin handlers over the
// store's operations. Every one is synchronous and takes the AppDb lock once.
#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "persistence/aircraft_profiles.hpp"
#include "persistence/cache.hpp"
#include "persistence/flight_tracks.hpp"
#include "persistence/health.hpp"
#include "persistence/logbook.hpp"
#include "persistence/navigations.hpp"
#include "persistence/persistence.hpp"
#include "persistence/settings.hpp"
#include "persistence/tombstones.hpp"
#include "persistence/user_waypoints.hpp"

namespace skarvel {

namespace bj = boost::json;
using namespace persistence;

namespace {

// Dereferences the state with no null check, so the context must hold an AppDb before one of these
// handlers runs.
AppDb& store(AppContext& ctx) { return *ctx.state<AppDb>(); }

ArgSpec str(const char* key) { return {key, ArgType::String}; }
// The JSON reaches the handler as it came, and its shape is checked further in: put_flight_track
// and put_navigation, for example, throw when the document has no usable id.
ArgSpec any(const char* key) { return {key, ArgType::Any}; }

// JSON null is the answer of the commands that write or delete, so failures reach the caller as
// exceptions and not through this value.
CommandReply none() { return bj::value(nullptr); }

// The kind is captured by value because the handler runs long after this function has returned; a
// reference to the parameter would dangle.
SyncHandler deleter(DocKind kind) {
  return [kind](AppContext& ctx, const CommandArgs& a) {
    delete_document(store(ctx), kind, a.string("id"));
    return none();
  };
}

}  // namespace

// Each handler fetches the store from the context when it is called, so registering needs no open
// database. Handlers that answer with data spell out the CommandReply return type, since their
// return expressions have other types such as bj::value or JsonText; the rest deduce it from
// none(). The argument keys declared here must match the keys read in the lambda.
void register_persistence_commands(CommandTable& t) {
  t.add_sync("db_healthcheck", {}, [](AppContext& ctx, const CommandArgs&) -> CommandReply {
    return bj::value(db_health(store(ctx)));
  });

  t.add_sync("db_get_settings", {}, [](AppContext& ctx, const CommandArgs&) -> CommandReply {
    return bj::value(get_settings(store(ctx)));
  });
  t.add_sync("db_put_setting", {str("key"), any("value")}, [](AppContext& ctx, const CommandArgs& a) {
    put_setting(store(ctx), a.string("key"), a.value("value"));
    return none();
  });

  t.add_sync("db_get_navigations", {}, [](AppContext& ctx, const CommandArgs&) -> CommandReply {
    // The text is already finished JSON, joined from stored documents. JsonText hands it on in
    // that form, which spares a parse and a second write of a list that can be large.
    return JsonText{navigations_text(store(ctx))};
  });
  t.add_sync("db_put_navigations", {{"navs", ArgType::Array}}, [](AppContext& ctx, const CommandArgs& a) {
    // get_array requires that the value holds an array, so this line depends on the ArgType::Array
    // declaration above it.
    put_navigations(store(ctx), a.value("navs").get_array());
    return none();
  });
  t.add_sync("db_put_navigation", {any("nav")}, [](AppContext& ctx, const CommandArgs& a) {
    put_navigation(store(ctx), a.value("nav"));
    return none();
  });
  t.add_sync("db_delete_navigation", {str("id")}, deleter(DocKind::Navigation));

  t.add_sync("db_get_aircraft_profiles", {}, [](AppContext& ctx, const CommandArgs&) -> CommandReply {
    return JsonText{aircraft_profiles_text(store(ctx))};
  });
  t.add_sync("db_put_aircraft_profile", {any("profile"), {"markDirty", ArgType::Bool, true}},
             [](AppContext& ctx, const CommandArgs& a) {
               put_aircraft_profile(store(ctx), a.value("profile"), a.opt_bool("markDirty"));
               return none();
             });
  t.add_sync("db_delete_aircraft_profile", {str("id")}, deleter(DocKind::Aircraft));

  t.add_sync("db_get_user_waypoints", {}, [](AppContext& ctx, const CommandArgs&) -> CommandReply {
    return JsonText{user_waypoints_text(store(ctx))};
  });
  // The check decodes the waypoint and drops the result. It returns nothing, so an exception from
  // decode_user_waypoint is its one way to refuse a value. The handler decodes again to get the
  // typed waypoint it passes on.
  ArgSpec waypoint{"waypoint", ArgType::Record, false, "UserWaypoint",
                   [](const bj::value& v) { (void)decode_user_waypoint(v); }};
  t.add_sync("db_put_user_waypoint", {waypoint}, [](AppContext& ctx, const CommandArgs& a) {
    put_user_waypoint(store(ctx), decode_user_waypoint(a.value("waypoint")));
    return none();
  });
  t.add_sync("db_delete_user_waypoint", {str("id")}, deleter(DocKind::Waypoint));

  // The list carries summaries without their points; a caller fetches the full document of one
  // track by id through db_get_flight_track.
  t.add_sync("db_get_flight_tracks", {}, [](AppContext& ctx, const CommandArgs&) -> CommandReply {
    return bj::value(get_flight_tracks(store(ctx)));
  });
  t.add_sync("db_get_flight_track", {str("id")}, [](AppContext& ctx, const CommandArgs& a) -> CommandReply {
    // An unknown id gives null here, not an error.
    return get_flight_track(store(ctx), a.string("id"));
  });
  t.add_sync("db_put_flight_track", {any("track")}, [](AppContext& ctx, const CommandArgs& a) {
    put_flight_track(store(ctx), a.value("track"));
    return none();
  });
  t.add_sync("db_delete_flight_track", {str("id")}, deleter(DocKind::Track));

  t.add_sync("db_get_logbook", {}, [](AppContext& ctx, const CommandArgs&) -> CommandReply {
    return bj::value(get_logbook(store(ctx)));
  });
  t.add_sync("db_put_logbook_entry", {any("entry")}, [](AppContext& ctx, const CommandArgs& a) {
    put_logbook_entry(store(ctx), a.value("entry"));
    return none();
  });
  // Not built with deleter: delete_logbook_entry has no DocKind and runs a plain DELETE on its own
  // table.
  t.add_sync("db_delete_logbook_entry", {str("id")}, [](AppContext& ctx, const CommandArgs& a) {
    delete_logbook_entry(store(ctx), a.string("id"));
    return none();
  });

  t.add_sync("db_get_cache", {str("namespace"), str("key")}, [](AppContext& ctx, const CommandArgs& a) -> CommandReply {
    // A miss and a stored JSON null both come back as null, so a caller cannot tell them apart.
    return get_cache(store(ctx), a.string("namespace"), a.string("key"));
  });
  t.add_sync("db_put_cache", {str("namespace"), str("key"), any("value")},
             [](AppContext& ctx, const CommandArgs& a) {
               put_cache(store(ctx), a.string("namespace"), a.string("key"), a.value("value"));
               return none();
             });
  t.add_sync("db_delete_cache_namespace", {str("namespace")}, [](AppContext& ctx, const CommandArgs& a) {
    delete_cache_namespace(store(ctx), a.string("namespace"));
    return none();
  });
}

}  // namespace skarvel
