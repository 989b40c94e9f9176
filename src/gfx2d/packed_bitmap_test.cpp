/*
 * Checks that bitmaps written by the test writer come back from DecodeIlbm, both packed and raw,
 * and that broken files are turned down. A test builds source bitmaps with make, turns them into
 * bytes with WritePackedBitmaps, decodes the bytes and compares pixels, flags and palette with the
 * source. Sources are kept in made_ and freed by TearDown, while a decoded bitmap is freed by the
 * test that asked for it. Tests that link sources into a chain undo the links before they end. A
 * last test runs the generated fuzz seeds through the same decoder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/exit_hook.h"
#include "gfx2d/lzw.h"
#include "gfx2d/palette.h"
#include "gfx2d/picture.h"
#include "picture_seeds.h"
#include "picture_writer.h"

namespace gfx2d {
namespace {

using pictures::Bytes;

class PackedBitmapTest : public ::testing::Test {
 protected:
  // The handler turns a request to end the program into a foundation::ExitRequested exception,
  // which the fatal chain test catches; TearDown takes the handler out again.
  void SetUp() override { foundation::InstallThrowingExitHandler(); }
  void TearDown() override {
    for (Ebm* e : made_) EbmFree(ctx_, e);
    foundation::SetExitHandler(nullptr);
  }

  // A bitmap whose bytes follow a pattern (runs and changes), with a
  // palette of distinct entries when it has 8 bits or fewer.
  Ebm* make(uint32_t flags, int width, int height, int depth, int seed) {
    Ebm* e = EbmNew(ctx_, flags, width, height, depth);
    // EXPECT rather than ASSERT, because a function that returns a value cannot use gtest's ASSERT
    // macros; the null is handed on to the caller.
    EXPECT_NE(e, nullptr);
    if (e == nullptr) return nullptr;
    const uint64_t n = EbmPixelBytes(*e);
    // Three equal bytes, then a step of 13, modulo 256: seed 5 gives 5, 5, 5, 18, 18, 18, 31 and
    // so on.
    for (uint64_t i = 0; i < n; ++i) e->pixels[i] = uint8_t((i / 3) * 13 + seed);
    if (e->palette != nullptr && e->depth <= 8) {
      for (int i = 0; i < e->palette->count(); ++i) {
        // Red runs `seed` ahead of the index, so a palette read with entries shifted or channels
        // swapped is noticed: with seed 5, entry 3 is red 8, green 3, blue 252.
        e->palette->entries()[i] = {ComponentFraction(uint8_t(i + seed)),
                                    ComponentFraction(uint8_t(i)),
                                    ComponentFraction(uint8_t(255 - i))};
      }
    }
    // From here TearDown owns the bitmap; a test must not free it itself.
    made_.push_back(e);
    return e;
  }

  // The bytes a packed file carries: rowBytes of each row.
  static Bytes codedRows(const Ebm* e) {
    Bytes rows;
    for (int y = 0; y < e->height; ++y) {
      // Rows start pitch bytes apart, but rowBytes of them are taken, so padding at the end of a
      // row stays out of the comparison.
      const uint8_t* row = e->pixels + size_t(y) * e->pitch;
      rows.insert(rows.end(), row, row + e->rowBytes);
    }
    return rows;
  }

  EbmContext ctx_;
  std::vector<Ebm*> made_;
};

TEST_F(PackedBitmapTest, EveryKindRoundTripsPackedAndRaw) {
  struct Case {
    const char* what;
    uint32_t flags;
    int width, height, depth;
  } cases[] = {
      {"8-bit with palette", kEbmChunky | kEbmOwnsPalette, 37, 11, 8},
      {"16-bit", kEbmChunky | kEbm16Bit | kEbmOwnsPalette, 20, 7, 16},
      {"24-bit", kEbmChunky | kEbm24Bit | kEbmOwnsPalette, 17, 5, 24},
      {"32-bit", kEbmChunky | kEbm32Bit | kEbmOwnsPalette, 70, 9, 32},
      {"planar interleaved", kEbmInterleaved | kEbmOwnsPalette, 50, 6, 4},
      {"light 8-bit", kEbmChunky | kEbmLight, 16, 16, 8},
  };
  for (const Case& c : cases) {
    for (bool packed : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (packed ? ", packed" : ", raw"));
      Ebm* source = make(c.flags, c.width, c.height, c.depth, 5);
      ASSERT_NE(source, nullptr);
      const Bytes file = pictures::WritePackedBitmaps(source, packed);
      // The magic must be there exactly when the file is packed; a raw file has to be recognised
      // without it.
      EXPECT_EQ(std::memcmp(file.data(), "PACK", 4) == 0, packed);
      Ebm* e = DecodeIlbm(ctx_, file, c.flags, "");
      ASSERT_NE(e, nullptr);
      // The single-block bit is masked out because it tells how the result was allocated. What
      // remains must be the request plus the depth bits that EbmNew gave the source.
      EXPECT_EQ(e->flags & ~(kEbmSingleBlock), c.flags | (source->flags & kEbmDepthFlags));
      EXPECT_EQ(e->width, c.width);
      EXPECT_EQ(e->pitch, source->pitch);
      if (packed) {
        EXPECT_EQ(codedRows(e), codedRows(source));
      } else {
        EXPECT_EQ(0, std::memcmp(e->pixels, source->pixels, size_t(EbmPixelBytes(*e))))
            << "raw files carry the whole pixel memory";
      }
      if ((c.flags & kEbmLight) == 0 && c.depth <= 8) {
        ASSERT_NE(e->palette, nullptr);
        // 256 entries for the 8-bit case and 16 for the 4-bit planar one.
        EXPECT_EQ(e->palette->count(), 1 << c.depth);
        // Entry 3 was made with seed 5, so its red is 3 + 5 = 8.
        EXPECT_EQ(e->palette->entries()[3].red, ComponentFraction(8));
      }
      if (c.depth > 8) {
        ASSERT_NE(e->palette, nullptr) << "deep bitmaps get the 3088-byte block";
        EXPECT_EQ(e->paletteSize, kDeepPaletteBytes);
      }
      EbmFree(ctx_, e);
    }
  }
}

TEST_F(PackedBitmapTest, ChainOfThreeLivesInOneBlock) {
  const uint32_t flags = kEbmChunky | kEbmOwnsPalette;
  Ebm* a = make(flags, 24, 5, 8, 1);
  Ebm* b = make(flags, 300, 20, 8, 2);  // past 4096 codes
  Ebm* c = make(flags, 8, 3, 8, 3);
  a->next = b;
  b->next = c;
  for (bool packed : {true, false}) {
    const Bytes file = pictures::WritePackedBitmaps(a, packed);
    Ebm* head = DecodeIlbm(ctx_, file, flags, "");
    ASSERT_NE(head, nullptr);
    EXPECT_NE(head->flags & kEbmChainHead, 0u);
    int n = 0;
    // Walks both lists in step for as long as the source has records; the ASSERT inside stops a
    // decoded chain that ends early before it is dereferenced.
    for (Ebm *e = head, *s = a; s != nullptr; e = e->next, s = s->next, ++n) {
      ASSERT_NE(e, nullptr) << "record " << n;
      EXPECT_EQ(codedRows(e), codedRows(s)) << "record " << n;
      EXPECT_EQ(e->flags & kEbmSingleBlock, kEbmSingleBlock);
      // Record 0 is the head and carries no member flag; the records behind it do.
      EXPECT_EQ(e->flags & kEbmBlockMember, n == 0 ? 0u : kEbmBlockMember);
      const auto* block = reinterpret_cast<const uint8_t*>(head);
      const auto* at = reinterpret_cast<const uint8_t*>(e);
      EXPECT_TRUE(at >= block && at < block + head->blockSize)
          << "record " << n << " is in the block";
    }
    // One call for the whole chain, since its records lie in the head's block.
    EbmFree(ctx_, head);
  }
  // Unlinked again so that TearDown frees the three sources one by one.
  a->next = b->next = nullptr;
}

TEST_F(PackedBitmapTest, StoredDepthOrTheRequestedOne) {
  Ebm* source = make(kEbmChunky | kEbm16Bit | kEbmOwnsPalette, 20, 4, 16, 9);
  const Bytes file = pictures::WritePackedBitmaps(source, true);
  EXPECT_EQ(DecodeIlbm(ctx_, file, kEbmChunky | kEbm24Bit | kEbmOwnsPalette, ""), nullptr)
      << "a depth other than the stored one is refused";
  EXPECT_EQ(DecodeIlbm(ctx_, file, kEbmChunky | kEbm16Bit | kEbmOwnsPalette | kEbmLight, ""),
            nullptr)
      << "so is another layout";
  EXPECT_EQ(DecodeIlbm(ctx_, file, kEbmChunky | kEbm16Bit | kEbmOwnsPalette | kEbmBlockMember, ""),
            nullptr)
      << "packed files are not chain members";
  // The request says 32-bit, yet with kEbmStoredDepth the file's 16 bits win, as the flag check
  // below confirms.
  Ebm* e = DecodeIlbm(ctx_, file, kEbmChunky | kEbm32Bit | kEbmOwnsPalette | kEbmStoredDepth, "");
  ASSERT_NE(e, nullptr) << "the stored depth replaces the request's";
  EXPECT_EQ(e->flags & kEbmDepthFlags, kEbm16Bit);
  EbmFree(ctx_, e);
}

TEST_F(PackedBitmapTest, DamagedFilesGiveNull) {
  Ebm* source = make(kEbmChunky | kEbmOwnsPalette, 24, 6, 8, 4);
  const Bytes packed = pictures::WritePackedBitmaps(source, true);
  const Bytes raw = pictures::WritePackedBitmaps(source, false);
  constexpr size_t kRecord = 12;  // the first record in a packed file
  struct Case {
    const char* what;
    Bytes file;
  };
  // Each damaged case starts from a fresh copy of an intact file, so one defect at a time is
  // responsible for the null.
  std::vector<Case> cases;
  Bytes plane = packed;
  // XOR instead of assignment guarantees that the byte changes, whatever the writer put there.
  plane[kRecord + 27] ^= 1;  // planeSize
  cases.push_back({"planeSize not W2 x height", plane});
  Bytes pitch = packed;
  pitch[kRecord + 23] ^= 2;  // pitch
  cases.push_back({"pitch not the geometry's", pitch});
  // 60 bytes are the 12 before the record plus 48 of its 108.
  cases.push_back({"cut inside the record", Bytes(packed.begin(), packed.begin() + 60)});
  cases.push_back(
      {"cut inside the palette", Bytes(packed.begin(), packed.begin() + kRecord + 200)});
  Bytes tag = packed;
  // The tag follows the palette: 12 + 108 + 3088 = byte 3208.
  tag[kRecord + 108 + EbmPaletteBytes(256)] = '5';
  cases.push_back({"no LZW tag", tag});
  Bytes count = packed;
  // The count is the high half of the palette header, stored high byte first: 256 is 0x0100, and
  // 0x10 in its first byte makes it 0x1000.
  count[kRecord + 108] = 0x10;  // 4096 palette entries
  cases.push_back({"a palette count beyond 256", count});
  Bytes offset = raw;
  offset[2] = 0x7F;  // pixels far past the end
  cases.push_back({"raw pixels past the end", offset});
  Bytes inside = raw;
  inside[3] = 8;  // pixels inside the record
  cases.push_back({"raw pixels over the record", inside});
  cases.push_back({"only the header", Bytes{'P', 'A', 'C', 'K', 0, 0, 0, 0, 0, 0, 0, 0}});
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeIlbm(ctx_, c.file, kEbmChunky | kEbmOwnsPalette, ""), nullptr) << c.what;
  }
}

TEST_F(PackedBitmapTest, AShortStreamFillsWithZeros) {
  Ebm* source = make(kEbmChunky | kEbmOwnsPalette, 24, 6, 8, 4);
  Bytes file = pictures::WritePackedBitmaps(source, true);
  // 12 + 108 + 3088 reaches the tag at byte 3208; 12 more bytes stay, far too few for 144 pixels.
  // Unlike a cut in the record or palette, this one is tolerated.
  file.resize(12 + 108 + 12 * 256 + 16 + 2 + 10);
  Ebm* e = DecodeIlbm(ctx_, file, kEbmChunky | kEbmOwnsPalette, "");
  ASSERT_NE(e, nullptr);
  // The last pixel of the last row. With a pitch of 24 it is byte 143, which the source holds as
  // 47 * 13 + 4 = 615, stored as 103, so a 0 here comes from the fill.
  EXPECT_EQ(e->pixels[e->pitch * 5 + 23], 0) << "what the stream lacks reads as 0";
  EbmFree(ctx_, e);
}

TEST_F(PackedBitmapTest, AChainRunningPastTheFileIsFatal) {
  Ebm* a = make(kEbmChunky | kEbmOwnsPalette, 24, 6, 8, 4);
  Ebm* b = make(kEbmChunky | kEbmOwnsPalette, 8, 2, 8, 4);
  a->next = b;
  for (bool packed : {true, false}) {
    Bytes file = pictures::WritePackedBitmaps(a, packed);
    // Cut the file right behind the first bitmap: its next word still says
    // that another record follows.
    const size_t second = pictures::WritePackedBitmaps(b, packed).size() - (packed ? 12 : 0);
    // Writing `b` alone gives the length of its record; in the packed form the 12 bytes in front
    // of the first record are taken off, as they occur once per file.
    file.resize(file.size() - second);
    try {
      Ebm* e = DecodeIlbm(ctx_, file, kEbmChunky | kEbmOwnsPalette, "");
      EbmFree(ctx_, e);
      // Reached when DecodeIlbm returns at all, whether with a bitmap or with null.
      ADD_FAILURE() << "a missing next record ends the program (" << (packed ? "packed" : "raw")
                    << ")";
    } catch (const foundation::ExitRequested& e) {
      EXPECT_EQ(e.code, kExitBadEbm);
    }
  }
  a->next = nullptr;
}

}  // namespace
}  // namespace gfx2d

namespace gfx2d {
namespace {

// The fuzz seeds of packed and raw files must be files the reader takes,
// with one of the requests the fuzz target reads them with.
TEST(PackedBitmapSeedsTest, EverySeedDecodesUnderSomeRequest) {
  const std::string dir = testing::TempDir() + "q7-seeds";
  ASSERT_TRUE(pictures::WriteSeeds(dir));
  const uint32_t requests[] = {
      kEbmChunky | kEbmOwnsPalette,
      kEbmChunky | kEbmOwnsPalette | kEbmStoredDepth,
      kEbmInterleaved | kEbmOwnsPalette,
      kEbmChunky | kEbmLight | kEbmStoredDepth,
  };
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/packed_bitmap")) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(LoadPictureFile(entry.path().string(), bytes));
    int taken = 0;
    for (uint32_t request : requests) {
      // A new context for each request, so no decode can lean on state left by the one before.
      EbmContext ctx;
      Ebm* e = DecodeIlbm(ctx, bytes, request, "seed");
      taken += e != nullptr;
      EbmFree(ctx, e);
    }
    EXPECT_GT(taken, 0) << entry.path();
    ++seeds;
  }
  // Without a minimum, an empty seed directory would skip the loop and pass.
  EXPECT_GE(seeds, 5);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gfx2d
