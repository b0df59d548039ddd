// Serves a map-pack distribution folder on loopback, to try the installation by hand:
//   skarvel-fake-distribution <folder> [--tls CA_OUT]   (an ephemeral port, printed; with
//   --tls over HTTPS, the test CA's certificate copied to CA_OUT)
// then point the test host's "distribution" endpoint at the printed address.
#include "tests/fakes/fake_distribution.hpp"

#include <csignal>
#include <filesystem>
#include <string>
#include <iostream>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: skarvel-fake-distribution <dossier>\n";
    return 2;
  }
  const bool tls = argc >= 4 && std::string(argv[2]) == "--tls";
  skarvel::fakes::FakeDistribution dist(skarvel::fakes::FakeHttpServerOptions{tls});
  dist.put_folder(argv[1]);
  if (tls) std::filesystem::copy_file(dist.server().ca_file(), argv[3], std::filesystem::copy_options::overwrite_existing);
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
