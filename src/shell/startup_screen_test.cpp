/*
 * Runs the start-up screen on an in-memory display and reads the pixels back. The
 * StartupScreenRules tests call the small helpers directly, while the StartupScreenTest ones set
 * up context_ in the fixture, open a screen with openScreen and go through ShowStartupScreen.
 * Pictures are written as four coloured quadrants, so a wrong file, a crop or a short stretch
 * shows up as a wrong colour. Sleeps are recorded in a list, which also tells whether a failing
 * run got as far as the wait.
 */
#include "shell/startup_screen.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "foundation/scratch_dir.h"
#include "gfx2d/font_test_support.h"
#include "gfx2d/screen_system.h"
#include "gfx2d/text.h"
#include "shell/screen_test_support.h"

namespace shell {
namespace {

using gfx2d::Ebm;
using picturetest::Near;
using picturetest::PixelAt;
using picturetest::WriteQuadrants;

// The sleeps the start-up screen asked for, instead of sleeping. The sleep
// entry shares its user pointer with the front end's entries, so the test
// records through this list.
std::vector<uint32_t>* g_sleeps = nullptr;

// The two sets differ by at least one full channel in every quadrant, so a picture taken from the
// wrong file cannot pass for the right one.
constexpr std::array<uint32_t, 4> kColours640 = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
constexpr std::array<uint32_t, 4> kColours800 = {0xFFFF00, 0x00FFFF, 0xFF00FF, 0x000000};

// The real screen code on its memory display: OpenScreen, the front end's
// stretch and ScreenFlip; presenting copies the back buffer into the
// VideoEBM.
class StartupScreenTest : public picturetest::MemoryScreenTest {
 protected:
  StartupScreenTest() {
    // Word 4 is the one MakeSurfaces reads. kEbmTables in it marks the surfaces, so that a test
    // can tell which flag word they were made with.
    config_.defaultBitmapFlags[4] = gfx2d::kEbmChunky | gfx2d::kEbmNoMask | gfx2d::kEbmTables;
    fonts_.ebm = &ebm_;
    fonts_.config = &config_;
    fonts_.blitter = &gfx2d::MemoryGlyphBlitter();
    gfx2d::fonttest::WriteTinyFont("small");
    context_.config = &config_;
    context_.ebm = &ebm_;
    context_.fonts = &fonts_;
    context_.display = FrontEndStartupDisplay(screens_);
    g_sleeps = &sleeps_;
    // Has to follow the assignment of the whole struct above, which leaves sleepMs null and so
    // would sleep for real. The entry is a plain function pointer, so the lambda can capture
    // nothing and goes through g_sleeps.
    context_.display.sleepMs = [](void*, uint32_t ms) { g_sleeps->push_back(ms); };
  }
  // The screen itself is closed after these, with the base fixture.
  ~StartupScreenTest() override {
    // ebm_ belongs to the base fixture, whose destructor runs after this body, so the context is
    // still there for both calls.
    FreeStartupBitmaps(context_);
    gfx2d::FreeAllFonts(fonts_);
  }

  // A 32-bit screen, windowed so that opening does not clear; double
  // buffered (the screen's own buffers serve as start-up surfaces, with
  // `split` the VideoEBM as the second) or single buffered (the shell
  // makes its own).
  void openScreen(int w, int h, bool doubleBuffered = false, bool split = false) {
    uint32_t flags = gfx2d::kScreenWindowed;
    if (doubleBuffered) flags |= gfx2d::kScreenDoubleBuffered;
    ASSERT_NE(gfx2d::OpenScreen(screens_, flags, w, h, 32), nullptr);
    // Set on the open screen itself, where MakeSurfaces looks for it. That code reads it only for
    // a double buffered screen, so `split` alone changes no surface.
    if (split) screens_.screen->flags |= kScreenSplitBuffers;
  }
  gfx2d::Screen& screen() { return *screens_.screen; }
  Ebm* shown() { return screen().videoEbm; }

  void expectQuadrants(const Ebm& e, const std::array<uint32_t, 4>& colours) {
    const int w = e.width, h = e.height;
    const int xs[2] = {w / 4, w * 3 / 4};
    const int ys[2] = {h / 4, h * 3 / 4};
    // Bit 0 of q picks the column and bit 1 the row. Each sample lies in the middle of its
    // quadrant, away from the borders where JPEG and the stretch may mix colours: at 640 x 480, q
    // = 2 reads (160, 360).
    for (int q = 0; q < 4; ++q) {
      uint32_t got = PixelAt(e, xs[q & 1], ys[q >> 1]);
      EXPECT_TRUE(Near(got, colours[q])) << "quadrant " << q << " of " << w << "x" << h << ": got "
                                         << std::hex << got << ", want " << colours[q];
    }
    // The picture covers the whole screen: the corners have the corner colours.
    EXPECT_TRUE(Near(PixelAt(e, 0, 0), colours[0]));
    EXPECT_TRUE(Near(PixelAt(e, w - 1, h - 1), colours[3])) << "the stretch reaches the last pixel";
  }

  gfx2d::FontContext fonts_;
  std::vector<uint32_t> sleeps_;
  StartupContext context_;
};

TEST(StartupScreenRules, PictureAndFontScaleBySize) {
  struct Case {
    int w, h;
    const char* picture;
    int scale;
  };
  // The last case of each of the lower two rows shows that picture and scale are chosen apart: 960
  // x 720 gets the 640 picture with scale 2, and 800 x 480 the 800 picture with scale 1.
  const Case cases[] = {
      {1280, 1024, "true\\load1024", 2}, {1024, 768, "true\\load1024", 2},
      {800, 600, "true\\load800", 2},    {960, 720, "true\\load640", 2},
      {640, 480, "true\\load640", 1},    {800, 480, "true\\load800", 1},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(StartupPictureName(c.w), c.picture) << c.w << "x" << c.h;
    EXPECT_EQ(StartupFontScale(c.w, c.h), c.scale) << c.w << "x" << c.h;
  }
}

TEST(StartupScreenRules, PictureFlagsTakeTheVideoDepth) {
  // Starts with two depth bits and one unrelated high bit, so the results show that old depth bits
  // are dropped and the others kept. Depths 8 and 31 check that whole ranges, not just exact
  // values, map to a flag.
  const uint32_t base = gfx2d::kEbmChunky | gfx2d::kEbm24Bit | gfx2d::kEbm32Bit | 0x40000000u;
  EXPECT_EQ(StartupPictureFlags(base, 16), gfx2d::kEbmChunky | gfx2d::kEbm16Bit | 0x40000000u);
  EXPECT_EQ(StartupPictureFlags(base, 8), gfx2d::kEbmChunky | gfx2d::kEbm16Bit | 0x40000000u);
  EXPECT_EQ(StartupPictureFlags(base, 24), gfx2d::kEbmChunky | gfx2d::kEbm24Bit | 0x40000000u);
  EXPECT_EQ(StartupPictureFlags(base, 31), gfx2d::kEbmChunky | gfx2d::kEbm24Bit | 0x40000000u);
  EXPECT_EQ(StartupPictureFlags(base, 32), gfx2d::kEbmChunky | gfx2d::kEbm32Bit | 0x40000000u);
}

TEST(StartupScreenRules, FolderPattern) {
  EXPECT_EQ(FormatInFolder("L\\%s", "true\\border"), "L\\true\\border");
  EXPECT_EQ(FormatInFolder(nullptr, "x"), "L\\x");
  EXPECT_EQ(FormatInFolder("data\\", "x"), "data\\x");
  EXPECT_EQ(FormatInFolder("%s%s", "x"), "x%s") << "only the first %s is the name";
}

TEST_F(StartupScreenTest, At640x480ThePictureFillsBothBuffersForThreeSeconds) {
  // Both load pictures exist, so the colours checked below prove that the width chose load640.
  WriteQuadrants("L/true/load640.jpg", 320, 240, kColours640);
  WriteQuadrants("L/true/load800.jpg", 320, 240, kColours800);
  WriteQuadrants("L/true/border.jpg", 32, 32, kColours800);
  openScreen(640, 480, /*doubleBuffered=*/true, /*split=*/true);

  ASSERT_EQ(ShowStartupScreen(context_), 1);
  EXPECT_EQ(config_.fontScale, 1);
  ASSERT_NE(context_.screenFont, nullptr);
  EXPECT_STREQ(context_.screenFont->name, "small");
  EXPECT_NE(screen().squareTable, nullptr) << "the colour-distance table is built";
  EXPECT_EQ(display_.presents, 2) << "stretched and flipped twice";
  EXPECT_EQ(sleeps_, std::vector<uint32_t>{3000});
  expectQuadrants(*screen().videoEbm, kColours640);
  expectQuadrants(*screen().backBufferEbm, kColours640);

  // Hardware buffers: the surfaces are the screen's, not the shell's.
  EXPECT_EQ(context_.bitmaps.surface1, screen().backBufferEbm);
  EXPECT_EQ(context_.bitmaps.surface2, screen().videoEbm);
  EXPECT_FALSE(context_.bitmaps.ownSurfaces);
  ASSERT_NE(context_.bitmaps.border, nullptr);
  // The border keeps the size of its file; only the start picture is stretched.
  EXPECT_EQ(context_.bitmaps.border->width, 32);
  EXPECT_EQ(context_.bitmaps.border->depth, 32) << "the border takes the video depth";

  FreeStartupBitmaps(context_);
  EXPECT_EQ(context_.bitmaps.surface1, nullptr);
  EXPECT_EQ(context_.bitmaps.border, nullptr);
  EXPECT_NE(screen().backBufferEbm->pixels, nullptr) << "the screen's own buffers stay";
}

TEST_F(StartupScreenTest, At800x600TheLargerPictureAndFontScaleTwo) {
  WriteQuadrants("L/true/load640.jpg", 320, 240, kColours640);
  // The size is chosen so that the two axes need different factors: 800 / 400 is 2 across, but 600
  // / 304 is about 1.97 down. A stretch with one common factor would not end exactly at the last
  // row.
  WriteQuadrants("L/true/load800.jpg", 400, 304, kColours800);
  openScreen(800, 600);

  ASSERT_EQ(ShowStartupScreen(context_), 1);
  EXPECT_EQ(config_.fontScale, 2);
  expectQuadrants(*shown(), kColours800);
  EXPECT_EQ(sleeps_, std::vector<uint32_t>{3000});

  // Without hardware buffers the shell makes its own surfaces.
  ASSERT_TRUE(context_.bitmaps.ownSurfaces);
  for (Ebm* s : {context_.bitmaps.surface1, context_.bitmaps.surface2}) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, 800);
    EXPECT_EQ(s->height, 600);
    EXPECT_EQ(s->depth, 32);
    EXPECT_NE(s->flags & gfx2d::kEbmTables, 0u) << "made with the fifth default flag word";
  }
  // Two separate bitmaps are needed, as FreeStartupBitmaps frees each of them when the shell owns
  // them.
  EXPECT_NE(context_.bitmaps.surface1, context_.bitmaps.surface2);
  EXPECT_EQ(context_.bitmaps.border, nullptr) << "no border picture: no letterbox logo";
}

TEST_F(StartupScreenTest, MissingPictureStillWaitsThreeSeconds) {
  openScreen(640, 480);
  ASSERT_EQ(ShowStartupScreen(context_), 1);
  EXPECT_EQ(sleeps_, std::vector<uint32_t>{3000});
  // Reads the middle of the screen. With no picture file written, ShowStartupScreen skips both the
  // stretch and the flip.
  EXPECT_EQ(PixelAt(*shown(), 320, 240), 0u) << "the screen is left as it was";
}

TEST_F(StartupScreenTest, DeviceRebuildShowsItAgainAfterFreeing) {
  WriteQuadrants("L/true/border.jpg", 16, 16, kColours640);
  openScreen(640, 480);
  ASSERT_EQ(ShowStartupScreen(context_), 1);
  FreeStartupBitmaps(context_);
  FreeStartupBitmaps(context_);  // twice is harmless
  // The pointers are null again, so this run makes a new pair of surfaces. FreeStartupBitmaps
  // leaves screenFont alone, so "small" is asked for a second time while still open.
  ASSERT_EQ(ShowStartupScreen(context_), 1);
  EXPECT_NE(context_.bitmaps.surface1, nullptr);
  EXPECT_NE(context_.bitmaps.border, nullptr);
}

TEST_F(StartupScreenTest, FailsWithoutAnOpenScreenOrAFontSlot) {
  // Has to come before openScreen, which would give the context its screen.
  EXPECT_EQ(ShowStartupScreen(context_), 0) << "no screen";

  openScreen(640, 480);
  for (int k = 0; k < gfx2d::kFontSlots; ++k) {
    // Each filler gets a name of its own so that it takes a slot of its own, leaving none for
    // "small".
    std::string name = "filler" + std::to_string(k);
    gfx2d::OpenFont(fonts_, name.c_str(), 4, 5, 0);
  }
  EXPECT_EQ(ShowStartupScreen(context_), 0) << "every font slot taken: no screen font";
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(StartupScreenTest, SurfaceThatCannotBeMadeFails) {
  openScreen(640, 480);
  // Single buffering matters here: it makes MakeSurfaces call EbmNew with this word, whereas a
  // double buffered screen would lend its buffers and never use it.
  config_.defaultBitmapFlags[4] = gfx2d::kEbmDevice;  // no device seam: refused
  EXPECT_EQ(ShowStartupScreen(context_), 0);
  EXPECT_TRUE(sleeps_.empty()) << "no picture after a failed surface";
}

}  // namespace
}  // namespace shell
