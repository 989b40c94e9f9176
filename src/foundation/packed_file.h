#pragma once
// Packed files: a seed byte, then a gzip member (RFC 1952 layout, deflate
// data) whose every byte is XORed with seed ^ kPackedFileKey. Type tables,
// bodies, shaders and effect tables ship in this form.
//
//   offset 0   seed
//   offset 1   magic 1F 8B (or 1F 9E), method 8, flags, mtime(4), xfl, os
//              [extra: u16le length + bytes]  flags 0x04
//              [name, zero-terminated]        flags 0x08
//              [comment, zero-terminated]     flags 0x10
//              deflate data
//              CRC-32 (u32le), ISIZE (u32le) = the last four bytes
// Flags 0x02 (header CRC), 0x20 (encrypted) and 0xC0 are refused.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// Why a packed file was refused.
enum class PackedError {
  None,
  Open,      // the file could not be opened or read
  TooShort,  // shorter than a member header and trailer
  Magic,     // not 1F 8B / 1F 9E
  Method,    // compression method other than 8
  Flags,     // a refused flag bit
  Header,    // extra field, name or comment runs past the file
  Size,      // the stored size is larger than the data could ever hold
  Memory,    // no memory for the output
  Data,      // damaged deflate data, or input ended before the last block
  Length,    // the data does not decode to exactly the stored size
  Checksum,  // CRC-32 of the output differs from the trailer's
};

const char* PackedErrorText(PackedError error);

// Decodes a packed file held whole in memory into `out` (resized to the
// stored size). Every failure leaves `out` empty.
PackedError DecodePackedFile(std::span<const uint8_t> file, std::vector<uint8_t>& out);

// Decodes one PKZIP local file entry held whole in memory (plain bytes,
// already descrambled), little-endian:
//
//   offset 0   signature 50 4B 03 04 (0x04034B50)
//          4   version needed (u16), flags (u16), method (u16: 0 stored,
//              8 deflate), time (u16), date (u16)
//         14   CRC-32, compressed size, uncompressed size (u32 each)
//         26   name length (u16), extra length (u16)
//         30   name, extra field, then the data
//
// An entry with flag bit 0 (encrypted) is refused. With flag bit 3 the
// sizes and CRC follow the data (a data descriptor, with or without its
// signature 50 4B 07 08); such an entry must be deflated, since nothing
// else tells where stored data ends. The data must decode to exactly the
// uncompressed size and match the CRC. `name` (when given) receives the
// entry's name. Every failure leaves `out` empty.
PackedError DecodeZipLocalEntry(std::span<const uint8_t> entry, std::vector<uint8_t>& out,
                                std::string* name = nullptr);

// Reads `name` through the file layer (so it may come from an archive) and
// decodes it into a new counted buffer of exactly the stored size; sets
// LoadFileSize() and LoadFileLastSize() to that size. nullptr on any
// failure, with the reason in `error` when given; a buffer is never
// returned partly filled. Like LoadFile's, the buffer holds one hidden zero
// byte after the data, and the caller frees it with MemFree.
void* LoadPackedFile(std::string_view name, PackedError* error = nullptr);

}  // namespace foundation
