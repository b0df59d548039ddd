// The capture: area and screen choice, the black test, the PNG and the save dialog.
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "issue_report/capture.hpp"
#include "issue_report/issue_report.hpp"
#include "tests/native/account/harness.hpp"
#include "tests/native/issue_report/fake_screen.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace skarvel::test {
namespace {

using namespace issue_report;

// Tests the capture from raw pixels up to the command. black_test judges RGBA bytes;
// capture_on_worker turns a CaptureLayout into a screen index and an area, grabs it and returns
// either bytes or an error text; capture_screenshot goes through the dispatcher and the save
// dialog. FakeScreen replaces the platform: a test sets its layout, pixel level or dialog answer
// first, then checks the result or the area that was asked for.
TEST(Capture, BlackTest) {
  auto image = [](std::size_t pixels, std::size_t lit) {
    // Every byte starts at 8, which still counts as black; one channel at 9 is enough to make a
    // pixel lit.
    std::vector<std::uint8_t> v(pixels * 4, 8);
    for (std::size_t i = 0; i < lit; ++i) v[i * 4 + 1] = 9;
    return v;
  };
  // Three bytes are less than one RGBA pixel, so the capture counts as empty however bright they
  // are.
  EXPECT_EQ(black_test(std::vector<std::uint8_t>(3, 255)), std::optional<std::string>(kEmptyCaptureText));
  EXPECT_EQ(black_test(image(1000, 0)), std::optional<std::string>(kBlackCaptureText));
  // 9 of 1000 pixels are 0.9 %, still under the limit of 1 %.
  EXPECT_EQ(black_test(image(1000, 9)), std::optional<std::string>(kBlackCaptureText));
  EXPECT_EQ(black_test(image(1000, 10)), std::nullopt);  // exactly 1 %
}

TEST(Capture, AreaOnTheScreenHoldingTheCentre) {
  // x and y are relative to the chosen screen. A frame at 2000 with width 400 has its centre at
  // 2200, on the screen that starts at 1920, so x is 80. A frame from -100 to 300 is clipped to
  // 0..300, hence width 300.
  struct Case {
    const char* name;
    WindowFrame frame;
    std::optional<double> scale;
    std::size_t screen;
    std::int32_t x, y;
    std::uint32_t w, h;
  } cases[] = {
      {"second screen, own area", {2000, 100, 400, 300}, 1.0, 1, 80, 100, 400, 300},
      {"partly off the left", {-100, 0, 400, 300}, 1.0, 0, 0, 0, 300, 300},
      {"scale 2 halves physical pixels", {200, 100, 400, 300}, 2.0, 0, 100, 50, 200, 150},
      {"unreadable scale is 1", {10, 20, 30, 40}, std::nullopt, 0, 10, 20, 30, 40},
  };
  for (const Case& c : cases) {
    FakeScreen screen;
    // Stands to the right of the screen that FakeScreen sets up itself, so its index is 1.
    screen.layout.screens.push_back(ScreenInfo{1920, 0, 1920, 1080, 1.0});
    screen.layout.frame = c.frame;
    screen.layout.scale = c.scale;
    const CaptureResult r = capture_on_worker(screen, screen.layout);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(r)) << c.name << ": " << std::get<std::string>(r);
    EXPECT_EQ(screen.last_screen, c.screen) << c.name;
    EXPECT_EQ(std::tie(screen.last_x, screen.last_y, screen.last_w, screen.last_h), std::tie(c.x, c.y, c.w, c.h))
        << c.name;
  }
}

TEST(Capture, FailuresAreTexts) {
  FakeScreen screen;
  // The faults pile up and are never undone, so the expected texts also fix the order of the
  // checks: missing window, then missing screen, then black pixels.
  screen.level = 0;
  EXPECT_EQ(std::get<std::string>(capture_on_worker(screen, screen.layout)), kBlackCaptureText);
  screen.layout.frame = WindowFrame{5000, 5000, 10, 10};
  EXPECT_EQ(std::get<std::string>(capture_on_worker(screen, screen.layout)), kNoScreenText);
  screen.layout.window_exists = false;
  EXPECT_EQ(std::get<std::string>(capture_on_worker(screen, screen.layout)), kNoWindowText);
}

struct CaptureRig {
  FakeScreen screen;
  // Holds a pointer to screen, which must therefore be declared before it and destroyed after it.
  AppContext ctx{Endpoints::builtin(), &screen};
  CommandTable table;
  CaptureRig() { register_issue_report_commands(table); }
  // Sends a command through the dispatcher and waits for the responder's promise. The 20 s bound
  // turns an answer that never comes into a failure instead of a hang.
  Answer call(const std::string& name, const std::string& args) {
    auto r = std::make_shared<WaitingResponder>();
    auto fut = r->promise.get_future();
    invoke_dispatch(ctx, table, CommandRequest{name, json::parse(args), r});
    if (fut.wait_for(std::chrono::seconds(20)) != std::future_status::ready) throw std::runtime_error("no answer");
    return fut.get();
  }
};

TEST(CaptureScreenshot, WritesAPngOrNothingWhenCancelled) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("skarvel-cap-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "shot.png").string();
  CaptureRig rig;
  // dialog_answer is still empty, which means the user cancelled: the command succeeds with false
  // and writes nothing.
  Answer a = rig.call("capture_screenshot", R"({"defaultName":"shot.png"})");
  ASSERT_TRUE(a.ok) << a.text();
  EXPECT_EQ(a.value, bj::value(false));
  EXPECT_FALSE(std::filesystem::exists(file));

  rig.screen.dialog_answer = file;
  a = rig.call("capture_screenshot", R"({"defaultName":"shot.png"})");
  ASSERT_TRUE(a.ok) << a.text();
  EXPECT_EQ(a.value, bj::value(true));
  std::ifstream in(file, std::ios::binary);
  // Filled with NULs beforehand, so a file shorter than the 8-byte PNG signature cannot match.
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));

  // The dialog would still give a path, so the refusal comes from the black pixels alone.
  rig.screen.level = 0;
  a = rig.call("capture_screenshot", R"({"defaultName":"shot.png"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, bj::value(kBlackCaptureText));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace skarvel::test
