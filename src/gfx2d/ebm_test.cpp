/*
 * Checks bitmap records from creation to release: the sizes computed for each pixel layout, the
 * buffers hung on a record, mask building, memory totals, chains and device-backed surfaces. Most
 * tests get a bitmap through the fixture's Make, compare its fields with numbers worked out by
 * hand, and let the deleter return it to EbmFree with the same context. Tests that write pixels
 * call EbmPrepare afterwards, because the mask made at creation saw cleared memory. Several tests
 * assert little about freeing and depend on AddressSanitizer and LeakSanitizer to report an
 * overrun, a double free or a leak. The device tests share static counters in FakeDevice, so they
 * reset them before counting.
 */
#include "gfx2d/ebm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/memory.h"
#include "gfx2d/palette.h"

namespace gfx2d {
namespace {

using foundation::kMemClear;
using foundation::MemAlloc;

// EbmFree needs the context as well as the bitmap, so the deleter carries a pointer to it. That
// context must outlive the bitmap.
struct EbmDeleter {
  EbmContext* ctx;
  void operator()(Ebm* e) const { EbmFree(*ctx, e); }
};

class EbmTest : public ::testing::Test {
 protected:
  // A refused request comes back as an empty pointer, which the tests check before touching
  // fields. unique_ptr does not call the deleter for null, so a refusal needs no special handling.
  std::unique_ptr<Ebm, EbmDeleter> Make(uint32_t flags, int w, int h, int depth) {
    return std::unique_ptr<Ebm, EbmDeleter>(EbmNew(ctx_, flags, w, h, depth), EbmDeleter{&ctx_});
  }
  // A fixture member outlives the locals of a test body, so bitmaps held there can still reach the
  // context when they are freed. Each test gets a fresh fixture, so a changed dirtyLimit or device
  // does not carry over.
  EbmContext ctx_;
};

// Geometry: W2 for widths 1, 16, 17, 100 is 2, 2, 4, 14.
struct GeometryCase {
  // The first four values are the request and the remaining six the expected fields. For 17 x 3
  // interleaved at depth 3, W2 is 4, so a row of one plane is 4 bytes, the pitch is 3 * 4 = 12, a
  // plane holds 4 * 3 = 12 bytes and the next plane starts 4 bytes on.
  uint32_t flags;
  int width, height, depth;
  int depthField, bytesPerPixel, rowBytes, pitch, planeSize, planeStep;
};

// planeSize is W2 times the height in chunky layouts too, where it no longer measures the pixels:
// 100 pixels at 32 bits give 7 groups of 16, a row of 112 * 4 = 448 bytes, yet planeSize stays 14
// * 3 = 42. The mask has that size.
TEST_F(EbmTest, GeometryFollowsSixteenPixelRows) {
  const GeometryCase cases[] = {
      // planar, separate planes
      {0, 1, 3, 1, 1, 1, 2, 2, 6, 6},
      {0, 16, 3, 4, 4, 1, 2, 2, 6, 6},
      {0, 17, 3, 5, 5, 1, 4, 4, 12, 12},
      {0, 100, 3, 8, 8, 1, 14, 14, 42, 42},
      // planar, interleaved
      {kEbmInterleaved, 1, 3, 1, 1, 1, 2, 2, 6, 2},
      {kEbmInterleaved, 17, 3, 3, 3, 1, 4, 12, 12, 4},
      {kEbmInterleaved, 100, 3, 8, 8, 1, 14, 112, 42, 14},
      // chunky: rows of 16-pixel groups times the bytes per pixel
      {kEbmChunky, 1, 3, 8, 8, 1, 16, 16, 6, 16},
      {kEbmChunky, 16, 3, 16, 16, 2, 32, 32, 6, 32},
      {kEbmChunky, 17, 3, 24, 24, 3, 96, 96, 12, 96},
      {kEbmChunky, 100, 3, 32, 32, 4, 448, 448, 42, 448},
      // a chunky request below 8 bits is an 8-bit bitmap
      {kEbmChunky, 17, 3, 4, 8, 1, 32, 32, 12, 32},
      // interleaving means nothing to chunky pixels
      {kEbmChunky | kEbmInterleaved, 17, 3, 16, 16, 2, 64, 64, 12, 64},
  };
  for (const GeometryCase& c : cases) {
    // Names the failing row in the output, since all cases share the same expectation lines.
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << std::dec << " width "
                                    << c.width << " depth " << c.depth);
    auto e = Make(c.flags, c.width, c.height, c.depth);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->depth, c.depthField);
    EXPECT_EQ(e->bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(e->rowBytes, c.rowBytes);
    EXPECT_EQ(e->pitch, c.pitch);
    EXPECT_EQ(e->planeSize, c.planeSize);
    EXPECT_EQ(e->planeStep, c.planeStep);
  }
}

// Every layout and depth at the four widths: the pixel memory must hold the
// last row of the last plane, which ASan checks by touching its last byte.
TEST_F(EbmTest, EveryLayoutAndDepthAllocatesWholeRows) {
  // Depths are listed per layout because planar bitmaps take any plane count from 1 to 8 here,
  // while chunky ones need whole bytes per pixel.
  struct Layout {
    uint32_t flags;
    std::vector<int> depths;
  } layouts[] = {
      {0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {kEbmInterleaved, {1, 2, 3, 4, 5, 6, 7, 8}},
      {kEbmChunky, {8, 16, 24, 32}},
  };
  for (const Layout& l : layouts) {
    for (int depth : l.depths) {
      for (int width : {1, 16, 17, 100}) {
        SCOPED_TRACE(testing::Message()
                     << "flags " << l.flags << " depth " << depth << " width " << width);
        // Without a mask, the pixel memory is the buffer under test, and one-plane bitmaps do not
        // have a mask pointer aliasing it.
        auto e = Make(l.flags | kEbmNoMask, width, 5, depth);
        ASSERT_NE(e, nullptr);
        const bool chunky = (l.flags & kEbmChunky) != 0;
        // Chunky pixels count as a single plane whatever their depth, so the plane term of the
        // offset below drops out.
        const int planes = chunky ? 1 : depth;
        // A planar row stores one bit per pixel and plane, so 4 bytes are 32 pixels. A chunky row
        // of 96 bytes at 3 bytes per pixel is also 32 pixels.
        const int rowPixels = chunky ? e->rowBytes / e->bytesPerPixel : e->rowBytes * 8;
        EXPECT_EQ(rowPixels % 16, 0) << "rows are whole 16-pixel groups";
        EXPECT_GE(rowPixels, width);
        // Together with the check above, this pins the padding to at most 15 pixels: a width of 17
        // must give 32, not 48.
        EXPECT_LT(rowPixels, width + 16);
        // Offset of the last byte of the last row in the last plane. For 17 x 5 with 3 separate
        // planes it is 4 * 4 + 2 * 20 + 4 - 1 = 59, and interleaved it is 4 * 12 + 2 * 4 + 4 - 1 =
        // 59 as well, so both layouts need 60 bytes.
        const size_t last =
            size_t(e->height - 1) * e->pitch + size_t(planes - 1) * e->planeStep + e->rowBytes - 1;
        ASSERT_EQ(EbmPixelBytes(*e), last + 1) << "pixel memory ends with the last row";
        e->pixels[last] = 0xA5;
      }
    }
  }
}

// Depth and depth flags can each drive the other: a depth of 16 sets kEbm16Bit, while kEbm24Bit
// overrides a requested depth of 8. Code reading either one must see the same answer.
TEST_F(EbmTest, DepthFlagsAndDepthAgree) {
  struct Case {
    uint32_t flags;
    int depth;
    int wantDepth;
    uint32_t wantDepthFlags;
  } cases[] = {
      {kEbmChunky, 16, 16, kEbm16Bit},
      {kEbmChunky, 24, 24, kEbm24Bit},
      {kEbmChunky, 32, 32, kEbm32Bit},
      {kEbmChunky | kEbm24Bit, 8, 24, kEbm24Bit},
      // the last depth flag set wins, and every flag stays
      {kEbmChunky | kEbm16Bit | kEbm32Bit, 8, 32, kEbm16Bit | kEbm32Bit},
      {kEbmChunky, 8, 8, 0},
  };
  for (const Case& c : cases) {
    auto e = Make(c.flags, 20, 2, c.depth);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->depth, c.wantDepth);
    // Masks off the layout flags, so the comparison covers the depth bits alone.
    EXPECT_EQ(e->flags & kEbmDepthFlags, c.wantDepthFlags);
  }
}

// A 17-pixel row takes two groups of 16, and 32 pixels of 2 bytes make the 64-byte row and pitch.
// The request does not ask for a palette, but the deep format brings one along with the ownership
// flag that lets EbmFree release it.
TEST_F(EbmTest, Chunky16BitGetsDeepPaletteBlock) {
  auto e = Make(kEbmChunky, 17, 4, 16);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->bytesPerPixel, 2);
  EXPECT_NE(e->flags & kEbm16Bit, 0u);
  EXPECT_EQ(e->rowBytes, 64);
  EXPECT_EQ(e->pitch, 64);
  ASSERT_NE(e->palette, nullptr);
  EXPECT_EQ(e->paletteSize, 3088);
  EXPECT_EQ(e->palette->header, kPaletteRoom256 | kPalette16Bit);
  EXPECT_NE(e->flags & kEbmOwnsPalette, 0u) << "a deep bitmap owns its palette block";
}

// The expected sizes follow 16 + 12 * entries: 2 entries take 40 bytes, 16 take 208 and 256 take
// 3088. Deep bitmaps report a paletteCount of 0 but still have the full 3088-byte block, so the
// count alone does not tell whether a palette exists.
TEST_F(EbmTest, PaletteSizes) {
  struct Case {
    uint32_t flags;
    int depth;
    int count;
    int bytes;
    // Up to 8 bits, the header keeps the entry count in its upper 16 bits, so 16 colours read 16
    // << 16.
    uint32_t header;
  } cases[] = {
      {kEbmOwnsPalette, 1, 2, 40, 2u << 16},
      {kEbmOwnsPalette, 4, 16, 208, 16u << 16},
      {kEbmOwnsPalette, 8, 256, 3088, 256u << 16},
      {kEbmChunky | kEbmOwnsPalette, 8, 256, 3088, 256u << 16},
      {kEbmChunky, 8, 0, 0, 0},
      {0, 5, 0, 0, 0},
      {kEbmChunky, 24, 0, 3088, kPaletteRoom256 | kPalette24Bit},
      {kEbmChunky, 32, 0, 3088, kPaletteRoom256 | kPalette24Bit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " depth " << c.depth);
    auto e = Make(c.flags, 16, 2, c.depth);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->paletteCount, c.count);
    EXPECT_EQ(e->paletteSize, c.bytes);
    // Without kEbmOwnsPalette, bitmaps of up to 8 bits get no block at all, so the pointer must be
    // null and there is no header to read.
    if (c.bytes == 0) {
      EXPECT_EQ(e->palette, nullptr);
    } else {
      ASSERT_NE(e->palette, nullptr);
      EXPECT_EQ(e->palette->header, c.header);
    }
  }
}

// The record's size fields have a 16-bit range, so a request is refused when a derived size
// exceeds 32767, even if its width and height fit.
TEST_F(EbmTest, RequestsThatDoNotFitTheRecordAreRefused) {
  struct Case {
    uint32_t flags;
    int width, height, depth;
  } cases[] = {
      {kEbmChunky, 0, 10, 8},
      {kEbmChunky, -5, 10, 8},
      {kEbmChunky, 10, 0, 8},
      {kEbmChunky, 32768, 1, 8},
      {kEbmChunky, 1, 32768, 8},
      {kEbmChunky, 10, 10, 12},  // between whole byte depths
      {kEbmChunky, 10, 10, 20},
      {kEbmChunky, 10, 10, 28},
      {kEbmChunky, 10, 10, 33},
      {0, 10, 10, 0},
      {0, 10, 10, 33},
      {kEbmChunky, 8177, 1, 32},        // rowBytes 32768
      {kEbmInterleaved, 16000, 1, 32},  // pitch 32 * 2002
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(EbmNew(ctx_, c.flags, c.width, c.height, c.depth), nullptr)
        << "request " << i << " should be refused";
  }
  auto fits = Make(kEbmInterleaved | kEbmNoMask, 4200, 1, 8);
  EXPECT_NE(fits, nullptr) << "an interleaved pitch of 4208 fits";
  // The 32-bit limit lies between two neighbouring widths: 8176 is exactly 511 groups, or 32704
  // bytes, while 8177 needs 512 groups, or 32768 bytes, one more than fits.
  auto widest = Make(kEbmChunky | kEbmNoMask, 8176, 1, 32);
  ASSERT_NE(widest, nullptr) << "the widest 32-bit row (32704 bytes) fits";
  EXPECT_EQ(widest->pitch, 32704);
}

TEST_F(EbmTest, LightBitmapGetsNoBuffers) {
  // Asks for every optional buffer along with kEbmLight, so that a null pointer below shows the
  // light flag winning over the request and not a missing request.
  auto e = Make(
      kEbmLight | kEbmChunky | kEbmDirtyRects | kEbmTables | kEbmColourTable16 | kEbmOwnsPalette,
      17, 3, 8);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->flags & kEbmDirtyRects, 0u) << "the dirty flag is cleared on a light bitmap";
  EXPECT_EQ(e->dirtyRects, nullptr);
  EXPECT_EQ(e->columnTable, nullptr);
  EXPECT_EQ(e->rowOffsets, nullptr);
  EXPECT_EQ(e->colourTable, nullptr);
  EXPECT_EQ(e->palette, nullptr);
  EXPECT_NE(e->pixels, nullptr);
  EXPECT_NE(e->mask, nullptr) << "a light bitmap still has its mask";
}

// Each entry takes 8 bytes. The default array of 808 bytes is 101 entries, a limit of 100 plus
// one, and a limit of 10 gives 11 entries, or 88 bytes.
TEST_F(EbmTest, DirtyArrayHoldsLimitPlusOne) {
  auto e = Make(kEbmChunky | kEbmDirtyRects, 8, 8, 8);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->dirtyRectsSize, 808);
  // The limit is read when a bitmap is created, so this affects the next one and leaves the array
  // of the first as it was.
  ctx_.dirtyLimit = 10;
  auto f = Make(kEbmChunky | kEbmDirtyRects, 8, 8, 8);
  EXPECT_EQ(f->dirtyRectsSize, 88);
  auto g = Make(kEbmChunky, 8, 8, 8);
  EXPECT_EQ(g->dirtyRects, nullptr);
}

// Column and row tables count down to 1 from the width and the height, so an entry tells how many
// columns or rows remain from that position. Row offsets are multiples of the pitch, here 16
// pixels * 2 bytes = 32.
TEST_F(EbmTest, LookupTables) {
  auto e = Make(kEbmChunky | kEbmTables, 5, 3, 16);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->columnTableSize, 10);
  EXPECT_EQ(e->rowTableSize, 6);
  EXPECT_EQ(e->rowOffsetsSize, 12);
  EXPECT_EQ((std::vector<int16_t>(e->columnTable, e->columnTable + 5)),
            (std::vector<int16_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ((std::vector<int16_t>(e->rowTable, e->rowTable + 3)), (std::vector<int16_t>{3, 2, 1}));
  EXPECT_EQ((std::vector<int32_t>(e->rowOffsets, e->rowOffsets + 3)),
            (std::vector<int32_t>{0, 32, 64}));

  auto p = Make(kEbmInterleaved | kEbmTables, 5, 3, 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->columnTable, nullptr) << "a planar bitmap gets row offsets only";
  EXPECT_EQ(p->rowTable, nullptr);
  ASSERT_NE(p->rowOffsets, nullptr);
  EXPECT_EQ(p->rowOffsets[2], 16) << "interleaved pitch is 4 planes of 2 bytes";

  // EbmBuildTables reports 0 for a light bitmap even when called directly, so callers have to
  // treat 0 as no tables made.
  auto light = Make(kEbmLight | kEbmChunky, 5, 3, 8);
  EXPECT_EQ(EbmBuildTables(light.get()), 0);
}

// Chunky masks: bit 7 - i of a byte is pixel i of a group of 8; rows of the
// mask are W2 bytes apart.
TEST_F(EbmTest, ChunkyMaskRules) {
  struct Case {
    int depth;
    std::vector<uint8_t> pixel;  // bytes of the one pixel written at x = 9, y = 1
    bool masked;
  } cases[] = {
      {8, {0x01}, true},
      {16, {0x00, 0x01}, true},  // 1 and 2 bytes: the whole pixel
      {16, {0x01, 0x00}, true},
      {24, {0x01, 0x00, 0x00}, true},
      {24, {0x00, 0xFF, 0xFF}, false},  // 3 and 4 bytes: the first byte only
      {32, {0x00, 0x00, 0x00, 0xFF}, false},
      {32, {0x80, 0x00, 0x00, 0x00}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << " first byte " << int(c.pixel[0]));
    auto e = Make(kEbmChunky, 17, 2, c.depth);
    ASSERT_NE(e, nullptr);
    // Writes the pixel at x = 9, y = 1. It falls in the second group of 8 at position 1, so its
    // mask bit is 0x80 >> 1 = 0x40 in byte 4 + 1 = 5.
    std::memcpy(e->pixels + e->pitch + size_t(9) * e->bytesPerPixel, c.pixel.data(),
                c.pixel.size());
    // The same pixel at x = 16, y = 0 starts the third group, which gives 0x80 in byte 2. It lies
    // past the first 16 pixels, so a mask row of one group would miss it.
    std::memcpy(e->pixels + size_t(16) * e->bytesPerPixel, c.pixel.data(), c.pixel.size());
    // Creation already made a mask from cleared pixels. Preparing again rebuilds it from the bytes
    // just written.
    ASSERT_EQ(EbmPrepare(ctx_, e.get()), 1);
    ASSERT_NE(e->mask, nullptr);
    // W2 = 4: row 0 bytes 0..3, row 1 bytes 4..7.
    const std::vector<uint8_t> want =
        c.masked ? std::vector<uint8_t>{0, 0, 0x80, 0, 0, 0x40, 0, 0} : std::vector<uint8_t>(8, 0);
    EXPECT_EQ(std::vector<uint8_t>(e->mask, e->mask + 8), want);
  }
}

// A planar pixel counts as drawn if its bit is set in any plane. Planes 0 and 2 put 0x81 and 0x18
// in the same byte, which must combine to 0x99. Addressing through pitch and planeStep lets one
// body serve both layouts.
TEST_F(EbmTest, PlanarMaskIsTheOrOfAllPlanes) {
  for (uint32_t layout : {0u, kEbmInterleaved}) {
    SCOPED_TRACE(layout == 0 ? "separate planes" : "interleaved");
    auto e = Make(layout, 20, 2, 3);
    ASSERT_NE(e, nullptr);
    // Row 1, byte 1 of plane 0 and plane 2; row 0, byte 0 of plane 1.
    e->pixels[1 * e->pitch + 0 * e->planeStep + 1] = 0x81;
    e->pixels[1 * e->pitch + 2 * e->planeStep + 1] = 0x18;
    e->pixels[0 * e->pitch + 1 * e->planeStep + 0] = 0x02;
    ASSERT_EQ(EbmPrepare(ctx_, e.get()), 1);
    ASSERT_NE(e->mask, nullptr);
    // With more than one plane the mask needs its own memory, since writing the combined bits into
    // the pixels would destroy plane 0.
    EXPECT_NE(e->mask, e->pixels);
    // rowBytes 4: mask rows 4 bytes apart.
    EXPECT_EQ(std::vector<uint8_t>(e->mask, e->mask + 8),
              (std::vector<uint8_t>{0x02, 0, 0, 0, 0, 0x99, 0, 0}));
  }
}

// With one plane the combined planes equal the plane itself, so mask and pixels share an address.
// Code that frees or measures the two has to compare the pointers first.
TEST_F(EbmTest, OnePlaneBitmapIsItsOwnMaskAndFreesItOnce) {
  auto e = Make(0, 33, 4, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->mask, e->pixels);
  EXPECT_EQ(EbmMemorySize(ctx_, e.get()), sizeof(Ebm) + EbmPixelBytes(*e))
      << "the mask is not counted twice";
  // The deleter frees it: ASan reports a double free if the plane goes twice.
}

TEST_F(EbmTest, NoMaskFlag) {
  auto e = Make(kEbmChunky | kEbmNoMask, 17, 2, 8);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->mask, nullptr);
}

TEST_F(EbmTest, ExternalPixelsAreSetByTheCreator) {
  auto e = Make(kEbmChunky | kEbmExternalPixels | kEbmNoMask, 17, 2, 8);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->pixels, nullptr);
  // The size comes from the record, whose geometry is filled in although no pixels exist. The
  // memory must come from MemAlloc, as EbmFree will release it with the bitmap.
  e->pixels = static_cast<uint8_t*>(MemAlloc(EbmPixelBytes(*e), kMemClear));
  // The bitmap owns them now; the deleter frees them.

  // A mask cannot be built from pixels that are not there yet.
  EXPECT_EQ(EbmNew(ctx_, kEbmChunky | kEbmExternalPixels, 17, 2, 8), nullptr);
}

TEST_F(EbmTest, PrepareRefusesGeometryThatOverrunsThePixels) {
  // A record as a reader might fill it from a file: planeSize too small for
  // the rows the mask is read from.
  auto* e = static_cast<Ebm*>(MemAlloc(sizeof(Ebm), kMemClear));
  ASSERT_NE(e, nullptr);
  // Fills in sizes and flags but allocates nothing, which leaves room to spoil planeSize before
  // EbmPrepare makes the buffers.
  ASSERT_TRUE(EbmSetGeometry(*e, kEbmChunky | kEbmDirtyRects | kEbmTables, 40, 10, 8));
  e->planeSize = 8;  // 64 bytes of pixels for 10 rows of 48
  e->pixels = static_cast<uint8_t*>(MemAlloc(EbmPixelBytes(*e), kMemClear));
  EXPECT_EQ(EbmPrepare(ctx_, e), 0);
  // Dirty rectangles were requested too, so a null pointer here shows that a refusal leaves no
  // half-prepared record behind. The pixels stay, and EbmFree below takes them with the record.
  EXPECT_EQ(e->dirtyRects, nullptr) << "a failed preparation frees what it made";
  EXPECT_EQ(e->mask, nullptr);
  EbmFree(ctx_, e);
}

TEST_F(EbmTest, PrepareTwiceLeaksNothing) {
  // The flags ask for all the optional buffers, so each of them is replaced on the second and
  // third preparation, counting the one made during creation.
  auto e = Make(kEbmChunky | kEbmDirtyRects | kEbmTables | kEbmColourTable16 | kEbmOwnsPalette, 17,
                3, 8);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(EbmPrepare(ctx_, e.get()), 1);
  ASSERT_EQ(EbmPrepare(ctx_, e.get()), 1);  // LeakSanitizer checks the buffers
}

TEST_F(EbmTest, SetName) {
  auto e = Make(kEbmChunky | kEbmNoMask, 4, 4, 8);
  ASSERT_NE(e, nullptr);
  const uint64_t before = EbmMemorySize(ctx_, e.get());
  EbmSetName(e.get(), "VideoEBM");
  EbmSetName(e.get(), "BackBufferEBM");
  EXPECT_STREQ(e->name, "BackBufferEBM");
  // The first name must be released and no longer counted: "BackBufferEBM" is 13 characters plus
  // the terminating zero, 14 bytes in all.
  EXPECT_EQ(EbmMemorySize(ctx_, e.get()), before + 14);
}

TEST_F(EbmTest, MemorySizeAddsEveryBuffer) {
  auto e = Make(kEbmChunky | kEbmDirtyRects | kEbmTables | kEbmColourTable24 | kEbmOwnsPalette, 17,
                3, 8);
  ASSERT_NE(e, nullptr);
  const uint64_t pixels = 96;           // 3 rows of 32
  const uint64_t mask = 12;             // 3 rows of 4
  const uint64_t tables = 34 + 6 + 12;  // 17 columns, 3 rows, 3 offsets
  // The two bare numbers are 808 bytes of dirty rectangles and 768 bytes of colour table, 256
  // entries of 3 bytes. The palette block adds the final 3088.
  EXPECT_EQ(EbmMemorySize(ctx_, e.get()), sizeof(Ebm) + pixels + mask + 808 + 768 + tables + 3088);
}

// A chain of separately allocated bitmaps whose members carry the head flag
// as well: the head frees each member once.
TEST_F(EbmTest, ChainHeadFreesEveryMemberOnce) {
  Ebm* head = EbmNew(ctx_, kEbmChunky | kEbmChainHead | kEbmOwnsPalette, 8, 8, 8);
  ASSERT_NE(head, nullptr);
  // The second bitmap carries the head flag without the member flag: were
  // it to free the rest of the chain itself, the head would free those
  // members a second time.
  Ebm* tail = head;
  for (uint32_t extra : {0u, kEbmBlockMember, kEbmBlockMember}) {
    // The members are raw pointers on purpose: once linked they belong to the head, and a
    // unique_ptr for each would free them again.
    Ebm* m = EbmNew(ctx_, kEbmChunky | kEbmChainHead | kEbmOwnsPalette | extra, 8, 8, 8);
    ASSERT_NE(m, nullptr);
    tail->next = m;
    tail = m;
  }
  // The last member has no next, so its total covers one bitmap even though it carries the head
  // flag.
  const uint64_t one = EbmMemorySize(ctx_, tail);
  EXPECT_EQ(EbmMemorySize(ctx_, head), 4 * one) << "four bitmaps of the same size";
  EbmFree(ctx_, head);  // ASan and LSan check the rest
}

// A chain in one block, as the packed-file reader lays it out: head record,
// its palette, its pixels, then each member's record, palette and pixels.
// Deep members get their palette blocks separately.
TEST_F(EbmTest, BlockChainFreesTheBlockOnceAndEveryDeepPalette) {
  constexpr int kW = 24, kH = 5;
  // Records and palettes are rounded up to 16 bytes so that whatever follows them in the block
  // stays aligned.
  const size_t rec = (sizeof(Ebm) + 15) & ~size_t(15);
  const size_t pal8 = (EbmPaletteBytes(256) + 15) & ~size_t(15);
  const size_t pix8 = size_t(32) * kH, pix16 = size_t(64) * kH;
  // The terms follow the order of the place calls below: 8-bit head, 16-bit member without a
  // palette in the block, 8-bit member. Changing one side means changing the other.
  const size_t blockSize = rec + pal8 + pix8 + rec + pix16 + rec + pal8 + pix8;
  auto* block = static_cast<uint8_t*>(MemAlloc(blockSize, kMemClear));
  ASSERT_NE(block, nullptr);
  size_t at = 0;
  // Lays out one record at the running offset and moves the offset past what it used. The depth is
  // read back from the record after EbmSetGeometry, and it decides whether the palette sits in the
  // block or in memory of its own.
  auto place = [&](uint32_t flags, int depth) {
    auto* e = new (block + at) Ebm{};
    at += rec;
    EXPECT_TRUE(EbmSetGeometry(*e, flags, kW, kH, depth));
    if (e->depth <= 8) {
      e->palette = reinterpret_cast<EbmPalette*>(block + at);
      e->palette->header = 256u << 16;
      e->paletteSize = int32_t(EbmPaletteBytes(256));
      e->paletteCount = 256;
      at += pal8;
    } else {
      e->palette = static_cast<EbmPalette*>(MemAlloc(kDeepPaletteBytes, kMemClear));
      e->palette->header = kPaletteRoom256 | kPalette16Bit;
      e->paletteSize = kDeepPaletteBytes;
    }
    e->pixels = block + at;
    at += size_t(EbmPixelBytes(*e));
    return e;
  };
  const uint32_t common = kEbmChunky | kEbmSingleBlock | kEbmOwnsPalette | kEbmTables;
  Ebm* head = place(common | kEbmChainHead, 8);
  Ebm* m1 = place(common | kEbmChainHead | kEbmBlockMember, 16);
  Ebm* m2 = place(common | kEbmChainHead | kEbmBlockMember | kEbmColourTable16, 8);
  // Proves that the hand-computed size and the placements agree before anything writes through the
  // records.
  ASSERT_EQ(at, blockSize);
  // The head alone records the block size, which is how the block is counted once for the whole
  // chain.
  head->blockSize = int32_t(blockSize);
  head->next = m1;
  m1->next = m2;
  for (Ebm* e : {head, m1, m2}) ASSERT_EQ(EbmPrepare(ctx_, e), 1);

  const uint64_t buffers = [&] {
    uint64_t sum = 0;
    for (Ebm* e : {head, m1, m2}) {
      // planeSize stands for the mask here, as both are W2 times the height: 4 * 5 = 20 bytes for
      // a 24-pixel row.
      sum += uint64_t(e->planeSize) + uint64_t(e->columnTableSize) + uint64_t(e->rowTableSize) +
             uint64_t(e->rowOffsetsSize) + uint64_t(e->colourTableSize);
    }
    return sum;
  }();
  EXPECT_EQ(EbmMemorySize(ctx_, head), blockSize + kDeepPaletteBytes + buffers)
      << "the block once, the deep member's palette block and every buffer";

  // A member freed alone gives up its buffers but not its record.
  EbmFree(ctx_, m2);
  EXPECT_EQ(m2->mask, nullptr);
  EXPECT_EQ(m2->colourTable, nullptr);
  EXPECT_EQ(m2->flags & kEbmBlockMember, kEbmBlockMember) << "the record is still readable";

  EbmFree(ctx_, head);  // LeakSanitizer: the deep member's palette must go too
}

// A fake device: surfaces are plain buffers that appear in `pixels` only
// while locked, as the device-backed bitmaps will behave.
struct FakeDevice {
  // The counters are static because the operations are plain functions with no object behind them.
  // Their values therefore survive from one test to the next until Reset.
  static inline int records = 0;
  static inline int locks = 0;
  static inline bool failLock = false;
  static inline int allowLocks = 1 << 20;  // locks that succeed before one fails

  static int Create(EbmContext&, Ebm* e, Ebm** replaced) {
    *replaced = nullptr;
    // The surface pointer hides an ordinary pixel buffer, large enough for the bitmap's geometry.
    // Lock casts it back.
    e->surface = reinterpret_cast<EbmSurface*>(MemAlloc(EbmPixelBytes(*e), kMemClear));
    ++records;
    return e->surface != nullptr;
  }
  static int Release(EbmContext&, Ebm* e) {
    foundation::MemFree(e->surface);
    e->surface = nullptr;
    --records;
    return 1;
  }
  static int Alloc(EbmContext&, Ebm* e) { return e->surface != nullptr; }
  static void FreeRecord(EbmContext&, Ebm*) {}
  static int Has(const Ebm* e) { return e->surface != nullptr; }
  static int Lock(EbmContext&, Ebm* e) {
    // failLock is tested first, so a forced failure uses up none of the allowed locks. With
    // allowLocks at 1, the first call succeeds and the second fails.
    if (failLock || allowLocks-- <= 0) return 0;
    ++locks;
    e->pixels = reinterpret_cast<uint8_t*>(e->surface);
    return 1;
  }
  // Leaves e->pixels alone. The null pointers the tests see after an unlock are therefore
  // EbmUnlock's work.
  static void Unlock(EbmContext&, Ebm*) { ++unlocks; }
  // Does not touch failLock, so a test that sets it has to put it back itself.
  static void Reset() {
    records = locks = unlocks = 0;
    allowLocks = 1 << 20;
  }
  static inline int unlocks = 0;
  // The initializers are positional and must keep the member order of EbmDeviceOps. Static storage
  // lets the context hold a bare pointer to the table.
  static constexpr EbmDeviceOps kOps{Create, Release, Alloc,   FreeRecord, Has, Lock,
                                     Unlock, nullptr, nullptr, nullptr,    0};
};

TEST_F(EbmTest, DeviceBitmapsNeedTheDeviceSeam) {
  EXPECT_EQ(EbmNew(ctx_, kEbmChunky | kEbmDevice, 8, 8, 16), nullptr)
      << "no device: no device-backed bitmap";

  ctx_.device = &FakeDevice::kOps;
  FakeDevice::Reset();
  {
    // The inner scope ends the bitmap's life before the record count is checked for zero.
    auto e = Make(kEbmChunky | kEbmDevice, 8, 8, 16);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(FakeDevice::records, 1);
    EXPECT_EQ(e->pixels, nullptr) << "pixels only while locked";
    EXPECT_EQ(FakeDevice::locks, 1) << "the mask is read under a lock";
    EXPECT_NE(e->mask, nullptr);
  }
  EXPECT_EQ(FakeDevice::records, 0) << "freeing releases the surface";

  FakeDevice::failLock = true;
  EXPECT_EQ(EbmNew(ctx_, kEbmChunky | kEbmDevice, 8, 8, 16), nullptr)
      << "a mask that cannot be read fails the creation";
  // Creation had already made the surface when the lock failed, so a zero count shows that the
  // failure path released it.
  EXPECT_EQ(FakeDevice::records, 0);
  FakeDevice::failLock = false;
}

// The results seen here are 0 for drawing in software, 1 for going ahead on the device and 2 for a
// lock that failed. A result of 0 may still leave the destination locked, so the caller has to
// unlock after it as well.
TEST_F(EbmTest, LockProtocol) {
  ctx_.device = &FakeDevice::kOps;
  FakeDevice::Reset();
  auto mem = Make(kEbmChunky, 8, 8, 16);
  // Device bitmaps without a mask have no need to be read at creation, so they start out unlocked
  // with null pixels.
  auto dev = Make(kEbmChunky | kEbmDevice | kEbmNoMask, 8, 8, 16);
  auto dev2 = Make(kEbmChunky | kEbmDevice | kEbmNoMask, 8, 8, 16);
  ASSERT_TRUE(mem && dev && dev2);

  EXPECT_EQ(EbmLock(ctx_, mem.get(), nullptr), 0) << "memory bitmaps take the software path";
  EXPECT_EQ(EbmLock(ctx_, nullptr, nullptr), 1);
  EbmUnlock(ctx_, mem.get(), nullptr);
  EXPECT_NE(mem->pixels, nullptr) << "unlocking a memory bitmap keeps its pixels";

  EXPECT_EQ(EbmLock(ctx_, dev.get(), mem.get()), 0)
      << "a device destination with a memory source is drawn in software";
  EXPECT_NE(dev->pixels, nullptr) << "but the destination is locked for it";
  EbmUnlock(ctx_, dev.get(), mem.get());
  EXPECT_EQ(dev->pixels, nullptr);

  // Clears the lock counted for the mixed pair above, so that the counts below belong to the
  // device pair alone.
  FakeDevice::Reset();
  EXPECT_EQ(EbmLock(ctx_, dev.get(), dev2.get()), 1);
  EXPECT_EQ(EbmLock(ctx_, dev.get(), dev2.get()), 1) << "locked bitmaps are not locked again";
  EXPECT_EQ(FakeDevice::locks, 2);
  EbmUnlock(ctx_, dev.get(), dev2.get());
  // Two EbmLock calls are undone by one EbmUnlock: locks do not nest, and each surface is released
  // once.
  EXPECT_EQ(FakeDevice::unlocks, 2);

  // A failed source lock gives the destination's lock back.
  FakeDevice::Reset();
  // The destination takes the one permitted lock and the source is refused, which forces the
  // rollback.
  FakeDevice::allowLocks = 1;
  EXPECT_EQ(EbmLock(ctx_, dev.get(), dev2.get()), 2);
  EXPECT_EQ(FakeDevice::locks, 1);
  EXPECT_EQ(FakeDevice::unlocks, 1);
  EXPECT_EQ(dev->pixels, nullptr);
  EXPECT_EQ(dev2->pixels, nullptr);
  FakeDevice::Reset();
}

}  // namespace
}  // namespace gfx2d
