/*
 * Builds a whole weather distribution from GRIB2 files and publishes it. The messages are first
 * indexed without decoding, which settles the coverage, the layers and the valid times; a pool of
 * threads then decodes the fields of each time and builds its archives, sharing a queue and
 * counters under one mutex. The archives go to a staging folder that is renamed to its final name,
 * the manifest is written next, and older runs are deleted last. This order keeps the manifest
 * from naming files that are not yet in place. Up to the manifest, a failure removes the staging
 * folder and the folders created, and leaves as a BuildError.
 */
#include "tools/weather_build/build.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "oaci_data/pmtiles_writer.hpp"
#include "tools/weather_build/archives.hpp"
#include "tools/weather_build/contour.hpp"
#include "tools/weather_build/fields.hpp"
#include "tools/weather_build/mvt.hpp"
#include "tools/weather_build/parallel.hpp"
#include "tools/weather_build/png.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace skarvel::weather_build {
namespace {

namespace stdfs = std::filesystem;
namespace bj = boost::json;
namespace pm = oaci_data::pmtiles;

// What the manifest needs from one valid time: the archives in slot order, and their keys under
// the full slot name, such as "wind:850hPa".
struct TimeOutput {
  std::vector<BuiltArchive> archives;
  std::map<std::string, std::string> keys;  // family (and level) -> key
};

// Shortest usual form for messages: 5.0 prints as "5" and 2.25 as "2.25".
std::string degrees(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Rounds up, so that the time left is not understated by the rounding: 59.2 gives "60 s" and 61
// gives "2 min".
std::string format_duration(double s) {
  if (s < 60) return std::to_string(static_cast<int>(std::ceil(s))) + " s";
  return std::to_string(static_cast<int>(std::ceil(s / 60))) + " min";
}

}  // namespace

BuildResult build_weather(const BuildOptions& opt) {
  auto say = [&](const std::string& line) {
    // The worker threads also report through here, while holding the pool's lock: calls do not
    // overlap, but a slow callback holds up the other threads.
    if (opt.progress) opt.progress(line);
  };
  if (opt.gribs.empty()) throw BuildError("Aucun fichier GRIB2 n’a été donné (--grib FICHIER).");

  // Zero jobs means as many as the machine has; hardware_concurrency may itself return 0 when it
  // cannot tell, hence the floor of 1.
  const unsigned jobs = opt.jobs ? opt.jobs : std::max(1u, std::thread::hardware_concurrency());
  // ecCodes holds global locks while it reads: beyond a few readers, more only wait.
  const unsigned readers = std::min(jobs, 4u);

  // 1. Index every message, keys only (the files at once), and check the run they make.
  RunFields run = index_run_fields(opt, readers);
  auto& vars = run.vars;
  const std::set<std::int64_t>& times = run.times;
  // The first message stands for the whole run: grid, run time and centre come from it. It is a
  // reference into run, which has to outlive its uses down to the manifest.
  const GribMessage& first = vars.begin()->second.begin()->second;
  const GribGrid grid = first.grid;
  const std::int64_t run_time = first.run_time;

  // 2. Coverage.
  Region bounds;
  if (opt.bounds) {
    bounds = *opt.bounds;
    // Checked before any folder is created, so a refusal leaves nothing to undo.
    if (!covers(grid, bounds))
      throw BuildError("La grille des fichiers GRIB2 ne couvre pas l’emprise demandée (" + degrees(bounds.west) + ", " +
                       degrees(bounds.south) + ", " + degrees(bounds.east) + ", " + degrees(bounds.north) + ") : rien n’a été écrit.");
  } else if (grid.global_lon()) {
    bounds = {-180, std::max(-90.0, grid.south()), 180, std::min(90.0, grid.north())};
  } else {
    // Grids counted from 0 to 360 are brought to western longitudes: a first longitude of 350
    // becomes -10, and 41 columns of 0.5° then end at 10.
    const double w = grid.lon_first > 180 ? grid.lon_first - 360 : grid.lon_first;
    bounds = {w, grid.south(), w + (grid.ni - 1) * grid.di, grid.north()};
  }
  Context cx;
  cx.bounds = bounds;
  // The bounds are widened outwards to whole zones: with 5° zones, west -7.3 becomes -10 and east
  // 9.6 becomes 10. Latitudes are then held within the poles.
  cx.zones = {std::floor(bounds.west / kZoneSizeDeg) * kZoneSizeDeg, std::floor(bounds.south / kZoneSizeDeg) * kZoneSizeDeg,
              std::ceil(bounds.east / kZoneSizeDeg) * kZoneSizeDeg, std::ceil(bounds.north / kZoneSizeDeg) * kZoneSizeDeg};
  cx.zones.north = std::min(cx.zones.north, 90.0);
  cx.zones.south = std::max(cx.zones.south, -90.0);
  if (cx.zones.north <= cx.zones.south || cx.zones.east <= cx.zones.west)
    throw BuildError("L’emprise demandée est vide : rien n’a été écrit.");
  const int cols = static_cast<int>(std::lround((cx.zones.east - cx.zones.west) / kZoneSizeDeg));
  // The profile zoom, found just below, is the smallest whose square of 2^zoom tiles a side holds
  // all the zones. For 12 by 9 zones it is 4, as 8 is too few and 16 is enough; the 72 columns of
  // the whole world need 7.
  const int rows = static_cast<int>(std::lround((cx.zones.north - cx.zones.south) / kZoneSizeDeg));
  while ((1 << cx.profile_zoom) < std::max(cols, rows)) ++cx.profile_zoom;
  cx.step = grid.dj;
  cx.run_id = utc_text(run_time, "%Y%m%dT%HZ");
  cx.run_at = utc_text(run_time, "%Y-%m-%dT%H:%M:%SZ");
  auto has = [&](const std::string& v) { return vars.count(v) > 0; };
  // A wind level is offered only when both components exist, since speed and direction need the
  // two.
  if (has("10u") && has("10v")) cx.wind_levels.push_back("surface");
  for (int p : kPressureLevels) {
    const std::string s = std::to_string(p);
    if (has("u@" + s) && has("v@" + s)) cx.wind_levels.push_back(s + "hPa");
  }
  cx.has_temperature = has("2t");
  cx.has_isobars = has("msl");
  // One of these fields is enough for the weather layers; the archive of the one that is absent is
  // still built, without data.
  cx.has_weather = has("tcc") || has("tp") || has("prate");
  // Fields are decoded over the widened zones, not only the bounds, because the profile tiles
  // cover whole zones.
  const Region crop = cx.zones;

  // 3. Output folders: the publication is staged beside its final name.
  const stdfs::path base = opt.out / "weather" / "v1";
  std::string pub = opt.publication_id;
  if (pub.empty()) pub = utc_text(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(), "%Y%m%dT%H%M%SZ");
  // The identifier becomes a folder name and a part of every key, so it is checked before it
  // enters a path.
  if (!fs::is_plain_file_name(pub)) throw BuildError("L’identifiant de publication « " + pub + " » n’est pas un nom simple.");
  const stdfs::path run_dir = base / "runs" / cx.run_id;
  // A name already taken gets a number, starting at 2. A generated name is cut at its first dash
  // before each new number, so suffixes do not pile up; a name given by the caller may hold dashes
  // and is kept whole: "a-b" becomes "a-b-2", then "a-b-3".
  for (int k = 2; stdfs::exists(run_dir / pub); ++k) pub = (opt.publication_id.empty() ? pub.substr(0, pub.find('-')) : opt.publication_id) + "-" + std::to_string(k);
  cx.prefix = "runs/" + cx.run_id + "/" + pub;
  const stdfs::path final_dir = run_dir / pub;
  // Staging lies in the same folder as the final name, so publishing is a plain rename within one
  // file system, with no copying.
  cx.staging = run_dir / ("." + pub + ".partial");

  // Folders this build creates, removed again when it fails.
  std::vector<stdfs::path> created;
  // Parents come before children, and each level is made separately so that created lists exactly
  // the folders this build added.
  for (stdfs::path p : {opt.out, opt.out / "weather", base, base / "runs", run_dir}) {
    std::error_code ec;
    if (!stdfs::exists(p)) {
      stdfs::create_directory(p, ec);
      if (ec) {
        // Staging does not exist yet, so removing the new folders, deepest first, is enough here.
        for (auto it = created.rbegin(); it != created.rend(); ++it) stdfs::remove(*it, ec);
        throw BuildError("Le dossier de sortie " + p.string() + " ne peut pas être créé : rien n’a été écrit.");
      }
      created.push_back(p);
    }
  }
  // Staging goes with all its content, but the created folders are removed with remove, which
  // refuses a folder that is not empty: anything else put there meanwhile survives. The reverse
  // order takes children before parents. Errors are ignored so that the original failure is the
  // one reported.
  auto undo = [&] {
    std::error_code ec;
    stdfs::remove_all(cx.staging, ec);
    for (auto it = created.rbegin(); it != created.rend(); ++it) stdfs::remove(*it, ec);
  };

  BuildResult result;
  result.run_id = cx.run_id;
  result.publication_id = pub;
  result.valid_times.assign(times.begin(), times.end());
  try {
    stdfs::create_directories(cx.staging);
    const auto started = std::chrono::steady_clock::now();
    // The folders of the archives, made before the archives are written at once.
    for (const std::string& slot : time_slots(cx)) {
      // Must give the same folders as the keys of build_slot: "wind:850hPa" is written under
      // "wind/850hPa", the other slots under their own name.
      const std::string family = slot.starts_with("wind:") ? "wind/" + slot.substr(5) : slot;
      stdfs::create_directories(cx.staging / family);
    }
    // Atomic because decode runs on several threads, partly outside the pool's lock.
    std::atomic<std::size_t> fields_read{0};
    std::size_t fields_total = 0;
    for (const auto& [var, by_time] : vars) fields_total += by_time.size();
    // Reads one message cropped to the zones, converts its units and checks it against the bounds.
    // Called from several threads at once; apart from the counter it changes nothing shared.
    auto decode = [&](const GribMessage& m, const std::string& var) {
      const auto [scale, offset] = conversion(var, m.units);
      Field f = read_field(opt.gribs[m.file], m, crop, scale, offset);
      check_field(f, var, m, opt.gribs[m.file], bounds);
      ++fields_read;
      return f;
    };

    // Precipitation rates (mm/h) of every valid time: the accumulation (tp) differenced
    // between valid times, else a rate field (prate; NOAA's is a mean since the window start). The rate at a time is the mean over
    // the interval that ends there; the first time takes the interval that follows it.
    std::map<std::int64_t, Field> rates;
    // The set is sorted, so index order is time order. The arrays below use the same index k for a
    // valid time.
    const std::vector<std::int64_t> tv(times.begin(), times.end());
    // An accumulation takes precedence: prate serves only when the run has no tp.
    if (!has("tp") && has("prate")) {
      std::vector<std::pair<Field*, const GribMessage*>> todo;
      // The map entries are all made here, before the threads start. Elements of a std::map do not
      // move, so each thread can fill its own field through the pointer without a lock.
      for (const auto& [t, m] : vars["prate"]) todo.emplace_back(&rates[t], &m);
      parallel_for_rethrow(todo.size(), readers, [&](std::size_t i) { *todo[i].first = decode(*todo[i].second, "prate"); });
      // A mean over a past window does not exist at the run's start, so the first time borrows the
      // rate of the second.
      if (!rates.count(tv.front()) && tv.size() > 1) rates[tv.front()] = rates[tv[1]];
    } else if (has("tp")) {
      // Total since the run's start at each end step: windows that restart (NOAA's 0-3, 0-6,
      // 6-9 h...) are chained to the total at their start.
      std::map<long, Field> total;  // end step (h) -> mm since the start
      std::vector<const GribMessage*> ms;
      for (const auto& [t, m] : vars["tp"]) ms.push_back(&m);
      // Sorted by end step so that the total at a window's start is already known when that window
      // is reached.
      std::sort(ms.begin(), ms.end(), [](auto* a, auto* b) { return a->end_step_h < b->end_step_h; });
      std::vector<Field> decoded(ms.size());
      // Decoding can be spread over threads because each message stands alone; the chaining below
      // depends on earlier totals and stays in order.
      parallel_for_rethrow(ms.size(), readers, [&](std::size_t i) { decoded[i] = decode(*ms[i], "tp"); });
      for (std::size_t k = 0; k < ms.size(); ++k) {
        const GribMessage* m = ms[k];
        Field f = std::move(decoded[k]);
        // Only a window that does not begin with the run needs a base. With 2 mm over 0-3 h, 5 mm
        // over 0-6 h and 1 mm over 6-9 h, the totals are 2, 5 and 5 + 1 = 6 mm.
        if (m->start_step_h > 0) {
          auto base_it = total.find(m->start_step_h);
          if (base_it == total.end()) {
            throw BuildError("Le cumul de précipitations de " + std::to_string(m->start_step_h) + " à " + std::to_string(m->end_step_h) +
                             " h ne peut pas être rattaché au début du run : rien n’a été écrit.");
          }
          // Added cell by cell, which relies on both fields having the same grid and crop.
          for (std::size_t i = 0; i < f.values.size(); ++i) f.values[i] += base_it->second.values[i];
        }
        total[m->end_step_h] = std::move(f);
      }
      auto total_at = [&](std::int64_t t) -> const Field* {
        const long h = static_cast<long>((t - run_time) / 3600);
        auto it = total.find(h);
        return it == total.end() ? nullptr : &it->second;
      };
      for (std::size_t i = 0; i < tv.size(); ++i) {
        // Interval from a to b for time i: the one that ends there, or for the first time the one
        // that follows. With totals of 2, 5 and 6 mm at 3, 6 and 9 h, the rates are (5 - 2) / 3 =
        // 1, again 1, and (6 - 5) / 3 = 0.33 mm/h. A run of a single time has no interval and gets
        // no rate.
        const std::size_t a = i == 0 ? 0 : i - 1, b = i == 0 ? std::min<std::size_t>(1, tv.size() - 1) : i;
        if (a == b) continue;
        const Field* fb = total_at(tv[b]);
        const Field* fa = total_at(tv[a]);
        const double hours = static_cast<double>(tv[b] - tv[a]) / 3600;
        if (!fb) continue;
        Field r = *fb;
        for (std::size_t k = 0; k < r.values.size(); ++k) {
          // Nothing has fallen yet at the run's start, so a total absent there counts as 0.
          const double before = fa ? fa->values[k] : (tv[a] == run_time ? 0.0 : NAN);
          // Totals can shrink slightly between steps through rounding in the files; the floor at 0
          // prevents negative rates.
          r.values[k] = static_cast<float>(std::max(0.0, (r.values[k] - before) / hours));
        }
        rates[tv[i]] = std::move(r);
      }
    }
    say("Lecture de " + std::to_string(fields_total) + " champs GRIB2 (" + std::to_string(vars.size()) + " variables, " +
        std::to_string(times.size()) + " échéances) du run " + cx.run_id + ".");

    // Constant fields (orography) are read once and shared.
    FieldMap constants;
    // Taken from the first time that has the field; read_time starts the map of each valid time
    // from these.
    for (const char* name : {"orog", "z"})
      if (has(name)) constants[name] = decode(vars[name].begin()->second, name);

    // 4. Each valid time: its fields decoded (by at most `readers` threads at once), then its
    // archives built, all on
    // `jobs` threads. At most `window` valid times are held in memory at once.
    const std::vector<std::string> slots = time_slots(cx);
    std::size_t per_time = 0;  // values of the fields of one valid time
    {
      // Estimate of the cells in the crop, with a margin of four rows and four columns. It only
      // sizes the window, so it need not be exact.
      const double cells = ((crop.north - crop.south) / grid.dj + 4) * ((crop.east - crop.west) / grid.di + 4);
      for (const auto& [var, by_time] : vars)
        if (var != "tp" && var != "prate" && var != "orog" && var != "z") per_time += static_cast<std::size_t>(cells);
    }
    constexpr std::size_t kFieldBudgetBytes = std::size_t{512} << 20;
    // How many times fit in the budget. A 0.25° world grid has about 1.05 million cells; 40
    // variables of 4 bytes take some 167 million bytes, so 512 MiB holds 3 times. The lower limit
    // of 1 lets a build go on even if a single time exceeds the budget.
    const std::size_t window =
        std::clamp<std::size_t>(kFieldBudgetBytes / std::max<std::size_t>(1, per_time * sizeof(float)), 1, tv.size());
    // inputs[k] is filled before its slots enter the queue and cleared after the last of them is
    // built, so the builders can read it without the lock.
    std::vector<TimeInput> inputs(tv.size());
    // Sized in advance: each job writes its own element without the lock, and nothing is
    // reallocated under the other threads.
    std::vector<std::vector<BuiltArchive>> built(tv.size(), std::vector<BuiltArchive>(slots.size()));
    // Slots still to build for each time; reaching 0 releases that time's fields.
    std::vector<std::size_t> left(tv.size(), slots.size());
    std::deque<std::pair<std::size_t, std::size_t>> ready;  // (time, slot) whose fields are decoded
    // These counters, the queue and failure are read and changed only with the lock held while the
    // pool runs.
    std::size_t next_time = 0, reading = 0, in_memory = 0, done = 0;
    std::exception_ptr failure;
    std::mutex lock;
    std::condition_variable changed;
    // Runs without the lock: the index, constants and rates are complete by now and are only read.
    auto read_time = [&](std::size_t k) {
      const std::int64_t t = tv[k];
      TimeInput input;
      input.valid_time = t;
      input.fields = constants;
      for (const auto& [var, by_time] : vars) {
        // Already handled: precipitation through rates, orography through constants.
        if (var == "tp" || var == "prate" || var == "orog" || var == "z") continue;
        auto it = by_time.find(t);
        // Some fields do not exist at the first step; that time then takes those of the second. A
        // field still absent gets no entry, and find returns null for it.
        if (it == by_time.end() && t == tv.front() && tv.size() > 1) it = by_time.find(tv[1]);
        if (it != by_time.end()) input.fields[var] = decode(it->second, var);
      }
      if (auto r = rates.find(t); r != rates.end()) input.rate = r->second;
      return input;
    };
    auto worker = [&] {
      // The lock is held throughout the loop except while a field set is read, an archive is
      // built, or the thread waits.
      std::unique_lock held(lock);
      for (;;) {
        // After a failure no new work starts; threads in the middle of a job finish it and then
        // leave here.
        if (failure || done == tv.size()) return;
        // A reader starts on the next valid time while the decoded ones leave too little
        // archive work to keep the threads busy.
        if (next_time < tv.size() && reading < readers && in_memory < window && ready.size() < jobs) {
          // The time is claimed and counted before the lock is released, so no other thread takes
          // it and the window also covers times still being read.
          const std::size_t k = next_time++;
          ++reading;
          ++in_memory;
          held.unlock();
          TimeInput input;
          // An exception that left a thread would end the program. It is stored instead, and the
          // lock is retaken before shared state is touched.
          std::exception_ptr error;
          try {
            input = read_time(k);
          } catch (...) {
            error = std::current_exception();
          }
          held.lock();
          --reading;
          if (error) {
            // Only the first failure is kept; it is rethrown once the pool has stopped.
            if (!failure) failure = error;
          } else {
            inputs[k] = std::move(input);
            for (std::size_t s = 0; s < slots.size(); ++s) ready.emplace_back(k, s);
          }
          changed.notify_all();
          continue;
        }
        if (!ready.empty()) {
          const auto [k, s] = ready.front();
          ready.pop_front();
          held.unlock();
          std::exception_ptr error;
          try {
            built[k][s] = build_slot(cx, inputs[k], slots[s]);
          } catch (...) {
            error = std::current_exception();
          }
          held.lock();
          if (error) {
            // A failed slot is not counted as built, so its time never counts as done; failure is
            // what stops the pool.
            if (!failure) failure = error;
          } else if (--left[k] == 0) {
            // Last slot of this time: freeing the fields and lowering in_memory make room in the
            // window for the next read.
            inputs[k] = TimeInput{};  // its fields are no longer needed
            --in_memory;
            ++done;
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // Assumes the remaining times go at the average pace so far: 3 of 12 done in 30 s
            // leaves 30 / 3 * 9 = 90 s, shown as "2 min".
            const double rest = elapsed / static_cast<double>(done) * static_cast<double>(tv.size() - done);
            say("Échéance " + std::to_string(done) + "/" + std::to_string(tv.size()) + " écrite, " + std::to_string(fields_read.load()) + "/" +
                std::to_string(fields_total) + " champs lus" + (done < tv.size() ? ", reste environ " + format_duration(rest) : std::string()) + ".");
          }
          // Wakes all the waiting threads: the window may have room again, or the work may be over
          // and they have to leave.
          changed.notify_all();
          continue;
        }
        // Nothing to read or build for now. Finished jobs change the state and notify under the
        // lock, so no wake-up is lost, and the loop tests everything again after waking.
        changed.wait(held);
      }
    };
    {
      std::vector<std::thread> pool;
      // Starts at 1 because the calling thread works too, making jobs threads in all.
      for (unsigned i = 1; i < jobs; ++i) pool.emplace_back(worker);
      worker();
      for (auto& th : pool) th.join();
    }
    // Rethrown only after the joins, so no thread is still writing to staging when undo deletes
    // it.
    if (failure) std::rethrow_exception(failure);
    std::vector<TimeOutput> outputs(tv.size());
    for (std::size_t k = 0; k < tv.size(); ++k) {
      // Collected by time and slot, so the result does not depend on the order in which the
      // threads finished.
      for (std::size_t s = 0; s < slots.size(); ++s) {
        outputs[k].archives.push_back(built[k][s]);
        outputs[k].keys[slots[s]] = built[k][s].key;
      }
    }
    result.fields_read = fields_read.load();

    // 5. The manifest, from what was written.
    bj::object profile_fc, weather_fc, wind_fc, temp_fc;
    bj::array isobar_list;
    for (std::size_t i = 0; i < tv.size(); ++i) {
      const TimeOutput& o = outputs[i];
      std::map<std::string, std::uint64_t> size;
      for (const auto& a : o.archives) size[a.key] = a.bytes;
      const std::string vt = std::to_string(tv[i]);
      const std::string valid_at = utc_text(tv[i], "%Y-%m-%dT%H:%M:%SZ");
      // The entry of one archive, its key and size. at() throws for a slot that was not built, so
      // the conditions below must match those of time_slots.
      auto desc = [&](const std::string& slot) { return bj::object{{"key", o.keys.at(slot)}, {"bytes", size[o.keys.at(slot)]}}; };
      profile_fc[vt] = desc("profile");
      if (cx.has_weather)
        weather_fc[vt] = bj::object{{"validAt", valid_at}, {"layers", bj::object{{"cloud", desc("cloud")}, {"precipitation", desc("precipitation")}}}};
      if (!cx.wind_levels.empty()) {
        bj::object levels;
        for (const auto& l : cx.wind_levels) levels[l] = desc("wind:" + l);
        wind_fc[vt] = bj::object{{"validAt", valid_at}, {"levels", std::move(levels)}};
      }
      if (cx.has_temperature) temp_fc[vt] = bj::object{{"validAt", valid_at}, {"artifact", desc("temperature")}};
      if (cx.has_isobars) {
        bj::object a = desc("isobars");
        a["validTime"] = tv[i];
        isobar_list.push_back(std::move(a));
      }
      result.archives.insert(result.archives.end(), o.archives.begin(), o.archives.end());
    }
    auto bounds_json = [](const Region& r) {
      return bj::object{{"west", r.west}, {"south", r.south}, {"east", r.east}, {"north", r.north}};
    };
    bj::array levels_json;
    for (int p : kPressureLevels) levels_json.push_back(p);
    bj::array valid_json;
    for (auto t : tv) valid_json.push_back(t);
    const bj::object scales{
        {"surface", bj::object{{"temperatureC", 0.1}, {"uWindMs", 0.1}, {"vWindMs", 0.1}, {"cloudCoverPct", 1},
                               {"precipitationRateMmH", 0.01}, {"ceilingAglM", 1}, {"meanSeaLevelPressureHpa", 0.1}}},
        {"cloudLayers", bj::object{{"lowCloudCoverPct", 1}, {"mediumCloudCoverPct", 1}, {"highCloudCoverPct", 1}}},
        {"pressure", bj::object{{"temperatureC", 0.1}, {"uWindMs", 0.1}, {"vWindMs", 0.1}, {"relativeHumidityPct", 1}, {"geopotentialHeightM", 1}}}};
    bj::object m{{"schemaVersion", 3}, {"format", "skarvel-weather-manifest"}, {"runId", cx.run_id}, {"publicationId", pub},
                 {"runAt", cx.run_at}, {"validTimes", valid_json}, {"bounds", bounds_json(bounds)}, {"pressureLevelsHpa", levels_json},
                 {"generatedAt", utc_text(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(), "%Y-%m-%dT%H:%M:%SZ")}};
    // The profile tiles give the widened zones as their bounds; the other layers give the real
    // bounds.
    m["profileTiles"] = bj::object{{"format", "pmtiles"}, {"addressing", "skarvel-zone-grid-v1"}, {"tileZoom", cx.profile_zoom},
                                   {"zoneSizeDeg", kZoneSizeDeg}, {"gridStepDeg", cx.step}, {"bounds", bounds_json(cx.zones)},
                                   {"pressureLevelsHpa", levels_json}, {"encoding", bj::object{{"scales", scales}}},
                                   {"forecasts", std::move(profile_fc)}};
    if (cx.has_weather)
      m["weatherTiles"] = bj::object{{"format", "pmtiles"}, {"bounds", bounds_json(bounds)}, {"maxNativeZoom", kRasterMaxZoom},
                                     {"layers", bj::object{{"precipitation", bj::object{{"rendering", "scalar-webgl-pattern"},
                                                                                         {"encoding", bj::object{{"displayUnit", "mm/h"}}}}}}},
                                     {"forecasts", std::move(weather_fc)}};
    if (!cx.wind_levels.empty()) {
      bj::array lv;
      for (const auto& l : cx.wind_levels) {
        bj::value p = nullptr;
        // stoi stops at the first character that is not a digit, so "850hPa" gives 850. The
        // surface keeps a null pressure.
        if (l != "surface") p = std::stoi(l);
        lv.push_back(bj::object{{"key", l}, {"pressureHpa", p}});
      }
      m["windTiles"] = bj::object{{"format", "pmtiles"}, {"bounds", bounds_json(bounds)}, {"minZoom", 0}, {"maxNativeZoom", kWindMaxZoom},
                                  {"sourceLayer", "wind"}, {"levels", std::move(lv)}, {"forecasts", std::move(wind_fc)}};
    }
    if (cx.has_temperature)
      m["temperatureTiles"] = bj::object{{"format", "pmtiles"}, {"bounds", bounds_json(bounds)}, {"minZoom", 0},
                                         {"maxNativeZoom", kTemperatureMaxZoom}, {"sourceLayer", "temperature"}, {"forecasts", std::move(temp_fc)}};
    if (cx.has_isobars)
      m["isobars"] = bj::object{{"format", "pmtiles"}, {"tileMinZoom", 0}, {"tileMaxZoom", kIsobarMaxZoom}, {"intervalHpa", kIsobarIntervalHpa},
                                {"sourceLayers", bj::object{{"lines", "isobars"}, {"centers", "pressure_centers"}}},
                                {"artifacts", std::move(isobar_list)}};
    // The model the run comes from, with the licence its data are published under.
    bj::object source{{"centre", first.centre}};
    // A centre not listed here is published with its code alone, without name or licence.
    if (first.centre == "ecmf") source["name"] = "ECMWF IFS Open Data", source["licence"] = "CC BY 4.0";
    else if (first.centre == "kwbc") source["name"] = "NOAA GFS", source["licence"] = "domaine public";
    else if (first.centre == "lfpw") source["name"] = "Météo-France", source["licence"] = "Licence Ouverte Etalab 2.0";
    m["source"] = std::move(source);
    const std::string manifest = json::write(m);
    result.manifest_bytes = manifest.size();

    // 6. Publication in place, then the manifest, then the previous runs go.
    stdfs::rename(cx.staging, final_dir);
    // The archives are already under their final name, where undo does not reach them. If the
    // manifest cannot be written they are removed here, and the rethrown error then leads to undo
    // for the folders.
    try {
      fs::write_file_atomic(base / "manifest.json", manifest);
    } catch (...) {
      std::error_code ec;
      stdfs::remove_all(final_dir, ec);
      throw;
    }
  } catch (const BuildError&) {
    // Already carries a sentence for the user, so it passes unchanged; the two handlers below wrap
    // other errors in one.
    undo();
    throw;
  } catch (const GribReadError& e) {
    undo();
    throw BuildError("Un champ GRIB2 n’a pas pu être décodé (" + std::string(e.what()) + ") : rien n’a été écrit.");
  } catch (const std::exception& e) {
    undo();
    throw BuildError("L’écriture de la distribution météo a échoué (" + std::string(e.what()) + ") : rien n’a été écrit.");
  }

  // Everything under runs/ but the new publication is the previous run's.
  std::error_code ec;
  // Runs only after the manifest names the new publication. Errors go to ec and are ignored: the
  // build has succeeded even if old files remain.
  for (const auto& run : stdfs::directory_iterator(base / "runs", ec)) {
    if (run.path().filename() != cx.run_id) {
      stdfs::remove_all(run.path(), ec);
      continue;
    }
    // Within the same run, other publications go too, including staging folders left by
    // interrupted builds.
    for (const auto& p : stdfs::directory_iterator(run.path(), ec))
      if (p.path().filename() != pub) stdfs::remove_all(p.path(), ec);
  }
  say("Distribution écrite : run " + cx.run_id + ", publication " + pub + ", " + std::to_string(result.archives.size()) + " archives.");
  return result;
}

}  // namespace skarvel::weather_build
