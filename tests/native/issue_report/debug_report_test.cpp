// write_debug_report: name rules, size limit, and a report folder that cannot be redirected.
#include "issue_report/debug_report.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace skarvel::issue_report {
namespace {

namespace fs = std::filesystem;

// Writes real files through write_debug_report and checks both the text of a refusal and what is
// left on disk. TempDir gives a test its own folder, named after the process id and the object's
// address, and removes the whole tree when it goes out of scope. refusal() turns the outcome into
// a string, empty on success, so one table can hold good and bad names.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("skarvel-dbg-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// Any std::exception counts as a refusal, so an unexpected filesystem error shows up as a wrong
// text in the comparison.
std::string refusal(const fs::path& dir, std::string_view name, std::string_view content = "x") {
  try {
    (void)write_debug_report(dir, name, content);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(DebugReport, NameAndSizeRules) {
  TempDir t;
  // 125 letters and the 4 characters of ".log" make 129, which is too long.
  const std::string n129(125, 'a');
  struct Case {
    std::string name, refusal;
  } cases[] = {
      {" a.log ", ""},
      {"report.JSON", ""},
      {n129 + ".log", "Nom de rapport invalide: longueur hors limites"},
      {"report.md", "Extension de rapport non autorisée: report.md"},
      {"report", "Extension de rapport non autorisée: report"},
      {"report.", "Extension de rapport non autorisée: report."},
      {".hidden.log", "Nom de rapport invalide: .hidden.log"},
      {"a..b.log", "Nom de rapport invalide: a..b.log"},
      {"a/b.log", "Nom de rapport invalide: a/b.log"},
      {"é.log", "Nom de rapport invalide: é.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(t.path, c.name), c.refusal) << c.name;
  // The name given was " a.log ": the blanks around it are trimmed before the file is created.
  EXPECT_TRUE(fs::exists(t.path / kDebugFolder / "a.log"));
  // The limit is inclusive: 4194304 bytes pass and one more is refused.
  EXPECT_EQ(refusal(t.path, "big.txt", std::string(kMaxReportBytes, 'x')), "");
  EXPECT_EQ(refusal(t.path, "big.txt", std::string(kMaxReportBytes + 1, 'x')),
            "Rapport trop volumineux: 4194305 octets (maximum 4194304)");
}

TEST(DebugReport, ReplacesAFileAndRefusesDirectoriesAndLinks) {
  TempDir t;
  (void)write_debug_report(t.path, "r.txt", "first");
  const std::string path = write_debug_report(t.path, "r.txt", "second");
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
  struct stat st {};
  ASSERT_EQ(::stat((t.path / kDebugFolder).c_str(), &st), 0);
  // The mask drops the file type bits; what remains must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::create_directory(t.path / kDebugFolder / "d.log");
  // The link points to a file that does not exist. Following it would create elsewhere.log, which
  // the last check rules out.
  fs::create_symlink(t.path / "elsewhere.log", t.path / kDebugFolder / "l.log");
  EXPECT_EQ(refusal(t.path, "d.log"), "Destination de rapport inattendue");
  EXPECT_EQ(refusal(t.path, "l.log"), "Destination de rapport inattendue");
  EXPECT_FALSE(fs::exists(t.path / "elsewhere.log"));
}

TEST(DebugReport, RefusesAFolderThatIsALinkOrAnotherUsers) {
  TempDir t;
  fs::create_directory(t.path / "target");
  fs::create_directory_symlink(t.path / "target", t.path / kDebugFolder);
  EXPECT_NE(refusal(t.path, "a.log").find("Dossier de rapports refusé"), std::string::npos);
  // Still empty: the linked folder was refused before anything was written through it.
  EXPECT_TRUE(fs::is_empty(t.path / "target"));

  // Comes after the first half on purpose, so that the link check also runs without root.
  if (::geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
  // A second folder is needed because the report folder in t is already a link.
  TempDir u;
  fs::create_directory(u.path / kDebugFolder);
  ASSERT_EQ(::chown((u.path / kDebugFolder).c_str(), 12345, 12345), 0);
  EXPECT_NE(refusal(u.path, "a.log").find("Dossier de rapports refusé"), std::string::npos);
  EXPECT_FALSE(fs::exists(u.path / kDebugFolder / "a.log"));
}

}  // namespace
}  // namespace skarvel::issue_report
