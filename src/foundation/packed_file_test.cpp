/*
 * Checks the packed-file and ZIP-entry decoders against input built on the spot: packed files come
 * from q7cat::PackBytes, ZIP entries from a fixed byte table or from zlib. Noise supplies
 * repeatable contents, so a decoded result can be compared with the bytes that went in. The
 * refusal tests start from a good input, spoil one thing and expect a particular error and an
 * empty output. The last test goes through the file layer, whose state is shared by the whole
 * process, and so resets it at the start and at the end.
 */
#include "foundation/packed_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "catalog_tool.h"
#include "foundation/archive_keys.h"
#include "foundation/catalog.h"
#include "foundation/file.h"
#include "foundation/memory.h"
#include "foundation/scratch_dir.h"

namespace foundation {
namespace {

// The same size and seed give the same bytes on every run; the 32-bit state simply wraps. Blocks
// of 1000 bytes alternate: bytes 0 to 999 hold values 0 to 6, bytes 1000 to 1999 the full range 0
// to 255, and so on. Some expected errors below depend on the exact packed bytes, so changing this
// generator can change them.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t s = seed;
  for (size_t i = 0; i < n; ++i) {
    s = s * 214013u + 2531011u;
    // Mostly small values, so the data compresses a little.
    v[i] = static_cast<uint8_t>((s >> 16) % ((i / 1000) % 2 ? 256 : 7));
  }
  return v;
}

TEST(PackedFileTest, RoundTripsAcrossSizesSeedsAndHeaderFields) {
  // 70000 and 1 MiB exceed the 65535 bytes one stored deflate block can hold, so the level 0
  // variant needs several blocks there. Size 0 covers a member with no output at all.
  for (size_t size : {size_t{0}, size_t{1}, size_t{1000}, size_t{70000}, size_t{1} << 20}) {
    std::vector<uint8_t> data = Noise(size, static_cast<uint32_t>(size));
    q7cat::PackOptions variants[5];
    variants[1].seed = 0;
    variants[2].seed = kPackedFileKey;  // key 0: the member is stored plain
    variants[3].magic2 = 0x9E;
    variants[3].name = "types.txt";
    variants[4].comment = "a comment";
    variants[4].extra = {1, 2, 3, 4, 5};
    variants[4].seed = 0xFF;
    variants[4].level = 0;  // stored blocks
    for (const auto& options : variants) {
      std::vector<uint8_t> out;
      EXPECT_EQ(DecodePackedFile(q7cat::PackBytes(data, options), out), PackedError::None)
          << size << " bytes, seed " << int(options.seed);
      EXPECT_TRUE(out == data) << size << " bytes, seed " << int(options.seed);
    }
  }
}

TEST(PackedFileTest, DamagedAndRefusedFilesDecodeToNothing) {
  std::vector<uint8_t> data = Noise(5000, 7);
  // Each call starts from default options, so a case differs from the good file only in what its
  // lambda sets.
  auto pack = [&](auto change) {
    q7cat::PackOptions o;
    change(o);
    return q7cat::PackBytes(data, o);
  };
  std::vector<uint8_t> good = pack([](auto&) {});
  auto truncated = good;
  // Takes off the 8-byte trailer and the last four bytes of deflate data, so the decoder finds
  // compressed bytes where it expects the CRC and size.
  truncated.resize(good.size() - 12);
  // The body cut short but the trailer kept: the stored size is right.
  auto shortBody = good;
  // The trailer moves 100 bytes forward and still decodes, because every byte is XORed with the
  // same key whatever its position.
  shortBody.erase(shortBody.end() - 8 - 100, shortBody.end() - 8);
  auto damaged = good;
  for (size_t i = 30; i < 60; ++i) damaged[i] ^= 0x55;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    PackedError expected;
  } cases[] = {
      {"empty", {}, PackedError::TooShort},
      {"only the seed", {0x12}, PackedError::TooShort},
      {"four bytes", {1, 2, 3, 4}, PackedError::TooShort},
      {"header CRC flag", pack([](auto& o) { o.addFlags = 0x02; }), PackedError::Flags},
      {"encrypted flag", pack([](auto& o) { o.addFlags = 0x20; }), PackedError::Flags},
      {"reserved flag 0x40", pack([](auto& o) { o.addFlags = 0x40; }), PackedError::Flags},
      {"reserved flag 0x80", pack([](auto& o) { o.addFlags = 0x80; }), PackedError::Flags},
      {"wrong magic", pack([](auto& o) { o.magic2 = 0x8C; }), PackedError::Magic},
      {"method 7", pack([](auto& o) { o.method = 7; }), PackedError::Method},
      {"stored size too small", pack([](auto& o) { o.storedSize = 4999; }), PackedError::Length},
      {"stored size too large", pack([](auto& o) { o.storedSize = 5001; }), PackedError::Length},
      {"stored size impossible", pack([](auto& o) { o.storedSize = 0x7FFFFFF0; }),
       PackedError::Size},
      {"CRC mismatch", pack([](auto& o) { o.corruptCrc = true; }), PackedError::Checksum},
      // The last four bytes are now deflate data read as a stored size.
      {"truncated", truncated, PackedError::Size},
      {"deflate data cut short", shortBody, PackedError::Data},
      {"damaged body", damaged, PackedError::Data},
  };
  for (const Case& c : cases) {
    // Starts with one byte in it, so the emptiness check fails if a refusal leaves the output
    // untouched.
    std::vector<uint8_t> out = {9};
    PackedError e = DecodePackedFile(c.file, out);
    EXPECT_EQ(e, c.expected) << c.what << ": got \"" << PackedErrorText(e) << "\"";
    EXPECT_TRUE(out.empty()) << c.what << ": a refused file yields no bytes";
  }
}

// A stored PKZIP local entry written byte by byte: signature, version 10,
// flags 0, method 0, time and date 0, CRC-32 of "hello", both sizes 5, a
// one-letter name and no extra field.
const std::vector<uint8_t> kStoredHello = {
    0x50, 0x4B, 0x03, 0x04, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x86, 0xA6, 0x10, 0x36, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x00, 0x00, 'a',  'h',  'e',  'l',  'l',  'o'};

// A local entry of `data` deflated with zlib; with `descriptor` its sizes
// and CRC follow the data.
std::vector<uint8_t> DeflatedEntry(const std::vector<uint8_t>& data, bool descriptor) {
  // A single deflate call has to finish the stream, so the buffer is sized for the worst case and
  // cut to the real length afterwards.
  std::vector<uint8_t> packed(compressBound(static_cast<uLong>(data.size())) + 64);
  z_stream z{};
  // Negative window bits make zlib write raw deflate data without its own header and checksum,
  // which is the form a ZIP entry holds.
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  // For empty data the pointer may be null; crc32 then returns its starting value 0, which is also
  // the CRC of no bytes.
  const uint32_t crc = crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size()));
  // Appends the low `bytes` bytes of v, lowest first: 0x04034B50 in four bytes becomes 50 4B 03
  // 04.
  auto le = [](std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  std::vector<uint8_t> e;
  le(e, 0x04034B50, 4);
  le(e, 20, 2);
  le(e, descriptor ? 8 : 0, 2);
  le(e, 8, 2);
  // Time and date, two bytes each, written as one zero field.
  le(e, 0, 4);
  le(e, descriptor ? 0 : crc, 4);
  le(e, descriptor ? 0 : static_cast<uint32_t>(packed.size()), 4);
  le(e, descriptor ? 0 : static_cast<uint32_t>(data.size()), 4);
  // These two lengths, 3 and 2, must match the name and extra bytes inserted below; the deflate
  // data then starts at offset 30 + 5 = 35.
  le(e, 3, 2);
  le(e, 2, 2);
  e.insert(e.end(), {'d', 'a', 't', 0xEE, 0xEE});
  e.insert(e.end(), packed.begin(), packed.end());
  if (descriptor) {
    le(e, 0x08074B50, 4);
    le(e, crc, 4);
    le(e, static_cast<uint32_t>(packed.size()), 4);
    le(e, static_cast<uint32_t>(data.size()), 4);
  }
  return e;
}

TEST(PackedFileTest, ZipLocalEntriesDecode) {
  std::vector<uint8_t> out;
  std::string name;
  ASSERT_EQ(DecodeZipLocalEntry(kStoredHello, out, &name), PackedError::None);
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
  EXPECT_EQ(name, "a");
  // `out` and `name` are reused from one entry to the next, so each decode must replace what the
  // last one left; size 0 must clear "hello".
  for (size_t size : {size_t{0}, size_t{1}, size_t{70000}}) {
    const std::vector<uint8_t> data = Noise(size, 7);
    for (bool descriptor : {false, true}) {
      ASSERT_EQ(DecodeZipLocalEntry(DeflatedEntry(data, descriptor), out, &name),
                PackedError::None)
          << size << (descriptor ? " with a descriptor" : "");
      EXPECT_EQ(out, data);
      EXPECT_EQ(name, "dat");
    }
  }

  // The good entry is 36 bytes: 30 of header, 1 of name, 5 of data. A compressed size of 9 would
  // end at 31 + 9 = 40, and a name of 0x40 bytes at 94, both past the end. A cut to 29 is one byte
  // short of the header.
  struct Case {
    const char* what;
    size_t at;  // byte to change, or the length to cut to
    int value;  // -1: cut
    PackedError error;
  } cases[] = {
      {"signature", 3, 0x05, PackedError::Magic},
      {"encrypted", 6, 0x01, PackedError::Flags},
      {"stored with a descriptor", 6, 0x08, PackedError::Flags},
      {"method 9", 8, 0x09, PackedError::Method},
      {"CRC", 14, 0x87, PackedError::Checksum},
      {"sizes that differ", 18, 0x04, PackedError::Length},
      {"compressed size past the end", 18, 0x09, PackedError::Header},
      {"name past the end", 26, 0x40, PackedError::Header},
      {"cut inside the header", 29, -1, PackedError::TooShort},
      {"cut inside the data", 33, -1, PackedError::Header},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = kStoredHello;
    if (c.value < 0) {
      bad.resize(c.at);
    } else {
      bad[c.at] = static_cast<uint8_t>(c.value);
    }
    EXPECT_EQ(DecodeZipLocalEntry(bad, out), c.error) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  std::vector<uint8_t> damaged = DeflatedEntry(Noise(5000, 3), false);
  // Offset 45 is the eleventh byte of the deflate data. The flipped bits may surface as bad data,
  // a wrong length or a wrong CRC, so only failure is required.
  damaged[45] ^= 0x55;
  EXPECT_NE(DecodeZipLocalEntry(damaged, out), PackedError::None);
  EXPECT_TRUE(out.empty());
}

TEST(PackedFileTest, PackedFilesLoadFromTheDiskAndFromAnArchive) {
  ScratchDir dir;
  ResetFileLayerForTests();
  std::vector<uint8_t> body = Noise(20000, 3);
  std::vector<uint8_t> packed = q7cat::PackBytes(body, {});
  ScratchDir::write("disk.pck", packed);
  q7cat::Archive a;
  AddFile(a, "pad.bin", std::string(13, 'p'));
  AddFile(a, "types\\ships.pck", packed);
  ASSERT_TRUE(q7cat::WriteArchive(a, "01.cat"));
  CatalogTable table;
  ASSERT_TRUE(MountNumberedCatalogs(table, "%02d.cat"));
  // The file layer is given the address of a local table, which must stay alive while names are
  // looked up through it.
  SetFileCatalogs(&table);

  // Both names differ in case from the stored ones, and the second also uses the other separator.
  for (const char* name : {"DISK.PCK", "Types/Ships.pck"}) {
    // Clears the size left by the previous pass, which would otherwise already be the expected
    // 20000.
    SetLoadFileSize(0);
    PackedError e;
    auto* p = static_cast<uint8_t*>(LoadPackedFile(name, &e));
    ASSERT_NE(p, nullptr) << name << ": " << PackedErrorText(e);
    EXPECT_EQ(LoadFileSize(), 20000);
    EXPECT_EQ(LoadFileLastSize(), 20000);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), p)) << name;
    MemFree(p);
  }
  PackedError e;
  EXPECT_EQ(LoadPackedFile("missing.pck", &e), nullptr);
  EXPECT_EQ(e, PackedError::Open);
  // At 13 bytes this is shorter than a seed, a 10-byte member header and an 8-byte trailer, so it
  // is found in the archive but refused.
  EXPECT_EQ(LoadPackedFile("pad.bin", &e), nullptr);
  EXPECT_EQ(e, PackedError::TooShort);
  ResetFileLayerForTests();
}

}  // namespace
}  // namespace foundation
