#include "gfx2d/ebm_device.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gfx2d/picture.h"
#include "gfx2d/recording_display_fixture.h"
#include "picture_writer.h"

namespace gfx2d {
namespace {

using namespace platform;

using EbmDeviceTest = RecordingScreenTest;

uint32_t Pixel(const Ebm* e, int x, int y) {
  uint32_t v = 0;
  std::memcpy(&v, e->pixels + y * e->pitch + x * e->bytesPerPixel, e->bytesPerPixel);
  return v;
}

TEST_F(EbmDeviceTest, PureRedInR5G6B5) {
  ASSERT_EQ(Open(16), &screen);
  Ebm* e = EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask, 8, 8, 16);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(RgbToDeviceColor(e, 0xFF0000), 0xF800u);
  EXPECT_EQ(RgbToDeviceColor(e, 0x00FF00), 0x07E0u);
  EXPECT_EQ(RgbToDeviceColor(e, 0x0000FF), 0x001Fu);
  EXPECT_EQ(RgbToDeviceColor(screen.videoEbm, 0xFFFFFF), 0xFFFFu);
  Ebm memory{};
  EXPECT_EQ(RgbToDeviceColor(&memory, 0x123456), 0x123456u) << "no surface: unchanged";
  EbmFree(ctx, e);
}

TEST_F(EbmDeviceTest, MipmappedTextureLevelsAreFilledFromAbove) {
  ASSERT_EQ(Open(16), &screen);
  Ebm* e = EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask | kEbmTexture | kEbmMipmapped |
                           kEbmAlphaTextureFormat,
                  256, 256, 32);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->surface->texture, nullptr);
  EXPECT_EQ(e->surface->texture->getLevelCount(), 9u);
  EXPECT_EQ(e->pitch, 1024) << "the lock pitch of level 0";
  // A checkerboard of black and white averages to grey on every level.
  ASSERT_EQ(EbmLock(ctx, e, nullptr), 1);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      const uint32_t c = ((x + y) & 1) ? 0xFFFFFFFF : 0xFF000000;
      std::memcpy(e->pixels + y * e->pitch + x * 4, &c, 4);
    }
  }
  EbmUnlock(ctx, e, nullptr);
  EbmFillMipLevels(ctx, e);
  for (uint32_t level : {1u, 8u}) {
    LockedRect lr;
    ASSERT_EQ(e->surface->texture->lockRect(level, &lr, nullptr, kLockReadOnly), kDisplayOk);
    uint32_t c;
    std::memcpy(&c, lr.bits, 4);
    EXPECT_EQ(c, 0xFF808080u) << "level " << level;
    e->surface->texture->unlockRect(level);
  }
  EbmFree(ctx, e);
}

TEST_F(EbmDeviceTest, MemoryPixelsMoveIntoTheTexture) {
  ASSERT_EQ(Open(16), &screen);
  Ebm* e = EbmNew(ctx, kEbmChunky | kEbmNoMask, 4, 4, 24);
  ASSERT_NE(e, nullptr);
  e->pixels[0] = 0x00;  // blue, green, red
  e->pixels[1] = 0x00;
  e->pixels[2] = 0xFF;
  e->flags |= kEbmDevice | kEbmTexture;
  Ebm* moved = reinterpret_cast<Ebm*>(1);
  ASSERT_EQ(EbmCreateSurface(ctx, e, &moved), 1);
  EXPECT_EQ(moved, nullptr) << "a bitmap never moves";
  EXPECT_EQ(e->pixels, nullptr);
  EXPECT_EQ(e->depth, 32) << "the opaque texture format of the device";
  ASSERT_EQ(EbmLock(ctx, e, nullptr), 1);
  EXPECT_EQ(Pixel(e, 0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(Pixel(e, 1, 0) & 0xFFFFFF, 0u);
  EbmUnlock(ctx, e, nullptr);
  EbmFree(ctx, e);
}

TEST_F(EbmDeviceTest, SixteenBitPixelsConvertThroughTheScreenLayout) {
  ASSERT_EQ(Open(16), &screen);
  Ebm* e = EbmNew(ctx, kEbmChunky | kEbmNoMask, 2, 1, 16);
  ASSERT_NE(e, nullptr);
  const uint16_t red = 0xF800;  // in the screen's R5G6B5
  std::memcpy(e->pixels, &red, 2);
  e->flags |= kEbmDevice | kEbmTexture;
  ASSERT_EQ(EbmCreateSurface(ctx, e, nullptr), 1);
  ASSERT_EQ(EbmLock(ctx, e, nullptr), 1);
  EXPECT_EQ(Pixel(e, 0, 0) & 0xFFFFFF, 0xFF0000u);
  EbmUnlock(ctx, e, nullptr);
  EbmFree(ctx, e);
}

TEST_F(EbmDeviceTest, TexturesFromPictureBytes) {
  ASSERT_EQ(Open(16), &screen);
  const uint32_t flags = kEbmChunky | kEbmDevice | kEbmNoMask | kEbmTexture;
  pictures::TgaPicture tga;
  tga.width = 4;
  tga.height = 2;
  tga.pixels = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0, 0, 0, 0x808080};
  const pictures::Bytes tgaBytes = pictures::WriteTga(tga);
  Ebm* t = DecodeTga(ctx, tgaBytes, flags);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->surface, nullptr);
  EXPECT_NE(t->surface->texture, nullptr);
  ASSERT_EQ(EbmLock(ctx, t, nullptr), 1);
  EXPECT_EQ(Pixel(t, 0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(Pixel(t, 2, 0) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(Pixel(t, 3, 1) & 0xFFFFFF, 0x808080u);
  EbmUnlock(ctx, t, nullptr);
  EbmFree(ctx, t);

  const pictures::Bytes jpegBytes = pictures::WriteJpeg(16, 16, std::vector<uint32_t>(256, 0xFF0000));
  Ebm* j = DecodeJpeg(ctx, flags, jpegBytes);
  ASSERT_NE(j, nullptr);
  EXPECT_NE(j->surface->texture, nullptr);
  ASSERT_EQ(EbmLock(ctx, j, nullptr), 1);
  const uint32_t c = Pixel(j, 8, 8);
  EXPECT_GE((c >> 16) & 0xFF, 0xF0u) << std::hex << c;
  EXPECT_LE(c & 0xFF, 0x10u) << std::hex << c;
  EbmUnlock(ctx, j, nullptr);
  EbmFree(ctx, j);
}

TEST_F(EbmDeviceTest, LockingRules) {
  ASSERT_EQ(Open(16), &screen);
  Ebm* device = EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask, 8, 8, 16);
  Ebm* memory = EbmNew(ctx, kEbmChunky | kEbmNoMask, 8, 8, 16);
  ASSERT_NE(device, nullptr);
  ASSERT_NE(memory, nullptr);
  recorder.clear();
  ASSERT_EQ(EbmLock(ctx, device, nullptr), 1);
  EXPECT_NE(device->pixels, nullptr);
  EXPECT_EQ(EbmLock(ctx, device, nullptr), 1) << "a locked bitmap still yields 1";
  EXPECT_EQ(recorder.count("LockRect"), 1) << "and is not locked again";
  EbmUnlock(ctx, device, nullptr);
  EXPECT_EQ(device->pixels, nullptr);

  EXPECT_EQ(EbmLock(ctx, device, memory), 0) << "a memory source takes the software path";
  EbmUnlock(ctx, device, memory);

  recorder.lockFailure = kErrDeviceLost;
  recorder.lockFailures = 1;
  EXPECT_EQ(EbmLock(ctx, device, nullptr), 2);
  EXPECT_EQ(device->pixels, nullptr);
  EbmFree(ctx, device);
  EbmFree(ctx, memory);
}

TEST_F(EbmDeviceTest, LockRetriesAreBounded) {
  ASSERT_EQ(Open(16), &screen);
  int32_t pitch = -1;
  recorder.lockFailure = kErrInvalidCall;
  recorder.lockFailures = 3;
  EXPECT_NE(SurfaceLockRetry(video.backBuffer, kLockNoSysLock, &pitch), nullptr)
      << "a busy surface is tried again";
  EXPECT_EQ(pitch, 1280);
  video.backBuffer->unlockRect();

  recorder.lockFailures = 1000000;
  recorder.clear();
  EXPECT_EQ(SurfaceLockRetry(video.backBuffer, kLockNoSysLock, &pitch), nullptr)
      << "a surface that stays busy is given up";
  EXPECT_EQ(recorder.count("LockRect"), kLockRetries + 1);
  recorder.lockFailures = 1;
  recorder.clear();
  EXPECT_EQ(SurfaceLockRetry(video.backBuffer, 0, &pitch), nullptr)
      << "without NOSYSLOCK there is no retry";
  EXPECT_EQ(recorder.count("LockRect"), 1);
  recorder.lockFailures = 0;
}

TEST_F(EbmDeviceTest, FillsAndClears) {
  ASSERT_EQ(Open(16), &screen);
  recorder.clear();
  EbmFillRect(ctx, screen.videoEbm, 2, 3, 4, 5, 0xFF0000);
  EXPECT_EQ(recorder.count("Clear(1, [2,3,6,8], 0x1, 0xFFFF0000"), 1)
      << "the back buffer is cleared with the colour as it was given";

  Ebm* e = EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask, 8, 8, 16);
  ASSERT_NE(e, nullptr);
  EbmFillRect(ctx, e, -2, -2, 4, 4, 0xFF0000);  // clipped to 2x2
  ASSERT_EQ(EbmLock(ctx, e, nullptr), 1);
  EXPECT_EQ(Pixel(e, 1, 1), 0xF800u);
  EXPECT_EQ(Pixel(e, 2, 2), 0u);
  EbmUnlock(ctx, e, nullptr);

  Ebm* src = EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask, 8, 8, 16);
  ClearNodeRect(ctx, src, e, 0, 0, 0, 0, 1, 1);
  ClearNodeRect(ctx, src, e, 0, 0, 7, 7, 2, 2);  // runs off the destination: nothing
  ASSERT_EQ(EbmLock(ctx, e, nullptr), 1);
  EXPECT_EQ(Pixel(e, 0, 0), 0u);
  EXPECT_EQ(Pixel(e, 1, 0), 0xF800u);
  EbmUnlock(ctx, e, nullptr);
  recorder.clear();
  ClearNodeRect(ctx, src, screen.videoEbm, 0, 0, 0, 0, 1, 1);
  EXPECT_EQ(recorder.count("Clear(0, null, 0x3, 0xFF000000, 1, 0)"), 1);
  EbmFree(ctx, src);
  EbmFree(ctx, e);
}

TEST_F(EbmDeviceTest, StretchAndUpdateTexture) {
  ASSERT_EQ(Open(16), &screen);
  Ebm* small = EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask, 2, 2, 16);
  Ebm* big = EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask, 8, 8, 16);
  EbmFillRect(ctx, small, 0, 0, 2, 2, 0x0000FF);
  ASSERT_EQ(EbmStretchRect(ctx, big, small, 0, 0, 2, 2, 0, 0, 8, 8), kDisplayOk);
  ASSERT_EQ(EbmLock(ctx, big, nullptr), 1);
  EXPECT_EQ(Pixel(big, 7, 7), 0x1Fu);
  EbmUnlock(ctx, big, nullptr);
  EXPECT_EQ(EbmStretchRect(ctx, big, small, 0, 0, 3, 2, 0, 0, 8, 8), kErrInvalidCall);

  const uint32_t tex = kEbmChunky | kEbmDevice | kEbmNoMask | kEbmTexture;
  Ebm* a = EbmNew(ctx, tex, 4, 4, 32);
  Ebm* b = EbmNew(ctx, tex, 4, 4, 32);
  EbmFillRect(ctx, a, 0, 0, 4, 4, 0x123456);
  EXPECT_EQ(EbmUpdateTexture(ctx, a, b), 1);
  ASSERT_EQ(EbmLock(ctx, b, nullptr), 1);
  EXPECT_EQ(Pixel(b, 3, 3) & 0xFFFFFF, 0x123456u);
  EbmUnlock(ctx, b, nullptr);
  EXPECT_EQ(EbmUpdateTexture(ctx, a, small), 0) << "an image surface is no texture";
  for (Ebm* e : {small, big, a, b}) EbmFree(ctx, e);
}

TEST_F(EbmDeviceTest, DevicePaletteGreyRampWithoutBitmap) {
  ASSERT_EQ(Open(16), &screen);
  SetDevicePalette(ctx, nullptr);
  EXPECT_EQ(device()->palette()[200].green, 200);
  EXPECT_EQ(recorder.count("SetCurrentTexturePalette(0)"), 1);
}

TEST_F(EbmDeviceTest, RefusedTextureLeavesNothing) {
  ASSERT_EQ(Open(16), &screen);
  EXPECT_EQ(EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask | kEbmTexture, 8192, 8, 32), nullptr)
      << "wider than the device's textures";
  Ebm* e = EbmNew(ctx, kEbmChunky | kEbmNoMask, 4, 4, 8);
  ASSERT_NE(e, nullptr);
  uint8_t* pixels = e->pixels;
  e->flags |= kEbmDevice | kEbmTexture;
  recorder.clear();
  EXPECT_EQ(EbmCreateSurface(ctx, e, nullptr), 0) << "palette indexes do not fill a 32-bit texture";
  EXPECT_EQ(recorder.count("Release(texture)"), 1);
  EXPECT_EQ(e->pixels, pixels) << "a failed move keeps the memory pixels";
  EXPECT_EQ(e->surface, nullptr);
  e->flags &= ~(kEbmDevice | kEbmTexture);
  EbmFree(ctx, e);
}

TEST(EbmDeviceNoDisplayTest, DeviceBitmapsNeedADevice) {
  EbmContext ctx;
  ctx.device = DeviceEbmOps();
  EXPECT_EQ(EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask, 8, 8, 16), nullptr);
}

}  // namespace
}  // namespace gfx2d
