/*
 * These tests run both conversions on small bitmaps and compare raw pixel bytes. The fixture owns
 * a screen, a context pointing to it and the list of bitmaps to free; a test sets the screen's
 * depth and channel layout, writes known pixels, converts and reads them back. Many cases use the
 * last pixel of the last row, so an error in pitch, width or row count shows up. Expected 16-bit
 * values given as bytes are low byte first.
 */
#include "gfx2d/pixel_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/memory.h"

namespace gfx2d {
namespace {

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx_.screen = &screen_; }
  void TearDown() override {
    for (Ebm* e : made_) EbmFree(ctx_, e);
  }
  // Registers each bitmap for TearDown, so tests must not free what they get from here.
  Ebm* Make(uint32_t flags, int w, int h, int depth) {
    Ebm* e = EbmNew(ctx_, flags | kEbmNoMask, w, h, depth);
    EXPECT_NE(e, nullptr);
    made_.push_back(e);
    return e;
  }
  // The screen's VideoEBM decides which bitmaps are converted.
  void Video(int depth, int rs, int rb, int gs, int gb, int bs, int bb) {
    // A 16 x 1 bitmap is enough, because the conversion reads only the depth of the VideoEBM; the
    // channel layout comes from the screen.
    screen_.videoEbm = Make(kEbmChunky, 16, 1, depth);
    SetScreenLayout(screen_, rs, rb, gs, gb, bs, bb);
  }
  // Counts in whole bytes per pixel, so it suits chunky bitmaps only; the planar test works out
  // its own offsets.
  static size_t Offset(const Ebm* e, int x, int y) {
    return size_t(y) * size_t(e->pitch) + size_t(x) * size_t(e->bytesPerPixel);
  }
  static uint16_t Get16(const Ebm* e, int x, int y) {
    uint16_t v;
    std::memcpy(&v, e->pixels + Offset(e, x, y), 2);
    return v;
  }
  static void Put16(Ebm* e, int x, int y, uint16_t v) {
    std::memcpy(e->pixels + Offset(e, x, y), &v, 2);
  }
  static std::vector<uint8_t> Bytes(const Ebm* e, int x, int y, int n) {
    const uint8_t* p = e->pixels + Offset(e, x, y);
    return std::vector<uint8_t>(p, p + n);
  }

  Screen screen_;
  EbmContext ctx_;
  std::vector<Ebm*> made_;
};

// 0x1234 has bits set in all three channels, so moving any of them would change the value.
TEST_F(ConvertTest, Layout565IsLeftAlone) {
  Video(16, 11, 5, 5, 6, 0, 5);
  Ebm* e = Make(kEbmChunky, 3, 2, 16);
  Put16(e, 2, 1, 0x1234);
  ConvertEbmPixels(ctx_, e, ConvertDirection::ToDevice);
  EXPECT_EQ(Get16(e, 2, 1), 0x1234);
  ConvertEbmPixels(ctx_, e, ConvertDirection::FromDevice);
  EXPECT_EQ(Get16(e, 2, 1), 0x1234);
}

// A 555 screen has one green bit fewer than 565. White 0xFFFF therefore goes out as 0x7FFF and
// returns as 0xFFDF, while 0x0020, which is only that lowest green bit, vanishes on the way out.
TEST_F(ConvertTest, Layout555RoundTripKeepsRedBlueAndTopGreen) {
  Video(16, 10, 5, 5, 5, 0, 5);
  struct Case {
    uint16_t canonical, device, back;
  } cases[] = {
      {0xF800, 0x7C00, 0xF800},  // red
      {0x07E0, 0x03E0, 0x07C0},  // green loses its lowest bit
      {0x001F, 0x001F, 0x001F},  // blue
      {0xFFFF, 0x7FFF, 0xFFDF}, {0x0020, 0x0000, 0x0000},
  };
  Ebm* e = Make(kEbmChunky, 17, 2, 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.canonical);
    // Column 16 of row 1 is the final pixel of the 17 x 2 bitmap, and each case overwrites what
    // the previous one left there.
    Put16(e, 16, 1, c.canonical);
    ConvertEbmPixels(ctx_, e, ConvertDirection::ToDevice);
    EXPECT_EQ(Get16(e, 16, 1), c.device);
    ConvertEbmPixels(ctx_, e, ConvertDirection::FromDevice);
    EXPECT_EQ(Get16(e, 16, 1), c.back);
  }
}

TEST_F(ConvertTest, DeepLayoutsMoveBytes) {
  // Device with red in byte 0 (bytes red, green, blue): canonical bytes
  // blue, green, red swap ends; a round trip restores them.
  for (int depth : {24, 32}) {
    SCOPED_TRACE(depth);
    // The screen stays at 32 bits for both bitmap depths, which also shows that a 24-bit bitmap is
    // converted on a 32-bit screen.
    Video(32, 0, 8, 8, 8, 16, 8);
    Ebm* e = Make(kEbmChunky, 17, 2, depth);
    std::memcpy(e->pixels + Offset(e, 16, 1), "\x01\x02\x03", 3);
    ConvertEbmPixels(ctx_, e, ConvertDirection::ToDevice);
    EXPECT_EQ(Bytes(e, 16, 1, 3), (std::vector<uint8_t>{3, 2, 1}));
    ConvertEbmPixels(ctx_, e, ConvertDirection::FromDevice);
    EXPECT_EQ(Bytes(e, 16, 1, 3), (std::vector<uint8_t>{1, 2, 3}));
  }
}

// Apart from the canonical row, every layout here differs from the canonical one, so the bytes
// survive only because the depth pair or the channel position is refused. In the last row red at
// bit 24 would be byte 3 of a 3-byte pixel.
TEST_F(ConvertTest, NothingForOtherPairsOrCanonicalDevices) {
  struct Case {
    const char* what;
    int videoDepth, depth;
    int rs, rb, gs, gb, bs, bb;
  } cases[] = {
      {"24-bit device already canonical", 24, 24, 16, 8, 8, 8, 0, 8},
      {"16-bit bitmap on a 32-bit screen", 32, 16, 0, 8, 8, 8, 16, 8},
      {"24-bit bitmap on a 16-bit screen", 16, 24, 10, 5, 5, 5, 0, 5},
      {"8-bit bitmap", 16, 8, 10, 5, 5, 5, 0, 5},
      {"red beyond a 24-bit pixel", 24, 24, 24, 8, 8, 8, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Video(c.videoDepth, c.rs, c.rb, c.gs, c.gb, c.bs, c.bb);
    Ebm* e = Make(kEbmChunky, 4, 1, c.depth);
    // Three bytes are compared whatever the depth; four pixels leave room for them even at 8 bits.
    std::memcpy(e->pixels, "\x01\x02\x03", 3);
    ConvertEbmPixels(ctx_, e, ConvertDirection::ToDevice);
    EXPECT_EQ(Bytes(e, 0, 0, 3), (std::vector<uint8_t>{1, 2, 3}));
  }
  // The layout of the last case is still set on the screen, so the missing VideoEBM alone has to
  // stop the conversion.
  screen_.videoEbm = nullptr;
  Ebm* e = Make(kEbmChunky, 4, 1, 16);
  Put16(e, 0, 0, 0xF800);
  ConvertEbmPixels(ctx_, e, ConvertDirection::ToDevice);
  EXPECT_EQ(Get16(e, 0, 0), 0xF800) << "no screen, no device layout";
}

// The 0x77 in the 32-bit source must not reach the 16-bit result. The 0 expected as fourth byte of
// a 32-bit result is what the new bitmap already held, since the conversion writes three bytes.
TEST_F(ConvertTest, DepthConversionPixels) {
  struct Case {
    const char* what;
    int from, to;
    std::vector<uint8_t> in, out;
  } cases[] = {
      {"24 to 16 white", 24, 16, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}},
      {"32 to 16 blue", 32, 16, {0xFF, 0x00, 0x00, 0x77}, {0x1F, 0x00}},
      {"24 to 16 green", 24, 16, {0x00, 0xFC, 0x00}, {0xE0, 0x07}},
      {"16 to 24 white", 16, 24, {0xFF, 0xFF}, {0xF8, 0xFC, 0xF8}},
      {"16 to 32 red", 16, 32, {0x00, 0xF8}, {0x00, 0x00, 0xF8, 0x00}},
      {"24 to 32", 24, 32, {1, 2, 3}, {1, 2, 3, 0}},
      {"32 to 24", 32, 24, {1, 2, 3, 4}, {1, 2, 3}},
      {"same depth", 16, 16, {0x34, 0x12}, {0x34, 0x12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ebm* s = Make(kEbmChunky, 17, 3, c.from);
    Ebm* d = Make(kEbmChunky, 17, 3, c.to);
    std::memcpy(s->pixels + Offset(s, 16, 2), c.in.data(), c.in.size());
    ASSERT_EQ(ConvertEbmDepth(ctx_, d, s), 1);
    EXPECT_EQ(Bytes(d, 16, 2, int(c.out.size())), c.out);
    // The first pixel was never set in the source, so anything but 0 here means that the value
    // landed in the wrong place.
    EXPECT_EQ(Bytes(d, 0, 0, int(c.out.size())), std::vector<uint8_t>(c.out.size(), 0));
  }
}

// Widening fills the low bits with 0 and packing cuts them off again, so the trip is exact. For x
// = 99, 0xFF9F becomes bytes F8 F0 F8 and then 0xFF9F again.
TEST_F(ConvertTest, DepthRoundTripThroughTwentyFourBits) {
  Ebm* a = Make(kEbmChunky, 100, 2, 16);
  Ebm* wide = Make(kEbmChunky, 100, 2, 24);
  Ebm* b = Make(kEbmChunky, 100, 2, 16);
  // The step of 661 spreads values over nearly the whole range, and 99 * 661 = 65439 still fits in
  // 16 bits.
  for (int x = 0; x < 100; ++x) Put16(a, x, 1, uint16_t(x * 661));
  ASSERT_EQ(ConvertEbmDepth(ctx_, wide, a), 1);
  ASSERT_EQ(ConvertEbmDepth(ctx_, b, wide), 1);
  for (int x = 0; x < 100; ++x) EXPECT_EQ(Get16(b, x, 1), uint16_t(x * 661)) << "x " << x;
}

// The two bitmaps are made with different plane arrangements, so the copy must use each one's own
// pitch and planeStep.
TEST_F(ConvertTest, SameDepthPlanarCopiesEveryPlane) {
  Ebm* s = Make(0, 20, 3, 4);
  Ebm* d = Make(kEbmInterleaved, 20, 3, 4);
  // Each plane gets its own value, so swapped or repeated planes are noticed. Byte 3 covers pixels
  // 24 to 31, beyond the width of 20, and arrives because the copy runs over rowBytes rather than
  // the width.
  for (int p = 0; p < 4; ++p) s->pixels[2 * s->pitch + p * s->planeStep + 3] = uint8_t(0x10 + p);
  ASSERT_EQ(ConvertEbmDepth(ctx_, d, s), 1);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(d->pixels[2 * d->pitch + p * d->planeStep + 3], 0x10 + p) << "plane " << p;
  }
}

// Each pair breaks one condition and is refused before any lock. The last pair agrees in size and
// depth, which leaves the chunky flag as the sole reason.
TEST_F(ConvertTest, DepthConversionRefusals) {
  Ebm* a16 = Make(kEbmChunky, 17, 3, 16);
  Ebm* narrow = Make(kEbmChunky, 16, 3, 24);
  Ebm* short24 = Make(kEbmChunky, 17, 2, 24);
  Ebm* c8 = Make(kEbmChunky, 17, 3, 8);
  Ebm* p8 = Make(0, 17, 3, 8);
  EXPECT_EQ(ConvertEbmDepth(ctx_, narrow, a16), 0) << "widths differ";
  EXPECT_EQ(ConvertEbmDepth(ctx_, short24, a16), 0) << "heights differ";
  EXPECT_EQ(ConvertEbmDepth(ctx_, c8, a16), 0) << "16 to 8 bits is no supported pair";
  EXPECT_EQ(ConvertEbmDepth(ctx_, a16, c8), 0);
  EXPECT_EQ(ConvertEbmDepth(ctx_, p8, c8), 0) << "chunky and planar bytes do not mix";
}

}  // namespace
}  // namespace gfx2d
