#include "shell/startup_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/memory.h"
#include "foundation/scratch_dir.h"
#include "gfx2d/font_test_support.h"
#include "gfx2d/text.h"
#include "picture_writer.h"

namespace shell {
namespace {

using gfx2d::Ebm;

// What the screen seam saw: a memory "display" whose flip copies the back
// buffer into a front bitmap, as a double-buffered screen shows it.
struct FakeDisplay {
  gfx2d::EbmContext* ebm = nullptr;
  Ebm* front = nullptr;
  Ebm* back = nullptr;
  int stretches = 0;
  int flips = 0;
  std::vector<uint32_t> sleeps;

  static void Stretch(void* user, Ebm* source, Ebm* destination) {
    auto& d = *static_cast<FakeDisplay*>(user);
    ++d.stretches;
    // Nearest pixel, as the front end's software stretch; both 32-bit here.
    ASSERT_EQ(source->bytesPerPixel, 4);
    ASSERT_EQ(destination->bytesPerPixel, 4);
    for (int y = 0; y < destination->height; ++y) {
      const int sy = y * source->height / destination->height;
      for (int x = 0; x < destination->width; ++x) {
        const int sx = x * source->width / destination->width;
        std::memcpy(destination->pixels + y * destination->pitch + x * 4,
                    source->pixels + sy * source->pitch + sx * 4, 4);
      }
    }
  }
  static void Flip(void* user) {
    auto& d = *static_cast<FakeDisplay*>(user);
    ++d.flips;
    if (d.front != nullptr && d.back != nullptr) {
      std::memcpy(d.front->pixels, d.back->pixels, static_cast<size_t>(d.back->pitch) * d.back->height);
    }
  }
  static void Sleep(void* user, uint32_t ms) { static_cast<FakeDisplay*>(user)->sleeps.push_back(ms); }

  StartupDisplayOps ops() { return {Stretch, Flip, Sleep, this}; }
};

uint32_t PixelAt(const Ebm& e, int x, int y) {
  uint32_t v;
  std::memcpy(&v, e.pixels + y * e.pitch + x * 4, 4);
  return v & 0xFFFFFF;
}

bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 6) return false;
  }
  return true;
}

// A JPEG of four solid quadrants (top left, top right, bottom left, bottom
// right), with edges on 16-pixel blocks so that they survive compression.
void WriteQuadrants(const std::string& path, int w, int h, const std::array<uint32_t, 4>& colours) {
  std::vector<uint32_t> rgb(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      rgb[static_cast<size_t>(y) * w + x] = colours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
    }
  }
  foundation::ScratchDir::write(path, pictures::WriteJpeg(w, h, rgb));
}

constexpr std::array<uint32_t, 4> kColours640 = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
constexpr std::array<uint32_t, 4> kColours800 = {0xFFFF00, 0x00FFFF, 0xFF00FF, 0x000000};

class StartupScreenTest : public ::testing::Test {
 protected:
  StartupScreenTest() {
    description_ = foundation::kGameDescription;
    config_.description = &description_;
    config_.defaultBitmapFlags[0] = gfx2d::kEbmChunky | gfx2d::kEbmNoMask;
    config_.defaultBitmapFlags[4] = gfx2d::kEbmChunky | gfx2d::kEbmNoMask | gfx2d::kEbmTables;
    fonts_.ebm = &ebm_;
    fonts_.config = &config_;
    fonts_.blitter = &gfx2d::MemoryGlyphBlitter();
    gfx2d::fonttest::WriteTinyFont("small");
  }
  ~StartupScreenTest() override {
    FreeStartupBitmaps(context_);
    gfx2d::FreeAllFonts(fonts_);
    gfx2d::EbmFree(ebm_, screen_.videoEbm);
    gfx2d::EbmFree(ebm_, screen_.backBufferEbm);
    foundation::MemFree(screen_.squareTable);
  }

  // A memory screen of 32-bit bitmaps, red at bit 16, blue at bit 0; with
  // `hardware` a double-buffered one with split buffers.
  void openScreen(int w, int h, bool hardware = false) {
    const uint32_t flags = gfx2d::kEbmChunky | gfx2d::kEbmNoMask | gfx2d::kEbm32Bit;
    gfx2d::SetScreenLayout(screen_, 16, 8, 8, 8, 0, 8);
    ebm_.screen = &screen_;
    screen_.videoEbm = gfx2d::EbmNew(ebm_, flags, w, h, 32);
    ASSERT_NE(screen_.videoEbm, nullptr);
    display_.ebm = &ebm_;
    if (hardware) {
      screen_.flags = gfx2d::kScreenDoubleBuffered | kScreenSplitBuffers;
      screen_.backBufferEbm = gfx2d::EbmNew(ebm_, flags, w, h, 32);
      display_.front = screen_.videoEbm;
      display_.back = screen_.backBufferEbm;
    }
    context_.config = &config_;
    context_.ebm = &ebm_;
    context_.fonts = &fonts_;
    context_.display = display_.ops();
  }
  Ebm* shown() { return screen_.backBufferEbm != nullptr ? screen_.backBufferEbm : screen_.videoEbm; }

  void expectQuadrants(const Ebm& e, const std::array<uint32_t, 4>& colours) {
    const int w = e.width, h = e.height;
    const int xs[2] = {w / 4, w * 3 / 4};
    const int ys[2] = {h / 4, h * 3 / 4};
    for (int q = 0; q < 4; ++q) {
      uint32_t got = PixelAt(e, xs[q & 1], ys[q >> 1]);
      EXPECT_TRUE(Near(got, colours[q])) << "quadrant " << q << " of " << w << "x" << h << ": got "
                                         << std::hex << got << ", want " << colours[q];
    }
    // The picture covers the whole screen: the corners have the corner colours.
    EXPECT_TRUE(Near(PixelAt(e, 0, 0), colours[0]));
    EXPECT_TRUE(Near(PixelAt(e, w - 1, h - 1), colours[3])) << "the stretch reaches the last pixel";
  }

  foundation::ScratchDir dir_;
  foundation::ProgramDescription description_;
  foundation::GeneralConfig config_;
  gfx2d::EbmContext ebm_;
  gfx2d::FontContext fonts_;
  gfx2d::Screen screen_;
  FakeDisplay display_;
  StartupContext context_;
};

TEST(StartupScreenRules, PictureAndFontScaleBySize) {
  struct Case {
    int w, h;
    const char* picture;
    int scale;
  };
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
  WriteQuadrants("L/true/load640.jpg", 320, 240, kColours640);
  WriteQuadrants("L/true/load800.jpg", 320, 240, kColours800);
  WriteQuadrants("L/true/border.jpg", 32, 32, kColours800);
  openScreen(640, 480, /*hardware=*/true);

  ASSERT_EQ(ShowStartupScreen(context_), 1);
  EXPECT_EQ(config_.fontScale, 1);
  ASSERT_NE(context_.screenFont, nullptr);
  EXPECT_STREQ(context_.screenFont->name, "small");
  EXPECT_NE(screen_.squareTable, nullptr) << "the colour-distance table is built";
  EXPECT_EQ(display_.stretches, 2);
  EXPECT_EQ(display_.flips, 2);
  EXPECT_EQ(display_.sleeps, std::vector<uint32_t>{3000});
  expectQuadrants(*screen_.videoEbm, kColours640);
  expectQuadrants(*screen_.backBufferEbm, kColours640);

  // Hardware buffers: the surfaces are the screen's, not the shell's.
  EXPECT_EQ(context_.bitmaps.surface1, screen_.backBufferEbm);
  EXPECT_EQ(context_.bitmaps.surface2, screen_.videoEbm);
  EXPECT_FALSE(context_.bitmaps.ownSurfaces);
  ASSERT_NE(context_.bitmaps.border, nullptr);
  EXPECT_EQ(context_.bitmaps.border->width, 32);
  EXPECT_EQ(context_.bitmaps.border->depth, 32) << "the border takes the video depth";

  FreeStartupBitmaps(context_);
  EXPECT_EQ(context_.bitmaps.surface1, nullptr);
  EXPECT_EQ(context_.bitmaps.border, nullptr);
  EXPECT_NE(screen_.backBufferEbm->pixels, nullptr) << "the screen's own buffers stay";
}

TEST_F(StartupScreenTest, At800x600TheLargerPictureAndFontScaleTwo) {
  WriteQuadrants("L/true/load640.jpg", 320, 240, kColours640);
  WriteQuadrants("L/true/load800.jpg", 400, 304, kColours800);
  openScreen(800, 600);

  ASSERT_EQ(ShowStartupScreen(context_), 1);
  EXPECT_EQ(config_.fontScale, 2);
  expectQuadrants(*shown(), kColours800);
  EXPECT_EQ(display_.sleeps, std::vector<uint32_t>{3000});

  // Without hardware buffers the shell makes its own surfaces.
  ASSERT_TRUE(context_.bitmaps.ownSurfaces);
  for (Ebm* s : {context_.bitmaps.surface1, context_.bitmaps.surface2}) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, 800);
    EXPECT_EQ(s->height, 600);
    EXPECT_EQ(s->depth, 32);
    EXPECT_NE(s->flags & gfx2d::kEbmTables, 0u) << "made with the fifth default flag word";
  }
  EXPECT_NE(context_.bitmaps.surface1, context_.bitmaps.surface2);
  EXPECT_EQ(context_.bitmaps.border, nullptr) << "no border picture: no letterbox logo";
}

TEST_F(StartupScreenTest, MissingPictureStillWaitsThreeSeconds) {
  openScreen(640, 480);
  ASSERT_EQ(ShowStartupScreen(context_), 1);
  EXPECT_EQ(display_.stretches, 0);
  EXPECT_EQ(display_.flips, 0);
  EXPECT_EQ(display_.sleeps, std::vector<uint32_t>{3000});
  EXPECT_EQ(PixelAt(*shown(), 320, 240), 0u) << "the screen is left as it was";
}

TEST_F(StartupScreenTest, DeviceRebuildShowsItAgainAfterFreeing) {
  WriteQuadrants("L/true/border.jpg", 16, 16, kColours640);
  openScreen(640, 480);
  ASSERT_EQ(ShowStartupScreen(context_), 1);
  FreeStartupBitmaps(context_);
  FreeStartupBitmaps(context_);  // twice is harmless
  ASSERT_EQ(ShowStartupScreen(context_), 1);
  EXPECT_NE(context_.bitmaps.surface1, nullptr);
  EXPECT_NE(context_.bitmaps.border, nullptr);
}

TEST_F(StartupScreenTest, FailsWithoutAnOpenScreenOrAFontSlot) {
  context_.config = &config_;
  context_.ebm = &ebm_;
  context_.fonts = &fonts_;
  EXPECT_EQ(ShowStartupScreen(context_), 0) << "no screen";

  openScreen(640, 480);
  for (int k = 0; k < gfx2d::kFontSlots; ++k) {
    std::string name = "filler" + std::to_string(k);
    gfx2d::OpenFont(fonts_, name.c_str(), 4, 5, 0);
  }
  EXPECT_EQ(ShowStartupScreen(context_), 0) << "every font slot taken: no screen font";
  EXPECT_TRUE(display_.sleeps.empty());
}

TEST_F(StartupScreenTest, SurfaceThatCannotBeMadeFails) {
  openScreen(640, 480);
  config_.defaultBitmapFlags[4] = gfx2d::kEbmDevice;  // no device seam: refused
  EXPECT_EQ(ShowStartupScreen(context_), 0);
  EXPECT_TRUE(display_.sleeps.empty()) << "no picture after a failed surface";
}

}  // namespace
}  // namespace shell
