// Memory the program gives back once start-up is over and then now and again: the free heap
// and the resident pages of the embedded data (front-end files, world relief, countries),
// which are read in full at start (served, hashed, decoded) and seldom again.
#pragma once

namespace skarvel {

/// Starts the periodic release on the runtime (first pass shortly after start). Call once.
void start_memory_release();

}  // namespace skarvel
