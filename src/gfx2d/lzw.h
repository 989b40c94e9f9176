#pragma once
// The LZW streams that carry the pixels of packed bitmap files: the tag
// "42", then length-prefixed sub-blocks (1..255 bytes) of variable-width
// codes packed least significant bit first, with clear and end codes, as in
// GIF pictures. The coded bytes are the bitmap's rows, `rowBytes` each,
// without gaps.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace foundation {
struct FileHandle;
}

namespace gfx2d {

// The destination of a decode: `height` rows of `rowBytes` bytes, `pitch`
// bytes apart.
struct LzwRows {
  uint8_t* pixels;
  size_t rowBytes;
  size_t pitch;
  size_t height;
};

// Decodes `stream` (starting at the tag) into `rows`, with codes starting at
// `initialSize` + 1 bits (8 for packed bitmaps; 2..8 accepted). Returns the
// stream bytes consumed, from the tag to the end of the last sub-block read;
// 0 when the tag is missing or the initial size is unusable, the rows then
// untouched. A stream that ends early, or holds codes that cannot occur,
// fills the rest of the rows with zeros; nothing outside `stream` or `rows`
// is ever touched.
size_t UnpackLzwBitmap(const LzwRows& rows, int initialSize, std::span<const uint8_t> stream);

// Encodes the rows into a stream (tag included) that UnpackLzwBitmap reads
// back. Returns false for an unusable initial size, or a byte that does not
// fit in `initialSize` bits.
bool PackLzwBitmap(const LzwRows& rows, int initialSize, std::vector<uint8_t>& out);

// The same stream written into an open file (the tag first). 1, or 0 for an
// unusable initial size, a byte too wide, or a write the file refused (the
// file then holds what was written before).
int PackLzwBitmap(const LzwRows& rows, int initialSize, foundation::FileHandle* file);

}  // namespace gfx2d
