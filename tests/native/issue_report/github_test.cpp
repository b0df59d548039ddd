// The direct mode of development builds against a loopback GitHub API over HTTPS: settings,
// token, issue body, screenshot upload and submit_issue_report through the dispatcher.
#include "core/http_client.hpp"
#include "issue_report/github.hpp"
#include "tests/fakes/fake_github.hpp"
#include "tests/native/account/harness.hpp"
#include "tests/native/account/run_sync.hpp"
#include "tests/native/issue_report/fake_screen.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>

namespace skarvel::test {
namespace {

using namespace issue_report;
using fakes::FakeGithub;
using fakes::RecordedRequest;
using fakes::ScriptedResponse;

// Exercises the direct GitHub mode against FakeGithub, an API served over HTTPS on the loopback.
// The tests climb from plain functions (settings, token lookup, issue body) to the screenshot
// upload, then to the submit_issue_report command, which joins the upload and the creation of the
// issue. DirectRig ties the parts together: the fake and the application get the same repository,
// branch and token from the constants here. Most upload and submit checks read what the fake
// recorded, such as the order of calls, the files at a commit and the issues posted.
constexpr const char* kToken = "ghp_jetonDeTest0123456789";
constexpr const char* kRepo = "pilote/carnet-vol";
constexpr const char* kBranch = "captures/été";
// kBranch as it stands in a URL path: é is C3 A9 in UTF-8, so each one becomes %C3%A9, while the
// slash stays a separator.
constexpr const char* kEncodedBranch = "captures/%C3%A9t%C3%A9";
constexpr const char* kWeb = "https://github.test";

ScriptedResponse answer(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Returns the text of the exception that fn throws, or an empty string when it throws none, so a
// success never matches an expected error.
std::string failure_of(const std::function<void()>& fn) {
  try {
    fn();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

/// A development-build application against the fake: token in the environment, signed out.
struct DirectRig {
  // Declared before app, whose endpoint callback asks it for its address, and so also destroyed
  // after it.
  FakeGithub github{kRepo, kToken};
  AccountRig app{1'700'000'000'000, [this](Endpoints& e) {
                   // The extra slash here and the blanks around the repository below send the
                   // tests of this rig through the clean-up of the settings too; the exact paths
                   // and addresses checked later would show a leftover.
                   e.github_api = github.api_url() + "/";
                   e.github_web = kWeb;
                   e.github_repo = std::string("  ") + kRepo + "\t";
                   e.github_asset_branch = kBranch;
                 }};
  FakeScreen screen;
  std::shared_ptr<HttpClient> http;

  DirectRig() {
    ::setenv(kTokenEnv, kToken, 1);
    // Only makes the fake answer for the encoded name. The branch does not exist yet: the first
    // upload has to create it, unless a test calls create_branch.
    github.serve_branch(kBranch, kEncodedBranch);
    HttpClientOptions o;
    // The fake has its own certificate authority; without this file the client would refuse the
    // HTTPS connection.
    o.ca_file = github.ca_file();
    http = std::make_shared<HttpClient>(o);
    // submit() goes through the dispatcher and cannot be handed a client, so the one that knows
    // the fake's authority is placed in the context. upload() passes the same client directly.
    app.ctx.manage(std::make_shared<IssueReportClient>(IssueReportClient{http}));
    app.ctx.set_platform(&screen);
    register_issue_report_commands(app.table);
  }
  // The environment belongs to the whole process, so the token must not stay behind for later
  // tests.
  ~DirectRig() { ::unsetenv(kTokenEnv); }

  // direct_config returns either a configuration or an error text. The text becomes an exception
  // here, so failure_of sees a bad setting in the same way as a failed upload.
  DirectIssueConfig config() {
    auto c = direct_config(app.ctx.endpoints(), true);
    if (auto* err = std::get_if<std::string>(&c)) throw std::runtime_error(*err);
    return std::get<DirectIssueConfig>(c);
  }
  std::string upload(const std::string& base64) { return run_sync(upload_issue_screenshot(*http, config(), base64)); }
  Answer submit(const std::string& kind, const std::string& title, bool screenshot) {
    // The blanks and the line break around the description are deliberate: the issue body must
    // hold it trimmed.
    bj::object report{{"kind", kind}, {"title", title}, {"description", "  La carte reste figée.\n"},
                      {"include_screenshot", screenshot}, {"context", bj::object{{"route", "LFPN-LFOB"}}}};
    return app.call("submit_issue_report", json::write(bj::object{{"report", report}}));
  }
};

TEST(GithubSettings, RepositoryAndAssetBranchFallBackToTheirDefaults) {
  // The value is trimmed, then taken or refused as a whole: "pilote/carnet/issues" is not cut down
  // to its first two parts but replaced by the default. No error is reported.
  struct Case {
    const char* raw;
    const char* repo;
  } repos[] = {
      {"  pilote/carnet-vol \n", "pilote/carnet-vol"},
      {"pilote_1/carnet.vol", "pilote_1/carnet.vol"},
      {"", kDefaultRepo},
      {"sans-barre", kDefaultRepo},
      {"pilote/carnet vol", kDefaultRepo},
      {"pilote/carnet/issues", kDefaultRepo},
      {"../carnet", kDefaultRepo},
      {"pilote/", kDefaultRepo},
      {"pilote/car?net", kDefaultRepo},
  };
  for (const Case& c : repos) EXPECT_EQ(repository_setting(c.raw), c.repo) << c.raw;
  // Accents and inner slashes are allowed in a branch. The refused forms, such as "a..b", a
  // leading slash, a space, "?" or the ending ".lock", are those Git does not allow in a branch
  // name.
  struct BranchCase {
    const char* raw;
    const char* branch;
  } branches[] = {
      {"  captures  ", "captures"},
      {"captures/été", "captures/été"},
      {"", kDefaultAssetBranch},
      {"   ", kDefaultAssetBranch},
      {"a..b", kDefaultAssetBranch},
      {"/captures", kDefaultAssetBranch},
      {"cap tures", kDefaultAssetBranch},
      {"captures?x=1", kDefaultAssetBranch},
      {"captures.lock", kDefaultAssetBranch},
  };
  for (const BranchCase& c : branches) EXPECT_EQ(asset_branch_setting(c.raw), c.branch) << c.raw;
  // Slashes survive as separators, while "#" must become %23, or it would start the fragment and
  // cut the path short.
  EXPECT_EQ(encode_path("captures/été #1"), "captures/%C3%A9t%C3%A9%20%231");
}

TEST(GithubSettings, ReleaseBuildAndPlainHttpAddressesAreRefused) {
  Endpoints e = Endpoints::builtin();
  // Handing over a token keeps the lookup out of this test, so each refusal comes from the build
  // type or from an address.
  const FoundToken token{"t", "test"};
  EXPECT_EQ(std::get<std::string>(direct_config(e, false, token)), kReleaseBuildText);
  // Plain http is refused on the loopback as well, which is why the fake serves HTTPS.
  e.github_api = "http://127.0.0.1:1";
  EXPECT_EQ(std::get<std::string>(direct_config(e, true, token)), "adresse GitHub refusée (https requis)");
  // Reset so that only the web address is wrong this time; the two addresses are checked
  // separately.
  e = Endpoints::builtin();
  e.github_web = "http://github.test";
  EXPECT_EQ(std::get<std::string>(direct_config(e, true, token)), "adresse GitHub refusée (https requis)");
}

TEST(GithubToken, FromTheEnvironmentElseAPrivateFileOfTheUser) {
  TempDir home;
  const std::filesystem::path dir = home.path / "fr.skarvel.vfr";
  std::filesystem::create_directories(dir);
  ::setenv("XDG_CONFIG_HOME", home.path.c_str(), 1);
  const std::filesystem::path file = dir / kTokenFile, elsewhere = home.path / "ailleurs";
  const std::string secret = "ghp_secretDuFichier42";
  // The old file is removed first because a case may have left it at mode 0400, which an ordinary
  // user cannot reopen for writing. The temporary stream is closed at the end of its statement,
  // and chmod then sets the mode whatever the umask is.
  auto write = [](const std::filesystem::path& p, const std::string& text, mode_t mode) {
    std::filesystem::remove(p);
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
  };
  // The text names 0600, but 0400 passes below as well: what leads to refusal is read access for
  // the group or for others.
  const std::string refused = "fichier github-token refusé (fichier de l'utilisateur, mode 0600 attendu)";
  // The cases run in order and build on each other. "blank environment, file" reads the file
  // written by the first case, and the variable removed in "file with line break" stays unset for
  // those that follow. Reordering them changes what they test.
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string token, outcome;  // outcome: the source, or the error
  } cases[] = {
      {"environment first", [&] { write(file, secret, 0600); ::setenv(kTokenEnv, "  ghp_env \n", 1); }, "ghp_env",
       "variable SKARVEL_GITHUB_TOKEN"},
      {"blank environment, file", [&] { ::setenv(kTokenEnv, " ", 1); }, secret, "fichier github-token"},
      {"file with line break", [&] { ::unsetenv(kTokenEnv); write(file, secret + "\n", 0400); }, secret,
       "fichier github-token"},
      {"readable by others", [&] { write(file, secret, 0644); }, "", refused},
      {"group readable", [&] { write(file, secret, 0640); }, "", refused},
      {"symlink", [&] {
         // The target is a private file of the user that would be accepted by itself, so the link
         // is the only reason to refuse.
         std::filesystem::remove(file);
         write(elsewhere, secret, 0600);
         std::filesystem::create_symlink(elsewhere, file);
       }, "", refused},
      {"folder", [&] { std::filesystem::remove(file); std::filesystem::create_directory(file); }, "", refused},
      {"empty", [&] { std::filesystem::remove(file); write(file, " \n", 0600); }, "", "fichier github-token vide"},
      {"absent", [&] { std::filesystem::remove(file); }, "", "jeton GitHub absent (SKARVEL_GITHUB_TOKEN ou github-token)"},
  };
  for (const Case& c : cases) {
    c.setup();
    auto found = find_github_token();
    // An empty token in the table marks the cases that must end in an error text.
    if (c.token.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(found)) << c.name;
      EXPECT_EQ(std::get<std::string>(found), c.outcome) << c.name;
    } else {
      // The streamed part is evaluated only when the assertion fails, so std::get for the text
      // does not throw on a token that was found.
      ASSERT_TRUE(std::holds_alternative<FoundToken>(found)) << c.name << ": " << std::get<std::string>(found);
      EXPECT_EQ(std::get<FoundToken>(found).token, c.token) << c.name;
      EXPECT_EQ(std::get<FoundToken>(found).source, c.outcome) << c.name;
    }
  }
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(GithubBody, SectionsWithAndWithoutScreenshot) {
  IssueReport report;
  report.kind = "evolution";
  report.description = "\n  Ajouter les TMA.  \n";
  report.context = bj::object{{"zeta", 1}, {"alpha", bj::object{{"b", true}, {"a", "x"}}}};
  const std::string head = "### Type\n\nÉvolution\n\n### Rapporteur\n\npilote@example.fr\n\n"
                           "### Description utilisateur\n\nAjouter les TMA.\n\n\n";
  const std::string context = "### Contexte automatique\n\n```json\n" + json::write_pretty(report.context) + "\n```\n";
  // Guards the expected text itself: keys are sorted at both levels, "alpha" before "zeta" and "a"
  // before "b", although the report sets them the other way round. Position 1 is right after the
  // opening brace.
  ASSERT_EQ(json::write_pretty(report.context).find("\n  \"alpha\": {\n    \"a\": \"x\""), 1u);
  // "address" carries an error as well, which must be ignored once there is an address. In the
  // last case the backquotes of the error become apostrophes; kept as they are, they would close
  // the inline code around it.
  struct Case {
    const char* name;
    std::optional<std::string> url, error;
    std::string section;
  } cases[] = {
      {"neither", std::nullopt, std::nullopt, ""},
      {"address", "https://github.test/r/raw/b/issue-assets/x.png", "ignorée",
       "### Screenshot\n\n![Capture Skarvel](https://github.test/r/raw/b/issue-assets/x.png)\n\n"
       "Lien direct: https://github.test/r/raw/b/issue-assets/x.png\n\n"},
      {"error with backquotes", std::nullopt, "upload GitHub: `git` ``refus``",
       "### Screenshot\n\nNon joint automatiquement.\n\nErreur: `upload GitHub: 'git' ''refus''`\n\n"
       "Sur macOS, vérifier Réglages Système > Confidentialité et sécurité > Enregistrement de l'écran.\n\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(build_issue_body(report, "pilote@example.fr", c.url, c.error), head + c.section + context) << c.name;
  report.kind = "Bug";  // compared exactly
  // 22 counts bytes, not characters: the é of "classé" takes two.
  EXPECT_EQ(build_issue_body(report, "r", std::nullopt, std::nullopt).substr(0, 22), "### Type\n\nNon classé\n");
}

TEST(GithubUpload, FirstUploadCreatesTheBranchThenLaterOnesOnlyAddACommit) {
  DirectRig rig;
  // Remembered to show at the end that uploads never move the default branch.
  const auto main_head = rig.github.head("main");
  const std::string first = rig.upload("iVBORw0KGgpQUkVNSUVSRQ==");
  // The branch is missing, so the upload reads the repository ("GET " with an empty path), then
  // the head of main, and creates the branch there. The rest is common to all uploads: blob,
  // parent commit, tree, commit, move of the branch. The parent read is main's head because the
  // new branch starts from it.
  const std::vector<std::string> nine = {
      "GET git/ref/heads/captures/%C3%A9t%C3%A9", "GET ", "GET git/ref/heads/main", "POST git/refs", "POST git/blobs",
      "GET git/commits/" + *rig.github.head("main"), "POST git/trees", "POST git/commits",
      "PATCH git/refs/heads/captures/%C3%A9t%C3%A9"};
  EXPECT_EQ(rig.github.calls(), nine);
  const std::string head1 = rig.github.head(kBranch).value();
  const std::string second = rig.upload("iVBORw0KGgpTRUNPTkQ=");
  const std::vector<std::string> calls = rig.github.calls();
  const std::vector<std::string> six = {"GET git/ref/heads/captures/%C3%A9t%C3%A9", "POST git/blobs",
                                        "GET git/commits/" + head1, "POST git/trees", "POST git/commits",
                                        "PATCH git/refs/heads/captures/%C3%A9t%C3%A9"};
  // calls() keeps growing, so the nine calls of the first upload are skipped.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 9, calls.end()), six);

  // Raw addresses on the configured branch, in issue-assets/, never the same name twice.
  const std::regex raw(std::string(kWeb) + "/pilote/carnet-vol/raw/captures/%C3%A9t%C3%A9/"
                       "(issue-assets/[0-9]{8}-[0-9]{6}-[0-9a-f]+\\.png)");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_match(first, m1, raw)) << first;
  ASSERT_TRUE(std::regex_match(second, m2, raw)) << second;
  // Both uploads can fall within the same second, so the date and time alone would not keep the
  // names apart; the hexadecimal part has to.
  EXPECT_NE(m1[1].str(), m2[1].str());
  const std::string head2 = rig.github.head(kBranch).value();
  const auto files = rig.github.files(head2);
  // Both files are looked up at the second head: the new tree must extend the previous one, or the
  // first screenshot would vanish and its address would break.
  EXPECT_EQ(files.at(m1[1].str()), "iVBORw0KGgpQUkVNSUVSRQ==");
  EXPECT_EQ(files.at(m2[1].str()), "iVBORw0KGgpTRUNPTkQ=");
  EXPECT_TRUE(std::regex_match(rig.github.commit_message(head2),
                               std::regex("chore: add issue screenshot [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}")));
  EXPECT_EQ(rig.github.head("main"), main_head);

  // Headers of every request; the branch only ever moves forward.
  for (const RecordedRequest& r : rig.github.http().requests()) {
    EXPECT_EQ(r.header("Accept").value_or(""), "application/vnd.github+json") << r.target;
    EXPECT_EQ(r.header("X-GitHub-Api-Version").value_or(""), "2022-11-28") << r.target;
    // Both directions are checked: a request with a body declares its type, and one without a body
    // must not.
    EXPECT_EQ(r.header("Content-Type").has_value(), !r.body.empty()) << r.target;
    if (r.method == "PATCH") EXPECT_EQ(json::parse(r.body).at("force"), bj::value(false));
  }
}

TEST(GithubUpload, EachFailureEndsTheUploadAtItsStep) {
  // calls counts the requests up to and including the one that fails. With the branch in place the
  // order is branch, blob, parent commit, tree, commit, move, so a refused tree gives 4. Without
  // it, the order is branch, repository, main, creation, so a refused creation also gives 4.
  struct Case {
    const char* name;
    bool branch_exists;
    const char* path;  // answered by `reply`
    ScriptedResponse reply;
    // The part in brackets depends on the reply: the JSON message if it is a text, the raw body if
    // that is not JSON, and a fixed phrase for a blank body or for JSON without a usable message.
    std::string error;
    std::size_t calls;
  } cases[] = {
      {"blob refused", true, "git/blobs", answer(403, R"({"message":"Resource not accessible"})"),
       "upload screenshot: GitHub HTTP 403 (Resource not accessible)", 2},
      {"branch read, text reply", true, "git/ref/heads/captures/%C3%A9t%C3%A9", answer(500, "<html>panne</html>"),
       "lecture branche assets: GitHub HTTP 500 (<html>panne</html>)", 1},
      {"repository read, empty reply", false, "", answer(404, " \n"),
       "lecture repo GitHub: GitHub HTTP 404 (réponse GitHub non lisible)", 2},
      {"default branch read", false, "git/ref/heads/main", answer(409, R"({"message":"Git Repository is empty."})"),
       "lecture branche par défaut: GitHub HTTP 409 (Git Repository is empty.)", 3},
      {"branch creation", false, "git/refs", answer(422, R"({"message":3})"),
       "création branche assets: GitHub HTTP 422 (réponse GitHub non lisible)", 4},
      {"head without sha", true, "git/ref/heads/captures/%C3%A9t%C3%A9", answer(200, R"({"object":{}})"),
       "champ GitHub manquant: object.sha", 1},
      {"sha not a text", true, "git/blobs", answer(201, R"({"sha":12})"), "champ GitHub invalide: sha", 2},
      {"tree refused", true, "git/trees", answer(422, R"({"message":"tree.sha is not a valid blob"})"),
       "création tree assets: GitHub HTTP 422 (tree.sha is not a valid blob)", 4},
      {"commit refused", true, "git/commits", answer(500, "{}"),
       "commit screenshot: GitHub HTTP 500 (réponse GitHub non lisible)", 5},
      {"branch move refused", true, "git/refs/heads/captures/%C3%A9t%C3%A9",
       answer(422, R"({"message":"Update is not a fast forward"})"),
       "mise à jour branche assets: GitHub HTTP 422 (Update is not a fast forward)", 6},
  };
  for (const Case& c : cases) {
    DirectRig rig;
    if (c.branch_exists) rig.github.create_branch(kBranch);
    // Empty when the branch does not exist, so the comparison at the end also shows that a failed
    // upload did not create it.
    const auto head = rig.github.head(kBranch);
    const ScriptedResponse reply = c.reply;
    // Replaces the fake's normal answer for this one path; an empty path is the repository itself.
    // The other steps go on working, so the upload gets exactly as far as the step under test.
    rig.github.http().on(rig.github.path(c.path), [reply](const RecordedRequest&) { return reply; });
    EXPECT_EQ(failure_of([&] { (void)rig.upload("iVBORw0KGgo="); }), c.error) << c.name;
    EXPECT_EQ(rig.github.calls().size(), c.calls) << c.name;
    EXPECT_EQ(rig.github.head(kBranch), head) << c.name;  // the branch is left as it was
  }
}

TEST(GithubSubmit, DevelopmentBuildFilesTheIssueWithItsScreenshot) {
  DirectRig rig;
  EXPECT_EQ(json::write(rig.app.ok("github_issue_report_status")),
            R"({"asset_branch":"captures/été","mode":"github","repo":"pilote/carnet-vol",)"
            R"("token_source":"variable SKARVEL_GITHUB_TOKEN"})");
  // A blank title is replaced by the default of its kind, and nobody is signed in, so the reporter
  // becomes the fixed text checked below.
  const Answer a = rig.submit("bug", "   ", true);
  ASSERT_TRUE(a.ok) << a.text();
  EXPECT_EQ(a.value.at("issue_url"), "https://github.test/pilote/carnet-vol/issues/1");
  EXPECT_EQ(a.value.at("screenshot_error"), nullptr);
  const std::string shot(a.value.at("screenshot_url").as_string());
  EXPECT_EQ(shot.rfind(std::string(kWeb) + "/pilote/carnet-vol/raw/captures/%C3%A9t%C3%A9/issue-assets/", 0), 0u);
  const auto files = rig.github.files(rig.github.head(kBranch).value());
  ASSERT_EQ(files.size(), 1u);
  // Eight base64 characters hold exactly six bytes, here the start of the PNG signature.
  EXPECT_EQ(files.begin()->second.substr(0, 8), "iVBORw0K");  // a PNG

  const auto posts = rig.github.issue_posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].at("title"), "[Bug] Rapport Skarvel");
  EXPECT_EQ(posts[0].at("labels"), (bj::array{"bug"}));
  const std::string body(posts[0].at("body").as_string());
  EXPECT_NE(body.find("### Rapporteur\n\nposte de développement\n"), std::string::npos) << body;
  EXPECT_NE(body.find("### Description utilisateur\n\nLa carte reste figée.\n\n\n### Screenshot\n\n![Capture Skarvel](" +
                      shot + ")\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("\"route\": \"LFPN-LFOB\""), std::string::npos) << body;
}

TEST(GithubSubmit, LabelsRefusedAreDroppedOnceAndFailuresKeepTheReport) {
  // A refused label costs one more request: the issue is posted again without labels, hence 2
  // posts. "question" has no label to drop, so its 422 is final after 1 post. A failed upload does
  // not stop the issue, which is filed with the error in its place.
  struct Case {
    const char* name;
    std::string kind, title;
    FakeGithub::Refusal refusal;
    bool blob_refused;
    std::size_t posts;
    // A title that was given is only trimmed, " Export " to "Export"; the prefix in brackets
    // belongs to the default titles.
    std::string title_sent, error;  // error: the command's, else none
    std::optional<std::string> screenshot_error;
  } cases[] = {
      {"evolution, label refused", "evolution", " Export ", FakeGithub::Refusal::labelled, false, 2, "Export", "", std::nullopt},
      {"other kind, 422 at once", "question", "", FakeGithub::Refusal::all, false, 1, "Rapport Skarvel",
       "création issue: GitHub HTTP 422 (Validation Failed)", std::nullopt},
      {"upload refused, issue filed", "evolution", "", FakeGithub::Refusal::none, true, 1, "[Évolution] Demande Skarvel", "",
       "upload GitHub: upload screenshot: GitHub HTTP 403 (quota)"},
  };
  for (const Case& c : cases) {
    DirectRig rig;
    rig.github.refuse_issues(c.refusal);
    if (c.blob_refused)
      rig.github.http().on(rig.github.path("git/blobs"),
                           [](const RecordedRequest&) { return answer(403, R"({"message":"quota"})"); });
    // blob_refused doubles as the request for a screenshot: the other two cases leave the upload
    // out.
    const Answer a = rig.submit(c.kind, c.title, c.blob_refused);
    const auto posts = rig.github.issue_posts();
    ASSERT_EQ(posts.size(), c.posts) << c.name;
    for (const bj::value& p : posts) EXPECT_EQ(p.at("title"), bj::value(c.title_sent)) << c.name;
    if (c.kind == "evolution") EXPECT_EQ(posts[0].at("labels"), (bj::array{"enhancement"})) << c.name;
    // The last post has no label, either because the retry dropped it or because the kind never
    // had one.
    if (c.refusal != FakeGithub::Refusal::none || c.kind != "evolution") EXPECT_FALSE(posts.back().as_object().contains("labels")) << c.name;
    if (!c.error.empty()) {
      ASSERT_FALSE(a.ok) << c.name;
      EXPECT_EQ(a.value, bj::value(c.error)) << c.name;
      // A failed command answers with a plain text, so there are no fields to read.
      continue;
    }
    ASSERT_TRUE(a.ok) << c.name << ": " << a.text();
    EXPECT_EQ(a.value.at("screenshot_url"), nullptr) << c.name;
    EXPECT_EQ(a.value.at("screenshot_error"), c.screenshot_error ? bj::value(*c.screenshot_error) : nullptr) << c.name;
    if (c.screenshot_error)
      EXPECT_NE(std::string(posts[0].at("body").as_string()).find("Non joint automatiquement."), std::string::npos);
  }
}

TEST(GithubSubmit, ReporterIsTheAccountAndTheTokenNeverShows) {
  DirectRig rig;
  rig.app.sign_in();
  // Started after the sign-in, so that only the output of the submissions and the status command
  // is collected.
  testing::internal::CaptureStderr();
  const Answer ok = rig.submit("bug", "Titre", false);
  // Installed between the two submissions: the first one still gets the normal answer, the second
  // one a refusal of its token.
  rig.github.http().on(rig.github.path("issues"),
                       [](const RecordedRequest&) { return answer(401, R"({"message":"Bad credentials"})"); });
  const Answer refused = rig.submit("bug", "Titre", false);
  const std::string status = json::write(rig.app.ok("github_issue_report_status"));
  // Ends the capture before the first ASSERT, which would return from the test and leave stderr
  // captured for those that follow.
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok.ok) << ok.text();
  EXPECT_NE(std::string(rig.github.issue_posts()[0].at("body").as_string()).find("### Rapporteur\n\npilote@example.fr\n"),
            std::string::npos);
  EXPECT_EQ(refused.value, bj::value("création issue: GitHub HTTP 401 (Bad credentials)"));
  // Covers the log, both answers as sent and the status. The refused submission matters as much as
  // the good one, since error texts are built on another path.
  for (const std::string& seen : {logged, ok.wire, refused.wire, status})
    EXPECT_EQ(seen.find(kToken), std::string::npos) << seen;
}

}  // namespace
}  // namespace skarvel::test
