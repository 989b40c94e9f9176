// The sample cockpit's instrument pictures: the symbol sheet (219), the
// gauge icons (46), the gauge strip (47) and the scanner's background
// (158). They are TGA, not JPEG: the instruments copy them with key
// colours (8 on the sheet and the icons' frames, 1 on the scanner's
// background) that must survive exactly. The cell places follow the
// instruments' tables (src/cockpit/cockpit_symbols.cpp and
// cockpit_gauges.cpp); the drawings in them are our own.
#include "cockpit_pictures.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "picture_writer.h"

namespace pictures {
namespace {

constexpr uint32_t kSheetKey = 0x000008;
constexpr uint32_t kScannerKey = 0x000001;
// Friendly, friendly highlighted, enemy, enemy highlighted.
constexpr std::array<uint32_t, 4> kVariant = {0x33AA55, 0x44FF99, 0xAA3333, 0xFF4444};
constexpr std::array<uint32_t, 4> kStalk = {0x1E6634, 0x2A995C, 0x661E1E, 0x992828};
constexpr uint32_t kNeutral = 0x3333AA, kNeutralLit = 0x4444FF;
constexpr uint32_t kGate = 0xFFFF00, kGateLit = 0xFFFFFF;
constexpr uint32_t kMissile = 0xFF44FF;

struct Canvas {
  int width, height;
  std::vector<uint32_t> rgb;
  Canvas(int w, int h, uint32_t fill) : width(w), height(h), rgb(size_t(w) * h, fill) {}
  void set(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < width && y < height) rgb[size_t(y) * width + x] = c;
  }
  void fill(int x, int y, int w, int h, uint32_t c) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) set(i, j, c);
  }
  void frame(int x, int y, int w, int h, uint32_t c) {
    fill(x, y, w, 1, c);
    fill(x, y + h - 1, w, 1, c);
    fill(x, y, 1, h, c);
    fill(x + w - 1, y, 1, h, c);
  }
  // A diamond filling the w x h cell at (x, y).
  void diamond(int x, int y, int w, int h, uint32_t c) {
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        if (std::abs(i - cx) / (cx + 0.5) + std::abs(j - cy) / (cy + 0.5) <= 1.0) set(x + i, y + j, c);
  }
  Bytes tga() const {
    TgaPicture p;
    p.width = width;
    p.height = height;
    p.depth = 24;
    p.pixels = rgb;
    return WriteTga(p);
  }
};

// Station cells: 9 x 10, 13 to a row; a frame round a core whose shape
// tells docks (a diamond), the unknown (a question mark) and factories (a
// square) apart.
void StationCell(Canvas& s, int n, int variant) {
  static constexpr std::array<int, 4> kStep = {0, 35, 70, 104};
  const int k = n + kStep[size_t(variant)];
  const int x = 9 * (k % 13), y = 10 * (k / 13);
  const uint32_t c = kVariant[size_t(variant)];
  if (n == 29) {
    s.fill(x + 2, y + 1, 5, 1, c);
    s.fill(x + 6, y + 2, 1, 3, c);
    s.fill(x + 4, y + 4, 2, 1, c);
    s.fill(x + 4, y + 5, 1, 2, c);
    s.fill(x + 4, y + 8, 1, 1, c);
    return;
  }
  s.frame(x + 1, y + 1, 7, 8, c);
  if (n >= 26) {
    s.diamond(x + 2, y + 2, 5, 6, c);
  } else {
    s.fill(x + 3, y + 3, 3, 4, n % 2 == 0 ? c : 0x000000);
  }
}

void WriteSheet(Canvas& s) {
  // Stalks: one column per variant and kind, down to where the time-warp
  // icons start.
  for (int v = 0; v < 4; ++v) s.fill(118 + v, 0, 1, 192, kStalk[size_t(v)]);
  s.fill(122, 0, 1, 192, 0x808000);
  s.fill(123, 0, 1, 192, 0xB0B0B0);
  for (int x : {124, 126}) s.fill(x, 0, 1, 192, 0x222277);
  for (int x : {125, 127}) s.fill(x, 0, 1, 192, 0x3333AA);
  for (int n = 0; n < 30; ++n)
    for (int v = 0; v < 4; ++v) StationCell(s, n, v);
  // Factory columns right of the block, rows by variant.
  for (int x : {128, 137, 146, 155, 164, 173, 182, 191, 200, 209, 218, 227, 236})
    for (int v = 0; v < 4; ++v) {
      s.frame(x + 1, 10 * v + 1, 7, 8, kVariant[size_t(v)]);
      s.fill(x + 3, 10 * v + 4, 3, 2, kVariant[size_t(v)]);
    }
  // Ship classes: 5 x 5 diamonds and 5 x 3 darts, in the variant's colour.
  struct Small {
    int x, y, w, h, variant;
  };
  static constexpr Small kShips[] = {
      {64, 26, 5, 3, 0},  {28, 56, 5, 3, 1},  {40, 56, 5, 3, 2},  {64, 106, 5, 3, 3},
      {70, 26, 5, 3, 0},  {34, 56, 5, 3, 1},  {76, 106, 5, 3, 2}, {70, 106, 5, 3, 3},
      {76, 20, 5, 5, 0},  {34, 50, 5, 5, 1},  {40, 50, 5, 5, 2},  {76, 100, 5, 5, 3},
      {70, 20, 5, 5, 0},  {28, 50, 5, 5, 1},  {108, 75, 5, 5, 2}, {70, 100, 5, 5, 3},
      {64, 20, 5, 5, 0},  {76, 25, 5, 5, 1},  {108, 70, 5, 5, 2}, {64, 100, 5, 5, 3},
      {69, 123, 5, 5, 0}, {74, 123, 5, 5, 1}, {79, 123, 5, 5, 2}, {84, 123, 5, 5, 3},
  };
  for (const Small& c : kShips) s.diamond(c.x, c.y, c.w, c.h, kVariant[size_t(c.variant)]);
  for (int x : {128, 133, 138, 143, 148})
    for (int v = 0; v < 4; ++v) s.diamond(x, 40 + 5 * v, 5, 5, kVariant[size_t(v)]);
  // The big dock's four cells.
  const int bigDock[4][2] = {{98, 118}, {89, 118}, {107, 119}, {107, 110}};
  for (int v = 0; v < 4; ++v) {
    s.frame(bigDock[v][0] + 1, bigDock[v][1] + 1, 7, 8, kVariant[size_t(v)]);
    s.diamond(bigDock[v][0] + 2, bigDock[v][1] + 2, 5, 6, kVariant[size_t(v)]);
  }
  // Gates: rings, yellow and lit white.
  for (int g = 0; g < 4; ++g) {
    s.frame(81 + 9 * g + 1, 101, 7, 7, kGate);
    s.frame(9 * g + 1, 111, 7, 7, kGateLit);
  }
  // Specials, the default cell, asteroids and small missiles: normal above
  // highlighted.
  for (int x : {36, 41, 46, 51}) {
    s.diamond(x, 110, 5, 5, kNeutral);
    s.diamond(x, 115, 5, 5, kNeutralLit);
  }
  s.fill(56, 110, 3, 3, kMissile);
  s.fill(56, 115, 3, 3, 0xFFFFFF);
  // Box markers: frames whose inside lets the symbol show.
  s.frame(64, 110, 11, 12, 0xC0C0C0);
  s.frame(77, 110, 11, 12, 0xFFFFFF);
  s.frame(89, 110, 7, 7, 0xC0C0C0);
  s.frame(97, 110, 7, 7, 0xFFFFFF);
  // Time-warp icons 0 to 10: a dial with as many lit steps.
  for (int k = 0; k <= 10; ++k) {
    const int x = k < 3 ? 160 + 32 * k : 32 * (k - 3), y = k < 3 ? 192 : 224;
    s.fill(x, y, 32, 32, 0x0A1420);
    s.frame(x + 1, y + 1, 30, 30, 0x34628F);
    for (int i = 0; i < 10; ++i)
      s.fill(x + 4 + 2 * i + i / 2, y + 22 - i, 2, i + 4, i < k ? 0xF5C301 : 0x1A2A3A);
  }
}

// Digits 3 x 5, drawn twice as large.
constexpr std::array<const char*, 10> kDigits = {
    "111101101101111", "010110010010111", "111001111100111", "111001111001111", "101101111001001",
    "111100111001111", "111100111101111", "111001001001001", "111101111101111", "111101111001111",
};

void WriteIcons(Canvas& i) {
  // Lasers: none, then three kinds.
  const uint32_t beams[4] = {0x303030, 0xFF8020, 0xFFE040, 0x40E0FF};
  for (int k = 0; k < 4; ++k) {
    i.fill(20 * k, 0, 20, 14, 0x0A1420);
    i.frame(20 * k, 0, 20, 14, 0x34628F);
    i.fill(20 * k + 3, 5, 6, 4, k == 0 ? 0x303030 : 0x8090A0);
    i.fill(20 * k + 9, 6, 9, 2, beams[k]);
  }
  // Shield steady and low, missile alert steady and lit, bay door open,
  // loaded and empty.
  struct Icon {
    int x, y;
    uint32_t colour;
  };
  const Icon icons[] = {{0, 30, 0x3080FF},  {20, 30, 0xFF3030}, {40, 30, 0x402020},
                        {60, 30, 0xFF2020}, {0, 46, 0x30C060},  {20, 46, 0xF5C301},
                        {40, 46, 0x506070}};
  for (const Icon& c : icons) {
    i.fill(c.x, c.y, 20, 14, 0x0A1420);
    i.frame(c.x, c.y, 20, 14, 0x34628F);
    i.diamond(c.x + 4, c.y + 2, 12, 10, c.colour);
  }
  // Missiles 0 to 4 and none.
  const uint32_t missiles[5] = {0xE0E0E0, 0xF5C301, 0xFF8020, 0xFF4040, 0x40E0FF};
  for (int k = 0; k < 5; ++k) {
    i.fill(22 * k, 64, 22, 22, 0x0A1420);
    i.frame(22 * k, 64, 22, 22, 0x34628F);
    i.fill(22 * k + 4, 73, 12, 4, missiles[k]);
    i.diamond(22 * k + 14, 72, 5, 6, missiles[k]);
  }
  i.fill(0, 86, 22, 22, 0x0A1420);
  i.frame(0, 86, 22, 22, 0x34628F);
  for (int d = 4; d < 18; ++d) {
    i.set(d, 86 + d, 0x803030);
    i.set(21 - d, 86 + d, 0x803030);
  }
  for (int d = 0; d < 10; ++d) {
    i.fill(11 * d, 108, 11, 10, 0x0A1420);
    for (int p = 0; p < 15; ++p)
      if (kDigits[size_t(d)][p] == '1') i.fill(11 * d + 2 + 2 * (p % 3), 108 + 2 * (p / 3), 2, 2, 0xF5C301);
  }
  // Box-marker frames on the key colour.
  i.fill(111, 0, 17, 128, kSheetKey);
  i.frame(111, 1, 11, 12, 0x8080FF);
  i.frame(111, 15, 11, 12, 0xFF80FF);
  i.frame(111, 29, 11, 12, 0x80FFFF);
  i.fill(120, 43, 7, 7, kSheetKey);
  i.frame(111, 43, 7, 7, 0xFFFF00);
  i.frame(111, 52, 7, 7, 0x80FFFF);
  i.frame(120, 43, 7, 7, 0xFF80FF);
}

// The bars' background: the speed scale (rows 4 to 26), the laser bar
// (rows 32 to 43, left) and the shield and hull bars (rows 32 to 43 and 46
// to 57, right).
void WriteStrip(Canvas& s) {
  s.fill(0, 0, 128, 64, 0x0A0F18);
  s.frame(0, 3, 128, 25, 0x34628F);
  for (int x = 0; x < 128; x += 8) s.fill(x, 0, 1, x % 32 == 0 ? 3 : 2, 0x34628F);
  s.frame(0, 31, 64, 14, 0x6A5A20);
  s.frame(64, 31, 64, 14, 0x34628F);
  s.frame(64, 45, 64, 14, 0x206A30);
}

// The scanner's plane: key colour 1 (the reach shows through it) under a
// grid of thin lines and a border.
void WriteScannerBackground(Canvas& b) {
  const uint32_t line = 0x1A3050;
  for (int k = 32; k < 256; k += 32) {
    for (int t = 0; t < 256; t += 2) {
      b.set(k, t, line);
      b.set(t, k, line);
    }
  }
  b.fill(127, 0, 2, 256, 0x24486E);
  b.fill(0, 127, 256, 2, 0x24486E);
  b.frame(0, 0, 256, 256, 0x34628F);
  b.frame(1, 1, 254, 254, 0x34628F);
}

}  // namespace

bool WriteCockpitPictures(const std::string& dir) {
  Canvas sheet(256, 256, kSheetKey), icons(128, 128, 0), strip(128, 64, 0),
      scanner(256, 256, kScannerKey);
  WriteSheet(sheet);
  WriteIcons(icons);
  WriteStrip(strip);
  WriteScannerBackground(scanner);
  bool ok = WriteFile(dir + "/tex/true/219.tga", sheet.tga());
  ok = WriteFile(dir + "/tex/true/46.tga", icons.tga()) && ok;
  ok = WriteFile(dir + "/tex/true/47.tga", strip.tga()) && ok;
  ok = WriteFile(dir + "/tex/true/158.tga", scanner.tga()) && ok;
  return ok;
}

}  // namespace pictures
