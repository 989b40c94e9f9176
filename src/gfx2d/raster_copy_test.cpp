/*
 * Tests the worker functions that copy pixels between bitmaps: block, keyed, masked, scaled,
 * brightened and blended copies, plus the 24-bit cross-fade and the 8-bit mosaic. Most tests paint
 * small bitmaps from letter pictures, pick a worker from a table by blit type, run it, and read
 * the destination back as a picture or as raw values. Tests that build their bitmaps without
 * makePair call UseLayout for the pixel format first. Workers also depend on shared screen state,
 * so a test that changes the video bitmap or the plane shift puts it back before it ends.
 */
#include <gtest/gtest.h>

#include <functional>

#include "gfx2d/raster.h"
#include "gfx2d/raster_test_support.h"

namespace gfx2d {
namespace {

using namespace testing_support;

// Each entry gives source format, destination format, blit type and the colour-table depth passed
// to Make for the source. Copies within one format take 0, no table. The 8-to-32 pair uses a
// 24-bit table, because only three bytes of each 32-bit pixel are written.
const Pair kCopyPairs[] = {
    {Fmt::k8, Fmt::k8, kBlit8, 0},       {Fmt::k8, Fmt::k16, kBlit8To16, 16},
    {Fmt::k8, Fmt::k24, kBlit8To24, 24}, {Fmt::k8, Fmt::k32, kBlit8To32, 24},
    {Fmt::k16, Fmt::k16, kBlit16, 0},    {Fmt::k24, Fmt::k24, kBlit24, 0},
    {Fmt::k32, Fmt::k32, kBlit32, 0},
};

// Adds to the shared fixture a way to get a painted source and destination for one pair. In the
// pictures rows are separated by '|', '.' is index 0 and the letters from 'a' are indexes from 1.
class RasterCopyTest : public RasterTest {
 protected:
  // Source and destination for a pair, painted from pictures.
  std::pair<Ebm*, Ebm*> makePair(const Pair& p, int sw, int sh, const std::string& sourceArt,
                                 int dw, int dh, const std::string& destinationArt) {
    auto [s, d] = makePairBitmaps(p, sw, sh, dw, dh);
    Paint(*s, p.source, sourceArt);
    Paint(*d, p.destination, destinationArt);
    // Gives the fourth byte of 32-bit pixels a known value after painting, so a test can tell
    // whether a copy touched it.
    if (p.destination == Fmt::k32) MarkAlpha(*d, 0x5A);
    return {s, d};
  }
};

// The block worker takes source x and y, width and height, then destination x and y. Here a 3 by 2
// block from source (1, 1), "fgh" over "gfe", lands at (2, 0), and the 'a' pixels around it must
// survive.
TEST_F(RasterCopyTest, BlockCopyGolden) {
  for (const Pair& p : kCopyPairs) {
    auto [s, d] = makePair(p, 4, 3, "abcd|efgh|hgfe", 5, 3, "aaaaa|aaaaa|aaaaa");
    kBlockCopyWorkers[p.type](rs_, *d, *s, 1, 1, 3, 2, 2, 0);
    EXPECT_EQ(Art(*d, p.destination), "aafgh|aagfe|aaaaa") << PairName(p);
    if (p.destination == Fmt::k32 && p.source == Fmt::k8) {
      EXPECT_TRUE(AlphaIs(*d, 0x5A)) << "8-bit sources write three bytes of 32-bit pixels";
    }
  }
}

// An 8-bit source needs a colour table to reach a deeper format. Without one both the block and
// the keyed worker must return with the destination untouched, so the new bitmap still reads as
// dots.
TEST_F(RasterCopyTest, EightBitSourceWithoutColourTableDrawsNothing) {
  for (BlitType t : {kBlit8To16, kBlit8To24, kBlit8To32}) {
    const Fmt df = t == kBlit8To16 ? Fmt::k16 : (t == kBlit8To24 ? Fmt::k24 : Fmt::k32);
    UseLayout(df);
    Ebm* s = Make(Fmt::k8, 4, 1);  // no table
    Ebm* d = Make(df, 4, 1);
    Paint(*s, Fmt::k8, "abcd");
    kBlockCopyWorkers[t](rs_, *d, *s, 0, 0, 4, 1, 0, 0);
    // The keyed table has no worker for some blit types, so the entry is tested before the call.
    if (kKeyedCopyWorkers[t] != nullptr) kKeyedCopyWorkers[t](rs_, *d, *s, 0, 0, 4, 1, 0, 0, 0);
    EXPECT_EQ(Art(*d, df), "....") << t;
  }
}

// A bitmap made with kEbmLight has no table of its own here, so its indexes must be looked up in
// the table of screen_.videoEbm. Getting "abc" back in 16 bits is possible only if that table was
// used.
TEST_F(RasterCopyTest, LightSourceUsesTheVideoBitmapsTable) {
  UseLayout(Fmt::k16);
  Ebm* video = Make(Fmt::k8, 16, 1, 16);
  screen_.videoEbm = video;
  Ebm* light = Make(Fmt::k8, 16, 1, 0, kEbmLight);
  Ebm* d = Make(Fmt::k16, 16, 1);
  Paint(*light, Fmt::k8, "abc");
  kBlockCopyWorkers[kBlit8To16](rs_, *d, *light, 0, 0, 3, 1, 0, 0);
  EXPECT_EQ(Art(*d, Fmt::k16).substr(0, 4), "abc.");
  // Removes the pointer from the screen state so that it does not refer to this test's bitmap
  // after the body ends.
  screen_.videoEbm = nullptr;
}

// A keyed copy writes a pixel only when its index is strictly greater than the key. With "a.cdfh"
// the indexes are 1, 0, 3, 4, 6 and 8, so key 4 rejects 'd' and passes just 'f' and 'h', giving
// "hhhhfh". Key 0 drops only the '.', and key 255 lets nothing through.
TEST_F(RasterCopyTest, KeyedCopyGolden) {
  struct Case {
    Pair pair;
    uint8_t key;
    const char* expected;
  };
  // Index 0 ('.') is below every key; the letters' 8-bit indexes are 1..8.
  const Pair p88{Fmt::k8, Fmt::k8, kBlit8, 0}, p816{Fmt::k8, Fmt::k16, kBlit8To16, 16},
      p824{Fmt::k8, Fmt::k24, kBlit8To24, 24};
  const Case cases[] = {
      {p88, 0, "ahcdfh|hhhhhh"},  {p88, 4, "hhhhfh|hhhhhh"},  {p88, 255, "hhhhhh|hhhhhh"},
      {p816, 0, "ahcdfh|hhhhhh"}, {p816, 3, "hhhdfh|hhhhhh"}, {p824, 0, "ahcdfh|hhhhhh"},
      {p824, 5, "hhhhfh|hhhhhh"},
  };
  for (const Case& c : cases) {
    // The destination has a second row that the one-row copy must leave alone. The background is
    // 'h', so a copied 'h' cannot be told from a kept one; the other letters carry the evidence.
    auto [s, d] = makePair(c.pair, 6, 1, "a.cdfh", 6, 2, "hhhhhh|hhhhhh");
    kKeyedCopyWorkers[c.pair.type](rs_, *d, *s, 0, 0, 6, 1, 0, 0, c.key);
    EXPECT_EQ(Art(*d, c.pair.destination), c.expected) << PairName(c.pair) << " key " << int(c.key);
  }
}

// Both colours have bytes below the key, 0x11 and 0x22 against 90, so a worker comparing table
// colours would write neither pixel. Only a comparison of the indexes 40 and 100 gives the
// expected result.
TEST_F(RasterCopyTest, KeyedEightToTwentyFourCompareIndexesWithTheKey) {
  UseLayout(Fmt::k24);
  Ebm* s = Make(Fmt::k8, 2, 1, 24);
  Ebm* d = Make(Fmt::k24, 2, 1);
  s->pixels[0] = 40;
  s->pixels[1] = 100;
  // Table entries are three bytes each, so index 40 starts at byte 120 and index 100 at byte 300.
  std::memset(s->colourTable + 120, 0x11, 3);
  std::memset(s->colourTable + 300, 0x22, 3);
  SetRaw(*d, Fmt::k24, 0, 0, 0x777777);
  kKeyedCopyWorkers[kBlit8To24](rs_, *d, *s, 0, 0, 2, 1, 0, 0, 90);
  EXPECT_EQ(Raw(*d, Fmt::k24, 0, 0), 0x777777u) << "index 40 is not above key 90";
  EXPECT_EQ(Raw(*d, Fmt::k24, 1, 0), 0x222222u) << "index 100 writes its table entry";
}

// The deep members against a plain model of the rule, over widths that
// cover the vector body and the tail, keys 0 and in between.
TEST_F(RasterCopyTest, KeyedDeepCopiesFollowTheByteRule) {
  struct Case {
    Fmt f;
    BlitType type;
  };
  for (const Case c : {Case{Fmt::k8, kBlit8}, Case{Fmt::k16, kBlit16}, Case{Fmt::k24, kBlit24},
                       Case{Fmt::k32, kBlit32}}) {
    UseLayout(c.f);
    const int w = 37;
    Ebm* s = Make(c.f, w, 2);
    Ebm* d = Make(c.f, w, 2);
    for (uint8_t key : {uint8_t{0}, uint8_t{0x40}, uint8_t{0xFE}}) {
      // The seed restarts for each key, so every key meets the same sequence of values and a
      // failure can be repeated.
      uint32_t seed = 12345;
      const auto next = [&] {
        seed = seed * 214013 + 2531011;
        return (seed >> 16) & 0x7FFF;
      };
      for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < w; ++x) {
          // Mostly small values, so that every case meets the key both ways.
          const uint32_t v =
              (next() % 3 == 0) ? next() * 0x10101u : (next() & 0x3F) * (next() & 0x010101);
          SetRaw(*s, c.f, x, y, v & (c.f == Fmt::k8 ? 0xFF : c.f == Fmt::k16 ? 0xFFFF : 0xFFFFFF));
          SetRaw(*d, c.f, x, y, 0xABCDEF & (c.f == Fmt::k8 ? 0xFF : 0xFFFFFF));
        }
      }
      // Source and destination get different fourth bytes, so carrying the source's over would
      // turn 0x3C into 0xC3 and be caught below.
      if (c.f == Fmt::k32) MarkAlpha(*d, 0x3C);
      if (c.f == Fmt::k32) MarkAlpha(*s, 0xC3);
      // Copies source row 1 to destination row 0, so a worker that ignored the source y would pick
      // up different pixels.
      kKeyedCopyWorkers[c.type](rs_, *d, *s, 0, 1, w, 1, 0, 0, key);
      for (int x = 0; x < w; ++x) {
        const uint32_t sv = Raw(*s, c.f, x, 1);
        bool take;
        // In 24 and 32 bits a pixel is taken when at least one of its three bytes exceeds the key;
        // 0x000041 passes key 0x40 but 0x404040 does not. In 8 and 16 bits the whole value is
        // compared, so 0x0100 passes key 0x40 although neither byte does.
        if (c.f == Fmt::k24 || c.f == Fmt::k32) {
          take = (sv & 0xFF) > key || ((sv >> 8) & 0xFF) > key || (sv >> 16) > key;
        } else {
          take = sv > key;
        }
        // A rejected pixel keeps the background, cut to the depth of the format: 0xEF in 8 bits,
        // 0xCDEF in 16, and 0xABCDEF in 24 and 32.
        const uint32_t expected = take ? sv
                                       : (0xABCDEF & (c.f == Fmt::k8    ? 0xFF
                                                      : c.f == Fmt::k16 ? 0xFFFF
                                                                        : 0xFFFFFF));
        ASSERT_EQ(Raw(*d, c.f, x, 0), expected)
            << FmtName(c.f) << " key " << int(key) << " x " << x;
      }
      if (c.f == Fmt::k32) { EXPECT_TRUE(AlphaIs(*d, 0x3C)) << "the fourth byte is left alone"; }
    }
  }
}

// 8-bit sources into deeper bitmaps over widths that cover the vector body
// and the tail: every pixel is its colour-table entry (block copy) or, when
// its index is above the key, that entry (keyed copy); others stay.
TEST_F(RasterCopyTest, EightBitSourcesThroughTheTableAtEveryWidth) {
  struct Case {
    Fmt destination;
    BlitType type;
    int table;
    bool keyed;
  };
  const Case cases[] = {
      {Fmt::k16, kBlit8To16, 16, false}, {Fmt::k24, kBlit8To24, 24, false},
      {Fmt::k32, kBlit8To32, 24, false}, {Fmt::k16, kBlit8To16, 16, true},
      {Fmt::k24, kBlit8To24, 24, true},
  };
  for (const Case& c : cases) {
    for (int w : {1, 3, 4, 7, 8, 9, 16, 33, 64, 101}) {
      UseLayout(c.destination);
      Ebm* s = Make(Fmt::k8, w, 1, c.table);
      Ebm* d = Make(c.destination, w, 1);
      if (c.destination == Fmt::k32) MarkAlpha(*d, 0x66);
      for (int x = 0; x < w; ++x) {
        // The remainder keeps indexes within the picture colours, and adding the width shifts the
        // pattern from one width to the next.
        s->pixels[x] = uint8_t((x * 37 + w) % kArtColours);
        SetRaw(*d, c.destination, x, 0, Colour(c.destination, 'h'));
      }
      const uint8_t key = 3;
      if (c.keyed) {
        kKeyedCopyWorkers[c.type](rs_, *d, *s, 0, 0, w, 1, 0, 0, key);
      } else {
        kBlockCopyWorkers[c.type](rs_, *d, *s, 0, 0, w, 1, 0, 0);
      }
      for (int x = 0; x < w; ++x) {
        const int index = s->pixels[x];
        const char letter = index == 0 ? '.' : char('a' + index - 1);
        // With key 3 the indexes 0 to 3, '.' to 'c', leave the 'h' background, and 'd' is the
        // first letter copied.
        const char expected = (c.keyed && index <= key) ? 'h' : letter;
        ASSERT_EQ(Raw(*d, c.destination, x, 0), Colour(c.destination, expected))
            << "type " << c.type << (c.keyed ? " keyed" : "") << " width " << w << " x " << x;
      }
      if (c.destination == Fmt::k32) { EXPECT_TRUE(AlphaIs(*d, 0x66)) << "width " << w; }
    }
  }
}

// Every index, those above 127 included, into a window of a larger 16-
// or 32-bit bitmap over rows wider than the vector body: each pixel is its
// table entry (the three bytes of one into 32-bit pixels, whose fourth
// bytes stay), and the pixels outside stay.
TEST_F(RasterCopyTest, EightBitSourcesTakeEveryTableEntry) {
  // Index x * 7 steps by an odd number, so any 256 neighbouring columns visit all 256 indexes; 300
  // columns therefore cover the table in each row.
  constexpr int kW = 300;
  for (const Fmt f : {Fmt::k16, Fmt::k32}) {
    const bool deep = f == Fmt::k32;
    UseLayout(f);
    Ebm* s = Make(Fmt::k8, kW, 2, deep ? 24 : 16);
    Ebm* d = Make(f, kW + 8, 4);
    ASSERT_NE(s->colourTable, nullptr);
    // Gives each index a recognisable colour. Index 1 becomes 0x5BFE01 in the three-byte table and
    // 0x9E3F in the two-byte one, so swapped bytes or a wrong entry size show up.
    const auto entry = [deep](uint32_t i) {
      return deep ? i | (255 - i) << 8 | (i ^ 0x5A) << 16 : (i * 0x9E37u ^ i << 3) & 0xFFFF;
    };
    for (uint32_t i = 0; i < 256; ++i) {
      // Entries are stored low byte first, two bytes each for 16 bits and three for 32.
      for (int k = 0; k < (deep ? 3 : 2); ++k)
        s->colourTable[(deep ? 3 : 2) * i + k] = uint8_t(entry(i) >> 8 * k);
    }
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < kW; ++x)
        s->pixels[ptrdiff_t(y) * s->pitch + x] = uint8_t(x * 7 + y * 131);
    }
    if (deep) MarkAlpha(*d, 0x66);
    // The window starts at (5, 1) in a bitmap 8 columns wider and 2 rows taller, which leaves a
    // border on all sides to show stray writes.
    kBlockCopyWorkers[deep ? kBlit8To32 : kBlit8To16](rs_, *d, *s, 0, 0, kW, 2, 5, 1);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < kW + 8; ++x) {
        uint32_t expected = 0;
        // Undoes the window offset to find the source index. The cast wraps it at 256 as it did
        // when the source was filled: destination (5, 2) is source (0, 1), index 131.
        if (y >= 1 && y <= 2 && x >= 5 && x < 5 + kW)
          expected = entry(uint8_t((x - 5) * 7 + (y - 1) * 131));
        ASSERT_EQ(Raw(*d, f, x, y), expected)
            << (deep ? "32" : "16") << "-bit x " << x << " y " << y;
      }
    }
    if (deep) EXPECT_TRUE(AlphaIs(*d, 0x66));
  }
}

TEST_F(RasterCopyTest, MaskedCopyGolden) {
  const char* maskArt = "#.##.#";
  for (const Pair& p : {Pair{Fmt::k8, Fmt::k8, kBlit8, 0}, Pair{Fmt::k16, Fmt::k16, kBlit16, 0},
                        Pair{Fmt::k24, Fmt::k24, kBlit24, 0}}) {
    auto [s, d] = makePair(p, 4, 2, "abcd|efgh", 4, 2, "....|....");
    // The mask has one bit per pixel and is made directly with EbmNew, so it has to be added to
    // made_ by hand.
    Ebm* m = EbmNew(ctx_, kEbmNoMask, 8, 3, 1);
    ASSERT_NE(m, nullptr);
    made_.push_back(m);
    // The leftmost pixel is the highest bit, so "#.##.#" becomes the byte 0xB4. It goes into row 2
    // and the other rows stay empty, so reading the wrong mask row would copy nothing.
    for (int i = 0; i < 6; ++i) {
      if (maskArt[i] == '#') m->pixels[ptrdiff_t{m->pitch} * 2] |= uint8_t(0x80 >> i);
    }
    // Mask row 2 from bit 1 ("..##.#" from bit 1: .##.) chooses source row 1.
    kMaskedCopyWorkers[p.type](rs_, *d, *s, *m, 0, 1, 1, 2, 4, 1, 0, 0);
    EXPECT_EQ(Art(*d, p.destination), ".fg.|....") << PairName(p);
  }
}

// Here the source is also passed as the mask, and the worker takes its bits from the mask plane
// that s->mask points to. The runs of set, clear and alternating bits cover whole words as well as
// mixed ones.
TEST_F(RasterCopyTest, TwentyFourBitMaskedCopyReadsTheSourcesOwnMaskPlane) {
  UseLayout(Fmt::k24);
  const int w = 80;
  Ebm* s = Make(Fmt::k24, w, 2, 0, 0);
  Ebm* d = Make(Fmt::k24, w, 2);
  // A mask plane by hand: row 1 has bits 0..31 all set, 32..63 none,
  // 64..79 alternating.
  const int32_t rowBytes = EbmRowWords(w);
  std::vector<uint8_t> mask(size_t(rowBytes) * 2, 0);
  std::memset(mask.data() + rowBytes, 0xFF, 4);
  mask[size_t(rowBytes) + 8] = 0xAA;
  mask[size_t(rowBytes) + 9] = 0xAA;
  s->mask = mask.data();
  std::string art;
  for (int x = 0; x < w; ++x) art += 'b';
  Paint(*s, Fmt::k24, "|" + art);
  kMaskedCopyWorkers[kBlit24](rs_, *d, *s, *s, 0, 1, 0, 1, w, 1, 0, 0);
  std::string expected;
  for (int x = 0; x < w; ++x) expected += (x < 32 || (x >= 64 && (x % 2) == 0)) ? 'b' : '.';
  EXPECT_EQ(Art(*d, Fmt::k24), expected + "|" + std::string(size_t(w), '.'));
  // From an unaligned start the words are tested bit by bit.
  Paint(*d, Fmt::k24, std::string(size_t(w), '.'));
  kMaskedCopyWorkers[kBlit24](rs_, *d, *s, *s, 30, 1, 30, 1, 40, 1, 0, 0);
  // Starting at column 30, two set bits remain before the 32 clear ones, and then columns 64 to 69
  // alternate: 2 + 32 + 6 makes the 40 columns.
  EXPECT_EQ(Art(*d, Fmt::k24).substr(0, 40), "bb" + std::string(32, '.') + "b.b.b.");
  // Without a plane the worker must draw nothing. This also drops the pointer to the local vector
  // before the vector is destroyed.
  s->mask = nullptr;
  Paint(*d, Fmt::k24, std::string(size_t(w), '.'));
  kMaskedCopyWorkers[kBlit24](rs_, *d, *s, *s, 0, 1, 0, 1, w, 1, 0, 0);
  EXPECT_EQ(Art(*d, Fmt::k24).substr(0, w), std::string(size_t(w), '.')) << "no mask plane";
}

// --- Scaled copies ---------------------------------------------------------------

TEST_F(RasterCopyTest, ScaledCopyGolden) {
  struct Case {
    const char* name;
    ScaleParams p;
    const char* expected;
  };
  const auto params = [](int x, int y, int32_t sx, int32_t sy, int w, int h, int32_t step,
                         uint32_t flags) {
    ScaleParams p;
    p.x = x, p.y = y, p.sourceX = sx, p.sourceY = sy, p.width = w, p.height = h, p.step = step,
    p.flags = flags;
    return p;
  };
  // A mirrored copy starts at the given source position and walks backwards, so sourceX is 3 <<
  // 16, the last column of a source 4 wide, and "ab.c" comes out as "chba".
  const Case cases[] = {
      {"step 1, 0 transparent", params(0, 0, 0, 0, 4, 2, 0x10000, 0), "abhc|defg|hhhh"},
      {"step 1/2 doubles", params(0, 0, 0, 0, 4, 3, 0x8000, 0), "aabb|aabb|ddee"},
      {"step 2 skips", params(1, 1, 0, 0, 2, 1, 0x20000, 0), "hhhh|hahh|hhhh"},
      {"mirrored x from the given x", params(0, 0, 3 << 16, 0, 4, 2, 0x10000, kScaleMirrorX),
       "chba|gfed|hhhh"},
      {"upside down", params(0, 0, 0, 1 << 16, 4, 2, 0x10000, kScaleMirrorY), "defg|abhc|hhhh"},
      {"both", params(0, 1, 3 << 16, 1 << 16, 4, 2, 0x10000, kScaleMirrorX | kScaleMirrorY),
       "hhhh|gfed|chba"},
      {"clipped left and top", params(-1, -1, 0, 0, 4, 3, 0x10000, 0), "efgh|hhhh|hhhh"},
      {"clipped right and bottom", params(2, 2, 0, 0, 9, 9, 0x10000, 0), "hhhh|hhhh|hhab"},
      {"samples past the source", params(0, 0, 2 << 16, 0, 4, 3, 0x10000, 0), "hchh|fghh|hhhh"},
      {"negative source start", params(0, 0, -(2 << 16), -(1 << 16), 4, 3, 0x10000, 0),
       "hhhh|hhab|hhde"},
  };
  // Left and top clipped: source (1, 1) lands on (0, 0); the last column
  // is outside the rectangle.
  for (const Pair& p :
       {Pair{Fmt::k8, Fmt::k8, kBlit8, 0}, Pair{Fmt::k8, Fmt::k16, kBlit8To16, 16},
        Pair{Fmt::k8, Fmt::k24, kBlit8To24, 24}, Pair{Fmt::k16, Fmt::k16, kBlit16, 0},
        Pair{Fmt::k24, Fmt::k24, kBlit24, 0}}) {
    for (const Case& c : cases) {
      auto [s, d] = makePair(p, 4, 2, "ab.c|defg", 4, 3, "hhhh|hhhh|hhhh");
      kScaledCopyWorkers[p.type](rs_, *d, *s, c.p);
      EXPECT_EQ(Art(*d, p.destination), c.expected) << c.name << ", " << PairName(p);
    }
  }
}

// Each source colour is brightened, clamped at 0xFF per channel, and replaced by the index of the
// nearest destination palette colour. That mapping is cached, so the later calls repeat the copy
// after changing the plane shift and then a palette entry, to show that neither leaves a stale
// result.
TEST_F(RasterCopyTest, BrightenedEightBitCopyRemapsOntoTheDestinationPalette) {
  UseLayout(Fmt::k8);
  Ebm* s = Make(Fmt::k8, 4, 1);
  Ebm* d = Make(Fmt::k8, 4, 1);
  // Destination palette: 0 black, 1 grey 0x80, 2 grey 0xA0, 3 white.
  d->palette->setCount(4);
  const uint8_t greys[4] = {0, 0x80, 0xA0, 0xFF};
  for (int i = 0; i < 4; ++i) {
    d->palette->entries()[i] = {ComponentFraction(greys[i]), ComponentFraction(greys[i]),
                                ComponentFraction(greys[i])};
  }
  Paint(*s, Fmt::k8, "e.fa");  // e = 0x808080, f = white, a = red
  ScaleParams p;
  p.width = 4;
  p.height = 1;
  p.brightness = 0x20;
  kScaledBrightWorkers[kBlit8](rs_, *d, *s, p);
  EXPECT_EQ(d->pixels[0], 2) << "0x80 + 0x20 is nearest to 0xA0";
  EXPECT_EQ(d->pixels[1], 0) << "index 0 is transparent";
  EXPECT_EQ(d->pixels[2], 3);
  EXPECT_EQ(d->pixels[3], 1) << "(0xFF, 0x20, 0x20) is nearest to grey 0x80";
  // The plane shift moves the written indexes; the cache notices it.
  screen_.planeShift = 2;
  kScaledBrightWorkers[kBlit8](rs_, *d, *s, p);
  EXPECT_EQ(d->pixels[0], 8);
  screen_.planeShift = 0;
  // A palette changed in place is noticed as well.
  d->palette->entries()[1] = {ComponentFraction(0xA0), ComponentFraction(0xA0),
                              ComponentFraction(0xA0)};
  kScaledBrightWorkers[kBlit8](rs_, *d, *s, p);
  EXPECT_EQ(d->pixels[0], 1) << "first of equals after the palette changed";
  // The plain member copies indexes unchanged.
  kScaledCopyWorkers[kBlit8](rs_, *d, *s, p);
  // Without brightening, 'e' arrives as its own index 5, although the destination palette has only
  // four entries.
  EXPECT_EQ(d->pixels[0], 5);
}

TEST_F(RasterCopyTest, BrightenedDeepCopiesBrightenThePalette) {
  for (const Pair& pair :
       {Pair{Fmt::k8, Fmt::k16, kBlit8To16, 16}, Pair{Fmt::k8, Fmt::k24, kBlit8To24, 24}}) {
    auto [s, d] = makePair(pair, 2, 1, "eg", 2, 1, "..");
    ScaleParams p;
    p.width = 2;
    p.height = 1;
    p.brightness = 0x40;
    kScaledBrightWorkers[pair.type](rs_, *d, *s, p);
    // e 0x808080 + 0x40 = 0xC0C0C0; g 0x400020 + 0x40 = 0x804060.
    const uint32_t first = pair.destination == Fmt::k16 ? To565(0xC0C0C0) : 0xC0C0C0;
    const uint32_t second = pair.destination == Fmt::k16 ? To565(0x804060) : 0x804060;
    EXPECT_EQ(Raw(*d, pair.destination, 0, 0), first) << PairName(pair);
    EXPECT_EQ(Raw(*d, pair.destination, 1, 0), second) << PairName(pair);
    p.brightness = -0x100;  // clamped to -255: everything black
    kScaledBrightWorkers[pair.type](rs_, *d, *s, p);
    EXPECT_EQ(Raw(*d, pair.destination, 0, 0), 0u) << PairName(pair);
  }
}

// Source and background are each scaled and rounded down before they are added, so the ends are
// not exact: level 255 gives 0xFE rather than white, and level 0 gives 0x7F rather than 0x80.
// Level 128 gives 127 + 63 = 190.
TEST_F(RasterCopyTest, ScaledBlendMixesWithTheBackground) {
  // White (f) over grey 0x80 (e): (L x 255) >> 8 + ((255 - L) x 0x80) >> 8.
  for (const int l : {255, 0, 128, 300}) {
    // Levels above 255 count as 255, so 300 must give the same pixel as 255.
    const int level = std::min(l, 255);
    const uint32_t channel = uint32_t((level * 255) >> 8) + uint32_t(((255 - level) * 0x80) >> 8);
    const uint32_t expected = channel * 0x010101;
    const Pair p{Fmt::k8, Fmt::k24, kBlit8To24, 24};
    auto [s, d] = makePair(p, 2, 1, "f.", 2, 1, "..");
    UseLayout(Fmt::k24);
    Ebm* bg = Make(Fmt::k24, 2, 1);
    Paint(*bg, Fmt::k24, "ee");
    ScaleParams sp;
    sp.width = 2;
    sp.height = 1;
    kScaledBlendWorkers[kBlit8To24](rs_, *d, *s, *bg, sp, l);
    EXPECT_EQ(Raw(*d, Fmt::k24, 0, 0), expected) << "level " << l;
    // A transparent pixel keeps what the destination held, 0 here, and does not take the
    // background's grey.
    EXPECT_EQ(Raw(*d, Fmt::k24, 1, 0), 0u) << "index 0 stays transparent";
  }
  // 16 bits, per channel of the layout: red 31 over 16 at level 128.
  const Pair p{Fmt::k8, Fmt::k16, kBlit8To16, 16};
  auto [s, d] = makePair(p, 1, 1, "a", 1, 1, ".");
  Ebm* bg = Make(Fmt::k16, 1, 1);
  SetRaw(*bg, Fmt::k16, 0, 0, 16u << 11 | 32u << 5 | 16);
  ScaleParams sp;
  sp.width = 1;
  sp.height = 1;
  kScaledBlendWorkers[kBlit8To16](rs_, *d, *s, *bg, sp, 128);
  // The weights are 128 for the source and 127 for the background: red 15 + 7 = 22, green 15 and
  // blue 7. Blending the 16-bit value as one number would let channels run into each other.
  const uint32_t r = (128 * 31 >> 8) + (127 * 16 >> 8), g = (127 * 32 >> 8), b = (127 * 16 >> 8);
  EXPECT_EQ(Raw(*d, Fmt::k16, 0, 0), r << 11 | g << 5 | b);
  // A background smaller than the destination rectangle limits the blend.
  Ebm* wide = Make(Fmt::k16, 8, 1);
  // The rectangle asks for 8 columns while source and background have one each, so the worker has
  // to stop at their edges.
  sp.width = 8;
  kScaledBlendWorkers[kBlit8To16](rs_, *wide, *s, *bg, sp, 128);
}

// The level weights the first bitmap and 255 minus the level the second. Rounding down makes even
// equal colours slightly darker: white with white gives 0xFE at levels 0 and 255, and 0xFD at
// level 100 (199 + 308, halved).
TEST_F(RasterCopyTest, CrossFade) {
  UseLayout(Fmt::k24);
  Ebm* a = Make(Fmt::k24, 2, 1);
  Ebm* b = Make(Fmt::k24, 2, 1);
  Ebm* d = Make(Fmt::k24, 2, 1);
  SetRaw(*a, Fmt::k24, 0, 0, 0xFF8000);
  SetRaw(*b, Fmt::k24, 0, 0, 0x0080FF);
  SetRaw(*a, Fmt::k24, 1, 0, 0xFFFFFF);
  SetRaw(*b, Fmt::k24, 1, 0, 0xFFFFFF);
  for (int level : {0, 100, 255, 999}) {
    CrossFade24(rs_, *d, *a, 0, 0, *b, 0, 0, 0, 0, 2, 1, level);
    const int l = std::min(level, 255);
    const auto mix = [l](int x, int y) {
      return uint32_t((((l * x) >> 7) + (((255 - l) * y) >> 7)) >> 1);
    };
    EXPECT_EQ(Raw(*d, Fmt::k24, 0, 0), mix(0xFF, 0) << 16 | mix(0x80, 0x80) << 8 | mix(0, 0xFF))
        << "level " << level;
    EXPECT_EQ(Raw(*d, Fmt::k24, 1, 0), mix(0xFF, 0xFF) * 0x010101) << "level " << level;
  }
}

TEST_F(RasterCopyTest, MosaicFillsCellsWithTheirDarkestIndex) {
  UseLayout(Fmt::k8);
  Ebm* s = Make(Fmt::k8, 5, 3);
  Ebm* d = Make(Fmt::k8, 5, 3);
  // Brightness: f white > e grey > a red = b green = c blue (first wins) > '.' black.
  Paint(*s, Fmt::k8, "fbeaf|efcff|ffffe");
  Paint(*d, Fmt::k8, "hhhhh|hhhhh|hhhhh");
  // The 9 by 9 rectangle is cut to the bitmap's 5 by 3. The second cell holds e, a, c and f; 'a'
  // and 'c' are equally dark, and 'a' comes first.
  Mosaic8(rs_, *d, *s, 0, 0, 9, 9, 2, 2);
  EXPECT_EQ(Art(*d, Fmt::k8), "bbaaf|bbaaf|ffffe") << "cells cut at the bitmap edges";
  Paint(*d, Fmt::k8, "hhhhh|hhhhh|hhhhh");
  // Cells are laid out from the rectangle's corner, not the bitmap's. Columns 1 and 2 form one
  // cell, "fc", and column 3 is a cut cell of its own.
  Mosaic8(rs_, *d, *s, 1, 1, 3, 1, 2, 2);
  EXPECT_EQ(Art(*d, Fmt::k8), "hhhhh|hccfh|hhhhh") << "cells cut at the rectangle";
  Mosaic8(rs_, *d, *s, 0, 0, 5, 3, 0, 2);  // empty cells: nothing, and no endless loop
}

// Copies that reach each edge exactly, in every format, on bitmaps whose
// rows have no padding (ASan sees any byte past the last row).
TEST_F(RasterCopyTest, EdgeToEdgeCopiesStayInside) {
  for (const Pair& p : kCopyPairs) {
    UseLayout(p.destination);
    Ebm* s = Make(p.source, 16, 4, p.table);
    Ebm* d = Make(p.destination, 16, 4);
    // Each row is source x, y, width, height, destination x, y. They cover the whole bitmap, the
    // last pixel, the last row, the last column and the lower right part.
    const int rects[][6] = {
        {0, 0, 16, 4, 0, 0},  {15, 3, 1, 1, 15, 3}, {0, 3, 16, 1, 0, 3},
        {15, 0, 1, 4, 15, 0}, {8, 2, 8, 2, 8, 2},
    };
    for (const auto& r : rects) {
      kBlockCopyWorkers[p.type](rs_, *d, *s, r[0], r[1], r[2], r[3], r[4], r[5]);
      if (kKeyedCopyWorkers[p.type] != nullptr) {
        kKeyedCopyWorkers[p.type](rs_, *d, *s, r[0], r[1], r[2], r[3], r[4], r[5], 0);
      }
    }
    ScaleParams sp;
    // With a width of 20, x = -20 ends just before column 0 and 16 starts just past the last
    // column. The source starts are -16, 0, 15 and 256 pixels, so sampling begins before, inside
    // and far beyond the 16 by 4 source.
    for (int x : {-20, -1, 0, 15, 16, 40}) {
      for (int32_t start : {-(1 << 20), 0, 15 << 16, 1 << 24}) {
        sp.x = x;
        sp.y = x / 2;
        sp.sourceX = start;
        sp.sourceY = start;
        sp.width = 20;
        sp.height = 20;
        for (uint32_t flags : {0u, 1u, 2u, 3u}) {
          sp.flags = flags;
          // WorkerFor returns null for types without such a worker, and those are skipped. The
          // blend uses the destination as its own background.
          if (auto* f = WorkerFor(kScaledCopyWorkers, p.type)) f(rs_, *d, *s, sp);
          if (auto* f = WorkerFor(kScaledBrightWorkers, p.type)) f(rs_, *d, *s, sp);
          if (auto* f = WorkerFor(kScaledBlendWorkers, p.type)) f(rs_, *d, *s, *d, sp, 100);
        }
      }
    }
  }
}

}  // namespace
}  // namespace gfx2d
