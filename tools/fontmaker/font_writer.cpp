/*
 * Builds font files in memory as byte vectors and writes them to disk on request. MakeGridFont and
 * MakeAbcFont each draw the glyphs onto one Bitmap1 sheet, then hand it to WriteIlbm or WriteBmp
 * and record the spacing in a second vector. Both image writers get their rows from PackRow and
 * differ in padding, row order and compression. Glyph order alone ties an image to its metrics, as
 * codePoint is not read here.
 */
#include "font_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "foundation/byte_reader.h"

namespace fontmaker {
namespace {

using foundation::ByteWriter;

// Bytes of a 1-bit row rounded up to a 16-pixel word, as ILBM stores it.
size_t IlbmRowBytes(int width) { return size_t(((width + 15) >> 3) & ~1); }

// `bytes` must hold at least width / 8 rounded up; the rest stays zero as padding. The leftmost
// pixel is the top bit, so x = 10 sets 0x20 in byte 1.
std::vector<uint8_t> PackRow(const Bitmap1& image, int y, size_t bytes) {
  std::vector<uint8_t> row(bytes, 0);
  for (int x = 0; x < image.width; ++x) {
    if (image.get(x, y)) row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return row;
}

// ByteRun1: runs of 3 or more equal bytes as repeats, the rest as literals
// of at most 128 bytes.
void ByteRun1(const std::vector<uint8_t>& row, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < row.size()) {
    size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      // A repeat of n is stored as 257 - n: 3 gives 254 and 128 gives 129. Literals use 0 to 127,
      // so the value 128 is never written.
      out.push_back(uint8_t(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    size_t start = i;
    size_t count = 0;
    while (i < row.size() && count < 128) {
      // Looks at most three bytes ahead and ends the literal where a repeat would start. AA AA 10
      // 10 10 becomes 01 AA AA, then FE 10.
      size_t ahead = 1;
      while (i + ahead < row.size() && ahead < 3 && row[i + ahead] == row[i]) ++ahead;
      if (ahead >= 3) break;
      ++i;
      ++count;
    }
    // `count` is at least 1, because a run of three at the starting byte was already taken above.
    out.push_back(uint8_t(count - 1));
    out.insert(out.end(), row.begin() + long(start), row.begin() + long(start + count));
  }
}

void Chunk(ByteWriter& w, const char* tag, const std::vector<uint8_t>& data) {
  w.tag(tag);
  w.be32(uint32_t(data.size()));
  w.bytes(data.data(), data.size());
  // Chunks start on even offsets. The pad byte is not counted in the length, so 5 bytes of data
  // are stored as length 5 and 6 bytes.
  if (data.size() & 1) w.u8(0);
}

// Cutting more than there is leaves an empty vector instead of wrapping the size.
void Truncate(std::vector<uint8_t>& bytes, size_t by) {
  bytes.resize(bytes.size() - std::min(by, bytes.size()));
}

}  // namespace

void Bitmap1::paste(const Bitmap1& glyph, int x, int y) {
  for (int gy = 0; gy < glyph.height; ++gy) {
    for (int gx = 0; gx < glyph.width; ++gx) {
      int tx = x + gx, ty = y + gy;
      // set does not check its range, so pixels off the image must be skipped here.
      if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
      // Only set pixels are copied; clear ones leave what is already on the target.
      if (glyph.get(gx, gy)) set(tx, ty);
    }
  }
}

Bitmap1 Bitmap1::fromRows(const std::vector<std::string>& rows) {
  Bitmap1 image(rows.empty() ? 0 : int(rows[0].size()), int(rows.size()));
  for (int y = 0; y < image.height; ++y) {
    // The first row fixes the width. Shorter rows leave their remaining pixels clear, longer ones
    // are cut.
    for (int x = 0; x < image.width && x < int(rows[size_t(y)].size()); ++x) {
      image.set(x, y, rows[size_t(y)][size_t(x)] == '#');
    }
  }
  return image;
}

std::vector<uint8_t> WriteIlbm(const Bitmap1& image, const IlbmOptions& options) {
  std::vector<uint8_t> bmhd, cmap, body;
  {
    ByteWriter w(bmhd);
    w.be16(uint16_t(image.width));
    w.be16(uint16_t(image.height));
    w.be16(0);
    w.be16(0);
    w.u8(1);                         // planes
    w.u8(0);                         // masking
    w.u8(options.compress ? 1 : 0);  // compression
    w.u8(0);                         // pad
    w.be16(0);                       // transparent colour
    w.u8(1);                         // x aspect
    w.u8(1);                         // y aspect
    w.be16(uint16_t(image.width));
    w.be16(uint16_t(image.height));
  }
  cmap = {0, 0, 0, 255, 255, 255};
  const size_t rowBytes = IlbmRowBytes(image.width);
  for (int y = 0; y < image.height; ++y) {
    // Each row is packed on its own, so no run crosses a row end.
    std::vector<uint8_t> row = PackRow(image, y, rowBytes);
    if (options.compress) {
      ByteRun1(row, body);
    } else {
      body.insert(body.end(), row.begin(), row.end());
    }
  }
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.tag("FORM");
  w.be32(0);
  w.tag("ILBM");
  if (options.withBmhd) Chunk(w, "BMHD", bmhd);
  if (options.withCmap) Chunk(w, "CMAP", cmap);
  Chunk(w, "BODY", body);
  // The FORM length leaves out its own 8 leading bytes and is known only once the chunks are in.
  // It is patched before the cut, so a truncated file still states its full length.
  w.patchBe32(4, uint32_t(out.size() - 8));
  Truncate(out, options.truncateBy);
  return out;
}

std::vector<uint8_t> WriteBmp(const Bitmap1& image, const BmpOptions& options) {
  // Rounds up to 32 bits: a width of 33 gives 64 / 32 * 4 = 8 bytes.
  const size_t stride = (size_t(image.width) + 31) / 32 * 4;
  // The file header, the info header and two colours of 4 bytes: pixels start at 62.
  const uint32_t pixelOffset = 14 + 40 + 8;
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.u8('B');
  w.u8('M');
  w.le32(uint32_t(pixelOffset + stride * size_t(image.height)));
  w.le32(0);
  w.le32(pixelOffset);
  w.le32(40);  // info header
  w.le32(uint32_t(image.width));
  w.le32(uint32_t(image.height));
  w.le16(1);
  // Only this field follows the option; the pixel rows stay 1-bit.
  w.le16(options.bitsPerPixel);
  w.le32(0);  // no compression
  w.le32(uint32_t(stride * size_t(image.height)));
  w.le32(2835);
  w.le32(2835);
  w.le32(2);
  w.le32(2);
  w.le32(0x000000);  // colour 0: black
  w.le32(0xFFFFFF);  // colour 1: white
  for (int y = image.height - 1; y >= 0; --y) {
    std::vector<uint8_t> row = PackRow(image, y, stride);
    w.bytes(row.data(), row.size());
  }
  Truncate(out, options.truncateBy);
  return out;
}

GridFont MakeGridFont(const std::vector<Glyph>& glyphs, int cellWidth, int cellHeight, int columns,
                      const IlbmOptions& options) {
  GridFont font;
  // Rounds up, so 35 glyphs in 16 columns take 3 rows. `columns` must be at least 1.
  int rows = int((glyphs.size() + size_t(columns) - 1) / size_t(columns));
  // With no glyphs the sheet still has one row of cells.
  font.sheet = Bitmap1(cellWidth * columns, std::max(1, rows) * cellHeight);
  for (size_t i = 0; i < glyphs.size(); ++i) {
    int cx = int(i % size_t(columns)) * cellWidth;
    int cy = int(i / size_t(columns)) * cellHeight;
    const Bitmap1& g = glyphs[i].image;
    // The cell's first row and column stay blank, so a cell 9 wide has room for 8 glyph pixels, at
    // 1 to 8.
    for (int y = 0; y < g.height && y < cellHeight - 1; ++y) {
      for (int x = 0; x < g.width && x < cellWidth - 1; ++x) {
        if (g.get(x, y)) font.sheet.set(cx + 1 + x, cy + 1 + y);
      }
    }
    font.siz.push_back(uint8_t(std::clamp(glyphs[i].advance, 0, 255)));
  }
  font.img = WriteIlbm(font.sheet, options);
  return font;
}

// The header takes 28 bytes and each record 24, so record i starts at 28 + 24 * i. The caller must
// keep `first` and `last` in step with the records.
std::vector<uint8_t> WriteAbc(uint32_t first, uint32_t last,
                              const std::vector<AbcRecord>& records) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  for (int i = 0; i < 20; ++i) w.u8(0);
  w.le16(uint16_t(first));
  w.le16(uint16_t(last));
  w.le32(0);
  auto f32 = [&w](float f) {
    uint32_t bits;
    // Copies the float's bits, since reading them through a cast pointer would be undefined.
    std::memcpy(&bits, &f, sizeof bits);
    w.le32(bits);
  };
  for (const AbcRecord& r : records) {
    f32(r.left);
    f32(r.top);
    f32(r.right);
    w.le32(0);
    w.u8(uint8_t(r.offset));
    w.u8(0);
    w.u8(r.width);
    w.u8(0);
    w.u8(uint8_t(r.advance));
    w.u8(0);
    w.u8(0);
    w.u8(0);
  }
  return out;
}

// Works in two passes, because the sheet's height is known only after every glyph has a place.
AbcFont MakeAbcFont(const std::vector<Glyph>& glyphs, uint32_t first, int sheetWidth,
                    int lineHeight) {
  AbcFont font;
  // Place glyphs left to right, one pixel apart, wrapping rows.
  std::vector<std::pair<int, int>> places;
  int x = 0, y = 0;
  for (const Glyph& g : glyphs) {
    // On a sheet 20 wide, glyphs of width 9 land at 0 and 10, and the third wraps. The test on x
    // keeps a glyph wider than the sheet from leaving an empty row; paste cuts it.
    if (x + g.image.width > sheetWidth && x > 0) {
      x = 0;
      y += lineHeight;
    }
    places.emplace_back(x, y);
    x += g.image.width + 1;
  }
  font.sheet = Bitmap1(sheetWidth, y + lineHeight);
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Glyph& g = glyphs[i];
    font.sheet.paste(g.image, places[i].first, places[i].second);
    AbcRecord r;
    // Fractions at pixel centres, so that truncating sheet size x fraction
    // gives the pixel back whatever the rounding of the float.
    auto fraction = [](int pixel, int extent) { return (float(pixel) + 0.5f) / float(extent); };
    r.left = fraction(places[i].first, font.sheet.width);
    r.top = fraction(places[i].second, font.sheet.height);
    // This is the column just past the image. At pixel 10 with width 9 on a sheet 20 wide, 0.525
    // and 0.975 give back 10 and 19, whose difference is the width.
    r.right = fraction(places[i].first + g.image.width, font.sheet.width);
    // Clamping before the cast makes an oversized value stop at the limit instead of wrapping.
    r.offset = int8_t(std::clamp(g.offset, -128, 127));
    r.width = uint8_t(std::clamp(g.image.width, 0, 255));
    r.advance = int8_t(std::clamp(g.advance, -128, 127));
    font.records.push_back(r);
  }
  font.bmp = WriteBmp(font.sheet);
  // With no glyphs, size() - 1 would wrap, so `last` stays at `first`.
  uint32_t last = first + uint32_t(glyphs.empty() ? 0 : glyphs.size() - 1);
  font.abc = WriteAbc(first, last, font.records);
  return font;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

}  // namespace fontmaker
