#include "core/fs.hpp"
#include "oaci_data/routes.hpp"
#include "server/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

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

  // The metadata and the open are a few microseconds on a cached folder: done here rather
  // than through the blocking pool, whose hand-over would cost more than the work.
  const auto path = *dir / std::string(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Response::text(404, "fichier absent");
  const auto length = static_cast<std::uint64_t>(st.st_size);

  auto range = server::parse_byte_range(req.header("Range"), length);
  if (!range) return server::range_refused_response();

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Response::text(500, std::system_category().message(errno));
  ::close(fd);
  return server::ranged_file_response(path, pmtiles ? "application/octet-stream" : "application/geo+json",
                                      *range, length);
}

}  // namespace skarvel::oaci_data
