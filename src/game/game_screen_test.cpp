/*
 * Tests the headless side of the game screen, from start-up without a display to closing. The
 * fixture prepares SDL's dummy driver, a 320 by 200 configuration and a temporary file for the
 * start-up notes. Each test makes its screen through CreateGameScreen, opens it and looks at its
 * bitmaps, the notes, the application state or the saved files. The screen stays in the fixture's
 * pointer, so that TearDown frees it before the video layer ends, even after a failed assertion.
 */
#include "game/game_screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "foundation/scratch_dir.h"
#include "foundation/window_state.h"
#include "gfx2d/screen.h"
#include "platform/window.h"

namespace game {
namespace {

// Start-up on a machine without OpenGL: SDL's dummy video driver makes
// windows but no display device.
class GameScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before VideoInit, because SDL picks its video driver when video is initialised.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(platform::VideoInit());
    foundation::ResetAppState();
    description_ = foundation::kGameDescription;
    // The configuration holds only a pointer, so the description is a member that lives as long as
    // the configuration does.
    config_.description = &description_;
    config_.videoWidth = 320;
    config_.videoHeight = 200;
    config_.depth = 32;
    config_.defaultBitmapFlags[0] = gfx2d::kEbmChunky | gfx2d::kEbmNoMask;
    notes_ = std::tmpfile();
    ASSERT_NE(notes_, nullptr);
  }
  void TearDown() override {
    FreeGameScreen(screen_);
    if (notes_ != nullptr) std::fclose(notes_);
    platform::VideoQuit();
  }
  std::string notes() {
    std::rewind(notes_);
    std::string all;
    char line[256];
    while (std::fgets(line, sizeof line, notes_) != nullptr) all += line;
    return all;
  }

  foundation::ProgramDescription description_;
  foundation::GeneralConfig config_;
  foundation::DeviceSettings settings_;
  GameScreen* screen_ = nullptr;
  std::FILE* notes_ = nullptr;
};

constexpr uint32_t kFlags = gfx2d::kScreenWindowed | 0xe0;

TEST_F(GameScreenTest, WithoutADisplayStartUpGoesOnHeadlessAndSaysSoOnce) {
  // The two ways to have no display: no factory at all, and a factory that returns null. The cast
  // and the plus sign make both entries the same function pointer type, which the braced list
  // needs.
  for (platform::Display* (*make)() : {static_cast<platform::Display* (*)()>(nullptr),
                                       +[]() -> platform::Display* { return nullptr; }}) {
    FreeGameScreen(screen_);
    // Back to the start, so that this pass's note lands on top of the last pass's. Written after
    // it, the text would be found twice and the check below would fail.
    std::rewind(notes_);
    screen_ = CreateGameScreen(make);
    EXPECT_EQ(GameScreenHasDisplay(*screen_), 0);
    EXPECT_EQ(ChooseAdapterAndMode(*screen_, config_, settings_), 0)
        << "no mode can be chosen without a display";
    gfx2d::Screen* screen = OpenGameScreen(*screen_, config_, settings_, kFlags, notes_);
    ASSERT_NE(screen, nullptr) << "a missing display must not fail start-up";
    EXPECT_EQ(GameScreenHeadless(*screen_), 1);
    ASSERT_NE(screen->videoEbm, nullptr);
    EXPECT_EQ(screen->videoEbm->width, 320);
    EXPECT_EQ(screen->videoEbm->height, 200);
    EXPECT_NE(foundation::AppState().mainWindow, 0u) << "the window still takes input";
    EXPECT_EQ(OpenGameScreen(*screen_, config_, settings_, kFlags, notes_), screen)
        << "a second open keeps the screen";
    const std::string said = notes();
    const size_t at = said.find("headless screen");
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find("headless screen", at + 1), std::string::npos) << "said once: " << said;
    CloseGameScreen(*screen_);
  }
}

TEST_F(GameScreenTest, EveryFlipShowsTheBackBufferAndCloseEndsTheScreen) {
  screen_ = CreateGameScreen(nullptr);
  gfx2d::Screen* screen = OpenGameScreen(*screen_, config_, settings_, kFlags, notes_);
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(screen->backBufferEbm, nullptr) << "the game screen is double buffered";
  const uint32_t parity = screen->flags & gfx2d::kScreenParity;
  for (int frame = 1; frame <= 3; ++frame) {
    // Four bytes are one pixel at 32 bits, so the first byte shown tells which frame reached the
    // video bitmap.
    std::memset(screen->backBufferEbm->pixels, frame, 4);
    FlipGameScreen(*screen_);
    EXPECT_EQ(screen->videoEbm->pixels[0], frame) << "frame " << frame << " is shown";
    // The parity bit turns over at each flip: frames 1 and 3 have the opposite of the starting
    // value, frame 2 has it again.
    EXPECT_EQ(screen->flags & gfx2d::kScreenParity, frame % 2 == 1 ? parity ^ gfx2d::kScreenParity : parity);
  }
  CloseGameScreen(*screen_);
  EXPECT_EQ(GameScreenSystem(*screen_).screen, nullptr) << "the exit step frees the screen";
  EXPECT_EQ(foundation::AppState().mainWindow, 0u) << "and the window";
  FlipGameScreen(*screen_);  // nothing open: nothing happens
  CloseGameScreen(*screen_);  // twice is harmless
}

TEST_F(GameScreenTest, ARequestedFrameIsSavedAsTheNextScreenshot) {
  foundation::ScratchDir dir;
  std::filesystem::create_directories("shots");
  // The file holds one letter, not a picture, so its number can only come from its name: 4 is
  // taken, hence 5 next.
  foundation::ScratchDir::write("shots/q7screen4.jpg", std::string("x"));
  screen_ = CreateGameScreen(nullptr);
  ASSERT_NE(OpenGameScreen(*screen_, config_, settings_, kFlags, notes_), nullptr);
  FlipGameScreen(*screen_);
  gfx2d::ScreenshotState state;
  state.captureFolder = "shots";
  EXPECT_EQ(SaveGameScreenshot(*screen_, state, config_.clock), 5);
  EXPECT_TRUE(std::filesystem::exists("shots/q7screen5.jpg"));
  gfx2d::ScreenshotState none;
  EXPECT_EQ(SaveGameScreenshot(*screen_, none, config_.clock), 0) << "no capture folder, no shot";
}

}  // namespace
}  // namespace game
