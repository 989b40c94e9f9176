/*
 * Exercises device-backed bitmaps against a recording display and compares what reaches their
 * surfaces with values worked out independently here. The fixture tests first open a screen of a
 * given depth, then make bitmaps with EbmNew or the picture decoders, reach their pixels between
 * EbmLock and EbmUnlock, and give them back with EbmFree on the same context. The helpers build a
 * test pattern, predict what a picture reader or the mip filter should make of it, and read
 * texture levels back. The recorder is shared state: it logs device calls, so it is cleared before
 * calls are counted, and it can make the next locks fail. The last test runs without a display at
 * all.
 */
#include "gfx2d/ebm_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gfx2d/blit.h"
#include "gfx2d/pixel_convert.h"
#include "platform/display_memory.h"

#include "gfx2d/picture.h"
#include "gfx2d/recording_display_fixture.h"
#include "picture_writer.h"

namespace gfx2d {
namespace {

using namespace platform;

using EbmDeviceTest = RecordingScreenTest;

// Copies just bytesPerPixel bytes into a zeroed word, so a 16-bit pixel comes back as its bare 565
// value and a 24-bit one as 0xRRGGBB with a zero top byte. A device bitmap must be locked first,
// because its pixels pointer is null otherwise.
uint32_t Pixel(const Ebm* e, int x, int y) {
  uint32_t v = 0;
  std::memcpy(&v, e->pixels + y * e->pitch + x * e->bytesPerPixel, e->bytesPerPixel);
  return v;
}

// Each channel keeps its top bits and moves to its place in the 16-bit word: red 0xFF becomes 31
// << 11 = 0xF800, green 63 << 5 = 0x07E0, blue 31 = 0x001F.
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
  // Halving 256 down to 1 gives nine levels, 0 to 8, so level 8 checked below is the single last
  // pixel.
  EXPECT_EQ(e->surface->texture->getLevelCount(), 9u);
  EXPECT_EQ(e->pitch, 1024) << "the lock pitch of level 0";
  // A checkerboard of black and white averages to grey on every level.
  ASSERT_EQ(EbmLock(ctx, e, nullptr), 1);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      // Both colours have a full fourth byte, so a zero there in a lower level shows that the
      // filter left it alone and did not average it.
      const uint32_t c = ((x + y) & 1) ? 0xFFFFFFFF : 0xFF000000;
      std::memcpy(e->pixels + y * e->pitch + x * 4, &c, 4);
    }
  }
  EbmUnlock(ctx, e, nullptr);
  EbmFillMipLevels(ctx, e);
  // A 2x2 block holds two 255s and two 0s: 510 / 4 truncates to 127, or 0x7F. From level 1 on the
  // four inputs are equal, so the value stays the same down to level 8 and truncation does not
  // darken it further.
  for (uint32_t level : {1u, 8u}) {
    LockedRect lr;
    ASSERT_EQ(e->surface->texture->lockRect(level, &lr, nullptr, kLockReadOnly), kDisplayOk);
    uint32_t c;
    std::memcpy(&c, lr.bits, 4);
    // Colour bytes are the truncated mean; the fourth byte is not written.
    EXPECT_EQ(c, 0x007F7F7Fu) << "level " << level;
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
  // The bitmap is made in memory and only then marked as a device texture. This gives
  // EbmCreateSurface existing pixels to carry over, which a bitmap created with these flags would
  // not have.
  e->flags |= kEbmDevice | kEbmTexture;
  // A non-null start value, so the null check below proves that the call wrote the result.
  Ebm* moved = reinterpret_cast<Ebm*>(1);
  ASSERT_EQ(EbmCreateSurface(ctx, e, &moved), 1);
  EXPECT_EQ(moved, nullptr) << "a bitmap never moves";
  EXPECT_EQ(e->pixels, nullptr);
  EXPECT_EQ(e->depth, 32) << "the opaque texture format of the device";
  ASSERT_EQ(EbmLock(ctx, e, nullptr), 1);
  EXPECT_EQ(Pixel(e, 0, 0) & 0xFFFFFF, 0xFF0000u);
  // This pixel was never written, so the check also relies on new memory pixels starting at zero.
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
  // The second result may be left out by passing null. The 5-bit red of 31 has to widen to a full
  // 255 in the texture, not to 31 << 3 = 248.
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
  // Row by row from the top with four pixels a row: index 2 is read back at (2,0) and index 7 at
  // (3,1).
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
  // JPEG is lossy, so solid red is only required to come back close: red at least 0xF0 and blue at
  // most 0x10.
  EXPECT_GE((c >> 16) & 0xFF, 0xF0u) << std::hex << c;
  EXPECT_LE(c & 0xFF, 0x10u) << std::hex << c;
  EbmUnlock(ctx, j, nullptr);
  EbmFree(ctx, j);
}

// The picture every size case loads: colours that differ in each channel
// from pixel to pixel, and alpha that differs too.
uint32_t PatternArgb(int x, int y) {
  // Each channel is masked to a byte so that it cannot spill into the next. For (1,0) the parts
  // are alpha 7, red 37, green 5 and blue 13, giving 0x0725050D. Blue is 0 wherever x equals y,
  // which gives the mask check pixels with a clear bit.
  return uint32_t((x * 7 + y * 3) & 0xFF) << 24 | uint32_t((x * 37 + y * 11) & 0xFF) << 16 |
         uint32_t((x * 5 + y * 29) & 0xFF) << 8 | uint32_t(((x ^ y) * 13) & 0xFF);
}

// Blue, green, red (and alpha) of a pattern pixel as the TGA reader gives
// it for a stored depth: grey takes green; 16-bit keeps 5 bits a channel.
uint32_t ExpectedBgra(uint32_t argb, int depth) {
  const uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  // Drops the low three bits and refills them with the top three of the five kept, so 0xFF stays
  // 0xFF and 0x80 becomes 0x84.
  auto five = [](uint32_t c) { return (c >> 3) << 3 | (c >> 3) >> 2; };
  switch (depth) {
    case 8: return g << 16 | g << 8 | g;
    case 16: return five(r) << 16 | five(g) << 8 | five(b);
    default: return argb & (depth == 32 ? 0xFFFFFFFFu : 0xFFFFFFu);
  }
}

// Reads every level of a 32-bit texture as 0xAARRGGBB words.
std::vector<std::vector<uint32_t>> ReadLevels(DisplayTexture* t) {
  std::vector<std::vector<uint32_t>> levels;
  for (uint32_t i = 0; i < t->getLevelCount(); ++i) {
    SurfaceDesc d;
    LockedRect lr;
    t->getLevelDesc(i, &d);
    // An empty result makes the caller's level count check fail, so a failed lock cannot pass as a
    // short chain.
    if (t->lockRect(i, &lr, nullptr, kLockReadOnly) != kDisplayOk) return {};
    std::vector<uint32_t> level(size_t(d.width) * d.height);
    // Rows are copied one at a time because the lock pitch may be larger than width * 4; the
    // result is packed, with pixel (x, y) at y * width + x.
    for (uint32_t y = 0; y < d.height; ++y) std::memcpy(&level[size_t(y) * d.width], lr.bits + size_t(y) * lr.pitch, d.width * 4);
    t->unlockRect(i);
    levels.push_back(std::move(level));
  }
  return levels;
}

// The next level by the 2x2 mean truncated, colour bytes only (a side of
// one pixel uses its one row or column twice); the fourth byte is not
// written, so it keeps what a new texture level holds.
std::vector<uint32_t> HalvedColours(const std::vector<uint32_t>& above, uint32_t w, uint32_t h) {
  const uint32_t hw = std::max(1u, w / 2), hh = std::max(1u, h / 2);
  std::vector<uint32_t> below(size_t(hw) * hh);
  for (uint32_t y = 0; y < hh; ++y) {
    for (uint32_t x = 0; x < hw; ++x) {
      uint32_t out = 0;
      for (int shift : {0, 8, 16}) {
        uint32_t sum = 0;
        for (uint32_t k = 0; k < 4; ++k) {
          // The clamp only matters for a side of one pixel: with w = 1 both columns read x = 0. An
          // odd side loses its last line instead: 17 columns give 8, which read columns 0 to 15.
          const uint32_t sx = std::min(2 * x + (k & 1), w - 1), sy = std::min(2 * y + (k >> 1), h - 1);
          sum += (above[size_t(sy) * w + sx] >> shift) & 0xFF;
        }
        // Four bytes sum to at most 1020, so the shifted mean fits its byte again and the channels
        // can be combined with a plain OR.
        out |= (sum >> 2) << shift;
      }
      below[size_t(y) * hw + x] = out;
    }
  }
  return below;
}

TEST_F(EbmDeviceTest, PicturesOfEverySizeAndDepthLoadIntoTextures) {
  ASSERT_EQ(Open(32), &screen);
  Blitter b;
  BlitterInit(b, ctx);
  // The sizes cover a single pixel, sides that are neither even nor powers of two, a one-row
  // strip, and widths at and beyond the 640-pixel screen.
  const int sizes[][2] = {{1, 1}, {17, 4}, {75, 75}, {100, 75}, {100, 8}, {640, 480}, {1023, 1}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    for (int depth : {8, 16, 24, 32}) {
      pictures::TgaPicture tga;
      tga.width = w;
      tga.height = h;
      tga.depth = depth;
      // In the TGA format type 3 is uncompressed grey and type 2 uncompressed true colour.
      tga.imageType = depth == 8 ? 3 : 2;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) tga.pixels.push_back(PatternArgb(x, y));
      }
      const pictures::Bytes file = pictures::WriteTga(tga);
      for (const bool mask : {false, true}) {
        const std::string name = std::to_string(w) + "x" + std::to_string(h) + " " +
                                 std::to_string(depth) + "-bit" + (mask ? " with mask" : "");
        const uint32_t flags = kEbmChunky | kEbmDevice | kEbmTexture | kEbmMipmapped |
                               (mask ? 0 : kEbmNoMask);
        Ebm* e = DecodeTga(ctx, file, flags);
        ASSERT_NE(e, nullptr) << name;
        ASSERT_NE(e->surface, nullptr) << name;
        DisplayTexture* t = e->surface->texture;
        ASSERT_NE(t, nullptr) << name;
        SurfaceDesc desc;
        t->getLevelDesc(0, &desc);
        EXPECT_EQ(desc.format, depth == 32 ? kFmtA8R8G8B8 : kFmtX8R8G8B8)
            << name << ": alpha pictures take the alpha format";
        const auto levels = ReadLevels(t);
        ASSERT_EQ(levels.size(), FullChainLevels(w, h)) << name;
        // Only 32-bit pictures carry alpha, so for the other depths the fourth byte of level 0 is
        // left out of the comparison.
        const uint32_t keep = depth == 32 ? 0xFFFFFFFFu : 0xFFFFFFu;
        for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {w / 2, h / 2}, {0, h - 1}, {w - 1, h - 1}}) {
          EXPECT_EQ(levels[0][size_t(y) * w + x] & keep, ExpectedBgra(PatternArgb(x, y), depth))
              << name << " at " << x << "," << y;
        }
        uint32_t lw = w, lh = h;
        // Each level is predicted from the level actually read above it, not from a predicted one,
        // so a wrong level is reported where it first goes wrong. lw and lh must still be the
        // sizes of the level above at the HalvedColours call and are halved after it; 17x4 runs
        // through 8x2, 4x1 and 2x1 to 1x1.
        for (size_t i = 1; i < levels.size(); ++i) {
          const auto expected = HalvedColours(levels[i - 1], lw, lh);
          lw = std::max(1u, lw / 2);
          lh = std::max(1u, lh / 2);
          for (size_t k = 0; k < expected.size(); ++k) {
            if ((levels[i][k] & 0xFFFFFF) != expected[k]) {
              ADD_FAILURE() << name << " level " << i << " pixel " << k << ": " << std::hex
                            << levels[i][k] << " != " << expected[k];
              // One report per level is enough; a bad level could otherwise print hundreds of
              // thousands of lines.
              break;
            }
          }
          EXPECT_EQ(levels[i][0] >> 24, 0u) << name << " level " << i << ": fourth byte untouched";
        }
        if (mask) {
          ASSERT_NE(e->mask, nullptr) << name;
          // The expected bit is set when the pixel's lowest byte is not zero. In the 75x75 picture
          // the last pixel is (74,74), whose blue is 0, so the bit is clear for the colour depths,
          // while the grey picture takes green, 212, and has it set.
          const bool set = ExpectedBgra(PatternArgb(w - 1, h - 1), depth) & 0xFF;
          // Mask rows are EbmRowWords(w) bytes apart, with the leftmost pixel in the highest bit:
          // x = 16 is bit 7 of byte 2.
          EXPECT_EQ((e->mask[size_t(h - 1) * EbmRowWords(w) + (w - 1) / 8] >> (7 - (w - 1) % 8)) & 1, set ? 1 : 0)
              << name << ": the mask of the last pixel";
        }
        // Converted into memory and drawn onto the screen.
        Ebm* copy = EbmNew(ctx, kEbmChunky | kEbmNoMask | kEbm32Bit, w, h, 32);
        ASSERT_NE(copy, nullptr);
        // The destination comes before the source here, the reverse of CopyRects below. The copy
        // is a memory bitmap, so its pixels can be read without a lock.
        ASSERT_EQ(ConvertEbmDepth(ctx, copy, e), 1) << name;
        uint32_t last;
        std::memcpy(&last, copy->pixels + size_t(h - 1) * copy->pitch + size_t(w - 1) * 4, 4);
        EXPECT_EQ(last & 0xFFFFFF, ExpectedBgra(PatternArgb(w - 1, h - 1), depth) & 0xFFFFFF) << name;
        EXPECT_EQ(CopyRects(b, e, screen.videoEbm, 0, 0, 0, 0, w, h), 1) << name;
        ASSERT_EQ(EbmLock(ctx, screen.videoEbm, nullptr), 1);
        // A picture larger than the screen is cut off at its edge, so the last visible pixel is
        // checked: for width 1023 that is x = 639.
        const int dx = std::min(w, 640) - 1, dy = std::min(h, 480) - 1;
        EXPECT_EQ(Pixel(screen.videoEbm, dx, dy) & 0xFFFFFF, ExpectedBgra(PatternArgb(dx, dy), depth) & 0xFFFFFF)
            << name << ": drawn on the screen";
        EbmUnlock(ctx, screen.videoEbm, nullptr);
        EbmFree(ctx, copy);
        EbmFree(ctx, e);
      }
    }
  }
}

TEST_F(EbmDeviceTest, SixteenBitMipLevelsHalveEachChannel) {
  // Set before the screen is opened, and with one entry only, so that the texture must be 16-bit;
  // the depth check below confirms it before two-byte pixels are written.
  adapter.textureFormats = {kFmtR5G6B5};
  ASSERT_EQ(Open(16), &screen);
  Ebm* e = EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask | kEbmTexture | kEbmMipmapped, 3, 2, 16);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->depth, 16);
  ASSERT_EQ(EbmLock(ctx, e, nullptr), 1);
  // R5G6B5: red 31, 0, 1, 2 and green 63, 1, 2, 3 in the 2x2 block.
  const uint16_t block[4] = {31 << 11 | 63 << 5, 1 << 5, 1 << 11 | 2 << 5 | 9, 2 << 11 | 3 << 5 | 30};
  // Two pixels go into each of the two rows. The third column stays out of it, since the 3x2
  // picture halves to a single pixel that reads columns 0 and 1.
  std::memcpy(e->pixels, block, 4);
  std::memcpy(e->pixels + e->pitch, block + 2, 4);
  EbmUnlock(ctx, e, nullptr);
  EbmFillMipLevels(ctx, e);
  LockedRect lr;
  ASSERT_EQ(e->surface->texture->lockRect(1, &lr, nullptr, kLockReadOnly), kDisplayOk);
  uint16_t v;
  std::memcpy(&v, lr.bits, 2);
  e->surface->texture->unlockRect(1);
  // The sums are red 34, green 69 and blue 39, which truncate to 8, 17 and 9, or 0x4229. Averaging
  // the packed words as plain numbers would let remainders of one channel run into the next.
  EXPECT_EQ(v, (34 / 4) << 11 | (69 / 4) << 5 | 39 / 4) << std::hex << v;
  EbmFree(ctx, e);
}

TEST_F(EbmDeviceTest, TgaWriterGivesExactRowsOfOddWidths) {
  ASSERT_EQ(Open(16), &screen);
  // A 16-bit image surface in the screen's R5G6B5, and a 32-bit one.
  for (int depth : {16, 32}) {
    Ebm* e = EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask | (depth == 32 ? kEbmAlphaFormat : 0),
                    17, 3, depth);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->depth, depth);
    auto r5 = [](int x, int y) { return uint32_t(x * 3 + y) & 31; };
    // Green changes by row only: 0, 21, 42. The odd 21 makes the loss of the lowest green bit
    // visible.
    auto g6 = [](int, int y) { return uint32_t(y * 21) & 63; };
    auto b5 = [](int x, int) { return uint32_t(x) & 31; };
    ASSERT_EQ(EbmLock(ctx, e, nullptr), 1);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 17; ++x) {
        const uint32_t c = depth == 32 ? PatternArgb(x, y) : r5(x, y) << 11 | g6(x, y) << 5 | b5(x, y);
        std::memcpy(e->pixels + y * e->pitch + x * e->bytesPerPixel, &c, e->bytesPerPixel);
      }
    }
    EbmUnlock(ctx, e, nullptr);
    const std::string path = testing::TempDir() + "q7-odd-" + std::to_string(depth) + ".tga";
    ASSERT_EQ(WriteTGA(ctx, path, e), 1);
    std::vector<uint8_t> file;
    ASSERT_TRUE(LoadPictureFile(path, file));
    // An 18-byte header and tightly packed rows: 120 bytes for 16-bit and 222 for 32-bit. A 16-bit
    // row of 17 pixels is 34 bytes, so padding copied from an aligned surface pitch would show in
    // the size.
    EXPECT_EQ(file.size(), 18 + 17 * 3 * size_t(depth / 8)) << depth << "-bit: no row padding";
    Ebm* back = DecodeTga(ctx, file, 1);
    ASSERT_NE(back, nullptr);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 17; ++x) {
        // The reader widens X1R5G5B5; green loses its lowest bit on the way.
        auto wide = [](uint32_t c) { return c << 3 | c >> 2; };
        // In row 1 the 6-bit green 21 is stored as 10 and widened to 10 << 3 | 10 >> 2 = 82.
        const uint32_t want = depth == 32 ? PatternArgb(x, y) & 0xFFFFFF
                                          : wide(r5(x, y)) << 16 | wide(g6(x, y) >> 1) << 8 | wide(b5(x, y));
        uint32_t got = 0;
        // Three bytes are compared; the zeroed word keeps the fourth out of it.
        std::memcpy(&got, back->pixels + y * back->pitch + x * back->bytesPerPixel, 3);
        EXPECT_EQ(got, want) << depth << "-bit at " << x << "," << y;
      }
    }
    EbmFree(ctx, back);
    EbmFree(ctx, e);
    std::remove(path.c_str());
  }
}

// Texel k (0..15, row by row) of a DXT1 block as 0xRRGGBB, decoded as
// the format's description says.
uint32_t Dxt1Texel(const uint8_t* block, int k) {
  // The block starts with two little-endian 565 colours, followed by one index byte per row with
  // two bits per texel, lowest bits first. Texel 5 is therefore in byte 5, shifted right by 2.
  const uint32_t c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
  auto rgb = [](uint32_t c, int channel) {
    const uint32_t v[3] = {(c >> 11) & 31, (c >> 5) & 63, c & 31};
    return channel == 1 ? v[1] << 2 | v[1] >> 4 : v[channel] << 3 | v[channel] >> 2;
  };
  const uint32_t index = (block[4 + k / 4] >> (2 * (k % 4))) & 3;
  uint32_t out = 0;
  for (int ch = 0; ch < 3; ++ch) {
    const uint32_t a = rgb(c0, ch), b = rgb(c1, ch);
    // The order of the two stored colours selects the mode: with c0 > c1 indexes 2 and 3 are the
    // one-third and two-thirds blends, otherwise they are the midpoint and black. For red 0xF800
    // and blue 0x001F, index 2 gives red 510 / 3 = 170 and blue 255 / 3 = 85, or 0xAA0055.
    uint32_t v = index == 0 ? a : index == 1 ? b : c0 > c1 ? (index == 2 ? (2 * a + b) / 3 : (a + 2 * b) / 3) : index == 2 ? (a + b) / 2 : 0;
    out |= v << (16 - 8 * ch);
  }
  return out;
}

TEST_F(EbmDeviceTest, Dxt1RequestsGiveCompressedTextures) {
  ASSERT_EQ(Open(32), &screen);
  pictures::TgaPicture tga;
  tga.width = 18;
  tga.height = 10;
  // Columns 0 to 8 are red and the rest blue, so the colour edge falls inside the third block,
  // columns 8 to 11. The blocks checked below are the first and the fourth, which hold one colour
  // each.
  for (int i = 0; i < 18 * 10; ++i) tga.pixels.push_back(i % 18 < 9 ? 0xFFFF0000 : 0xFF0000FF);
  Ebm* e = DecodeTga(ctx, pictures::WriteTga(tga),
                     kEbmChunky | kEbmDevice | kEbmTexture | kEbmMipmapped | kEbmCompressed);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->flags & kEbmCompressed, 0u);
  SurfaceDesc d;
  e->surface->texture->getLevelDesc(0, &d);
  EXPECT_EQ(d.format, kFmtDXT1);
  EXPECT_EQ(e->surface->texture->getLevelCount(), FullChainLevels(18, 10));
  LockedRect lr;
  ASSERT_EQ(e->surface->texture->lockRect(0, &lr, nullptr, kLockReadOnly), kDisplayOk);
  EXPECT_EQ(Dxt1Texel(lr.bits, 0), 0xFF0000u) << "red in the left blocks";
  // A DXT1 block takes 8 bytes, so this is the fourth block of the top row, columns 12 to 15.
  EXPECT_EQ(Dxt1Texel(lr.bits + 3 * 8, 15), 0x0000FFu) << "blue in the right blocks";
  e->surface->texture->unlockRect(0);
  EbmFree(ctx, e);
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
  // Locks do not nest: the second call leaves the first lock in place, and the single unlock below
  // already sets pixels back to null.
  EXPECT_EQ(EbmLock(ctx, device, nullptr), 1) << "a locked bitmap still yields 1";
  EXPECT_EQ(recorder.count("LockRect"), 1) << "and is not locked again";
  EbmUnlock(ctx, device, nullptr);
  EXPECT_EQ(device->pixels, nullptr);

  // The result has three values: 1 for locked, 0 for the software path and 2 for a failed lock.
  // The unlock is given the same source as the lock.
  EXPECT_EQ(EbmLock(ctx, device, memory), 0) << "a memory source takes the software path";
  EbmUnlock(ctx, device, memory);

  recorder.lockFailure = kErrDeviceLost;
  // Just one lock is made to fail, so a second attempt would succeed; the result 2 shows that a
  // lost device is not tried again.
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
  // The first three attempts fail and the fourth succeeds, well within the limit. The pitch
  // expected below is 640 pixels of two bytes.
  recorder.lockFailures = 3;
  EXPECT_NE(SurfaceLockRetry(video.backBuffer, kLockNoSysLock, &pitch), nullptr)
      << "a busy surface is tried again";
  EXPECT_EQ(pitch, 1280);
  video.backBuffer->unlockRect();

  // Far more failures than the retry limit, so the surface stays busy to the end. The count is
  // then the first attempt plus 64 retries, 65 locks.
  recorder.lockFailures = 1000000;
  recorder.clear();
  EXPECT_EQ(SurfaceLockRetry(video.backBuffer, kLockNoSysLock, &pitch), nullptr)
      << "a surface that stays busy is given up";
  EXPECT_EQ(recorder.count("LockRect"), kLockRetries + 1);
  // One failure only, so a retry would have returned a pointer; null and a single lock prove that
  // none was made.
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
  // Position and size turn into edges: 2 + 4 = 6 and 3 + 5 = 8. The pattern stops after the
  // colour, so the remaining arguments are not checked.
  EXPECT_EQ(recorder.count("Clear(1, [2,3,6,8], 0x1, 0xFFFF0000"), 1)
      << "the back buffer is cleared with the colour as it was given";

  Ebm* e = EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask, 8, 8, 16);
  ASSERT_NE(e, nullptr);
  // Clipping has to shrink the rectangle, not just move it: -2 to 2 becomes 0 to 2. A 4x4 fill
  // moved to the corner would also paint (2,2), which is checked to be still zero.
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
  // A node of one pixel still clears with no rectangle at all, unlike the fill of the back buffer
  // above, which passes its own.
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
  // The far corner is checked because a copy without scaling would only reach the first 2x2
  // pixels.
  EXPECT_EQ(Pixel(big, 7, 7), 0x1Fu);
  EbmUnlock(ctx, big, nullptr);
  // The source's right edge of 3 lies outside the 2-pixel surface, so the call is refused rather
  // than clipped as a fill would be.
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
  // In the grey ramp entry n has the value n, so any index shows it; 200 is an arbitrary one.
  EXPECT_EQ(device()->palette()[200].green, 200);
  EXPECT_EQ(recorder.count("SetCurrentTexturePalette(0)"), 1);
}

TEST_F(EbmDeviceTest, RefusedTextureLeavesNothing) {
  ASSERT_EQ(Open(16), &screen);
  EXPECT_EQ(EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask | kEbmTexture, 8192, 8, 32), nullptr)
      << "wider than the device's textures";
  Ebm* e = EbmNew(ctx, kEbmChunky | kEbmNoMask, 4, 4, 8);
  ASSERT_NE(e, nullptr);
  // Kept to show after the failed call that the bitmap still has the same block, not merely some
  // pixels.
  uint8_t* pixels = e->pixels;
  e->flags |= kEbmDevice | kEbmTexture;
  recorder.clear();
  EXPECT_EQ(EbmCreateSurface(ctx, e, nullptr), 0) << "palette indexes do not fill a 32-bit texture";
  // The texture had already been made when the pixels turned out not to fit, so the failure path
  // has to release it, exactly once.
  EXPECT_EQ(recorder.count("Release(texture)"), 1);
  EXPECT_EQ(e->pixels, pixels) << "a failed move keeps the memory pixels";
  EXPECT_EQ(e->surface, nullptr);
  // The flags were set by hand and the failed call left the pixels in memory, so they are taken
  // off again to let EbmFree treat it as the memory bitmap it still is.
  e->flags &= ~(kEbmDevice | kEbmTexture);
  EbmFree(ctx, e);
}

TEST(EbmDeviceNoDisplayTest, DeviceBitmapsNeedADevice) {
  EbmContext ctx;
  // Installing the operations is not enough: without a display in the context a device bitmap
  // request must return null instead of reaching for a device.
  ctx.device = DeviceEbmOps();
  EXPECT_EQ(EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask, 8, 8, 16), nullptr);
}

}  // namespace
}  // namespace gfx2d
