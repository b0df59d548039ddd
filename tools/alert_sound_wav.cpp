// Build-time tool: writes the warning sound of flight mode, a short two-tone chime, as a WAV
// file (PCM 16-bit mono, 22,050 Hz) under the front end's data folder:
//   <out>/alerte.wav
// Two 160 ms tones (880 Hz then 1,175 Hz) separated by 60 ms of silence, each with a 10 ms
// raised-cosine attack and release so that no click is heard.
// Usage: skarvel-alert-sound <output folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kAmplitude = 0.45;

void tone(std::vector<std::int16_t>& out, double hz, double seconds) {
  const int n = static_cast<int>(seconds * kRate);
  const int ramp = kRate / 100;
  for (int i = 0; i < n; ++i) {
    double env = 1.0;
    if (i < ramp) env = 0.5 - 0.5 * std::cos(std::numbers::pi * i / ramp);
    else if (i >= n - ramp) env = 0.5 - 0.5 * std::cos(std::numbers::pi * (n - 1 - i) / ramp);
    const double v = kAmplitude * env * std::sin(2 * std::numbers::pi * hz * i / kRate);
    out.push_back(static_cast<std::int16_t>(std::lround(v * 32767)));
  }
}

void silence(std::vector<std::int16_t>& out, double seconds) {
  out.insert(out.end(), static_cast<std::size_t>(seconds * kRate), 0);
}

void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  std::vector<std::int16_t> pcm;
  tone(pcm, 880.0, 0.16);
  silence(pcm, 0.06);
  tone(pcm, 1174.66, 0.16);
  const auto data_bytes = static_cast<std::uint32_t>(pcm.size() * 2);
  std::string wav = "RIFF";
  put32(wav, 36 + data_bytes);
  wav += "WAVEfmt ";
  put32(wav, 16);
  put16(wav, 1);  // PCM
  put16(wav, 1);  // mono
  put32(wav, kRate);
  put32(wav, kRate * 2);
  put16(wav, 2);
  put16(wav, 16);
  wav += "data";
  put32(wav, data_bytes);
  for (std::int16_t v : pcm) put16(wav, static_cast<std::uint16_t>(v));

  const std::filesystem::path dir(argv[1]);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto path = dir / "alerte.wav";
  const auto tmp = dir / "alerte.wav.tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(wav.data(), static_cast<std::streamsize>(wav.size()));
    if (!f) {
      std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::fprintf(stderr, "cannot rename %s: %s\n", tmp.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
