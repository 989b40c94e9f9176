#include "foundation/process_entry.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// The options decide one class, the later option where both are given,
// and only that one is asked for.
TEST(CommandLine, PriorityOptionsEndInOneClass) {
  SetPrioritySink(RecordPriority);
  struct Case {
    std::string line;
    uint32_t chosen;
  } cases[] = {
      {"-HIGHPRI", 0x80},          {"-highpri -lowpri", 0x40}, {"-lowpri -highpri", 0x80},
      {"-LowPri x -highpri", 0x80}, {"-highprio lowpri", 0},    {"", 0},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> args = SplitCommandLine(c.line);
    EXPECT_EQ(PriorityClassOf(args), c.chosen) << c.line;
    priorities_.clear();
    ApplyPriorityOptions(args);
    EXPECT_EQ(priorities_, c.chosen != 0 ? std::vector<uint32_t>{c.chosen}
                                         : std::vector<uint32_t>{})
        << c.line;
  }
  SetPrioritySink(nullptr);
}

// A normal user cannot have the high class: "-lowpri -highpri" then leaves
// the process at the priority it started with, not idle. Shown in a child
// that has given up every privilege to raise its priority (a test run as
// root becomes nobody there); where that cannot be had, the case is
// skipped.
TEST(CommandLine, ARefusedHighClassLeavesThePriorityAsItStarted) {
  const std::vector<std::string> args = SplitCommandLine("-lowpri -highpri");
  constexpr int kCannotDrop = 77;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NICE, &none) != 0) _exit(kCannotDrop);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kCannotDrop);
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, 0);
    if (errno != 0) _exit(kCannotDrop);
    // Still allowed to raise it: no normal user here.
    if (setpriority(PRIO_PROCESS, 0, before - 1) == 0) _exit(kCannotDrop);
    ApplyPriorityOptions(args);
    errno = 0;
    const int after = getpriority(PRIO_PROCESS, 0);
    _exit(errno == 0 && after == before ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotDrop) GTEST_SKIP() << "no way to run as a normal user here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the priority moved";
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
