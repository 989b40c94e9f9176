// Two-bitmap workers: block, keyed and masked copies, the scaled copies and
// blend, the cross-fade and the mosaic.

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "gfx2d/raster.h"
#include "gfx2d/raster_internal.h"

namespace gfx2d {

using namespace raster_detail;

namespace {

// Pixel workers that move a rectangle between two bitmaps, one function per pairing of source and
// destination depth; the tables at the end bind each to its blit kind. Workers for 8-bit sources
// first fetch a table through ColourTable or build one from a palette, and draw nothing when it is
// missing; the rows then run through a vector loop where one exists, with a scalar loop for the
// remaining pixels. Block, keyed, masked and cross-fade workers take their rectangle as given, so
// the caller clips it, while ScaledLoop and the mosaic clip for themselves. The brightened copies,
// the blend and the fade keep derived tables in rs.caches and rebuild them when the cached key
// differs, so calls on one RasterState share that memory.
inline void Copy3(uint8_t* d, const uint8_t* s) {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
}

// 8-bit table of three-byte entries widened to words (fourth byte 0), so a
// 32-bit destination takes one masked store per pixel.
void Widen24(const uint8_t* t, uint32_t out[256]) {
  // The first byte of a triple lands in the lowest bits, so a little-endian store writes the bytes
  // back in table order: the triple 10 20 30 (hex) becomes 0x00302010.
  for (int i = 0; i < 256; ++i)
    out[i] = uint32_t{t[3 * ptrdiff_t{i}]} | uint32_t{t[3 * ptrdiff_t{i} + 1]} << 8 |
             uint32_t{t[3 * ptrdiff_t{i} + 2]} << 16;
}

// The 8-bit source's table of 16-bit words, copied out; false when it has
// none long enough.
bool WordTable(const RasterState& rs, const Ebm& s, uint16_t out[256]) {
  // 512 bytes are 256 entries of two bytes, so any index byte has an entry and the row loops need
  // no bounds check.
  const uint8_t* t = ColourTable(rs, s, 512);
  if (t == nullptr) return false;
  // The table arrives as a byte pointer with no promise of alignment, hence memcpy. A local copy
  // also cannot overlap the destination rows being written.
  std::memcpy(out, t, 256 * sizeof(uint16_t));
  return true;
}

// The 8-bit source's table of triples widened into `out`; the triples
// themselves, or null when it has none long enough.
const uint8_t* WideTable(const RasterState& rs, const Ebm& s, uint32_t out[256]) {
  // 768 bytes are 256 entries of three, enough for any index byte.
  const uint8_t* t = ColourTable(rs, s, 768);
  if (t != nullptr) Widen24(t, out);
  return t;
}

// --- Block copy --------------------------------------------------------------

// RowAddress with the bitmap's fields read once: a copy into memory the
// compiler cannot tell from the bitmap's would otherwise have them read
// again for every row.
class Rows {
 public:
  // The flag is tested before rowOffsets is read, so a light record is addressed by pitch alone; a
  // record whose rowOffsets is null ends up the same way.
  explicit Rows(const Ebm& e)
      : pixels_(e.pixels),
        offsets_((e.flags & kEbmLight) == 0 ? e.rowOffsets : nullptr),
        pitch_(e.pitch) {}
  uint8_t* operator[](int y) const {
    // y is widened before the multiplication, so the byte offset of a far row is not computed in
    // int. Nothing checks y against the height.
    return offsets_ != nullptr ? pixels_ + offsets_[y] : pixels_ + ptrdiff_t{y} * pitch_;
  }

 private:
  // Borrowed from the bitmap: a Rows is good only while that bitmap keeps its pixel memory,
  // offsets and pitch.
  uint8_t* pixels_;
  const int32_t* offsets_;
  ptrdiff_t pitch_;
};

// Rows that follow each other without a gap in both bitmaps (whole-width
// copies of unpadded bitmaps) go in one piece.
template <int kBytes>
void BlockCopySame(RasterState&, Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x, int y) {
  // A negative width would otherwise turn into a huge size_t in the next line.
  if (w <= 0 || h <= 0) return;
  const size_t rowBytes = size_t(w) * kBytes;
  // With 640 pixels of two bytes, rowBytes is 1280: both pitches must equal it, and the last row
  // must lie 1280 * (h - 1) bytes after the first. Bottom-up rows give a negative distance and so
  // take the loop below.
  if (h > 1 && rowBytes == size_t(s.pitch) && rowBytes == size_t(d.pitch) &&
      RowAddress(s, sy + h - 1) - RowAddress(s, sy) == ptrdiff_t(rowBytes) * (h - 1) &&
      RowAddress(d, y + h - 1) - RowAddress(d, y) == ptrdiff_t(rowBytes) * (h - 1)) {
    // One call for the whole rectangle; as with the loop below, memcpy requires that source and
    // destination do not overlap.
    std::memcpy(RowAddress(d, y) + kBytes * ptrdiff_t{x},
                RowAddress(s, sy) + kBytes * ptrdiff_t{sx}, rowBytes * h);
    return;
  }
  // Built once before the loop, so each row costs one address computation per bitmap and one
  // memcpy.
  const Rows to(d), from(s);
  for (int j = 0; j < h; ++j) {
    std::memcpy(to[y + j] + kBytes * ptrdiff_t{x}, from[sy + j] + kBytes * ptrdiff_t{sx}, rowBytes);
  }
}

// Reads through memcpy because p may have any alignment; on a little-endian machine the byte at p
// becomes the low eight bits.
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Eight indexes per load; four words per store.
void Row8To16(uint8_t* dst, const uint8_t* src, int w, const uint16_t table[256]) {
  int i = 0;
  for (; i + 8 <= w; i += 8) {
    // Index bytes 5 and 7 at the front of src make v & 0xFF equal 5 and the next byte 7, so
    // table[5] fills bits 0 to 15 of `low` and table[7] bits 16 to 31, which is pixel order once
    // stored little-endian.
    const uint64_t v = Load64(src + i);
    const uint64_t low = uint64_t{table[v & 0xFF]} | uint64_t{table[(v >> 8) & 0xFF]} << 16 |
                         uint64_t{table[(v >> 16) & 0xFF]} << 32 |
                         uint64_t{table[(v >> 24) & 0xFF]} << 48;
    // The last lookup needs no mask: shifting by 56 leaves just eight bits.
    const uint64_t high = uint64_t{table[(v >> 32) & 0xFF]} |
                          uint64_t{table[(v >> 40) & 0xFF]} << 16 |
                          uint64_t{table[(v >> 48) & 0xFF]} << 32 | uint64_t{table[v >> 56]} << 48;
    std::memcpy(dst + 2 * ptrdiff_t{i}, &low, 8);
    std::memcpy(dst + 2 * ptrdiff_t{i} + 8, &high, 8);
  }
  // Up to seven pixels remain, or the whole row when it is shorter than eight. The copy goes by
  // bytes since dst need not be aligned to a word.
  for (; i < w; ++i) std::memcpy(dst + 2 * ptrdiff_t{i}, &table[src[i]], 2);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define Q7_HAVE_GATHER 1
// Whether the gathers pay: AMD's processors run them as microcode, slower
// than the table loads they replace, so only Intel's take them.
bool FastGather() {
  // Tested on the first call and remembered, so asking once per blit is cheap.
  static const bool fast = __builtin_cpu_supports("avx2") && __builtin_cpu_is("intel");
  return fast;
}

// Sixteen words gathered from the table widened to 32 bits, then packed.
__attribute__((target("avx2"))) void Row8To16Gather(uint8_t* dst, const uint8_t* src, int w,
                                                    const uint16_t table[256],
                                                    const int32_t wide[256]) {
  int i = 0;
  for (; i + 16 <= w; i += 16) {
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    // A gather reads four bytes per index, which is why it takes the widened table: on the 16-bit
    // one, index 255 would read two bytes past the end.
    const __m256i a = _mm256_i32gather_epi32(wide, _mm256_cvtepu8_epi32(sixteen), 4);
    // The shift moves index bytes 8 to 15 down into the half that the widening reads.
    const __m256i b =
        _mm256_i32gather_epi32(wide, _mm256_cvtepu8_epi32(_mm_srli_si128(sixteen, 8)), 4);
    // The pack works within 128-bit lanes and leaves the quarters as a0-3, b0-3, a4-7, b4-7; 0xD8
    // picks them in the order 0, 2, 1, 3 to restore pixel order. Entries are at most 0xFFFF, so
    // the saturating pack changes none of them.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * ptrdiff_t{i}), packed);
  }
  // The last 0 to 15 pixels go through the plain loop with the unwidened table.
  Row8To16(dst + 2 * ptrdiff_t{i}, src + i, w - i, table);
}
#endif

// Four 3-byte pixels go out as three words.
void BlockCopy8To24(RasterState& rs, Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x,
                    int y) {
  uint32_t table[256];
  // Both forms are used: the widened words for groups of four, the original triples for the pixels
  // left over.
  const uint8_t* t = WideTable(rs, s, table);
  if (t == nullptr) return;
  for (int j = 0; j < h; ++j) {
    const uint8_t* src = RowAddress(s, sy + j) + sx;
    uint8_t* dst = RowAddress(d, y + j) + 3 * ptrdiff_t{x};
    int i = 0;
    for (; i + 4 <= w; i += 4) {
      const uint32_t c0 = table[src[i]], c1 = table[src[i + 1]], c2 = table[src[i + 2]],
                     c3 = table[src[i + 3]];
      uint8_t* p = dst + 3 * ptrdiff_t{i};
      // Pixels A B C D leave as the bytes A0 A1 A2 B0, B1 B2 C0 C1, C2 D0 D1 D2. This relies on
      // the fourth byte of each table word being 0; anything there would be or-ed into the
      // neighbouring pixel.
      Store32(p, c0 | c1 << 24);
      Store32(p + 4, c1 >> 8 | c2 << 16);
      Store32(p + 8, c2 >> 16 | c3 << 8);
    }
    // The last one to three pixels are written byte by byte, because a four-byte store would also
    // overwrite the first byte of the pixel after the row.
    for (; i < w; ++i) Copy3(dst + 3 * ptrdiff_t{i}, t + 3 * ptrdiff_t{src[i]});
  }
}

// One row of 8 -> 32 through the widened table, the fourth bytes kept.
void Row8To32(uint32_t* out, const uint8_t* src, int w, const uint32_t table[256]) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i keep = _mm_set1_epi32(int(0xFF000000u));
  for (; i + 8 <= w; i += 8) {
    const uint64_t v = Load64(src + i);
    // Packs the entries for two neighbouring indexes into 64 bits, the first index in the low
    // half; `shift` is the bit position of that index in v.
    const auto pair = [&](int shift) {
      return int64_t(uint64_t{table[(v >> shift) & 0xFF]} |
                     uint64_t{table[(v >> (shift + 8)) & 0xFF]} << 32);
    };
    // The intrinsic takes its high half first, so pixels 2 and 3 are named before 0 and 1.
    const __m128i low = _mm_set_epi64x(pair(16), pair(0));
    const __m128i high = _mm_set_epi64x(pair(48), pair(32));
    __m128i* q = reinterpret_cast<__m128i*>(out + i);
    // The kept fourth bytes and the table colours occupy different bits, as the table's top bytes
    // are 0, so a plain or combines them.
    _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(q), keep), low));
    _mm_storeu_si128(q + 1, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(q + 1), keep), high));
  }
#endif
  for (; i < w; ++i) {
    // Read and written through memcpy because a bitmap row need not start on a four-byte boundary.
    uint32_t p;
    std::memcpy(&p, out + i, 4);
    p = (p & 0xFF000000u) | table[src[i]];
    std::memcpy(out + i, &p, 4);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same with eight table words gathered at once, on processors that
// have the gather; the pixels are the same.
__attribute__((target("avx2"))) void Row8To32Gather(uint32_t* out, const uint8_t* src, int w,
                                                    const uint32_t table[256]) {
  const __m256i keep = _mm256_set1_epi32(int(0xFF000000u));
  int i = 0;
  for (; i + 8 <= w; i += 8) {
    // This load takes exactly eight bytes, so the last group does not read beyond the source row.
    const __m256i indexes =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)));
    const __m256i colours = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), indexes, 4);
    __m256i* q = reinterpret_cast<__m256i*>(out + i);
    _mm256_storeu_si256(q, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(q), keep), colours));
  }
  // The remaining 0 to 7 pixels use the baseline version, which keeps the fourth bytes in the same
  // way.
  Row8To32(out + i, src + i, w - i, table);
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define Q7_HAVE_BYTE_PERMUTE 1
// Lets single functions use these instructions while the rest is built for the baseline processor.
// Such a function may be entered only after HasBytePermute has returned true.
#define Q7_BYTE_PERMUTE __attribute__((target("avx512f,avx512bw,avx512vbmi")))
bool HasBytePermute() {
  // The three features named in Q7_BYTE_PERMUTE are tested together; the answer is computed once
  // and kept.
  static const bool has = __builtin_cpu_supports("avx512vbmi") &&
                          __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f");
  return has;
}

// One byte of every table entry, 256 bytes held in four registers: on
// processors with byte permutes, sixty-four indexes are looked up in it at
// once, with no loads.
struct BytePlane {
  // quarter[q] holds the bytes of entries 64 q to 64 q + 63.
  __m512i quarter[4];
};

// Byte k of each of 256 entries of `stride` bytes.
Q7_BYTE_PERMUTE BytePlane PlaneOf(const uint8_t* entries, int stride, int k) {
  // The aligned loads below fault on an address that is not a multiple of 64, so the alignment is
  // required.
  alignas(64) uint8_t bytes[256];
  // With triples, stride 3 and k 2, the last read is byte 767, so the table needs its full 768
  // bytes.
  for (int i = 0; i < 256; ++i) bytes[i] = entries[stride * i + k];
  BytePlane p;
  for (int q = 0; q < 4; ++q) p.quarter[q] = _mm512_load_si512(bytes + 64 * q);
  return p;
}

// The plane's bytes at the 64 indexes; `high` marks the indexes above 127.
Q7_BYTE_PERMUTE inline __m512i LookUp(const BytePlane& p, __m512i index, __mmask64 high) {
  // The permute uses seven bits of each index: six for the position, the seventh to choose between
  // its two sources. Both halves of the table are looked up for each index and the top bit then
  // picks one. Index 200 has low bits 72, which is byte 8 of quarter[3], or entry 192 + 8.
  const __m512i low = _mm512_permutex2var_epi8(p.quarter[0], index, p.quarter[1]);
  const __m512i top = _mm512_permutex2var_epi8(p.quarter[2], index, p.quarter[3]);
  return _mm512_mask_blend_epi8(high, low, top);
}

// 8 -> 16: the words' low and high bytes looked up in two planes and
// interleaved. The unpacks work within 128-bit lanes, eight pixels from
// the first half of each lane, eight from the second; a cross-lane permute
// for each 64 bytes written takes the lanes of the two in pixel order.
Q7_BYTE_PERMUTE void Rows8To16Permute(Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x,
                                      int y, const uint16_t table[256]) {
  // Plane `low` takes the byte stored first in each word and `high` the second, so interleaving
  // them rebuilds the words as they lie in memory.
  const auto* entries = reinterpret_cast<const uint8_t*>(table);
  const BytePlane low = PlaneOf(entries, 2, 0), high = PlaneOf(entries, 2, 1);
  // The arguments run from the highest element down; indexes 8 to 15 mean the second source. Read
  // from the bottom it is a's lane 0, b's lane 0, a's lane 1, b's lane 1: pixels 0-7, 8-15, 16-23
  // and 24-31.
  const __m512i firstHalf = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
  const __m512i secondHalf = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
  for (int j = 0; j < h; ++j) {
    const uint8_t* src = RowAddress(s, sy + j) + sx;
    uint8_t* out = RowAddress(d, y + j) + 2 * ptrdiff_t{x};
    int i = 0;
    for (; i + 64 <= w; i += 64) {
      const __m512i index = _mm512_loadu_si512(src + i);
      // Collects the top bit of each index byte, which is set for 128 and up.
      const __mmask64 above = _mm512_movepi8_mask(index);
      const __m512i l = LookUp(low, index, above), t = LookUp(high, index, above);
      const __m512i a = _mm512_unpacklo_epi8(l, t), b = _mm512_unpackhi_epi8(l, t);
      _mm512_storeu_si512(out + 2 * ptrdiff_t{i}, _mm512_permutex2var_epi64(a, firstHalf, b));
      _mm512_storeu_si512(out + 2 * ptrdiff_t{i} + 64, _mm512_permutex2var_epi64(a, secondHalf, b));
    }
    // Up to 63 pixels remain here; a copy narrower than 64 is done entirely by this call.
    Row8To16(out + 2 * ptrdiff_t{i}, src + i, w - i, table);
  }
}

// 8 -> 32: each of the three colour bytes is looked up in its own plane;
// for each sixteen pixels one permute takes the first two bytes from their
// planes into place and a second the third, and a masked store writes the
// pixels without their fourth bytes.
Q7_BYTE_PERMUTE void Rows8To32Permute(Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x,
                                      int y, const uint8_t* triples, const uint32_t table[256]) {
  // The planes are cut from the unwidened triples; the widened table serves the pixels left at the
  // end of a row.
  const BytePlane planes[3] = {PlaneOf(triples, 3, 0), PlaneOf(triples, 3, 1),
                               PlaneOf(triples, 3, 2)};
  // Byte b of pixel p of the q-th sixteen: byte 16 q + p of plane b, the
  // second plane being the permute's second source (indexes 64 on).
  __m512i places[4];
  // For q = 1 and p = 2, bytes 8 and 10 hold 18 and byte 9 holds 82, which is 64 + 18. Byte 10 is
  // used by the second permute, on the third plane; the 0 in byte 11 stands for the fourth byte,
  // which the store leaves out.
  for (int q = 0; q < 4; ++q) {
    alignas(64) uint8_t bytes[64];
    for (int p = 0; p < 16; ++p) {
      bytes[4 * p] = bytes[4 * p + 2] = uint8_t(16 * q + p);
      bytes[4 * p + 1] = uint8_t(64 + 16 * q + p);
      bytes[4 * p + 3] = 0;
    }
    places[q] = _mm512_load_si512(bytes);
  }
  // One mask bit per byte: the digit 4 marks byte 2 of each pixel, the digit 7 bytes 0 to 2.
  const __mmask64 thirdBytes = 0x4444444444444444ull, colourBytes = 0x7777777777777777ull;
  for (int j = 0; j < h; ++j) {
    const uint8_t* src = RowAddress(s, sy + j) + sx;
    auto* out = reinterpret_cast<uint32_t*>(RowAddress(d, y + j) + 4 * ptrdiff_t{x});
    int i = 0;
    for (; i + 64 <= w; i += 64) {
      const __m512i index = _mm512_loadu_si512(src + i);
      const __mmask64 above = _mm512_movepi8_mask(index);
      const __m512i c0 = LookUp(planes[0], index, above), c1 = LookUp(planes[1], index, above),
                    c2 = LookUp(planes[2], index, above);
      for (int q = 0; q < 4; ++q) {
        // At this point the third byte of each pixel is a duplicate of the first; the masked
        // permute in the next statement replaces it with the value from c2.
        const __m512i two = _mm512_permutex2var_epi8(c0, places[q], c1);
        // The store mask leaves the destination's fourth bytes untouched, so no load of the
        // destination is needed to preserve them.
        _mm512_mask_storeu_epi8(out + i + 16 * q, colourBytes,
                                _mm512_mask_permutexvar_epi8(two, thirdBytes, places[q], c2));
      }
    }
    Row8To32(out + i, src + i, w - i, table);
  }
}
#endif

// Tries the byte permutes first, then the gathers for rows of at least 64 pixels, then the plain
// loop. The three write the same pixels, so the choice affects speed alone.
void BlockCopy8To16(RasterState& rs, Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x,
                    int y) {
  uint16_t table[256];
  if (!WordTable(rs, s, table)) return;
#if defined(Q7_HAVE_BYTE_PERMUTE)
  if (HasBytePermute()) {
    Rows8To16Permute(d, s, sx, sy, w, h, x, y, table);
    return;
  }
#endif
#if defined(Q7_HAVE_GATHER)
  if (FastGather() && w >= 64) {
    int32_t wide[256];
    // Done once per call, before the rows: the gather needs four bytes behind each index.
    for (int k = 0; k < 256; ++k) wide[k] = table[k];
    for (int j = 0; j < h; ++j) {
      Row8To16Gather(RowAddress(d, y + j) + 2 * ptrdiff_t{x}, RowAddress(s, sy + j) + sx, w, table,
                     wide);
    }
    return;
  }
#endif
  for (int j = 0; j < h; ++j)
    Row8To16(RowAddress(d, y + j) + 2 * ptrdiff_t{x}, RowAddress(s, sy + j) + sx, w, table);
}

void BlockCopy8To32(RasterState& rs, Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x,
                    int y) {
  uint32_t table[256];
  const uint8_t* triples = WideTable(rs, s, table);
  if (triples == nullptr) return;
#if defined(Q7_HAVE_BYTE_PERMUTE)
  if (HasBytePermute()) {
    Rows8To32Permute(d, s, sx, sy, w, h, x, y, triples, table);
    return;
  }
#endif
  // The row function is picked once, outside the loop; both candidates take the same arguments and
  // fall back on Row8To32 for leftovers.
  auto row = Row8To32;
#if defined(Q7_HAVE_GATHER)
  if (FastGather()) row = Row8To32Gather;
#endif
  for (int j = 0; j < h; ++j) {
    row(reinterpret_cast<uint32_t*>(RowAddress(d, y + j) + 4 * ptrdiff_t{x}),
        RowAddress(s, sy + j) + sx, w, table);
  }
}

// --- Keyed copy ----------------------------------------------------------------

void Keyed8(RasterState&, Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x, int y,
            uint8_t key) {
  // The return also protects key + 1 below, which would wrap to 0 and let every pixel through.
  if (key == 0xFF) return;  // no index is greater
  for (int j = 0; j < h; ++j) {
    const uint8_t* src = RowAddress(s, sy + j) + sx;
    uint8_t* dst = RowAddress(d, y + j) + x;
    int i = 0;
#if defined(__SSE2__)
    // s > key  <=>  max(s, key + 1) == s (unsigned bytes).
    const __m128i above = _mm_set1_epi8(static_cast<char>(key + 1));
    for (; i + 16 <= w; i += 16) {
      const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
      // With key 16 the comparison value is 17: an index of 17 equals its maximum with 17 and is
      // taken, while for 16 the maximum is 17, so the destination stays.
      const __m128i take = _mm_cmpeq_epi8(_mm_max_epu8(sv, above), sv);
      // Takes sv where the mask is set and dv elsewhere. Sixteen bytes are stored either way, so
      // pixels that are not copied get their own value written back.
      const __m128i out = _mm_or_si128(_mm_and_si128(take, sv), _mm_andnot_si128(take, dv));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
    }
#endif
    for (; i < w; ++i) {
      if (src[i] > key) dst[i] = src[i];
    }
  }
}

void Keyed8To16(RasterState& rs, Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x, int y,
                uint8_t key) {
  // As in Keyed8, no index exceeds 255, and key + 1 must not wrap.
  if (key == 0xFF) return;
  uint16_t table[256];
  if (!WordTable(rs, s, table)) return;
  for (int j = 0; j < h; ++j) {
    const uint8_t* src = RowAddress(s, sy + j) + sx;
    uint8_t* dst = RowAddress(d, y + j) + 2 * ptrdiff_t{x};
    int i = 0;
#if defined(__SSE2__)
    // Eight pixels at a time: the index test widened to a word mask selects
    // between the table words and the destination, without branches.
    const __m128i above = _mm_set1_epi8(static_cast<char>(key + 1));
    for (; i + 8 <= w; i += 8) {
      const __m128i indexes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
      const __m128i take8 = _mm_cmpeq_epi8(_mm_max_epu8(indexes, above), indexes);
      // Unpacking the byte mask with itself doubles each byte, turning 00 or FF into the word 0000
      // or FFFF.
      const __m128i take = _mm_unpacklo_epi8(take8, take8);
      // All eight entries are fetched, also for pixels that the mask then drops; this is harmless
      // since the table covers every index byte.
      const __m128i colours = _mm_setr_epi16(short(table[src[i]]), short(table[src[i + 1]]),
                                             short(table[src[i + 2]]), short(table[src[i + 3]]),
                                             short(table[src[i + 4]]), short(table[src[i + 5]]),
                                             short(table[src[i + 6]]), short(table[src[i + 7]]));
      __m128i* q = reinterpret_cast<__m128i*>(dst + 2 * ptrdiff_t{i});
      const __m128i old = _mm_loadu_si128(q);
      _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(take, colours), _mm_andnot_si128(take, old)));
    }
#endif
    for (; i < w; ++i) {
      if (src[i] > key) std::memcpy(dst + 2 * ptrdiff_t{i}, &table[src[i]], 2);
    }
  }
}

// Merges four 3-byte pixels (12 bytes, three words) under per-pixel masks
// (0 or 0xFFFFFF) with three aligned-size loads and stores, so no store
// overlaps the next load.
inline void Merge4x24(uint8_t* dst, const uint32_t colour[4], const uint32_t mask[4]) {
  // The masks are packed exactly like the colours, so each mask bit lies over its colour bit. The
  // top byte of each input must be 0 or it would spill into the next pixel. A mask of {0xFFFFFF,
  // 0, 0, 0} gives 0x00FFFFFF, 0, 0, and just the first three bytes change.
  const uint32_t m[3] = {mask[0] | mask[1] << 24, mask[1] >> 8 | mask[2] << 16,
                         mask[2] >> 16 | mask[3] << 8};
  const uint32_t c[3] = {colour[0] | colour[1] << 24, colour[1] >> 8 | colour[2] << 16,
                         colour[2] >> 16 | colour[3] << 8};
  for (int k = 0; k < 3; ++k) {
    uint8_t* p = dst + 4 * ptrdiff_t{k};
    Store32(p, (Load32(p) & ~m[k]) | (c[k] & m[k]));
  }
}

void Keyed8To24(RasterState& rs, Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x, int y,
                uint8_t key) {
  // There is no early return for key 255 here: the comparison then fails for each index, the masks
  // are 0 and the destination is rewritten with its own bytes.
  uint32_t table[256];
  const uint8_t* t = WideTable(rs, s, table);
  if (t == nullptr) return;
  for (int j = 0; j < h; ++j) {
    const uint8_t* src = RowAddress(s, sy + j) + sx;
    uint8_t* dst = RowAddress(d, y + j) + 3 * ptrdiff_t{x};
    int i = 0;
    for (; i + 4 <= w; i += 4) {
      uint32_t colour[4], mask[4];
      for (int k = 0; k < 4; ++k) {
        colour[k] = table[src[i + k]];
        // Subtracting the comparison result from 0 gives either 0 or all ones; the and trims it to
        // 24 bits, as Merge4x24 requires.
        mask[k] = (0u - uint32_t(src[i + k] > key)) & 0x00FFFFFFu;
      }
      Merge4x24(dst + 3 * ptrdiff_t{i}, colour, mask);
    }
    for (; i < w; ++i) {
      if (src[i] > key) Copy3(dst + 3 * ptrdiff_t{i}, t + 3 * ptrdiff_t{src[i]});
    }
  }
}

void Keyed16(RasterState&, Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x, int y,
             uint8_t key) {
  // The key is a byte but is compared with the whole 16-bit pixel. A key of 255 therefore still
  // lets through words from 256 up, and no early return applies.
  for (int j = 0; j < h; ++j) {
    const uint8_t* src = RowAddress(s, sy + j) + 2 * ptrdiff_t{sx};
    uint8_t* dst = RowAddress(d, y + j) + 2 * ptrdiff_t{x};
    int i = 0;
#if defined(__SSE2__)
    // Unsigned word compare through the sign flip.
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    // SSE2 compares words as signed, so both sides have their top bit flipped. Key 5 becomes
    // -32763; the pixel 0xF800 becomes 30720 and is taken, the pixel 3 becomes -32765 and is not.
    const __m128i keyv = _mm_set1_epi16(static_cast<short>(key ^ 0x8000));
    for (; i + 8 <= w; i += 8) {
      const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * ptrdiff_t{i}));
      const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 2 * ptrdiff_t{i}));
      const __m128i take = _mm_cmpgt_epi16(_mm_xor_si128(sv, flip), keyv);
      const __m128i out = _mm_or_si128(_mm_and_si128(take, sv), _mm_andnot_si128(take, dv));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * ptrdiff_t{i}), out);
    }
#endif
    for (; i < w; ++i) {
      const uint16_t v = Load16(src + 2 * ptrdiff_t{i});
      if (v > key) Store16(dst + 2 * ptrdiff_t{i}, v);
    }
  }
}

// For keys below 128 a pixel's "any byte above the key" is tested on its
// three bytes at once: with the top bits cleared, adding 127 - key carries
// into a byte's top bit exactly when the byte exceeds the key, and the
// bytes' own top bits are or-ed in.
void Keyed24(RasterState&, Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x, int y,
             uint8_t key) {
  // Key 16 gives 111 per byte: 16 + 111 = 127 leaves the top bit clear, 17 + 111 = 128 sets it.
  // The largest sum is 127 + 127 = 254, so no carry reaches the next byte. The and with 0x7F keeps
  // the subtraction from going negative for keys of 128 and up, for which the bias goes unused.
  const uint32_t bias = 0x010101u * (127u - (key & 0x7F));
  for (int j = 0; j < h; ++j) {
    const uint8_t* src = RowAddress(s, sy + j) + 3 * ptrdiff_t{sx};
    uint8_t* dst = RowAddress(d, y + j) + 3 * ptrdiff_t{x};
    int i = 0;
    if (key < 128) {
      for (; i + 4 <= w; i += 4) {
        const uint8_t* q = src + 3 * ptrdiff_t{i};
        const uint32_t a = Load32(q), b = Load32(q + 4), c = Load32(q + 8);
        // Twelve bytes are split back into four pixels: a ends with the first byte of pixel 1, b
        // holds its other two and the first two of pixel 2, and c starts with the last byte of
        // pixel 2. Shifting c by 8 already leaves 24 bits.
        const uint32_t colour[4] = {a & 0xFFFFFFu, (a >> 24 | b << 8) & 0xFFFFFFu,
                                    (b >> 16 | c << 16) & 0xFFFFFFu, c >> 8};
        uint32_t mask[4];
        for (int k = 0; k < 4; ++k) {
          const uint32_t v = colour[k];
          const uint32_t above = (((v & 0x7F7F7Fu) + bias) | v) & 0x808080u;
          mask[k] = (0u - uint32_t(above != 0)) & 0x00FFFFFFu;
        }
        Merge4x24(dst + 3 * ptrdiff_t{i}, colour, mask);
      }
    }
    // For keys of 128 and up i is still 0 here, so this loop handles the entire row.
    for (; i < w; ++i) {
      const uint8_t* q = src + 3 * ptrdiff_t{i};
      if (q[0] > key || q[1] > key || q[2] > key) Copy3(dst + 3 * ptrdiff_t{i}, q);
    }
  }
}

void Keyed32(RasterState&, Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x, int y,
             uint8_t key) {
  // Nothing can exceed 255, and the key + 1 used by the vector test would wrap to 0.
  if (key == 0xFF) return;
  for (int j = 0; j < h; ++j) {
    const uint8_t* src = RowAddress(s, sy + j) + 4 * ptrdiff_t{sx};
    uint8_t* dst = RowAddress(d, y + j) + 4 * ptrdiff_t{x};
    int i = 0;
#if defined(__SSE2__)
    // Per byte s > key; a pixel is taken when any of its three colour bytes
    // is, and then only those three bytes are replaced.
    const __m128i above = _mm_set1_epi8(static_cast<char>(key + 1));
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= w; i += 4) {
      const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * ptrdiff_t{i}));
      const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * ptrdiff_t{i}));
      // The and with `colour` discards the result for the fourth byte, so its content in the
      // source cannot cause a pixel to be taken.
      const __m128i bytes = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(sv, above), sv), colour);
      // The comparison with zero is all ones where no colour byte passed; inverting it within
      // `colour` yields 0x00FFFFFF for a taken pixel and 0 for others. The destination's fourth
      // byte thus comes from dv.
      const __m128i take =
          _mm_and_si128(_mm_andnot_si128(_mm_cmpeq_epi32(bytes, zero), colour), colour);
      const __m128i out = _mm_or_si128(_mm_and_si128(take, sv), _mm_andnot_si128(take, dv));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * ptrdiff_t{i}), out);
    }
#endif
    for (; i < w; ++i) {
      const uint8_t* p = src + 4 * ptrdiff_t{i};
      // Three bytes are copied rather than four, which keeps the destination's fourth byte as the
      // vector loop does.
      if (p[0] > key || p[1] > key || p[2] > key) Copy3(dst + 4 * ptrdiff_t{i}, p);
    }
  }
}

// --- Masked copy -----------------------------------------------------------------

template <int kBytes>
void MaskedBits(Ebm& d, const Ebm& s, const Ebm& m, int sx, int sy, int mx, int my, int w, int h,
                int x, int y) {
  // A negative position would index the mask before the start of its row or above its first row.
  if (mx < 0 || my < 0) return;
  for (int j = 0; j < h; ++j) {
    const uint8_t* bits = RowAddress(m, my + j);
    const uint8_t* src = RowAddress(s, sy + j) + kBytes * ptrdiff_t{sx};
    uint8_t* dst = RowAddress(d, y + j) + kBytes * ptrdiff_t{x};
    for (int i = 0; i < w; ++i) {
      // The mask has one bit per pixel, counted from the start of its row: with mx = 3 and i = 6,
      // b is 9, which is byte 1 tested with kBitTable[1].
      const int b = mx + i;
      if ((bits[b >> 3] & kBitTable[b & 7]) != 0)
        std::memcpy(dst + kBytes * ptrdiff_t{i}, src + kBytes * ptrdiff_t{i}, kBytes);
    }
  }
}

void Masked8(RasterState&, Ebm& d, const Ebm& s, const Ebm& m, int sx, int sy, int mx, int my,
             int w, int h, int x, int y) {
  MaskedBits<1>(d, s, m, sx, sy, mx, my, w, h, x, y);
}
void Masked16(RasterState&, Ebm& d, const Ebm& s, const Ebm& m, int sx, int sy, int mx, int my,
              int w, int h, int x, int y) {
  MaskedBits<2>(d, s, m, sx, sy, mx, my, w, h, x, y);
}

// With the source as its own mask, its mask plane is read, 32 bits at a
// time where the bit position allows: a full word copies 32 pixels at once,
// an empty one skips them.
void Masked24(RasterState&, Ebm& d, const Ebm& s, const Ebm& m, int sx, int sy, int mx, int my,
              int w, int h, int x, int y) {
  // The objects' addresses are compared, so passing the same bitmap as source and mask is what
  // selects the mask plane. In that case the plane is read at sx, sy, and mx and my play no part.
  if (&m != &s) {
    MaskedBits<3>(d, s, m, sx, sy, mx, my, w, h, x, y);
    return;
  }
  // Without a mask plane nothing is copied; negative positions would read before the plane.
  if (s.mask == nullptr || sx < 0 || sy < 0) return;
  // Used below as the distance in bytes from one row of the mask plane to the next.
  const int32_t rowBytes = EbmRowWords(s.width);
  for (int j = 0; j < h; ++j) {
    const uint8_t* bits = s.mask + static_cast<ptrdiff_t>(sy + j) * rowBytes;
    const uint8_t* src = RowAddress(s, sy + j) + 3 * ptrdiff_t{sx};
    uint8_t* dst = RowAddress(d, y + j) + 3 * ptrdiff_t{x};
    int i = 0;
    while (i < w) {
      const int b = sx + i;
      // A word test needs b on a multiple of 32 and 32 pixels still to go. With sx = 20, pixels 0
      // to 11 are tested singly and the first word is read at i = 12, provided w is at least 44.
      if ((b & 31) == 0 && w - i >= 32) {
        const uint8_t* q = bits + (b >> 3);
        const uint32_t word =
            uint32_t{q[0]} << 24 | uint32_t{q[1]} << 16 | uint32_t{q[2]} << 8 | q[3];
        if (word == 0xFFFFFFFFu) {
          // 32 pixels of three bytes are 96 bytes.
          std::memcpy(dst + 3 * ptrdiff_t{i}, src + 3 * ptrdiff_t{i}, 96);
          i += 32;
          continue;
        }
        if (word == 0) {
          i += 32;
          continue;
        }
      }
      // Reached for unaligned positions, for the last pixels and for mixed words. After a mixed
      // word's first pixel b is off the boundary, so its other 31 bits are tested one at a time
      // too.
      if ((bits[b >> 3] & kBitTable[b & 7]) != 0)
        Copy3(dst + 3 * ptrdiff_t{i}, src + 3 * ptrdiff_t{i});
      ++i;
    }
  }
}

// --- Scaled copies -------------------------------------------------------------

// The palette an 8-bit bitmap draws with: its own, or, for a light record,
// `fallback` (the destination's for sources, the VideoEBM's for
// destinations).
const EbmPalette* PaletteOf(const Ebm& e, const EbmPalette* fallback) {
  // The result can be null, either as the fallback passed in or as the bitmap's own palette;
  // callers test for it.
  return (e.flags & kEbmLight) != 0 ? fallback : e.palette;
}
const EbmPalette* VideoPalette(const RasterState& rs) {
  const Screen* s = ScreenOf(rs);
  // A light video bitmap counts as having no palette, so its palette field is not read.
  if (s == nullptr || s->videoEbm == nullptr || (s->videoEbm->flags & kEbmLight) != 0) {
    return nullptr;
  }
  return s->videoEbm->palette;
}

// Walks the destination rectangle, clipped to the destination (and to
// `limit`, the background of blends), calling pixel(sourceRow, sourceX,
// destinationRow, x, y) for samples inside the source.
template <class Pixel>
void ScaledLoop(const Ebm& d, const Ebm& s, const ScaleParams& p, const Ebm* limit, Pixel pixel) {
  // These are offsets within the scaled rectangle, not destination coordinates: with p.x = -10 the
  // first ten columns fall off the left edge and x0 is 10.
  int x0 = std::max(0, -p.x), y0 = std::max(0, -p.y);
  // A destination 320 wide with p.x = 300 and p.width = 50 gives x1 = 20.
  int x1 = std::min<int>(p.width, d.width - p.x), y1 = std::min<int>(p.height, d.height - p.y);
  if (limit != nullptr) {
    // Blends read the background at destination coordinates, so the walk must end where the
    // background does.
    x1 = std::min<int>(x1, limit->width - p.x);
    y1 = std::min<int>(y1, limit->height - p.y);
  }
  if (x0 >= x1 || y0 >= y1) return;
  // Mirroring just reverses the direction of the walk; it still starts at p.sourceX and p.sourceY,
  // which the caller must place accordingly.
  const int64_t stepX = (p.flags & kScaleMirrorX) != 0 ? -int64_t{p.step} : p.step;
  const int64_t stepY = (p.flags & kScaleMirrorY) != 0 ? -int64_t{p.step} : p.step;
  // Negative sizes become 0, since the casts would otherwise make them huge and let the range
  // tests pass.
  const uint64_t sw = uint64_t(std::max<int>(s.width, 0)),
                 sh = uint64_t(std::max<int>(s.height, 0));
  // Source positions are fixed point with 16 fraction bits. A step of 0x8000 from 0 visits source
  // rows 0, 0, 1, 1 and so doubles the height. The rows clipped at the top are stepped over here,
  // so clipping does not shift the picture.
  int64_t fy = p.sourceY + stepY * y0;
  for (int j = y0; j < y1; ++j, fy += stepY) {
    // The shift rounds down, so a position just below 0 gives row -1, which the unsigned
    // comparison rejects along with rows past the end. Dividing by 65536 would have rounded it to
    // row 0.
    const int64_t row = fy >> 16;
    if (uint64_t(row) >= sh) continue;
    const uint8_t* src = RowAddress(s, int(row));
    uint8_t* dst = RowAddress(d, p.y + j);
    int64_t fx = p.sourceX + stepX * x0;
    for (int i = x0; i < x1; ++i, fx += stepX) {
      const int64_t column = fx >> 16;
      // Tested per sample, so a source rectangle that reaches outside the bitmap leaves those
      // destination pixels unchanged.
      if (uint64_t(column) < sw) pixel(src, int(column), dst, p.x + i, p.y + j);
    }
  }
}

void Scaled8(RasterState&, Ebm& d, const Ebm& s, const ScaleParams& p) {
  ScaledLoop(d, s, p, nullptr, [](const uint8_t* src, int sx, uint8_t* dst, int x, int) {
    // Index 0 is transparent in the scaled copies of 8-bit sources; other indexes are copied as
    // they are, without matching palettes.
    if (src[sx] != 0) dst[x] = src[sx];
  });
}

// Builds (or reuses) the brightened closest-colour remap for this source
// and destination palette; null when a palette or the square table is
// missing.
const uint8_t* BrightRemap(RasterState& rs, const Ebm& d, const Ebm& s, int brightness) {
  const Screen* screen = ScreenOf(rs);
  if (screen == nullptr || screen->squareTable == nullptr) return nullptr;
  const EbmPalette* target = PaletteOf(d, VideoPalette(rs));
  // A light source has no palette of its own and is taken to use the target's.
  const EbmPalette* source = PaletteOf(s, target);
  if (target == nullptr || source == nullptr) return nullptr;
  RasterCaches::ScaledRemap& c = rs.caches.scaledRemap;
  // A shift outside 0..7 would move indexes out of the byte (or be
  // undefined): such a screen gets none.
  const uint8_t rawShift = static_cast<uint8_t>(screen->planeShift);
  const int shift = rawShift > 7 ? 0 : rawShift;
  // Snapshots of the colours are compared instead of palette pointers, so a palette edited in
  // place also causes a rebuild.
  uint8_t src[256][3], dst[256][3];
  const int sourceCount = PaletteSnapshot(source, src);
  const int targetCount = PaletteSnapshot(target, dst);
  if (c.valid && c.brightness == brightness && c.planeShift == shift &&
      c.sourceCount == sourceCount && c.targetCount == targetCount &&
      std::memcmp(c.source, src, size_t(sourceCount) * 3) == 0 &&
      std::memcmp(c.target, dst, size_t(targetCount) * 3) == 0) {
    return c.table;
  }
  const uint32_t* square = screen->squareTable;
  // With brightness from -255 to 255 and a byte value, the index into kSaturation runs from 1 to
  // 766. Brightness 40 and value 230 read entry 526.
  const uint8_t* bright = kSaturation.data() + 256 + brightness;
  // Source indexes from sourceCount up, and index 0, keep the value 0.
  std::memset(c.table, 0, sizeof c.table);
  for (int i = 1; i < sourceCount; ++i) {
    const int r = bright[src[i][0]], g = bright[src[i][1]], b = bright[src[i][2]];
    int best = 0;
    uint32_t bestDistance = UINT32_MAX;
    // The search leaves out target index 0. If the target has no other entry, best stays 0.
    for (int k = 1; k < targetCount; ++k) {
      const uint32_t distance = square[std::abs(r - dst[k][0])] + square[std::abs(g - dst[k][1])] +
                                square[std::abs(b - dst[k][2])];
      // The strict comparison gives ties to the lowest index; an exact match ends the search, as
      // nothing can be closer.
      if (distance < bestDistance) {
        bestDistance = distance;
        best = k;
        if (distance == 0) break;
      }
    }
    // A best index of 3 with a shift of 4 is stored as 48; bits pushed out of the byte are dropped
    // by the cast.
    c.table[i] = static_cast<uint8_t>(best << shift);
  }
  // The key is recorded once the table is complete. The arrays are saved whole, but the test above
  // looks only at the first `count` entries.
  c.valid = true;
  c.brightness = brightness;
  c.planeShift = shift;
  c.sourceCount = sourceCount;
  c.targetCount = targetCount;
  std::memcpy(c.source, src, sizeof src);
  std::memcpy(c.target, dst, sizeof dst);
  return c.table;
}

// The table builders add this value to a pointer into kSaturation, so callers must pass brightness
// through here to stay within the 1 to 766 range.
inline int Brightness(int b) { return ClampInt(b, -255, 255); }

void ScaledBright8(RasterState& rs, Ebm& d, const Ebm& s, const ScaleParams& p) {
  const uint8_t* remap = BrightRemap(rs, d, s, Brightness(p.brightness));
  if (remap == nullptr) return;
  ScaledLoop(d, s, p, nullptr, [remap](const uint8_t* src, int sx, uint8_t* dst, int x, int) {
    // Transparency is decided on the source index before the remap, so a visible pixel is written
    // even when its remapped value is 0.
    if (src[sx] != 0) dst[x] = remap[src[sx]];
  });
}

// Shared by the plain and the brightened copy, which differ just in the table they pass; it must
// hold 256 two-byte entries.
void Scaled8To16With(const Ebm& d, const Ebm& s, const ScaleParams& p, const uint8_t* table) {
  ScaledLoop(d, s, p, nullptr, [table](const uint8_t* src, int sx, uint8_t* dst, int x, int) {
    if (src[sx] != 0) std::memcpy(dst + 2 * ptrdiff_t{x}, table + 2 * ptrdiff_t{src[sx]}, 2);
  });
}
// The three-byte counterpart, for a table of 256 triples.
void Scaled8To24With(const Ebm& d, const Ebm& s, const ScaleParams& p, const uint8_t* table) {
  ScaledLoop(d, s, p, nullptr, [table](const uint8_t* src, int sx, uint8_t* dst, int x, int) {
    if (src[sx] != 0) Copy3(dst + 3 * ptrdiff_t{x}, table + 3 * ptrdiff_t{src[sx]});
  });
}

void Scaled8To16(RasterState& rs, Ebm& d, const Ebm& s, const ScaleParams& p) {
  if (const uint8_t* t = ColourTable(rs, s, 512)) Scaled8To16With(d, s, p, t);
}
void Scaled8To24(RasterState& rs, Ebm& d, const Ebm& s, const ScaleParams& p) {
  if (const uint8_t* t = ColourTable(rs, s, 768)) Scaled8To24With(d, s, p, t);
}

// The source's palette, brightened, in the 16-bit layout (bits outside the
// channels set, as in the colour tables); cached by brightness and palette.
const uint8_t* Bright16Table(RasterState& rs, const Ebm& s, int brightness) {
  // A deeper destination has no palette to lend, so a light source falls back on the video
  // bitmap's.
  const EbmPalette* palette = PaletteOf(s, VideoPalette(rs));
  if (palette == nullptr) return nullptr;
  RasterCaches::Bright16& c = rs.caches.bright16;
  uint8_t src[256][3];
  const int count = PaletteSnapshot(palette, src);
  if (!(c.valid && c.brightness == brightness && c.count == count &&
        std::memcmp(c.source, src, size_t(count) * 3) == 0)) {
    const Layout16 l = ScreenLayout16(rs);
    const uint32_t unused = 0xFFFF & ~l.channels();
    const uint8_t* bright = kSaturation.data() + 256 + brightness;
    std::memset(c.table, 0, sizeof c.table);
    for (int i = 0; i < count; ++i) {
      // Each brightened channel keeps its top bits: for a five-bit channel, 200 >> 3 gives 25,
      // which put moves to the channel's place in the word.
      c.table[i] =
          static_cast<uint16_t>(l.red.put(bright[src[i][0]] >> (8 - l.red.bits)) |
                                l.green.put(bright[src[i][1]] >> (8 - l.green.bits)) |
                                l.blue.put(bright[src[i][2]] >> (8 - l.blue.bits)) | unused);
    }
    c.valid = true;
    c.brightness = brightness;
    c.count = count;
    std::memcpy(c.source, src, sizeof src);
  }
  // The pointer leads into the cache, so its contents change when a later call asks for another
  // brightness or palette.
  return reinterpret_cast<const uint8_t*>(c.table);
}

// The same as three bytes at the screen's byte positions.
const uint8_t* Bright24Table(RasterState& rs, const Ebm& s, int brightness) {
  const EbmPalette* palette = PaletteOf(s, VideoPalette(rs));
  if (palette == nullptr) return nullptr;
  RasterCaches::Bright24& c = rs.caches.bright24;
  uint8_t src[256][3];
  const int count = PaletteSnapshot(palette, src);
  if (!(c.valid && c.brightness == brightness && c.count == count &&
        std::memcmp(c.source, src, size_t(count) * 3) == 0)) {
    const Bytes24 b = ScreenBytes24(rs);
    const uint8_t* bright = kSaturation.data() + 256 + brightness;
    std::memset(c.table, 0, sizeof c.table);
    for (int i = 0; i < count; ++i) {
      // The layout gives each colour's byte offset in the triple: with b.red = 2, the red of entry
      // 5 goes to byte 3 * 5 + 2 = 17.
      c.table[3 * i + b.red] = bright[src[i][0]];
      c.table[3 * i + b.green] = bright[src[i][1]];
      c.table[3 * i + b.blue] = bright[src[i][2]];
    }
    c.valid = true;
    c.brightness = brightness;
    c.count = count;
    std::memcpy(c.source, src, sizeof src);
  }
  return c.table;
}

void ScaledBright8To16(RasterState& rs, Ebm& d, const Ebm& s, const ScaleParams& p) {
  if (const uint8_t* t = Bright16Table(rs, s, Brightness(p.brightness)))
    Scaled8To16With(d, s, p, t);
}
void ScaledBright8To24(RasterState& rs, Ebm& d, const Ebm& s, const ScaleParams& p) {
  if (const uint8_t* t = Bright24Table(rs, s, Brightness(p.brightness)))
    Scaled8To24With(d, s, p, t);
}

void Scaled16(RasterState&, Ebm& d, const Ebm& s, const ScaleParams& p) {
  ScaledLoop(d, s, p, nullptr, [](const uint8_t* src, int sx, uint8_t* dst, int x, int) {
    const uint16_t v = Load16(src + 2 * ptrdiff_t{sx});
    // A word of 0 is transparent here, in place of index 0.
    if (v != 0) Store16(dst + 2 * ptrdiff_t{x}, v);
  });
}
void Scaled24(RasterState&, Ebm& d, const Ebm& s, const ScaleParams& p) {
  ScaledLoop(d, s, p, nullptr, [](const uint8_t* src, int sx, uint8_t* dst, int x, int) {
    const uint8_t* q = src + 3 * ptrdiff_t{sx};
    // A pixel is transparent when all three of its bytes are 0; one nonzero byte is enough to copy
    // it.
    if ((q[0] | q[1] | q[2]) != 0) Copy3(dst + 3 * ptrdiff_t{x}, q);
  });
}

// --- Scaled blend --------------------------------------------------------------

const RasterCaches::Blend& BlendTables(RasterState& rs, int level) {
  RasterCaches::Blend& c = rs.caches.blend;
  level = ClampInt(level, 0, 255);
  // The level is the whole key. A fresh cache must hold a level outside 0 to 255, or the first
  // call with that level would use tables that were not built.
  if (c.level != level) {
    for (int i = 0; i < 256; ++i) {
      // At level 128, front[200] is 25600 >> 8 = 100 and back[200] is 25400 >> 8 = 99. The weights
      // add up to 255 and the division is by 256, so two values of 255 give at most 254 and the
      // sum of shares fits a byte.
      c.front[i] = static_cast<uint8_t>((level * i) >> 8);
      c.back[i] = static_cast<uint8_t>(((255 - level) * i) >> 8);
    }
    c.level = level;
  }
  return c;
}

// The source's share of each colour is the same for every pixel of an
// index, so it is packed once per call; the channels' two shares never sum
// past the channel's width, so the packed shares add without carries.
void ScaledBlend8To16(RasterState& rs, Ebm& d, const Ebm& s, const Ebm& bg, const ScaleParams& p,
                      int level) {
  const uint8_t* t = ColourTable(rs, s, 512);
  if (t == nullptr) return;
  const RasterCaches::Blend& b = BlendTables(rs, level);
  const Layout16 l = ScreenLayout16(rs);
  const uint32_t unused = 0xFFFF & ~l.channels();
  uint32_t front[256];
  for (int i = 0; i < 256; ++i) {
    const uint32_t word = Load16(t + 2 * ptrdiff_t{i});
    // Bits outside the channels come from the table word and are left out of the background's
    // part, so they enter the sum once.
    front[i] = (word & unused) | l.red.put(b.front[l.red.get(word)]) |
               l.green.put(b.front[l.green.get(word)]) | l.blue.put(b.front[l.blue.get(word)]);
  }
  ScaledLoop(d, s, p, &bg, [&](const uint8_t* src, int sx, uint8_t* dst, int x, int y) {
    const uint8_t index = src[sx];
    if (index == 0) return;
    // ScaledLoop was given bg as its limit, so x and y lie within it.
    const uint32_t back = Load16(RowAddress(bg, y) + 2 * ptrdiff_t{x});
    // With level 128 and a five-bit channel at 31 on both sides, the shares are 15 and 15; their
    // sum of 30 still fits in five bits.
    Store16(dst + 2 * ptrdiff_t{x}, front[index] + (l.red.put(b.back[l.red.get(back)]) |
                                                    l.green.put(b.back[l.green.get(back)]) |
                                                    l.blue.put(b.back[l.blue.get(back)])));
  });
}

void ScaledBlend8To24(RasterState& rs, Ebm& d, const Ebm& s, const Ebm& bg, const ScaleParams& p,
                      int level) {
  const uint8_t* t = ColourTable(rs, s, 768);
  if (t == nullptr) return;
  const RasterCaches::Blend& b = BlendTables(rs, level);
  uint8_t front[256][3];
  for (int i = 0; i < 256; ++i) {
    // The blend works on bytes whatever colour they carry, so the screen's byte order does not
    // matter here.
    for (int k = 0; k < 3; ++k) front[i][k] = b.front[t[3 * i + k]];
  }
  ScaledLoop(d, s, p, &bg, [&](const uint8_t* src, int sx, uint8_t* dst, int x, int y) {
    const uint8_t index = src[sx];
    if (index == 0) return;
    // Each background byte is read before the byte at the same place in the destination is
    // written, so bg may be the destination itself.
    const uint8_t* back = RowAddress(bg, y) + 3 * ptrdiff_t{x};
    uint8_t* out = dst + 3 * ptrdiff_t{x};
    out[0] = static_cast<uint8_t>(front[index][0] + b.back[back[0]]);
    out[1] = static_cast<uint8_t>(front[index][1] + b.back[back[1]]);
    out[2] = static_cast<uint8_t>(front[index][2] + b.back[back[2]]);
  });
}

}  // namespace

// --- Cross-fade and mosaic ------------------------------------------------------

void CrossFade24(RasterState& rs, Ebm& d, const Ebm& first, int firstX, int firstY,
                 const Ebm& second, int secondX, int secondY, int x, int y, int width, int height,
                 int level) {
  RasterCaches::Fade& c = rs.caches.fade;
  level = ClampInt(level, 0, 255);
  if (c.level != level) {
    for (int i = 0; i < 256; ++i) {
      // Shifting by 7 instead of 8 keeps one more bit in each share until the final halving.
      // Entries reach 65025 >> 7 = 508, which needs 16 bits.
      c.front[i] = static_cast<uint16_t>((level * i) >> 7);
      c.back[i] = static_cast<uint16_t>(((255 - level) * i) >> 7);
    }
    c.level = level;
  }
  // A row is treated as 3 * width independent bytes. Nothing is clipped here, so the rectangle
  // must lie inside all three bitmaps.
  const int bytes = 3 * width;
  for (int j = 0; j < height; ++j) {
    const uint8_t* a = RowAddress(first, firstY + j) + 3 * ptrdiff_t{firstX};
    const uint8_t* b = RowAddress(second, secondY + j) + 3 * ptrdiff_t{secondX};
    uint8_t* o = RowAddress(d, y + j) + 3 * ptrdiff_t{x};
    for (int i = 0; i < bytes; ++i)
      o[i] = static_cast<uint8_t>((c.front[a[i]] + c.back[b[i]]) >> 1);
  }
}

void Mosaic8(RasterState& rs, Ebm& d, const Ebm& s, int x, int y, int width, int height,
             int cellWidth, int cellHeight) {
  // A cell size below 1 would keep the loops from advancing.
  if (cellWidth < 1 || cellHeight < 1) return;
  const EbmPalette* palette = PaletteOf(s, VideoPalette(rs));
  if (palette == nullptr) return;
  // Indexes past the palette's count are never the darkest unless all are.
  uint16_t brightness[256];
  // The real sums below stay far under this value: three seven-bit parts add up to 381 at most.
  std::fill(std::begin(brightness), std::end(brightness), uint16_t{0x7FFF});
  const int count = std::min(palette->count(), 256);
  for (int i = 0; i < count; ++i) {
    const EbmPaletteEntry& e = palette->entries()[i];
    // The shift keeps the top seven bits of a 32-bit colour component, so full intensity counts as
    // 127.
    brightness[i] = static_cast<uint16_t>((e.red >> 25) + (e.green >> 25) + (e.blue >> 25));
  }
  // The same coordinates apply to source and destination, hence one clip against both. The cells
  // are laid out from the clipped corner: with x = -3 the first one starts at column 0 and has
  // full width.
  const int64_t left = std::max(x, 0), top = std::max(y, 0);
  // The sums are formed in 64 bits, so x + width cannot overflow.
  const int64_t right = std::min<int64_t>({int64_t{x} + width, s.width, d.width});
  const int64_t bottom = std::min<int64_t>({int64_t{y} + height, s.height, d.height});
  for (int64_t cy = top; cy < bottom; cy += cellHeight) {
    const int64_t cellBottom = std::min(cy + cellHeight, bottom);
    for (int64_t cx = left; cx < right; cx += cellWidth) {
      const int64_t cellRight = std::min(cx + cellWidth, right);
      // The cell's top-left pixel is the first candidate.
      uint8_t darkest = RowAddress(s, int(cy))[cx];
      for (int64_t j = cy; j < cellBottom; ++j) {
        const uint8_t* row = RowAddress(s, int(j));
        for (int64_t i = cx; i < cellRight; ++i) {
          // Among equally dark indexes the first one met, row by row, is kept.
          if (brightness[row[i]] < brightness[darkest]) darkest = row[i];
        }
      }
      // The cell is filled after it has been read completely, and cells do not overlap, so source
      // and destination may be the same bitmap.
      for (int64_t j = cy; j < cellBottom; ++j) {
        std::memset(RowAddress(d, int(j)) + cx, darkest, size_t(cellRight - cx));
      }
    }
  }
}

// --- Tables ------------------------------------------------------------------------

const WorkerTable<BlockCopyFn> kBlockCopyWorkers =
    Table<BlockCopyFn>({{kBlit8, BlockCopySame<1>},
                        {kBlit8To16, BlockCopy8To16},
                        {kBlit8To24, BlockCopy8To24},
                        {kBlit8To32, BlockCopy8To32},
                        {kBlit16, BlockCopySame<2>},
                        {kBlit24, BlockCopySame<3>},
                        {kBlit32, BlockCopySame<4>}});
// Unlike the block copies, this table has no entry for kBlit8To32.
const WorkerTable<KeyedCopyFn> kKeyedCopyWorkers = Table<KeyedCopyFn>({{kBlit8, Keyed8},
                                                                       {kBlit8To16, Keyed8To16},
                                                                       {kBlit8To24, Keyed8To24},
                                                                       {kBlit16, Keyed16},
                                                                       {kBlit24, Keyed24},
                                                                       {kBlit32, Keyed32}});
// Masked copies are listed for equal depths alone, at 8, 16 and 24 bits.
const WorkerTable<MaskedCopyFn> kMaskedCopyWorkers =
    Table<MaskedCopyFn>({{kBlit8, Masked8}, {kBlit16, Masked16}, {kBlit24, Masked24}});
const WorkerTable<ScaledCopyFn> kScaledCopyWorkers = Table<ScaledCopyFn>({{kBlit8, Scaled8},
                                                                          {kBlit8To16, Scaled8To16},
                                                                          {kBlit8To24, Scaled8To24},
                                                                          {kBlit16, Scaled16},
                                                                          {kBlit24, Scaled24}});
// The 16- and 24-bit sources use the plain scaled copies, which do not read p.brightness.
const WorkerTable<ScaledCopyFn> kScaledBrightWorkers =
    Table<ScaledCopyFn>({{kBlit8, ScaledBright8},
                         {kBlit8To16, ScaledBright8To16},
                         {kBlit8To24, ScaledBright8To24},
                         {kBlit16, Scaled16},
                         {kBlit24, Scaled24}});
// Blends are listed for 8-bit sources alone, since the workers precompute the source's share per
// index.
const WorkerTable<ScaledBlendFn> kScaledBlendWorkers =
    Table<ScaledBlendFn>({{kBlit8To16, ScaledBlend8To16}, {kBlit8To24, ScaledBlend8To24}});

}  // namespace gfx2d
