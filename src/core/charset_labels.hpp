// Internal to core: the WHATWG encoding labels and what each one decodes with.
#pragma once
#include <string_view>

namespace skarvel::charset {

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

/// The encoding of a label (ASCII white space trimmed, case folded); UTF-8 for an unknown or
/// empty one.
[[nodiscard]] Resolved resolve_label(std::string_view label);

}  // namespace skarvel::charset
