/*
 * Checks the colour tables, the closest-colour remap and the sharing and copying of palettes
 * against small palettes with known answers. PaletteTest supplies a context with a 565 screen and
 * builds bitmaps that TearDown frees; RemapTest adds the square table without which RemapToPalette
 * does nothing. Tests change screen_ or ctx_ before they create a bitmap when its colour table
 * depends on them. Those that link bitmaps, set flags by hand or name a video bitmap put that back
 * before TearDown runs.
 */
#include "gfx2d/palette.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/memory.h"

namespace gfx2d {
namespace {

struct Colour {
  uint8_t r, g, b;
};

class PaletteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The arguments are shift and width for red, green and blue: 5 bits at 11, 6 at 5 and 5 at 0.
    SetScreenLayout(screen_, 11, 5, 5, 6, 0, 5);
    ctx_.screen = &screen_;
  }
  void TearDown() override {
    for (Ebm* e : made_) EbmFree(ctx_, e);
    // The square table belongs to the screen, not to a bitmap, so the fixture frees it here.
    foundation::MemFree(screen_.squareTable);
  }
  Ebm* Make(uint32_t flags, int w, int h, int depth) {
    Ebm* e = EbmNew(ctx_, flags, w, h, depth);
    EXPECT_NE(e, nullptr);
    if (e != nullptr) made_.push_back(e);
    return e;
  }
  // An 8-bit chunky bitmap owning a palette of these colours.
  Ebm* WithPalette(const std::vector<Colour>& colours, uint32_t extra = 0) {
    // The palette block has room for 256 entries, so `colours` may hold up to that many.
    Ebm* e = Make(kEbmChunky | kEbmOwnsPalette | kEbmNoMask | extra, 16, 2, 8);
    SetColours(e->palette, colours);
    return e;
  }
  static void SetColours(EbmPalette* p, const std::vector<Colour>& colours) {
    // Changes the count alone and keeps the header's flag bits; the block is not resized, so it
    // must already have room for the colours.
    p->setCount(int(colours.size()));
    for (size_t i = 0; i < colours.size(); ++i) {
      p->entries()[i] = {ComponentFraction(colours[i].r), ComponentFraction(colours[i].g),
                         ComponentFraction(colours[i].b)};
    }
  }
  // Word `i` of a 16-bit colour table, copied out as bytes because the table is a byte buffer.
  static uint16_t Word(const Ebm* e, int i) {
    uint16_t w;
    std::memcpy(&w, e->colourTable + size_t(2) * i, 2);
    return w;
  }

  Screen screen_;
  EbmContext ctx_;
  std::vector<Ebm*> made_;
};

TEST_F(PaletteTest, EntryToRgbTakesTheTopBytes) {
  // The blue fraction 0x00FFFFFF yields 0: lower bytes are cut off, not rounded up.
  EXPECT_EQ(PaletteEntryToRgb(0x12345678, 0xABCDEF01, 0x00FFFFFF), 0x12AB00u);
}

TEST_F(PaletteTest, SixteenBitTableSetsUnusedBits) {
  struct Case {
    const char* layout;
    int rs, rb, gs, gb, bs, bb;
    Colour colour;
    uint16_t want;
  } cases[] = {
      {"555 white", 10, 5, 5, 5, 0, 5, {255, 255, 255}, 0xFFFF},
      {"555 black", 10, 5, 5, 5, 0, 5, {0, 0, 0}, 0x8000},
      {"555 red", 10, 5, 5, 5, 0, 5, {255, 0, 0}, 0xFC00},
      {"565 white", 11, 5, 5, 6, 0, 5, {255, 255, 255}, 0xFFFF},
      {"565 black", 11, 5, 5, 6, 0, 5, {0, 0, 0}, 0x0000},
      {"565 red", 11, 5, 5, 6, 0, 5, {255, 0, 0}, 0xF800},
      {"565 mid green", 11, 5, 5, 6, 0, 5, {0, 0x84, 0}, 0x0420},
      {"444 blue", 8, 4, 4, 4, 0, 4, {0, 0, 255}, 0xF00F},
  };
  // Some values worked out: 555 red is 31 << 10 = 0x7C00 plus the unused 0x8000, giving 0xFC00.
  // Green 0x84 keeps its top six bits, 0x21, and 0x21 << 5 is 0x0420. In 444 the unused bits are
  // 0xF000, so blue becomes 0xF00F.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    SetScreenLayout(screen_, c.rs, c.rb, c.gs, c.gb, c.bs, c.bb);
    // Entry 0 is a filler; the colour under test sits at entry 1, so the position in the table is
    // checked as well.
    Ebm* e = WithPalette({{1, 2, 3}, c.colour}, kEbmColourTable16);
    PaletteTo16Bit(ctx_, e);
    EXPECT_EQ(Word(e, 1), c.want);
  }
}

TEST_F(PaletteTest, PrepareBuildsTheColourTableFromThePalette) {
  SetScreenLayout(screen_, 10, 5, 5, 5, 0, 5);
  Ebm* e = Make(kEbmChunky | kEbmOwnsPalette | kEbmColourTable16, 16, 2, 8);
  // 256 words of two bytes. The test never calls PaletteTo16Bit, so the table must have been
  // filled while the bitmap was created.
  ASSERT_EQ(e->colourTableSize, 512);
  // A fresh palette is black: every 555 entry is 0x8000.
  EXPECT_EQ(Word(e, 0), 0x8000);
  EXPECT_EQ(Word(e, 255), 0x8000);
}

TEST_F(PaletteTest, TwentyFourBitTableUsesTheDeviceBytePositions) {
  struct Case {
    int rs, gs, bs;
    std::vector<uint8_t> want;
  } cases[] = {
      {16, 8, 0, {0x30, 0x20, 0x10}},  // bytes blue, green, red
      {0, 8, 16, {0x10, 0x20, 0x30}},
  };
  // The channel shift divided by 8 is the byte position: with red at 16, red 0x10 lands in byte 2
  // of the entry.
  for (const Case& c : cases) {
    SetScreenLayout(screen_, c.rs, 8, c.gs, 8, c.bs, 8);
    Ebm* e = WithPalette({{0, 0, 0}, {0x10, 0x20, 0x30}}, kEbmColourTable24);
    ASSERT_EQ(e->colourTableSize, 768);
    PaletteTo24Bit(ctx_, e);
    // Bytes 3 to 5 are entry 1, as an entry takes three bytes.
    EXPECT_EQ(std::vector<uint8_t>(e->colourTable + 3, e->colourTable + 6), c.want);
  }
}

TEST_F(PaletteTest, TablesNeedAScreen) {
  // Cleared before the bitmap is made, so creation cannot fill the table either; with the 565
  // screen white would read 0xFFFF.
  ctx_.screen = nullptr;
  Ebm* e = WithPalette({{255, 255, 255}}, kEbmColourTable16);
  PaletteTo16Bit(ctx_, e);
  EXPECT_EQ(Word(e, 0), 0) << "without a screen layout the table stays as it was";
}

TEST_F(PaletteTest, SquareTable) {
  ASSERT_EQ(InitSquareTable(screen_), 1);
  uint32_t* first = screen_.squareTable;
  EXPECT_EQ(first[0], 0u);
  EXPECT_EQ(first[15], 225u);
  EXPECT_EQ(first[255], 65025u);
  // The second call must succeed and leave the pointer alone.
  ASSERT_EQ(InitSquareTable(screen_), 1);
  EXPECT_EQ(screen_.squareTable, first) << "built once";
}

// Adds to PaletteTest what a remap needs: the square table, bitmaps with given pixels and
// free-standing target palettes.
class RemapTest : public PaletteTest {
 protected:
  void SetUp() override {
    // The base sets the screen up first; the table is then stored in that same screen_.
    PaletteTest::SetUp();
    ASSERT_EQ(InitSquareTable(screen_), 1);
  }
  Ebm* WithPixels(const std::vector<Colour>& colours, const std::vector<uint8_t>& pixels) {
    Ebm* e = WithPalette(colours);
    // Fills the start of the pixel memory; `pixels` must not be longer than that memory.
    std::memcpy(e->pixels, pixels.data(), pixels.size());
    return e;
  }
  std::unique_ptr<EbmPalette, void (*)(void*)> Target(const std::vector<Colour>& colours) {
    // A bare palette block outside any bitmap, with no flags set. It is sized for the given
    // colours, so a later SetColours may not use more of them. MemFree as the deleter matches the
    // MemAlloc here.
    auto* p = static_cast<EbmPalette*>(
        foundation::MemAlloc(EbmPaletteBytes(int(colours.size())), foundation::kMemClear));
    SetColours(p, colours);
    return {p, foundation::MemFree};
  }
};

TEST_F(RemapTest, OneEntryTargetMapsEverythingToZero) {
  Ebm* e = WithPixels({{0, 0, 0}, {255, 0, 0}, {0, 255, 0}}, {0, 1, 2, 1, 2});
  // Entry 0 equals the source's red exactly, yet the search starts at entry 1 and finds no
  // candidate.
  auto target = Target({{255, 0, 0}});
  RemapToPalette(ctx_, target.get(), e);
  EXPECT_EQ(std::vector<uint8_t>(e->pixels, e->pixels + 5), (std::vector<uint8_t>(5, 0)));
}

TEST_F(RemapTest, NearestColourFirstOfEqualsAndIndexZeroKept) {
  // Target 1 and 3 are equally near to source 2; the first wins. Index 0 of
  // the source stays 0 even though target 0 matches nothing.
  Ebm* e = WithPixels({{9, 9, 9}, {250, 10, 10}, {100, 100, 100}, {0, 0, 250}}, {0, 1, 2, 3});
  auto target = Target({{0, 0, 0}, {90, 100, 100}, {255, 0, 0}, {110, 100, 100}, {0, 0, 255}});
  RemapToPalette(ctx_, target.get(), e);
  // Squared distances: source 1 to target 2 is 25 + 100 + 100 = 225, source 2 is 100 away from
  // both target 1 and target 3, and source 3 is 25 away from target 4.
  EXPECT_EQ(std::vector<uint8_t>(e->pixels, e->pixels + 4), (std::vector<uint8_t>{0, 2, 1, 4}));
}

TEST_F(RemapTest, PlaneShiftMovesTheIndexes) {
  screen_.planeShift = 2;
  Ebm* e = WithPixels({{0, 0, 0}, {0, 0, 255}}, {1, 1});
  auto target = Target({{0, 0, 0}, {255, 0, 0}, {0, 0, 255}});
  RemapToPalette(ctx_, target.get(), e);
  // Blue matches target entry 2, and the shift by 2 stores it as 8.
  EXPECT_EQ(e->pixels[0], 2 << 2);
}

TEST_F(RemapTest, WalksTheChainAndSkipsLightAndPlanarMembers) {
  Ebm* head = WithPixels({{0, 0, 0}, {255, 0, 0}}, {1});
  Ebm* light = Make(kEbmChunky | kEbmLight, 16, 2, 8);
  light->pixels[0] = 1;
  // Without kEbmChunky the bitmap is planar; it does have a palette, so the missing flag is what
  // keeps it out of the remap.
  Ebm* planar = Make(kEbmOwnsPalette, 16, 2, 8);
  planar->pixels[0] = 1;
  Ebm* last = WithPixels({{0, 0, 0}, {0, 255, 0}}, {1});
  head->next = light;
  light->next = planar;
  planar->next = last;
  auto target = Target({{0, 0, 0}, {0, 255, 0}, {255, 0, 0}});
  RemapToPalette(ctx_, target.get(), head);
  // Unlinked before the checks, so that TearDown frees each bitmap separately even if one of them
  // fails.
  head->next = light->next = planar->next = nullptr;
  EXPECT_EQ(head->pixels[0], 2);
  EXPECT_EQ(light->pixels[0], 1) << "a light bitmap has no palette to match";
  EXPECT_EQ(planar->pixels[0], 1) << "planar bytes are not palette indexes";
  // The table made for the head sends index 1 to 2. Getting 1 here shows that a new table was
  // built for this bitmap's green.
  EXPECT_EQ(last->pixels[0], 1);
}

TEST_F(RemapTest, TableIsRebuiltWhenTheTargetChangesInPlace) {
  auto target = Target({{0, 0, 0}, {255, 0, 0}, {0, 0, 255}});
  Ebm* a = WithPixels({{0, 0, 0}, {250, 0, 0}}, {1});
  RemapToPalette(ctx_, target.get(), a);
  EXPECT_EQ(a->pixels[0], 1);
  // Same palette block, new colours: a table kept by address alone would
  // map to the old colours.
  SetColours(target.get(), {{0, 0, 0}, {0, 0, 255}, {255, 0, 0}});
  // Has the same colours as `a`, so the target is the only thing that differs from the remembered
  // table.
  Ebm* b = WithPixels({{0, 0, 0}, {250, 0, 0}}, {1});
  RemapToPalette(ctx_, target.get(), b);
  EXPECT_EQ(b->pixels[0], 2);
}

TEST_F(RemapTest, DeepTargetOnlyRebuildsTheColourTables) {
  Ebm* e = WithPalette({{0, 0, 0}, {255, 255, 255}}, kEbmColourTable16);
  e->pixels[0] = 1;
  auto target = Target({{0, 0, 0}});
  // Marks the block as a 16-bit bitmap's palette, which makes RemapToPalette leave the pixels
  // alone.
  target->header |= kPalette16Bit;
  RemapToPalette(ctx_, target.get(), e);
  EXPECT_EQ(e->pixels[0], 1) << "no remap onto a deep bitmap's palette";
  // Entry 1 is white. WithPalette set the colours after the table was first built, so this word
  // must come from the rebuild.
  EXPECT_EQ(Word(e, 1), 0xFFFF) << "the colour table follows the palette";
}

TEST_F(RemapTest, NothingWithoutSquareTable) {
  foundation::MemFree(screen_.squareTable);
  // Nulled after the free, so that TearDown does not free the table a second time.
  screen_.squareTable = nullptr;
  Ebm* e = WithPixels({{0, 0, 0}, {255, 0, 0}}, {1});
  // Entry 2 is the exact red, so a remap that did run would turn the pixel into 2.
  auto target = Target({{0, 0, 0}, {0, 0, 0}, {255, 0, 0}});
  RemapToPalette(ctx_, target.get(), e);
  EXPECT_EQ(e->pixels[0], 1);
}

TEST_F(PaletteTest, SharedPaletteAndTableAreFreedOnce) {
  Ebm* donor = WithPalette({{0, 0, 0}, {255, 255, 255}}, kEbmColourTable16);
  Ebm* b = WithPalette({{1, 1, 1}}, kEbmColourTable16);
  ShareEbmPalette(ctx_, b, donor);
  EXPECT_EQ(b->palette, donor->palette);
  EXPECT_EQ(b->paletteSize, 0) << "a shared palette is not the bitmap's own";
  EXPECT_EQ(b->colourTable, donor->colourTable);
  // TearDown frees the donor before the sharers: ASan reports a double free
  // or a use after free if a sharer touches the donor's buffers.
  Ebm* c = WithPalette({{1, 1, 1}}, kEbmColourTable16);
  ShareEbmPalette(ctx_, c, donor);
  // After sharing, c's paletteSize is 0, which is how CopyEbmPalette recognises a borrowed
  // palette.
  EXPECT_EQ(CopyEbmPalette(ctx_, c, donor, 0, 0, -1), 0)
      << "copying into a shared palette would change the donor";
}

TEST_F(PaletteTest, SharingADeepPaletteRemapsFirst) {
  ASSERT_EQ(InitSquareTable(screen_), 1);
  Ebm* deep = Make(kEbmChunky, 16, 2, 16);
  // SetColours keeps the flag bits of the 16-bit bitmap's header; ShareEbmPalette has to hide them
  // for the remap to happen.
  SetColours(deep->palette, {{0, 0, 0}, {0, 255, 0}, {255, 0, 0}});
  const uint32_t header = deep->palette->header;
  Ebm* b = WithPalette({{0, 0, 0}, {250, 0, 0}});
  b->pixels[0] = 1;
  ShareEbmPalette(ctx_, b, deep);
  // (250, 0, 0) is nearest to entry 2 of the donor, at a squared distance of 25.
  EXPECT_EQ(b->pixels[0], 2);
  EXPECT_EQ(deep->palette->header, header) << "the donor's header flags are restored";
}

TEST_F(PaletteTest, CopyCounts) {
  struct Case {
    const char* what;
    int first, destFirst, count;
    int result;
    int destCount;   // entry count of the destination afterwards
    int lastCopied;  // highest destination entry holding a source colour, -1 none
  } cases[] = {
      {"whole source", 0, 0, -1, 1, 256, 255},
      {"a range", 10, 20, 5, 1, 256, 24},
      {"count cut to the source", 250, 0, 100, 1, 256, 5},
      {"first past the source", 300, 0, 1, 0, 256, -1},
      {"negative first", -1, 0, 5, 0, 256, -1},
      {"negative destination", 0, -3, 5, 0, 256, -1},
      {"count below -1", 0, 0, -2, 0, 256, -1},
      {"grows past 256", 0, 250, 20, 1, 270, 269},
      {"beyond 16-bit counts", 0, 65530, 10, 0, 256, -1},
      {"nothing to copy", 256, 0, -1, 1, 256, -1},
  };
  // The range case ends at 20 + 5 - 1 = 24. A count of 100 from entry 250 is cut to 256 - 250 = 6,
  // so entry 5 is the last. Growing from 250 by 20 raises the count to 270.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ebm* source = Make(kEbmChunky | kEbmOwnsPalette | kEbmNoMask, 16, 2, 8);
    // Red marks a copied entry: a fresh destination is black, so the highest entry with red set is
    // the last one copied. Blue numbers the entries.
    for (int i = 0; i < 256; ++i) source->palette->entries()[i] = {0xFF000000u, 0, uint32_t(i)};
    Ebm* dest = Make(kEbmChunky | kEbmOwnsPalette | kEbmNoMask, 16, 2, 8);
    EXPECT_EQ(CopyEbmPalette(ctx_, dest, source, c.first, c.destFirst, c.count), c.result);
    EXPECT_EQ(dest->palette->count(), c.destCount);
    int last = -1;
    for (int i = 0; i < dest->palette->count(); ++i) {
      if (dest->palette->entries()[i].red != 0) last = i;
    }
    EXPECT_EQ(last, c.lastCopied);
  }
}

TEST_F(PaletteTest, CopyWithRoomFlagFillsUpTo255) {
  Ebm* source = Make(kEbmChunky | kEbmOwnsPalette | kEbmNoMask, 16, 2, 8);
  for (int i = 0; i < 256; ++i) source->palette->entries()[i].green = 0x01000000u;
  Ebm* dest = Make(kEbmChunky | kEbmOwnsPalette | kEbmNoMask, 16, 2, 8);
  // With a count of 0, a copy of -1 entries would find no room but for the flag, which grants 256.
  dest->palette->header = kPaletteRoom256;  // count 0, room for 256
  ASSERT_EQ(CopyEbmPalette(ctx_, dest, source, 0, 0, -1), 1);
  EXPECT_EQ(dest->palette->count(), 256);
  EXPECT_EQ(dest->palette->entries()[255].green, 0x01000000u);
  // 12 * 256 + 16 = 3088, the size the block already had.
  EXPECT_EQ(dest->paletteSize, 3088) << "no growth needed";
}

TEST_F(PaletteTest, CopyRefusals) {
  Ebm* source = WithPalette({{1, 2, 3}, {4, 5, 6}});
  Ebm* noPalette = Make(kEbmChunky | kEbmNoMask, 16, 2, 8);
  Ebm* light = Make(kEbmChunky | kEbmLight | kEbmNoMask, 16, 2, 8);
  EXPECT_EQ(CopyEbmPalette(ctx_, source, source, 0, 0, -1), 1) << "a palette copied onto itself";
  EXPECT_EQ(CopyEbmPalette(ctx_, light, source, 0, 0, -1), 0);
  EXPECT_EQ(CopyEbmPalette(ctx_, source, noPalette, 0, 0, -1), 0) << "source without palette";
  EXPECT_EQ(CopyEbmPalette(ctx_, noPalette, source, 0, 0, -1), 0)
      << "a destination without the palette-ownership flag";

  // The ownership flag lets a bitmap without a palette get one.
  noPalette->flags |= kEbmOwnsPalette;
  // Two entries placed at 3 and 4 need a block for five, 12 * 5 + 16 = 76 bytes, and the count
  // becomes 5 although entries 0 to 2 were never copied.
  ASSERT_EQ(CopyEbmPalette(ctx_, noPalette, source, 0, 3, 2), 1);
  EXPECT_EQ(noPalette->paletteSize, int32_t(EbmPaletteBytes(5)));
  EXPECT_EQ(noPalette->palette->count(), 5);
  // Entry 4 is the source's second colour, whose blue is 6.
  EXPECT_EQ(noPalette->palette->entries()[4].blue, ComponentFraction(6));

  // A single-block bitmap cannot grow a palette that lies in its block.
  Ebm* block = WithPalette({{1, 1, 1}});
  block->flags |= kEbmSingleBlock;
  block->blockSize = 0;  // not a real block: stays the test's to free below
  // 255 + 2 = 257 entries would need 3100 bytes and the palette has 3088; starting at 254 ends
  // exactly at 256.
  EXPECT_EQ(CopyEbmPalette(ctx_, block, source, 0, 255, 2), 0);
  EXPECT_EQ(CopyEbmPalette(ctx_, block, source, 0, 254, 2), 1) << "room for 256 entries";
  // The flag was set by hand on separately allocated memory, so it is cleared before TearDown
  // frees the bitmap.
  block->flags &= ~kEbmSingleBlock;
}

TEST_F(PaletteTest, CopyIntoTheVideoBitmapRebuildsItsTable) {
  Ebm* video = Make(kEbmChunky | kEbmNoMask, 16, 2, 16);
  video->flags |= kEbmColourTable16;
  ASSERT_EQ(EbmPrepare(ctx_, video), 1);
  // A 16-bit bitmap has its table refreshed by CopyEbmPalette only when it is the screen's video
  // bitmap; the flag alone counts up to depth 8.
  screen_.videoEbm = video;
  Ebm* source = WithPalette({{255, 0, 0}});
  ASSERT_EQ(CopyEbmPalette(ctx_, video, source, 0, 7, 1), 1);
  // Full red in the fixture's 565 layout: 31 << 11.
  EXPECT_EQ(Word(video, 7), 0xF800);
  // Taken off the screen before TearDown frees the bitmap, so that screen_ does not keep a
  // dangling pointer.
  screen_.videoEbm = nullptr;
}

}  // namespace
}  // namespace gfx2d
