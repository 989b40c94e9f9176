// Line-mapped copies and their drivers: rotated and sheared copies of a
// rectangle onto a quadrilateral, and the wrapped disc copy.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/fixed_math.h"
#include "gfx2d/raster.h"
#include "gfx2d/raster_internal.h"

namespace gfx2d {

using namespace raster_detail;

namespace {

// c0 + (c1 - c0) * i / n, rounded half away from zero.
inline int64_t Interpolate(int64_t c0, int64_t c1, int64_t i, int64_t n) {
  // A line of a single point has n = 0, which would divide by zero below. The negative branch
  // negates before and after dividing, so both directions round alike: a step of 1 over 2 gives 1,
  // and -1 over 2 gives -1.
  if (n == 0) return c0;
  const int64_t num = (c1 - c0) * i;
  return c0 + (num >= 0 ? (2 * num + n) / (2 * n) : -((-2 * num + n) / (2 * n)));
}

// The larger of the two axis distances, which is the number of steps a line needs to touch each
// pixel along its main axis. It visits one point more than this.
inline int64_t Length(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  return std::max(std::llabs(x1 - x0), std::llabs(y1 - y0));
}

// Steps both lines together over the longer one; copy(sourceRow, sx,
// destinationRow, x) for pixel pairs inside both bitmaps.
template <class Copy>
void MapLineLoop(Ebm& d, const Ebm& s, int sx0, int sy0, int sx1, int sy1, int dx0, int dy0,
                 int dx1, int dy1, Copy copy) {
  // Both ends are included, so there are n + 1 pairs, and the shorter line repeats pixels. Mapping
  // source 0..3 onto 0..7 gives source columns 0, 0, 1, 1, 2, 2, 3, 3.
  const int64_t n = std::max(Length(sx0, sy0, sx1, sy1), Length(dx0, dy0, dx1, dy1));
  for (int64_t i = 0; i <= n; ++i) {
    const int64_t sx = Interpolate(sx0, sx1, i, n), sy = Interpolate(sy0, sy1, i, n);
    const int64_t x = Interpolate(dx0, dx1, i, n), y = Interpolate(dy0, dy1, i, n);
    // Each pair is tested by itself, so a line that leaves a bitmap and returns keeps its spacing.
    if (sx < 0 || sy < 0 || sx >= s.width || sy >= s.height) continue;
    if (x < 0 || y < 0 || x >= d.width || y >= d.height) continue;
    copy(RowAddress(s, int(sy)), int(sx), RowAddress(d, int(y)), int(x));
  }
}

void MapLine8(RasterState&, Ebm& d, const Ebm& s, int sx0, int sy0, int sx1, int sy1, int x0,
              int y0, int x1, int y1) {
  MapLineLoop(d, s, sx0, sy0, sx1, sy1, x0, y0, x1, y1,
              [](const uint8_t* src, int sx, uint8_t* dst, int x) { dst[x] = src[sx]; });
}
void MapLine8To16(RasterState& rs, Ebm& d, const Ebm& s, int sx0, int sy0, int sx1, int sy1, int x0,
                  int y0, int x1, int y1) {
  // 512 bytes are 256 entries of 2 bytes, so each source byte has an entry. Without such a table
  // the line is not drawn.
  const uint8_t* t = ColourTable(rs, s, 512);
  if (t == nullptr) return;
  MapLineLoop(d, s, sx0, sy0, sx1, sy1, x0, y0, x1, y1,
              [t](const uint8_t* src, int sx, uint8_t* dst, int x) {
                std::memcpy(dst + 2 * ptrdiff_t{x}, t + 2 * ptrdiff_t{src[sx]}, 2);
              });
}
void MapLine8To24(RasterState& rs, Ebm& d, const Ebm& s, int sx0, int sy0, int sx1, int sy1, int x0,
                  int y0, int x1, int y1) {
  // Here an entry takes 3 bytes, hence 768 for 256 colours.
  const uint8_t* t = ColourTable(rs, s, 768);
  if (t == nullptr) return;
  MapLineLoop(d, s, sx0, sy0, sx1, sy1, x0, y0, x1, y1,
              [t](const uint8_t* src, int sx, uint8_t* dst, int x) {
                std::memcpy(dst + 3 * ptrdiff_t{x}, t + 3 * ptrdiff_t{src[sx]}, 3);
              });
}
void MapLine16(RasterState&, Ebm& d, const Ebm& s, int sx0, int sy0, int sx1, int sy1, int x0,
               int y0, int x1, int y1) {
  MapLineLoop(d, s, sx0, sy0, sx1, sy1, x0, y0, x1, y1,
              [](const uint8_t* src, int sx, uint8_t* dst, int x) {
                std::memcpy(dst + 2 * ptrdiff_t{x}, src + 2 * ptrdiff_t{sx}, 2);
              });
}
void MapLine24(RasterState&, Ebm& d, const Ebm& s, int sx0, int sy0, int sx1, int sy1, int x0,
               int y0, int x1, int y1) {
  MapLineLoop(d, s, sx0, sy0, sx1, sy1, x0, y0, x1, y1,
              [](const uint8_t* src, int sx, uint8_t* dst, int x) {
                std::memcpy(dst + 3 * ptrdiff_t{x}, src + 3 * ptrdiff_t{sx}, 3);
              });
}

// The 8 -> 8 shortcut: an upright rectangle of the source's width and
// twice its height gets every source row twice.
bool DoubledRows8(Ebm& d, const Ebm& s, int sx, int sy, int w, int h, const RasterPoint c[4]) {
  // Corners run from the source's top left to top right, bottom right and bottom left. They are
  // inclusive, hence the + 1 below: x from 0 to 3 is a width of 4. A mirrored rectangle gives a
  // size below 1 and is refused.
  const bool upright = c[0].y == c[1].y && c[3].y == c[2].y && c[0].x == c[3].x && c[1].x == c[2].x;
  if (!upright || int64_t{c[1].x} - c[0].x + 1 != w ||
      int64_t{c[3].y} - c[0].y + 1 != 2 * int64_t{h}) {
    return false;
  }
  // The part of the row inside both bitmaps.
  const int64_t from = std::max<int64_t>({0, -int64_t{sx}, -int64_t{c[0].x}});
  // from and to are offsets into the row shared by source and destination, so clipping one bitmap
  // moves the other by the same amount.
  const int64_t to = std::min<int64_t>({w, int64_t{s.width} - sx, int64_t{d.width} - c[0].x});
  for (int j = 0; j < h; ++j) {
    const int64_t row = int64_t{sy} + j;
    // An empty span must stop here, because to - from would become a huge size_t in memcpy.
    if (row < 0 || row >= s.height || from >= to) continue;
    const uint8_t* src = RowAddress(s, int(row)) + sx + from;
    for (int64_t twice = 0; twice < 2; ++twice) {
      const int64_t y = int64_t{c[0].y} + 2 * ptrdiff_t{j} + twice;
      if (y < 0 || y >= d.height) continue;
      std::memcpy(RowAddress(d, int(y)) + c[0].x + from, src, size_t(to - from));
    }
  }
  // True means the shape was handled, even if clipping left nothing to draw.
  return true;
}

}  // namespace

bool MapQuad(RasterState& rs, BlitType type, Ebm& d, const Ebm& s, int sx, int sy, int w, int h,
             const RasterPoint c[4]) {
  const LineMapFn line = WorkerFor(kLineMapWorkers, type);
  // Tested before the empty rectangle, so false always means that the type has no worker, while an
  // empty copy of a served type succeeds.
  if (line == nullptr) return false;
  if (w <= 0 || h <= 0) return true;
  if (type == kBlit8 && DoubledRows8(d, s, sx, sy, w, h, c)) return true;
  // Enough steps for the longer side edge, and at least h - 1 so that a flattened quadrilateral
  // still visits each source row.
  const int64_t steps = std::max({Length(c[0].x, c[0].y, c[3].x, c[3].y),
                                  Length(c[1].x, c[1].y, c[2].x, c[2].y), int64_t{h} - 1});
  for (int64_t k = 0; k <= steps; ++k) {
    const int row = int(Interpolate(sy, int64_t{sy} + h - 1, k, steps));
    // The line's start slides from corner 0 to corner 3 and its end from corner 1 to corner 2.
    // Where lines overlap, the later source row wins.
    line(rs, d, s, sx, row, sx + w - 1, row, int(Interpolate(c[0].x, c[3].x, k, steps)),
         int(Interpolate(c[0].y, c[3].y, k, steps)), int(Interpolate(c[1].x, c[2].x, k, steps)),
         int(Interpolate(c[1].y, c[2].y, k, steps)));
  }
  return true;
}

void MapCircle8(RasterState&, Ebm& d, const Ebm& s, int cx, int cy, int radius, int sourceX,
                int sourceY) {
  // The radius limit keeps its square within 32 bits, and the source sizes must be positive
  // because wrap divides by them.
  if (radius < 0 || radius > 0x7FFF || s.width <= 0 || s.height <= 0) return;
  const int64_t sw = s.width, sh = s.height;
  const auto wrap = [](int64_t v, int64_t n) { return ((v % n) + n) % n; };
  const auto row = [&](int64_t y, int64_t sourceRow, int64_t half) {
    if (y < 0 || y >= d.height) return;
    const uint8_t* src = RowAddress(s, int(wrap(sourceRow, sh)));
    uint8_t* dst = RowAddress(d, int(y));
    // half counts pixels on each side of the centre, both ends included. The source column follows
    // i, so clipping at an edge does not shift the pattern.
    const int64_t from = std::max<int64_t>(-half, -int64_t{cx});
    const int64_t to = std::min<int64_t>(half, int64_t{d.width} - 1 - cx);
    for (int64_t i = from; i <= to; ++i) dst[cx + i] = src[wrap(int64_t{sourceX} + i, sw)];
  };
  const uint32_t r2 = uint32_t(radius) * uint32_t(radius);
  for (int64_t j = 0; j <= radius; ++j) {
    // j never exceeds radius, so the unsigned difference cannot wrap. A radius of 1 gives half
    // widths of 1 for the middle row and 0 for the rows above and below.
    const int64_t half = foundation::IntSqrt(r2 - uint32_t(j * j));
    row(int64_t{cy} - j, int64_t{sourceY} - j, half);
    // At j = 0 both rows are the same, so the middle is drawn once.
    if (j != 0) row(int64_t{cy} + j, int64_t{sourceY} + j, half);
  }
}

// Types not listed stay null, which is how MapQuad recognises one it cannot serve.
const WorkerTable<LineMapFn> kLineMapWorkers = Table<LineMapFn>({{kBlit8, MapLine8},
                                                                 {kBlit8To16, MapLine8To16},
                                                                 {kBlit8To24, MapLine8To24},
                                                                 {kBlit16, MapLine16},
                                                                 {kBlit24, MapLine24}});

}  // namespace gfx2d
