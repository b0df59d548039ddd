#include "terrain/routes/relief_setup.hpp"

#include "oaci_data/data_dir.hpp"
#include "terrain/dem_cache.hpp"
#include "terrain/routes/relief_service.hpp"
#include "terrain/world_relief.hpp"

namespace skarvel::terrain {

void register_relief_setup() noexcept {
  oaci_data::DataSetupHooks hooks;
  hooks.build = [] {
    (void)dem_tile_cache();
    (void)relief_service();  // the rendered-tile cache, the renders in flight, the limiter
  };
  hooks.warm_up = [] { (void)world_relief_digest(); };
  oaci_data::set_data_setup_hooks(hooks);
}

}  // namespace skarvel::terrain
