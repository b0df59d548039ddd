// Charset decoding of response bodies: WHATWG labels, byte order mark first, invalid
// sequences replaced by U+FFFD. UTF-8, UTF-16 and the Latin families are decoded here;
// the other WHATWG encodings go through glibc's iconv.
#include "core/http_client.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace skarvel {
namespace {

enum class Encoding {
  Utf8,
  Utf16Le,
  Utf16Be,
  Windows1252,
  Iso8859_15,
  UserDefined,
  Replacement,
  Iconv,  // any other known encoding, by its iconv name
};

struct Resolved {
  Encoding encoding = Encoding::Utf8;
  const char* iconv_name = nullptr;
};

struct Label {
  std::string_view label;
  Encoding encoding;
  const char* iconv_name;
};

// The label table of the WHATWG Encoding Standard, sorted by label.
constexpr Label kLabels[] = {
    {"866", Encoding::Iconv, "IBM866"},
    {"ansi_x3.4-1968", Encoding::Windows1252, nullptr},
    {"arabic", Encoding::Iconv, "ISO-8859-6"},
    {"ascii", Encoding::Windows1252, nullptr},
    {"asmo-708", Encoding::Iconv, "ISO-8859-6"},
    {"big5", Encoding::Iconv, "BIG5-HKSCS"},
    {"big5-hkscs", Encoding::Iconv, "BIG5-HKSCS"},
    {"chinese", Encoding::Iconv, "GB18030"},
    {"cn-big5", Encoding::Iconv, "BIG5-HKSCS"},
    {"cp1250", Encoding::Iconv, "WINDOWS-1250"},
    {"cp1251", Encoding::Iconv, "WINDOWS-1251"},
    {"cp1252", Encoding::Windows1252, nullptr},
    {"cp1253", Encoding::Iconv, "WINDOWS-1253"},
    {"cp1254", Encoding::Iconv, "WINDOWS-1254"},
    {"cp1255", Encoding::Iconv, "WINDOWS-1255"},
    {"cp1256", Encoding::Iconv, "WINDOWS-1256"},
    {"cp1257", Encoding::Iconv, "WINDOWS-1257"},
    {"cp1258", Encoding::Iconv, "WINDOWS-1258"},
    {"cp819", Encoding::Windows1252, nullptr},
    {"cp866", Encoding::Iconv, "IBM866"},
    {"csbig5", Encoding::Iconv, "BIG5-HKSCS"},
    {"cseuckr", Encoding::Iconv, "CP949"},
    {"cseucpkdfmtjapanese", Encoding::Iconv, "EUC-JP"},
    {"csgb2312", Encoding::Iconv, "GB18030"},
    {"csibm866", Encoding::Iconv, "IBM866"},
    {"csiso2022jp", Encoding::Iconv, "ISO-2022-JP"},
    {"csiso2022kr", Encoding::Replacement, nullptr},
    {"csiso58gb231280", Encoding::Iconv, "GB18030"},
    {"csiso88596e", Encoding::Iconv, "ISO-8859-6"},
    {"csiso88596i", Encoding::Iconv, "ISO-8859-6"},
    {"csiso88598e", Encoding::Iconv, "ISO-8859-8"},
    {"csiso88598i", Encoding::Iconv, "ISO-8859-8"},
    {"csisolatin1", Encoding::Windows1252, nullptr},
    {"csisolatin2", Encoding::Iconv, "ISO-8859-2"},
    {"csisolatin3", Encoding::Iconv, "ISO-8859-3"},
    {"csisolatin4", Encoding::Iconv, "ISO-8859-4"},
    {"csisolatin5", Encoding::Iconv, "WINDOWS-1254"},
    {"csisolatin6", Encoding::Iconv, "ISO-8859-10"},
    {"csisolatin9", Encoding::Iso8859_15, nullptr},
    {"csisolatinarabic", Encoding::Iconv, "ISO-8859-6"},
    {"csisolatincyrillic", Encoding::Iconv, "ISO-8859-5"},
    {"csisolatingreek", Encoding::Iconv, "ISO-8859-7"},
    {"csisolatinhebrew", Encoding::Iconv, "ISO-8859-8"},
    {"cskoi8r", Encoding::Iconv, "KOI8-R"},
    {"csksc56011987", Encoding::Iconv, "CP949"},
    {"csmacintosh", Encoding::Iconv, "MACINTOSH"},
    {"csshiftjis", Encoding::Iconv, "CP932"},
    {"csunicode", Encoding::Utf16Le, nullptr},
    {"cyrillic", Encoding::Iconv, "ISO-8859-5"},
    {"dos-874", Encoding::Iconv, "WINDOWS-874"},
    {"ecma-114", Encoding::Iconv, "ISO-8859-6"},
    {"ecma-118", Encoding::Iconv, "ISO-8859-7"},
    {"elot_928", Encoding::Iconv, "ISO-8859-7"},
    {"euc-jp", Encoding::Iconv, "EUC-JP"},
    {"euc-kr", Encoding::Iconv, "CP949"},
    {"gb18030", Encoding::Iconv, "GB18030"},
    {"gb2312", Encoding::Iconv, "GB18030"},
    {"gb_2312", Encoding::Iconv, "GB18030"},
    {"gb_2312-80", Encoding::Iconv, "GB18030"},
    {"gbk", Encoding::Iconv, "GB18030"},
    {"greek", Encoding::Iconv, "ISO-8859-7"},
    {"greek8", Encoding::Iconv, "ISO-8859-7"},
    {"hebrew", Encoding::Iconv, "ISO-8859-8"},
    {"hz-gb-2312", Encoding::Replacement, nullptr},
    {"ibm819", Encoding::Windows1252, nullptr},
    {"ibm866", Encoding::Iconv, "IBM866"},
    {"iso-10646-ucs-2", Encoding::Utf16Le, nullptr},
    {"iso-2022-cn", Encoding::Replacement, nullptr},
    {"iso-2022-cn-ext", Encoding::Replacement, nullptr},
    {"iso-2022-jp", Encoding::Iconv, "ISO-2022-JP"},
    {"iso-2022-kr", Encoding::Replacement, nullptr},
    {"iso-8859-1", Encoding::Windows1252, nullptr},
    {"iso-8859-10", Encoding::Iconv, "ISO-8859-10"},
    {"iso-8859-11", Encoding::Iconv, "WINDOWS-874"},
    {"iso-8859-13", Encoding::Iconv, "ISO-8859-13"},
    {"iso-8859-14", Encoding::Iconv, "ISO-8859-14"},
    {"iso-8859-15", Encoding::Iso8859_15, nullptr},
    {"iso-8859-16", Encoding::Iconv, "ISO-8859-16"},
    {"iso-8859-2", Encoding::Iconv, "ISO-8859-2"},
    {"iso-8859-3", Encoding::Iconv, "ISO-8859-3"},
    {"iso-8859-4", Encoding::Iconv, "ISO-8859-4"},
    {"iso-8859-5", Encoding::Iconv, "ISO-8859-5"},
    {"iso-8859-6", Encoding::Iconv, "ISO-8859-6"},
    {"iso-8859-6-e", Encoding::Iconv, "ISO-8859-6"},
    {"iso-8859-6-i", Encoding::Iconv, "ISO-8859-6"},
    {"iso-8859-7", Encoding::Iconv, "ISO-8859-7"},
    {"iso-8859-8", Encoding::Iconv, "ISO-8859-8"},
    {"iso-8859-8-e", Encoding::Iconv, "ISO-8859-8"},
    {"iso-8859-8-i", Encoding::Iconv, "ISO-8859-8"},
    {"iso-8859-9", Encoding::Iconv, "WINDOWS-1254"},
    {"iso-ir-100", Encoding::Windows1252, nullptr},
    {"iso-ir-101", Encoding::Iconv, "ISO-8859-2"},
    {"iso-ir-109", Encoding::Iconv, "ISO-8859-3"},
    {"iso-ir-110", Encoding::Iconv, "ISO-8859-4"},
    {"iso-ir-126", Encoding::Iconv, "ISO-8859-7"},
    {"iso-ir-127", Encoding::Iconv, "ISO-8859-6"},
    {"iso-ir-138", Encoding::Iconv, "ISO-8859-8"},
    {"iso-ir-144", Encoding::Iconv, "ISO-8859-5"},
    {"iso-ir-148", Encoding::Iconv, "WINDOWS-1254"},
    {"iso-ir-149", Encoding::Iconv, "CP949"},
    {"iso-ir-157", Encoding::Iconv, "ISO-8859-10"},
    {"iso-ir-58", Encoding::Iconv, "GB18030"},
    {"iso8859-1", Encoding::Windows1252, nullptr},
    {"iso8859-10", Encoding::Iconv, "ISO-8859-10"},
    {"iso8859-11", Encoding::Iconv, "WINDOWS-874"},
    {"iso8859-13", Encoding::Iconv, "ISO-8859-13"},
    {"iso8859-14", Encoding::Iconv, "ISO-8859-14"},
    {"iso8859-15", Encoding::Iso8859_15, nullptr},
    {"iso8859-2", Encoding::Iconv, "ISO-8859-2"},
    {"iso8859-3", Encoding::Iconv, "ISO-8859-3"},
    {"iso8859-4", Encoding::Iconv, "ISO-8859-4"},
    {"iso8859-5", Encoding::Iconv, "ISO-8859-5"},
    {"iso8859-6", Encoding::Iconv, "ISO-8859-6"},
    {"iso8859-7", Encoding::Iconv, "ISO-8859-7"},
    {"iso8859-8", Encoding::Iconv, "ISO-8859-8"},
    {"iso8859-9", Encoding::Iconv, "WINDOWS-1254"},
    {"iso88591", Encoding::Windows1252, nullptr},
    {"iso885910", Encoding::Iconv, "ISO-8859-10"},
    {"iso885911", Encoding::Iconv, "WINDOWS-874"},
    {"iso885913", Encoding::Iconv, "ISO-8859-13"},
    {"iso885914", Encoding::Iconv, "ISO-8859-14"},
    {"iso885915", Encoding::Iso8859_15, nullptr},
    {"iso88592", Encoding::Iconv, "ISO-8859-2"},
    {"iso88593", Encoding::Iconv, "ISO-8859-3"},
    {"iso88594", Encoding::Iconv, "ISO-8859-4"},
    {"iso88595", Encoding::Iconv, "ISO-8859-5"},
    {"iso88596", Encoding::Iconv, "ISO-8859-6"},
    {"iso88597", Encoding::Iconv, "ISO-8859-7"},
    {"iso88598", Encoding::Iconv, "ISO-8859-8"},
    {"iso88599", Encoding::Iconv, "WINDOWS-1254"},
    {"iso_8859-1", Encoding::Windows1252, nullptr},
    {"iso_8859-15", Encoding::Iso8859_15, nullptr},
    {"iso_8859-1:1987", Encoding::Windows1252, nullptr},
    {"iso_8859-2", Encoding::Iconv, "ISO-8859-2"},
    {"iso_8859-2:1987", Encoding::Iconv, "ISO-8859-2"},
    {"iso_8859-3", Encoding::Iconv, "ISO-8859-3"},
    {"iso_8859-3:1988", Encoding::Iconv, "ISO-8859-3"},
    {"iso_8859-4", Encoding::Iconv, "ISO-8859-4"},
    {"iso_8859-4:1988", Encoding::Iconv, "ISO-8859-4"},
    {"iso_8859-5", Encoding::Iconv, "ISO-8859-5"},
    {"iso_8859-5:1988", Encoding::Iconv, "ISO-8859-5"},
    {"iso_8859-6", Encoding::Iconv, "ISO-8859-6"},
    {"iso_8859-6:1987", Encoding::Iconv, "ISO-8859-6"},
    {"iso_8859-7", Encoding::Iconv, "ISO-8859-7"},
    {"iso_8859-7:1987", Encoding::Iconv, "ISO-8859-7"},
    {"iso_8859-8", Encoding::Iconv, "ISO-8859-8"},
    {"iso_8859-8:1988", Encoding::Iconv, "ISO-8859-8"},
    {"iso_8859-9", Encoding::Iconv, "WINDOWS-1254"},
    {"iso_8859-9:1989", Encoding::Iconv, "WINDOWS-1254"},
    {"koi", Encoding::Iconv, "KOI8-R"},
    {"koi8", Encoding::Iconv, "KOI8-R"},
    {"koi8-r", Encoding::Iconv, "KOI8-R"},
    {"koi8-ru", Encoding::Iconv, "KOI8-U"},
    {"koi8-u", Encoding::Iconv, "KOI8-U"},
    {"koi8_r", Encoding::Iconv, "KOI8-R"},
    {"korean", Encoding::Iconv, "CP949"},
    {"ks_c_5601-1987", Encoding::Iconv, "CP949"},
    {"ks_c_5601-1989", Encoding::Iconv, "CP949"},
    {"ksc5601", Encoding::Iconv, "CP949"},
    {"ksc_5601", Encoding::Iconv, "CP949"},
    {"l1", Encoding::Windows1252, nullptr},
    {"l2", Encoding::Iconv, "ISO-8859-2"},
    {"l3", Encoding::Iconv, "ISO-8859-3"},
    {"l4", Encoding::Iconv, "ISO-8859-4"},
    {"l5", Encoding::Iconv, "WINDOWS-1254"},
    {"l6", Encoding::Iconv, "ISO-8859-10"},
    {"l9", Encoding::Iso8859_15, nullptr},
    {"latin1", Encoding::Windows1252, nullptr},
    {"latin2", Encoding::Iconv, "ISO-8859-2"},
    {"latin3", Encoding::Iconv, "ISO-8859-3"},
    {"latin4", Encoding::Iconv, "ISO-8859-4"},
    {"latin5", Encoding::Iconv, "WINDOWS-1254"},
    {"latin6", Encoding::Iconv, "ISO-8859-10"},
    {"logical", Encoding::Iconv, "ISO-8859-8"},
    {"mac", Encoding::Iconv, "MACINTOSH"},
    {"macintosh", Encoding::Iconv, "MACINTOSH"},
    {"ms932", Encoding::Iconv, "CP932"},
    {"ms_kanji", Encoding::Iconv, "CP932"},
    {"replacement", Encoding::Replacement, nullptr},
    {"shift-jis", Encoding::Iconv, "CP932"},
    {"shift_jis", Encoding::Iconv, "CP932"},
    {"sjis", Encoding::Iconv, "CP932"},
    {"sun_eu_greek", Encoding::Iconv, "ISO-8859-7"},
    {"tis-620", Encoding::Iconv, "WINDOWS-874"},
    {"ucs-2", Encoding::Utf16Le, nullptr},
    {"unicode", Encoding::Utf16Le, nullptr},
    {"unicode-1-1-utf-8", Encoding::Utf8, nullptr},
    {"unicode11utf8", Encoding::Utf8, nullptr},
    {"unicode20utf8", Encoding::Utf8, nullptr},
    {"unicodefeff", Encoding::Utf16Le, nullptr},
    {"unicodefffe", Encoding::Utf16Be, nullptr},
    {"us-ascii", Encoding::Windows1252, nullptr},
    {"utf-16", Encoding::Utf16Le, nullptr},
    {"utf-16be", Encoding::Utf16Be, nullptr},
    {"utf-16le", Encoding::Utf16Le, nullptr},
    {"utf-8", Encoding::Utf8, nullptr},
    {"utf8", Encoding::Utf8, nullptr},
    {"visual", Encoding::Iconv, "ISO-8859-8"},
    {"windows-1250", Encoding::Iconv, "WINDOWS-1250"},
    {"windows-1251", Encoding::Iconv, "WINDOWS-1251"},
    {"windows-1252", Encoding::Windows1252, nullptr},
    {"windows-1253", Encoding::Iconv, "WINDOWS-1253"},
    {"windows-1254", Encoding::Iconv, "WINDOWS-1254"},
    {"windows-1255", Encoding::Iconv, "WINDOWS-1255"},
    {"windows-1256", Encoding::Iconv, "WINDOWS-1256"},
    {"windows-1257", Encoding::Iconv, "WINDOWS-1257"},
    {"windows-1258", Encoding::Iconv, "WINDOWS-1258"},
    {"windows-31j", Encoding::Iconv, "CP932"},
    {"windows-874", Encoding::Iconv, "WINDOWS-874"},
    {"windows-949", Encoding::Iconv, "CP949"},
    {"x-cp1250", Encoding::Iconv, "WINDOWS-1250"},
    {"x-cp1251", Encoding::Iconv, "WINDOWS-1251"},
    {"x-cp1252", Encoding::Windows1252, nullptr},
    {"x-cp1253", Encoding::Iconv, "WINDOWS-1253"},
    {"x-cp1254", Encoding::Iconv, "WINDOWS-1254"},
    {"x-cp1255", Encoding::Iconv, "WINDOWS-1255"},
    {"x-cp1256", Encoding::Iconv, "WINDOWS-1256"},
    {"x-cp1257", Encoding::Iconv, "WINDOWS-1257"},
    {"x-cp1258", Encoding::Iconv, "WINDOWS-1258"},
    {"x-euc-jp", Encoding::Iconv, "EUC-JP"},
    {"x-gbk", Encoding::Iconv, "GB18030"},
    {"x-mac-cyrillic", Encoding::Iconv, "MAC-CYRILLIC"},
    {"x-mac-roman", Encoding::Iconv, "MACINTOSH"},
    {"x-mac-ukrainian", Encoding::Iconv, "MAC-CYRILLIC"},
    {"x-sjis", Encoding::Iconv, "CP932"},
    {"x-unicode20utf8", Encoding::Utf8, nullptr},
    {"x-user-defined", Encoding::UserDefined, nullptr},
    {"x-x-big5", Encoding::Iconv, "BIG5-HKSCS"},
};

static_assert(std::is_sorted(std::begin(kLabels), std::end(kLabels),
                             [](const Label& a, const Label& b) { return a.label < b.label; }));

constexpr char32_t kReplacement = 0xFFFD;

// Bytes 0x80 to 0x9F of windows-1252 (WHATWG index; unassigned bytes map to C1 controls).
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An unknown or empty label resolves to UTF-8.
Resolved resolve_label(std::string_view label) {
  std::string key = lower(trim(label));
  auto it = std::lower_bound(std::begin(kLabels), std::end(kLabels), key,
                             [](const Label& l, const std::string& k) { return l.label < k; });
  if (it == std::end(kLabels) || it->label != key) return {};
  return {it->encoding, it->iconv_name};
}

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
std::string decode_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  char32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned char lower_bound = 0x80, upper_bound = 0xBF;
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto b = static_cast<unsigned char>(in[i]);
    if (needed == 0) {
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower_bound = 0xA0;
        if (b == 0xED) upper_bound = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower_bound = 0x90;
        if (b == 0xF4) upper_bound = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        append_utf8(out, kReplacement);
      }
      continue;
    }
    if (b < lower_bound || b > upper_bound) {
      cp = 0;
      needed = seen = 0;
      lower_bound = 0x80;
      upper_bound = 0xBF;
      append_utf8(out, kReplacement);
      --i;  // the byte starts afresh
      continue;
    }
    lower_bound = 0x80;
    upper_bound = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      append_utf8(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) append_utf8(out, kReplacement);
  return out;
}

std::string decode_utf16(std::string_view in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  char16_t lead = 0;
  std::size_t i = 0;
  for (; i + 1 < in.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(in[i]), b1 = static_cast<unsigned char>(in[i + 1]);
    auto unit = static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    if (lead != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((char32_t(lead) - 0xD800) << 10) + (unit - 0xDC00));
        lead = 0;
        continue;
      }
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
  if (lead != 0 || i < in.size()) append_utf8(out, kReplacement);
  return out;
}

std::string decode_single_byte(std::string_view in, Encoding encoding) {
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  for (char c : in) {
    auto b = static_cast<unsigned char>(c);
    char32_t cp = b;
    if (b >= 0x80) {
      switch (encoding) {
        case Encoding::Windows1252:
          if (b <= 0x9F) cp = kWindows1252High[b - 0x80];
          break;
        case Encoding::Iso8859_15:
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
std::string decode_iconv(std::string_view in, const char* name) {
  iconv_t cd = iconv_open("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return decode_utf8(in);
  std::string out;
  std::array<char, 4096> chunk;
  auto* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  while (src_left > 0) {
    char* dst = chunk.data();
    std::size_t dst_left = chunk.size();
    std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(chunk.data(), chunk.size() - dst_left);
    if (rc != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    append_utf8(out, kReplacement);
    if (errno == EINVAL) break;  // truncated at the end
    ++src;                       // EILSEQ: skip the offending byte
    --src_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush a shift state (ISO-2022-JP).
  char* dst = chunk.data();
  std::size_t dst_left = chunk.size();
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(chunk.data(), chunk.size() - dst_left);
  iconv_close(cd);
  return out;
}

}  // namespace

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
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= n; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += n + 1;
  }
  return true;
}

}  // namespace

std::string decode_to_utf8(std::string&& bytes, std::string_view charset_label) {
  std::string_view view = bytes;
  bool utf8_bom = view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF";
  bool other_bom = view.size() >= 2 && (view.substr(0, 2) == "\xFE\xFF" || view.substr(0, 2) == "\xFF\xFE");
  if (!utf8_bom && !other_bom && resolve_label(charset_label).encoding == Encoding::Utf8 && valid_utf8(view))
    return std::move(bytes);  // already what the caller wants: no copy
  return decode_to_utf8(view, charset_label);
}

std::string charset_of(std::string_view content_type) {
  // A media type "type/subtype" with non-empty tokens, then ";name=value" parameters; the
  // first charset parameter wins. Anything that does not parse gives no charset.
  auto is_token_char = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  };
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
  if (i < s.size() && s[i] != ';') return {};
  while (i < s.size()) {
    ++i;  // past ';'
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    std::size_t name_start = i;
    while (i < s.size() && s[i] != ';' && s[i] != '=') ++i;
    std::string name = lower(s.substr(name_start, i - name_start));
    if (i >= s.size()) break;
    if (s[i] == ';') continue;
    ++i;  // past '='
    std::string value;
    if (i < s.size() && s[i] == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value.push_back(s[i++]);
      }
      while (i < s.size() && s[i] != ';') ++i;
    } else {
      std::size_t v_start = i;
      while (i < s.size() && s[i] != ';') ++i;
      value = std::string(trim(s.substr(v_start, i - v_start)));
    }
    if (name == "charset" && !value.empty()) return lower(value);
  }
  return {};
}

}  // namespace skarvel
