#pragma once
// Writers of the two font file pairs the font loader reads, for the font
// maker command, test fixtures and fuzz seeds:
//   grid: "<base>.img" (IFF ILBM, one plane) and "<base>.siz";
//   ABC:  "<base>.bmp" (1-bit BMP) and "<base>.abc".
// Glyphs are 1-bit images; every knob defaults to a valid file.

#include <cstdint>
#include <string>
#include <vector>

namespace fontmaker {

// A 1-bit image, one byte (0 or 1) per pixel, row by row from the top.
struct Bitmap1 {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  Bitmap1() = default;
  Bitmap1(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h), 0) {}
  bool get(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)] != 0; }
  void set(int x, int y, bool on = true) {
    pixels[size_t(y) * size_t(width) + size_t(x)] = on ? 1 : 0;
  }
  // Copies `glyph` with its top left at (x, y), cut to this image.
  void paste(const Bitmap1& glyph, int x, int y);
  // Rows of '#' (set) and '.', from text lines of equal length.
  static Bitmap1 fromRows(const std::vector<std::string>& rows);
};

// One glyph of a font: its image and its spacing. For a grid font only
// `image` and `advance` count (the ".siz" width). For an ABC font `offset`
// is the A width (pixels before the image), the image's width the B width,
// and `advance` the pixels from the image's left edge to the next glyph's
// offset point (B + C).
struct Glyph {
  uint32_t codePoint = 0;
  Bitmap1 image;
  int offset = 0;
  int advance = 0;
};

struct IlbmOptions {
  bool compress = true;  // ByteRun1 rows, else plain
  bool withCmap = true;  // the loader needs one
  bool withBmhd = true;
  size_t truncateBy = 0;  // bytes cut from the end of the file
};
// One-plane ILBM of the image (1 = colour 1, white; 0 = black).
std::vector<uint8_t> WriteIlbm(const Bitmap1& image, const IlbmOptions& options = {});

struct BmpOptions {
  uint16_t bitsPerPixel = 1;  // other values make a file the loader refuses
  size_t truncateBy = 0;
};
// 1-bit BMP with rows padded to 4 bytes, bottom row first.
std::vector<uint8_t> WriteBmp(const Bitmap1& image, const BmpOptions& options = {});

// A grid font: glyphs for consecutive code points from 32, in cells of
// cellWidth x cellHeight laid out `columns` to a row; each glyph is drawn
// one pixel right of and below its cell's corner and cut to the cell.
struct GridFont {
  Bitmap1 sheet;
  std::vector<uint8_t> img;
  std::vector<uint8_t> siz;  // each glyph's advance, one byte per code point
};
GridFont MakeGridFont(const std::vector<Glyph>& glyphs, int cellWidth, int cellHeight, int columns,
                      const IlbmOptions& options = {});

// One ".abc" record as stored.
struct AbcRecord {
  float left = 0, top = 0, right = 0;  // fractions of the sheet's width and height
  int8_t offset = 0;
  uint8_t width = 0;
  int8_t advance = 0;
};
std::vector<uint8_t> WriteAbc(uint32_t first, uint32_t last, const std::vector<AbcRecord>& records);

// An ABC font: glyphs for consecutive code points from `first`, packed left
// to right in rows of lineHeight pixels on a sheet `sheetWidth` wide (the
// image at the top of its row).
struct AbcFont {
  Bitmap1 sheet;
  std::vector<AbcRecord> records;
  std::vector<uint8_t> bmp;
  std::vector<uint8_t> abc;
};
AbcFont MakeAbcFont(const std::vector<Glyph>& glyphs, uint32_t first, int sheetWidth,
                    int lineHeight);

// Writes bytes to a disk file; false when it cannot be written.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace fontmaker
