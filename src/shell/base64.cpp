/*
 * Converts between raw bytes and padded base64 text, three bytes to four characters at a time. The
 * encoder indexes the alphabet, and the decoder uses a 256-entry reverse table computed from it at
 * compile time, so the two cannot disagree. Both size their output first and then fill it in
 * place.
 */
#include "shell/base64.hpp"

#include <array>

namespace skarvel::shell {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Valid entries are 0 to 63 and all others 0xFF, so bit 7 alone marks a character outside the
// alphabet.
constexpr std::array<std::uint8_t, 256> make_reverse() {
  std::array<std::uint8_t, 256> r{};
  for (auto& v : r) v = 0xFF;
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return r;
}
constexpr auto kReverse = make_reverse();

}  // namespace

void append_base64(std::string& out, const std::uint8_t* data, std::size_t size) {
  std::size_t start = out.size();
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.resize(start + (size + 2) / 3 * 4);
  char* p = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
  }
  // One or two bytes remain. The single byte 0x4D gives "TQ==".
  if (std::size_t rest = size - i; rest > 0) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *p++ = '=';
  }
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // A non-empty text has at least four characters here, so the index size - 2 is in range.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 - pad);
  std::size_t o = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::uint32_t a = kReverse[static_cast<unsigned char>(text[i])];
    std::uint32_t b = kReverse[static_cast<unsigned char>(text[i + 1])];
    std::uint32_t c = (last && pad == 2) ? 0 : kReverse[static_cast<unsigned char>(text[i + 2])];
    std::uint32_t d = (last && pad >= 1) ? 0 : kReverse[static_cast<unsigned char>(text[i + 3])];
    // '=' is outside the alphabet, so padding anywhere but at the counted end fails here.
    if ((a | b | c | d) & 0x80) return std::nullopt;  // outside the alphabet, or '=' inside
    std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    out[o++] = static_cast<std::uint8_t>(v >> 16);
    if (!(last && pad == 2)) out[o++] = static_cast<std::uint8_t>(v >> 8);
    if (!(last && pad >= 1)) out[o++] = static_cast<std::uint8_t>(v);
  }
  return out;
}

}  // namespace skarvel::shell
