// Charset decoding of response bodies: WHATWG labels, byte order mark first, invalid
// sequences replaced by U+FFFD. UTF-8, UTF-16 and the Latin families are decoded here;
// the other WHATWG encodings go through glibc's iconv.
#include "core/http_client.hpp"
#include "core/charset_labels.hpp"
#include "core/text.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace skarvel {
namespace {

using charset::Encoding;
using charset::Resolved;
using charset::resolve_label;

constexpr char32_t kReplacement = 0xFFFD;

// Bytes 0x80 to 0x9F of windows-1252 (WHATWG index; unassigned bytes map to C1 controls).
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Form feed counts as a blank here, vertical tab does not.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) { return text::trim(s, text::kAsciiSpace); }

// Folds A to Z only and ignores the locale, so bytes of 0x80 and above pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}


// Writes one code point in one to four bytes: U+00E9 gives C3 A9 and U+20AC gives E2 82 AC.
// Surrogates and values beyond U+10FFFF are not filtered, so callers must replace those
// beforehand.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The WHATWG UTF-8 decoder: each maximal invalid subpart becomes one U+FFFD.
std::string decode_utf8(std::string_view in) { return text::to_valid_utf8(in); }

// Joins byte pairs into units and holds a high surrogate in lead until the next unit shows whether
// it forms a pair. Zero can mean "none pending" because it is not a surrogate.
std::string decode_utf16(std::string_view in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  char16_t lead = 0;
  std::size_t i = 0;
  // Written as i + 1 < size so that an empty input does not underflow and an odd last byte is left
  // for the check after the loop.
  for (; i + 1 < in.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(in[i]), b1 = static_cast<unsigned char>(in[i + 1]);
    auto unit = static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    if (lead != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((char32_t(lead) - 0xD800) << 10) + (unit - 0xDC00));
        lead = 0;
        continue;
      }
      // The pending lead had no partner, so it alone is replaced. The current unit is then judged
      // afresh below, since it may be an ordinary character or a new lead.
      append_utf8(out, kReplacement);
      lead = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // A dangling lead, an odd byte or both together at the end give a single U+FFFD.
  if (lead != 0 || i < in.size()) append_utf8(out, kReplacement);
  return out;
}

// Bytes below 0x80 are ASCII in each of these encodings. Higher ones start as the code point of
// the same number, as in Latin-1, and the switch changes only those that differ.
std::string decode_single_byte(std::string_view in, Encoding encoding) {
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  for (char c : in) {
    auto b = static_cast<unsigned char>(c);
    char32_t cp = b;
    if (b >= 0x80) {
      switch (encoding) {
        case Encoding::Windows1252:
          // Only 0x80 to 0x9F need the table: 0x80 reads index 0 and becomes U+20AC, while 0xE9
          // stays U+00E9.
          if (b <= 0x9F) cp = kWindows1252High[b - 0x80];
          break;
        case Encoding::Iso8859_15:
          // These eight positions are where ISO-8859-15 departs from Latin-1; 0xA4, for one, is
          // the euro sign instead of the currency sign.
          switch (b) {
            case 0xA4: cp = 0x20AC; break;
            case 0xA6: cp = 0x0160; break;
            case 0xA8: cp = 0x0161; break;
            case 0xB4: cp = 0x017D; break;
            case 0xB8: cp = 0x017E; break;
            case 0xBC: cp = 0x0152; break;
            case 0xBD: cp = 0x0153; break;
            case 0xBE: cp = 0x0178; break;
            default: break;
          }
          break;
        case Encoding::UserDefined:
          // Shifts the upper half into the private use area, 0x80 to U+F780 and 0xFF to U+F7FF, so
          // the original byte can be recovered from the character.
          cp = 0xF780 + (b - 0x80);
          break;
        default:
          break;
      }
    }
    append_utf8(out, cp);
  }
  return out;
}

// Any other encoding through iconv; an invalid byte becomes U+FFFD and decoding goes on
// with the next byte, an incomplete sequence at the end becomes one U+FFFD.
// An iconv descriptor, closed on every way out.
class Iconv {
 public:
  // The target encoding comes first, as in iconv_open itself.
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  // A copy would close the same descriptor twice.
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  // iconv_open reports failure with the value -1, not with null, and such a descriptor must not be
  // closed.
  bool ok() const noexcept { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const noexcept { return cd_; }

 private:
  iconv_t cd_;
};

std::string decode_iconv(std::string_view in, const char* name) {
  const Iconv conv("UTF-8", name);
  // An encoding that the system's iconv does not offer is read as UTF-8 rather than failing the
  // whole response.
  if (!conv.ok()) return decode_utf8(in);
  iconv_t cd = conv.get();
  std::string out;
  std::array<char, 4096> chunk;
  // iconv takes a non-const pointer, though it only advances it and does not write to the input.
  auto* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  while (src_left > 0) {
    char* dst = chunk.data();
    std::size_t dst_left = chunk.size();
    std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    // Done before looking at the result, because iconv may have converted good characters ahead of
    // the one it stopped on.
    out.append(chunk.data(), chunk.size() - dst_left);
    if (rc != static_cast<std::size_t>(-1)) continue;
    // The chunk was full, not the input wrong. The next turn starts with an empty chunk and
    // carries on from where src now stands.
    if (errno == E2BIG) continue;
    append_utf8(out, kReplacement);
    if (errno == EINVAL) break;  // truncated at the end
    ++src;                       // EILSEQ: skip the offending byte
    --src_left;
    // Returns the converter to its initial state, so that what follows the bad byte is not read in
    // a half-finished one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush a shift state (ISO-2022-JP).
  char* dst = chunk.data();
  std::size_t dst_left = chunk.size();
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(chunk.data(), chunk.size() - dst_left);
  return out;
}

}  // namespace

// A byte order mark outranks the declared label and is removed from the text: a body labelled
// windows-1252 that begins with EF BB BF is decoded as UTF-8.
std::string decode_to_utf8(std::string_view bytes, std::string_view charset_label) {
  Resolved enc = resolve_label(charset_label);
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    enc = {Encoding::Utf8, nullptr};
    bytes.remove_prefix(3);
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    enc = {Encoding::Utf16Be, nullptr};
    bytes.remove_prefix(2);
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    enc = {Encoding::Utf16Le, nullptr};
    bytes.remove_prefix(2);
  }
  switch (enc.encoding) {
    case Encoding::Utf8: return decode_utf8(bytes);
    case Encoding::Utf16Le: return decode_utf16(bytes, false);
    case Encoding::Utf16Be: return decode_utf16(bytes, true);
    case Encoding::Windows1252:
    case Encoding::Iso8859_15:
    case Encoding::UserDefined: return decode_single_byte(bytes, enc.encoding);
    // This encoding never decodes its content: any non-empty body, whatever its length, becomes
    // one U+FFFD.
    case Encoding::Replacement: return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case Encoding::Iconv: return decode_iconv(bytes, enc.iconv_name);
  }
  return decode_utf8(bytes);
}

namespace {

// Well-formed UTF-8 (no overlong form, surrogate or code point beyond U+10FFFF).
bool valid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII; a stray
    // continuation byte ends in the final else.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      // The second byte's range is narrowed where the lead alone is not enough: E0 80 would be
      // overlong and ED A0 would be a surrogate. Below, F0 80 is overlong and F4 90 lies beyond
      // U+10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // n counts the continuation bytes, so n + 1 bytes must remain; E2 82 at the very end has two
    // left for n = 2 and is refused before p[2] is read.
    if (static_cast<std::size_t>(end - p) <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= n; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += n + 1;
  }
  return true;
}

}  // namespace

// Takes over the caller's buffer when decoding would change nothing. A text with a mark goes the
// long way even if it is valid UTF-8, because the mark has to be removed.
std::string decode_to_utf8(std::string&& bytes, std::string_view charset_label) {
  std::string_view view = bytes;
  bool utf8_bom = view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF";
  bool other_bom = view.size() >= 2 && (view.substr(0, 2) == "\xFE\xFF" || view.substr(0, 2) == "\xFF\xFE");
  if (!utf8_bom && !other_bom && resolve_label(charset_label).encoding == Encoding::Utf8 && valid_utf8(view))
    return std::move(bytes);  // already what the caller wants: no copy
  // view is a string_view, so this picks the other overload and does not call itself.
  return decode_to_utf8(view, charset_label);
}

// Answers the name in lower case: text/html; charset="UTF-8" gives utf-8.
std::string charset_of(std::string_view content_type) {
  // A media type "type/subtype" with non-empty tokens, then ";name=value" parameters; the
  // first charset parameter wins. Anything that does not parse gives no charset.
  auto is_token_char = [](char c) { return text::is_token_char(static_cast<unsigned char>(c)); };
  std::string_view s = trim(content_type);
  std::size_t i = 0;
  auto token_end = [&](std::size_t from) {
    while (from < s.size() && s[from] != '\0' && is_token_char(s[from])) ++from;
    return from;
  };
  std::size_t type_end = token_end(0);
  if (type_end == 0 || type_end >= s.size() || s[type_end] != '/') return {};
  std::size_t sub_end = token_end(type_end + 1);
  if (sub_end == type_end + 1) return {};
  i = sub_end;
  while (i < s.size() && is_ascii_space(s[i])) ++i;
  // Only blanks may stand between the subtype and the first semicolon; "text/html x" gives no
  // charset at all.
  if (i < s.size() && s[i] != ';') return {};
  while (i < s.size()) {
    // Each turn starts with i on a semicolon, which every path through the loop body must restore
    // unless the end is reached.
    ++i;  // past ';'
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    std::size_t name_start = i;
    while (i < s.size() && s[i] != ';' && s[i] != '=') ++i;
    // A blank before the equals sign stays in the name, so "charset =utf-8" does not match.
    std::string name = lower(s.substr(name_start, i - name_start));
    if (i >= s.size()) break;
    // A parameter without a value is skipped; i already rests on the next semicolon.
    if (s[i] == ';') continue;
    ++i;  // past '='
    std::string value;
    if (i < s.size() && s[i] == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value. A backslash in last place is kept as itself.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value.push_back(s[i++]);
      }
      while (i < s.size() && s[i] != ';') ++i;
    } else {
      std::size_t v_start = i;
      while (i < s.size() && s[i] != ';') ++i;
      value = std::string(trim(s.substr(v_start, i - v_start)));
    }
    // An empty charset is passed over, so a later one can still be used.
    if (name == "charset" && !value.empty()) return lower(value);
  }
  return {};
}

}  // namespace skarvel
