/*
 * Checks the file layer end to end, on real archives and disk files written into a scratch
 * directory. Tests of the FileLayerTest fixture start from two numbered archives and a mod archive
 * that share names with each other and with the disk, each copy holding different text, so the
 * bytes read back tell which source answered. The plain FileTest cases build what they need
 * themselves. The active catalog table and the load sizes are program-wide, so the order is reset,
 * write the archives, mount them, activate the table, and deactivate it again before the table is
 * destroyed.
 */
#include "foundation/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "catalog_tool.h"
#include "foundation/byte_order.h"
#include "foundation/catalog.h"
#include "foundation/memory.h"
#include "foundation/scratch_dir.h"

namespace foundation {
namespace {

// Reads from the current position, not from the start, so on a partly read handle it returns the
// rest. With an item size of 1 the count means bytes for slices, gzip streams and disk files
// alike. A 20-byte slice arrives as 7, 7 and 6 bytes, then 0 ends the loop.
std::string ReadAll(FileHandle* f) {
  std::string out;
  char buf[7];  // an odd size, so reads straddle every boundary
  size_t n;
  while ((n = FileRead(f, buf, 1, sizeof buf)) > 0) out.append(buf, n);
  return out;
}

// Gives "<null>" for a null result, so missing names fit in the same tables as real contents; an
// empty file gives it too. The length comes from LoadFileSize(), which keeps embedded zeros but
// must be read before another load changes it.
std::string Load(std::string_view name) {
  void* p = LoadFile(name, 0);
  if (!p) return "<null>";
  std::string s(static_cast<char*>(p), static_cast<size_t>(LoadFileSize()));
  MemFree(p);
  return s;
}

// Three numbered archives' worth of fixtures: 01 and 02 share names, a mod
// archive shares one more, and the disk has its own copies.
class FileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFileLayerForTests();
    q7cat::Archive one, two, mod;
    // The unqualified AddFile is found in namespace q7cat through its archive argument.
    AddFile(one, "shared.txt", "from 01");
    AddFile(one, "only1.txt", "one only");
    AddFile(one, "Dir/Nested.TXT", "nested");
    AddFile(two, "SHARED.TXT", "from 02");
    AddFile(two, "modded.txt", "from 02");
    AddFile(two, "digits.bin", "0123456789abcdefghij");
    AddFile(mod, "modded.txt", "from mod");
    ASSERT_TRUE(q7cat::WriteArchive(one, "01.cat"));
    ASSERT_TRUE(q7cat::WriteArchive(two, "02.cat"));
    // The content of this file plays no part; writing it puts the mods folder in place before the
    // archive is written there.
    ScratchDir::write("mods/x", "");
    ASSERT_TRUE(q7cat::WriteArchive(mod, "mods/m.cat"));
    ScratchDir::write("shared.txt", "from disk");
    ScratchDir::write("modded.txt", "from disk");
    ScratchDir::write("disk.txt", "disk only");
    ScratchDir::write("L/foo.obj", "object");
    std::string error;
    // Mount order decides who wins: the numbered archives go first and the mod archive last, so
    // the mod's modded.txt hides the one in 02.
    ASSERT_TRUE(MountNumberedCatalogs(table_, "%02d.cat", &error)) << error;
    ASSERT_TRUE(LoadModCatalog(table_, "mods\\%s.cat", "m", &error)) << error;
    SetFileCatalogs(&table_);
  }
  // gtest calls this before the fixture's members are destroyed, so the file layer lets go of
  // table_ while it still exists.
  void TearDown() override { ResetFileLayerForTests(); }

  // Members are destroyed in reverse order, so the table goes first and its archives' scratch
  // directory after it.
  ScratchDir dir_;
  CatalogTable table_;
};

// Each name goes through both LoadFile and FileOpen, which must agree on the source. The spellings
// vary in case and in slash direction for archived and disk names alike.
TEST_F(FileLayerTest, ArchivesAreConsultedModFirstThenDownToTheDisk) {
  struct Case {
    const char* name;
    const char* content;
  } cases[] = {
      {"modded.txt", "from mod"},   {"shared.txt", "from 02"}, {"only1.txt", "one only"},
      {"disk.txt", "disk only"},    {"SHARED.txt", "from 02"}, {"dir\\nested.txt", "nested"},
      {"DIR/NESTED.txt", "nested"}, {"l\\FOO.OBJ", "object"},  {"missing.txt", "<null>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Load(c.name), c.content) << "LoadFile(\"" << c.name << "\")";
    FileHandle* f = FileOpen(c.name, "rb");
    // For missing.txt the handle is null: ReadAll is skipped here, and FileClose below accepts the
    // null.
    EXPECT_EQ(f ? ReadAll(f) : "<null>", c.content) << "FileOpen(\"" << c.name << "\")";
    FileClose(f);
  }
  SetFileCatalogs(nullptr);
  EXPECT_EQ(Load("shared.txt"), "from disk") << "without archives the disk answers";
}

TEST_F(FileLayerTest, SliceReadsStopAtTheSliceEnd) {
  FileHandle* f = FileOpen("digits.bin", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->flags, kFileCatalogSlice);
  // Position 10 of a 20-byte slice leaves 10 bytes, fewer than the 100 requested next.
  ASSERT_EQ(FileSeek(f, 10, SEEK_SET), 0);
  char buf[100];
  EXPECT_EQ(FileRead(f, buf, 1, 100), 10u) << "100 bytes asked 10 before the end give 10";
  EXPECT_EQ(std::string(buf, 10), "abcdefghij");
  EXPECT_EQ(FileTell(f), 20);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(FileGetc(f), -1) << "call " << i << " past the end";
  EXPECT_EQ(FileTell(f), 20) << "FileGetc at the end must not move past it";
  EXPECT_EQ(FileRead(f, buf, 1, 100), 0u);
  // At the end, a request for several multi-byte items gives 0 as well.
  EXPECT_EQ(FileRead(f, buf, 4, 3), 0u);
  FileClose(f);
}

// Each case opens a fresh handle and first moves to 5, so no position carries over. With 20 bytes,
// -4 from the end is 16, which holds 'g'; 2 from the current position is 7; -99 from the current
// position would be -94 and clamps to 0.
TEST_F(FileLayerTest, SliceSeeksClampToTheSlice) {
  struct Case {
    int64_t offset;
    int origin;
    int64_t position;
    int next;  // FileGetc afterwards
  } cases[] = {
      {3, SEEK_SET, 3, '3'},   {-4, SEEK_END, 16, 'g'}, {2, SEEK_CUR, 7, '7'},  // from 5
      {-50, SEEK_SET, 0, '0'}, {50, SEEK_SET, 20, -1},  {5, SEEK_END, 20, -1},
      {-99, SEEK_CUR, 0, '0'}, {1, 9, 5, '5'},  // an unknown origin keeps the position
  };
  for (const Case& c : cases) {
    FileHandle* f = FileOpen("digits.bin", "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(FileSeek(f, 5, SEEK_SET), 0);
    FileSeek(f, c.offset, c.origin);
    EXPECT_EQ(FileTell(f), c.position) << "seek " << c.offset << " from origin " << c.origin;
    EXPECT_EQ(FileGetc(f), c.next) << "byte after seek " << c.offset << " from origin " << c.origin;
    FileClose(f);
  }
}

TEST_F(FileLayerTest, SlicesAreNeverWritten) {
  // Taken before any write attempt, for the byte-for-byte comparison of the archive's data file
  // below.
  std::string before = ScratchDir::read("02.dat");
  FileHandle* f = FileOpen("digits.bin", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileWrite(f, "xx", 1, 2), 0u);
  EXPECT_EQ(FilePutc(f, 'x'), -1);
  // The buffer is a string literal, which must not be modified, so this call depends on the slice
  // being turned down before any bytes are swapped in place.
  EXPECT_EQ(FileWriteSwapped(f, const_cast<char*>("abcd"), 4, kLayoutInt32), 0u);
  FileClose(f);

  // The order of the modes matters. "w" creates the file and "wb" truncates it, "r+b" needs it to
  // exist and overwrites its three bytes in place, and "ab" adds three more, which gives "newnew".
  for (const char* mode : {"w", "wb", "r+b", "ab"}) {
    FileHandle* w = FileOpen("Digits.bin", mode);
    ASSERT_NE(w, nullptr) << mode;
    EXPECT_EQ(w->flags, 0u) << "mode " << mode << " must open a disk file";
    EXPECT_EQ(FileWrite(w, "new", 1, 3), 3u);
    FileClose(w);
  }
  EXPECT_EQ(ScratchDir::read("02.dat"), before)
      << "writing an archived name must not touch the archive";
  EXPECT_EQ(ScratchDir::read("Digits.bin"), "newnew")
      << "the disk file takes the writes (w, wb, r+b, then ab)";
  // A disk file with this name exists by now, so this also shows that it does not hide the
  // archived one.
  EXPECT_EQ(Load("digits.bin"), "0123456789abcdefghij") << "reading still prefers the archive";
}

// Both names resolve to archive 02, so the two handles read the same data file. The first bytes
// are taken in turn before either is finished; a position shared between the handles would mix up
// the remainders.
TEST_F(FileLayerTest, SeveralSlicesOfOneArchiveReadIndependently) {
  FileHandle* a = FileOpen("shared.txt", "rb");
  FileHandle* b = FileOpen("digits.bin", "rb");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(FileGetc(a), 'f');
  EXPECT_EQ(FileGetc(b), '0');
  EXPECT_EQ(ReadAll(a), "rom 02");
  EXPECT_EQ(ReadAll(b), "123456789abcdefghij");
  FileClose(a);
  FileClose(b);
}

TEST_F(FileLayerTest, ADataFileCutShortAfterMountingYieldsOnlyWhatIsThere) {
  std::string data = ScratchDir::read("02.dat");
  // digits.bin was added to the archive last, so dropping 5 bytes from the data file takes its
  // tail: 15 of the 20 listed bytes remain.
  ScratchDir::write("02.dat", data.substr(0, data.size() - 5));
  FileHandle* f = FileOpen("digits.bin", "rb");
  ASSERT_NE(f, nullptr);
  char buf[32];
  EXPECT_EQ(FileRead(f, buf, 1, sizeof buf), 15u) << "only the bytes the data file delivered count";
  EXPECT_EQ(std::string(buf, 15), "0123456789abcde");
  // The position advances by the bytes delivered, not by the 32 requested or to the listed size of
  // 20.
  EXPECT_EQ(FileTell(f), 15);
  EXPECT_EQ(FileGetc(f), -1);
  EXPECT_EQ(FileTell(f), 15);
  FileClose(f);
  EXPECT_EQ(Load("digits.bin"), "<null>") << "a whole-file load that comes up short is a failure";
}

TEST_F(FileLayerTest, ADataFileCutShortWhileASliceIsOpenYieldsOnlyWhatIsThere) {
  FileHandle* open = FileOpen("digits.bin", "rb");
  ASSERT_NE(open, nullptr);
  // Reading a byte before the cut matters: whatever the handle has prepared or copied by then must
  // not hand out bytes the data file has since lost. Of 20 bytes, 1 is read and 5 are cut, which
  // leaves 14.
  EXPECT_EQ(FileGetc(open), '0');
  std::string data = ScratchDir::read("02.dat");
  ScratchDir::write("02.dat", data.substr(0, data.size() - 5));
  char buf[32];
  EXPECT_EQ(FileRead(open, buf, 1, sizeof buf), 14u) << "the open slice lost its last bytes";
  EXPECT_EQ(std::string(buf, 14), "123456789abcde");
  EXPECT_EQ(FileGetc(open), -1);
  FileClose(open);
  FileHandle* again = FileOpen("digits.bin", "rb");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ReadAll(again), "0123456789abcde");
  FileClose(again);
}

TEST_F(FileLayerTest, AnOpenSliceOutlivesItsArchive) {
  FileHandle* f = FileOpen("digits.bin", "rb");
  ASSERT_NE(f, nullptr);
  // The handle must keep its source alive by itself. Its map member is a shared pointer, so a
  // mapping it holds does not end when the table lets go of the archive.
  UnmountCatalogs(table_);
  EXPECT_EQ(ReadAll(f), "0123456789abcdefghij");
  FileClose(f);
}

// A data file large enough to be mapped on a large-page boundary: slices
// on either side of the boundaries read back exactly, and a cut made after
// the first read still yields only what is there.
TEST(FileTest, SlicesOfALargeDataFileReadBackExactly) {
  ResetFileLayerForTests();
  ScratchDir dir;
  // 5 MB plus 3 bytes spans several 2 MB boundaries and ends off any round size.
  std::vector<uint8_t> big((size_t{5} << 20) + 3);
  // i * 7 alone repeats every 256 bytes. Adding i >> 11 shifts the pattern by one every 2048 bytes
  // (byte 0 is 0, byte 2048 is 1), so data from a neighbouring block does not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  q7cat::Archive archive;
  // Small files on both sides keep big.bin away from the start and the end of the data file.
  q7cat::AddFile(archive, "head.txt", "head");
  q7cat::AddFile(archive, "big.bin", big);
  q7cat::AddFile(archive, "tail.txt", "tail");
  ASSERT_TRUE(q7cat::WriteArchive(archive, "01.cat"));
  CatalogTable table;
  std::string error;
  ASSERT_TRUE(MountNumberedCatalogs(table, "%02d.cat", &error)) << error;
  SetFileCatalogs(&table);
  EXPECT_EQ(Load("head.txt"), "head");
  EXPECT_EQ(Load("tail.txt"), "tail");
  FileHandle* f = FileOpen("big.bin", "rb");
  ASSERT_NE(f, nullptr);
  // The last block asks for more than is left: after 17 blocks 5100017 bytes are in and 142866
  // remain, so the loop below depends on FileRead stopping at the slice's end.
  std::vector<uint8_t> got(big.size() + 10);
  size_t total = 0;
  // Blocks of an odd size, so that reads straddle the 2 MB boundaries.
  for (size_t n; (n = FileRead(f, got.data() + total, 1, 300001)) > 0;) total += n;
  EXPECT_EQ(total, big.size());
  got.resize(total);
  EXPECT_TRUE(got == big) << "every byte as archived";
  FileClose(f);

  // The same a few bytes at a time, mixing single bytes and small reads.
  f = FileOpen("big.bin", "rb");
  ASSERT_NE(f, nullptr);
  // Zeroed again, so that bytes left from the first pass cannot make this one pass.
  got.assign(big.size() + 10, 0);
  total = 0;
  // n runs through 1 to 13 and starts over. Size 1 goes through FileGetc and the others through
  // FileRead, so both must advance the same position; whichever meets the end first leaves the
  // loop.
  for (size_t n = 1;; n = n % 13 + 1) {
    if (n == 1) {
      const int c = FileGetc(f);
      if (c < 0) break;
      got[total++] = static_cast<uint8_t>(c);
    } else {
      const size_t k = FileRead(f, got.data() + total, 1, n);
      if (k == 0) break;
      total += k;
    }
  }
  EXPECT_EQ(total, big.size());
  got.resize(total);
  EXPECT_TRUE(got == big) << "every byte as archived, read in small pieces";
  FileClose(f);

  // A cut with two slices open: one read whole, one in small pieces that
  // had already begun. Neither reads past what the data file holds.
  f = FileOpen("big.bin", "rb");
  FileHandle* small = FileOpen("big.bin", "rb");
  ASSERT_TRUE(f && small);
  char head[10];
  ASSERT_EQ(FileRead(small, head, 1, sizeof head), sizeof head);
  const std::string data = ScratchDir::read("01.dat");
  // Dropping 3 MB removes tail.txt and the end of big.bin, while over 2 MB of data stays for the
  // open slices.
  const size_t cut = data.size() - (size_t{3} << 20);
  ScratchDir::write("01.dat", data.substr(0, cut));
  got.assign(big.size(), 0);
  // The first read on this handle comes after the cut. The total it delivers then serves as the
  // expected length for the handle read in small pieces.
  total = FileRead(f, got.data(), 1, got.size());
  EXPECT_LT(total, big.size()) << "the cut took the slice's end away";
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(total), big.begin()));
  std::string pieces(head, sizeof head);
  EXPECT_EQ(pieces += ReadAll(small),
            std::string(big.begin(), big.begin() + static_cast<ptrdiff_t>(total)))
      << "small reads stop where the data file now ends";
  EXPECT_EQ(FileGetc(small), -1);
  FileClose(small);
  FileClose(f);
  // The table is local to this test, so the file layer must forget it before the scope ends.
  SetFileCatalogs(nullptr);
  ResetFileLayerForTests();
}

TEST_F(FileLayerTest, SizesOfArchivedDiskMissingAndDirectoryNames) {
  ScratchDir::write("sub/file", "abc");
  EXPECT_EQ(FileSize("shared.txt"), 7) << "the archive's size, not the disk file's";
  EXPECT_EQ(FileSize("SUB\\FILE"), 3);
  EXPECT_EQ(FileSize("missing"), -1);
  EXPECT_EQ(FileSize("sub"), -2);
  // An overlong name is reported like a missing one.
  EXPECT_EQ(FileSize(std::string(300, 'a')), -1);
  EXPECT_EQ(FileOpen("sub", "rb"), nullptr) << "a directory is never opened as a file";
  EXPECT_EQ(FileOpen("Sub", "wb"), nullptr);
  EXPECT_EQ(FileOpenCompressed("sub", "rb"), nullptr);
  EXPECT_EQ(LoadFile("sub", 0), nullptr);
  EXPECT_EQ(FileOpen(std::string(256, 'a'), "wb"), nullptr)
      << "names over 255 characters are refused";
  EXPECT_NE(FileGetTime("disk.txt"), 0);
  EXPECT_EQ(FileGetTime("missing"), 0);
}

TEST(FileTest, LoadFileGivesExactBytesAndNullForEmptyFiles) {
  ScratchDir dir;
  ResetFileLayerForTests();
  // The explicit length keeps the zero in the middle; without it the string would end after "a".
  std::string bytes("a\0b\xff", 4);
  ScratchDir::write("bytes.bin", bytes);
  ScratchDir::write("empty.bin", "");
  auto* p = static_cast<char*>(LoadFile("BYTES.BIN", kMemClear));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(LoadFileSize(), 4);
  EXPECT_EQ(LoadFileLastSize(), 4);
  EXPECT_EQ(std::string(p, 4), bytes);
  EXPECT_EQ(p[4], 0) << "a hidden zero follows the bytes for text loaders";
  MemFree(p);
  EXPECT_EQ(LoadFile("empty.bin", 0), nullptr);
  EXPECT_EQ(LoadFileSize(), 0);
  EXPECT_EQ(LoadFileLastSize(), 4) << "the second size word keeps the last non-zero size";
}

TEST(FileTest, DiskReadsCountWholeItems) {
  ScratchDir dir;
  ScratchDir::write("ten", "0123456789");
  FileHandle* f = FileOpen("ten", "rb");
  ASSERT_NE(f, nullptr);
  char buf[16];
  // The 10 bytes hold two whole items of 4, so the result is 2 although 12 bytes were asked for. A
  // slice would count the bytes instead.
  EXPECT_EQ(FileRead(f, buf, 4, 3), 2u) << "disk reads count whole items, as callers expect";
  // Seeking from the end gives position 9 wherever the short read above left the stream.
  FileSeek(f, -1, SEEK_END);
  EXPECT_EQ(FileGetc(f), '9');
  EXPECT_EQ(FileGetc(f), -1);
  EXPECT_EQ(FileTell(f), 10);
  FileClose(f);
}

TEST(FileTest, GzipStreamsRoundTrip) {
  ScratchDir dir;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  FileHandle* w = FileOpenCompressed("Save\\Q01.sav", "wb");
  ASSERT_EQ(w, nullptr) << "the folder does not exist yet";
  std::filesystem::create_directory("save");
  w = FileOpenCompressed("Save\\Q01.sav", "wb");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->flags, kFileGzip);
  EXPECT_EQ(FileWrite(w, text.data(), 1, text.size()), text.size());
  EXPECT_EQ(FilePutc(w, '!'), '!');
  // zlib writes out pending data and finishes the stream on close, so the size on the disk is
  // meaningful only after this.
  FileClose(w);
  EXPECT_LT(std::filesystem::file_size("save/Q01.sav"), text.size() / 2)
      << "the file is compressed";

  FileHandle* r = FileOpenCompressed("SAVE/q01.SAV", "rb");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(FileGetc(r), 'l');
  std::string back(text.size(), '\0');
  // One byte was already taken by FileGetc, so size - 1 bytes of the text remain before the '!'.
  // The last byte of back stays unused and is left out of the comparison.
  EXPECT_EQ(FileRead(r, back.data(), 1, text.size() - 1), text.size() - 1);
  EXPECT_EQ(back.substr(0, text.size() - 1), text.substr(1));
  EXPECT_EQ(FileGetc(r), '!');
  EXPECT_EQ(FileGetc(r), -1);
  // The position counts uncompressed bytes: the text plus the '!'.
  EXPECT_EQ(FileTell(r), static_cast<int64_t>(text.size() + 1));
  FileClose(r);
}

TEST(FileTest, SwappedRecordsAreBigEndianOnTheDisk) {
  ScratchDir dir;
  FileHandle* w = FileOpen("rec", "wb");
  ASSERT_NE(w, nullptr);
  uint32_t values[2] = {0x01020304u, 0xA0B0C0D0u};
  EXPECT_EQ(FileWriteSwapped(w, values, 8, kLayoutInt32), 8u);
  EXPECT_EQ(values[0], 0x01020304u) << "the caller's buffer is swapped back";
  // 6 bytes are one whole 4-byte field and half of the next. Nothing is written, so the file still
  // holds exactly the first 8 bytes when it is compared below.
  EXPECT_EQ(FileWriteSwapped(w, values, 6, kLayoutInt32), 0u)
      << "a length ending inside a field is refused";
  // Closing flushes the stream; the file is read back by other means next.
  FileClose(w);
  EXPECT_EQ(ScratchDir::read("rec"), std::string("\x01\x02\x03\x04\xA0\xB0\xC0\xD0", 8));
  FileHandle* r = FileOpen("rec", "rb");
  uint32_t back[2] = {};
  EXPECT_EQ(FileReadSwapped(r, back, 8, kLayoutInt32), 8u);
  EXPECT_EQ(back[1], 0xA0B0C0D0u);
  FileClose(r);
}

TEST(FileTest, DeleteAndRenameRefuseOverlongNames) {
  ScratchDir dir;
  ScratchDir::write("a.txt", "a");
  // These two lengths sit on either side of the 200-character limit for deleting and renaming.
  std::string n200(200, 'n'), n201(201, 'n');
  ScratchDir::write(n200, "x");
  EXPECT_EQ(FileDelete(n201), 0);
  // A refused rename must leave a.txt in place, since the next line renames it.
  EXPECT_EQ(FileRename("a.txt", n201), 0);
  EXPECT_EQ(FileRename("A.TXT", "b.txt"), 1) << "the old name resolves without regard to case";
  EXPECT_EQ(ScratchDir::read("b.txt"), "a");
  EXPECT_EQ(FileDelete("B.txt"), 1);
  EXPECT_EQ(FileDelete(n200), 1) << "200 characters is still allowed";
  EXPECT_EQ(FileDelete("b.txt"), 0) << "already gone";
  std::filesystem::create_directory("d");
  EXPECT_EQ(FileDelete("d"), 0) << "a directory is not a file to delete";
  EXPECT_TRUE(std::filesystem::exists("d"));
}

TEST(FileTest, SaveFileAndLoadFileInto) {
  ScratchDir dir;
  EXPECT_EQ(SaveFile("out.bin", "hello", 5), 1);
  char buf[3];
  // The file has 5 bytes and the buffer 3, so the load is cut to "hel" and still counts as a
  // success.
  EXPECT_EQ(LoadFileInto("OUT.BIN", buf, sizeof buf), 3u) << "never more than the buffer holds";
  EXPECT_EQ(std::string(buf, 3), "hel");
  // Saving does not create missing folders, so this fails.
  EXPECT_EQ(SaveFile("nodir/out.bin", "x", 1), 0);
  EXPECT_EQ(LoadFileInto("missing", buf, sizeof buf), 0u);
}

}  // namespace
}  // namespace foundation
