/*
 * Checks the texture registry from its record table up to the bundle files it writes. The plain
 * tests read the program's default records or call the pure functions for colour distance and
 * device materials. The fixture tests work on a registry of their own, whose host points at the
 * fixture's config and bitmap context, so changing those between calls changes what the next call
 * sees. In most tests that load textures a fake loader stands in for the file layer and notes each
 * request. Other tests read or write real files in a scratch directory.
 */
#include "b3d/textures/materials.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/scratch_dir.h"
#include "gfx2d/ebm.h"
#include "gfx2d/picture.h"
#include "platform/display_3d.h"

namespace b3d {
namespace {

// One call of the fake loader: the flags as computed and the picture name.
struct Request {
  uint32_t flags;
  std::string name;
};

// Gives each test a registry with the default records and a host that can make memory bitmaps. The
// registry is held on the heap because it contains two arrays of 922 entries. The program-wide
// instance is not used, so records changed here do not reach other tests.
struct TextureRegistryTest : ::testing::Test {
  std::unique_ptr<TextureRegistry> reg = std::make_unique<TextureRegistry>();
  foundation::GeneralConfig config;
  gfx2d::EbmContext ctx;
  std::vector<Request> requests;
  // What the logo callback answers; an empty name means no logo is chosen. It is a bare pointer,
  // so the text must outlive the load that reads it.
  const char* logo = "";

  // The host keeps pointers to config and ctx, so a test can change an option after set-up and the
  // next registry call sees it. Bit 0x100 of videoD3DFlags turns textures on, and a width of 640
  // is the widest that leaves kMatLowResolution set.
  void SetUp() override {
    reg->records = DefaultMaterialRecords();
    config.videoD3DFlags = 0x100;
    config.fontScale = 1;
    config.videoWidth = 640;
    config.description = &foundation::kGameDescription;
    reg->host.config = &config;
    reg->host.ebm = &ctx;
    reg->host.user = this;
  }
  // The slots' bitmaps were made in ctx, so they are given back here, while ctx and config still
  // exist. This needs host.ebm to be set, since the table frees bitmaps only with a display
  // device.
  void TearDown() override { FreeTextureTable(*reg); }

  // A loader that notes every request and answers with a small bitmap.
  void FakeLoader() {
    // The host takes plain function pointers, so the lambdas capture nothing and find the fixture
    // through `user`. A test that puts something else in host.user must bring its own loader.
    reg->host.loadImage = [](void* user, gfx2d::EbmContext& c, uint32_t flags,
                             std::string_view name) {
      // The name arrives as a view, which need not outlive the call, so it is copied.
      static_cast<TextureRegistryTest*>(user)->requests.push_back({flags, std::string(name)});
      return gfx2d::EbmNew(c, gfx2d::kEbmChunky | gfx2d::kEbmNoMask, 4, 4, 24);
    };
    // The logo is read when the callback runs, so a test may change it after calling FakeLoader.
    reg->host.logoName = [](void* user) { return static_cast<TextureRegistryTest*>(user)->logo; };
  }
};

TEST(MaterialTable, TellingRowsAndCounts) {
  const auto& r = DefaultMaterialRecords();
  const MaterialRecord& m0 = r[0];
  EXPECT_EQ(m0.specular[0], 76);
  EXPECT_EQ(m0.ambient[1], 64);
  EXPECT_EQ(m0.diffuse[2], 0) << "record 0 has no diffuse colour";
  EXPECT_EQ(m0.texture, 0);
  EXPECT_EQ(m0.opacity, 255);
  EXPECT_EQ(r[2].ambient[0], 64);
  EXPECT_EQ(r[2].diffuse[0], 255);
  EXPECT_EQ(r[921].specular[2], 255);
  EXPECT_EQ(r[921].ambient[0], 128);
  EXPECT_EQ(r[921].opacity, 128);
  EXPECT_EQ(r[921].flags, 0x2u);
  EXPECT_EQ(r[100].texture, 100);
  EXPECT_EQ(r[100].emissive[0], 255);
  // Spelt with the header's names: kMatFreeWhenUnused, kMatUncompressed and kMatTranslucentSet.
  EXPECT_EQ(r[100].flags, 0x80000u | 0x8000u | 0x2u);

  std::set<int> textures;
  int untextured = 0;
  for (const MaterialRecord& m : r) {
    EXPECT_LT(m.refCount, 0) << "every record is permanent";
    if (m.texture == 0) {
      ++untextured;
    } else {
      textures.insert(m.texture);
    }
  }
  // The two totals belong together: 43 + 879 = 922, the whole table. If two records shared a
  // texture number, the set would be smaller and the second check would fail.
  EXPECT_EQ(untextured, 43);
  EXPECT_EQ(textures.size(), 879u) << "every textured record has a texture of its own";

  struct Page {
    int index, width, height;
  };
  // These records have textures made at run time, and the page size is what tells them apart from
  // picture files. A lost size would make the loader look for a picture instead.
  for (const Page& p : {Page{56, 256, 256}, Page{61, 256, 256}, Page{65, 256, 256},
                        Page{66, 256, 256}, Page{67, 160, 120}, Page{340, 256, 180}}) {
    EXPECT_EQ(r[size_t(p.index)].pageWidth, p.width) << "page " << p.index;
    EXPECT_EQ(r[size_t(p.index)].pageHeight, p.height) << "page " << p.index;
  }
  EXPECT_NE(r[67].flags & kMatHighResolution, 0u) << "page 67 grows with the font scale";
  // Neighbours of the pages in number, but with page width 0, so their textures come from files.
  for (int picture : {46, 47, 158, 219}) {
    EXPECT_EQ(r[size_t(picture)].texture, picture);
    EXPECT_EQ(r[size_t(picture)].pageWidth, 0) << "record " << picture << " is a picture file";
  }
}

// Distance is the hue difference, plus the saturation difference, plus twice the value difference.
// Black to white gives 2 x 65535 = 131070. Red to blue gives 240 x 65536 / 180 = 87381: the hue
// difference is taken as it stands, not the shorter 120 degrees round the circle. Red to mid grey
// has no hue part, and gives 65536 for saturation plus 2 x (65535 - 32896) = 65278 for value,
// 130814 in all.
TEST(MaterialMatching, ColourDistanceOfKnownPairs) {
  struct Case {
    uint8_t a[3], b[3];
    int32_t distance;
  };
  // Components widen to c x 257; 16.16 hue in degrees, divided by 180.
  const Case cases[] = {
      {{10, 20, 30}, {10, 20, 30}, 0},
      {{0, 0, 0}, {255, 255, 255}, 2 * 65535},        // value only
      {{255, 0, 0}, {0, 0, 255}, (240 << 16) / 180},  // hue only
      {{255, 0, 0}, {0, 255, 0}, (120 << 16) / 180},
      {{255, 0, 0}, {128, 128, 128}, 0 + 65536 + 2 * (65535 - 128 * 257)},
      {{255, 255, 255}, {128, 128, 128}, 2 * (65535 - 128 * 257)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColourDistance(c.a, c.b), c.distance)
        << int(c.a[0]) << "," << int(c.a[1]) << "," << int(c.a[2]) << " / " << int(c.b[0]);
    // Matching compares body colours with record colours, so the order of the arguments must not
    // matter.
    EXPECT_EQ(ColourDistance(c.b, c.a), c.distance) << "symmetric";
  }
}

// Builds a body material with only the values that matching scores: texture, transparency in
// percent and three colours. The other values stay zero. Each colour takes three consecutive
// values, hence the `+ i`.
BodyMaterial Material(int texture, int transparency, const uint8_t ambient[3],
                      const uint8_t diffuse[3], const uint8_t specular[3]) {
  BodyMaterial m{};
  m.v[kBmTexture] = static_cast<int16_t>(texture);
  m.v[kBmTransparency] = static_cast<int16_t>(transparency);
  for (int i = 0; i < 3; ++i) {
    m.v[kBmAmbient + i] = ambient[i];
    m.v[kBmDiffuse + i] = diffuse[i];
    m.v[kBmSpecular + i] = specular[i];
  }
  return m;
}

// A record whose texture differs from the body's gets the score 2147483647, so colours decide only
// among records with the same texture number. When no record has the texture, all scores tie at
// that value and index 0 wins. For the translucent case the body's opacity is 127 against 128 in
// record 921, which costs only 5 x 1 / 255, about 0.02, while an opaque record would lose 5 x 128
// / 255, about 2.5.
TEST_F(TextureRegistryTest, MatchingPicksTheNearestRecordWithTiesToTheLowestIndex) {
  const auto& r = reg->records;
  struct Case {
    const char* what;
    BodyMaterial material;
    int32_t record;
  };
  const uint8_t black[3] = {0, 0, 0};
  const Case cases[] = {
      {"a texture no record carries: every score equal, record 0",
       Material(5000, 0, black, black, black), 0},
      {"the one record with texture 250", Material(250, 0, black, black, black), 250},
      {"record 2's colours exactly", Material(0, 0, r[2].ambient, r[2].diffuse, r[2].specular),
       2},
      {"911-915 look alike: the lowest wins",
       Material(0, 0, r[913].ambient, r[913].diffuse, r[913].specular), 911},
      {"translucent blue goes to 921's look",
       Material(0, 50, r[921].ambient, r[921].diffuse, r[921].specular), 921},
  };
  // Taken by value, because FindOrAddMaterial writes the record found and the flags into the
  // material.
  for (Case c : cases) {
    EXPECT_EQ(FindOrAddMaterial(*reg, c.material), c.record) << c.what;
    EXPECT_EQ(c.material.v[kBmRegistry], c.record) << c.what;
    EXPECT_EQ(reg->records[size_t(c.record)].refCount, -1) << "the count is not changed";
  }
  // The score in double precision: colours over 327,680 plus the opacity
  // difference.
  BodyMaterial half = Material(0, 50, r[2].ambient, r[2].diffuse, r[2].specular);
  // Transparency 50 gives opacity 127 and record 2 is opaque, so the difference is 128. The
  // colours are equal and add nothing.
  EXPECT_DOUBLE_EQ(MaterialScore(*reg, half, 2), 5.0 * 128 / 255);
  // Record 100 has texture 100 and the body has none, so its colours and opacity are not weighed.
  EXPECT_DOUBLE_EQ(MaterialScore(*reg, half, 100), 2147483647.0);
  // Diffuse counts three times, ambient twice and specular once. The divisor 327,680 is 5 x
  // 65,536, which brings the colour sum to the scale of the opacity term.
  const double colours = ColourDistance(r[2].specular, r[0].specular) +
                         3.0 * ColourDistance(r[2].diffuse, r[0].diffuse) +
                         2.0 * ColourDistance(r[2].ambient, r[0].ambient);
  EXPECT_DOUBLE_EQ(MaterialScore(*reg, half, 0), colours / 327680.0 + 5.0 * 128 / 255);
}

// A body material's opacity is (100 - transparency) x 255 / 100, truncated.
// Scored against a record with the same colours only the opacity term is
// left: 5 x |record opacity - body opacity| / 255, so the score shows the
// opacity the body got. Record 2 is opaque, record 921 has opacity 128.
TEST_F(TextureRegistryTest, TransparencyGivesOpacityAndTheTranslucentFlag) {
  const auto& r = reg->records;
  // The truncation shows in the middle rows: 99 x 255 / 100 = 252.45 becomes 252, 127.5 becomes
  // 127 and 2.55 becomes 2. Rounding to nearest would give 128 and 3 for the last two.
  const struct {
    int transparency;
    int opacity;  // (100 - transparency) x 255 / 100 by hand
  } cases[] = {
      {0, 255}, {1, 252}, {50, 127}, {99, 2}, {100, 0},
  };
  for (const auto& c : cases) {
    BodyMaterial like2 = Material(0, c.transparency, r[2].ambient, r[2].diffuse, r[2].specular);
    EXPECT_DOUBLE_EQ(MaterialScore(*reg, like2, 2), 5.0 * (255 - c.opacity) / 255)
        << "transparency " << c.transparency;
    BodyMaterial like921 =
        Material(0, c.transparency, r[921].ambient, r[921].diffuse, r[921].specular);
    // Record 921 lies inside the range, so the difference changes sign: the body is 127 above it
    // at transparency 0, 1 below at 50 and 128 below at 100. The absolute value makes both
    // directions cost the same.
    EXPECT_DOUBLE_EQ(MaterialScore(*reg, like921, 921), 5.0 * std::abs(128 - c.opacity) / 255)
        << "transparency " << c.transparency;
    // Called after the scores are read, because it changes the material. One percent of
    // transparency is enough to set the flag, since 252 is already below 255.
    FindOrAddMaterial(*reg, like2);
    EXPECT_EQ(like2.v[kBmFlags] & 4, c.opacity < 255 ? 4 : 0)
        << "transparency " << c.transparency << ": translucent below opacity 255";
  }
}

// The device material depends on the record alone, so these checks need neither a registry nor a
// display.
TEST(MaterialDevice, DeviceMaterialsOfTellingRecords) {
  const auto& r = DefaultMaterialRecords();
  platform::Material m;
  SetMaterialFromTable(r[0], m);
  EXPECT_FLOAT_EQ(m.diffuse.r, 0.0f);
  EXPECT_FLOAT_EQ(m.diffuse.a, 1.0f);
  EXPECT_FLOAT_EQ(m.ambient.g, 64.0f / 255);
  EXPECT_FLOAT_EQ(m.specular.b, 76.0f / 255);
  EXPECT_FLOAT_EQ(m.emissive.a, 1.0f);
  // With power 0 in the record, the specular components are added and scaled: 228 x 100 / 768 =
  // 29.6875.
  EXPECT_FLOAT_EQ(m.power, 3 * 76 * 100.0f / 768) << "power from the specular colour";
  SetMaterialFromTable(r[2], m);
  EXPECT_FLOAT_EQ(m.diffuse.g, 1.0f);
  EXPECT_FLOAT_EQ(m.ambient.r, 64.0f / 255);
  EXPECT_FLOAT_EQ(m.power, 0.0f);
  SetMaterialFromTable(r[921], m);
  EXPECT_FLOAT_EQ(m.specular.b, 1.0f);
  EXPECT_FLOAT_EQ(m.ambient.r, 128.0f / 255);
  EXPECT_FLOAT_EQ(m.diffuse.a, 128.0f / 255) << "alpha is the opacity";
  EXPECT_FLOAT_EQ(m.ambient.a, 128.0f / 255);
  // Opacity goes into the diffuse and ambient alpha, but the emissive alpha stays 1.
  EXPECT_FLOAT_EQ(m.emissive.a, 1.0f);
  // The sum here is 511, so the power is 51100 / 768, about 66.5.
  EXPECT_FLOAT_EQ(m.power, (128 + 128 + 255) * 100.0f / 768);
  // Self-illumination 100 percent: the diffuse colour over 256.
  SetMaterialFromTable(r[911], m);
  // The other colours are divided by 255, so a full component reaches 1.0 there, but only 255 /
  // 256 = 0.996 here.
  EXPECT_FLOAT_EQ(m.emissive.r, 255.0f / 256);
  EXPECT_FLOAT_EQ(m.emissive.b, 128.0f / 256);
}

// Each row changes one input, so comparing rows shows what that input adds. Colour depth 32 adds
// 0x82000, depth 24 adds 0x80200, depth 16 adds 0x100100, and palette formats add nothing. Mip
// levels add 0x8000 and a hardware device adds 0x4000000. The format kind picks the directory of
// the name. At font scale 2 a record with kMatHighResolution asks for texture number + 1000, so 5
// becomes 1005. The logo's name is used as given, without a directory in front.
TEST_F(TextureRegistryTest, LoadRequestsPerFormatKindAndFontScale) {
  FakeLoader();
  logo = "L\\logos\\mine.tga";
  struct Case {
    const char* what;
    int index, texture;
    TextureFormat opaque, translucent;
    uint32_t d3d;
    int fontScale;
    bool hardware;
    uint32_t flags;
    const char* name;
  };
  // Kind and depth: two palette formats, then true colour at three depths.
  const TextureFormat k1{1, 8}, k2{2, 4}, t16{4, 16}, t24{4, 24}, t32{4, 32};
  const Case cases[] = {
      {"true colour 32", 250, 250, t32, t32, 0x100, 1, false, 0x4000402Cu | 0x82000, "tex\\true\\250"},
      {"true colour 24", 250, 250, t24, t24, 0x100, 1, false, 0x4000402Cu | 0x80200, "tex\\true\\250"},
      {"true colour 16", 250, 250, t16, t16, 0x100, 1, false, 0x4000402Cu | 0x100100,
       "tex\\true\\250"},
      {"mip levels", 250, 250, t32, t32, 0x2000100, 1, false, 0x4000C02Cu | 0x82000,
       "tex\\true\\250"},
      {"256 colours", 250, 250, k1, k1, 0x100, 1, false, 0x4000402Cu, "tex\\h256/250"},
      {"16 colours", 250, 250, k2, k2, 0x100, 1, false, 0x4000402Cu, "tex\\h16/250"},
      {"0x8000 drops compression", 40, 40, t32, t32, 0x100, 1, false, 0x402Cu | 0x82000,
       "tex\\true\\40"},
      {"0x60000: plain, even with mip levels", 500, 500, t32, t32, 0x2000100, 1, false,
       0x402Cu | 0x82000, "tex\\true\\500"},
      {"hardware device", 250, 250, t32, t32, 0x100, 1, true, 0x4400402Cu | 0x82000,
       "tex\\true\\250"},
      {"font scale 2, flag 0x10000, texture 5", 800, 5, k1, k1, 0x100, 2, false, 0x402Cu,
       "tex\\h256/1005"},
      {"font scale 2 without 0x10000", 250, 5, k1, k1, 0x100, 2, false, 0x4000402Cu, "tex\\h256/5"},
      {"translucent record, translucent format", 400, 400, t32, k1, 0x100, 1, false, 0x402Cu,
       "tex\\h256/400"},
      {"one format for both", 400, 400, t32, k1, 0x1000100, 1, false, 0x402Cu | 0x82000,
       "tex\\true\\400"},
      {"the player's logo", 850, 850, t32, t32, 0x100, 1, false, 0x402Cu | 0x82000,
       "L\\logos\\mine.tga"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Several rows load record 250, and a filled slot answers at once without a request, so each
    // pass must begin with empty slots.
    FreeTextureTable(*reg);
    requests.clear();
    reg->host.opaque = c.opaque;
    reg->host.translucent = c.translucent;
    reg->host.hardwareDevice = c.hardware;
    gfx2d::Screen screen;
    ctx.screen = c.hardware ? &screen : nullptr;
    config.videoD3DFlags = c.d3d;
    config.fontScale = c.fontScale;
    EXPECT_EQ(LoadTexture(*reg, c.index, c.texture), 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].flags, c.flags) << std::hex << requests[0].flags;
    EXPECT_EQ(requests[0].name, c.name);
    EXPECT_EQ(LoadTexture(*reg, c.index, c.texture), 1) << "loaded: at once";
    EXPECT_EQ(requests.size(), 1u);
    FreeTextureTable(*reg);
    // The screen is a local of this pass, so the context drops its pointer once the bitmaps are
    // freed.
    ctx.screen = nullptr;
  }
}

// The first group of calls gives up before a picture is asked for, so the request list is still
// empty after it. Each step puts back the setting it changed, so that the next failure has one
// cause only.
TEST_F(TextureRegistryTest, LoadFailures) {
  FakeLoader();
  config.videoD3DFlags = 0;
  EXPECT_EQ(LoadTexture(*reg, 250, 250), 0) << "textures off";
  config.videoD3DFlags = 0x100;
  reg->host.opaque = TextureFormat{3, 8};
  EXPECT_EQ(LoadTexture(*reg, 250, 250), 0) << "a format kind without names";
  reg->host.opaque = TextureFormat{4, 32};
  EXPECT_EQ(LoadTexture(*reg, 850, 850), 0) << "no logo chosen";
  EXPECT_EQ(LoadTexture(*reg, -1, 1), 0);
  EXPECT_EQ(LoadTexture(*reg, 922, 1), 0);
  EXPECT_EQ(GetTexture(*reg, 922), nullptr);
  EXPECT_TRUE(requests.empty());
  // A long logo name is cut to 99 characters.
  const std::string longName(300, 'x');
  // Record 850 failed above for want of a logo name. Now that it has one it loads, so the earlier
  // failure did not stick to the slot.
  logo = longName.c_str();
  EXPECT_EQ(LoadTexture(*reg, 850, 850), 1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].name.size(), 99u);
  // Without a loader the picture is looked for on disk: missing, no bitmap.
  reg->host.loadImage = nullptr;
  EXPECT_EQ(GetTexture(*reg, 251), nullptr);
  reg->host.ebm = nullptr;
  EXPECT_EQ(LoadTexture(*reg, 252, 252), 0) << "no display device";
  // Put back so that TearDown can free the bitmap that slot 850 still holds.
  reg->host.ebm = &ctx;
}

// A picture that cannot be had is asked for once, not at every bind; the
// same slot under another texture number asks again, as does a new table.
TEST_F(TextureRegistryTest, AMissingPictureIsLookedForOnce) {
  int asked = 0;
  // The counter takes the fixture's place as `user`. That works because FakeLoader is not called
  // here, so no callback expects a fixture.
  reg->host.user = &asked;
  reg->host.loadImage = [](void* user, gfx2d::EbmContext&, uint32_t, std::string_view) {
    ++*static_cast<int*>(user);
    return static_cast<gfx2d::Ebm*>(nullptr);
  };
  reg->host.opaque = TextureFormat{4, 32};
  // The second and third calls answer 0 from the name remembered in the slot, without reaching the
  // loader.
  for (int bind = 0; bind < 3; ++bind) EXPECT_EQ(LoadTexture(*reg, 250, 250), 0);
  EXPECT_EQ(asked, 1);
  // The other number gives another picture name, which does not match the remembered one.
  EXPECT_EQ(LoadTexture(*reg, 250, 251), 0);
  EXPECT_EQ(asked, 2) << "another picture";
  FreeTextureTable(*reg);
  EXPECT_EQ(LoadTexture(*reg, 250, 251), 0);
  EXPECT_EQ(asked, 3) << "a freed table forgets what was missing";
}

// The fake loader would answer with a 4 x 4 bitmap, so the sizes found here show that pages are
// made by the registry itself. The depth of 32 comes from the host's opaque format.
TEST_F(TextureRegistryTest, RunTimePagesAreEmptyBitmapsOfTheirSize) {
  FakeLoader();
  config.videoD3DFlags |= 0x2000000;  // mip levels: pictures get them, pages do not
  gfx2d::Ebm* page = GetTexture(*reg, 56);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->width, 256);
  EXPECT_EQ(page->height, 256);
  EXPECT_EQ(page->depth, 32);
  EXPECT_EQ(page->flags & gfx2d::kEbmDevice, 0u) << "a memory bitmap without a device";
  TextureRequest request;
  ASSERT_TRUE(DescribeTextureLoad(*reg, 56, 56, request));
  EXPECT_EQ(request.flags & gfx2d::kEbmMipmapped, 0u) << "drawn into at its top level only";
  ASSERT_TRUE(DescribeTextureLoad(*reg, 250, 250, request));
  EXPECT_NE(request.flags & gfx2d::kEbmMipmapped, 0u) << "a picture has its levels";
  gfx2d::Ebm* wide = GetTexture(*reg, 340);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->width, 256);
  EXPECT_EQ(wide->height, 180);
  EXPECT_TRUE(requests.empty()) << "no picture is read for a page";
}

// No fake loader is set, so the default one reads real files. The registry asks for names without
// an extension, tex\true\250 and tex\true\251, and the loader has to find the .jpg and the .tga by
// itself.
TEST_F(TextureRegistryTest, RealJpegAndTgaLoadIntoMemoryBitmaps) {
  foundation::ScratchDir dir;
  gfx2d::Ebm* picture = gfx2d::EbmNew(ctx, gfx2d::kEbmChunky | gfx2d::kEbmNoMask, 24, 16, 24);
  ASSERT_NE(picture, nullptr);
  // The values wrap round at 256. Only the size is compared later, as JPEG does not keep exact
  // pixels.
  for (int i = 0; i < 24 * 16 * 3; ++i) picture->pixels[i] = static_cast<uint8_t>(i);
  std::filesystem::create_directories("tex/true");
  ASSERT_EQ(gfx2d::WriteJPEG(ctx, "tex\\true\\250.jpg", picture), 1);
  // An uncompressed 24-bit TGA: an 18-byte header, then blue, green, red.
  std::string tga(18, '\0');
  // Type 2 is uncompressed true colour. Width, height and bits per pixel follow at bytes 12, 14
  // and 16, low byte first, so values below 256 need one byte each.
  tga[2] = 2;
  tga[12] = 24;
  tga[14] = 16;
  tga[16] = 24;
  tga += std::string(24 * 16 * 3, '\x40');
  foundation::ScratchDir::write("tex/true/251.tga", tga);
  gfx2d::EbmFree(ctx, picture);
  for (int index : {250, 251}) {
    gfx2d::Ebm* e = GetTexture(*reg, index);
    ASSERT_NE(e, nullptr) << index;
    EXPECT_EQ(e->width, 24);
    EXPECT_EQ(e->height, 16);
    EXPECT_EQ(e->flags & gfx2d::kEbmDevice, 0u);
    EXPECT_NE(e->pixels, nullptr);
    EXPECT_EQ(GetTexture(*reg, index), e) << "kept in the slot";
  }
  EXPECT_NE(reg->fallbackPalette[0], nullptr) << "true colour shares the fallback palette";
}

// Record 600 has kMatFreeWhenUnused and record 250 has not, which is the only reason their bitmaps
// end differently at zero uses.
TEST_F(TextureRegistryTest, UseCountsFreeOnlyTexturesMarkedForIt) {
  FakeLoader();
  ASSERT_NE(AddTextureUse(*reg, 600), nullptr);
  ASSERT_NE(AddTextureUse(*reg, 600), nullptr);
  ASSERT_NE(AddTextureUse(*reg, 250), nullptr);
  EXPECT_EQ(AddTextureUse(*reg, 3), nullptr) << "untextured";
  // The use is counted even though no bitmap came back, so a caller's add and release stay paired
  // whatever the load gave.
  EXPECT_EQ(reg->slots[3].uses, 1);
  ReleaseTextureUse(*reg, 600);
  EXPECT_NE(reg->slots[600].ebm, nullptr) << "one user left";
  ReleaseTextureUse(*reg, 600);
  EXPECT_EQ(reg->slots[600].ebm, nullptr) << "flag 0x80000: freed with its last user";
  ReleaseTextureUse(*reg, 600);
  EXPECT_EQ(reg->slots[600].uses, 0) << "never below zero";
  ReleaseTextureUse(*reg, 250);
  EXPECT_NE(reg->slots[250].ebm, nullptr) << "kept until the table is freed";
  // An index outside the table is ignored; the check is that the call returns.
  ReleaseTextureUse(*reg, 922);
}

// In the default table nothing may change, however often records are released, because a negative
// count marks them as permanent. The later steps give records positive counts by hand to reach the
// counting path.
TEST_F(TextureRegistryTest, ReleaseMaterialLeavesPermanentRecords) {
  for (int i = 0; i < kMaterialCount; ++i) ReleaseMaterial(*reg, i);
  ReleaseMaterial(*reg, -5);
  ReleaseMaterial(*reg, 922);
  const auto& d = DefaultMaterialRecords();
  for (int i = 0; i < kMaterialCount; ++i) {
    const MaterialRecord& m = reg->records[size_t(i)];
    ASSERT_EQ(m.refCount, -1) << i;
    ASSERT_EQ(m.texture, d[size_t(i)].texture) << i;
    ASSERT_EQ(m.flags, d[size_t(i)].flags) << i;
  }
  // A counted record with a counted sub-material: both go at zero.
  reg->records[5].refCount = 2;
  reg->records[5].subMaterial1[0] = 6;
  reg->records[6].refCount = 1;
  ReleaseMaterial(*reg, 5);
  // Sub-materials are released at each call, not just at the last one: record 6 drops from 1 to 0
  // while record 5 still has a user.
  EXPECT_EQ(reg->records[5].refCount, 1);
  EXPECT_EQ(reg->records[6].refCount, 0);
  EXPECT_EQ(reg->records[6].diffuse[2], 0) << "cleared";
  ReleaseMaterial(*reg, 5);
  EXPECT_EQ(reg->records[5].subMaterial1[0], 0) << "cleared";
  // Records that name each other end the walk instead of recursing forever.
  reg->records[7].subMaterial1[0] = 8;
  reg->records[8].subMaterial1[0] = 7;
  // There is no value to compare: the test passes when the call returns.
  ReleaseMaterial(*reg, 7);
}

// Runs the start-up call three times: without a display, at width 640 and at width 800. The last
// run finds the slots already filled, as after a display reset, and must succeed without a free in
// between.
TEST_F(TextureRegistryTest, InitTextureTableMakesDeviceMaterials) {
  reg->host.ebm = nullptr;
  EXPECT_EQ(InitTextureTable(*reg), 0) << "no display device";
  reg->host.ebm = &ctx;
  EXPECT_EQ(InitTextureTable(*reg), 1);
  // The flag is cleared only above 640, so exactly 640 keeps it. Clearing changes the registry's
  // own record, not the default table.
  EXPECT_EQ(reg->records[860].flags & kMatLowResolution, kMatLowResolution) << "640 wide";
  for (const TextureEntry& slot : reg->slots) ASSERT_NE(slot.material, nullptr);
  EXPECT_FLOAT_EQ(reg->slots[2].material->diffuse.r, 1.0f);
  config.videoWidth = 800;
  EXPECT_EQ(InitTextureTable(*reg), 1) << "again after a reset";
  EXPECT_EQ(reg->records[860].flags & kMatLowResolution, 0u) << "wider than 640";
  FreeTextureTable(*reg);
  EXPECT_EQ(reg->slots[0].material, nullptr);
  // Freeing empties the slots but leaves the number of records as it was.
  EXPECT_EQ(reg->count, kMaterialCount);
}

// Reads in binary so that line ends are compared as written. A file that cannot be opened gives an
// empty string, which then fails the comparison.
std::string Slurp(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(TextureRegistryTest, GenerateRdfWritesTheBundleDescriptions) {
  foundation::ScratchDir dir;
  // Zeroed records have texture 0 and are left out, so the files describe just the records set
  // below.
  for (MaterialRecord& m : reg->records) m = MaterialRecord{};
  // The flags choose the format: none gives DXT1, kMatUncompressed with kMatTranslucent gives
  // DXT2, and a bit of kMatPlain gives a linear format, with alpha if kMatTranslucent is set too.
  // Linear textures get Levels 1, the others Levels 0.
  auto set = [&](int i, int texture, uint32_t flags) {
    reg->records[size_t(i)].texture = static_cast<int16_t>(texture);
    reg->records[size_t(i)].flags = flags;
  };
  set(30, 30, 0);                    // DXT1, a JPEG source on disk
  set(31, 31, 0x60004);              // A8R8G8B8
  set(32, 32, 0x20000);              // X8R8G8B8
  set(33, 33, 0x8004);               // DXT2
  set(34, 34, 0x80000);              // a file of its own
  set(35, 35, 0);                    // a run-time page: left out
  reg->records[35].pageWidth = 64;
  reg->records[35].pageHeight = 64;
  // A JPEG is named as the source only if it exists and is not empty. The empty 31.jpg therefore
  // counts as absent, and record 31 gets the .tga name, as do those with no file at all.
  foundation::ScratchDir::write("tex/true/30.jpg", "x");
  foundation::ScratchDir::write("tex/true/31.jpg", "");
  config.developerFlags = foundation::kDevGenerateRdf;
  // The writer is reached through start-up, which runs it after the device materials are made and
  // only with this developer flag.
  ASSERT_EQ(InitTextureTable(*reg), 1);
  // The first four bundles are fixed and appear whatever the records hold. Each texture with a
  // file of its own follows, and the shared tex.rdf comes last.
  EXPECT_EQ(Slurp("makexpr.bat"),
            "REM *** This file autogenerated by Q7 Debug Version with option -generaterdf\n"
            "bundler load640.rdf\nbundler border.rdf\nbundler LoadScrDefault.rdf\n"
            "bundler LoadScrOverlay.rdf\nbundler 34.rdf\nbundler tex.rdf\n");
  // Records 34 and 35 are missing here: one has its own description and the other has no picture
  // to bundle.
  EXPECT_EQ(Slurp("tex.rdf"),
            "out_header tex.h\nout_packedresource tex.xpr\nout_error tex.err\n"
            "Texture tex30 { Source tex\\true\\30.jpg Format D3DFMT_DXT1 Levels 0 }\n"
            "Texture tex31 { Source tex\\true\\31.tga Format D3DFMT_LIN_A8R8G8B8 Levels 1 }\n"
            "Texture tex32 { Source tex\\true\\32.tga Format D3DFMT_LIN_X8R8G8B8 Levels 1 }\n"
            "Texture tex33 { Source tex\\true\\33.tga Format D3DFMT_DXT2 Levels 0 }\n");
  // The header and the texture are called tex34, but the package and the error file are plain 34.
  EXPECT_EQ(Slurp("34.rdf"),
            "out_header tex34.h\nout_packedresource 34.xpr\nout_error 34.err\n"
            "Texture tex34 { Source tex\\true\\34.tga Format D3DFMT_DXT1 Levels 0 }\n");
}

}  // namespace
}  // namespace b3d
