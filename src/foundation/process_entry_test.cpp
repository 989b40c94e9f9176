#include "foundation/process_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/window_state.h"
#include "platform/process_priority.h"

namespace foundation {
namespace {

using namespace platform;

TEST(CommandLine, SplitsAtEveryBlankIntoAtMost29Arguments) {
  struct Case {
    const char* what;
    std::string line;
    std::vector<std::string> args;
  } cases[] = {
      {"empty line", "", {"WinCalled", ""}},
      {"one word", "-x", {"WinCalled", "-x"}},
      {"two blanks", "a  b", {"WinCalled", "a", "", "b"}},
      {"trailing blank", "a ", {"WinCalled", "a", ""}},
      {"values", "-x 800 -y 600", {"WinCalled", "-x", "800", "-y", "600"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.what;

  const std::vector<std::string> forty = SplitCommandLine(std::string(40, ' '));
  ASSERT_EQ(forty.size(), 29u) << "40 blanks";
  for (int i = 1; i < 28; ++i) EXPECT_EQ(forty[i], "") << "argument " << i;
  EXPECT_EQ(forty[28], std::string(13, ' ')) << "the rest of the line stays in the last";

  std::string words;
  for (int i = 0; i < 30; ++i) words += (i ? " w" : "w") + std::to_string(i);
  const auto many = SplitCommandLine(words);
  ASSERT_EQ(many.size(), 29u);
  EXPECT_EQ(many[27], "w26");
  EXPECT_EQ(many[28], "w27 w28 w29");
}

TEST(CommandLine, JoinsProcessArgumentsWithSingleBlanks) {
  const char* argv[] = {"q7", "-x", "800", "", "-window"};
  EXPECT_EQ(JoinCommandLine(5, argv), "-x 800  -window");
  EXPECT_EQ(JoinCommandLine(1, argv), "");
}

std::vector<uint32_t> priorities_;
bool RecordPriority(uint32_t c) {
  priorities_.push_back(c);
  return true;
}

TEST(CommandLine, PriorityOptionsIgnoreCaseAndTheLaterWins) {
  SetPrioritySink(RecordPriority);
  struct Case {
    std::string line;
    std::vector<uint32_t> classes;
  } cases[] = {
      {"-HIGHPRI", {0x80}},
      {"-highpri -lowpri", {0x80, 0x40}},
      {"-LowPri x -highpri", {0x40, 0x80}},
      {"-highprio lowpri", {}},
  };
  for (const Case& c : cases) {
    priorities_.clear();
    ApplyPriorityOptions(SplitCommandLine(c.line));
    EXPECT_EQ(priorities_, c.classes) << c.line;
  }
  SetPrioritySink(nullptr);
}

std::vector<std::string> entryArgs_;
TEST(CommandLine, TheEntryHandsTheVectorToTheGameMain) {
  SetPrioritySink(RecordPriority);
  AppState().active = 1;
  const char* argv[] = {"q7", "-lowpri", "-x", "800"};
  int status = ProcessEntry(4, argv, [](std::vector<std::string>& args) {
    entryArgs_ = args;
    return 7;
  });
  EXPECT_EQ(status, 7);
  EXPECT_EQ(entryArgs_, (std::vector<std::string>{"WinCalled", "-lowpri", "-x", "800"}));
  EXPECT_EQ(AppState().active, 0) << "the application record starts zeroed";
  EXPECT_EQ(AppState().commandLine, "-lowpri -x 800");
  SetPrioritySink(nullptr);
}

}  // namespace
}  // namespace foundation
