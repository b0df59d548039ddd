// Serves distribution folders on loopback, to try the installation by hand:
//   skarvel-fake-distribution <folder> [<folder>...]   (an ephemeral port, printed)
// (a folder's "weather/" files are the weather distribution, served at /weather/...)
// then point the test host's "distribution" endpoint at the printed address.
#include "tests/fakes/fake_distribution.hpp"

#include <csignal>
#include <iostream>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: skarvel-fake-distribution <dossier> [<dossier>...]\n";
    return 2;
  }
  skarvel::fakes::FakeDistribution dist;
  for (int i = 1; i < argc; ++i) dist.put_folder(argv[i]);
  std::cout << "distribution on " << dist.server().base_url() << " (base " << dist.base() << ")" << std::endl;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
