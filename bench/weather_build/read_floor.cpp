// The floor of the weather build: ecCodes alone decoding every value of every message of the
// given GRIB2 files (what the build must read), with the peak resident size.
//   weather_read_floor FILE.grib2...
#include <eccodes.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t messages = 0, values = 0;
  double checksum = 0;
  for (int i = 1; i < argc; ++i) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(argv[i], "rb"), std::fclose);
    if (!f) return 1;
    int err = 0;
    while (codes_handle* h = codes_handle_new_from_file(nullptr, f.get(), PRODUCT_GRIB, &err)) {
      std::size_t n = 0;
      codes_get_size(h, "values", &n);
      std::vector<double> v(n);
      codes_get_double_array(h, "values", v.data(), &n);
      checksum += v[n / 2];
      values += n;
      ++messages;
      codes_handle_delete(h);
    }
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("floor: %zu messages, %zu values, %.2f s, peak RSS %ld MB (checksum %g)\n", messages, values, s, ru.ru_maxrss / 1024, checksum);
  return 0;
}
