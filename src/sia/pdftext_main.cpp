// skarvel-pdftext: reads one PDF on standard input and writes its text (UTF-8, content-stream
// order, page after page, each page ended by a form feed) on standard output. Limits itself first: address space and
// processor time from its arguments, no core file, killed with its parent. Exit 0 with the
// text; exit 3 with the extractor's refusal text; anything else is a fault.
#include "sia/pdf_text.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string g_last_error;

void keep_error(const std::string& message, void*) { g_last_error = message; }

void limit(int resource, rlim_t value) {
  rlimit r{value, value};
  ::setrlimit(resource, &r);
}

bool write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t w = ::write(1, data, size);
    if (w <= 0) return false;
    data += w;
    size -= static_cast<std::size_t>(w);
  }
  return true;
}

int refuse(std::string message) {
  write_all(message.data(), message.size());
  return skarvel::sia::kPdfTextRefused;
}

}  // namespace

int main(int argc, char** argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  limit(RLIMIT_CORE, 0);
  for (int i = 1; i + 1 < argc; i += 2) {
    const unsigned long long v = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--memory-bytes") == 0 && v > 0) limit(RLIMIT_AS, v);
    if (std::strcmp(argv[i], "--cpu-seconds") == 0 && v > 0) {
      rlimit r{v, v + 1};  // SIGXCPU at the soft limit, SIGKILL one second later
      ::setrlimit(RLIMIT_CPU, &r);
    }
  }

  std::vector<char> pdf;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(0, buf, sizeof buf);
    if (r < 0) return 2;
    if (r == 0) break;
    pdf.insert(pdf.end(), buf, buf + r);
    if (pdf.size() > 64u * 1024 * 1024) return 2;
  }

  poppler::set_debug_error_function(keep_error, nullptr);
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!doc) return refuse(g_last_error.empty() ? "document PDF illisible" : g_last_error);
  if (doc->is_locked()) return refuse("document protégé par un mot de passe");

  std::string text;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    auto utf8 = page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
    text.append(utf8.data(), utf8.size());
  }
  return write_all(text.data(), text.size()) ? 0 : 2;
}
