#include "core/fs.hpp"
#include "oaci_data/routes/routes.hpp"
#include "server/files.hpp"

#include <sys/stat.h>

namespace skarvel::oaci_data {

using server::Request;
using server::Response;

Response handle_oaci_data_file(const OaciRouteContext& ctx, const Request& req) {
  const std::string_view name = req.param("file");
  if (!fs::is_plain_file_name(name)) return Response::text(400, "fichier invalide");
  const bool pmtiles = name.ends_with(".pmtiles");
  if (!pmtiles && !name.ends_with(".geojson")) return Response::text(403, "type de fichier refusé");
  const auto dir = ctx.data_dir();
  if (!dir) return Response::text(503, "DATA non initialisé");

  // The metadata, the open and a small range's read are a few microseconds on cached data:
  // done here rather than through the blocking pool, whose hand-over costs more than the work.
  const auto path = *dir / std::string(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Response::text(404, "fichier absent");
  const auto length = static_cast<std::uint64_t>(st.st_size);

  auto range = server::parse_byte_range(req.header("Range"), length);
  if (!range) return server::range_refused_response();

  return server::ranged_file_response(req, path, pmtiles ? "application/octet-stream" : "application/geo+json",
                                      *range, length);
}

}  // namespace skarvel::oaci_data
