// Serves distribution folders on loopback, to try the installation by hand:
//   skarvel-fake-distribution <folder> [<folder>...] [--tls CA_OUT]   (an ephemeral port,
//   printed; with --tls over HTTPS, the test CA's certificate copied to CA_OUT)
// (a folder's "weather/" files are the weather distribution, served at /weather/...)
// then point the test host's "distribution" endpoint at the printed address.
#include "tests/fakes/fake_distribution.hpp"

#include <csignal>
#include <filesystem>
#include <string>
#include <iostream>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> folders;
  std::string ca_out;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--tls" && i + 1 < argc)
      ca_out = argv[++i];
    else
      folders.emplace_back(argv[i]);
  }
  if (folders.empty()) {
    std::cerr << "usage: skarvel-fake-distribution <dossier> [<dossier>...] [--tls CA_OUT]\n";
    return 2;
  }
  skarvel::fakes::FakeDistribution dist(skarvel::fakes::FakeHttpServerOptions{!ca_out.empty()});
  for (const auto& f : folders) dist.put_folder(f);
  if (!ca_out.empty())
    std::filesystem::copy_file(dist.server().ca_file(), ca_out, std::filesystem::copy_options::overwrite_existing);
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
