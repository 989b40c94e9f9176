#include "foundation/path.h"

#include <gtest/gtest.h>

#include "foundation/scratch_dir.h"

namespace foundation {
namespace {

TEST(PathTest, BackslashesBecomeSlashesAndNothingElseChanges) {
  EXPECT_EQ(ToDiskSeparators("L\\Sub\\Foo.OBJ"), "L/Sub/Foo.OBJ");
  EXPECT_EQ(ToDiskSeparators("a/b\\c"), "a/b/c");
  EXPECT_EQ(LastSlash("a\\b/c.txt"), 3u);
  EXPECT_EQ(LastSlash("plain"), std::string_view::npos);
}

TEST(PathTest, ComponentsResolveWithoutRegardToCase) {
  ScratchDir dir;
  ScratchDir::write("l/sub/foo.obj", "x");
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"L\\Sub\\Foo.OBJ", "l/sub/foo.obj"},
      {"l/SUB/foo.obj", "l/sub/foo.obj"},
      {"l\\sub\\foo.obj", "l/sub/foo.obj"},
      // A new file keeps its written name inside the resolved folders.
      {"L\\SUB\\New.Dat", "l/sub/New.Dat"},
      // Once a folder is missing the rest is kept as written.
      {"Missing\\Foo.OBJ", "Missing/Foo.OBJ"},
      {"./L/./sub/../SUB/FOO.obj", "./l/./sub/../sub/foo.obj"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(ResolveDiskPath(c.name, out)) << c.name;
    EXPECT_EQ(out, c.expected) << "resolving " << c.name;
  }
}

TEST(PathTest, AnExactMatchWinsAndSeveralMatchesPickTheSmallest) {
  ScratchDir dir;
  ScratchDir::write("Data.txt", "1");
  ScratchDir::write("DATA.TXT", "2");
  ScratchDir::write("data.txt", "3");
  std::string out;
  ASSERT_TRUE(ResolveDiskPath("Data.txt", out));
  EXPECT_EQ(out, "Data.txt") << "the name as written exists and must be used";
  ASSERT_TRUE(ResolveDiskPath("dAtA.TxT", out));
  EXPECT_EQ(out, "DATA.TXT") << "of several case variants the smallest in byte order is chosen";
}

// With a root folder, relative names resolve in it (case and all) and the
// working directory plays no part; absolute names stay as they are.
TEST(PathTest, ARootFolderTakesThePlaceOfTheWorkingDirectory) {
  ScratchDir root;
  ScratchDir::write("L/Story.obj", "x");
  const std::string base = root.path().string();
  ScratchDir elsewhere;  // the working directory, holding nothing
  SetDiskRoot(base + "/");
  std::string out;
  ASSERT_TRUE(ResolveDiskPath("l\\STORY.OBJ", out));
  EXPECT_EQ(out, base + "/L/Story.obj");
  ASSERT_TRUE(ResolveDiskPath("Q01.sav", out));
  EXPECT_EQ(out, base + "/Q01.sav") << "a new file is made in the root";
  ASSERT_TRUE(ResolveDiskPath("/tmp", out));
  EXPECT_EQ(out, "/tmp");
  SetDiskRoot("");
  ASSERT_TRUE(ResolveDiskPath("Q01.sav", out));
  EXPECT_EQ(out, "Q01.sav");
}

TEST(PathTest, EmptyAndOverlongNamesAreRefused) {
  std::string out = "junk";
  EXPECT_FALSE(ResolveDiskPath("", out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(ResolveDiskPath(std::string(kMaxPathLength + 1, 'a'), out));
  EXPECT_TRUE(ResolveDiskPath(std::string(kMaxPathLength, 'a'), out))
      << "a name of exactly the buffer's capacity fits";
}

}  // namespace
}  // namespace foundation
