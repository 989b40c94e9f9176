/*
 * Encodes pictures as ILBM, TGA, JPEG and packed bitmap bytes, and paints the sample game's
 * pictures. The format writers build a whole file in a Bytes buffer, and WriteFile puts such a
 * buffer on disk. The sample pictures take a longer path: a Painter holds the pixels, drawing
 * steps change them in order, and WriteJpeg encodes the result by way of a temporary 24-bit
 * bitmap. The order of the steps matters, as some overwrite pixels and others add light to what is
 * there. Random choices come from a Painter's own state, so an extra draw shifts the ones after
 * it.
 */
#include "picture_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include "foundation/byte_reader.h"
#include "gfx2d/lzw.h"
#include "gfx2d/palette.h"
#include "gfx2d/picture.h"
#include "cockpit_pictures.h"

namespace pictures {

using foundation::ByteWriter;
using gfx2d::Ebm;

namespace {

// Appends a chunk with its size and the pad byte of an odd size.
void Chunk(ByteWriter& w, Bytes& out, const char* tag, const Bytes& data) {
  // w must write into out itself: the pad byte goes straight to out, behind the data w has just
  // appended. The size field leaves the pad out, so 21 bytes of data store 21 and take 22.
  w.tag(tag);
  w.be32(static_cast<uint32_t>(data.size()));
  w.bytes(data);
  if (data.size() % 2 != 0) out.push_back(0);
}

// Returns the content of a FORM without its tag and size, so that WriteIlbm can wrap it once and
// WriteIlbmList can nest several in a LIST.
Bytes IlbmForm(const IlbmPicture& p) {
  Bytes inner;
  ByteWriter w(inner);
  w.tag("ILBM");
  Bytes header;
  ByteWriter h(header);
  h.be16(static_cast<uint16_t>(p.width));
  h.be16(static_cast<uint16_t>(p.height));
  h.be16(0);
  h.be16(0);
  h.u8(static_cast<uint8_t>(p.planes));
  h.u8(0);  // no mask plane
  h.u8(static_cast<uint8_t>(p.compression));
  h.u8(0);
  h.be16(0);
  h.u8(10);
  h.u8(11);
  h.be16(static_cast<uint16_t>(p.width));
  h.be16(static_cast<uint16_t>(p.height));
  Chunk(w, inner, "BMHD", header);
  if (!p.palette.empty()) {
    Bytes cmap;
    for (const Rgb& c : p.palette) cmap.insert(cmap.end(), {c.r, c.g, c.b});
    Chunk(w, inner, "CMAP", cmap);
  }
  if (p.camg) Chunk(w, inner, "CAMG", Bytes{0, 0, 0x80, 0x04});
  // A body given by the caller goes out verbatim, whatever compression says; only an empty one is
  // built from the pixels.
  Bytes body = p.body;
  if (body.empty()) {
    const Bytes rows = PlanarRows(p);
    if (p.compression == 1) {
      const size_t w2 = size_t(gfx2d::EbmRowWords(p.width));
      // Each plane row is packed on its own, so no run crosses a row's end, as ILBM requires.
      for (size_t at = 0; at < rows.size(); at += w2) {
        const Bytes run = ByteRun1(rows.data() + at, w2);
        body.insert(body.end(), run.begin(), run.end());
      }
    } else {
      body = rows;
    }
  }
  Chunk(w, inner, "BODY", body);
  return inner;
}

}  // namespace

// Splits pixel values into bit planes. The plane rows of one line lie together, plane 0 first,
// before the next line begins. p.pixels must hold width * height values.
Bytes PlanarRows(const IlbmPicture& p) {
  const size_t w2 = size_t(gfx2d::EbmRowWords(p.width));
  Bytes rows(w2 * size_t(p.planes) * size_t(p.height), 0);
  for (int y = 0; y < p.height; ++y) {
    for (int plane = 0; plane < p.planes; ++plane) {
      uint8_t* row = rows.data() + (size_t(y) * p.planes + plane) * w2;
      for (int x = 0; x < p.width; ++x) {
        // The leftmost pixel takes the top bit: x = 10 lands in byte 1 with mask 0x20. A pixel
        // value of 5 sets its bit in planes 0 and 2.
        if ((p.pixels[size_t(y) * p.width + x] >> plane) & 1u)
          row[x / 8] |= uint8_t(0x80 >> (x % 8));
      }
    }
  }
  return rows;
}

// Packs greedily: three or more equal bytes become a count and the byte, anything else goes into a
// literal. A A A A B C C gives 253 A, then 2 B C C.
Bytes ByteRun1(const uint8_t* data, size_t size) {
  Bytes out;
  size_t i = 0;
  while (i < size) {
    size_t run = 1;
    while (i + run < size && run < 128 && data[i + run] == data[i]) ++run;
    if (run >= 3) {
      // Run lengths 3 to 128 give 254 down to 129, which is 1 - run as a signed byte. The code
      // 128, a no-operation in ByteRun1, is never written.
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(data[i]);
      i += run;
      continue;
    }
    // A literal up to the next run of three.
    size_t n = 0;
    // A pair stays inside the literal, as breaking off for it would save nothing. The i + n + 2 <
    // size test keeps the look-ahead inside the data.
    while (
        i + n < size && n < 128 &&
        !(i + n + 2 < size && data[i + n] == data[i + n + 1] && data[i + n] == data[i + n + 2])) {
      ++n;
    }
    if (n == 0) n = 1;
    out.push_back(static_cast<uint8_t>(n - 1));
    out.insert(out.end(), data + i, data + i + n);
    i += n;
  }
  return out;
}

Bytes WriteIlbm(const IlbmPicture& picture) {
  Bytes out;
  ByteWriter w(out);
  Chunk(w, out, "FORM", IlbmForm(picture));
  return out;
}

Bytes WriteIlbmList(const std::vector<IlbmPicture>& pictures) {
  Bytes inner;
  ByteWriter w(inner);
  w.tag("ILBM");
  for (const IlbmPicture& p : pictures) Chunk(w, inner, "FORM", IlbmForm(p));
  Bytes out;
  ByteWriter o(out);
  Chunk(o, out, "LIST", inner);
  return out;
}

// Follows the next links from head and writes each bitmap as a record, a palette block up to depth
// 8, and its pixels. Only the packed form has the 12-byte PACK header; the raw form starts with
// the first record.
Bytes WritePackedBitmaps(const Ebm* head, bool packed) {
  Bytes out;
  ByteWriter w(out);
  if (packed) {
    w.tag("PACK");
    w.be32(0);
    w.be32(0);  // block size, patched below
  }
  uint64_t blockSize = 0;
  for (const Ebm* e = head; e != nullptr; e = e->next) {
    const bool light = (e->flags & gfx2d::kEbmLight) != 0;
    // Must equal the bytes written below: the common fields come to 52, and the longer record adds
    // 2 + 12 words, 56 bytes, for 108.
    const size_t recordBytes = light ? 52 : 108;
    const int count = (!light && e->palette != nullptr && e->depth <= 8) ? e->palette->count() : 0;
    const size_t paletteBytes = e->depth <= 8 ? gfx2d::EbmPaletteBytes(count) : 0;
    const uint64_t pixelBytes = gfx2d::EbmPixelBytes(*e);
    // Adds up the unpacked sizes over the whole chain, not the length of the LZW output.
    blockSize += recordBytes + paletteBytes + pixelBytes;
    const uint32_t stored =
        e->flags & ~(gfx2d::kEbmSingleBlock | gfx2d::kEbmBlockMember | gfx2d::kEbmChainHead);
    // In the raw form, the distance from the record's start to its pixels; the palette lies
    // between.
    w.be32(packed ? 0 : static_cast<uint32_t>(recordBytes + paletteBytes));
    w.be16(uint16_t(e->width));
    w.be16(uint16_t(e->height));
    w.be16(uint16_t(e->depth));
    w.be16(uint16_t(e->paletteCount));
    w.be16(uint16_t(e->bytesPerPixel));
    w.be16(0);
    w.be32(stored);
    w.be16(uint16_t(e->rowBytes));
    w.be16(uint16_t(e->pitch));
    w.be32(uint32_t(e->planeSize));
    w.be32(uint32_t(e->planeStep));
    w.be32(0);  // blockSize
    w.be32(0);  // mask
    // Stands for the link: 1 tells that another record follows, as a pointer would mean nothing in
    // a file.
    w.be32(e->next != nullptr ? 1 : 0);
    w.be32(0);  // name
    w.be32(0);  // surface
    if (!light) {
      w.be32(0);
      w.be32(uint32_t(paletteBytes));
      for (int i = 0; i < 12; ++i) w.be32(0);  // dirtyCount and padding, then 11 words
    }
    // Written for a light bitmap too: with no entries the block is the header word and three zero
    // words, 16 bytes.
    if (e->depth <= 8) {
      w.be32(count > 0 ? e->palette->header : 0);
      for (int i = 0; i < count; ++i) {
        const gfx2d::EbmPaletteEntry& c = e->palette->entries()[i];
        w.be32(c.red);
        w.be32(c.green);
        w.be32(c.blue);
      }
      for (int i = 0; i < 3; ++i) w.be32(0);
    }
    if (packed) {
      gfx2d::LzwRows rows{e->pixels, size_t(e->rowBytes), size_t(e->pitch), size_t(e->height)};
      gfx2d::PackLzwBitmap(rows, 8, out);
    } else {
      w.bytes(e->pixels, size_t(pixelBytes));
    }
  }
  // The sum is known only after the loop. Offset 8 is the third header word, behind the tag and
  // one zero word.
  if (packed) w.patchBe32(8, static_cast<uint32_t>(blockSize));
  return out;
}

namespace {

// Appends one pixel, low byte first as TGA stores it. Depth 8 takes the green channel as the grey
// value; a depth other than 8, 16 or 32 gives three bytes.
void TgaPixel(Bytes& out, uint32_t argb, int depth) {
  const uint8_t a = uint8_t(argb >> 24), r = uint8_t(argb >> 16), g = uint8_t(argb >> 8),
                b = uint8_t(argb);
  switch (depth) {
    case 8:
      out.push_back(g);
      break;
    case 16: {
      // One alpha bit and five bits per colour: 0xFF0C0906 gives 0x8000 | 1 << 10 | 1 << 5 | 0 =
      // 0x8420, stored as 20 84.
      const unsigned v = (a >= 128 ? 0x8000u : 0) | unsigned(r >> 3) << 10 | unsigned(g >> 3) << 5 |
                         unsigned(b >> 3);
      out.push_back(uint8_t(v));
      out.push_back(uint8_t(v >> 8));
      break;
    }
    case 32:
      out.insert(out.end(), {b, g, r, a});
      break;
    default:
      out.insert(out.end(), {b, g, r});
      break;
  }
}

}  // namespace

Bytes WriteTga(const TgaPicture& p) {
  Bytes out;
  ByteWriter w(out);
  const int alphaBits = p.alphaBits >= 0 ? p.alphaBits : (p.depth == 32 ? 8 : 0);
  w.u8(0);
  w.u8(static_cast<uint8_t>(p.colourMapType));
  w.u8(static_cast<uint8_t>(p.imageType));
  w.le16(0);
  w.le16(p.colourMapType == 1 ? 2 : 0);
  w.u8(p.colourMapType == 1 ? 24 : 0);
  w.le16(0);
  w.le16(0);
  w.le16(static_cast<uint16_t>(p.width));
  w.le16(static_cast<uint16_t>(p.height));
  w.u8(static_cast<uint8_t>(p.depth));
  w.u8(static_cast<uint8_t>((p.topLeft ? 0x20 : 0) | alphaBits));
  // Fills the two 24-bit map entries the header announced, 2 * 3 = 6 bytes. The pixels below are
  // still written as colours, not as indices.
  if (p.colourMapType == 1) out.insert(out.end(), 6, 0x40);
  // Pixels in file order, bottom row first unless topLeft is set. As one flat list it lets a
  // packet run on across a row's end.
  std::vector<uint32_t> order;
  for (int row = 0; row < p.height; ++row) {
    const int y = p.topLeft ? row : p.height - 1 - row;
    for (int x = 0; x < p.width; ++x) order.push_back(p.pixels[size_t(y) * p.width + x]);
  }
  const bool rle = p.imageType == 10 || p.imageType == 11;
  for (size_t i = 0; i < order.size();) {
    if (!rle) {
      TgaPixel(out, order[i++], p.depth);
      continue;
    }
    size_t run = 1;
    while (i + run < order.size() && run < 128 && order[i + run] == order[i]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
      TgaPixel(out, order[i], p.depth);
    } else {
      // Grows while neighbours differ, so it takes the first pixel of a following run too: A B C C
      // C becomes 02 A B C, then 81 C.
      run = 1;
      while (i + run < order.size() && run < 128 && order[i + run] != order[i + run - 1]) ++run;
      out.push_back(static_cast<uint8_t>(run - 1));
      for (size_t k = 0; k < run; ++k) TgaPixel(out, order[i + k], p.depth);
    }
    i += run;
  }
  return out;
}

// Returns a bitmap the caller must release with EbmFree on the same ctx, or null when EbmNew
// fails. rgb must hold width * height values; they are stored blue first, without their top byte.
Ebm* NewRgbBitmap(gfx2d::EbmContext& ctx, int width, int height, const std::vector<uint32_t>& rgb) {
  Ebm* e = gfx2d::EbmNew(ctx, gfx2d::kEbmChunky | gfx2d::kEbmNoMask | gfx2d::kEbm24Bit, width,
                         height, 0);
  if (e == nullptr) return nullptr;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = e->pixels + size_t(y) * size_t(e->pitch);
    for (size_t x = 0; x < size_t(width); ++x) {
      const uint32_t c = rgb[size_t(y) * width + x];
      row[3 * x] = uint8_t(c);
      row[3 * x + 1] = uint8_t(c >> 8);
      row[3 * x + 2] = uint8_t(c >> 16);
    }
  }
  return e;
}

// Returns an empty result when the bitmap could not be made; the sample writers test for that
// before they save.
Bytes WriteJpeg(int width, int height, const std::vector<uint32_t>& rgb) {
  gfx2d::EbmContext ctx;
  Bytes out;
  Ebm* e = NewRgbBitmap(ctx, width, height, rgb);
  if (e != nullptr) gfx2d::EncodeJpeg(ctx, e, out);
  gfx2d::EbmFree(ctx, e);
  return out;
}

// Hands samples to libjpeg as they are, interleaved and row by row; they must hold width * height
// * components bytes. One component means grey and any other count is declared as CMYK, so only 1
// and 4 fit.
Bytes WriteJpegComponents(int width, int height, int components, const Bytes& samples) {
  // Fixture data is well-formed: the library's default error handler (which
  // ends the process) is enough here.
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  // With a null buffer libjpeg allocates the output with malloc, which is why std::free releases
  // it at the end.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_CMYK;
  // Needs in_color_space set first and resets other parameters, so the marker and the quality must
  // follow it.
  jpeg_set_defaults(&info);
  if (components == 4) info.write_Adobe_marker = TRUE;
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and picks the next
    // row. The cast is there because libjpeg's row type lacks const.
    JSAMPROW row[1] = {const_cast<uint8_t*>(samples.data()) +
                       size_t(info.next_scanline) * size_t(width) * size_t(components)};
    jpeg_write_scanlines(&info, row, 1);
  }
  jpeg_finish_compress(&info);
  // buffer and size are final only after jpeg_finish_compress, so the copy cannot move up.
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed after a short write too; its result counts
  // because buffered bytes may fail only now.
  return std::fclose(f) == 0 && ok;
}

namespace {

// The sample pictures' generator: one LCG for every random choice, so the
// pictures are the same on every build.
struct Painter {
  int width, height;
  std::vector<uint32_t> rgb;
  uint32_t state;

  Painter(int w, int h, uint32_t seed) : width(w), height(h), rgb(size_t(w) * h), state(seed) {}

  int random() {
    // Unsigned arithmetic wraps, as the generator needs. The result is 0 to 32767: state 1 becomes
    // 2745024, which gives 41.
    state = state * 214013u + 2531011u;
    return int((state >> 16) & 0x7FFF);
  }
  // Limits before the cast, as converting an out-of-range double is undefined; fractions are cut
  // off.
  static uint8_t clamp(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
  // Adds light to a pixel and saturates, so 200 + 100 stays at 255. Points outside the picture are
  // ignored, so callers may draw over its edges.
  void add(int x, int y, double r, double g, double b) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint32_t& c = rgb[size_t(y) * width + x];
    c = uint32_t(clamp(((c >> 16) & 255) + r)) << 16 | uint32_t(clamp(((c >> 8) & 255) + g)) << 8 |
        clamp((c & 255) + b);
  }

  // Deep space: a vertical gradient, a soft nebula and stars.
  void sky(double hue) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const double t = double(y) / height;
        const double nx = double(x) / width - 0.7, ny = t - 0.3;
        const double glow = std::exp(-(nx * nx + ny * ny) * 9.0) * 70.0;
        // Discards what was there, so sky must come before planet and band.
        rgb[size_t(y) * width + x] = 0;
        add(x, y, 4 + glow * (0.5 + 0.5 * std::sin(hue)), 6 + glow * 0.3,
            18 + 20 * t + glow * (0.5 + 0.5 * std::cos(hue)));
      }
    }
    const int stars = width * height / 300;
    for (int i = 0; i < stars; ++i) {
      // Position, brightness and the one-in-twelve choice are drawn in this order for each star;
      // changing it moves the stars that follow.
      const int x = random() % width, y = random() % height;
      const double v = 60 + random() % 196;
      add(x, y, v, v, v);
      if (random() % 12 == 0) {
        for (int d : {-1, 1}) {
          add(x + d, y, v / 3, v / 3, v / 3);
          add(x, y + d, v / 3, v / 3, v / 3);
        }
      }
    }
  }

  // A planet lit from the upper left, with a thin atmosphere.
  void planet(double cx, double cy, double radius, double r, double g, double b) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const double dx = (x - cx) / radius, dy = (y - cy) / radius;
        const double d2 = dx * dx + dy * dy;
        if (d2 > 1.1) continue;
        if (d2 > 1.0) {
          // Falls from 40 at the disc's edge (d2 = 1) to 0 at d2 = 1.1. The halo is added to the
          // sky, while the disc replaces it.
          const double halo = (1.1 - d2) * 10 * 40;
          add(x, y, halo * r / 255, halo * g / 255, halo * b / 255);
          continue;
        }
        const double dz = std::sqrt(1.0 - d2);
        // The surface normal (dx, dy, dz) times a light direction of nearly unit length; y grows
        // downwards, so the two negative signs mean upper left. The centre gets 0.62, and the side
        // facing away is cut off at 0.
        double light = -0.6 * dx - 0.5 * dy + 0.62 * dz;
        light = light < 0 ? 0 : light;
        const double bands = 0.85 + 0.15 * std::sin(dy * 14 + std::sin(dx * 3) * 2);
        const double v = light * bands;
        rgb[size_t(y) * width + x] =
            uint32_t(clamp(r * v)) << 16 | uint32_t(clamp(g * v)) << 8 | clamp(b * v);
      }
    }
  }

  // A horizontal band of light across the picture.
  void band(int y0, int y1, double r, double g, double b) {
    for (int y = y0; y < y1; ++y) {
      // Peaks at 1 in the middle and falls evenly to both sides. The + 1 keeps the first row lit:
      // for 0 to 32, row 0 gets 1 - 16/17, about 0.06.
      const double t = 1.0 - std::fabs((y - (y0 + y1) / 2.0) / ((y1 - y0) / 2.0 + 1));
      for (int x = 0; x < width; ++x) add(x, y, r * t, g * t, b * t);
    }
  }
};

// The sample's textures, 128 x 128 so that every device takes them.
constexpr int kTex = 128;

// Plates of `base` colour between dark seams every `plate` pixels, with a
// little fixed grain so the JPEG does not flatten them.
Painter Plates(uint32_t seed, double r, double g, double b, int plate) {
  Painter p(kTex, kTex, seed);
  for (int y = 0; y < kTex; ++y) {
    for (int x = 0; x < kTex; ++x) {
      const bool seam = x % plate < 2 || y % plate < 2;
      const double k = seam ? 0.25 : 0.85 + 0.15 * ((p.random() % 100) / 100.0);
      p.rgb[size_t(y) * kTex + x] = 0;
      p.add(x, y, r * k, g * k, b * k);
    }
  }
  return p;
}

// A round glow: `core` at the centre fading to black at the rim (additive
// surfaces add nothing there).
Painter Glow(double r, double g, double b, double sharpness) {
  Painter p(kTex, kTex, 1);
  for (int y = 0; y < kTex; ++y) {
    for (int x = 0; x < kTex; ++x) {
      const double dx = (x - kTex / 2 + 0.5) / (kTex / 2), dy = (y - kTex / 2 + 0.5) / (kTex / 2);
      const double k = std::exp(-(dx * dx + dy * dy) * sharpness);
      p.rgb[size_t(y) * kTex + x] = 0;
      p.add(x, y, r * k, g * k, b * k);
    }
  }
  return p;
}

// A ring of radius `at` (of the half-width) and width `w`, in 0..1.
double Band(double r, double at, double w) { return std::exp(-std::pow((r - at) / w, 2)); }

// A flare sprite of `r, g, b` scaled by shape(radius, angle) (radius 1 at
// the middle of an edge), fading to black at radius 1 so that the square
// it is drawn on never shows.
template <class Shape>
Painter FlareShape(uint32_t seed, Shape shape, double r, double g, double b) {
  Painter p(kTex, kTex, seed);
  for (int y = 0; y < kTex; ++y) {
    for (int x = 0; x < kTex; ++x) {
      const double dx = (x - kTex / 2 + 0.5) / (kTex / 2), dy = (y - kTex / 2 + 0.5) / (kTex / 2);
      const double radius = std::sqrt(dx * dx + dy * dy);
      // 1 up to radius 0.75, then straight down to 0 at radius 1; the corners lie beyond that and
      // are clamped to 0.
      const double rim = std::clamp((1 - radius) * 4, 0.0, 1.0);
      const double k = std::clamp(shape(radius, std::atan2(dy, dx)), 0.0, 1.0) * rim;
      p.rgb[size_t(y) * kTex + x] = 0;
      p.add(x, y, r * k, g * k, b * k);
    }
  }
  return p;
}

// Paints and saves the numbered textures. After the first failure save writes nothing more, though
// painting and encoding go on.
bool WriteSampleTextures(const std::string& dir) {
  bool ok = true;
  auto save = [&](int number, const Painter& p) {
    const Bytes jpeg = WriteJpeg(p.width, p.height, p.rgb);
    ok = ok && !jpeg.empty() && WriteFile(dir + "/tex/true/" + std::to_string(number) + ".jpg", jpeg);
  };
  // 300 the ship's hull: orange plates with a white stripe down the middle.
  Painter hull = Plates(300, 235, 120, 30, 32);
  for (int y = 0; y < kTex; ++y) {
    for (int x = 56; x < 72; ++x) hull.rgb[size_t(y) * kTex + x] = 0xF0F0F0;
  }
  save(300, hull);
  // 301 the station's plates with rows of lit windows.
  Painter station = Plates(301, 150, 155, 165, 16);
  for (int y = 6; y < kTex; y += 16) {
    // Windows are 4 pixels wide, two to a plate; the last starts at 124 and ends at 127, so the
    // inner loop stays in the row.
    for (int x = 4; x < kTex; x += 8) {
      for (int d = 0; d < 4; ++d) station.rgb[size_t(y) * kTex + x + d] = 0xFFE8A0;
    }
  }
  save(301, station);
  // 302 the planet: bands of ocean blue and cloud white.
  Painter planet(kTex, kTex, 302);
  for (int y = 0; y < kTex; ++y) {
    for (int x = 0; x < kTex; ++x) {
      // 0.098 * 128 is close to 4 pi, two whole waves, so the left and right edges nearly meet
      // when the texture repeats.
      const double t = 0.5 + 0.5 * std::sin(y * 0.3 + 2 * std::sin(x * 0.098));
      planet.rgb[size_t(y) * kTex + x] = 0;
      planet.add(x, y, 40 + 180 * t, 80 + 160 * t, 160 + 90 * t);
    }
  }
  save(302, planet);
  save(303, Plates(303, 120, 100, 80, 64));  // 303 rock
  // 304 the gate: yellow and black warning stripes.
  Painter gate(kTex, kTex, 304);
  for (int y = 0; y < kTex; ++y) {
    for (int x = 0; x < kTex; ++x) gate.rgb[size_t(y) * kTex + x] = (x + y) / 16 % 2 ? 0x202020 : 0xF0D020;
  }
  save(304, gate);
  // 305 the banner of the skinned strip: red and white halves.
  Painter banner(kTex, kTex, 305);
  for (int y = 0; y < kTex; ++y) {
    for (int x = 0; x < kTex; ++x) banner.rgb[size_t(y) * kTex + x] = y < kTex / 2 ? 0xD02020 : 0xF0F0F0;
  }
  save(305, banner);
  save(120, Glow(255, 240, 200, 3.0));  // light dots
  // 121 the ray: bright along its middle.
  Painter ray(kTex, kTex, 121);
  for (int y = 0; y < kTex; ++y) {
    for (int x = 0; x < kTex; ++x) {
      const double k = std::exp(-std::pow((x - kTex / 2.0) / 16.0, 2));
      ray.rgb[size_t(y) * kTex + x] = 0;
      ray.add(x, y, 120 * k, 200 * k, 255 * k);
    }
  }
  save(121, ray);
  save(122, Glow(140, 190, 255, 2.0));  // the engines' glow
  // 123-129 the lens flares' sprites, black where they add nothing.
  save(123, FlareShape(123, [](double r, double) { return std::exp(-r * r * 4); }, 255, 250, 220));
  save(124, FlareShape(124, [](double r, double) { return Band(r, 0.78, 0.08); }, 150, 200, 255));
  save(125, FlareShape(125, [](double r, double a) {
         // |cos 3a| peaks six times a turn, and the power of 40 narrows the peaks to thin spokes;
         // the second term adds the core.
         const double spokes = std::pow(std::abs(std::cos(3 * a)), 40.0);
         return spokes * std::max(0.0, 1 - r) + std::exp(-r * r * 30);
       }, 255, 235, 200));
  save(126, FlareShape(126, [](double r, double) { return std::exp(-r * r * 1.2); }, 90, 70, 40));
  save(127, FlareShape(127, [](double r, double a) {
         // A hexagon: the distance to its edge along this direction.
         const double sector = std::fmod(a + std::numbers::pi * 2, std::numbers::pi / 3) - std::numbers::pi / 6;
         // atan2 starts at -pi, so the full turn added above keeps fmod's result from going
         // negative, and sector runs from -30 to 30 degrees. The edge is 0.69 at the middle of a
         // side and 0.8 at a corner.
         const double edge = 0.8 * std::cos(std::numbers::pi / 6) / std::cos(sector);
         return r < edge ? 0.35 + 0.25 * r / edge : 0.0;
       }, 120, 255, 160));
  save(128, FlareShape(128, [](double r, double) { return Band(r, 0.85, 0.03); }, 255, 160, 110));
  save(129, FlareShape(129, [](double r, double) { return std::exp(-r * r * 10); }, 200, 220, 255));
  save(400, Glow(140, 130, 120, 2.5));  // dust
  save(130, Glow(255, 90, 50, 1.5));    // pulse bolts
  save(131, Glow(255, 200, 80, 1.5));   // missiles' glow
  // 401 the canopy: blue glass with two light streaks.
  Painter glass(kTex, kTex, 401);
  for (int y = 0; y < kTex; ++y) {
    for (int x = 0; x < kTex; ++x) {
      const int d = (x + 2 * y) % 96;
      const double streak = d < 6 || (d > 20 && d < 24) ? 90 : 0;
      glass.rgb[size_t(y) * kTex + x] = 0;
      glass.add(x, y, 60 + streak, 110 + streak, 200 + streak);
    }
  }
  save(401, glass);
  // 700 plain hull plates, 701 their colour under the bump pass, 702 the
  // bump map: a normal (x, y, z as 0-255 around 128) per pixel, raised at
  // the seams' edges and at a rivet in every plate.
  save(700, Plates(700, 170, 175, 190, 32));
  save(701, Plates(701, 190, 190, 205, 32));
  Painter bump(kTex, kTex, 702);
  for (int y = 0; y < kTex; ++y) {
    for (int x = 0; x < kTex; ++x) {
      double nx = 0, ny = 0;
      // The same 32-pixel grid as textures 700 and 701, so the raised edges line up with their
      // seams.
      const int px = x % 32, py = y % 32;
      if (px < 3) nx = -0.6;
      if (px > 28) nx = 0.6;
      if (py < 3) ny = -0.6;
      if (py > 28) ny = 0.6;
      const double rx = px - 16, ry = py - 16;
      if (rx * rx + ry * ry < 16) {
        nx = rx / 5;
        ny = ry / 5;
      }
      const double nz = std::sqrt(std::max(0.0, 1.0 - nx * nx - ny * ny));
      bump.rgb[size_t(y) * kTex + x] = 0;
      // Maps -1..1 to 1..255: a flat pixel becomes 128, 128, 255, and a slope of -0.6 becomes 51.
      bump.add(x, y, 128 + 127 * nx, 128 + 127 * ny, 128 + 127 * nz);
    }
  }
  save(702, bump);
  // 139 and 140 the two faces of the blinking light (texture animation 24
  // swaps them every 250 ms): a green and a magenta panel with a light rim,
  // self-lit and additive, so each shows its own colour on the sky.
  auto face = [](uint32_t seed, double r, double g, double b) {
    Painter p(kTex, kTex, seed);
    for (int y = 0; y < kTex; ++y) {
      for (int x = 0; x < kTex; ++x) {
        const bool rim = x < 8 || y < 8 || x >= kTex - 8 || y >= kTex - 8;
        const double k = rim ? 1.0 : 0.8;
        p.rgb[size_t(y) * kTex + x] = 0;
        p.add(x, y, r * k, g * k, b * k);
      }
    }
    return p;
  };
  save(139, face(139, 40, 255, 40));
  save(140, face(140, 255, 40, 255));
  return ok;
}

}  // namespace

// Paints the loading screens and their frame parts, and has the textures and cockpit pictures
// written in between. True only when every step succeeded.
bool WriteSamplePictures(const std::string& dir) {
  bool ok = true;
  auto save = [&](const std::string& name, const Painter& p) {
    const Bytes jpeg = WriteJpeg(p.width, p.height, p.rgb);
    ok = ok && !jpeg.empty() && WriteFile(dir + "/" + name, jpeg);
  };
  const int sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}};
  for (const auto& size : sizes) {
    Painter p(size[0], size[1], 7);
    p.sky(0.8);
    // For 640 x 480 the centre is (192, 360) and the radius 216, so the planet runs off the
    // bottom.
    p.planet(size[0] * 0.3, size[1] * 0.75, size[1] * 0.45, 90, 150, 230);
    // Multiplies before dividing, as 45 / 100 alone would be 0 in integers: height 480 gives rows
    // 216 to 224.
    p.band(size[1] * 45 / 100, size[1] * 47 / 100, 30, 40, 60);
    save("L/true/load" + std::to_string(size[0]) + ".jpg", p);
  }
  Painter border(64, 64, 3);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const int edge = std::min(std::min(x, y), std::min(63 - x, 63 - y));
      border.add(x, y, edge < 4 ? 120 : 10, edge < 4 ? 130 : 12, edge < 4 ? 150 : 20);
    }
  }
  save("L/true/border.jpg", border);
  Painter fallback(800, 600, 11);
  fallback.sky(2.0);
  save("L/true/LoadScrDefault.jpg", fallback);
  for (const char* strip : {"TOP", "BOT"}) {
    Painter p(512, 32, 5);
    p.band(0, 32, 40, 50, 70);
    save(std::string("L/true/LoadScr") + strip + ".jpg", p);
  }
  // The calls stand left of && so that they run even after an earlier picture failed.
  ok = WriteSampleTextures(dir) && ok;
  ok = WriteCockpitPictures(dir) && ok;
  const double colours[][3] = {{220, 120, 70}, {120, 200, 110}, {200, 190, 230}};
  for (int i = 0; i < 3; ++i) {
    Painter p(800, 600, uint32_t(100 + i));
    p.sky(1.5 * i);
    p.planet(560 - 180 * i, 330, 150 + 40 * i, colours[i][0], colours[i][1], colours[i][2]);
    char name[32];
    std::snprintf(name, sizeof name, "loadscr/load%02d.jpg", i + 1);
    save(name, p);
  }
  return ok;
}

}  // namespace pictures
