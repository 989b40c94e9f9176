#pragma once
// Picture files: IFF ILBM pictures, packed ("PACK") and raw bitmap files,
// TGA and JPEG pictures read into EBMs, and the JPEG and TGA writers.
//
// Every reader works over the whole file in memory (a byte span) and has a
// thin wrapper that loads the file by name through the file layer. Readers never read outside the
// span: every size, offset, count and run length is checked, and a damaged
// or unsupported file gives null with nothing left allocated. The one
// exception is kept from the packed-file format: a chain whose next record
// would start past the end of the file, and an ILBM picture index that was
// not asked for in order, end the program through FatalExit(kExitBadEbm),
// whose text is the shell's ("Error opening an EBM").
//
// Request flags are the EBM flag word (ebm.h) plus the two bits below.
// Results are memory bitmaps unless the request is device-backed; then the
// decoded picture is copied into a new device bitmap of the requested kind
// (EbmNew through the device seam, which fails without a device).
//
// Main thread only.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gfx2d/ebm.h"

namespace gfx2d {

// Keep the depth a packed file stores instead of the requested one; any
// depth flag in an EbmLoadImage request adds it.
inline constexpr uint32_t kEbmStoredDepth = 0x8000000;
// An 8-bit result is matched to the screen's palette (VideoEBM).
inline constexpr uint32_t kEbmRemapToScreen = 0x80;

// The exit code of a broken chain or picture index.
inline constexpr int kExitBadEbm = 18;

// Reads a whole file through the file layer (catalog archives first, then
// the disk; names use backslashes). False when it is missing or empty.
bool LoadPictureFile(std::string_view name, std::vector<uint8_t>& bytes);

// Writes a whole disk file through the file layer, by way of a temporary
// name and a rename, so a failed write never leaves half a file. False on
// failure.
bool SavePictureFile(std::string_view name, std::span<const uint8_t> bytes);

// --- Loading by kind -------------------------------------------------------

// Loads "name.jpg" / "name.tga" (by extension, case-insensitively; without
// one, "name.jpg" and then "name.tga") and turns the picture into the kind
// the flags ask for: its depth (converted with ConvertEbmDepth and then to
// the device layout) and memory or device backing. Null when no picture
// could be read or converted.
Ebm* EbmLoadImage(EbmContext& ctx, uint32_t flags, std::string_view name);

// JPEG: a 24-bit chunky memory bitmap (flags kEbm24Bit | kEbmNoMask |
// kEbmChunky), bytes blue, green, red. Grey pictures give three equal bytes;
// CMYK pictures (stored inverted, as most writers do) are converted to
// colour. Null for anything the decoder refuses, including pictures wider or
// taller than a bitmap can be.
Ebm* DecodeJpeg(EbmContext& ctx, uint32_t flags, std::span<const uint8_t> file);
Ebm* ReadJPEG(EbmContext& ctx, uint32_t flags, std::string_view name);

// TGA: true-colour pictures (types 2 and 10) of 16, 24 or 32 bits, and
// grey ones (types 3 and 11) when `flags` is not 0, plain or run-length,
// either origin. Result: a chunky memory bitmap, 32-bit (bytes blue, green,
// red, alpha) for a 32-bit picture, else 24-bit. Null for a colour map,
// another type or depth, alpha bits other than 0 or 8, or short data.
Ebm* DecodeTga(EbmContext& ctx, std::span<const uint8_t> file, uint32_t flags);
Ebm* ReadTGA(EbmContext& ctx, std::string_view name, uint32_t flags);

// IFF ILBM ("FORM", or a "LIST" whose pictures become a chain), packed
// ("PACK") or raw bitmap files; `name` becomes the bitmap's name (not for a
// light bitmap). Null when the file cannot be read as the request asks.
Ebm* DecodeIlbm(EbmContext& ctx, std::span<const uint8_t> file, uint32_t flags,
                std::string_view name);
Ebm* LoadILBM(EbmContext& ctx, std::string_view name, uint32_t flags);

// --- IFF chunks --------------------------------------------------------------

// A picture file being searched chunk by chunk, with the picture
// IffFindChunk remembers.
struct IffFile {
  std::span<const uint8_t> bytes;
  size_t position = 0;
  int rememberedIndex = 0;
  size_t rememberedPosition = 0;
};

// Finds the chunk `tag` of picture `index` (0 the first): index 0 searches
// from the start; index 1, and each index one above the remembered one,
// first finds that picture's "BMHD". Returns the chunk's size with the file
// at its data (a size of 0 and the end of the file look alike, as they
// always have), or 0 when the tag does not follow. Any other index is
// fatal (kExitBadEbm).
uint32_t IffFindChunk(const char tag[4], IffFile& file, int index);

// --- Writers -----------------------------------------------------------------

// JPEG of the whole bitmap, quality 100 with 2 x 2 chroma subsampling. A
// bitmap that is not 24-bit is first converted into a 24-bit copy. Rows are
// taken `pitch` apart, so widths that are not a multiple of 16 come out
// straight. False when the bitmap cannot be converted, locked or coded.
bool EncodeJpeg(EbmContext& ctx, Ebm* bitmap, std::vector<uint8_t>& out);
// 1 when the file was written, else 0.
int WriteJPEG(EbmContext& ctx, std::string_view name, Ebm* bitmap);

// TGA of a device bitmap: colour-mapped for 8 bits or fewer, true colour
// otherwise (16-bit pixels converted to X1R5G5B5 on the way), top row first.
// 0 for a memory bitmap (which has no surface to lock) or a failed lock or
// write; else 1.
int WriteTGA(EbmContext& ctx, std::string_view name, Ebm* bitmap);

}  // namespace gfx2d
