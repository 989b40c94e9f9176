// Pictures on a real OpenGL context. SDL's offscreen driver gives one on
// Mesa's software renderer without any X server; the tests skip, saying
// why, where no context can be made.

#include "platform/display_gl.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/display_memory.h"
#include "platform/gl_test_support.h"

// Drives the OpenGL display through its interface and checks the pixels, pitches, modes and error
// codes that come back. The GlDeviceTest cases share a hidden 64 by 32 window and a windowed
// device with a 16-bit back buffer, which SetUp builds in the order window, display, device. The
// picture tests draw, call present, then read the result through Front, so a drawing step shows up
// only after a present. The GlDisplayTest cases create their own display, since they need either
// no device or a full-screen one, and they clean up by hand.
Q7_MESA_LEAK_SUPPRESSIONS()

namespace platform {
namespace {

struct GlDeviceTest : testing::Test {
  // All three stay null until SetUp fills them. TearDown also runs after a skip or a failed
  // assertion in SetUp, so it tests each pointer before letting go of it.
  SDL_Window* window = nullptr;
  Display* display = nullptr;
  DisplayDevice* device = nullptr;

  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the bodies can use
    // device without a null check.
    if (const std::string why = platform::gltest::StartOffscreenVideo(); !why.empty()) {
      GTEST_SKIP() << why;
    }
    window = SDL_CreateWindow("gl test", 0, 0, 64, 32, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) GTEST_SKIP() << "no OpenGL window: " << SDL_GetError();
    display = CreateGlDisplay();
    ASSERT_NE(display, nullptr);
    PresentParameters p;
    p.backBufferWidth = 64;
    p.backBufferHeight = 32;
    // The tests draw with channels that are either 0 or full, so colours survive the trip through
    // 5, 6 and 5 bits and can be compared exactly.
    p.backBufferFormat = kFmtR5G6B5;
    p.backBufferCount = 1;
    p.windowed = true;
    p.enableAutoDepthStencil = true;
    p.autoDepthStencilFormat = kFmtD24S8;
    p.deviceWindow = window;
    if (display->createDevice(0, kDeviceHal, window, 0x80, p, &device) != kDisplayOk) {
      GTEST_SKIP() << "no OpenGL 3.3 core context: " << SDL_GetError();
    }
  }
  void TearDown() override {
    // Reverse order of creation: the device goes before the display that made it, and the window
    // both were used with goes last.
    if (device) device->release();
    if (display) display->release();
    if (window) SDL_DestroyWindow(window);
  }

  // The presented picture as 0xAARRGGBB words.
  std::vector<uint32_t> Front() {
    DisplaySurface* s = nullptr;
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a vector cannot do. The surface is 32-bit whatever the back buffer's format, so callers
    // compare full colours.
    EXPECT_EQ(device->createImageSurface(64, 32, kFmtA8R8G8B8, &s), kDisplayOk);
    EXPECT_EQ(device->getFrontBuffer(s), kDisplayOk);
    LockedRect lr;
    s->lockRect(&lr, nullptr, kLockReadOnly);
    std::vector<uint32_t> out(64 * 32);
    // Rows are copied one by one because the pitch may be larger than the 256 bytes of a row.
    // Pixel (x, y) ends up at out[y * 64 + x], with row 0 at the top.
    for (int y = 0; y < 32; ++y) std::memcpy(&out[y * 64], lr.bits + y * lr.pitch, 64 * 4);
    s->unlockRect();
    s->release();
    return out;
  }
};

TEST_F(GlDeviceTest, ClearCopyPresentReadBack) {
  const DisplayRect left{0, 0, 32, 32};
  ASSERT_EQ(device->clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0), kDisplayOk);
  // Right and bottom edges are exclusive: column 31 turns red and column 32 keeps the black of the
  // full clear before it.
  ASSERT_EQ(device->clear(1, &left, kClearTarget, 0xFFFF0000, 1.0f, 0), kDisplayOk);

  DisplaySurface* picture = nullptr;
  ASSERT_EQ(device->createImageSurface(4, 2, kFmtR5G6B5, &picture), kDisplayOk);
  // The cast relies on createImageSurface handing out a MemorySurface.
  FillMemoryRect(static_cast<MemorySurface*>(picture), {0, 0, 4, 2}, 0xFF0000FF);
  DisplaySurface* back = nullptr;
  ASSERT_EQ(device->getBackBuffer(0, &back), kDisplayOk);
  // The 4 by 2 picture then covers columns 40 to 43 and rows 3 to 4, so (43, 4) is its last pixel
  // and row 5 is the first below it.
  const DisplayPoint at{40, 3};
  ASSERT_EQ(device->copyRects(picture, nullptr, 0, back, &at), kDisplayOk);
  ASSERT_EQ(device->present(nullptr, nullptr), kDisplayOk);

  const std::vector<uint32_t> front = Front();
  EXPECT_EQ(front[0], 0xFFFF0000u) << "top left: the red clear";
  EXPECT_EQ(front[31 * 64 + 31], 0xFFFF0000u) << "bottom of the red half";
  EXPECT_EQ(front[31 * 64 + 32], 0xFF000000u) << "the right half stays black";
  EXPECT_EQ(front[3 * 64 + 40], 0xFF0000FFu) << "the copied picture, row 3 from the top";
  EXPECT_EQ(front[4 * 64 + 43], 0xFF0000FFu);
  EXPECT_EQ(front[5 * 64 + 40], 0xFF000000u) << "below the picture";

  // A locked back buffer holds what the GPU drew, in the buffer's format.
  LockedRect lr;
  // Flags are 0, not kLockReadOnly as in Front, because a pixel is written through this lock
  // further down.
  ASSERT_EQ(back->lockRect(&lr, nullptr, 0), kDisplayOk);
  SurfaceDesc d;
  back->getDesc(&d);
  EXPECT_EQ(static_cast<uint32_t>(lr.pitch), d.size / d.height);
  // Two bytes per pixel: full red is the top five bits, 0xF800, and full blue the low five,
  // 0x001F.
  EXPECT_EQ(LoadPixel(lr.bits, 2), 0xF800u);
  EXPECT_EQ(LoadPixel(lr.bits + 3 * lr.pitch + 40 * 2, 2), 0x001Fu);
  StorePixel(lr.bits + 10 * lr.pitch + 50 * 2, 2, 0x07E0);  // green, written by hand
  back->unlockRect();
  // The hand-written pixel has to be unlocked and presented before Front can see it; 0x07E0 sets
  // all six green bits and so reads back as 0xFF00FF00.
  ASSERT_EQ(device->present(nullptr, nullptr), kDisplayOk);
  EXPECT_EQ(Front()[10 * 64 + 50], 0xFF00FF00u);
  back->release();
  picture->release();
}

TEST_F(GlDeviceTest, ClearStaysInsideTheViewport) {
  // Covers columns 16 to 23 and rows 8 to 15. The rows are off centre on purpose of the check
  // below: counted from the bottom they would be 16 to 23, and the test would fail.
  ASSERT_EQ(device->setViewport({16, 8, 8, 8, 0, 1}), kDisplayOk);
  ASSERT_EQ(device->clear(0, nullptr, kClearTarget, 0xFFFFFFFF, 1.0f, 0), kDisplayOk);
  ASSERT_EQ(device->present(nullptr, nullptr), kDisplayOk);
  const std::vector<uint32_t> front = Front();
  EXPECT_EQ(front[8 * 64 + 16], 0xFFFFFFFFu);
  EXPECT_EQ(front[15 * 64 + 23], 0xFFFFFFFFu);
  // Nothing cleared the rest of the picture in this test, so this also expects a new device's
  // buffer to read as opaque black.
  EXPECT_EQ(front[16 * 64 + 16], 0xFF000000u);
  EXPECT_EQ(front[8 * 64 + 24], 0xFF000000u);
  // 60 + 8 = 68 passes the 64-pixel width, so the viewport is refused rather than clipped.
  EXPECT_EQ(device->setViewport({60, 0, 8, 8, 0, 1}), kErrInvalidCall);
}

TEST_F(GlDeviceTest, TexturesAndLocks) {
  DisplayTexture* t = nullptr;
  ASSERT_EQ(device->createTexture(256, 256, 0, 0, kFmtA8R8G8B8, kPoolManaged, &t), kDisplayOk);
  // A level count of 0 asks for the whole chain: 256, 128, 64 and so on down to 1 makes nine
  // levels.
  EXPECT_EQ(t->getLevelCount(), 9u);
  LockedRect lr;
  ASSERT_EQ(t->lockRect(0, &lr, nullptr, 0), kDisplayOk);
  SurfaceDesc d;
  t->getLevelDesc(0, &d);
  EXPECT_EQ(static_cast<uint32_t>(lr.pitch), d.size / d.height);
  // 256 pixels of 4 bytes, with no padding between rows.
  EXPECT_EQ(lr.pitch, 1024);
  t->unlockRect(0);
  t->release();
  EXPECT_NE(device->createTexture(256, 256, 1, 0, kFmtP8, kPoolManaged, &t), kDisplayOk)
      << "no palettized textures on OpenGL";
  // The refused texture must not leave the device in a failed state.
  EXPECT_EQ(device->testCooperativeLevel(), kDisplayOk);
}

TEST(GlDisplayTest, AdaptersAndModes) {
  // The last argument 0 keeps a driver already chosen in the environment.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  Display* display = CreateGlDisplay();
  if (!display) GTEST_SKIP() << "no SDL video: " << SDL_GetError();
  ASSERT_GE(display->getAdapterCount(), 1u);
  DisplayMode desk;
  ASSERT_EQ(display->getAdapterDisplayMode(0, &desk), kDisplayOk);
  EXPECT_EQ(desk.format, kFmtX8R8G8B8);
  // At least two, because modes 0 and 1 are read below as a pair of equal width whose second entry
  // is the 16-bit one.
  ASSERT_GE(display->getAdapterModeCount(0), 2u);
  DisplayMode a, b;
  display->enumAdapterModes(0, 0, &a);
  display->enumAdapterModes(0, 1, &b);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(b.format, kFmtR5G6B5) << "every mode is offered at 16 bits too";
  EXPECT_EQ(display->checkDeviceFormat(0, kDeviceHal, kFmtX8R8G8B8, 0, kResourceTexture, kFmtP8),
            kErrNotAvailable);
  display->release();
}

// A display that cannot switch to the usual game sizes still offers them
// (they show scaled at the desktop's size), each once and at both depths.
TEST(GlDisplayTest, TheUsualGameSizesAreOfferedBesideTheDisplaysOwnModes) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  Display* display = CreateGlDisplay();
  if (!display) GTEST_SKIP() << "no SDL video: " << SDL_GetError();
  struct Size {
    uint32_t width, height;
  };
  for (const Size size : {Size{640, 480}, Size{800, 600}, Size{1024, 768}}) {
    // Counting over the whole list catches both a missing size, which gives 0, and one listed
    // twice, which gives 2.
    int deep = 0, shallow = 0;
    for (uint32_t i = 0; i < display->getAdapterModeCount(0); ++i) {
      DisplayMode m;
      ASSERT_EQ(display->enumAdapterModes(0, i, &m), kDisplayOk);
      if (m.width != size.width || m.height != size.height) continue;
      deep += m.format == kFmtX8R8G8B8 ? 1 : 0;
      shallow += m.format == kFmtR5G6B5 ? 1 : 0;
    }
    EXPECT_EQ(deep, 1) << size.width << "x" << size.height;
    EXPECT_EQ(shallow, 1) << size.width << "x" << size.height;
  }
  DisplayMode past;
  // Valid indices end at the count minus one, so the count itself is the first that must be
  // refused.
  EXPECT_EQ(display->enumAdapterModes(0, display->getAdapterModeCount(0), &past), kErrInvalidCall);
  display->release();
}

// While a full-screen device is on the adapter, the adapter's display mode
// is the device's (a screenshot of the front buffer takes that size); the
// desktop's again once it is gone.
TEST(GlDisplayTest, AFullScreenDeviceGivesTheAdapterItsMode) {
  if (const std::string why = platform::gltest::StartOffscreenVideo(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  SDL_Window* window =
      SDL_CreateWindow("full screen", 0, 0, 64, 32, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window) GTEST_SKIP() << "no OpenGL window: " << SDL_GetError();
  Display* display = CreateGlDisplay();
  ASSERT_NE(display, nullptr);
  DisplayMode desktop;
  ASSERT_EQ(display->getAdapterDisplayMode(0, &desktop), kDisplayOk);
  PresentParameters p;
  // Picks a size that differs from the desktop's: 640 by 480 if that is 800 wide, otherwise 800 by
  // 600. With equal sizes the checks would pass even if the adapter never changed its mode.
  p.backBufferWidth = desktop.width == 800 ? 640 : 800;
  p.backBufferHeight = desktop.width == 800 ? 480 : 600;
  p.backBufferFormat = kFmtX8R8G8B8;
  p.backBufferCount = 1;
  p.windowed = false;
  p.deviceWindow = window;
  DisplayDevice* device = nullptr;
  if (display->createDevice(0, kDeviceHal, window, 0x80, p, &device) != kDisplayOk) {
    // There is no fixture here to tidy up, and GTEST_SKIP returns at once, so the display and
    // window are let go first.
    display->release();
    SDL_DestroyWindow(window);
    GTEST_SKIP() << "no OpenGL 3.3 core context: " << SDL_GetError();
  }
  DisplayMode shown, ofDevice;
  ASSERT_EQ(display->getAdapterDisplayMode(0, &shown), kDisplayOk);
  EXPECT_EQ(shown.width, p.backBufferWidth);
  EXPECT_EQ(shown.height, p.backBufferHeight);
  ASSERT_EQ(device->getDisplayMode(&ofDevice), kDisplayOk);
  EXPECT_EQ(ofDevice.width, p.backBufferWidth);
  // Only the device is released here; the display must outlive it to be asked for its mode once
  // more.
  device->release();
  DisplayMode after;
  ASSERT_EQ(display->getAdapterDisplayMode(0, &after), kDisplayOk);
  EXPECT_EQ(after.width, desktop.width) << "the desktop's mode once the device is gone";
  EXPECT_EQ(after.height, desktop.height);
  display->release();
  SDL_DestroyWindow(window);
}

}  // namespace
}  // namespace platform
