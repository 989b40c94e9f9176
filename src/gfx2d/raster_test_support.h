#pragma once
// Test fixture for the raster workers: memory bitmaps in every pixel format,
// painted from and read back into small text pictures. Each letter stands
// for one colour, given in every format the same way the system would
// (palette index, 565 word, 0xRRGGBB in bytes blue, green, red), so one
// picture is the golden image of a case in every format. Pixels are read
// straight from memory, not through the workers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/memory.h"
#include "gfx2d/palette.h"
#include "gfx2d/raster.h"

namespace gfx2d::testing_support {

enum class Fmt { k8, k16, k24, k32, kPlanar };

inline const char* FmtName(Fmt f) {
  switch (f) {
    case Fmt::k8:
      return "8-bit";
    case Fmt::k16:
      return "16-bit";
    case Fmt::k24:
      return "24-bit";
    case Fmt::k32:
      return "32-bit";
    case Fmt::kPlanar:
      return "planar";
  }
  return "?";
}

// The same-format BlitType.
inline BlitType SameType(Fmt f) {
  switch (f) {
    case Fmt::k8:
      return kBlit8;
    case Fmt::k16:
      return kBlit16;
    case Fmt::k24:
      return kBlit24;
    case Fmt::k32:
      return kBlit32;
    case Fmt::kPlanar:
      return kBlitPlanar;
  }
  std::abort();  // every Fmt is listed above
}

// A source and a destination format, the BlitType joining them and the
// colour table an 8-bit source needs to reach the destination (0, 16 or 24).
struct Pair {
  Fmt source, destination;
  BlitType type;
  int table;
};

inline std::string PairName(const Pair& p) {
  return std::string(FmtName(p.source)) + " to " + FmtName(p.destination);
}

// Colours of the letters 'a'.. (index 1..); '.' is 0 in every format.
inline constexpr uint32_t kArtRgb[] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                       0x808080, 0xFFFFFF, 0x400020, 0x10C040};
inline constexpr int kArtColours = 9;

inline uint32_t To565(uint32_t rgb) {
  return ((rgb >> 19) & 0x1F) << 11 | ((rgb >> 10) & 0x3F) << 5 | ((rgb >> 3) & 0x1F);
}

class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.screen = &screen_;
    rs_.ebm = &ctx_;
    UseLayout(Fmt::k16);
    ASSERT_EQ(InitSquareTable(screen_), 1);
  }
  void TearDown() override {
    for (Ebm* e : made_) EbmFree(ctx_, e);
    foundation::MemFree(screen_.squareTable);
  }

  // 565 for 16 bits; red, green, blue in bytes 2, 1, 0 for deeper ones.
  void UseLayout(Fmt f) {
    if (f == Fmt::k16) {
      SetScreenLayout(screen_, 11, 5, 5, 6, 0, 5);
    } else {
      SetScreenLayout(screen_, 16, 8, 8, 8, 0, 8);
    }
  }

  // A memory bitmap of the format; 8-bit ones own a palette holding the art
  // colours and, with `table` 16 or 24, the colour table for that depth.
  Ebm* Make(Fmt f, int w, int h, int table = 0, uint32_t extra = 0) {
    uint32_t flags = kEbmChunky | kEbmNoMask | extra;
    int depth = 8;
    switch (f) {
      case Fmt::k8:
        flags |= kEbmOwnsPalette;
        if (table == 16) flags |= kEbmColourTable16;
        if (table == 24) flags |= kEbmColourTable24;
        break;
      case Fmt::k16:
        flags |= kEbm16Bit;
        depth = 16;
        break;
      case Fmt::k24:
        flags |= kEbm24Bit;
        depth = 24;
        break;
      case Fmt::k32:
        flags |= kEbm32Bit;
        depth = 32;
        break;
      case Fmt::kPlanar:
        flags = kEbmNoMask | extra;
        depth = 4;
        break;
    }
    Ebm* e = EbmNew(ctx_, flags, w, h, depth);
    EXPECT_NE(e, nullptr);
    if (e == nullptr) return nullptr;
    made_.push_back(e);
    if (f == Fmt::k8 && e->palette != nullptr) {
      SetArtPalette(e);
      if (table != 0) {
        UseLayout(table == 16 ? Fmt::k16 : Fmt::k24);
        if (table == 16) PaletteTo16Bit(ctx_, e);
        if (table == 24) PaletteTo24Bit(ctx_, e);
      }
    }
    return e;
  }

  // A source and a destination bitmap for a pair, made in the
  // destination's layout (an 8-bit source's colour table is built in it).
  std::pair<Ebm*, Ebm*> makePairBitmaps(const Pair& p, int sw, int sh, int dw, int dh) {
    UseLayout(p.destination);
    Ebm* s = Make(p.source, sw, sh, p.table);
    UseLayout(p.destination);
    return {s, Make(p.destination, dw, dh)};
  }

  static void SetArtPalette(Ebm* e) {
    EbmPalette* p = e->palette;
    p->setCount(kArtColours);
    for (int i = 0; i < kArtColours; ++i) {
      p->entries()[i] = {ComponentFraction(uint8_t(kArtRgb[i] >> 16)),
                         ComponentFraction(uint8_t(kArtRgb[i] >> 8)),
                         ComponentFraction(uint8_t(kArtRgb[i]))};
    }
  }

  // The colour value of a letter in the format.
  static uint32_t Colour(Fmt f, char c) {
    const int k = c == '.' ? 0 : c - 'a' + 1;
    switch (f) {
      case Fmt::k8:
      case Fmt::kPlanar:
        return uint32_t(k);
      case Fmt::k16:
        return To565(kArtRgb[k]);
      case Fmt::k24:
      case Fmt::k32:
        return kArtRgb[k];
    }
    return 0;
  }

  static uint8_t* Row(const Ebm& e, int y) { return e.pixels + ptrdiff_t(y) * e.pitch; }

  static uint32_t Raw(const Ebm& e, Fmt f, int x, int y) {
    const uint8_t* r = Row(e, y);
    switch (f) {
      case Fmt::k8:
        return r[x];
      case Fmt::k16: {
        uint16_t w;
        std::memcpy(&w, r + 2 * x, 2);
        return w;
      }
      case Fmt::k24:
        return r[3 * x] | r[3 * x + 1] << 8 | r[3 * x + 2] << 16;
      case Fmt::k32:
        return r[4 * x] | r[4 * x + 1] << 8 | r[4 * x + 2] << 16;
      case Fmt::kPlanar: {
        uint32_t v = 0;
        for (int p = e.depth - 1; p >= 0; --p) {
          v = v << 1 | ((r[ptrdiff_t(p) * e.planeStep + (x >> 3)] >> (7 - (x & 7))) & 1);
        }
        return v;
      }
    }
    return 0;
  }

  static void SetRaw(Ebm& e, Fmt f, int x, int y, uint32_t v) {
    uint8_t* r = Row(e, y);
    switch (f) {
      case Fmt::k8:
        r[x] = uint8_t(v);
        break;
      case Fmt::k16: {
        uint16_t w = uint16_t(v);
        std::memcpy(r + 2 * x, &w, 2);
        break;
      }
      case Fmt::k24:
        r[3 * x] = uint8_t(v);
        r[3 * x + 1] = uint8_t(v >> 8);
        r[3 * x + 2] = uint8_t(v >> 16);
        break;
      case Fmt::k32:
        r[4 * x] = uint8_t(v);
        r[4 * x + 1] = uint8_t(v >> 8);
        r[4 * x + 2] = uint8_t(v >> 16);
        break;
      case Fmt::kPlanar:
        for (int p = 0; p < e.depth; ++p) {
          uint8_t& b = r[ptrdiff_t(p) * e.planeStep + (x >> 3)];
          const uint8_t bit = uint8_t(0x80 >> (x & 7));
          b = ((v >> p) & 1) ? uint8_t(b | bit) : uint8_t(b & ~bit);
        }
        break;
    }
  }

  // The picture: rows separated by '|'; unknown colours show as '?'.
  static std::string Art(const Ebm& e, Fmt f) {
    std::string s;
    for (int y = 0; y < e.height; ++y) {
      if (y > 0) s += '|';
      for (int x = 0; x < e.width; ++x) {
        const uint32_t v = Raw(e, f, x, y);
        char c = '?';
        for (int k = 0; k < kArtColours; ++k) {
          const char letter = k == 0 ? '.' : char('a' + k - 1);
          if (Colour(f, letter) == v) {
            c = letter;
            break;
          }
        }
        s += c;
      }
    }
    return s;
  }

  static void Paint(Ebm& e, Fmt f, const std::string& art) {
    int x = 0, y = 0;
    for (char c : art) {
      if (c == '|') {
        ++y;
        x = 0;
        continue;
      }
      SetRaw(e, f, x++, y, Colour(f, c));
    }
  }

  // Fills the fourth byte of every 32-bit pixel, to see it left alone.
  static void MarkAlpha(Ebm& e, uint8_t value) {
    for (int y = 0; y < e.height; ++y) {
      for (int x = 0; x < e.width; ++x) Row(e, y)[4 * x + 3] = value;
    }
  }
  static bool AlphaIs(const Ebm& e, uint8_t value) {
    for (int y = 0; y < e.height; ++y) {
      for (int x = 0; x < e.width; ++x) {
        if (Row(e, y)[4 * x + 3] != value) return false;
      }
    }
    return true;
  }

  Screen screen_;
  EbmContext ctx_;
  RasterState rs_;
  std::vector<Ebm*> made_;
};

inline const Fmt kAllFormats[] = {Fmt::k8, Fmt::k16, Fmt::k24, Fmt::k32, Fmt::kPlanar};

}  // namespace gfx2d::testing_support
