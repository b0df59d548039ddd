// One file stored in the program's read-only data: the embedded front end and the data assets
// built with it. The shell serves them; the tools read them.
#pragma once
#include <string_view>

namespace skarvel {

struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  std::string_view mime;  // "text/html; charset=utf-8"
  std::string_view data;
};

}  // namespace skarvel
