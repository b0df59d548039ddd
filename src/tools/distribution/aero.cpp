/*
 * Publishes one country's aeronautical layers, and verifies layers already published. Publishing
 * loads and checks each input in memory, writes the bytes to a staging folder, moves them to a
 * folder of their own cycle and version, and replaces the manifest last, so a reader of the
 * manifest finds the files it names. Manifest paths are relative to the oaci root, which is where
 * verification looks them up. Both directions apply the same layer check, and problems with the
 * input or the published data end in a Failure.
 */
#include "tools/distribution/aero.hpp"

#include "airac/airac.hpp"
#include "core/fs.hpp"
#include "geojson_data/catalogue.hpp"
#include "geojson_data/layer_context.hpp"
#include "geojson_data/layer_schema.hpp"
#include "geojson_data/sources.hpp"
#include "oaci_data/manifest.hpp"
#include "tools/distribution/world_fonts.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>

namespace skarvel::distribution {
namespace {

namespace gd = geojson_data;

constexpr std::string_view kAeroManifestName = "aero-manifest.json";

stdfs::path aero_manifest_path(const stdfs::path& out) { return oaci_root(out) / std::string(kAeroManifestName); }

gd::AeroManifest read_aero_manifest(const stdfs::path& out) {
  const stdfs::path p = aero_manifest_path(out);
  std::error_code ec;
  // A first publication has no manifest yet and starts from an empty one.
  if (!stdfs::exists(p, ec)) return {};
  try {
    return gd::parse_aero_manifest(fs::read_file(p));
  } catch (const std::exception& e) {
    // Going on with an empty manifest would drop the other countries' entries at the next write,
    // so a parse error stops the run.
    throw Failure("Le manifeste existant " + p.string() + " est illisible ; rien n'a été modifié.", e.what());
  }
}

// The bytes of a layer file once it is known to be one the map can draw. Throws Failure.
std::string checked_layer(const std::string& key, const stdfs::path& file) {
  std::error_code ec;
  const auto size = stdfs::file_size(file, ec);
  // The error code is tested before size is used: on failure file_size returns the largest
  // possible value, which would be reported as a file that is too big.
  if (ec || !stdfs::is_regular_file(file, ec)) throw Failure("Le fichier " + file.string() + " est absent ou illisible.");
  if (size == 0) throw Failure("Le fichier " + file.string() + " est vide.");
  // The size is compared before reading, so an oversized file is never loaded into memory. The
  // shift by 20 turns bytes into whole units of 1,048,576 for the message.
  if (size > gd::kMaxLayerFileBytes)
    throw Failure("Le fichier " + file.string() + " dépasse " + std::to_string(gd::kMaxLayerFileBytes >> 20) +
                  " Mo, la taille que le programme accepte pour une couche.");
  std::string bytes;
  try {
    bytes = fs::read_file(file);
  } catch (const std::exception& e) {
    throw Failure("Le fichier " + file.string() + " est illisible.", e.what());
  }
  if (auto fault = gd::check_layer_file(key, bytes))
    throw Failure("Le fichier " + file.string() + " n'est pas une couche « " + key + " » valide : " + *fault + ".");
  return bytes;
}

// Tests the shape only, four ASCII digits; the number is not compared with the AIRAC calendar.
bool valid_cycle(const std::string& c) {
  return c.size() == 4 && std::all_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

}  // namespace

int aero_command(const AeroArgs& args) {
  std::string code = args.country;
  // Only ASCII letters are raised, whatever the locale: "fr" becomes "FR", the form used as the
  // manifest key.
  for (char& c : code)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!gd::is_country_code(code)) throw Failure("Le code pays « " + args.country + " » n'est pas un code ISO à deux lettres.");
  if (args.layers.empty()) throw Failure("Au moins une option --layer CLE=FICHIER.geojson est requise.");
  const std::string cycle = args.cycle.empty() ? airac::airac_cycle_id(std::chrono::system_clock::now()) : args.cycle;
  if (!valid_cycle(cycle)) throw Failure("Le cycle AIRAC « " + cycle + " » n'est pas valide (quatre chiffres, ex. 2612).");
  const std::string version = args.version.empty() ? default_version() : args.version;
  if (!valid_version(version))
    throw Failure("La version « " + version + " » n'est pas valide (lettres, chiffres, « . », « - », « _ »).");
  std::set<std::string> keys;
  for (const auto& [key, file] : args.layers) {
    // The staging loop dereferences find_layer for these same keys without testing it again, so
    // unknown keys must be refused here.
    if (!gd::find_layer(key))
      throw Failure("La couche « " + key + " » est inconnue (asp, apt, nav, rpp, obs, hot, act, itv).");
    // Two files for one key would get the same name in staging and two entries in the manifest.
    if (!keys.insert(key).second) throw Failure("La couche « " + key + " » est donnée deux fois.");
  }
  // Every input is checked before anything is written.
  auto manifest = read_aero_manifest(args.out);
  std::vector<std::pair<std::string, std::string>> bodies;  // key, bytes
  for (const auto& [key, file] : args.layers) bodies.emplace_back(key, checked_layer(key, file));

  Staging staging(args.out);
  std::string lower = code;
  // Correct for capital letters only, which the raising loop and the country code check have
  // ensured by now.
  for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
  const std::string prefix = "aero/" + lower + "/" + cycle + "/" + version + "/";
  gd::AeroPackage package;
  package.cycle = cycle;
  // Layers not given in this run are carried over only within the same cycle. With asp and apt
  // published for 2612, a run for 2612 that gives apt keeps the asp entry, still pointing into its
  // older version folder, and replaces apt. A run for another cycle starts with no carried layer.
  if (const auto it = manifest.countries.find(code); it != manifest.countries.end() && it->second.cycle == cycle)
    for (const auto& f : it->second.files)
      if (!keys.contains(f.key)) package.files.push_back(f);
  std::vector<std::pair<stdfs::path, std::string>> staged;
  for (const auto& [key, bytes] : bodies) {
    const std::string name = gd::layer_file_name(code, *gd::find_layer(key));
    const stdfs::path path = staging.dir() / name;
    try {
      fs::write_file_atomic(path, bytes);
    } catch (const std::exception& e) {
      throw Failure("Le fichier " + name + " ne peut pas être écrit dans " + staging.dir().string() + ".", e.what());
    }
    gd::AeroFile f;
    f.key = key;
    f.path = prefix + name;
    f.size = bytes.size();
    // Size and digest are taken from the bytes that were checked and staged, not from a second
    // read of the input, which could have changed meanwhile.
    f.sha256 = gd::sha256_hex(bytes);
    package.files.push_back(std::move(f));
    staged.emplace_back(path, prefix + name);
  }
  // Keys are unique here, since duplicates are refused and replaced layers are not carried over,
  // so the manifest order does not depend on the order of the options.
  std::sort(package.files.begin(), package.files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  step("publication dans " + args.out.string());
  // Must come before the manifest is written, otherwise a reader could be sent to files that are
  // not there yet.
  move_into_place(staged, args.out);
  manifest.countries[code] = std::move(package);
  // Older versions stay: a program that read the previous manifest may still be downloading them.
  const stdfs::path p = aero_manifest_path(args.out);
  try {
    fs::write_file_atomic(p, gd::write_aero_manifest(manifest) + "\n");
  } catch (const std::exception& e) {
    throw Failure("Le manifeste " + p.string() + " ne peut pas être écrit ; le manifeste précédent reste en place.", e.what());
  }
  std::cout << "couches aéronautiques " << code << " (cycle " << cycle << ", " << bodies.size()
            << " fichiers) publiées, manifeste mis à jour\n";
  return 0;
}

std::optional<std::size_t> verify_aero(const stdfs::path& out) {
  const stdfs::path p = aero_manifest_path(out);
  std::error_code ec;
  // No manifest gives nullopt, which differs from 0, the answer for a manifest that lists no file.
  if (!stdfs::exists(p, ec)) return std::nullopt;
  gd::AeroManifest m;
  try {
    m = gd::parse_aero_manifest(fs::read_file(p));
  } catch (const std::exception& e) {
    throw Failure("Le manifeste " + p.string() + " est invalide.", e.what());
  }
  std::size_t files = 0;
  for (const auto& [code, package] : m.countries) {
    for (const auto& f : package.files) {
      const std::string where = "countries." + code + " (" + f.key + ")";
      // Checked before the join below, because joining an absolute path with the / operator would
      // discard the root.
      if (!gd::is_safe_package_path(f.path)) throw Failure("L'entrée " + where + " a un chemin invalide : " + f.path + ".");
      const stdfs::path file = oaci_root(out) / f.path;
      std::string bytes;
      try {
        bytes = fs::read_file(file);
      } catch (const std::exception&) {
        throw Failure("L'entrée " + where + " : le fichier " + f.path + " est absent.");
      }
      // Size and digest are optional in the manifest; an absent one skips its test. The size goes
      // first as it costs nothing and gives a more precise message than a digest mismatch.
      if (f.size && *f.size != bytes.size())
        throw Failure("L'entrée " + where + " : le fichier " + f.path + " fait " + std::to_string(bytes.size()) +
                      " octets au lieu de " + std::to_string(*f.size) + ".");
      if (f.sha256 && !gd::bytes_match_digest(bytes, *f.sha256))
        throw Failure("L'entrée " + where + " : le fichier " + f.path + " n'a pas l'empreinte SHA-256 annoncée.");
      // A matching digest only shows that the bytes are those announced; this shows that they can
      // be read as the layer named by the key.
      if (auto fault = gd::check_layer_file(f.key, bytes))
        throw Failure("L'entrée " + where + " : le fichier " + f.path + " n'est pas une couche valide : " + *fault + ".");
      ++files;
    }
  }
  return files;
}

}  // namespace skarvel::distribution
