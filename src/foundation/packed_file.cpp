/*
 * Decodes two kinds of compressed input held in memory: a scrambled gzip-style member and a single
 * ZIP local entry. The packed path removes the XOR scrambling, checks the header, inflates into a
 * buffer sized from the stored length and compares the CRC-32; DecodePackedFile and LoadPackedFile
 * share these steps and differ in where the result lives. The ZIP path checks its own header and
 * grows its output as it inflates, since an entry may give its sizes after the data. Sizes are
 * bounded before they are used to allocate, and each failure is reported as a PackedError.
 */
#include "foundation/packed_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/archive_keys.h"
#include "foundation/byte_reader.h"
#include "foundation/file.h"
#include "foundation/memory.h"

namespace foundation {
namespace {

constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
// Refusing these bits leaves extra field, name and comment as the optional parts ParseMember has
// to step over.
constexpr uint8_t kFlagsRefused = 0x20 | 0xC0 | kFlagHeaderCrc;
// CRC-32, then uncompressed size, four little-endian bytes each.
constexpr size_t kTrailerBytes = 8;
// DEFLATE never expands a byte of input into more than 1032 bytes of
// output (258-byte matches in under two bits); a larger stored size is a
// lie, refused before it can size an allocation.
constexpr uint64_t kMaxDeflateRatio = 1032;

// What the member header says, once checked.
struct Member {
  size_t dataOffset = 0;  // first deflate byte in the descrambled member
  uint32_t storedSize = 0;
};

bool SkipZeroTerminated(ByteReader& in, const char* field) {
  // Ends at the zero byte or when the reader fails, so a missing terminator cannot loop forever.
  while (in.ok()) {
    if (in.u8(field) == 0) return true;
  }
  return false;
}

PackedError ParseMember(std::span<const uint8_t> member, Member& out) {
  // Ten fixed header bytes and the trailer make 18; the reads from the end below rely on this
  // minimum.
  if (member.size() < 10 + kTrailerBytes) return PackedError::TooShort;
  ByteReader in(member);
  uint8_t id1 = in.u8("magic");
  uint8_t id2 = in.u8("magic");
  // Either second byte is accepted, and both lead to the same parsing.
  if (id1 != 0x1F || (id2 != 0x8B && id2 != 0x9E)) return PackedError::Magic;
  uint8_t method = in.u8("method");
  uint8_t flags = in.u8("flags");
  if (flags & kFlagsRefused) return PackedError::Flags;
  if (method != 8) return PackedError::Method;
  in.skip(6, "mtime, xfl, os");
  if (flags & kFlagExtra) {
    uint16_t length = in.le16("extra length");
    in.skip(length, "extra field");
  }
  if (flags & kFlagName) SkipZeroTerminated(in, "name");
  if (flags & kFlagComment) SkipZeroTerminated(in, "comment");
  // The reads above are not tested one by one; this check answers for them and makes sure the
  // trailer still fits.
  if (!in.ok() || in.remaining() < kTrailerBytes) return PackedError::Header;
  out.dataOffset = in.offset();
  // Taken from the last four bytes of the member, because where the deflate stream ends is not
  // known until it is inflated.
  const uint8_t* end = member.data() + member.size() - 4;
  out.storedSize =
      uint32_t{end[0]} | uint32_t{end[1]} << 8 | uint32_t{end[2]} << 16 | uint32_t{end[3]} << 24;
  // Cannot go below zero, since at least the trailer remains after the header.
  uint64_t deflateBytes = member.size() - out.dataOffset - kTrailerBytes;
  // The first bound keeps storedSize + 1 within a signed 32-bit value. The second ties the claim
  // to the input: 10 deflate bytes allow at most 10320 bytes of output.
  if (out.storedSize > std::numeric_limits<int32_t>::max() - 1 ||
      out.storedSize > deflateBytes * kMaxDeflateRatio) {
    return PackedError::Size;
  }
  return PackedError::None;
}

// Inflates into `dst`, which has room for storedSize + 1 bytes: the spare
// byte is what shows a stream that decodes to more than it claims.
PackedError Inflate(std::span<const uint8_t> member, const Member& m, uint8_t* dst) {
  z_stream z{};
  // Negative window bits select raw deflate, without a zlib header or checksum; the caller has
  // already stepped over the gzip header.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return PackedError::Memory;
  z.next_in = const_cast<Bytef*>(member.data() + m.dataOffset);
  // The trailer is included in the input; inflate stops at the end of its stream, and total_in
  // then tells where the trailer begins.
  z.avail_in = static_cast<uInt>(member.size() - m.dataOffset);
  z.next_out = dst;
  z.avail_out = static_cast<uInt>(m.storedSize) + 1;
  int status = inflate(&z, Z_FINISH);
  uint64_t produced = z.total_out;
  size_t consumed = z.total_in;
  inflateEnd(&z);
  // With a stored size of 100 the buffer holds 101 bytes. A stream that fills all of them without
  // ending is too long, while one that stops with room left is damaged or cut short.
  if (status != Z_STREAM_END) return z.avail_out == 0 ? PackedError::Length : PackedError::Data;
  // Catches a shorter stream, and also one that ends exactly on the spare byte.
  if (produced != m.storedSize) return PackedError::Length;
  size_t trailer = m.dataOffset + consumed;
  // Guards the CRC read below: a stream that ran on into the trailer leaves fewer than eight
  // bytes.
  if (member.size() - trailer < kTrailerBytes) return PackedError::Data;
  const uint8_t* t = member.data() + trailer;
  uint32_t storedCrc =
      uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24;
  uLong crc = crc32(0L, Z_NULL, 0);
  // crc32 takes a 32-bit length; the size is below 2 GB.
  crc = crc32(crc, dst, static_cast<uInt>(m.storedSize));
  if (crc != storedCrc) return PackedError::Checksum;
  return PackedError::None;
}

// The member with the scrambling removed.
std::vector<uint8_t> Descramble(std::span<const uint8_t> file) {
  // The first byte carries the key in masked form and is not part of the member. The input must
  // not be empty, which both callers check beforehand.
  uint8_t key = file[0] ^ kPackedFileKey;
  std::vector<uint8_t> member(file.begin() + 1, file.end());
  for (uint8_t& b : member) b ^= key;
  return member;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

constexpr uint32_t kZipLocalSignature = 0x04034B50;
constexpr uint32_t kZipDescriptorSignature = 0x08074B50;
constexpr size_t kZipHeaderBytes = 30;
constexpr uint16_t kZipEncrypted = 0x0001;
constexpr uint16_t kZipDescriptor = 0x0008;

// Raw inflate of `data` into `out` until the stream ends, never past
// `limit` bytes; the compressed bytes taken go to `consumed`.
PackedError InflateAll(std::span<const uint8_t> data, uint64_t limit, std::vector<uint8_t>& out,
                       size_t& consumed) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return PackedError::Memory;
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
  int status = Z_OK;
  while (status == Z_OK) {
    const size_t have = out.size();
    if (have > limit) break;
    // Grows by at most 1 MiB at a time, so memory follows the real output and not a claimed size.
    // The total may reach limit + 1: with a limit of 100 the first step is 101 bytes, and filling
    // the last one proves the stream too long.
    const size_t grow = static_cast<size_t>(std::min<uint64_t>(limit + 1 - have, 1 << 20));
    out.resize(have + grow);
    z.next_out = out.data() + have;
    z.avail_out = static_cast<uInt>(grow);
    status = inflate(&z, Z_NO_FLUSH);
    // Drops the part inflate did not write, so out.size() is the true output length at the next
    // turn and after the loop.
    out.resize(have + grow - z.avail_out);
    // No progress with no input left means a truncated stream; the status stays an error and is
    // reported as Data.
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  consumed = z.total_in;
  inflateEnd(&z);
  // Tested before the status, so too much output gives Length even when the stream ended properly.
  if (out.size() > limit) return PackedError::Length;
  return status == Z_STREAM_END ? PackedError::None : PackedError::Data;
}

}  // namespace

PackedError DecodeZipLocalEntry(std::span<const uint8_t> entry, std::vector<uint8_t>& out,
                                std::string* name) {
  out.clear();
  if (name != nullptr) name->clear();
  if (entry.size() < kZipHeaderBytes) return PackedError::TooShort;
  const uint8_t* h = entry.data();
  if (Le32(h) != kZipLocalSignature) return PackedError::Magic;
  const uint16_t flags = Le16(h + 6);
  const uint16_t method = Le16(h + 8);
  // These three are not const because a data descriptor after the stream replaces them.
  uint32_t crc = Le32(h + 14);
  uint32_t packedSize = Le32(h + 18);
  uint32_t size = Le32(h + 22);
  const size_t nameLength = Le16(h + 26);
  const size_t extraLength = Le16(h + 28);
  if (flags & kZipEncrypted) return PackedError::Flags;
  if (method != 0 && method != 8) return PackedError::Method;
  const bool descriptor = (flags & kZipDescriptor) != 0;
  // Stored bytes have no end mark of their own, so without a size in the header their end could
  // not be found.
  if (descriptor && method == 0) return PackedError::Flags;
  // Subtracting is fine after the 30-byte check, and the two 16-bit lengths cannot overflow a
  // size_t.
  if (entry.size() - kZipHeaderBytes < nameLength + extraLength) return PackedError::Header;
  const size_t dataOffset = kZipHeaderBytes + nameLength + extraLength;
  std::span<const uint8_t> data = entry.subspan(dataOffset);
  // With a descriptor the header's packed size is not used; the end of the stream decides.
  if (!descriptor && packedSize > data.size()) return PackedError::Header;
  if (size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max() - 1)) {
    return PackedError::Size;
  }

  PackedError e = PackedError::None;
  if (method == 0) {
    // Together with the packed size check above, equality keeps the copy inside `data`.
    if (packedSize != size) return PackedError::Length;
    out.assign(data.begin(), data.begin() + size);
  } else {
    if (!descriptor) data = data.first(packedSize);
    // Without a descriptor the header's size is the limit. With one, the real size is still
    // unknown, so the limit comes from the input length, capped below 2 GB.
    const uint64_t limit =
        descriptor ? std::min<uint64_t>(uint64_t{data.size()} * kMaxDeflateRatio,
                                        std::numeric_limits<int32_t>::max() - 1)
                   : size;
    if (!descriptor && size > uint64_t{packedSize} * kMaxDeflateRatio) return PackedError::Size;
    size_t consumed = 0;
    e = InflateAll(data, limit, out, consumed);
    if (e == PackedError::None && descriptor) {
      std::span<const uint8_t> rest = data.subspan(consumed);
      // The signature before a descriptor is optional; the 12 bytes that count are CRC, packed
      // size and size.
      if (rest.size() >= 4 && Le32(rest.data()) == kZipDescriptorSignature) rest = rest.subspan(4);
      if (rest.size() < 12) {
        e = PackedError::Header;
      } else {
        crc = Le32(rest.data());
        packedSize = Le32(rest.data() + 4);
        size = Le32(rest.data() + 8);
        // The descriptor must agree with the number of bytes inflate really took.
        if (packedSize != consumed) e = PackedError::Data;
      }
    }
    // For a descriptor entry this compares against the size just read from it, otherwise against
    // the header's.
    if (e == PackedError::None && out.size() != size) e = PackedError::Length;
  }
  if (e == PackedError::None &&
      crc32(crc32(0L, Z_NULL, 0), out.data(), static_cast<uInt>(out.size())) != crc) {
    e = PackedError::Checksum;
  }
  // A failed decode hands back no partial data, and `name` stays empty because it is filled last.
  if (e != PackedError::None) {
    out.clear();
    return e;
  }
  if (name != nullptr) {
    // The stored name has no terminating zero, so its length is passed along.
    name->assign(reinterpret_cast<const char*>(h + kZipHeaderBytes), nameLength);
  }
  return PackedError::None;
}

const char* PackedErrorText(PackedError error) {
  switch (error) {
    case PackedError::None:
      return "no error";
    case PackedError::Open:
      return "cannot be opened or read";
    case PackedError::TooShort:
      return "too short for a packed file";
    case PackedError::Magic:
      return "wrong magic";
    case PackedError::Method:
      return "compression method is not deflate";
    case PackedError::Flags:
      return "refused header flags";
    case PackedError::Header:
      return "header runs past the end";
    case PackedError::Size:
      return "stored size is impossible";
    case PackedError::Memory:
      return "out of memory";
    case PackedError::Data:
      return "damaged or truncated deflate data";
    case PackedError::Length:
      return "data does not decode to the stored size";
    case PackedError::Checksum:
      return "CRC-32 mismatch";
  }
  // Reached by a value that matches no enumerator.
  return "unknown error";
}

PackedError DecodePackedFile(std::span<const uint8_t> file, std::vector<uint8_t>& out) {
  out.clear();
  if (file.empty()) return PackedError::TooShort;
  std::vector<uint8_t> member = Descramble(file);
  Member m;
  if (PackedError e = ParseMember(member, m); e != PackedError::None) return e;
  // One byte more than the result, for Inflate's overrun check; it is cut off again after success.
  out.resize(size_t{m.storedSize} + 1);
  PackedError e = Inflate(member, m, out.data());
  if (e != PackedError::None) {
    out.clear();
    return e;
  }
  out.resize(m.storedSize);
  return PackedError::None;
}

// Returns a block from MemAlloc that the caller releases with MemFree, or nullptr with the reason
// in `error` when that is given.
void* LoadPackedFile(std::string_view name, PackedError* error) {
  PackedError dummy;
  PackedError& why = error ? *error : dummy;
  // Set in advance, so each early return before the empty-file check reports Open.
  why = PackedError::Open;
  FileHandle* file = FileOpen(name, "rb");
  if (!file) return nullptr;
  // The size through the handle, so that an archived file gives its slice.
  int64_t size = -1;
  if (FileSeek(file, 0, SEEK_END) == 0) size = FileTell(file);
  if (size < 0 || size > std::numeric_limits<int32_t>::max() || FileSeek(file, 0, SEEK_SET) != 0) {
    FileClose(file);
    return nullptr;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t got = bytes.empty() ? 0 : FileRead(file, bytes.data(), 1, bytes.size());
  FileClose(file);
  // A short read counts as a file that cannot be read, not as damaged data.
  if (got != bytes.size()) return nullptr;
  if (bytes.empty()) {
    why = PackedError::TooShort;
    return nullptr;
  }

  std::vector<uint8_t> member = Descramble(bytes);
  bytes = {};
  Member m;
  if ((why = ParseMember(member, m)) != PackedError::None) return nullptr;
  // Allocated through the counted heap, so the allocation limit applies and a refusal becomes
  // Memory.
  auto* out = static_cast<uint8_t*>(MemAlloc(size_t{m.storedSize} + 1, 0));
  if (!out) {
    why = PackedError::Memory;
    return nullptr;
  }
  if ((why = Inflate(member, m, out)) != PackedError::None) {
    MemFree(out);
    return nullptr;
  }
  // The spare byte becomes a terminator, so text can be used as a C string; it is not part of the
  // recorded size.
  out[m.storedSize] = 0;
  // Reached on success alone, so a failed load does not record a size.
  SetLoadFileSize(static_cast<int32_t>(m.storedSize));
  return out;
}

}  // namespace foundation
