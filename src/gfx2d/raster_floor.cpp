// Whole-degree trigonometry, texture columns, the perspective floor and the
// bit-plane gatherers of the IFF reader.

#include <algorithm>
#include <cstdlib>

#include "foundation/fixed_math.h"
#include "gfx2d/raster.h"
#include "gfx2d/raster_internal.h"

namespace gfx2d {

using namespace raster_detail;

// round(65535 x sin k) for k = 0..90, as computed in double precision (so
// sin 30 gives 32767).
const std::array<uint16_t, 91> kDegreeSines = {
    0,     1144,  2287,  3430,  4571,  5712,  6850,  7987,  9121,  10252, 11380, 12505, 13625,
    14742, 15854, 16962, 18064, 19161, 20251, 21336, 22414, 23486, 24550, 25607, 26655, 27696,
    28729, 29752, 30767, 31772, 32767, 33753, 34728, 35693, 36647, 37589, 38521, 39440, 40347,
    41243, 42125, 42995, 43851, 44695, 45524, 46340, 47142, 47929, 48702, 49460, 50203, 50930,
    51642, 52339, 53019, 53683, 54331, 54962, 55577, 56174, 56755, 57318, 57864, 58392, 58902,
    59395, 59869, 60325, 60763, 61182, 61583, 61965, 62327, 62671, 62996, 63302, 63588, 63855,
    64103, 64331, 64539, 64728, 64897, 65047, 65176, 65286, 65375, 65445, 65495, 65525, 65535,
};

// Cosine is even, so the angle's sign is dropped, after widening because INT32_MIN has no 32-bit
// absolute value. Each quadrant then folds d, which is 0..359, onto a table index of 0..90.
int32_t ScaledCos(int32_t a, int32_t degrees) {
  const int64_t d = std::llabs(int64_t{degrees}) % 360;
  int64_t entry;
  bool negative;
  if (d <= 90) {
    entry = kDegreeSines[90 - d];
    negative = false;
  } else if (d <= 180) {
    entry = kDegreeSines[d - 90];
    negative = true;
  } else if (d <= 270) {
    entry = kDegreeSines[270 - d];
    negative = true;
  } else {
    entry = kDegreeSines[d - 270];
    negative = false;
  }
  if (a < 0) negative = !negative;
  // The magnitude is rounded up, unless the fraction is just 1/65536. That offsets the table
  // ending at 65535: 1000 at 0 degrees gives 65535000, adding 65534 makes 65600534, and the shift
  // yields 1000 instead of 999.
  const int64_t size = (std::llabs(int64_t{a}) * entry + 0xFFFE) >> 16;
  return foundation::Wrap32(negative ? -size : size);
}

int32_t ScaledSin(int32_t a, int32_t degrees) {
  int64_t d = int64_t{degrees} % 360;
  // Sine is odd, so a negative remainder is moved into 0..359 rather than stripped of its sign:
  // -30 becomes 330, which reads entry 30 and negates it.
  if (d < 0) d += 360;
  int64_t entry;
  bool lower;
  if (d <= 90) {
    entry = kDegreeSines[d];
    lower = false;
  } else if (d <= 180) {
    entry = kDegreeSines[180 - d];
    lower = false;
  } else if (d <= 270) {
    entry = kDegreeSines[d - 180];
    lower = true;
  } else {
    entry = kDegreeSines[360 - d];
    lower = true;
  }
  const int64_t product = int64_t{a} * entry;
  int64_t result = product >> 16;
  // The low 16 bits are the fraction that the shift cut off. For 1000 at 30 degrees, 32767000
  // gives 499 with 64536 left over, which is above 0x8000, so the result is 500.
  if ((product & 0xFFFF) > 0x8000) result += result < 0 ? -1 : 1;
  return foundation::Wrap32(lower ? -result : result);
}

namespace {

// position and step are 16.16 texel rows. The remap table is indexed by a whole texel byte, so it
// must hold 256 entries.
template <bool kKeyed>
void TextureColumn(Ebm& d, int x, int y, int length, const Ebm& s, int column, int32_t position,
                   int32_t step, const uint8_t* remap) {
  if (remap == nullptr || x < 0 || x >= d.width || column < 0 || column >= s.width) return;
  // Accumulating in 64 bits keeps a long column with a large step from overflowing.
  int64_t p = position;
  for (int64_t k = 0; k < length; ++k, p += step) {
    const int64_t row = int64_t{y} + k, texelRow = p >> 16;
    // Rows outside are skipped, not cut from the range, so p keeps advancing and the visible part
    // stays aligned. The shift floors, so a slightly negative p gives row -1 and not row 0.
    if (row < 0 || row >= d.height || texelRow < 0 || texelRow >= s.height) continue;
    const uint8_t texel = RowAddress(s, int(texelRow))[column];
    // The key is tested on the source texel before remapping; a texel that the table turns into 0
    // is still written.
    if (kKeyed && texel == 0) continue;
    RowAddress(d, int(row))[x] = remap[texel];
  }
}

// Division in C++ truncates toward zero, so an inexact quotient of unlike signs is lowered by one:
// -1 / 4 gives -1, not 0.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

void DrawTextureColumn(Ebm& d, int x, int y, int length, const Ebm& s, int column, int32_t position,
                       int32_t step, const uint8_t* remap) {
  TextureColumn<false>(d, x, y, length, s, column, position, step, remap);
}

void DrawTextureColumnKeyed(Ebm& d, int x, int y, int length, const Ebm& s, int column,
                            int32_t position, int32_t step, const uint8_t* remap) {
  TextureColumn<true>(d, x, y, length, s, column, position, step, remap);
}

// One pass over every sign of the direction: texel coordinates are split
// into map cell and tile position with floor division, so a position is
// always inside its tile and a cell always inside the map.
void DrawFloor(Ebm& d, const FloorView& v) {
  // The sizes are used as divisors below and the callbacks are called unchecked, so all of them
  // must be valid before the first row.
  if (v.tileSize < 1 || v.mapWidth < 1 || v.mapHeight < 1 || v.shade == nullptr ||
      v.tileAt == nullptr || v.depths == nullptr || v.spreads == nullptr || d.width < 1) {
    return;
  }
  const int64_t size = v.tileSize;
  for (int r = 0; r < v.rowCount; ++r) {
    const int64_t y = int64_t{v.firstRow} + r;
    // Clipped rows are passed over with r still counting, because depths and spreads are indexed
    // from firstRow and not from the first visible row.
    if (y < 0 || y >= d.height) continue;
    const uint8_t* shade = v.shade(v.user, v.depths[r]);
    if (shade == nullptr) continue;
    // The row's centre lies depth along the view direction (cosine, sine). One pixel to the right
    // moves by spread along the perpendicular (-sine, cosine).
    const int64_t centreX = int64_t{v.eyeX} + foundation::FixMul(v.depths[r], v.cosine);
    const int64_t centreY = int64_t{v.eyeY} + foundation::FixMul(v.depths[r], v.sine);
    const int64_t stepX = -int64_t{foundation::FixMul(v.spreads[r], v.sine)};
    const int64_t stepY = foundation::FixMul(v.spreads[r], v.cosine);
    uint8_t* row = RowAddress(d, int(y));
    // No real cell can equal INT64_MIN, so the first texel of each row is certain to look up its
    // tile.
    int64_t cellX = INT64_MIN, cellY = INT64_MIN;
    const Ebm* tile = nullptr;
    const auto texel = [&](int64_t u, int64_t w) -> int {
      const int64_t tx = u >> 16, ty = w >> 16;
      const int64_t mx = FloorDiv(tx, size), my = FloorDiv(ty, size);
      // tileAt runs only when the unwrapped cell changes. A null answer is remembered too, so an
      // empty cell is not asked for again at each pixel.
      if (mx != cellX || my != cellY) {
        cellX = mx;
        cellY = my;
        // The second modulo handles negative cells: with a map width of 2, cell -1 gives (-1 + 2)
        // % 2 = 1.
        const int64_t wx = ((mx % v.mapWidth) + v.mapWidth) % v.mapWidth;
        const int64_t wy = ((my % v.mapHeight) + v.mapHeight) % v.mapHeight;
        tile = v.tileAt(v.user, int(wx), int(wy));
      }
      if (tile == nullptr || tile->pixels == nullptr) return -1;
      const int64_t lx = tx - mx * size, ly = ty - my * size;
      // A tile may be smaller than tileSize; the uncovered part returns -1 and leaves the
      // destination as it was.
      if (lx >= tile->width || ly >= tile->height) return -1;
      return RowAddress(*tile, int(ly))[lx];
    };
    const int centre = d.width / 2;
    int64_t u = centreX, w = centreY;
    for (int x = centre; x < d.width; ++x, u += stepX, w += stepY) {
      const int t = texel(u, w);
      if (t >= 0) row[x] = shade[t];
    }
    // The left half starts one step before the centre, since the first loop has already drawn that
    // column.
    u = centreX - stepX;
    w = centreY - stepY;
    for (int x = centre - 1; x >= 0; --x, u -= stepX, w -= stepY) {
      const int t = texel(u, w);
      if (t >= 0) row[x] = shade[t];
    }
  }
}

void PlanarToChunky8(uint8_t* out, const uint8_t* source, int rowBytes, int planes,
                     ptrdiff_t planeStride) {
  // The local array holds one byte for each of at most 8 planes.
  if (planes < 1 || planes > 8) return;
  for (int j = 0; j < rowBytes; ++j) {
    uint8_t bytes[8];
    for (int k = 0; k < planes; ++k) bytes[k] = source[k * planeStride + j];
    // Bit 7 is the leftmost pixel, and plane k supplies bit k of the result. Planes F0, CC, AA
    // give 7 for the first pixel and 3 for the second. Bits of absent planes stay 0.
    for (int bit = 0; bit < 8; ++bit) {
      uint8_t pixel = 0;
      for (int k = 0; k < planes; ++k)
        pixel |= static_cast<uint8_t>(((bytes[k] >> (7 - bit)) & 1) << k);
      out[8 * j + bit] = pixel;
    }
  }
}

// Always reads 16 planes and writes 16 output bytes per source byte. Planes 0..7 form the first
// byte of a pixel and planes 8..15 the second, whatever the machine's byte order.
void PlanarToChunky16(uint8_t* out, const uint8_t* source, int rowBytes, ptrdiff_t planeStride) {
  for (int j = 0; j < rowBytes; ++j) {
    for (int bit = 0; bit < 8; ++bit) {
      uint8_t low = 0, high = 0;
      for (int k = 0; k < 8; ++k) {
        low |= static_cast<uint8_t>(((source[k * planeStride + j] >> (7 - bit)) & 1) << k);
        high |= static_cast<uint8_t>(((source[(k + 8) * planeStride + j] >> (7 - bit)) & 1) << k);
      }
      const ptrdiff_t pixel = 8 * ptrdiff_t{j} + bit;
      out[2 * pixel] = low;
      out[2 * pixel + 1] = high;
    }
  }
}

}  // namespace gfx2d
