#pragma once
// The world of the instrument tests (symbols, radar, scanner, gauges,
// target page and alerts): the cockpit tests' world with texture pages as
// 32-bit memory bitmaps, a script host that records the calls and answers
// from a table, the sounds stopped, and the symbol sheet and icon page as
// pictures whose pixels encode their own place:
// tag << 16 | y << 8 | x (sheet tag 0x40, icon page tag 0x41), so a test can read
// which cell landed where.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cockpit/cockpit_engine.h"
#include "cockpit/cockpit_hud.h"
#include "cockpit/cockpit_symbols.h"
#include "cockpit/cockpit_test_world.h"
#include "gfx2d/ebm.h"
#include "gfx2d/raster.h"
#include "space/objects/containers.h"
#include "space/objects/object_queries.h"

namespace cockpit {

inline constexpr uint32_t kSheetTag = 0x40, kIconTag = 0x41;

class InstrumentTest : public CockpitWorldTest {
 protected:
  void SetUp() override {
    CockpitWorldTest::SetUp();
    Encoded(kSymbolSheet, 256, 128, kSheetTag);
    Encoded(kIconPage, 128, 128, kIconTag);
  }
  void Wire(CockpitEnv& env) override {
    env.stopSound = [](void* user, int32_t id) {
      Self<InstrumentTest>(user)->stopped_.push_back(id);
    };
    env.callScript = [](void* user, const char* name, const int32_t* args, int32_t count) {
      return Self<InstrumentTest>(user)->Asked(0, name, args, count);
    };
    env.callScriptOn = [](void* user, int32_t id, const char* name, const int32_t* args,
                          int32_t count) {
      return Self<InstrumentTest>(user)->Asked(id, name, args, count);
    };
  }

  int Asked(int32_t id, const char* name, const int32_t* args, int32_t count) {
    std::string call = name;
    if (id != 0) call = std::to_string(id) + ":" + call;
    for (int32_t i = 0; i < count; ++i) call += " " + std::to_string(args[i]);
    calls_.push_back(call);
    auto it = answers_.find(name);
    if (it == answers_.end()) return 0;
    INS_OnIntResult(manager_, values_.heap, 0, it->second);
    return 1;
  }

  gfx2d::Ebm* Page(int32_t page, int w, int h) {
    if (pages_.count(page) != 0) gfx2d::EbmFree(ebm_, pages_[page]);
    gfx2d::Ebm* e = gfx2d::EbmNew(ebm_, gfx2d::kEbmChunky | gfx2d::kEbm32Bit, w, h, 32);
    EXPECT_NE(e, nullptr);
    pages_[page] = e;
    return e;
  }
  void Encoded(int32_t page, int w, int h, uint32_t tag) {
    gfx2d::Ebm* e = Page(page, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Set(e, x, y, tag << 16 | static_cast<uint32_t>(y) << 8 | x);
  }
  static uint32_t At(const gfx2d::Ebm* e, int x, int y) {
    uint32_t v;
    std::memcpy(&v, gfx2d::RowAddress(*e, y) + static_cast<size_t>(x) * 4, 4);
    return v;
  }
  static void Set(gfx2d::Ebm* e, int x, int y, uint32_t v) {
    std::memcpy(gfx2d::RowAddress(*e, y) + static_cast<size_t>(x) * 4, &v, 4);
  }

  // One block copied from an encoded page within the rectangle: where it
  // landed, where it came from and its size; tag 1 for the sheet, 2 for the
  // icon page, 0 when none of their pixels is there, -1 when they are not
  // one consistent block. Other pixels are passed over.

 public:
  struct Landed {
    int32_t tag = 0, x = 0, y = 0, sheetX = 0, sheetY = 0, w = 0, h = 0;
    friend bool operator==(const Landed&, const Landed&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Landed& l) {
      return out << "{tag " << l.tag << " at " << l.x << "," << l.y << " from " << l.sheetX << ","
                 << l.sheetY << " " << l.w << "x" << l.h << "}";
    }
  };

 protected:
  static bool Encoded(uint32_t v) { return (v >> 16) == kSheetTag || (v >> 16) == kIconTag; }
  static Landed LandedBlock(const gfx2d::Ebm* e, int x0 = 0, int y0 = 0, int x1 = -1,
                            int y1 = -1) {
    if (x1 < 0) x1 = e->width - 1;
    if (y1 < 0) y1 = e->height - 1;
    int minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (Encoded(At(e, x, y))) {
          minX = std::min(minX, x), minY = std::min(minY, y);
          maxX = std::max(maxX, x), maxY = std::max(maxY, y);
        }
    if (maxX < 0) return {};
    const uint32_t first = At(e, minX, minY);
    Landed l{static_cast<int32_t>((first >> 16) - kSheetTag + 1), minX, minY, static_cast<int32_t>(first & 0xFF),
             static_cast<int32_t>((first >> 8) & 0xFF), maxX - minX + 1, maxY - minY + 1};
    for (int y = minY; y <= maxY; ++y)
      for (int x = minX; x <= maxX; ++x) {
        if (!Encoded(At(e, x, y))) continue;
        const uint32_t want = (static_cast<uint32_t>(l.tag) + kSheetTag - 1) << 16 |
                              static_cast<uint32_t>(l.sheetY + y - minY) << 8 |
                              static_cast<uint32_t>(l.sheetX + x - minX);
        if (At(e, x, y) != want) return {-1, x, y, 0, 0, 0, 0};
      }
    return l;
  }

  // Pixels of the instrument pages as characters: '.' 0, '-' colour 1
  // (the scanner's see-through colour), ',' 0x111111, ':' 0x010101, '='
  // 0x222222, 'a'..'e' the grey rings from the nearest, '#' white, 'r' the
  // red ring, 's' a sheet pixel, 'i' an icon-page pixel, and the named
  // colours of `more`; '?' any other.
  static char PixelChar(uint32_t v, const std::map<uint32_t, char>& more = {}) {
    static const std::map<uint32_t, char> kChars = {
        {0, '.'},        {1, '-'},        {0x111111, ','}, {0x010101, ':'}, {0x222222, '='},
        {0xBBBBBB, 'a'}, {0x999999, 'b'}, {0x777777, 'c'}, {0x555555, 'd'}, {0x333333, 'e'},
        {0xFFFFFF, '#'}, {0xFF8888, 'r'},
    };
    auto it = more.find(v);
    if (it != more.end()) return it->second;
    it = kChars.find(v);
    if (it != kChars.end()) return it->second;
    if ((v >> 16) == kSheetTag) return 's';
    if ((v >> 16) == kIconTag) return 'i';
    return '?';
  }
  std::string Picture(int32_t page, const std::map<uint32_t, char>& more = {}) {
    const gfx2d::Ebm* e = pages_[page];
    std::string rows;
    for (int y = 0; y < e->height; ++y) {
      for (int x = 0; x < e->width; ++x) rows += PixelChar(At(e, x, y), more);
      rows += '\n';
    }
    return rows;
  }
  // Compares the page's picture with the golden file `name` of the test
  // data (Q7_UPDATE_GOLDEN=1 writes it).
  void ExpectGolden(int32_t page, const char* name, const std::map<uint32_t, char>& more = {}) {
    const std::string picture = Picture(page, more);
    const std::string path = std::string(Q7_COCKPIT_TESTDATA_DIR) + "/" + name;
    if (std::getenv("Q7_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << picture;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "missing " << path << " (Q7_UPDATE_GOLDEN=1 writes it)";
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(picture, golden.str()) << "page " << page << " differs from " << name;
  }

  std::vector<int32_t> stopped_;
  std::vector<std::string> calls_;
  std::map<std::string, int32_t> answers_;
};

}  // namespace cockpit
