// Serves a map-pack distribution folder on loopback, to try the installation by hand:
//   skarvel-fake-distribution <folder>   (an ephemeral port, printed)
// then point the test host's "distribution" endpoint at the printed address.
#include "tests/fakes/fake_distribution.hpp"

#include <csignal>
#include <iostream>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: skarvel-fake-distribution <dossier>\n";
    return 2;
  }
  skarvel::fakes::FakeDistribution dist;
  dist.put_folder(argv[1]);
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
