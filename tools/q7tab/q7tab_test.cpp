/*
 * Checks the table maker from description to files on disk. The first tests parse small
 * descriptions and compare the rendered text character by character, the next feeds in lines that
 * must be refused, and the last writes a table to a temporary folder and unpacks its packed twin
 * with the foundation library's decoder.
 */
#include "q7tab.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/packed_file.h"

namespace q7tab {
namespace {

// The comment, the blank line and the indentation leave no trace in the result, and the quotes
// around smoke puff are gone while its blank stays.
TEST(Q7Tab, DescriptionBecomesTableText) {
  std::vector<Table> tables;
  std::string error;
  ASSERT_TRUE(
      ParseDescription("# two tables\n"
                       "table Shadows\n"
                       "  10005 7\n"
                       "\n"
                       "1 -1\n"
                       "table Particles3\n"
                       "3 1 \"smoke puff\"\n",
                       tables, &error))
      << error;
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(TableText(tables[0]), "2;\n10005; 7;\n1; -1;\n");
  EXPECT_EQ(TableText(tables[1]), "1;\n3; 1; smoke puff;\n");
  // With no lines the default head would be 0; the given -9 replaces it.
  Table leading{"MRUValues", "-9", {}, std::nullopt};
  EXPECT_EQ(TableText(leading), "-9;\n") << "the leading integer can be given";
}

TEST(Q7Tab, SpaceTablesCarryTheirVersionAndExactFixedValues) {
  std::vector<Table> tables;
  std::string error;
  ASSERT_TRUE(ParseDescription("table TLaser version 3\n1 =29491 =-1 =x\n", tables, &error))
      << error;
  ASSERT_EQ(tables.size(), 1u);
  // -1 becomes -(1.5 / 65536), which truncates toward zero to -1 again.
  EXPECT_EQ(TableText(tables[0]), "3;1;\n1; 0.4500045776; -0.0000228882; =x;\n")
      << "a value that is no number is written as it stands";
  std::vector<Table> wrong;
  // Three words are accepted only when the middle one is "version".
  EXPECT_FALSE(ParseDescription("table TLaser release 3\n", wrong, &error));
}

TEST(Q7Tab, RefusesWhatADataFileCannotHold) {
  struct Case {
    const char* text;
    const char* problem;
  };
  // Each problem is a fragment of the expected message, so the line number in front need not
  // match.
  const Case cases[] = {
      {"1 2\n", "values before any table"}, {"table A B\n", "one name"},
      {"table A\nx;y\n", "';' or '/'"},     {"table A\n\"a/b\"\n", "';' or '/'"},
      {"table A\n\"open\n", "not closed"},
  };
  for (const Case& c : cases) {
    std::vector<Table> tables;
    std::string error;
    EXPECT_FALSE(ParseDescription(c.text, tables, &error)) << c.text;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
  }
}

TEST(Q7Tab, WritesTextAndPackedTwins) {
  const auto folder = std::filesystem::temp_directory_path() / "q7tab-test-write";
  // Clears what an interrupted run may have left, so old files cannot satisfy the checks.
  std::filesystem::remove_all(folder);
  const Table table{
      "LightTypes", std::nullopt, {{"120", "2", "10", "20", "30", "0", "0", "0", "0"}}, std::nullopt};
  std::string error;
  ASSERT_TRUE(WriteTables({table}, folder.string(), true, &error)) << error;
  // Binary mode keeps line ends untranslated for the exact comparison.
  std::ifstream in(folder / "types" / "LightTypes.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), TableText(table));
  EXPECT_EQ(text.str().back(), '\n') << "the loader's terminator needs a spare last byte";
  std::ifstream packedIn(folder / "types" / "LightTypes.pck", std::ios::binary);
  const std::string packed((std::istreambuf_iterator<char>(packedIn)), {});
  std::vector<uint8_t> out;
  ASSERT_EQ(foundation::DecodePackedFile(
                std::span(reinterpret_cast<const uint8_t*>(packed.data()), packed.size()), out),
            foundation::PackedError::None);
  EXPECT_EQ(std::string(out.begin(), out.end()), text.str());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace q7tab
