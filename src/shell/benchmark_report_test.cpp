/*
 * Checks the report text, the average and the file writing against exact expected values. Most
 * cases fill a table of 100 results, as a run with few scenes would leave it, and look at the
 * listed entries, the average and the text together. The file cases use the real file system, in a
 * directory under the system's temporary path and at a path whose directory is missing.
 */
#include "shell/benchmark_report.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace shell {
namespace {

// Entries beyond the given values stay 0.0, which is what ends the list. The index is not checked,
// so at most 100 values may be passed.
std::array<double, 100> Results(std::initializer_list<double> fps) {
  std::array<double, 100> table{};
  size_t i = 0;
  for (double v : fps) table[i++] = v;
  return table;
}

TEST(BenchmarkReport, TwoScenesByteForByte) {
  // 0x20000 sets the bump mapping bit alone, so the two settings must print differently; the test
  // below uses 0x200 for the opposite pair.
  BenchmarkDisplayFacts facts{1024, 768, 32, 0x20000};
  auto results = Results({30.0, 50.0});
  std::string text = BenchmarkReportText(facts, "Mon Jan  3 10:00:00 2005",
                                         "Display: test adapter\nSound: test device\n", results);
  EXPECT_EQ(text,
            "Q7 - The Thrask\n\nExecuteable compiled Mon Jan  3 10:00:00 2005\n\n"
            "Video Settings during test:\n"
            "  Screen Resolution: 1024*768*32\n"
            "  Bumpmapping: On\n"
            "  Realtime Shadows: Off\n\n"
            "Display: test adapter\nSound: test device\n"
            "\nFramerates\n"
            "  Scene\t 00\t 30.000 fps\n"
            "  Scene\t 01\t 50.000 fps\n"
            "\nOverall average framerate: 40.000 fps\n"
            "\nEnd of benchmark report.\n");
  EXPECT_EQ(BenchmarkMessage(BenchmarkAverage(results)),
            "Q7 The Thrask - 3D benchmark completed.\n\nResults saved in qperf.txt.\n"
            "Overall average framerate: 40.000 fps.");
}

TEST(BenchmarkReport, ListEndsAtTheFirstZero) {
  auto results = Results({12.5, 0.0, 99.0});
  EXPECT_EQ(BenchmarkListedResults(results).size(), 1u)
      << "a scene whose result is 0.0 ends the list, hiding the ones after it";
  EXPECT_DOUBLE_EQ(BenchmarkAverage(results), 12.5);
  std::string text = BenchmarkReportText({640, 480, 16, 0x200}, "x", "", results);
  EXPECT_NE(text.find("  Scene\t 00\t 12.500 fps\n\nOverall average framerate: 12.500 fps\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  Bumpmapping: Off\n  Realtime Shadows: On\n"), std::string::npos) << text;
}

TEST(BenchmarkReport, NoResultsAverageZero) {
  std::array<double, 100> none{};
  EXPECT_EQ(BenchmarkAverage(none), 0.0) << "no scene: the average is 0, not a division by 0";
  std::string text = BenchmarkReportText({800, 600, 32, 0}, "x", "", none);
  EXPECT_NE(text.find("\nFramerates\n\nOverall average framerate: 0.000 fps\n"), std::string::npos)
      << text;
  // The last 10 characters are five for the number, one space and four for "fps.".
  EXPECT_EQ(BenchmarkMessage(0.0).substr(BenchmarkMessage(0.0).size() - 10), "0.000 fps.");
}

TEST(BenchmarkReport, FullTableWithoutTerminatorStaysInside) {
  std::array<double, 100> full;
  full.fill(60.0);
  // With no 0.0 in the table, only the size test can stop the scan.
  EXPECT_EQ(BenchmarkListedResults(full).size(), 100u);
  EXPECT_DOUBLE_EQ(BenchmarkAverage(full), 60.0);
}

TEST(BenchmarkReport, WriteReplacesTheFileWhole) {
  auto dir = std::filesystem::temp_directory_path() / "q7_report_test";
  std::filesystem::create_directories(dir);
  auto path = (dir / "qperf.txt").string();
  // The first text is the longer one, so that any remainder of it would show after the second
  // write.
  ASSERT_EQ(WriteReportFile(path.c_str(), "first, a longer text\n"), 1);
  ASSERT_EQ(WriteReportFile(path.c_str(), "second\n"), 1);
  // Binary mode compares the bytes as they lie on disk, without newline translation.
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "second\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp")) << "the temporary file is renamed away";
  std::filesystem::remove_all(dir);
}

TEST(BenchmarkReport, UnwritablePathFails) {
  // Opening the temporary file already fails here, because its directory does not exist, so the
  // function returns before the write and rename steps.
  EXPECT_EQ(WriteReportFile("/nonexistent-dir-q7/qperf.txt", "x"), 0);
}

}  // namespace
}  // namespace shell
