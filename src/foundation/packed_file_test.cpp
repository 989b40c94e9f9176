#include "foundation/packed_file.h"

#include <gtest/gtest.h>

#include "catalog_tool.h"
#include "foundation/archive_keys.h"
#include "foundation/catalog.h"
#include "foundation/file.h"
#include "foundation/memory.h"
#include "foundation/scratch_dir.h"

namespace foundation {
namespace {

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
  auto pack = [&](auto change) {
    q7cat::PackOptions o;
    change(o);
    return q7cat::PackBytes(data, o);
  };
  std::vector<uint8_t> good = pack([](auto&) {});
  auto truncated = good;
  truncated.resize(good.size() - 12);
  // The body cut short but the trailer kept: the stored size is right.
  auto shortBody = good;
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
    std::vector<uint8_t> out = {9};
    PackedError e = DecodePackedFile(c.file, out);
    EXPECT_EQ(e, c.expected) << c.what << ": got \"" << PackedErrorText(e) << "\"";
    EXPECT_TRUE(out.empty()) << c.what << ": a refused file yields no bytes";
  }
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
  SetFileCatalogs(&table);

  for (const char* name : {"DISK.PCK", "Types/Ships.pck"}) {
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
  EXPECT_EQ(LoadPackedFile("pad.bin", &e), nullptr);
  EXPECT_EQ(e, PackedError::TooShort);
  ResetFileLayerForTests();
}

}  // namespace
}  // namespace foundation
