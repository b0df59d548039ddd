// Build-time tool: writes the window icon (drawn in code by the shell) as a PNG file, so the
// icon installed in the desktop theme is the very picture the window shows.
// Usage: skarvel-icon-png <output.png>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/icon.hpp"
#include "png_rgba.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const auto& icon = skarvel::shell::window_icon_rgba();
  const auto png = skarvel::tools::encode_rgba(icon.data(), skarvel::shell::kIconSize, skarvel::shell::kIconSize);
  if (png.empty()) {
    std::fprintf(stderr, "icon: compression failed\n");
    return 1;
  }
  std::error_code ec;
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
  const std::filesystem::path tmp = out.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!f.flush()) {
      std::fprintf(stderr, "icon: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  std::filesystem::rename(tmp, out, ec);
  if (ec) {
    std::fprintf(stderr, "icon: cannot rename to %s: %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
