/*
 * Drives the real ExitGame against fake services and checks what it did, in which order and how
 * often. The fixture swaps the terminate hook for one that throws, so control comes back to the
 * test instead of ending the process. Steps and some fake services append names to one shared
 * trace, while counters, boxes and release codes are kept in Fakes. State is reset around each
 * fixture test because ExitState, the trace and the fakes pointer are global. The death tests at
 * the end leave the hook empty and let a child process really exit.
 */
#include "shell/exit_game.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/exit_hook.h"
#include "shell/benchmark_report.h"
#include "shell/game.h"

namespace shell {
namespace {

// Everything the exit did, in order.
std::vector<std::string>& Trace() {
  static std::vector<std::string> trace;
  return trace;
}

// ExitGame never returns, so an exception is the only way back to the test. It carries the process
// status, not the exit code.
void ThrowStatus(int status) { throw foundation::ExitRequested{status}; }

// The slot's context is the step's name itself, so one function can serve all the slots.
void Record(void* name) { Trace().push_back(static_cast<const char*>(name)); }

// The fake configuration record and devices.
struct Fakes {
  // Starts with the written bit clear, so a code 0 exit saves unless a test sets the bit.
  uint32_t developerFlags = 0;
  int screen = 1;
  int saves = 0;
  int deletes = 0;
  std::vector<std::string> boxes;
  std::vector<int> released;
};
// The services are plain function pointers, and a lambda converts to one only without captures.
// The fakes reach the fixture's record through this global instead.
Fakes* fakes = nullptr;

// Indexed by the value of ExitStep, so the names must follow the enum's order; a step moved there
// has to move here too.
constexpr const char* kStepNames[kExitStepCount] = {
    "StopSceneSounds",  "FreeAllEffects",
    "FreeSpaceObjects", "FreeCockpitManager",
    "LeaveLocation",    "FreeStartupBitmaps",
    "FreeSpaceState",   "FreeGalaxy",
    "FreeB3D",          "FreeSfx",
    "FreeScriptVM",     "FreeProgramState",
    "FreeTimer",        "FreeMovies",
    "FreeSpeech",       "ShutdownSound",
    "ReleaseInput",     "CloseScreen",
};

class ExitGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset wipes the terminate hook as well, so the hook is installed after it.
    ResetExitState();
    Trace().clear();
    fakes = &fakes_;
    GetExitState().terminate = ThrowStatus;
  }
  void TearDown() override {
    // The exit state may hold pointers to fakes_ and game_, which die with the fixture; the reset
    // drops them first.
    ResetExitState();
    fakes = nullptr;
  }

  // Every subsystem present: each step records its name.
  void fillAllSteps() {
    for (int i = 0; i < kExitStepCount; ++i) {
      SetExitStep(static_cast<ExitStep>(i), Record, const_cast<char*>(kStepNames[i]));
    }
  }

  // Leaves prepare, displayFacts and appendCapabilities null, so a code 36 exit writes no report
  // unless the test supplies the facts.
  void installConfig() {
    ExitServices& s = GetExitState().services;
    s.developerFlags = &fakes_.developerFlags;
    s.screenExists = [] { return fakes->screen; };
    s.saveSettings = [] {
      ++fakes->saves;
      Trace().push_back("saveSettings");
    };
    s.deleteSettings = [] {
      ++fakes->deletes;
      Trace().push_back("deleteSettings");
    };
    s.warningBox = [](const char* text) { fakes->boxes.push_back(text); };
    s.releaseConfig = [](int code) {
      fakes->released.push_back(code);
      Trace().push_back("releaseConfig");
    };
  }

  // Runs ExitGame and returns the status it ended with.
  int exitWith(int16_t code) {
    // The guard stays set after the throw. A test that wants a second full exit must clear
    // `entered` itself, otherwise the next call ends at once.
    try {
      ExitGame(code);
    } catch (const foundation::ExitRequested& e) {
      return e.code;
    }
    ADD_FAILURE() << "ExitGame returned";
    return -1;
  }

  Fakes fakes_;
  Game game_;
};

TEST(ExitMessages, TableCopiedExactly) {
  struct Case {
    int code;
    const char* text;
  };
  // A sample of the table with its oddities: texts of several lines, odd spellings kept as they
  // are, and codes 34 and 37 without a line end.
  const Case cases[] = {
      {0, "Ready.\n"},
      {2,
       "Error opening audio.\nMaybe you didn't setup your sound card.\nRun SETUP.EXE to configure "
       "sound.\n"},
      {7,
       "Error opening video.\nCheck your display settings!\nFurther information can be found in "
       "the manual or readme.txt!\n"},
      {16, "File (maybe intentionally) not found\n"},
      {29, "Error loading savegame, may be corrupt!\n"},
      {30, "Error initializing D3EDaza\n"},
      {34, "Error initialiting Movie replay"},
      {35, "Deleting registry settings.\n"},
      {36, "Printing benchmark results!\n"},
      {37, "Generic error (custom string is displayed instead of this text)"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ExitMessage(c.code), c.text) << "code " << c.code;
}

TEST(ExitMessages, CodesOutsideTheTableShowTheGenericFailure) {
  // Covers both sides of the table, with 38 as the first index past it, and both ends of the
  // 16-bit range ExitGame accepts.
  for (int code : {-1, 38, 100, 32767, -32768}) {
    EXPECT_STREQ(ExitMessage(code), "Fatal error.\n")
        << "code " << code << " must not read past the 38 texts";
  }
}

TEST_F(ExitGameTest, NormalExitTearsDownInOrderAndSavesOnce) {
  installConfig();
  fillAllSteps();
  // Without a game two steps would be skipped and the full list below would not match.
  GetExitState().game = &game_;
  EXPECT_EQ(exitWith(0), 0);
  // Twenty entries in all: the save, the 18 steps in enum order, then the release.
  std::vector<std::string> expected = {"saveSettings"};
  for (const char* name : kStepNames) expected.push_back(name);
  expected.push_back("releaseConfig");
  EXPECT_EQ(Trace(), expected);
  EXPECT_EQ(fakes_.saves, 1) << "written at the start, then marked written for the release";
  EXPECT_NE(fakes_.developerFlags & 0x40, 0u);
  EXPECT_TRUE(fakes_.boxes.empty()) << "code 0 shows no message";
  EXPECT_EQ(fakes_.released, std::vector<int>{0});
}

TEST_F(ExitGameTest, BenchmarkRunNeverSaves) {
  installConfig();
  fakes_.developerFlags = 0x10 | 0x40;  // a benchmark run starts marked written
  EXPECT_EQ(exitWith(0), 0);
  EXPECT_EQ(fakes_.saves, 0);
}

TEST_F(ExitGameTest, NormalExitWithoutScreenSavesAtRelease) {
  installConfig();
  fakes_.screen = 0;
  EXPECT_EQ(exitWith(0), 0);
  EXPECT_EQ(fakes_.saves, 1);
  // With no screen the early save is passed over, so the one save comes from the release block. No
  // steps are registered, which leaves just these two entries.
  EXPECT_EQ(Trace(), (std::vector<std::string>{"saveSettings", "releaseConfig"}));
}

TEST_F(ExitGameTest, FailureCodesNeverSave) {
  installConfig();
  for (int16_t code : {int16_t{1}, int16_t{29}, int16_t{36}}) {
    // The previous round left the guard set; without this line codes 29 and 36 would end at once
    // and the checks would prove nothing about them.
    GetExitState().entered = 0;
    EXPECT_EQ(exitWith(code), 0);
  }
  EXPECT_EQ(fakes_.saves, 0);
  EXPECT_EQ(fakes_.deletes, 0);
}

TEST_F(ExitGameTest, Code35DeletesTheSettings) {
  installConfig();
  EXPECT_EQ(exitWith(35), 0);
  EXPECT_EQ(fakes_.deletes, 1);
  EXPECT_EQ(fakes_.saves, 0);
  EXPECT_EQ(fakes_.boxes, std::vector<std::string>{"Deleting registry settings.\n"});
  EXPECT_EQ(fakes_.released, std::vector<int>{35});
}

TEST_F(ExitGameTest, Code29ShowsItsText) {
  installConfig();
  EXPECT_EQ(exitWith(29), 0);
  EXPECT_EQ(fakes_.boxes, std::vector<std::string>{"Error loading savegame, may be corrupt!\n"});
}

TEST_F(ExitGameTest, NestedExitEndsAtOnce) {
  installConfig();
  fillAllSteps();
  // The movie engine fails while it is being freed and exits again.
  SetExitStep(
      ExitStep::FreeMovies,
      [](void*) {
        Trace().push_back("FreeMovies");
        // This inner call finds the guard set and throws from Terminate. The exception passes
        // through the step and the outer ExitGame, just as a real process end would cut both
        // short.
        ExitGame(4);
      },
      nullptr);
  EXPECT_EQ(exitWith(13), 0);
  ASSERT_FALSE(Trace().empty());
  EXPECT_EQ(Trace().back(), "FreeMovies")
      << "the nested exit must end the process before any further tear-down";
  EXPECT_TRUE(fakes_.boxes.empty()) << "no message box from either exit";
  EXPECT_TRUE(fakes_.released.empty());
  // Code 0 with a screen and a clear written bit would normally save. The guard is still set, so
  // this call ends before reaching the save, and the count below stays 0.
  EXPECT_EQ(exitWith(0), 0) << "a later entry also ends at once";
  EXPECT_EQ(fakes_.saves, 0);
}

// Only the terminate hook is set; every service and slot is null, which exercises the null checks
// along the whole path.
TEST_F(ExitGameTest, EarlyExitWithNothingCreated) {
  // No configuration record, no machine, no engines, no devices, no Game.
  EXPECT_EQ(exitWith(5), 0);
  EXPECT_TRUE(Trace().empty());
}

TEST_F(ExitGameTest, StepsOfAbsentEnginesAreSkipped) {
  installConfig();
  SetExitStep(ExitStep::FreeScriptVM, Record, const_cast<char*>("FreeScriptVM"));
  SetExitStep(ExitStep::CloseScreen, Record, const_cast<char*>("CloseScreen"));
  // Filled and then cleared, as an owner does that frees its record before the exit. The steps are
  // also registered out of order, yet the trace follows the enum.
  SetExitStep(ExitStep::FreeGalaxy, Record, const_cast<char*>("FreeGalaxy"));
  SetExitStep(ExitStep::FreeGalaxy, nullptr, nullptr);  // freed before the exit
  EXPECT_EQ(exitWith(7), 0);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"FreeScriptVM", "CloseScreen", "releaseConfig"}));
}

TEST_F(ExitGameTest, CockpitAndLocationOnlyWithAGame) {
  fillAllSteps();
  EXPECT_EQ(exitWith(4), 0);
  for (const std::string& step : Trace()) {
    EXPECT_NE(step, "FreeCockpitManager");
    EXPECT_NE(step, "LeaveLocation");
  }
  // 18 steps less the two that need a game leaves 16. No configuration is installed, so no service
  // adds to the trace.
  EXPECT_EQ(Trace().size(), static_cast<size_t>(kExitStepCount - 2));
}

TEST_F(ExitGameTest, FatalExitReachesExitGameWithTheLow16Bits) {
  installConfig();
  InstallExitGame();
  try {
    // 0x10000 + 29 is 65565, whose low 16 bits are 29. The savegame text in the box shows that the
    // code was cut down; the exception holds only the status, 0.
    foundation::FatalExit(0x10000 + 29);
  } catch (const foundation::ExitRequested& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_EQ(fakes_.boxes, std::vector<std::string>{"Error loading savegame, may be corrupt!\n"});
  fakes_.boxes.clear();
  GetExitState().entered = 0;
  try {
    foundation::FatalExit(100);  // a script's P_Leave can pass any code
  } catch (const foundation::ExitRequested&) {
  }
  EXPECT_EQ(fakes_.boxes, std::vector<std::string>{"Fatal error.\n"});
  // The handler lives in the foundation, outside ExitState, so the reset in TearDown does not
  // remove it.
  foundation::SetExitHandler(nullptr);
}

TEST_F(ExitGameTest, BenchmarkWritesTheReportAndShowsItsMessage) {
  installConfig();
  auto dir = std::filesystem::temp_directory_path() / "q7_exit_benchmark";
  std::filesystem::create_directories(dir);
  std::string path = (dir / "qperf.txt").string();
  // The state keeps only the raw pointer, so `path` has to outlive the exit.
  GetExitState().reportPath = path.c_str();
  ASSERT_EQ(GameNew(game_), 1);
  game_.benchmarkResults[0] = 30.0;
  game_.benchmarkResults[1] = 50.0;
  GetExitState().game = &game_;
  ExitServices& s = GetExitState().services;
  s.displayFacts = [](BenchmarkDisplayFacts& f) {
    f = {800, 600, 16, 0x200};
    return 1;
  };
  s.appendCapabilities = [](std::string& out) { out += "caps\n"; };

  EXPECT_EQ(exitWith(36), 0);

  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  // The file was read in binary mode, so the comparison covers the line ends too.
  EXPECT_EQ(got.str(), BenchmarkReportText({800, 600, 16, 0x200}, BuildStamp(), "caps\n",
                                           game_.benchmarkResults));
  // The mean of the two results set above: (30 + 50) / 2 = 40.
  EXPECT_EQ(fakes_.boxes, std::vector<std::string>{BenchmarkMessage(40.0)});
  EXPECT_EQ(fakes_.saves, 0);
  GameFree(game_, nullptr);
  std::filesystem::remove_all(dir);
}

TEST_F(ExitGameTest, BenchmarkWithoutScreenWritesNothingButShowsTheMessage) {
  installConfig();
  auto dir = std::filesystem::temp_directory_path() / "q7_exit_benchmark_noscreen";
  std::filesystem::create_directories(dir);
  std::string path = (dir / "qperf.txt").string();
  GetExitState().reportPath = path.c_str();
  EXPECT_EQ(exitWith(36), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  // Neither a game nor display facts are set: the results are an empty span, the average is 0, and
  // the message is still shown.
  EXPECT_EQ(fakes_.boxes, std::vector<std::string>{BenchmarkMessage(0.0)});
  std::filesystem::remove_all(dir);
}

// The real ending, in a child process: status 0 and the text on stderr.
TEST(ExitGameDeathTest, EndsTheProcessWithStatusZero) {
  // In this style the child runs the test binary afresh up to the death test instead of continuing
  // from a plain fork, which matters if threads are already running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is searched for within stderr, so it can leave out the program prefix. The reset
  // inside the block leaves the terminate hook empty, so std::exit is reached.
  EXPECT_EXIT(
      {
        ResetExitState();
        ExitGame(29);
      },
      ::testing::ExitedWithCode(0), "exit code 29\nError loading savegame, may be corrupt!");
  // The handler is installed inside the child, so the parent's own handler is left as it was.
  EXPECT_EXIT(
      {
        ResetExitState();
        InstallExitGame();
        foundation::FatalExit(3);
      },
      ::testing::ExitedWithCode(0), "exit code 3\nOut of memory.");
  EXPECT_EXIT(
      {
        ResetExitState();
        ExitGame(0);
      },
      ::testing::ExitedWithCode(0), "exit code 0\nReady.");
}

}  // namespace
}  // namespace shell
