// The relief's part of the data-folder set-up: its caches built ahead of use, and the world
// relief digest forced first by the warm-up thread.
#pragma once

namespace skarvel::terrain {

/// Registers the relief's set-up hooks with the data folder; call before setup_oaci_data.
void register_relief_setup() noexcept;

}  // namespace skarvel::terrain
