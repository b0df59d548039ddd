// parse_xgps_datagram on a typical datagram, a rejected one and one of the largest kept size.
#include "simulation/xgps.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The span points into datagram without copying it, so the string must outlive the loop; the
// constants below live until the program ends.
void parse(benchmark::State& state, const std::string& datagram) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size());
  for (auto _ : state) benchmark::DoNotOptimize(skarvel::simulation::parse_xgps_datagram(bytes));
  // Iterations times datagram length, so the reported throughput can be compared between datagrams
  // of different size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagram.size()));
}

const std::string kTypical = "XGPSMSFS,2.352219,48.856614,762.000000,90.512345,51.444444\r\n";
// Four numbers after the name, where kTypical has five.
const std::string kRejected = "XGPSMSFS,2.352219,48.856614,762.000000,90.512345";
const std::string kLargest = "XGPS" + std::string(966, 'n') + ",2.352219,48.856614,762.0,90.5,51.4";

}  // namespace

BENCHMARK_CAPTURE(parse, typical, kTypical);
BENCHMARK_CAPTURE(parse, rejected, kRejected);
BENCHMARK_CAPTURE(parse, largest_1024_bytes, kLargest);
BENCHMARK_MAIN();
