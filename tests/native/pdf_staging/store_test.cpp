/*
 * Checks the numbering, eviction and expiry of staged documents, then the reduction of a proposed
 * file name. The store receives the time as an argument, so the tests move through minutes without
 * waiting. Each test builds its own store, which is why numbers start at 1.
 */
#include "pdf_staging/pdf_staging.hpp"
#include "pdf_staging/store.hpp"

#include <gtest/gtest.h>

namespace skarvel::pdf_staging {
namespace {

using namespace std::chrono_literals;
using Ids = std::vector<std::uint64_t>;

// Times are offsets from one fixed t0. They are held as doubles so that a test can write 0.1s,
// then cast to the clock's units.
struct StoreAt {
  PdfStagingStore store;
  const std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  std::uint64_t stage(std::chrono::duration<double> at, std::string bytes = "%PDF-1.7") {
    return store.stage(std::move(bytes), t0 + std::chrono::duration_cast<std::chrono::nanoseconds>(at));
  }
  std::optional<std::string> take(std::uint64_t id, std::chrono::duration<double> at) {
    return store.take(id, t0 + std::chrono::duration_cast<std::chrono::nanoseconds>(at));
  }
};

TEST(PdfStagingStore, NumbersCountUpAndTheFifthStagingEvictsTheOldest) {
  StoreAt s;
  for (std::uint64_t i = 1; i <= 5; ++i) EXPECT_EQ(s.stage(1s * i, "%PDF-" + std::to_string(i)), i);
  EXPECT_EQ(s.store.ids(), (Ids{2, 3, 4, 5}));
  EXPECT_FALSE(s.take(1, 6s));
  EXPECT_EQ(s.take(3, 6s), "%PDF-3");
  EXPECT_FALSE(s.take(3, 6s));  // taken once only
  EXPECT_EQ(s.store.ids(), (Ids{2, 4, 5}));
  EXPECT_EQ(s.stage(7s), 6u);  // numbers are never given back
}

TEST(PdfStagingStore, EntriesExpireAt600Seconds) {
  StoreAt s;
  const auto a = s.stage(0s), b = s.stage(0.1s), c = s.stage(1s);
  EXPECT_EQ(s.take(b, 600.0s), "%PDF-1.7");  // 599.9 s old
  EXPECT_FALSE(s.take(a, 600.0s));           // 600 s old: refused and removed
  EXPECT_EQ(s.store.ids(), (Ids{c}));
  // A staging after a quiet period sweeps every old entry first.
  s.stage(2s);
  s.stage(3s);
  // The entries staged at 1, 2 and 3 s are 699, 698 and 697 s old by now, so only the new one
  // remains.
  const auto d = s.stage(700s);
  EXPECT_EQ(s.store.ids(), (Ids{d}));
  // A clock read earlier than the staging counts as age zero.
  const auto e = s.stage(800s);
  EXPECT_EQ(s.take(e, 799s), "%PDF-1.7");
}

TEST(PdfSaving, DefaultNameIsReducedToAPlainBaseName) {
  struct Case {
    const char* given;
    const char* proposed;
  } cases[] = {
      {"plan vol.pdf", "plan vol.pdf"},
      {"LFPN_kneeboard.pdf", "LFPN_kneeboard.pdf"},
      {"../../etc/cron.d/x.pdf", "x.pdf"},
      {"/tmp/carte.pdf", "carte.pdf"},
      {"C:\\Users\\pilote\\carte.pdf", "carte.pdf"},
      {"C:carte.pdf", ""},
      {"dossier/", ""},
      {"..", ""},
      {"", ""},
  };
  // When no plain name is left, as with a trailing slash or a bare drive prefix, the result is
  // empty.
  for (const auto& c : cases) EXPECT_EQ(plain_default_name(c.given), c.proposed) << c.given;
}

}  // namespace
}  // namespace skarvel::pdf_staging
