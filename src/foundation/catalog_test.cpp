/*
 * Checks how a catalog index is parsed, how names are looked up, and how several archives are
 * mounted over one another. The index tests stay in memory: they build an archive with the q7cat
 * helpers or write plain index text, parse it into a Catalog and inspect the entries. The mount
 * tests write index and data files, load them into the slots of a CatalogTable and search across
 * the slots. The table's lastHit tells which slot answered, so it is read right after the lookup
 * it belongs to.
 */
#include "foundation/catalog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "catalog_tool.h"
#include "foundation/archive_keys.h"
#include "foundation/file.h"
#include "foundation/memory.h"
#include "foundation/scratch_dir.h"

namespace foundation {
namespace {

// Parses the index of an archive built by the tool.
bool Parse(const q7cat::Archive& archive, Catalog& out, std::string& error) {
  return ParseCatalogIndex(q7cat::IndexBytes(archive), out, error);
}

// Parses plain index text (scrambled here).
bool ParseText(std::string text, Catalog& out, std::string& error) {
  // Copying by iterators keeps zero bytes inside the text, which a C string would cut off; one
  // case of the name and size test depends on that.
  std::vector<uint8_t> bytes(text.begin(), text.end());
  ScrambleCatalogIndex(bytes.data(), bytes.size());
  return ParseCatalogIndex(bytes, out, error);
}

TEST(CatalogIndexTest, OffsetsFollowLineOrderNotSortedOrder) {
  q7cat::Archive a;
  // Offsets are running sums of the sizes in listing order: b.txt takes bytes 0 to 9, so a.txt
  // starts at 10. Sorting may move the entries but must leave these offsets alone.
  AddFile(a, "b.txt", std::string(10, 'b'));
  AddFile(a, "a.txt", std::string(5, 'a'));
  Catalog c;
  std::string error;
  ASSERT_TRUE(Parse(a, c, error)) << error;
  ASSERT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.entries[0].name, "A.TXT") << "entries are sorted by key";
  EXPECT_EQ(c.entries[0].offset, 10) << "a.txt is listed second, so it starts after b.txt";
  EXPECT_EQ(c.entries[0].size, 5);
  EXPECT_EQ(c.entries[1].offset, 0);
  EXPECT_EQ(c.entries[1].size, 10);
}

TEST(CatalogIndexTest, EveryLineBreakParsesAlike) {
  const char* breaks[] = {"\n", "\r", "\r\n", "\n\r", "\r\r", "\n\n", "\r\n\r\n", "\n\n\n"};
  for (const char* br : breaks) {
    // The "#c 9" line and the line starting with a blank must neither list a file nor add their 9
    // to the running offset, so dir/b.txt starts at 3, right after a.txt.
    std::string text =
        std::string("hdr") + br + "a.txt 3" + br + "#c 9" + br + " b 9" + br + "dir/b.txt 4" + br;
    Catalog c;
    std::string error;
    ASSERT_TRUE(ParseText(text, c, error)) << error;
    ASSERT_EQ(c.entries.size(), 2u) << "with line break of " << strlen(br) << " characters";
    EXPECT_EQ(c.entries[0].name, "A.TXT");
    EXPECT_EQ(c.entries[1].name, "DIR\\B.TXT");
    EXPECT_EQ(c.entries[1].offset, 3);
  }
}

TEST(CatalogIndexTest, HeaderCommentsBlankStartsAndEmptyLinesListNothing) {
  Catalog c;
  std::string error;
  ASSERT_TRUE(ParseText("x.txt 5\r\n# y.txt 5\r\n z.txt 5\r\n\r\n\r\n", c, error)) << error;
  EXPECT_TRUE(c.entries.empty()) << "the first line is a header even when it looks like a file";
  // Text without a line break is still a valid index: a header with no files.
  ASSERT_TRUE(ParseText("only a header", c, error));
  EXPECT_TRUE(c.entries.empty());
}

TEST(CatalogIndexTest, NamesAndSizesSplitAtTheLastBlankOrTab) {
  // The last blank or tab divides the line, so "a b\tc 2" keeps its inner blank and tab in the
  // name. "trail.bin 5 " divides at the trailing blank, which leaves "trail.bin 5" as the name and
  // an empty size that reads as 0.
  struct Case {
    // A std::string and not a char pointer, because the last case has a zero byte in the middle
    // and needs its full length of 13.
    std::string line;
    const char* name;
    int32_t size;
  } cases[] = {
      {"my file.txt 5", "MY FILE.TXT", 5},
      {"tabbed\t7", "TABBED", 7},
      {"a b\tc 2", "A B\tC", 2},
      {"12", "", 12},                    // no blank: empty name, whole line is the size
      {"odd.bin 12abc", "ODD.BIN", 12},  // leading digits only
      {"none.bin abc", "NONE.BIN", 0},
      {"neg.bin -5", "NEG.BIN", 0},
      {"trail.bin 5 ", "TRAIL.BIN 5", 0},
      {"\xe4x/y.txt 1", "\xe4X\\Y.TXT", 1},  // only a-z change case
      // A zero byte ends the line: "cut" alone, with no blank, is a size.
      {std::string("cut\0ignored 4", 13), "", 0},
  };
  for (const Case& k : cases) {
    Catalog c;
    std::string error;
    // The "h" is used up as the header, so the case's own line is the first that can list a file.
    ASSERT_TRUE(ParseText("h\n" + k.line + "\n", c, error)) << error;
    ASSERT_EQ(c.entries.size(), 1u) << k.line;
    EXPECT_EQ(c.entries[0].name, k.name) << "name of line \"" << k.line << "\"";
    EXPECT_EQ(c.entries[0].size, k.size) << "size of line \"" << k.line << "\"";
  }
}

TEST(CatalogIndexTest, UnsafeIndexesAreRefusedWhole) {
  // One character over the limit. The check after the loop uses exactly kCatalogMaxName, so the
  // two hold the limit from both sides.
  std::string longName(kCatalogMaxName + 1, 'n');
  // In the first case each size fits a signed 32-bit number but their sum, 4,000,000,000, does
  // not, so checking the sizes one by one would not be enough.
  struct Case {
    const char* what;
    std::string text;
    const char* inMessage;
  } cases[] = {
      {"sizes summing past 2 GB", "h\na 2000000000\nb 2000000000\n", "2 GB"},
      {"size beyond 32 bits", "h\na 99999999999\n", "too large"},
      {"name longer than the key buffer", "h\n" + longName + " 1\n", "longer"},
  };
  for (const Case& k : cases) {
    Catalog c;
    std::string error;
    EXPECT_FALSE(ParseText(k.text, c, error)) << k.what << " must be refused";
    EXPECT_TRUE(c.entries.empty()) << k.what << ": nothing may be half-mounted";
    EXPECT_NE(error.find(k.inMessage), std::string::npos)
        << k.what << ": message was \"" << error << "\"";
  }
  Catalog c;
  std::string error;
  EXPECT_TRUE(ParseText("h\n" + std::string(kCatalogMaxName, 'n') + " 1\n", c, error))
      << "a name of exactly the key buffer's capacity is fine";
}

TEST(CatalogIndexTest, MoreEntriesThanA16BitCountHolds) {
  q7cat::Archive a;
  // 40,000 is past 32,767, the largest signed 16-bit number. Each file holds one byte, so file i
  // starts at offset i, which the lookups below compare.
  for (int i = 0; i < 40000; ++i) AddFile(a, "f" + std::to_string(i), "x");
  Catalog c;
  std::string error;
  ASSERT_TRUE(Parse(a, c, error)) << error;
  ASSERT_EQ(c.entries.size(), 40000u);
  // The first and last entries, and the two on either side of the signed 16-bit limit.
  for (int i : {0, 32767, 32768, 39999}) {
    const CatalogEntry* e = FindInCatalog(c, "F" + std::to_string(i));
    ASSERT_NE(e, nullptr) << "entry " << i;
    EXPECT_EQ(e->offset, i);
  }
}

TEST(CatalogIndexTest, LookupsIgnoreCaseAndSlashDirection) {
  q7cat::Archive a;
  AddFile(a, "TEXTURES\\SKY.TGA", "sky");
  AddFile(a, "data/a.bin", "a");
  AddFile(a, "dup.txt", "first");
  AddFile(a, "DUP.TXT", "second");
  Catalog c;
  std::string error;
  ASSERT_TRUE(Parse(a, c, error)) << error;
  // Each lookup uses the other case and the other slash than the listed name, so both sides have
  // to be brought to the same form.
  EXPECT_NE(FindInCatalog(c, "textures/sky.tga"), nullptr);
  EXPECT_NE(FindInCatalog(c, "DATA\\A.BIN"), nullptr);
  // Only whole names match; a name without its extension is not found.
  EXPECT_EQ(FindInCatalog(c, "textures/sky"), nullptr);
  EXPECT_EQ(FindInCatalog(c, std::string(400, 'x')), nullptr)
      << "an overlong lookup is simply not found";
  const CatalogEntry* dup = FindInCatalog(c, "dup.txt");
  ASSERT_NE(dup, nullptr);
  // The contents differ in length, 5 bytes for "first" and 6 for "second", so the size alone tells
  // which of the two was found.
  EXPECT_EQ(dup->size, 5) << "of two equal names the one listed first is found";
}

TEST(CatalogIndexTest, DataPathReplacesTheExtensionsFirstLetter) {
  std::string out;
  EXPECT_TRUE(CatalogDataPath("01.cat", out));
  EXPECT_EQ(out, "01.dat");
  EXPECT_TRUE(CatalogDataPath("mods\\x.cat", out));
  EXPECT_EQ(out, "mods\\x.dat");
  // Without a dot there is no extension to change, so no data path can be formed and the call must
  // fail.
  EXPECT_FALSE(CatalogDataPath("01cat", out));
  EXPECT_FALSE(CatalogDataPath("cat", out));
}

// GoogleTest makes a new fixture object for each test, so each test has a ScratchDir of its own
// that lives until the test is over.
class CatalogMountTest : public ::testing::Test {
 protected:
  // Gives each archive one file that all of them have and one named after its content. Looking up
  // shared.txt shows which archive wins; looking up an "only-" name shows whether a certain
  // archive is reached at all. A failed ASSERT_TRUE leaves only this function: the test is marked
  // as failed, but its body goes on.
  static void Build(const std::string& indexName, const std::string& content) {
    q7cat::Archive a;
    AddFile(a, "shared.txt", content);
    AddFile(a, "only-" + content + ".txt", content);
    std::string error;
    ASSERT_TRUE(q7cat::WriteArchive(a, indexName, &error)) << error;
  }
  ScratchDir dir_;
};

TEST_F(CatalogMountTest, CountingStopsAtTheFirstGap) {
  Build("01.cat", "one");
  Build("02.cat", "two");
  Build("04.cat", "four");
  // 01 and 02 exist and 03 does not, so the count is 2 although 04 is there.
  EXPECT_EQ(CountNumberedCatalogs("%02d.cat"), 2);
  CatalogTable table;
  ASSERT_TRUE(MountNumberedCatalogs(table, "%02d.cat"));
  EXPECT_EQ(table.slots.size(), 3u) << "two numbered archives plus the mod slot";
  EXPECT_EQ(FindInCatalogs(table, "only-four.txt"), nullptr) << "04 lies after the gap";
}

TEST_F(CatalogMountTest, NoArchiveGivesOnlyTheModSlot) {
  CatalogTable table;
  ASSERT_TRUE(MountNumberedCatalogs(table, "%02d.cat"));
  EXPECT_EQ(table.slots.size(), 1u);
  EXPECT_EQ(FindInCatalogs(table, "x"), nullptr);
}

TEST_F(CatalogMountTest, LaterArchivesAndTheModOverrideEarlierOnes) {
  Build("01.cat", "one");
  Build("02.cat", "two");
  // The empty file is written for the sake of its folder, where the mod archive goes next.
  ScratchDir::write("mods/.keep", "");
  Build("mods/best.cat", "mod");
  CatalogTable table;
  std::string error;
  ASSERT_TRUE(MountNumberedCatalogs(table, "%02d.cat", &error)) << error;
  // Both archives hold shared.txt. The slots are asked from the last to the first, so slot 1 (02)
  // answers before slot 0 (01).
  const CatalogEntry* e = FindInCatalogs(table, "SHARED.TXT");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(table.lastHit, 1) << "02 answers before 01";
  EXPECT_NE(FindInCatalogs(table, "only-one.txt"), nullptr);
  EXPECT_EQ(table.lastHit, 0);

  // The archive was written as mods/best.cat and is asked for with another case and slash; it must
  // be found all the same.
  ASSERT_TRUE(LoadModCatalog(table, "mods\\%s.cat", "BEST", &error)) << error;
  ASSERT_NE(FindInCatalogs(table, "shared.txt"), nullptr);
  EXPECT_EQ(table.lastHit, 2) << "the mod slot answers first";
  EXPECT_FALSE(LoadModCatalog(table, "mods\\%s.cat", nullptr)) << "no mod name, no mod";
  EXPECT_FALSE(LoadModCatalog(table, "mods\\%s.cat", "absent", &error));
  EXPECT_EQ(table.slots.back(), nullptr) << "a mod that fails to mount leaves its slot empty";
  // The mod mounted before no longer answers after the failed loads, so the lookup falls through
  // to slot 1.
  EXPECT_NE(FindInCatalogs(table, "shared.txt"), nullptr);
  EXPECT_EQ(table.lastHit, 1) << "the numbered archives stay usable";
}

// The data file is not checked when an archive is mounted: a file it does
// not hold whole fails when it is read, and the archive's other files stay
// readable; a missing data file only makes its files fail.
TEST_F(CatalogMountTest, ADamagedDataFileFailsOnlyTheFilesItCannotGive) {
  q7cat::Archive a;
  AddFile(a, "whole.txt", "first");
  AddFile(a, "cut.bin", std::string(100, 'x'));
  ASSERT_TRUE(q7cat::WriteArchive(a, "01.cat"));
  // whole.txt takes bytes 0 to 4 and cut.bin bytes 5 to 104. Cutting the data to 50 bytes leaves
  // the first file complete and the second with 45 of its 100 bytes.
  std::vector<uint8_t> data = q7cat::DataBytes(a);
  data.resize(50);
  ScratchDir::write("01.dat", std::string(data.begin(), data.end()));
  q7cat::Archive b;
  AddFile(b, "gone.txt", "lost");
  ASSERT_TRUE(q7cat::WriteArchive(b, "02.cat"));
  std::remove("02.dat");

  CatalogTable table;
  std::string error;
  ASSERT_TRUE(MountNumberedCatalogs(table, "%02d.cat", &error)) << error;
  ASSERT_NE(table.slots[1], nullptr) << "an archive without its data file still mounts";
  // LoadFile and FileSize take no table as an argument; they search the one registered here.
  SetFileCatalogs(&table);
  void* whole = LoadFile("whole.txt", 0);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(whole), 5), "first");
  MemFree(whole);
  EXPECT_EQ(LoadFile("cut.bin", 0), nullptr) << "a file past the data's end fails";
  EXPECT_EQ(LoadFile("gone.txt", 0), nullptr) << "a file of a missing data file fails";
  EXPECT_EQ(FileSize("cut.bin"), 100) << "the index still lists it";
  // The table is a local variable, so the file layer must let go of its pointer before the test
  // returns.
  SetFileCatalogs(nullptr);
}

TEST_F(CatalogMountTest, BrokenArchivesAreRefusedAndLeaveTheSlotEmpty) {
  Build("01.cat", "one");
  ScratchDir::write("03.cat", "");
  // 03.cat exists but has no content, 06.cat was never written, and "07cat" has no dot from which
  // to form the data path.
  struct Case {
    const char* index;
    const char* inMessage;
  } cases[] = {
      {"03.cat", "empty"},
      {"06.cat", "cannot open"},
      {"07cat", "extension"},
  };
  CatalogTable table;
  table.slots.resize(3);
  ASSERT_TRUE(LoadCatalog(table, 0, "01.cat", 1));
  for (const Case& k : cases) {
    std::string error;
    // Slot 1 is filled again before each case. The null check below then proves that the failed
    // load removed the old archive, not that the slot was empty all along.
    ASSERT_TRUE(LoadCatalog(table, 1, "01.cat", 1));
    EXPECT_FALSE(LoadCatalog(table, 1, k.index, 1, &error)) << k.index;
    EXPECT_EQ(table.slots[1], nullptr)
        << k.index << ": the slot must not keep a half-mounted archive";
    EXPECT_NE(error.find(k.inMessage), std::string::npos)
        << k.index << ": message was \"" << error << "\"";
    EXPECT_NE(error.find(k.index), std::string::npos) << "the message names the file";
  }
  EXPECT_NE(FindInCatalogs(table, "shared.txt"), nullptr) << "slot 0 stays mounted";
  // The table has three slots; index 7 has to be refused, not make the table grow.
  EXPECT_FALSE(LoadCatalog(table, 7, "01.cat", 1)) << "a slot outside the table";
}

TEST_F(CatalogMountTest, AHeaderOnlyArchiveMountsEmptyAndIsSkipped) {
  Build("01.cat", "one");
  q7cat::Archive empty;
  ASSERT_TRUE(q7cat::WriteArchive(empty, "02.cat"));
  CatalogTable table;
  ASSERT_TRUE(MountNumberedCatalogs(table, "%02d.cat"));
  // A mounted archive without files is not a null slot: the slot holds a catalog with no entries,
  // and the search goes on to slot 0.
  ASSERT_NE(table.slots[1], nullptr);
  EXPECT_TRUE(table.slots[1]->entries.empty());
  EXPECT_NE(FindInCatalogs(table, "shared.txt"), nullptr);
  EXPECT_EQ(table.lastHit, 0);
}

}  // namespace
}  // namespace foundation
