/*
 * Exercises picture loading and saving end to end with real files on disk. Most tests write small
 * generated pictures into a folder of their own, load them back by name and check sizes, depths
 * and single bytes; others use a scratch directory and the generated sample pictures. The TGA
 * writer tests stand a plain buffer in for a device surface, so they need no graphics device.
 * Tests free the bitmaps they receive with EbmFree, using the same context that loaded them.
 */
#include "gfx2d/picture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/scratch_dir.h"
#include "gfx2d/palette.h"
#include "gfx2d/raster.h"
#include "picture_writer.h"

namespace gfx2d {
namespace {

namespace fs = std::filesystem;
using pictures::Bytes;

// A fresh folder per test, removed afterwards.
class PictureFilesTest : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart, and the folder is cleared first in case
  // an earlier process with the same id left files behind.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("q7-pictures-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // A 24 x 6 picture, all of one colour.
  static std::vector<uint32_t> plain(uint32_t rgb) {
    return std::vector<uint32_t>(size_t{24} * 6, rgb);
  }
  // ASSERT_TRUE returns from this helper alone, so after a failed write the calling test carries
  // on and fails at its load.
  void writeTga(const std::string& name, uint32_t rgb) {
    pictures::TgaPicture p;
    p.width = 24;
    p.height = 6;
    p.pixels = plain(rgb);
    ASSERT_TRUE(pictures::WriteFile(path(name), pictures::WriteTga(p)));
  }
  void writeJpeg(const std::string& name, uint32_t rgb) {
    ASSERT_TRUE(pictures::WriteFile(path(name), pictures::WriteJpeg(24, 6, plain(rgb))));
  }
  // Red of the first pixel of a 24-bit result.
  static int red(const Ebm* e) { return e->pixels[2]; }

  fs::path dir_;
  EbmContext ctx_;
};

// The steps build on each other: pic.tga is loaded while no pic.jpg exists, then pic.jpg is added
// beside it and has to win. The colours tell which file was read, blue for the TGA and red for the
// JPEG.
TEST_F(PictureFilesTest, NamesWithoutExtensionTryJpegThenTga) {
  writeTga("pic.tga", 0x0000FF);
  Ebm* e = EbmLoadImage(ctx_, kEbmChunky, path("pic"));
  ASSERT_NE(e, nullptr) << "pic.tga when there is no pic.jpg";
  EXPECT_EQ(e->pixels[0], 255);
  EbmFree(ctx_, e);

  writeJpeg("pic.jpg", 0xFF0000);
  e = EbmLoadImage(ctx_, kEbmChunky, path("pic"));
  ASSERT_NE(e, nullptr);
  // JPEG is lossy, so red is checked against a threshold, while the TGA checks expect exactly 255.
  EXPECT_GT(red(e), 240) << "pic.jpg comes first";
  EbmFree(ctx_, e);

  writeTga("other.TGA", 0x00FF00);
  e = EbmLoadImage(ctx_, kEbmChunky, path("other.TGA"));
  ASSERT_NE(e, nullptr) << "the extension is compared without case";
  EXPECT_EQ(e->pixels[1], 255);
  EbmFree(ctx_, e);

  // The file on disk is only.jpg but the name asked for is only.TGA, so a fallback to the other
  // kind would show up as a non-null result.
  writeJpeg("only.jpg", 0xFF0000);
  EXPECT_EQ(EbmLoadImage(ctx_, kEbmChunky, path("only.TGA")), nullptr)
      << "a name with an extension is read as that kind only";
  EXPECT_EQ(EbmLoadImage(ctx_, kEbmChunky, path("missing")), nullptr);
}

TEST(PictureNamesTest, SystemNamesReachTheDiskWhateverTheirCase) {
  foundation::ScratchDir scratch;
  pictures::TgaPicture p;
  p.width = 3;
  p.height = 2;
  p.pixels.assign(6, 0x123456);
  foundation::ScratchDir::write("L/true/load640.tga", pictures::WriteTga(p));
  EbmContext ctx;
  Ebm* e = EbmLoadImage(ctx, kEbmChunky, "l\\TRUE\\Load640");
  ASSERT_NE(e, nullptr) << "backslashes and another case still find L/true/load640.tga";
  // 0x123456 is red 0x12, green 0x34, blue 0x56, and blue is the first byte in memory.
  EXPECT_EQ(e->pixels[0], 0x56);
  EbmFree(ctx, e);
}

TEST(PictureNamesTest, TheSampleGamesPicturesLoad) {
  foundation::ScratchDir scratch;
  ASSERT_TRUE(pictures::WriteSamplePictures("."));
  EbmContext ctx;
  struct Case {
    const char* name;
    int width;
  } cases[] = {
      {"L\\true\\load640", 640},    {"L\\true\\load800", 800},        {"L\\true\\load1024", 1024},
      {"L\\true\\border", 64},      {"L\\true\\LoadScrDefault", 800}, {"L\\true\\LoadScrTOP", 512},
      {"L\\true\\LoadScrBOT", 512}, {"loadscr\\load01.jpg", 800},
  };
  for (const Case& c : cases) {
    // The 32-bit request makes the JPEG, which decodes to 24 bits, go through the depth conversion
    // as well. Names without an extension try .jpg before .tga.
    Ebm* e = EbmLoadImage(ctx, kEbmChunky | kEbm32Bit, c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->width, c.width) << c.name;
    EXPECT_EQ(e->depth, 32) << c.name;
    EbmFree(ctx, e);
  }
}

// The cockpit's instrument pictures keep their key colours exact: 8 round
// the symbol sheet's cells and on the box-marker frames' insides, 1 where
// the scanner's reach shows through its background.
TEST(PictureNamesTest, TheCockpitPicturesKeepTheirKeyColours) {
  foundation::ScratchDir scratch;
  ASSERT_TRUE(pictures::WriteSamplePictures("."));
  EbmContext ctx;
  struct Case {
    const char* name;
    int width, height, x, y;
    uint32_t rgb;
  } cases[] = {
      {"tex\\true\\219", 256, 256, 250, 100, 0x000008},  // beside the cells
      {"tex\\true\\219", 256, 256, 66, 112, 0x000008},   // inside a box marker
      {"tex\\true\\219", 256, 256, 118, 5, 0x1E6634},    // a stalk
      {"tex\\true\\46", 128, 128, 113, 3, 0x000008},     // inside a frame
      {"tex\\true\\47", 128, 64, 0, 10, 0x34628F},
      {"tex\\true\\158", 256, 256, 50, 50, 0x000001},
  };
  for (const Case& c : cases) {
    Ebm* e = EbmLoadImage(ctx, kEbmChunky | kEbm32Bit, c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->width, c.width) << c.name;
    EXPECT_EQ(e->height, c.height) << c.name;
    // A 32-bit pixel takes four bytes, so x = 250 starts 1000 bytes into its row.
    const uint8_t* p = RowAddress(*e, c.y) + static_cast<size_t>(c.x) * 4;
    // Blue, green and red are joined into 0xRRGGBB and the alpha byte is left out. Bytes 0x34,
    // 0x66, 0x1E give 0x1E6634. The match is exact because a key colour that is off by one no
    // longer works as a key.
    EXPECT_EQ(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16, c.rgb) << c.name;
    EbmFree(ctx, e);
  }
}

// The source is a 24-bit TGA, so the first case shows that a request without a depth flag keeps
// the picture's own depth, and the last that asking for the same depth changes nothing.
TEST_F(PictureFilesTest, ResultsTakeTheRequestedDepth) {
  writeTga("pic.tga", 0xFF0000);
  struct Case {
    uint32_t flags;
    int depth;
  } cases[] = {
      {kEbmChunky, 24},
      {kEbmChunky | kEbm16Bit, 16},
      {kEbmChunky | kEbm32Bit, 32},
      {kEbmChunky | kEbm24Bit, 24},
  };
  for (const Case& c : cases) {
    Ebm* e = EbmLoadImage(ctx_, c.flags, path("pic.tga"));
    ASSERT_NE(e, nullptr) << c.depth;
    EXPECT_EQ(e->depth, c.depth);
    EXPECT_EQ(e->width, 24);
    if (c.depth == 16) {
      // Full red is 31 in the top five bits, 31 << 11 = 0xF800, stored low byte first.
      EXPECT_EQ(e->pixels[0] | e->pixels[1] << 8, 0xF800) << "red in 565";
    }
    EbmFree(ctx_, e);
  }
  // The file itself reads fine; the null comes from the device bitmap that cannot be made, because
  // ctx_ has no device set.
  EXPECT_EQ(EbmLoadImage(ctx_, kEbmChunky | kEbmDevice, path("pic.tga")), nullptr)
      << "a device bitmap needs a device";
}

TEST_F(PictureFilesTest, ByNameWrappersReadTheFiles) {
  pictures::IlbmPicture p;
  p.width = 4;
  p.height = 2;
  p.planes = 1;
  p.pixels = {1, 0, 1, 0, 0, 1, 0, 1};
  p.palette = {{0, 0, 0}, {255, 255, 255}};
  ASSERT_TRUE(pictures::WriteFile(path("sheet.iff"), pictures::WriteIlbm(p)));
  Ebm* e = LoadILBM(ctx_, path("sheet.iff"), kEbmChunky);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->pixels[0], 1);
  // Index pitch is the first pixel of the second row, which is the fifth value of p.pixels, 0.
  // Using pitch instead of 4 keeps the check right if rows are padded.
  EXPECT_EQ(e->pixels[e->pitch], 0);
  EXPECT_STREQ(e->name, path("sheet.iff").c_str());
  EbmFree(ctx_, e);
  EXPECT_EQ(LoadILBM(ctx_, path("none.iff"), kEbmChunky), nullptr);
  EXPECT_EQ(ReadJPEG(ctx_, 0, path("none.jpg")), nullptr);
  EXPECT_EQ(ReadTGA(ctx_, path("none.tga"), 0), nullptr);
}

// A device whose one surface is a plain buffer, for the writer that only
// takes device bitmaps.
struct FakeSurface {
  std::vector<uint8_t> bits;
};
// The surface handle is really a FakeSurface pointer, and locking points the bitmap's pixels at
// its buffer. Hooks that are not set here stay null, so these tests must keep to paths that use
// just these three.
const EbmDeviceOps kFakeDevice = [] {
  EbmDeviceOps ops{};
  ops.hasSurface = [](const Ebm* e) { return e->surface != nullptr ? 1 : 0; };
  ops.lockSurface = [](EbmContext&, Ebm* e) {
    e->pixels = reinterpret_cast<FakeSurface*>(e->surface)->bits.data();
    return 1;
  };
  ops.unlockSurface = [](EbmContext&, Ebm*) {};
  return ops;
}();

TEST_F(PictureFilesTest, TgaWriterTakesDeviceBitmaps) {
  ctx_.device = &kFakeDevice;
  Ebm* e = EbmNew(ctx_, kEbmChunky | kEbmOwnsPalette, 20, 3, 8);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WriteTGA(ctx_, path("memory.tga"), e), 0) << "a memory bitmap has no surface";
  EXPECT_FALSE(fs::exists(path("memory.tga")));

  // The buffer gets the bitmap's full pixel size, padding included, and then a running count, so
  // each byte's value tells its offset modulo 256.
  FakeSurface surface{std::vector<uint8_t>(e->pixels, e->pixels + EbmPixelBytes(*e))};
  for (size_t i = 0; i < surface.bits.size(); ++i) surface.bits[i] = uint8_t(i);
  e->palette->entries()[2] = {ComponentFraction(10), ComponentFraction(20), ComponentFraction(30)};
  // The bitmap's own pixel block is set aside while the fake surface takes its place. Both fields
  // must be restored before EbmFree, or it would be handed a surface that is no real one and
  // pixels owned by the vector.
  uint8_t* own = e->pixels;
  e->pixels = nullptr;
  e->surface = reinterpret_cast<EbmSurface*>(&surface);
  ASSERT_EQ(WriteTGA(ctx_, path("device.tga"), e), 1);
  e->surface = nullptr;
  e->pixels = own;

  std::vector<uint8_t> file;
  ASSERT_TRUE(LoadPictureFile(path("device.tga"), file));
  // 18 header bytes, 768 for 256 three-byte palette entries and 60 for three rows of 20 pixels
  // make 846.
  ASSERT_EQ(file.size(), 18 + 256 * 3 + 20 * 3u) << "rows of exactly the width, no padding";
  EXPECT_EQ(file[1], 1) << "colour map";
  EXPECT_EQ(file[2], 1) << "colour-mapped image";
  EXPECT_EQ(file[17], 0x20) << "top-left origin";
  // Palette entry 2 starts 2 * 3 = 6 bytes after the header.
  EXPECT_EQ((Bytes{file[18 + 6], file[18 + 7], file[18 + 8]}), (Bytes{30, 20, 10}))
      << "entries are blue, green, red";
  EXPECT_EQ(file[18 + 768 + 20], surface.bits[size_t(e->pitch)]) << "row 1";
  EbmFree(ctx_, e);
}

TEST_F(PictureFilesTest, TgaWriterLeavesSixteenBitBitmapsAsTheyWere) {
  ctx_.device = &kFakeDevice;
  Ebm* e = EbmNew(ctx_, kEbmChunky | kEbm16Bit, 16, 2, 16);
  ASSERT_NE(e, nullptr);
  FakeSurface surface{std::vector<uint8_t>(EbmPixelBytes(*e))};
  for (size_t i = 0; i < surface.bits.size(); i += 2) {
    surface.bits[i] = 0x00;  // 565 red
    surface.bits[i + 1] = 0xF8;
  }
  uint8_t* own = e->pixels;
  e->pixels = nullptr;
  e->surface = reinterpret_cast<EbmSurface*>(&surface);
  ASSERT_EQ(WriteTGA(ctx_, path("red.tga"), e), 1);
  e->surface = nullptr;
  e->pixels = own;
  // The writer converts pixels to X1R5G5B5 for the file, so the high byte of the first pixel shows
  // whether the surface was left, or put back, in 565.
  EXPECT_EQ(surface.bits[1], 0xF8) << "the bitmap keeps its own layout";

  std::vector<uint8_t> file;
  ASSERT_TRUE(LoadPictureFile(path("red.tga"), file));
  ASSERT_EQ(file.size(), 18 + 2 * 16 * 2u);
  // Red moves from bits 11-15 to bits 10-14, so 0xF800 becomes 31 << 10 = 0x7C00.
  EXPECT_EQ(file[18] | file[19] << 8, 0x7C00) << "red in X1R5G5B5";
  EbmFree(ctx_, e);
}

// The second save is shorter than the first, so leftover bytes of the old file would show in the
// comparison. The last save fails when its temporary file cannot be opened, since the folder does
// not exist.
TEST_F(PictureFilesTest, SavedFilesReplaceOldOnesWhole) {
  ASSERT_TRUE(SavePictureFile(path("a.bin"), Bytes{1, 2, 3}));
  ASSERT_TRUE(SavePictureFile(path("a.bin"), Bytes{4}));
  std::vector<uint8_t> back;
  ASSERT_TRUE(LoadPictureFile(path("a.bin"), back));
  EXPECT_EQ(back, Bytes{4});
  EXPECT_FALSE(fs::exists(path("a.bin.tmp")));
  EXPECT_FALSE(SavePictureFile(path("no/such/folder/a.bin"), Bytes{1}));
}

}  // namespace
}  // namespace gfx2d
