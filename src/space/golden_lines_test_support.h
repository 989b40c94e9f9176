#pragma once
// The golden files of the space tests hold value lines, each derived from
// the rules (tools/spacegolden/derive.py) and explained by the comment
// lines ('#') before it. A value line is compared word by word with the
// run's line; the word "*" stands for a value that is not derived.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace space {

inline std::vector<std::string> GoldenValueLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

inline bool GoldenLineMatches(const std::string& expected, const std::string& actual) {
  std::istringstream e(expected), a(actual);
  std::string ew, aw;
  while (e >> ew) {
    if (!(a >> aw)) return false;
    if (ew != "*" && ew != aw) return false;
  }
  return !(a >> aw);
}

// Every line of `run` against the value lines of the golden file.
inline void ExpectGoldenRun(const std::string& path, const std::string& run) {
  const std::vector<std::string> expected = GoldenValueLines(path);
  std::vector<std::string> actual;
  std::istringstream in(run);
  for (std::string line; std::getline(in, line);) actual.push_back(line);
  EXPECT_EQ(actual.size(), expected.size()) << "lines of " << path << "; the run:\n" << run;
  for (size_t i = 0; i < actual.size() && i < expected.size(); ++i)
    EXPECT_TRUE(GoldenLineMatches(expected[i], actual[i]))
        << path << ": expected \"" << expected[i] << "\", ran \"" << actual[i] << "\"";
}

}  // namespace space
