/*
 * Checks, against the kernel's own page counts, that releasing a byte range drops its whole pages
 * from memory while the bytes stay readable. Each test maps a temporary file, compares it with a
 * copy held in memory, releases some views and counts what is left through /proc/self/smaps. The
 * comparison must come before the release, because reading the bytes is what brings the pages in.
 */
#include "core/resident.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Pages of the mapping at `base` in this process's resident set (its Rss line in smaps).
std::size_t resident_pages(const char* base, std::size_t) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::ifstream smaps("/proc/self/smaps");
  const auto start = reinterpret_cast<std::uintptr_t>(base);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    // A mapping's header line starts with "start-end" and has its first colon, in the device
    // number, after the first space. A field line such as "Rss:  256 kB" has its colon before any
    // space.
    if (line.find('-') != std::string::npos && line.find(':') > line.find(' ')) {
      // strtoull stops at the '-', which leaves the start address. Each header sets the flag anew,
      // so an Rss line is taken only from the mapping that starts exactly at `base`.
      inside = std::strtoull(line.c_str(), nullptr, 16) == start;
    } else if (inside && line.rfind("Rss:", 0) == 0) {
      // The field is in units of 1024 bytes: with 4096-byte pages, 256 gives 256 * 1024 / 4096 =
      // 64 pages.
      return std::strtoull(line.c_str() + 4, nullptr, 10) * 1024 / page;
    }
  }
  // Also the answer when no mapping starts at `base`, so a test must first see a non-zero count
  // before it can trust a zero.
  return 0;
}

// Owns both the file and its mapping. The name depends on the process ID alone, so only one object
// may be alive at a time in a process.
struct MappedFile {
  std::filesystem::path path;
  std::string content;
  char* base = nullptr;

  explicit MappedFile(std::size_t size) {
    path = std::filesystem::temp_directory_path() / ("skarvel-resident-" + std::to_string(::getpid()));
    content.resize(size);
    // The letters repeat every 26 bytes, which does not divide a page size, so neighbouring pages
    // differ and a swapped page would show.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i * 7 % 26);
    // The temporary stream is flushed and closed at the end of this statement, so the file has its
    // full size before it is mapped.
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(size));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The mapping outlives the descriptor closed next. A failure gives MAP_FAILED, not null, hence
    // the check at the start of each test.
    base = static_cast<char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
    ::close(fd);
  }
  ~MappedFile() {
    ::munmap(base, content.size());
    std::filesystem::remove(path);
  }
};

}  // namespace

TEST(ReleaseResidentPages, DropsWholePagesAndKeepsTheContents) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  MappedFile file(64 * page);
  ASSERT_NE(file.base, MAP_FAILED);
  const std::string_view bytes(file.base, file.content.size());
  ASSERT_EQ(bytes, file.content);  // every page read once
  ASSERT_EQ(resident_pages(file.base, bytes.size()), 64u);

  // A view that starts and ends inside a page keeps those two pages.
  skarvel::release_resident_pages(bytes.substr(page / 2, 10 * page));
  // The view runs from page 0.5 to page 10.5, so pages 1 to 9 are whole and go, while 0 and 10
  // stay.
  EXPECT_EQ(resident_pages(file.base, bytes.size()), 64u - 9u);

  skarvel::release_resident_pages(bytes);
  EXPECT_EQ(resident_pages(file.base, bytes.size()), 0u);
  EXPECT_EQ(bytes, file.content);  // read back from the file, unchanged
}

// One page's length starting at byte 1 touches both pages but covers neither, so both must remain
// resident. The empty view and the heap trim must not disturb the mapping either.
TEST(ReleaseResidentPages, LessThanAPageAndEmptyAreLeftAlone) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  MappedFile file(2 * page);
  ASSERT_NE(file.base, MAP_FAILED);
  const std::string_view bytes(file.base, file.content.size());
  ASSERT_EQ(bytes, file.content);
  skarvel::release_resident_pages(bytes.substr(1, page));
  skarvel::release_resident_pages({});
  skarvel::trim_heap();
  EXPECT_EQ(resident_pages(file.base, bytes.size()), 2u);
}
