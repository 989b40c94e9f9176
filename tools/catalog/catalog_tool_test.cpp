/*
 * Runs the archive code end to end on small files: manifest or folder into an Archive, out to an
 * index and data pair, then back through listing and unpacking. Each test makes a ScratchDir
 * before it touches the disk, and the relative paths after that rely on it.
 */
#include "catalog_tool.h"

#include <gtest/gtest.h>

#include "foundation/scratch_dir.h"

namespace q7cat {
namespace {

using foundation::ScratchDir;

TEST(CatalogToolTest, ManifestDirectivesShapeTheIndex) {
  ScratchDir dir;
  ScratchDir::write("in/a.txt", "hello");
  ScratchDir::write("in/b.bin", "xy");
  ScratchDir::write("m.txt",
                    "# a comment of the manifest\n"
                    "!header 07.dat\n"
                    "!break lfcr\n"
                    "!raw # listed nothing\n"
                    "in/a.txt\n"
                    "!size 12abc\n"
                    "in/b.bin\ttex\\B FILE.bin\n");
  Archive archive;
  std::string error;
  ASSERT_TRUE(ReadManifest(archive, "m.txt", &error)) << error;
  // The first manifest line is dropped as a comment, while the same mark after !raw is kept as
  // text. The forced size 12abc stands in for the 2 of in/b.bin.
  EXPECT_EQ(IndexText(archive),
            "07.dat\n\r# listed nothing\n\rin\\a.txt 5\n\rtex\\B FILE.bin 12abc\n\r");
  std::vector<uint8_t> data = DataBytes(archive);
  // 5 bytes of "hello" plus 2 of "xy" make 7.
  ASSERT_EQ(data.size(), 7u) << "a raw line adds no data; a forced size does not change the data";

  ScratchDir::write("bad.txt", "!bogus\n");
  EXPECT_FALSE(ReadManifest(archive, "bad.txt", &error));
  EXPECT_NE(error.find("bad.txt:1"), std::string::npos) << error;
  ScratchDir::write("missing.txt", "nowhere.bin\n");
  EXPECT_FALSE(ReadManifest(archive, "missing.txt", &error));
}

TEST(CatalogToolTest, FoldersPackSortedAndUnpackAlike) {
  ScratchDir dir;
  ScratchDir::write("src/b.txt", "bee");
  ScratchDir::write("src/a/deep.txt", "deep");
  Archive archive;
  ASSERT_TRUE(AddFolder(archive, "src"));
  ASSERT_EQ(archive.lines.size(), 2u);
  EXPECT_EQ(archive.lines[0].text, "a\\deep.txt 4") << "sorted, relative, with backslashes";
  ASSERT_TRUE(WriteArchive(archive, "01.cat"));

  std::vector<ListedFile> files;
  std::string error;
  ASSERT_TRUE(ListArchive("01.cat", files, &error)) << error;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].name, "B.TXT");
  // Data lies in index order, so b.txt starts after the 4 bytes of "deep".
  EXPECT_EQ(files[1].offset, 4);
  ASSERT_TRUE(UnpackArchive("01.cat", "out", &error)) << error;
  EXPECT_EQ(ScratchDir::read("out/A/DEEP.TXT"), "deep");
  EXPECT_EQ(ScratchDir::read("out/B.TXT"), "bee");
}

TEST(CatalogToolTest, UnpackingNeverWritesOutsideTheFolder) {
  ScratchDir dir;
  // One name climbs at once, one climbs after entering a folder, and one is absolute.
  for (const char* name : {"..\\evil.txt", "a\\..\\..\\evil.txt", "/tmp/evil.txt"}) {
    Archive archive;
    AddFile(archive, name, "x");
    ASSERT_TRUE(WriteArchive(archive, "01.cat"));
    std::string error;
    EXPECT_FALSE(UnpackArchive("01.cat", "out", &error)) << name;
    EXPECT_NE(error.find("refusing"), std::string::npos) << error;
  }
  EXPECT_FALSE(std::filesystem::exists("evil.txt"));
}

}  // namespace
}  // namespace q7cat
