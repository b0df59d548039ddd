// skarvel-probe: the program itself, plus the test driver socket named by SKARVEL_PROBE_SOCKET
// (see src/shell/probe.cpp) and a test window size, SKARVEL_PROBE_WINDOW=WIDTHxHEIGHT (the
// program's own size without it). Built with the tests, never installed.
#include "app/run_app.hpp"

#include <cstdio>
#include <cstdlib>

int main() {
  skarvel::RunOptions options;
  if (const char* path = std::getenv("SKARVEL_PROBE_SOCKET")) options.probe_socket = path;
  if (const char* path = std::getenv("SKARVEL_PROBE_ENDPOINTS")) options.endpoints_file = path;
  if (const char* size = std::getenv("SKARVEL_PROBE_WINDOW"); size && *size) {
    int w = 0, h = 0;
    char end = 0;
    if (std::sscanf(size, "%dx%d%c", &w, &h, &end) != 2 || w <= 0 || h <= 0) {
      std::fprintf(stderr, "SKARVEL_PROBE_WINDOW invalide: %s (attendu LARGEURxHAUTEUR)\n", size);
      return 2;
    }
    options.window_width = w;
    options.window_height = h;
  }
  skarvel::run_app(options);
}
