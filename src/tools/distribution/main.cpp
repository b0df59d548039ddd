// skarvel-distribution: builds the map distribution the program installs (country packages
// from OpenStreetMap and elevation models, checks of a published folder).
//   skarvel-distribution country --code FR --osm FILE.osm.pbf --dem FILE.tif [...] --out DIR
//   skarvel-distribution world --land-polygons land_polygons.shp [--osm FILE.osm.pbf] --out DIR
//   skarvel-distribution fonts --out DIR
//   skarvel-distribution aero --country FR --layer asp=FILE.geojson [...] --out DIR
//   skarvel-distribution verify DIR
#include "tools/distribution/aero.hpp"
#include "tools/distribution/country.hpp"
#include "tools/distribution/tool.hpp"
#include "tools/distribution/world_fonts.hpp"

#include <cstring>
#include <iostream>
#include <utility>

namespace {

using namespace skarvel::distribution;

// Shown on standard output both when no command is given and when help is asked; main tells the
// two cases apart by the exit code alone.
constexpr const char* kUsage =
    "usage : skarvel-distribution <commande> [options]\n"
    "  country  un paquet pays (OpenStreetMap + modèle de terrain)\n"
    "  world    le fond mondial (zooms 0 à 5) et son relief\n"
    "  fonts    les plages de glyphes des polices de la carte\n"
    "  aero     les couches aéronautiques d'un pays (GeoJSON) et le manifeste aéronautique\n"
    "  verify   contrôle d'un dossier publié (tailles et SHA-256 du manifeste)\n"
    "  skarvel-distribution <commande> --help pour le détail\n";

// Lists what country() accepts, option by option; a name added to or dropped from its chain of
// comparisons needs the same change here, since nothing ties the two together.
constexpr const char* kCountryHelp =
    "usage : skarvel-distribution country --code FR --osm FICHIER.osm.pbf --dem FICHIER.tif [--dem ...] --out DOSSIER\n"
    "  Construit le paquet d'un pays sous DOSSIER/oaci/v1/countries/<code>/<version>/ : archive vectorielle\n"
    "  PMTiles (zooms 6 à 11, tilemaker), tuiles de relief DEM1 par maille de 1°, archives de relief\n"
    "  précalculé (Terrarium, hypsométrie), agglomérations, sommets et voies ferrées ; puis réécrit\n"
    "  DOSSIER/oaci/v1/oaci-manifest.json en dernier (les autres entrées sont gardées).\n"
    "  --code CC              code pays ISO 3166-1 (deux lettres)\n"
    "  --osm FICHIER          extrait OpenStreetMap (.osm.pbf)\n"
    "  --dem FICHIER          GeoTIFF Copernicus GLO-90/GLO-30 ou SRTM (répétable)\n"
    "  --out DOSSIER          dossier de la distribution (ce que le stockage objet sert)\n"
    "  --land-polygons FICHIER  terres émergées (land-polygons-split-4326/land_polygons.shp) pour la couche earth\n"
    "  --version V            version du paquet (défaut : date et heure UTC)\n"
    "  --dem-samples N        échantillons par degré des tuiles DEM1 (défaut 1200, soit 3″)\n"
    "  --profile FICHIER      autre profil tilemaker (défaut : skarvel.lua)\n"
    "  --threads N            fils de tilemaker (défaut : tous)\n"
    "  --store DOSSIER        magasin de nœuds de tilemaker sur disque (grands extraits, mémoire bornée)\n"
    "  --verbose              détail des outils appelés\n";

constexpr const char* kWorldHelp =
    "usage : skarvel-distribution world --land-polygons land_polygons.shp [--osm FICHIER.osm.pbf] --out DOSSIER\n"
    "  Construit le fond mondial sous DOSSIER/oaci/v1/world/<version>/ : world.pmtiles (zooms 0 à 5,\n"
    "  couche earth des terres émergées OSM ; de l'extrait OSM s'il est donné : frontières, noms des\n"
    "  mers, villes de 500 000 habitants et plus dès le zoom 3, autoroutes et voies rapides dès le 4) et\n"
    "  les archives de relief mondial (NOAA ETOPO5 du programme), puis réécrit le manifeste en dernier.\n"
    "  --land-polygons FICHIER  land-polygons-split-4326 (osmdata.openstreetmap.de, ODbL)\n"
    "  --osm FICHIER          extrait OpenStreetMap facultatif (frontières, mers, grandes villes, autoroutes)\n"
    "  --out DOSSIER          dossier de la distribution\n"
    "  --version V            version (défaut : date et heure UTC)\n"
    "  --threads N            fils de tilemaker\n"
    "  --verbose              détail des outils appelés\n";

constexpr const char* kFontsHelp =
    "usage : skarvel-distribution fonts --out DOSSIER [--font-dir /usr/share/fonts/truetype/noto] [--ranges 0,256,...]\n"
    "  Rend Noto Sans Regular, Bold et Italic (paquet Debian fonts-noto-core) en plages de glyphes\n"
    "  sous DOSSIER/oaci/v1/fonts/<version>/ et remplace leurs entrées du manifeste, écrit en dernier.\n"
    "  --ranges LISTE         premiers points de code des plages (défaut 0,256,512,768,8192)\n"
    "  --version V            version (défaut : date et heure UTC)\n";

constexpr const char* kAeroHelp =
    "usage : skarvel-distribution aero --country FR --layer CLE=FICHIER.geojson [--layer ...] --out DOSSIER\n"
    "  Vérifie chaque fichier comme la carte le lit (FeatureCollection, géométries de la couche, propriétés\n"
    "  lues, taille), le publie sous DOSSIER/oaci/v1/aero/<pays>/<cycle>/<version>/ avec sa taille et son\n"
    "  SHA-256, puis réécrit DOSSIER/oaci/v1/aero-manifest.json en dernier (les autres pays sont gardés,\n"
    "  et les autres couches du pays quand le cycle ne change pas).\n"
    "  --country CC           code pays ISO 3166-1 (deux lettres)\n"
    "  --layer CLE=FICHIER    couche à publier : asp (espaces, polygones), apt, nav, rpp, obs, hot, act\n"
    "                         (points), itv (itinéraires, lignes) ; répétable\n"
    "  --out DOSSIER          dossier de la distribution\n"
    "  --cycle AAAA           cycle AIRAC des fichiers (défaut : le cycle en vigueur)\n"
    "  --version V            dossier de cette publication (défaut : date et heure UTC)\n";

constexpr const char* kVerifyHelp =
    "usage : skarvel-distribution verify DOSSIER\n"
    "  Vérifie que chaque fichier du manifeste DOSSIER/oaci/v1/oaci-manifest.json, et du manifeste\n"
    "  aéronautique DOSSIER/oaci/v1/aero-manifest.json s'il existe, est présent avec sa taille et son\n"
    "  empreinte SHA-256 (les couches relues comme la carte les lit) ; sinon nomme la première entrée\n"
    "  fautive (code de sortie non nul).\n";

// Starts at index 2 because argv[1] is the command. main calls it before parsing, so `country
// --help` works although no required option is given and --help has no value. It looks at every
// argument, including those that stand as the value of an option: `--out -h` also shows the help.
bool help_asked(int argc, char** argv) {
  for (int i = 2; i < argc; ++i)
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
  return false;
}

// Options "--name value" of a command, each handed to `take` in order; --verbose is taken here.
template <class Take>
void each_option(int argc, char** argv, Take take) {
  // An option uses two arguments, --verbose just one. `--code FR --verbose --out d` calls
  // take("--code", "FR"), sets the flag, then calls take("--out", "d").
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--verbose") {
      // Set as soon as it is met, in the shared options, so it already holds for an error raised
      // by a later argument.
      options().verbose = true;
      continue;
    }
    // Tested before the ++i below, which would otherwise read past the last argument. Whatever
    // follows is taken as the value, dashes included: `--out --verbose` gives --out the value
    // "--verbose".
    if (i + 1 >= argc) throw Failure("L'option " + opt + " attend une valeur.");
    take(opt, std::string(argv[++i]));
  }
}

// The same options, all read before any is used.
std::vector<std::pair<std::string, std::string>> pairs(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> out;
  // The names are not judged here, so a missing value is reported ahead of an unknown name: `world
  // --foo x --osm` complains about --osm, although --foo comes first.
  each_option(argc, argv, [&](const std::string& opt, std::string v) { out.emplace_back(opt, std::move(v)); });
  return out;
}

// Returns the error instead of throwing it, so that the `throw` stays visible at the end of each
// chain of options.
Failure unknown(const std::string& opt, const char* cmd) {
  return Failure("L'option " + opt + " est inconnue (skarvel-distribution " + cmd + " --help).");
}

int world(int argc, char** argv) {
  WorldArgs a;
  // The order of the options is free, and a repeated one replaces the value given before it.
  for (const auto& [opt, v] : pairs(argc, argv)) {
    if (opt == "--land-polygons") a.land_polygons = v;
    else if (opt == "--osm") a.osm = v;
    else if (opt == "--out") a.out = v;
    else if (opt == "--version") a.version = v;
    else if (opt == "--threads") a.threads = std::atoi(v.c_str());
    else throw unknown(opt, "world");
  }
  // Can only be tested once the loop is over, as --out may come last. An empty value (`--out ""`)
  // counts as missing.
  if (a.out.empty()) throw Failure("L'option --out est requise (skarvel-distribution world --help).");
  return world_command(a);
}

int fonts(int argc, char** argv) {
  FontsArgs a;
  for (const auto& [opt, v] : pairs(argc, argv)) {
    if (opt == "--out") a.out = v;
    else if (opt == "--font-dir") a.font_dir = v;
    else if (opt == "--version") a.version = v;
    else if (opt == "--ranges") {
      // The list replaces the default ranges instead of adding to them; a second --ranges likewise
      // replaces the first.
      a.ranges.clear();
      std::size_t pos = 0;
      // The bound is <=, not <, so that an empty item at the end is still seen. "0," gives the
      // item "0", then pos = 2 equals the size, the item is empty and the list is refused. An
      // empty list is refused in the same way on the first turn.
      while (pos <= v.size()) {
        const auto comma = v.find(',', pos);
        const std::string item = v.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        char* end = nullptr;
        const long r = std::strtol(item.c_str(), &end, 10);
        // strtol leaves `end` on the first character it did not use: "256x" stops at 'x' and is
        // refused. The empty item needs its own test, because there `end` already points at the
        // final zero and the second test would let it through as 0.
        if (item.empty() || *end != '\0') throw Failure("La liste de plages « " + v + " » est invalide.");
        a.ranges.push_back(r);
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    } else throw unknown(opt, "fonts");
  }
  if (a.out.empty()) throw Failure("L'option --out est requise (skarvel-distribution fonts --help).");
  return fonts_command(a);
}

int aero(int argc, char** argv) {
  AeroArgs a;
  for (const auto& [opt, v] : pairs(argc, argv)) {
    if (opt == "--country") a.country = v;
    else if (opt == "--out") a.out = v;
    else if (opt == "--cycle") a.cycle = v;
    else if (opt == "--version") a.version = v;
    else if (opt == "--layer") {
      // Splits at the first '=', so the path may contain others: "asp=a=b.geojson" gives the key
      // "asp" and the path "a=b.geojson". An empty key (eq == 0) or an empty path (eq at the last
      // character) is refused. The key itself is not compared here with the list in the help.
      const auto eq = v.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
        throw Failure("L'option --layer attend CLE=FICHIER.geojson, trouvé « " + v + " ».");
      // Layers add up in the order given, while the other options keep their last value.
      a.layers.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else throw unknown(opt, "aero");
  }
  if (a.country.empty() || a.out.empty())
    throw Failure("Les options --country, --layer et --out sont requises (skarvel-distribution aero --help).");
  return aero_command(a);
}

// Checks whichever manifests the folder holds. With only the aeronautical one, the map check is
// skipped; with neither, verify() still runs and throws on the missing manifest, so an empty
// folder does not pass. Any mismatch leaves through an exception, which is why the only value
// returned is 0.
int check_published(const stdfs::path& dir) {
  std::error_code ec;
  // The error_code form does not throw: a folder that cannot be examined counts as having no map
  // manifest.
  const bool has_map = stdfs::exists(oaci_root(dir) / std::string(skarvel::oaci_data::kManifestKey), ec);
  const auto aero_files = verify_aero(dir);
  if (has_map || !aero_files) verify(dir);
  // Printed after verify(), so it does not appear when the map files fail their check.
  if (aero_files) std::cout << "couches aéronautiques vérifiées : " << *aero_files << " fichiers conformes au manifeste\n";
  return 0;
}

int country(int argc, char** argv) {
  CountryArgs a;
  // Applies each option as it is read, unlike the other commands, which collect them first. --dem
  // may be repeated and keeps its order. --store goes to the shared options instead of the
  // arguments, so it reaches the code that calls tilemaker without passing through CountryArgs.
  each_option(argc, argv, [&a](const std::string& opt, const std::string& v) {
    if (opt == "--code") a.code = v;
    else if (opt == "--osm") a.osm = v;
    else if (opt == "--dem") a.dem.emplace_back(v);
    else if (opt == "--out") a.out = v;
    else if (opt == "--land-polygons") a.land_polygons = v;
    else if (opt == "--version") a.version = v;
    else if (opt == "--profile") a.profile = v;
    else if (opt == "--dem-samples") a.dem_samples = std::atoi(v.c_str());
    else if (opt == "--threads") a.threads = std::atoi(v.c_str());
    else if (opt == "--store") options().tilemaker_store = v;
    else throw unknown(opt, "country");
  });
  // As in the other commands, an empty value is treated as an absent option.
  if (a.code.empty() || a.osm.empty() || a.out.empty())
    throw Failure("Les options --code, --osm, --dem et --out sont requises (skarvel-distribution country --help).");
  return country_command(a);
}

}  // namespace

// Picks the command from argv[1], answers a help request before parsing anything, and returns the
// command's own result as exit code. Every error raised below ends in one of the two handlers and
// gives exit code 1.
int main(int argc, char** argv) {
  // argc must be tested first: without a command argv[1] is a null pointer, which strcmp cannot
  // read.
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    std::cout << kUsage;
    // A missing command is an error for a calling script (2); help that was asked for is a success
    // (0).
    return argc < 2 ? 2 : 0;
  }
  const std::string cmd = argv[1];
  try {
    if (cmd == "country") {
      // The comma operator binds less tightly than <<, so the text is printed first and 0 is the
      // value returned. The other commands use the same form.
      if (help_asked(argc, argv)) return std::cout << kCountryHelp, 0;
      return country(argc, argv);
    }
    if (cmd == "world") {
      if (help_asked(argc, argv)) return std::cout << kWorldHelp, 0;
      return world(argc, argv);
    }
    if (cmd == "fonts") {
      if (help_asked(argc, argv)) return std::cout << kFontsHelp, 0;
      return fonts(argc, argv);
    }
    if (cmd == "aero") {
      if (help_asked(argc, argv)) return std::cout << kAeroHelp, 0;
      return aero(argc, argv);
    }
    if (cmd == "verify") {
      if (help_asked(argc, argv)) return std::cout << kVerifyHelp, 0;
      // Exactly the program, the command and one folder. verify does not go through each_option,
      // so an extra argument, --verbose included, is refused.
      if (argc != 3) throw Failure("La commande verify attend un seul dossier (skarvel-distribution verify --help).");
      return check_published(argv[2]);
    }
    // Thrown inside the try block so that an unknown command is reported like any other Failure.
    throw Failure("La commande « " + cmd + " » est inconnue (skarvel-distribution --help).");
  } catch (const Failure& f) {
    // A Failure carries a message written for the user, shown as it is; its technical detail
    // appears only with --verbose.
    std::cerr << f.what() << '\n';
    if (options().verbose && !f.detail.empty()) std::cerr << "  détail : " << f.detail << '\n';
    return 1;
  } catch (const std::exception& e) {
    // Other exceptions have no message meant for the user, so a general sentence stands in and
    // their own text is kept for --verbose.
    std::cerr << "La construction de la distribution a échoué ; rien n'a été publié.\n";
    if (options().verbose) std::cerr << "  détail : " << e.what() << '\n';
    return 1;
  }
}
