/*
 * Runs the directory search and the path helpers against a real temporary folder. The fixture
 * builds a Logos folder with three files before a test and deletes the tree afterwards. The tests
 * drain a search through All, which also closes it, so a record must not be used after that call.
 */
#include "foundation/find_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace foundation {
namespace {

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/q7-find-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directory(dir_ + "/Logos");
    // Created out of order and in mixed case, so the expected lists show sorted names and patterns
    // that ignore case.
    for (const char* f : {"b.jpg", "a.JPG", "readme"}) std::ofstream(dir_ + "/Logos/" + f);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::vector<std::string> All(FindRecord* r) {
    std::vector<std::string> names;
    while (const char* n = FindNext(r)) names.emplace_back(n);
    FindClose(r);
    return names;
  }
  std::string dir_;
};

TEST_F(FindTest, FindsEveryNameWithTheDefaultPattern) {
  // The folder on disk is "Logos"; the lower-case spelling checks that directory lookup ignores
  // case too.
  FindRecord* r = FindFirst((dir_ + "/logos").c_str(), nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(All(r), (std::vector<std::string>{".", "..", "a.JPG", "b.jpg", "readme"}));
  r = FindFirstAll((dir_ + "/logos").c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(All(r), (std::vector<std::string>{".", "..", "a.JPG", "b.jpg", "readme"}))
      << "FindFirstAll is the default pattern";
}

TEST_F(FindTest, PatternsMayCarryFolders) {
  // The folder part comes from the pattern, with a backslash and the wrong case.
  FindRecord* r = FindFirst(dir_.c_str(), "LOGOS\\*.jpg");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(All(r), (std::vector<std::string>{"a.JPG", "b.jpg"}));
}

TEST_F(FindTest, NothingFoundGivesNull) {
  EXPECT_EQ(FindFirst((dir_ + "/Logos").c_str(), "*.png"), nullptr);
  EXPECT_EQ(FindFirst((dir_ + "/none").c_str(), "*.*"), nullptr);
  const std::string longDir = dir_ + "/" + std::string(600, 'd');
  EXPECT_EQ(FindFirst(longDir.c_str(), "*.*"), nullptr) << "a path past 512 characters";
  EXPECT_EQ(FindFirst(nullptr, "*.*"), nullptr);
  EXPECT_EQ(FindNext(nullptr), nullptr);
  FindClose(nullptr);
}

TEST_F(FindTest, ChangeDirAndNativePaths) {
  auto before = std::filesystem::current_path();
  EXPECT_EQ(ChangeDir((dir_ + "\\LOGOS").c_str()), 1);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir_ + "/Logos"));
  EXPECT_EQ(ChangeDir((dir_ + "/none").c_str()), 0);
  // Leaves the temporary folder before TearDown deletes it, so later tests start from a directory
  // that still exists.
  std::filesystem::current_path(before);
  EXPECT_EQ(CopyNativePath("a/b/c.txt"), "a\\b\\c.txt");
}

}  // namespace
}  // namespace foundation
