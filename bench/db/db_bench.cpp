// Navigation writes and reads through the dispatcher, next to the store's own upsert, the
// reader path and the bare SQL read. Put range 0: the data folder on disk (temp dir); 1: on
// /dev/shm (no real fsync), which shows the CPU cost alone.
#include "core/dispatch.hpp"
#include "core/app_context.hpp"
#include "core/json.hpp"
#include "persistence/navigations.hpp"
#include "persistence/persistence.hpp"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace {

namespace bj = boost::json;
namespace stdfs = std::filesystem;
using namespace skarvel;

// A navigation as the front end writes it: ~20 KB of route points, legs and annotations.
bj::object realistic_navigation(const std::string& id) {
  bj::array points, legs, annotations;
  for (int i = 0; i < 64; ++i) {
    points.push_back(bj::object{{"id", "pt-" + std::to_string(i)},
                                {"lat", 43.5 + i * 0.01234567},
                                {"lng", 1.25 + i * 0.00987654},
                                {"name", i % 3 == 0 ? "LFBO" : "Point " + std::to_string(i)},
                                {"type", i % 3 == 0 ? "airport" : "vfr-point"},
                                {"altitudeFt", 2500 + 100 * (i % 7)},
                                {"snapped", i % 2 == 0},
                                {"source", {{"layer", "reporting_points"}, {"ref", "FR-" + std::to_string(1000 + i)}}}});
    legs.push_back(bj::object{{"from", i},
                              {"to", i + 1},
                              {"trueCourse", 123.456 + i},
                              {"distanceNm", 7.25 + 0.1 * i},
                              {"windDir", 270},
                              {"windKt", 12.5},
                              {"timeMin", 4.75 + 0.01 * i}});
  }
  for (int i = 0; i < 6; ++i)
    annotations.push_back(bj::object{{"id", "ann-" + std::to_string(i)},
                                     {"kind", "text"},
                                     {"text", "Attention zone R" + std::to_string(40 + i) + " active le week-end"},
                                     {"lat", 43.7},
                                     {"lng", 1.4},
                                     {"color", "#ffaa00"}});
  return bj::object{{"id", id},
                    {"name", "Toulouse - Cahors - Figeac - Rodez"},
                    {"date", "2024-06-15"},
                    {"sortOrder", 3},
                    {"createdAt", "2024-06-01T08:00:00.000Z"},
                    {"updatedAt", "2024-06-15T07:12:41.512Z"},
                    {"aircraftProfileId", "ac-lx3f1k2a-q8w9e7"},
                    {"route", {{"points", points}, {"legs", legs}, {"cruiseAltitudeFt", 4500}}},
                    {"annotations", annotations},
                    {"notes", std::string(600, 'n')}};
}

struct NullResponder final : Responder {
  std::size_t answers = 0;
  void resolve(CommandReply) override { ++answers; }
  void reject(bj::value e) override { throw std::runtime_error(json::write(e)); }
};

stdfs::path fresh_dir(bool shm) {
  std::random_device rd;
  stdfs::path base = shm ? stdfs::path("/dev/shm") : stdfs::temp_directory_path();
  return base / ("skarvel-db-bench-" + std::to_string(rd()));
}

struct App {
  stdfs::path dir;
  std::shared_ptr<AppDb> db;
  AppContext ctx{Endpoints{}};
  CommandTable table;
  explicit App(bool shm) : dir(fresh_dir(shm)) {
    db = open_app_db(dir);
    ctx.manage(db);
    register_persistence_commands(table);
  }
  ~App() {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
  void call(const char* name, bj::value args, const std::shared_ptr<NullResponder>& r) {
    if (!invoke_dispatch(ctx, table, CommandRequest{name, std::move(args), r})) throw std::logic_error(name);
  }
};

void BM_PutNavigation_Dispatch(benchmark::State& state) {
  App app(state.range(0) == 1);
  const bj::value args = bj::object{{"nav", realistic_navigation("nav-bench")}};
  auto r = std::make_shared<NullResponder>();
  for (auto _ : state) {
    state.PauseTiming();  // the payload comes parsed from the IPC bridge: its copy is not timed
    bj::value payload = args;
    state.ResumeTiming();
    app.call("db_put_navigation", std::move(payload), r);
  }
  state.counters["doc_bytes"] = static_cast<double>(json::write(args.at("nav")).size());
  state.SetItemsProcessed(static_cast<std::int64_t>(r->answers));
}

// The store's own upsert without the dispatcher: what the command adds beyond it is argument
// decoding and the answer.
void BM_PutNavigation_Store(benchmark::State& state) {
  App app(state.range(0) == 1);
  const bj::value doc = realistic_navigation("nav-bench");
  for (auto _ : state) persistence::put_navigation(*app.db, doc);
  state.SetItemsProcessed(state.iterations());
}

struct ListOf500 : App {
  explicit ListOf500(bool older_rows) : App(false) {
    bj::array navs;
    for (int i = 0; i < 500; ++i) navs.push_back(realistic_navigation("nav-" + std::to_string(i)));
    auto r = std::make_shared<NullResponder>();
    call("db_put_navigations", bj::object{{"navs", navs}}, r);
    if (older_rows) {  // rows written before the form mark: every text goes through the reader
      sqlite3* c = nullptr;
      sqlite3_open_v2((dir / "skarvel.sqlite").c_str(), &c, SQLITE_OPEN_READWRITE, nullptr);
      sqlite3_exec(c, "UPDATE navigations SET data_json_form = 0", nullptr, nullptr, nullptr);
      sqlite3_close(c);
    }
  }
};

// The command. Range 0: rows written by this program; 1: rows older than the form mark.
void BM_GetNavigations500_Dispatch(benchmark::State& state) {
  ListOf500 app(state.range(0) == 1);
  auto r = std::make_shared<NullResponder>();
  for (auto _ : state) app.call("db_get_navigations", bj::object{}, r);
  state.counters["answer_bytes"] = static_cast<double>(persistence::navigations_text(*app.db).size());
  state.SetItemsProcessed(state.iterations());
}

// Every document through the reader and the writer (the answer as the reader path builds it).
void BM_GetNavigations500_ReaderPath(benchmark::State& state) {
  ListOf500 app(false);
  for (auto _ : state) {
    std::string text = json::write(persistence::get_navigations(*app.db));
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}

// The SQL read alone on a bare connection: the rows' text copied out, nothing else.
void BM_GetNavigations500_SqlRead(benchmark::State& state) {
  ListOf500 app(false);
  sqlite3* c = nullptr;
  sqlite3_open_v2((app.dir / "skarvel.sqlite").c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v3(c, "SELECT data_json FROM navigations ORDER BY sort_order ASC", -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  for (auto _ : state) {
    std::size_t bytes = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string text(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), sqlite3_column_bytes(s, 0));
      bytes += text.size();
    }
    sqlite3_reset(s);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(s);
  sqlite3_close(c);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PutNavigation_Dispatch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PutNavigation_Store)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GetNavigations500_Dispatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetNavigations500_ReaderPath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetNavigations500_SqlRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
