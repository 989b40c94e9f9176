/*
 * Exercises LZW packing and unpacking. A fixed reference stream checks the decoder without the
 * encoder, then round trips check the two against each other, including the count of bytes
 * consumed. Further tests cover refused input, a stream cut short, and the file variant, whose
 * bytes must equal those packed in memory. Decode buffers start with a filler value, so bytes left
 * unwritten show up.
 */
#include "gfx2d/lzw.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/file.h"
#include "foundation/scratch_dir.h"

namespace gfx2d {
namespace {

struct Picture {
  size_t width, height;
  std::vector<uint8_t> pixels;
  // Row length and pitch are both the width, so rows lie without gaps. The result points into
  // `pixels` and is valid only until that vector reallocates.
  LzwRows rows() { return {pixels.data(), width, width, height}; }
};

std::vector<uint8_t> Pack(Picture& picture, int initialSize) {
  std::vector<uint8_t> stream;
  EXPECT_TRUE(PackLzwBitmap(picture.rows(), initialSize, stream));
  return stream;
}

// The 10 x 10 two-bit picture of the well-known GIF walkthrough, coded with
// an initial size of 2: an independent check of the bit order, the code
// growth and the string-plus-first-byte case.
TEST(LzwTest, DecodesAReferenceStream) {
  // 0x16 announces 22 bytes of codes. The first, 0x8C, read from its low end in 3-bit codes, gives
  // 4 (clear) and then 1, the first pixel.
  const std::vector<uint8_t> stream = {'4',  '2',  0x16, 0x8C, 0x2D, 0x99, 0x87, 0x2A, 0x1C,
                                       0xDC, 0x33, 0xA0, 0x02, 0x75, 0xEC, 0x95, 0xFA, 0xA8,
                                       0xDE, 0x60, 0x8C, 0x04, 0x91, 0x4C, 0x01, 0x00};
  const char* expected[] = {"1111122222", "1111122222", "1111122222", "1110000222", "1110000222",
                            "2220000111", "2220000111", "2222211111", "2222211111", "2222211111"};
  Picture picture{10, 10, std::vector<uint8_t>(100, 0xEE)};
  EXPECT_EQ(UnpackLzwBitmap(picture.rows(), 2, stream), stream.size() - 1)
      << "the empty block after the end code is not part of the stream";
  for (size_t y = 0; y < 10; ++y) {
    for (size_t x = 0; x < 10; ++x) {
      EXPECT_EQ(picture.pixels[y * 10 + x], expected[y][x] - '0') << "pixel " << x << "," << y;
    }
  }
}

TEST(LzwTest, RoundTripsAcrossTableResets) {
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 214013 + 2531011;
    return (state >> 16) & 0x7FFF;
  };
  struct Case {
    const char* name;
    size_t width, height;
    int initialSize;
    int kind;  // 0 noise, 1 runs, 2 a repeating phrase (KwKwK strings)
  } cases[] = {
      {"noise past 4096 codes", 256, 200, 8, 0},
      {"long runs", 640, 48, 8, 1},
      {"repeats", 123, 77, 8, 2},
      {"four-bit noise", 333, 99, 4, 0},
      {"one pixel", 1, 1, 8, 0},
      {"empty", 0, 0, 8, 0},
  };
  for (const Case& c : cases) {
    Picture picture{c.width, c.height, std::vector<uint8_t>(c.width * c.height)};
    // Values must fit in `initialSize` bits, or the packer refuses the picture; for the four-bit
    // case the mask is 15.
    const unsigned mask = (1u << c.initialSize) - 1;
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
      // Runs are 97 equal bytes long and ignore row ends, so strings in the code table span rows.
      unsigned v = c.kind == 0 ? next() : c.kind == 1 ? (i / 97) * 31 : "aabaabaaab"[i % 10];
      picture.pixels[i] = static_cast<uint8_t>(v & mask);
    }
    std::vector<uint8_t> stream = Pack(picture, c.initialSize);
    Picture decoded{c.width, c.height, std::vector<uint8_t>(picture.pixels.size(), 0x5A)};
    // The encoder writes no empty block after the end code, so the decoder must consume the whole
    // stream. Even the empty picture holds a clear and an end code: 18 bits in 3 bytes, 6 with the
    // length byte and tag.
    EXPECT_EQ(UnpackLzwBitmap(decoded.rows(), c.initialSize, stream), stream.size()) << c.name;
    EXPECT_EQ(decoded.pixels, picture.pixels) << c.name;
    for (size_t at = 2; at < stream.size(); at += stream[at] + 1) {
      ASSERT_GE(stream[at], 1) << c.name << ": sub-blocks hold 1 to 255 bytes";
    }
  }
}

TEST(LzwTest, RefusesAMissingTagAndZeroFillsAShortStream) {
  Picture picture{8, 8, std::vector<uint8_t>(64, 7)};
  const std::vector<uint8_t> untagged = {'4', '3', 1, 0};
  EXPECT_EQ(UnpackLzwBitmap(picture.rows(), 8, untagged), 0u);
  EXPECT_EQ(picture.pixels, std::vector<uint8_t>(64, 7)) << "a refused stream changes nothing";
  EXPECT_EQ(UnpackLzwBitmap(picture.rows(), 9, std::vector<uint8_t>{'4', '2'}), 0u);

  std::vector<uint8_t> stream = Pack(picture, 8);
  // The 64 equal bytes pack into a sub-block of 15, but only two of those are left. The decoder
  // treats such a block as the terminator, and the count it returns is 3: the tag and the length
  // byte.
  stream.resize(5);  // the tag and a sub-block cut short
  Picture decoded{8, 8, std::vector<uint8_t>(64, 0xAA)};
  EXPECT_GT(UnpackLzwBitmap(decoded.rows(), 8, stream), 0u);
  EXPECT_EQ(decoded.pixels, std::vector<uint8_t>(64, 0)) << "what the stream lacks reads as 0";
}

TEST(LzwTest, RefusesPixelsWiderThanTheCodeSize) {
  // Four bits hold at most 15, so 200 is what gets the picture refused.
  Picture picture{2, 1, {1, 200}};
  std::vector<uint8_t> stream;
  EXPECT_FALSE(PackLzwBitmap(picture.rows(), 4, stream));
}

TEST(LzwFileTest, WritesTheSameStreamIntoAFile) {
  foundation::ScratchDir scratch;
  Picture picture{300, 40, std::vector<uint8_t>(300 * 40)};
  for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = uint8_t(i * 7 / 5);
  const std::vector<uint8_t> expected = Pack(picture, 8);
  foundation::FileHandle* file = foundation::FileOpen("stream.lzw", "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(PackLzwBitmap(picture.rows(), 8, file), 1);
  // This call comes between the good write and the close, so the comparison below would also catch
  // stray bytes from it.
  EXPECT_EQ(PackLzwBitmap(picture.rows(), 1, file), 0) << "an unusable initial size writes nothing";
  foundation::FileClose(file);
  const std::string written = foundation::ScratchDir::read("stream.lzw");
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), expected);
  EXPECT_EQ(PackLzwBitmap(picture.rows(), 8, nullptr), 0);
}

}  // namespace
}  // namespace gfx2d
