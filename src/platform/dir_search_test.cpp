/*
 * Exercises the wildcard matcher as a pure function, then path resolution, listing and directory
 * changes against a small real tree on disk. The fixture builds that tree in a fresh temporary
 * directory for each test and removes it afterwards, so those tests share no files. The mutex and
 * the priority sink are tested here as well and need no fixture.
 */
#include "platform/dir_search.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/mutex.h"
#include "platform/process_priority.h"

namespace platform {
namespace {

TEST(Wildcards, MatchLikeTheGamesNamesExpect) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "readme", true},
      {"*.*", ".", true},
      {"*.*", "a.b.c", true},
      {"*.cat", "01.CAT", true},
      {"*.cat", "01.dat", false},
      {"??.cat", "01.cat", true},
      {"??.cat", "1.cat", false},
      {"q7screen*.jpg", "Q7SCREEN12.jpg", true},
      {"logo.*", "logo", true},
      {"logo.*", "logo.jpg", true},
      {"*", "", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"*a", "bbb", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(Wildcards, ManyStarsStayFast) {
  // The name holds no 'b', so the match must fail; trying every way to share 5000 letters among
  // the stars would practically never end.
  std::string name(5000, 'a');
  EXPECT_FALSE(WildcardMatch("*a*a*a*a*a*a*a*a*b", name)) << "must finish, not backtrack forever";
}

class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/q7-dir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/Mods/Sub");
    for (const char* f : {"b.cat", "A.CAT", "readme", "c.dat"}) std::ofstream(dir_ + "/Mods/" + f);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(DirSearchTest, ListsSortedMatchesWithDotEntries) {
  auto all = ListMatches(dir_ + "/Mods", "*.*");
  ASSERT_TRUE(all.has_value());
  // Byte order puts '.' (0x2E) before capitals and capitals before small letters, hence "Sub"
  // ahead of "b.cat".
  EXPECT_EQ(*all,
            (std::vector<std::string>{".", "..", "A.CAT", "Sub", "b.cat", "c.dat", "readme"}));
  auto cats = ListMatches(dir_ + "/Mods", "*.cat");
  ASSERT_TRUE(cats.has_value());
  EXPECT_EQ(*cats, (std::vector<std::string>{"A.CAT", "b.cat"}));
}

TEST_F(DirSearchTest, BackslashesAndCaseAreResolved) {
  auto found = ListMatches(dir_ + "\\mods\\SUB", "*.*");
  ASSERT_TRUE(found.has_value()) << "mods\\SUB is Mods/Sub on disk";
  EXPECT_EQ(ResolvePath(dir_ + "\\MODS\\readME"), dir_ + "/Mods/readme");
  EXPECT_EQ(ResolvePath(dir_ + "/Mods/none/x"), dir_ + "/Mods/none/x") << "missing parts stay";
  EXPECT_FALSE(ListMatches(dir_ + "/none", "*.*").has_value());
  EXPECT_FALSE(ListMatches(dir_ + "/Mods/readme", "*.*").has_value()) << "a file is no directory";
}

TEST_F(DirSearchTest, ChangeDirectoryFollowsTheResolvedPath) {
  // The working directory belongs to the whole process, so it is restored before TearDown deletes
  // the tree it points into.
  auto before = std::filesystem::current_path();
  EXPECT_TRUE(ChangeDirectory(dir_ + "\\MODS"));
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir_ + "/Mods"));
  EXPECT_FALSE(ChangeDirectory(dir_ + "/none"));
  std::filesystem::current_path(before);
}

TEST(Mutex, LocksRecursivelyAndRefusesForeignUnlocks) {
  MutexHandle m = MutexCreate();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(MutexLock(m), 1);
  EXPECT_EQ(MutexLockTimeout(m, 0), 1) << "the owner may lock again";
  int foreign = -1;
  // Packs both results into one number: 1 would mean the lock was taken, 10 that it was released,
  // 11 both. The join makes the value ready to read.
  std::thread([&] { foreign = MutexLockTimeout(m, 1) + 10 * MutexUnlock(m); }).join();
  EXPECT_EQ(foreign, 0) << "another thread neither gets nor releases it";
  // Two locks by the owner need two unlocks, so the third finds nothing held.
  EXPECT_EQ(MutexUnlock(m), 1);
  EXPECT_EQ(MutexUnlock(m), 1);
  EXPECT_EQ(MutexUnlock(m), 0) << "not held any more";
  HandleClose(m);
  EXPECT_EQ(MutexLock(nullptr), 0);
  HandleClose(nullptr);
}

uint32_t lastPriority_ = 0;
bool RecordPriority(uint32_t c) {
  lastPriority_ = c;
  return true;
}

TEST(Priority, RequestsGoThroughTheSink) {
  SetPrioritySink(RecordPriority);
  EXPECT_TRUE(SetPriorityClass(kIdlePriorityClass));
  EXPECT_EQ(lastPriority_, 0x40u);
  // Clears the sink so that later requests no longer reach RecordPriority.
  SetPrioritySink(nullptr);
  EXPECT_FALSE(SetPriorityClass(0x1234)) << "unknown classes are refused";
}

}  // namespace
}  // namespace platform
