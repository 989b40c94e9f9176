// The golden files of the space tests hold values derived from the rules,
// not recorded from the engine: the derivation (tools/spacegolden/derive.py)
// must still give every value line of each file, so that a file changed by
// hand, or a rule changed in the derivation, cannot drift from the other.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "space/golden_lines_test_support.h"

namespace space {
namespace {

// The lines `command` prints, or none when it fails.
std::vector<std::string> OutputLines(const std::string& command, int* status) {
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return lines;
  }
  std::string line;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (line.back() != '\n') continue;
    line.pop_back();
    lines.push_back(line);
    line.clear();
  }
  if (!line.empty()) lines.push_back(line);
  *status = pclose(pipe);
  return lines;
}

TEST(GoldenDerivation, EachGoldenFileHoldsWhatTheRulesGive) {
#ifndef Q7_PYTHON3
  GTEST_SKIP() << "no Python 3 interpreter was found when the build was configured";
#else
  const struct {
    const char* mode;
    const char* file;
  } files[] = {
      {"motion", "motion_golden.txt"},
      {"commands", "commands_golden.txt"},
      {"scripted", "scripted_commands_golden.txt"},
  };
  for (const auto& f : files) {
    int status = 0;
    const std::vector<std::string> derived = OutputLines(
        std::string("\"") + Q7_PYTHON3 + "\" \"" + Q7_SPACE_DERIVE_SCRIPT + "\" " + f.mode, &status);
    ASSERT_EQ(status, 0) << f.mode;
    EXPECT_EQ(derived, GoldenValueLines(std::string(Q7_SPACE_TESTDATA_DIR) + "/" + f.file))
        << f.file << " differs from tools/spacegolden/derive.py " << f.mode;
  }
#endif
}

}  // namespace
}  // namespace space
