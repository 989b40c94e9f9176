/*
 * Pixels are rewritten here in two ways: in place between the canonical and screen layouts, or
 * from one bitmap to another of a different depth. Each entry point first decides from flags,
 * depth and channel layout whether the pair is served, then locks, checks that the rows lie inside
 * pixel memory, and runs one loop over rows and pixels. The geometry check has to follow the lock
 * and precede the loops, because the loops do no bounds checks of their own.
 */
#include "gfx2d/pixel_convert.h"

#include <algorithm>
#include <cstring>

namespace gfx2d {
namespace {

bool IsChunky(const Ebm& e) { return (e.flags & kEbmChunky) != 0; }

// True when `bytes` bytes of every row (and of every plane of a planar
// bitmap) lie inside the pixel memory that the geometry describes.
bool RowsFit(const Ebm& e, int64_t bytes, int planes) {
  // Rows may not overlap: each must end before the next begins.
  if (e.pixels == nullptr || e.height < 1 || bytes < 0 || e.pitch < bytes || e.planeStep < 0) {
    return false;
  }
  // Finds the end of the last byte touched: start of the last row, plus the step to the last
  // plane, plus one row's bytes. With 3 rows, pitch 52, one plane and 51 bytes that is 2 * 52 + 51
  // = 155. The factors are widened first so that the products do not overflow an int.
  uint64_t extent = uint64_t(e.height - 1) * uint64_t(e.pitch) +
                    uint64_t(planes - 1) * uint64_t(e.planeStep) + uint64_t(bytes);
  return extent <= EbmPixelBytes(e);
}

bool RowsFit(const Ebm& e) { return RowsFit(e, int64_t(e.width) * e.bytesPerPixel, 1); }

uint8_t* Row(const Ebm& e, int y) { return e.pixels + size_t(y) * size_t(e.pitch); }

// Goes through memcpy because a row pointer need not be aligned for uint16_t; the value is in the
// machine's own byte order.
uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

struct Channel {
  int shift;      // |s_c|
  bool up;        // moved towards the top bit
  uint32_t from;  // mask in the layout converted from
  uint32_t to;    // mask in the layout converted to
};

// A field that is empty or starts outside the 16-bit pixel gives 0, which drops the channel. One
// that runs past bit 15 is cut: shift 12 with 5 bits gives 0xF000.
uint32_t Mask(int shift, int bits) {
  if (bits <= 0 || shift < 0 || shift >= 16) return 0;
  uint32_t ones = bits >= 16 ? 0xFFFFu : (1u << bits) - 1;
  return (ones << shift) & 0xFFFF;
}

Channel MakeChannel(int deviceShift, int deviceBits, int canonShift, int canonBits,
                    ConvertDirection dir) {
  // Compares the ends of the two fields so that their top bits line up and any loss falls on the
  // low bits. Red of a 555 screen gives (10 + 5) - (11 + 5) = -1: one bit down to the device, one
  // bit up coming back.
  const int s = (deviceShift + deviceBits) - (canonShift + canonBits);
  const uint32_t device = Mask(deviceShift, deviceBits);
  const uint32_t canon = Mask(canonShift, canonBits);
  const bool toDevice = dir == ConvertDirection::ToDevice;
  const int moveUp = toDevice ? s : -s;
  // The distance is capped at 31 because shifting a 32-bit value by 32 or more is undefined.
  return Channel{std::min(moveUp < 0 ? -moveUp : moveUp, 31), moveUp > 0, toDevice ? canon : device,
                 toDevice ? device : canon};
}

// Masking before the shift keeps neighbouring channels out; masking after it removes bits that the
// target field has no room for. Green 0x07E0 going to 555 becomes 0x03F0, then 0x03E0.
uint32_t Move(uint32_t pixel, const Channel& c) {
  uint32_t v = pixel & c.from;
  v = c.up ? v << c.shift : v >> c.shift;
  return v & c.to;
}

void Convert16(const Screen& s, Ebm& e, ConvertDirection dir) {
  const Channel red = MakeChannel(s.redShift, s.redBits, 11, 5, dir);
  const Channel green = MakeChannel(s.greenShift, s.greenBits, 5, 6, dir);
  const Channel blue = MakeChannel(s.blueShift, s.blueBits, 0, 5, dir);
  for (int y = 0; y < e.height; ++y) {
    uint8_t* p = Row(e, y);
    for (int x = 0; x < e.width; ++x, p += 2) {
      const uint32_t v = Load16(p);
      Store16(p, uint16_t(Move(v, red) | Move(v, green) | Move(v, blue)));
    }
  }
}

void ConvertDeep(const Screen& s, Ebm& e, ConvertDirection dir) {
  const int r = s.redShift / 8, g = s.greenShift / 8, b = s.blueShift / 8;
  const int bpp = e.bytesPerPixel;
  for (int y = 0; y < e.height; ++y) {
    uint8_t* p = Row(e, y);
    for (int x = 0; x < e.width; ++x, p += bpp) {
      if (dir == ConvertDirection::ToDevice) {
        // All three bytes are read before any is written, since the conversion is in place and
        // source and target positions may coincide.
        const uint8_t cb = p[0], cg = p[1], cr = p[2];
        p[r] = cr;
        p[g] = cg;
        p[b] = cb;
      } else {
        const uint8_t dr = p[r], dg = p[g], db = p[b];
        p[0] = db;
        p[1] = dg;
        p[2] = dr;
      }
    }
  }
}

enum class DepthPair { Unsupported, Same, DeepTo16, From16ToDeep, DeepToDeep };

DepthPair Classify(const Ebm& d, const Ebm& s) {
  if (IsChunky(d) != IsChunky(s)) return DepthPair::Unsupported;
  // Tested before the planar rejection below, so equal planar bitmaps and 8-bit pairs still get a
  // plain copy.
  if (d.depth == s.depth && d.bytesPerPixel == s.bytesPerPixel) return DepthPair::Same;
  if (!IsChunky(d)) return DepthPair::Unsupported;
  const bool sDeep = s.bytesPerPixel == 3 || s.bytesPerPixel == 4;
  const bool dDeep = d.bytesPerPixel == 3 || d.bytesPerPixel == 4;
  if (sDeep && d.bytesPerPixel == 2) return DepthPair::DeepTo16;
  if (s.bytesPerPixel == 2 && dDeep) return DepthPair::From16ToDeep;
  if (sDeep && dDeep) return DepthPair::DeepToDeep;
  return DepthPair::Unsupported;
}

bool CopyDepth(Ebm& d, const Ebm& s, DepthPair pair) {
  if (pair == DepthPair::Same) {
    const int planes = IsChunky(d) ? 1 : d.depth;
    // Equal widths do not guarantee equal row padding, so the shorter row limits the copy; further
    // destination bytes keep their values.
    const int bytes = std::min(d.rowBytes, s.rowBytes);
    if (!RowsFit(d, bytes, planes) || !RowsFit(s, bytes, planes)) return false;
    for (int y = 0; y < d.height; ++y) {
      for (int p = 0; p < planes; ++p) {
        std::memmove(Row(d, y) + size_t(p) * size_t(d.planeStep),
                     Row(s, y) + size_t(p) * size_t(s.planeStep), size_t(bytes));
      }
    }
    return true;
  }
  if (!RowsFit(d) || !RowsFit(s)) return false;
  const int sb = s.bytesPerPixel, db = d.bytesPerPixel;
  for (int y = 0; y < d.height; ++y) {
    const uint8_t* in = Row(s, y);
    uint8_t* out = Row(d, y);
    for (int x = 0; x < d.width; ++x, in += sb, out += db) {
      switch (pair) {
        case DepthPair::DeepTo16:
          // Keeps the top 5, 6 and 5 bits of red, green and blue without rounding: green 0xFC
          // becomes 63 << 5 = 0x07E0.
          Store16(out, uint16_t((in[1] >> 2) << 5 | in[0] >> 3 | (in[2] >> 3) << 11));
          break;
        case DepthPair::From16ToDeep: {
          const uint16_t w = Load16(in);
          // The freed low bits stay 0 rather than repeating the high ones, so white widens to F8
          // FC F8, and packing it again restores the same 16-bit value.
          out[2] = uint8_t((w >> 8) & 0xF8);
          out[1] = uint8_t((w >> 3) & 0xFC);
          out[0] = uint8_t(w << 3);
          break;
        }
        // Only DeepToDeep gets here. A fourth destination byte is not written and keeps what it
        // held.
        default:
          out[0] = in[0];
          out[1] = in[1];
          out[2] = in[2];
          break;
      }
    }
  }
  return true;
}

}  // namespace

void ConvertEbmPixels(EbmContext& ctx, Ebm* e, ConvertDirection direction) {
  if (e == nullptr || ctx.screen == nullptr || ctx.screen->videoEbm == nullptr) return;
  const Screen& s = *ctx.screen;
  const Ebm& video = *s.videoEbm;
  const bool chunky = IsChunky(*e);
  // The bitmap's own pixel size must match the screen's class, since the channel shifts describe
  // screen pixels only.
  const bool both16 = chunky && e->bytesPerPixel == 2 && video.depth == 16;
  const bool bothDeep = chunky && (e->bytesPerPixel == 3 || e->bytesPerPixel == 4) &&
                        (video.depth == 24 || video.depth == 32);
  if (both16) {
    if (s.redShift == 11 && s.redBits == 5 && s.greenShift == 5 && s.greenBits == 6 &&
        s.blueShift == 0 && s.blueBits == 5) {
      return;
    }
  } else if (bothDeep) {
    if (s.redShift == 16 && s.greenShift == 8 && s.blueShift == 0 && s.redBits == 8 &&
        s.greenBits == 8 && s.blueBits == 8) {
      return;
    }
    // Every channel must name a byte of the pixel.
    for (int shift : {int(s.redShift), int(s.greenShift), int(s.blueShift)}) {
      // ConvertDeep uses shift / 8 as a byte index, so red at bit 24 would be byte 3: within a
      // 32-bit pixel but past the end of a 24-bit one.
      if (shift < 0 || shift / 8 >= e->bytesPerPixel) return;
    }
  } else {
    return;
  }

  if (EbmLock(ctx, e, nullptr) == 2) return;
  // Rows that do not fit leave the pixels untouched, and the lock is still released below.
  if (RowsFit(*e)) {
    if (both16) {
      Convert16(s, *e, direction);
    } else {
      ConvertDeep(s, *e, direction);
    }
  }
  EbmUnlock(ctx, e, nullptr);
}

int ConvertEbmDepth(EbmContext& ctx, Ebm* destination, Ebm* source) {
  if (destination == nullptr || source == nullptr) return 0;
  if (destination->width != source->width || destination->height != source->height) return 0;
  const DepthPair pair = Classify(*destination, *source);
  if (pair == DepthPair::Unsupported) return 0;
  int result = 0;
  if (EbmLock(ctx, destination, source) != 2) {
    result = CopyDepth(*destination, *source, pair) ? 1 : 0;
  }
  EbmUnlock(ctx, destination, source);
  return result;
}

}  // namespace gfx2d
