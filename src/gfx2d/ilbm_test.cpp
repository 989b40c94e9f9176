/*
 * Builds small ILBM files in memory, decodes them with DecodeIlbm and compares the records with
 * the source pixels or with bytes worked out by hand. The tests go from whole pictures in chunky,
 * planar and deep form to single ByteRun1 control bytes, damaged files, LIST chains, the chunk
 * search and matching to a screen palette. The fixture gives a test its context and turns a fatal
 * exit into an exception.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/exit_hook.h"
#include "foundation/memory.h"
#include "gfx2d/palette.h"
#include "gfx2d/picture.h"
#include "picture_writer.h"

namespace gfx2d {
namespace {

using pictures::Bytes;
using pictures::IlbmPicture;

// A picture whose values use every plane: value = (x * 7 + y * 3) masked.
IlbmPicture Pattern(int width, int height, int planes, int compression) {
  IlbmPicture p;
  p.width = width;
  p.height = height;
  p.planes = planes;
  p.compression = compression;
  // Shifting a 32-bit 1 by 32 is undefined, hence the separate case; 3 planes give the mask 7.
  const uint32_t mask = planes >= 32 ? 0xFFFFFFFFu : (1u << planes) - 1;
  for (int y = 0; y < height; ++y) {
    // x / 5 gives five neighbouring columns the same value: with 3 planes, row 0 holds 0 for x 0
    // to 4 and 1 for x 5 to 9.
    for (int x = 0; x < width; ++x) {
      // Runs of equal values as well as changes, for ByteRun1.
      p.pixels.push_back(uint32_t((x / 5) * 0x9E3779B1u + y * 0x01020305u) & mask);
    }
  }
  if (planes <= 8) {
    for (int i = 0; i < (1 << planes); ++i) {
      p.palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
    }
  }
  return p;
}

class IlbmTest : public ::testing::Test {
 protected:
  // FatalExit then throws foundation::ExitRequested, which a test can catch, instead of ending the
  // test program.
  void SetUp() override { foundation::InstallThrowingExitHandler(); }
  void TearDown() override { foundation::SetExitHandler(nullptr); }
  EbmContext ctx_;
};

TEST_F(IlbmTest, ChunkyPicturesOfEveryPlaneCountDecode) {
  for (int planes : {1, 2, 3, 5, 8}) {
    for (int width : {1, 16, 17, 100}) {
      for (int compression : {0, 1}) {
        SCOPED_TRACE(testing::Message()
                     << planes << " planes, width " << width << ", compression " << compression);
        const IlbmPicture p = Pattern(width, 9, planes, compression);
        // The file bytes are a temporary that dies with this statement, so what is checked below
        // has to be the record's own copy.
        Ebm* e = DecodeIlbm(ctx_, pictures::WriteIlbm(p), kEbmChunky, "pic.iff");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->depth, 8);
        EXPECT_EQ(e->width, width);
        EXPECT_STREQ(e->name, "pic.iff");
        ASSERT_NE(e->palette, nullptr);
        EXPECT_EQ(e->palette->count(), 1 << planes);
        EXPECT_EQ(e->palette->entries()[1].blue, ComponentFraction(3));
        for (int y = 0; y < 9; ++y) {
          for (int x = 0; x < width; ++x) {
            ASSERT_EQ(e->pixels[y * e->pitch + x], p.pixels[y * width + x]) << x << "," << y;
          }
        }
        EbmFree(ctx_, e);
      }
    }
  }
}

TEST_F(IlbmTest, PlanarPicturesKeepTheirPlaneRows) {
  for (uint32_t layout : {0u, kEbmInterleaved}) {
    const IlbmPicture p = Pattern(40, 6, 5, 1);
    Ebm* e = DecodeIlbm(ctx_, pictures::WriteIlbm(p), layout, "");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->depth, 5);
    const Bytes rows = pictures::PlanarRows(p);
    const size_t w2 = size_t(EbmRowWords(40));
    for (int y = 0; y < 6; ++y) {
      for (int plane = 0; plane < 5; ++plane) {
        // planeStep and pitch hide the layout, so one formula reads both. The expected data stores
        // a row's planes one after another, so row 2, plane 3 is entry 2 * 5 + 3 = 13.
        const uint8_t* got = e->pixels + size_t(plane) * e->planeStep + size_t(y) * e->pitch;
        EXPECT_EQ(0, std::memcmp(got, rows.data() + (size_t(y) * 5 + plane) * w2, w2))
            << "plane " << plane << " row " << y << " layout " << layout;
      }
    }
    EbmFree(ctx_, e);
  }
}

TEST_F(IlbmTest, DeepPicturesBecomeChunkyPixels) {
  // 16 planes: the plane bits make the 16-bit value.
  IlbmPicture p16 = Pattern(21, 4, 16, 1);
  Ebm* e = DecodeIlbm(ctx_, pictures::WriteIlbm(p16), kEbmChunky, "");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->depth, 16);
  EXPECT_EQ(e->flags & kEbmDepthFlags, kEbm16Bit);
  ASSERT_NE(e->palette, nullptr);
  EXPECT_EQ(e->palette->header, kPaletteRoom256 | kPalette16Bit);
  for (int i = 0; i < 21; ++i) {
    uint16_t v;
    std::memcpy(&v, e->pixels + size_t(e->pitch) * 2 + size_t(2 * i), 2);
    EXPECT_EQ(v, p16.pixels[2 * 21 + i]);
  }
  EbmFree(ctx_, e);

  // 24 planes: red in planes 0-7, green 8-15, blue 16-23; bytes blue,
  // green, red, and a fourth byte for a 32-bit request.
  IlbmPicture p24 = Pattern(19, 3, 24, 0);
  for (auto [request, bytes] : {std::pair{kEbmChunky, 3}, {kEbmChunky | kEbm32Bit, 4}}) {
    e = DecodeIlbm(ctx_, pictures::WriteIlbm(p24), request, "");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->bytesPerPixel, bytes);
    for (int i = 0; i < 19; ++i) {
      const uint32_t v = p24.pixels[19 + i];
      const uint8_t* px = e->pixels + e->pitch + size_t(bytes * i);
      // StoreRow gathers planes 16 to 23 into byte 0, so the value 0x112233 is stored as 0x11,
      // 0x22, 0x33.
      EXPECT_EQ(px[0], (v >> 16) & 255);
      EXPECT_EQ(px[1], (v >> 8) & 255);
      EXPECT_EQ(px[2], v & 255);
    }
    EbmFree(ctx_, e);
  }
}

TEST_F(IlbmTest, ByteRun1ControlBytes) {
  // One plane 1040 pixels wide: a row of 130 bytes.
  IlbmPicture p;
  p.width = 1040;
  p.height = 1;
  p.planes = 1;
  p.palette = {{0, 0, 0}, {255, 255, 255}};
  Bytes expected;
  // 128: a literal of 129 bytes (not a no-op), then 0: one more byte.
  p.body = {128};
  for (int i = 0; i < 129; ++i) p.body.push_back(uint8_t(i + 1));
  p.body.insert(p.body.end(), {0, 0xEE});
  for (int i = 0; i < 129; ++i) expected.push_back(uint8_t(i + 1));
  expected.push_back(0xEE);
  Ebm* e = DecodeIlbm(ctx_, pictures::WriteIlbm(p), 0, "");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Bytes(e->pixels, e->pixels + 130), expected) << "128 copies 129 literal bytes";
  EbmFree(ctx_, e);

  // 255 repeats the next byte twice, 129 repeats it 128 times.
  p.body = {255, 0x11, 129, 0x22};
  expected.assign(2, 0x11);
  expected.insert(expected.end(), 128, 0x22);
  e = DecodeIlbm(ctx_, pictures::WriteIlbm(p), 0, "");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Bytes(e->pixels, e->pixels + 130), expected);
  EbmFree(ctx_, e);
}

TEST_F(IlbmTest, RunsPastTheRowEndAreCutThere) {
  // Two planes 16 pixels wide: plane rows of 2 bytes. Each run below is far
  // longer than its row; the rest of the run must not reach the next plane
  // or row, nor anything outside the row buffer.
  IlbmPicture p;
  p.width = 16;
  p.height = 2;
  p.planes = 2;
  p.palette = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  // The first run supplies 128 bytes and the literal 129, but ReadPlaneRow keeps 2 of each. It
  // still consumes the whole literal; otherwise the next control byte would be read from its 0x55
  // bytes.
  p.body = {129, 0xAA, 128};
  for (int i = 0; i < 129; ++i) p.body.push_back(0x55);
  p.body.insert(p.body.end(), {1, 0x12, 0x34, 1, 0x56, 0x78});
  // kEbmInterleaved puts a row's planes side by side, so the eight bytes checked below are row 0
  // plane 0, row 0 plane 1, then row 1 likewise.
  Ebm* e = DecodeIlbm(ctx_, pictures::WriteIlbm(p), kEbmInterleaved, "");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Bytes(e->pixels, e->pixels + 8),
            (Bytes{0xAA, 0xAA, 0x55, 0x55, 0x12, 0x34, 0x56, 0x78}));
  EbmFree(ctx_, e);
}

TEST_F(IlbmTest, DamagedOrUnsupportedFilesGiveNull) {
  const Bytes good = pictures::WriteIlbm(Pattern(20, 4, 3, 1));
  struct Case {
    const char* what;
    Bytes file;
    uint32_t flags;
  };
  std::vector<Case> cases;
  // The picture unpacks to 4 rows of 3 planes of 4 bytes, 48 in all. ReadBody's size check allows
  // 64 for each byte left, so a small loss passes it and is noticed when a row runs out of data.
  cases.push_back({"a body cut short", Bytes(good.begin(), good.end() - 5), kEbmChunky});
  Bytes noBmhd = good;
  // Offset 12 is the first chunk's tag, behind FORM, the size and the form type. With it changed,
  // ReadBitmapHeader finds no header.
  std::memcpy(noBmhd.data() + 12, "XMHD", 4);
  cases.push_back({"no BMHD", noBmhd, kEbmChunky});
  IlbmPicture noMap = Pattern(20, 4, 3, 1);
  noMap.palette.clear();
  cases.push_back({"no CMAP", pictures::WriteIlbm(noMap), kEbmChunky});
  IlbmPicture wide = Pattern(20, 4, 1, 0);
  wide.width = 40000;
  wide.body = Bytes(5000, 0);
  cases.push_back({"width 40000", pictures::WriteIlbm(wide), kEbmChunky});
  cases.push_back(
      {"12 planes as chunky pixels", pictures::WriteIlbm(Pattern(20, 4, 12, 1)), kEbmChunky});
  cases.push_back({"16 planes as 24-bit pixels", pictures::WriteIlbm(Pattern(20, 4, 16, 1)),
                   kEbmChunky | kEbm24Bit});
  cases.push_back({"a short BMHD", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 12, 'B', 'M',
                                         'H', 'D', 0,   0,   0, 4, 0, 1,  0,   1},
                   kEbmChunky});
  // Four bytes are just enough for DecodeIlbm to recognise FORM; the search for BMHD then fails.
  cases.push_back({"four bytes", Bytes{'F', 'O', 'R', 'M'}, kEbmChunky});
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeIlbm(ctx_, c.file, c.flags, ""), nullptr) << c.what;
  }
}

TEST_F(IlbmTest, UnknownCompressionLeavesTheBodyUnread) {
  // ReadBody accepts a compression above 1 without touching the pixels, so the record is returned
  // with its size and colour map in place and a blank image.
  IlbmPicture p = Pattern(20, 4, 3, 2);
  p.body = {1, 2, 3};
  Ebm* e = DecodeIlbm(ctx_, pictures::WriteIlbm(p), kEbmChunky, "");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Bytes(e->pixels, e->pixels + size_t(e->pitch) * 4), Bytes(size_t(e->pitch) * 4, 0));
  EbmFree(ctx_, e);
}

TEST_F(IlbmTest, ListBecomesAChain) {
  std::vector<IlbmPicture> list = {Pattern(20, 4, 3, 1), Pattern(33, 2, 4, 0), Pattern(8, 8, 2, 1)};
  Ebm* head = DecodeIlbm(ctx_, pictures::WriteIlbmList(list), kEbmChunky, "list");
  ASSERT_NE(head, nullptr);
  EXPECT_NE(head->flags & kEbmChainHead, 0u);
  int n = 0;
  for (Ebm* e = head; e != nullptr; e = e->next, ++n) {
    ASSERT_LT(n, 3);
    const IlbmPicture& p = list[size_t(n)];
    EXPECT_EQ(e->width, p.width) << "picture " << n;
    EXPECT_EQ(e->palette->count(), 1 << p.planes) << "picture " << n << " has its own CMAP";
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        ASSERT_EQ(e->pixels[y * e->pitch + x], p.pixels[y * p.width + x]) << n;
      }
    }
    if (n > 0) { EXPECT_NE(e->flags & kEbmBlockMember, 0u); }
  }
  EXPECT_EQ(n, 3);
  EbmFree(ctx_, head);
}

TEST_F(IlbmTest, FindChunkFollowsPicturesInOrder) {
  const Bytes file =
      pictures::WriteIlbmList({Pattern(20, 4, 3, 1), Pattern(33, 2, 4, 0), Pattern(8, 8, 2, 1)});
  IffFile f{file};
  // A CMAP holds three bytes per colour: 3 planes give 8 * 3 = 24, 4 give 48 and 2 give 12. Index
  // 0 also resets the remembered place that the later calls continue from.
  EXPECT_EQ(IffFindChunk("CMAP", f, 0), 24u);
  EXPECT_EQ(IffFindChunk("CMAP", f, 1), 48u) << "the second picture's colour map";
  EXPECT_EQ(IffFindChunk("CMAP", f, 2), 12u);
  EXPECT_EQ(IffFindChunk("CMAP", f, 2), 12u) << "the same picture again";
  EXPECT_EQ(IffFindChunk("CAMG", f, 2), 0u);
  EXPECT_EQ(IffFindChunk("BMHD", f, 3), 0u) << "there is no fourth picture";
  f = IffFile{file};
  try {
    // On a fresh IffFile index 2 is neither the remembered picture nor the one after it, so
    // IffFindChunk calls FatalExit, and the fixture's handler throws.
    IffFindChunk("BMHD", f, 2);
    ADD_FAILURE() << "picture 2 before picture 1 is fatal";
  } catch (const foundation::ExitRequested& e) {
    EXPECT_EQ(e.code, kExitBadEbm);
  }
}

TEST_F(IlbmTest, EightBitPicturesMatchTheScreenPalette) {
  Screen screen;
  ctx_.screen = &screen;
  ASSERT_EQ(InitSquareTable(screen), 1);
  Ebm* video = EbmNew(ctx_, kEbmChunky | kEbmOwnsPalette, 16, 16, 8);
  ASSERT_NE(video, nullptr);
  screen.videoEbm = video;
  EbmPaletteEntry* target = video->palette->entries();
  // Grey differs from pure red or green by 127 or 128 in each channel, while entries 5 and 9 miss
  // by 5 in one, so the best matches are unambiguous.
  for (int i = 1; i < 256; ++i)
    target[i] = {ComponentFraction(128), ComponentFraction(128), ComponentFraction(128)};
  target[5] = {ComponentFraction(250), 0, 0};
  target[9] = {0, ComponentFraction(250), 0};

  IlbmPicture p;
  p.width = 16;
  p.height = 1;
  p.planes = 2;
  p.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  p.pixels.assign(16, 1);
  p.pixels[3] = 2;
  const Bytes file = pictures::WriteIlbm(p);

  // The light record's colour map is used for this remapping and then freed by LoadPicture, so the
  // pixel values alone carry the result.
  Ebm* light = DecodeIlbm(ctx_, file, kEbmChunky | kEbmLight | kEbmRemapToScreen, "");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->pixels[0], 5) << "red is the screen's entry 5";
  EXPECT_EQ(light->pixels[3], 9) << "green is the screen's entry 9";
  EXPECT_EQ(light->palette, nullptr) << "light bitmaps keep no palette";
  EbmFree(ctx_, light);

  Ebm* shared = DecodeIlbm(ctx_, file, kEbmChunky | kEbmRemapToScreen, "");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->palette, video->palette) << "other 8-bit bitmaps take the screen's palette";
  // shared points at the palette that belongs to video, so it is freed before video.
  EbmFree(ctx_, shared);

  EbmFree(ctx_, video);
  foundation::MemFree(screen.squareTable);
  // screen is a local and ctx_ outlives it, so the pointer is cleared.
  ctx_.screen = nullptr;
}

}  // namespace
}  // namespace gfx2d
