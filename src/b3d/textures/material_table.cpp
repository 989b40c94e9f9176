// The program's 922 material records. Records 22 to 900 are textured, each
// with its own index as texture number (879 textures); records 0 to 21 and
// 901 to 921 are untextured colours (43). Runs of records share a look; the
// rows after them change single records. Run-time pages (page size set) are
// the cockpit's drawing surfaces and the movies' screens.
#include <array>

#include "b3d/textures/materials.h"

namespace b3d {
namespace {

constexpr int16_t kOwnIndex = -1;  // texture number = the record's index

struct Rgb {
  uint8_t r, g, b;
};

struct Row {
  int16_t first, last;
  Rgb emissive, specular, ambient, diffuse;
  int16_t texture;
  uint8_t opacity;
  uint32_t flags;
  int16_t pageWidth, pageHeight;
  int16_t secondTexture, power, parameter, selfIllumination;
  int16_t sub1, sub1Parameter, sub2, sub2Parameter;
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kGrey64{64, 64, 64};
constexpr Rgb kGrey76{76, 76, 76};
constexpr Rgb kGrey128{128, 128, 128};

// clang-format off
constexpr Row kRows[] = {
// first last  emissive          specular          ambient           diffuse           texture   opac flags      page      2nd  pow  par self sub1     sub2
  // Untextured colours.
  {0,    0,    kBlack,           kGrey76,          kGrey64,          kBlack,           0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {1,    1,    kBlack,           kGrey76,          kGrey64,          kGrey128,         0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {2,    2,    kBlack,           kBlack,           kGrey64,          kWhite,           0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {3,    3,    kBlack,           kGrey76,          kGrey64,          {255, 0, 0},      0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {4,    4,    kBlack,           kGrey76,          kGrey64,          {0, 255, 0},      0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {5,    5,    kBlack,           kGrey76,          kGrey64,          {0, 0, 255},      0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {6,    6,    kBlack,           kGrey76,          kGrey64,          {255, 255, 0},    0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {7,    7,    kBlack,           kGrey76,          kGrey64,          {0, 255, 255},    0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {8,    8,    kBlack,           kGrey76,          kGrey64,          {255, 0, 255},    0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {9,    9,    kBlack,           kGrey76,          kGrey64,          {255, 128, 0},    0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {10,   10,   kBlack,           kGrey76,          kGrey64,          {128, 64, 32},    0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {11,   11,   kBlack,           kWhite,           kGrey64,          {192, 192, 200},  0,        255, 0,         0,   0,   0,  40,   0,   0,   0, 0,  0, 0},
  {12,   12,   kBlack,           kGrey76,          kGrey64,          {32, 32, 32},     0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {13,   13,   kBlack,           kGrey76,          kGrey64,          {96, 96, 96},     0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {14,   14,   kBlack,           kGrey76,          kGrey64,          {160, 160, 160},  0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {15,   15,   kBlack,           kGrey76,          kGrey64,          {224, 224, 224},  0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {16,   16,   {255, 255, 255},  kBlack,           kBlack,           kWhite,           0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {17,   17,   {255, 200, 64},   kBlack,           kBlack,           {255, 200, 64},   0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {18,   18,   kBlack,           kGrey76,          kGrey64,          {64, 96, 160},    0,        255, 0,         0,   0,   0,   0,  50,   0,   0, 0,  0, 0},
  {19,   19,   kBlack,           kGrey76,          kGrey64,          {160, 48, 48},    0,        255, 0,         0,   0,   0,   0,  50,   0,   0, 0,  0, 0},
  {20,   20,   kBlack,           kGrey76,          kGrey64,          {48, 160, 48},    0,        255, 0,         0,   0,   0,   0,  50,   0,   0, 0,  0, 0},
  {21,   21,   kBlack,           kGrey76,          kGrey64,          {200, 200, 120},  0,        255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  // Textured records: every one shows its own picture "tex\true\<index>".
  {22,   900,  kBlack,           kGrey76,          kGrey64,          kWhite,           kOwnIndex,255, 0,         0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  // The sample game's surfaces and the cockpit's pictures keep their colours
  // uncompressed.
  {40,   49,   kBlack,           kGrey76,          kGrey64,          kWhite,           kOwnIndex,255, 0x8000,    0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {73,   98,   {255, 255, 255},  kBlack,           kBlack,           kWhite,           kOwnIndex,255, 0x8000,    0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {150,  169,  kBlack,           kGrey76,          kGrey64,          kWhite,           kOwnIndex,255, 0x8000,    0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {200,  229,  kBlack,           kGrey76,          kGrey64,          kWhite,           kOwnIndex,255, 0x8000,    0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {300,  319,  kBlack,           kGrey128,         kGrey64,          kWhite,           kOwnIndex,255, 0x8000,    0,   0,   0,  30,   0,   0,   0, 0,  0, 0},
  // Glows and light dots: self-lit, blended.
  {120,  149,  {255, 255, 255},  kBlack,           kBlack,           kWhite,           kOwnIndex,255, 0x8002,    0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  // Translucent surfaces (windows, shields, dust).
  {400,  419,  kBlack,           kGrey128,         kGrey64,          kWhite,           kOwnIndex,128, 0x8004,    0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  // Plain, unmipped textures (interface pictures).
  {500,  519,  kBlack,           kBlack,           kGrey64,          kWhite,           kOwnIndex,255, 0x60000,   0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {520,  529,  kBlack,           kBlack,           kGrey64,          kWhite,           kOwnIndex,128, 0x60004,   0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  // Textures that go when their last user lets them go (large, rare).
  {600,  649,  kBlack,           kGrey76,          kGrey64,          kWhite,           kOwnIndex,255, 0x80000,   0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {650,  659,  kBlack,           kGrey76,          kGrey64,          kWhite,           kOwnIndex,128, 0x88004,   0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  // Textures with a high-resolution variant (texture number + 1000).
  {800,  809,  kBlack,           kGrey76,          kGrey64,          kWhite,           kOwnIndex,255, 0x18000,   0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  // Low-resolution stand-ins, given up on large screens.
  {860,  869,  kBlack,           kGrey76,          kGrey64,          kWhite,           kOwnIndex,255, 0x100,     0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  // Single records.
  {100,  100,  {255, 255, 255},  kBlack,           kBlack,           kWhite,           100,      255, 0x88002,   0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  // The cockpit's run-time pages, the movies' screens (61, 66; 90 below) and the
  // galaxy map's self-lit name plates (340). The message page (61) and the
  // gauge page with the ticker (65) are self-lit and drawn at the font
  // scale, so their text keeps its size on any screen; so is the target
  // page (56), whose texts the cockpit's lamp would leave too dark to read.
  {56,   56,   {255, 255, 255},  kBlack,           kBlack,           kWhite,           56,       255, 0x18000, 256, 256,   0,   0,   0,   0,   0, 0,  0, 0},
  {61,   61,   {255, 255, 255},  kBlack,           kBlack,           kWhite,           61,       255, 0x18000, 256, 256,   0,   0,   0,   0,   0, 0,  0, 0},
  {65,   65,   {255, 255, 255},  kBlack,           kBlack,           kWhite,           65,       255, 0x18000, 256, 256,   0,   0,   0,   0,   0, 0,  0, 0},
  {66,   66,   {255, 255, 255},  kBlack,           kBlack,           kWhite,           66,       255, 0x8000,  256, 256,   0,   0,   0,   0,   0, 0,  0, 0},
  {340,  340,  {255, 255, 255},  kBlack,           kBlack,           kWhite,           340,      255, 0x18000, 256, 180,   0,   0,   0,   0,   0, 0,  0, 0},
  // A self-lit page drawn at the font scale (the sample's sign).
  {67,   67,   {255, 255, 255},  kBlack,           kBlack,           kWhite,           67,       255, 0x18000, 160, 120,   0,   0,   0,   0,   0, 0,  0, 0},
  // Hull plates with an environment map (701) and a bump map (702).
  {700,  700,  kBlack,           kWhite,           kGrey64,          kWhite,           700,      255, 0x8000,    0,   0,   0,  20,   0,   0, 701, 64, 702, 32},
  // Their colour under the bump passes, and the bump map, whose passes add
  // their light to the main pass.
  {701,  701,  kBlack,           kGrey128,         kGrey64,          kWhite,           701,      255, 0x8000,    0,   0,   0,  20,   0,   0,   0, 0,  0, 0},
  {702,  702,  kBlack,           kGrey128,         kGrey64,          kWhite,           702,      255, 0x8002,    0,   0,   0,  20,   0,   0,   0, 0,  0, 0},
  // The screen movie 2 draws into (texture animations 16 and 17), a
  // run-time page of the movie's size like the other movies' screens.
  {90,   90,   {255, 255, 255},  kBlack,           kBlack,           kWhite,           90,       255, 0x8000,  128, 128,   0,   0,   0,   0,   0, 0,  0, 0},
  // A screen whose second stage shows texture animation 24.
  {710,  710,  kBlack,           kGrey76,          kGrey64,          kWhite,           710,      255, 0x8000,    0,   0, -24,   0,   0,   0,   0, 0,  0, 0},
  // The player's logo.
  {850,  850,  kBlack,           kBlack,           kGrey64,          kWhite,           850,      255, 0x408000,  0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  // Untextured translucent and self-lit colours.
  {901,  905,  kBlack,           kGrey128,         kGrey64,          {128, 160, 255},  0,        128, 0x2,       0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {906,  910,  kBlack,           kGrey128,         kGrey64,          {255, 128, 64},   0,        192, 0x4,       0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
  {911,  915,  kBlack,           kGrey76,          kGrey64,          {255, 255, 128},  0,        255, 0,         0,   0,   0,   0,   0, 100,   0, 0,  0, 0},
  {916,  920,  kBlack,           kGrey76,          kGrey64,          {64, 64, 80},     0,        255, 0,         0,   0,   0,  60,   0,   0,   0, 0,  0, 0},
  {921,  921,  kBlack,           {128, 128, 255},  {128, 128, 255},  kBlack,           0,        128, 0x2,       0,   0,   0,   0,   0,   0,   0, 0,  0, 0},
};
// clang-format on

void Copy(uint8_t out[3], Rgb c) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
}

std::array<MaterialRecord, kMaterialCount> Build() {
  std::array<MaterialRecord, kMaterialCount> records{};
  for (const Row& row : kRows) {
    for (int i = row.first; i <= row.last; ++i) {
      MaterialRecord& m = records[static_cast<size_t>(i)];
      Copy(m.emissive, row.emissive);
      Copy(m.specular, row.specular);
      Copy(m.ambient, row.ambient);
      Copy(m.diffuse, row.diffuse);
      m.texture = row.texture == kOwnIndex ? static_cast<int16_t>(i) : row.texture;
      m.opacity = row.opacity;
      m.refCount = -1;
      m.flags = row.flags;
      m.pageWidth = row.pageWidth;
      m.pageHeight = row.pageHeight;
      m.secondTexture = row.secondTexture;
      m.power = row.power;
      m.parameter = row.parameter;
      m.selfIllumination = row.selfIllumination;
      m.subMaterial1[0] = row.sub1;
      m.subMaterial1[1] = row.sub1Parameter;
      m.subMaterial2[0] = row.sub2;
      m.subMaterial2[1] = row.sub2Parameter;
    }
  }
  return records;
}

}  // namespace

const std::array<MaterialRecord, kMaterialCount>& DefaultMaterialRecords() {
  static const std::array<MaterialRecord, kMaterialCount> records = Build();
  return records;
}

}  // namespace b3d
