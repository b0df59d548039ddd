// skarvel-probe: the program itself, plus the test driver socket named by SKARVEL_PROBE_SOCKET
// (see src/shell/probe.cpp). Built with the tests, never installed.
#include "app/run_app.hpp"

#include <cstdlib>

int main() {
  skarvel::RunOptions options;
  if (const char* path = std::getenv("SKARVEL_PROBE_SOCKET")) options.probe_socket = path;
  skarvel::run_app(options);
}
