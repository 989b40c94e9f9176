/*
 * Drives the in-memory display through its public calls and judges it by result codes, log lines
 * and the pixels read back. The fixture gives each of its tests a fresh display with one adapter
 * and a windowed 64x32 R5G6B5 device; a test that needs the test controls casts the display and
 * asks for the device made last. Surfaces and textures are reference counted, so a test releases
 * what it creates, and pixels are touched only between a lock and its unlock. The last test builds
 * its own display, since it needs creation to fail.
 */
#include "platform/display_recording.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The display and device log into the recorder through a pointer, so the recorder must outlive
// both. TearDown releases them before the fixture's members are destroyed.
struct RecordingDeviceTest : testing::Test {
  Recorder recorder;
  RecordingDisplay* display = nullptr;
  DisplayDevice* device = nullptr;

  void SetUp() override {
    display = new RecordingDisplay({StandardRecordingAdapter("Test adapter", 1024, 768)}, &recorder);
    PresentParameters p;
    p.backBufferWidth = 64;
    p.backBufferHeight = 32;
    p.backBufferFormat = kFmtR5G6B5;
    p.backBufferCount = 1;
    p.windowed = true;
    // If this assertion fails, gtest skips the test body but still runs TearDown, which is why the
    // device pointer is checked there.
    ASSERT_EQ(display->createDevice(0, kDeviceHal, nullptr, 0x80, p, &device), kDisplayOk);
  }
  void TearDown() override {
    // The device keeps a plain pointer to its display, so it is released while the display still
    // exists.
    if (device) device->release();
    display->release();
  }
};

// A level count of 0 asks for every level down to 1x1. 256 halves eight times to reach 1, so the
// levels are 0 to 8 and level 9 is refused.
TEST_F(RecordingDeviceTest, MipmappedTextureHasTheWholeChain) {
  DisplayTexture* t = nullptr;
  ASSERT_EQ(device->createTexture(256, 256, 0, 0, kFmtA8R8G8B8, kPoolManaged, &t), kDisplayOk);
  EXPECT_EQ(t->getLevelCount(), 9u) << "256, 128, ..., 1";
  SurfaceDesc d;
  ASSERT_EQ(t->getLevelDesc(8, &d), kDisplayOk);
  EXPECT_EQ(d.width, 1u);
  EXPECT_EQ(t->getLevelDesc(9, &d), kErrInvalidCall);
  t->release();

  // An explicit count is kept as given, even though this size has room for a longer chain.
  ASSERT_EQ(device->createTexture(256, 64, 1, 0, kFmtA8R8G8B8, kPoolManaged, &t), kDisplayOk);
  EXPECT_EQ(t->getLevelCount(), 1u);
  t->release();
}

// Callers may work out the pitch from the surface description, so both must agree. The pitch may
// include padding: a row of 17 two-byte pixels needs 34 bytes, and the test only asks for at least
// that.
TEST_F(RecordingDeviceTest, LockPitchIsSizeOverHeight) {
  struct Case {
    uint32_t width, height;
    DisplayFormat format;
  };
  for (const Case& c : {Case{17, 5, kFmtR5G6B5}, Case{3, 3, kFmtA8R8G8B8}, Case{640, 480, kFmtX8R8G8B8}}) {
    DisplaySurface* s = nullptr;
    ASSERT_EQ(device->createImageSurface(c.width, c.height, c.format, &s), kDisplayOk);
    SurfaceDesc d;
    s->getDesc(&d);
    LockedRect lr;
    ASSERT_EQ(s->lockRect(&lr, nullptr, 0), kDisplayOk);
    EXPECT_EQ(static_cast<uint32_t>(lr.pitch), d.size / d.height) << c.width << "x" << c.height;
    EXPECT_GE(static_cast<uint32_t>(lr.pitch), c.width * FormatBytesPerPixel(c.format));
    EXPECT_EQ(s->lockRect(&lr, nullptr, 0), kErrInvalidCall) << "a locked surface is not locked twice";
    s->unlockRect();
    s->release();
  }
}

TEST_F(RecordingDeviceTest, LockOutsideTheSurfaceFails) {
  DisplaySurface* s = nullptr;
  ASSERT_EQ(device->createImageSurface(8, 8, kFmtR5G6B5, &s), kDisplayOk);
  LockedRect lr;
  // Right and bottom are exclusive, so on an 8x8 surface 8 is the largest legal edge and 9 is one
  // column too far.
  const DisplayRect bad{4, 4, 9, 8};
  EXPECT_EQ(s->lockRect(&lr, &bad, 0), kErrInvalidCall);
  EXPECT_EQ(lr.bits, nullptr);
  // Left equals right, so the rectangle has no width; it is refused even though it lies inside the
  // surface.
  const DisplayRect empty{4, 4, 4, 8};
  EXPECT_EQ(s->lockRect(&lr, &empty, 0), kErrInvalidCall);
  s->release();
}

// Walks the device through its states: working, lost, not reset, working again. Present fails
// while the device is lost, and reset is accepted only once allowReset() has moved it on.
TEST_F(RecordingDeviceTest, LossThenReset) {
  auto* rec = static_cast<RecordingDisplay*>(display)->device();
  EXPECT_EQ(device->present(nullptr, nullptr), kDisplayOk);
  rec->loseDevice();
  EXPECT_EQ(device->present(nullptr, nullptr), kErrDeviceLost);
  EXPECT_EQ(device->testCooperativeLevel(), kErrDeviceLost);
  // A copy, because presentParameters() returns a reference to the device's own member and the
  // same values are handed back to reset().
  PresentParameters p = rec->presentParameters();
  EXPECT_NE(device->reset(p), kDisplayOk) << "a device still lost cannot be reset";
  rec->allowReset();
  EXPECT_EQ(device->testCooperativeLevel(), kErrDeviceNotReset);
  EXPECT_EQ(device->reset(p), kDisplayOk);
  EXPECT_EQ(device->testCooperativeLevel(), kDisplayOk);
  EXPECT_EQ(device->present(nullptr, nullptr), kDisplayOk);
}

TEST_F(RecordingDeviceTest, ClearIsLimitedToTheViewportAndPresentShowsIt) {
  // The viewport covers x 8 to 23 and y 4 to 11. The front buffer is indexed as y * 64 + x, so the
  // three samples below are the first pixel inside, its left neighbour and the first row
  // underneath.
  ASSERT_EQ(device->setViewport({8, 4, 16, 8, 0, 1}), kDisplayOk);
  ASSERT_EQ(device->clear(0, nullptr, kClearTarget, 0xFFFF0000, 1.0f, 0), kDisplayOk);
  ASSERT_EQ(device->present(nullptr, nullptr), kDisplayOk);
  auto* rec = static_cast<RecordingDisplay*>(display)->device();
  EXPECT_EQ(rec->frontBuffer()[4 * 64 + 8], 0xFFFF0000u) << "inside the viewport";
  // The 16-bit back buffer has no alpha, yet untouched pixels are expected as opaque black in the
  // presented picture.
  EXPECT_EQ(rec->frontBuffer()[4 * 64 + 7], 0xFF000000u) << "left of the viewport";
  EXPECT_EQ(rec->frontBuffer()[12 * 64 + 8], 0xFF000000u) << "below the viewport";
  // 60 + 16 is 76, past the 64-pixel target; the viewport is refused, not clipped.
  EXPECT_EQ(device->setViewport({60, 0, 16, 8, 0, 1}), kErrInvalidCall)
      << "a viewport outside the target is refused";
}

// A fill covers its rectangle exactly, in every pixel size: the pixel
// values are the format's own packing of 0xFF123456.
TEST_F(RecordingDeviceTest, FillsCoverTheirRectangleExactly) {
  struct Case {
    DisplayFormat format;
    int bytes;
    // For R5G6B5 the parts are 2 << 11, 13 << 5 and 10, which together make 0x11AA.
    uint32_t pixel;
  } cases[] = {
      {kFmtR5G6B5, 2, (0x12u >> 3) << 11 | (0x34u >> 2) << 5 | 0x56u >> 3},
      {kFmtR8G8B8, 3, 0x123456u},
      {kFmtA8R8G8B8, 4, 0xFF123456u},
  };
  // Covers x 2 to 6 and y 1 to 3, 15 of the 45 pixels. With three-byte pixels a row starts at byte
  // 6, so the fill cannot count on four-byte alignment.
  const DisplayRect rect{2, 1, 7, 4};  // left, top, right, bottom
  for (const Case& c : cases) {
    DisplaySurface* surface = nullptr;
    ASSERT_EQ(device->createImageSurface(9, 5, c.format, &surface), kDisplayOk);
    FillMemoryRect(static_cast<MemorySurface*>(surface), rect, 0xFF123456u);
    LockedRect lr;
    ASSERT_EQ(surface->lockRect(&lr, nullptr, kLockReadOnly), kDisplayOk);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 9; ++x) {
        const bool inside = x >= 2 && x < 7 && y >= 1 && y < 4;
        // Pixels outside must read 0, so this also relies on a new image surface starting out
        // zeroed.
        EXPECT_EQ(LoadPixel(lr.bits + y * lr.pitch + x * c.bytes, c.bytes), inside ? c.pixel : 0u)
            << c.bytes << "-byte pixel at " << x << "," << y;
      }
    }
    surface->unlockRect();
    surface->release();
  }
}

TEST_F(RecordingDeviceTest, CopyRectsChecksBothSurfaces) {
  DisplaySurface* a = nullptr;
  DisplaySurface* b = nullptr;
  ASSERT_EQ(device->createImageSurface(8, 8, kFmtR5G6B5, &a), kDisplayOk);
  ASSERT_EQ(device->createImageSurface(4, 4, kFmtR5G6B5, &b), kDisplayOk);
  LockedRect lr;
  a->lockRect(&lr, nullptr, 0);
  // Writes pixel (2,2) one byte at a time, low byte first, so it reads back as 0x1234.
  lr.bits[2 * lr.pitch + 2 * 2] = 0x34;
  lr.bits[2 * lr.pitch + 2 * 2 + 1] = 0x12;
  a->unlockRect();
  const DisplayRect r{2, 2, 4, 4};
  // The 2x2 source block lands on x and y 1 to 2 of the 4x4 destination. Its first pixel is then
  // one row down and two bytes in, where the check below reads.
  const DisplayPoint at{1, 1};
  ASSERT_EQ(device->copyRects(a, &r, 1, b, &at), kDisplayOk);
  b->lockRect(&lr, nullptr, kLockReadOnly);
  EXPECT_EQ(LoadPixel(lr.bits + lr.pitch + 2, 2), 0x1234u);
  b->unlockRect();
  // From (3,3) the block would end at 5 on a surface of 4. Nothing is clipped to make it fit.
  const DisplayPoint off{3, 3};
  EXPECT_EQ(device->copyRects(a, &r, 1, b, &off), kErrInvalidCall)
      << "a destination running off the surface is refused";
  a->release();
  b->release();
}

TEST_F(RecordingDeviceTest, StretchFiltersBetweenFormats) {
  DisplaySurface* a = nullptr;
  DisplaySurface* b = nullptr;
  ASSERT_EQ(device->createImageSurface(2, 1, kFmtA8R8G8B8, &a), kDisplayOk);
  ASSERT_EQ(device->createImageSurface(4, 2, kFmtR5G6B5, &b), kDisplayOk);
  LockedRect lr;
  a->lockRect(&lr, nullptr, 0);
  // Both source pixels are the same red, so filtering cannot change the colour and the result
  // shows the format conversion alone: full red becomes 0xF800.
  StorePixel(lr.bits, 4, 0xFFFF0000);
  StorePixel(lr.bits + 4, 4, 0xFFFF0000);
  a->unlockRect();
  ASSERT_EQ(LoadSurfaceFromSurface(b, nullptr, a, nullptr), kDisplayOk);
  b->lockRect(&lr, nullptr, kLockReadOnly);
  EXPECT_EQ(LoadPixel(lr.bits + lr.pitch + 6, 2), 0xF800u);
  b->unlockRect();
  // A surface cannot be stretched onto itself.
  EXPECT_EQ(LoadSurfaceFromSurface(b, nullptr, b, nullptr), kErrInvalidCall);
  a->release();
  b->release();
}

// Stretches are remembered with the pixels they came from, so a stretch of
// the same source again is only a copy; a source changed in one pixel, or
// a destination of another format, must be filtered anew. A 2 x 1 source
// stretched onto 4 x 2: the outer destination columns sample only the
// source pixel on their side (bilinear at texel centres), whatever the
// other holds.
TEST_F(RecordingDeviceTest, ARepeatedStretchSeesItsSourceChange) {
  struct Step {
    uint32_t left, right;  // the source's two pixels, 0xAARRGGBB
    DisplayFormat format;  // the destination's
    uint32_t wantLeft, wantRight;
  };
  const uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;
  // Steps 1 and 3 repeat the one before them. Step 4 changes only the right pixel, steps 5 and 6
  // only the destination format, and step 7 only the left pixel compared with step 5. Step 8
  // returns to the first case after all the others. X8R8G8B8 results are expected with a zero top
  // byte.
  const Step steps[] = {
      {red, red, kFmtR5G6B5, 0xF800, 0xF800},
      {red, red, kFmtR5G6B5, 0xF800, 0xF800},
      {red, blue, kFmtR5G6B5, 0xF800, 0x001F},
      {red, blue, kFmtR5G6B5, 0xF800, 0x001F},
      {red, green, kFmtR5G6B5, 0xF800, 0x07E0},
      {red, green, kFmtA8R8G8B8, red, green},
      {red, green, kFmtX8R8G8B8, 0x00FF0000, 0x0000FF00},
      {blue, green, kFmtA8R8G8B8, blue, green},
      {red, red, kFmtR5G6B5, 0xF800, 0xF800},
  };
  DisplaySurface* a = nullptr;
  // One source surface serves all steps while the destination is new each time, so a remembered
  // stretch has to notice changed pixels in a surface it has already seen.
  ASSERT_EQ(device->createImageSurface(2, 1, kFmtA8R8G8B8, &a), kDisplayOk);
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "step " << n++);
    DisplaySurface* b = nullptr;
    ASSERT_EQ(device->createImageSurface(4, 2, step.format, &b), kDisplayOk);
    const int bpp = FormatBytesPerPixel(step.format);
    LockedRect lr;
    a->lockRect(&lr, nullptr, 0);
    StorePixel(lr.bits, 4, step.left);
    StorePixel(lr.bits + 4, 4, step.right);
    a->unlockRect();
    ASSERT_EQ(LoadSurfaceFromSurface(b, nullptr, a, nullptr), kDisplayOk);
    b->lockRect(&lr, nullptr, kLockReadOnly);
    // Destination centres fall at 0.25, 0.75, 1.25 and 1.75 in source pixels, whose own centres
    // are 0.5 and 1.5. Columns 0 and 3 lie beyond those and take one pixel unmixed; columns 1 and
    // 2 are blends and are not checked.
    for (int y = 0; y < 2; ++y) {
      EXPECT_EQ(LoadPixel(lr.bits + y * lr.pitch, bpp), step.wantLeft);
      EXPECT_EQ(LoadPixel(lr.bits + y * lr.pitch + 3 * bpp, bpp), step.wantRight);
    }
    b->unlockRect();
    b->release();
  }
  a->release();
}

TEST(RecordingDisplayTest, RefusesWhatTheAdapterLacks) {
  Recorder recorder;
  RecordingAdapter a = StandardRecordingAdapter("x", 800, 600);
  auto* display = new RecordingDisplay({a}, &recorder);
  // Palettised textures are not among the standard adapter's formats.
  EXPECT_EQ(display->checkDeviceFormat(0, kDeviceHal, kFmtX8R8G8B8, 0, kResourceTexture, kFmtP8),
            kErrNotAvailable);
  EXPECT_EQ(display->checkDeviceFormat(0, kDeviceHal, kFmtX8R8G8B8, kUsageDepthStencil,
                                       kResourceSurface, kFmtD24S8),
            kDisplayOk);
  DeviceCaps caps;
  EXPECT_EQ(display->getDeviceCaps(1, kDeviceHal, &caps), kErrNotAvailable) << "no second adapter";
  DisplayDevice* device = nullptr;
  recorder.failCreateDevice = true;
  PresentParameters p;
  p.backBufferWidth = 8;
  p.backBufferHeight = 8;
  p.backBufferFormat = kFmtR5G6B5;
  EXPECT_NE(display->createDevice(0, kDeviceHal, nullptr, 0x20, p, &device), kDisplayOk);
  EXPECT_EQ(device, nullptr);
  // A refused creation is still logged, exactly once, and leaves the caller's pointer null. With
  // no device made, only the display needs releasing.
  EXPECT_EQ(recorder.count("CreateDevice"), 1);
  display->release();
}

}  // namespace
}  // namespace platform
