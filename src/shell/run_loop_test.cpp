// Runs driven by assembled scripts on a real machine: the run-code table,
// the intro's keys, the keyboard step of ordinary runs and the pause.
#include "shell/run_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "q7asm/assembler.h"
#include "script/engine.h"
#include "script/task.h"
#include "script/value_ops.h"
#include "script/vm.h"
#include "shell/engine_adapter.h"
#include "shell/game_main.h"
#include "shell/shell_engines.h"

namespace shell {
namespace {

// ---------------------------------------------------------------- table

struct TableRow {
  int16_t code;
  bool benchmark;
  const char* stringParameter;
  bool cutCapture;
  // Expected: an exit code, or script ("=" for unchanged), class (-999 for
  // unchanged), parameter and restart.
  int exitCode;
  const char* script;
  int32_t runClass;
  int32_t parameter;
  bool restart;
};

// Stands in the exitCode column for "no exit". It lies outside the exit codes the rows expect (0
// and 36), so a row is either an exit or a next run, never both.
constexpr int kRun = -1000;
// Stands in the class column for "the class stays". Such a row checks keepClass alone, and the
// runClass of the answer is not compared.
constexpr int32_t kKeep = -999;

TEST(RunCodeTable, EveryRow) {
  // The first three names differ from the defaults in RunNames, so a row that expects them passes
  // only when the table takes its script from `names`.
  const RunNames names{"story", "intro", "tutorial", "q7galedit"};
  // Some parameters are worked out from the input. Code 122 asks for slot 122 - 100 = 22 and a
  // restart with script and class kept, while 123 falls to the default row. Code 9 reads the
  // leading number of the text: "42abc" gives 42, " -7" gives -7, and "abc" or no text gives 6000.
  // The default row is intro class 8 with 950, or exit code 36 in a benchmark.
  const TableRow rows[] = {
      {-3, false, nullptr, false, kRun, "intro", 9, 6004, false},
      {-2, false, nullptr, false, kRun, "intro", 8, 950, false},
      {-2, true, nullptr, false, 36, nullptr, 0, 0, false},
      {1, false, nullptr, false, kRun, "story", 2100, -1, false},
      {2, false, nullptr, false, kRun, "intro", 3, 0, false},
      {3, false, nullptr, false, 0, nullptr, 0, 0, false},
      {3, true, nullptr, false, 0, nullptr, 0, 0, false},
      {4, false, nullptr, false, kRun, "intro", 4, 4000, false},
      {5, false, nullptr, false, kRun, "intro", 7, 0, false},
      {6, false, nullptr, false, kRun, "intro", 4, 2000, false},
      {7, false, nullptr, false, kRun, "intro", 9, 6004, false},
      {8, false, nullptr, false, kRun, "q7galedit", 2100, -2, false},
      {9, false, "42abc", false, kRun, "intro", 9, 42, false},
      {9, false, "abc", false, kRun, "intro", 9, 6000, false},
      {9, false, nullptr, false, kRun, "intro", 9, 6000, false},
      {9, false, " -7", true, kRun, "intro", 6, -7, false},
      {10, false, nullptr, false, kRun, "=", 9, 6700, false},
      {11, false, nullptr, false, kRun, "tutorial", 2100, 11, false},
      {12, false, nullptr, false, kRun, "tutorial", 2100, 12, false},
      {13, false, nullptr, false, kRun, "tutorial", 2100, 13, false},
      {21, false, nullptr, false, kRun, "tutorial", 2100, 21, false},
      {22, false, nullptr, false, kRun, "tutorial", 2100, 22, false},
      {23, false, nullptr, false, kRun, "tutorial", 2100, 23, false},
      {31, false, nullptr, false, kRun, "tutorial", 2100, 31, false},
      {32, false, nullptr, false, kRun, "tutorial", 2100, 32, false},
      {33, false, nullptr, false, kRun, "tutorial", 2100, 33, false},
      {99, false, nullptr, false, kRun, "tutorial", 2100, 99, false},
      {90, false, nullptr, false, kRun, "story", 2100, -2, false},
      {100, false, nullptr, false, kRun, "=", kKeep, 0, true},
      {122, false, nullptr, false, kRun, "=", kKeep, 22, true},
      {100, true, nullptr, false, 36, nullptr, 0, 0, false},
      {123, false, nullptr, false, kRun, "intro", 8, 950, false},
      {-1, false, nullptr, false, kRun, "intro", 8, 950, false},
      {0, false, nullptr, false, kRun, "intro", 8, 950, false},
      {0, true, nullptr, false, 36, nullptr, 0, 0, false},
      {14, true, nullptr, false, 36, nullptr, 0, 0, false},
      {11, true, nullptr, false, kRun, "tutorial", 2100, 11, false},
  };
  for (const TableRow& row : rows) {
    SCOPED_TRACE("run code " + std::to_string(row.code) + (row.benchmark ? " (benchmark)" : ""));
    const NextRun next = ChooseNextRun(row.code, names, row.benchmark, row.cutCapture,
                                       row.stringParameter);
    if (row.exitCode != kRun) {
      EXPECT_EQ(next.kind, NextRun::kExit) << "the program should end";
      EXPECT_EQ(next.exitCode, row.exitCode);
      // Exit rows hold a null script, so they must leave the loop here: the comparison below
      // builds a std::string from it, which a null pointer does not allow.
      continue;
    }
    ASSERT_EQ(next.kind, NextRun::kRun) << "a next run should be chosen";
    if (std::string(row.script) == "=") {
      EXPECT_EQ(next.script, nullptr) << "the script name should stay";
    } else {
      ASSERT_NE(next.script, nullptr);
      EXPECT_STREQ(next.script, row.script);
    }
    EXPECT_EQ(next.keepClass, row.runClass == kKeep);
    if (row.runClass != kKeep) { EXPECT_EQ(next.runClass, row.runClass); }
    EXPECT_EQ(next.parameter, row.parameter);
    EXPECT_EQ(next.restart, row.restart);
  }
}

TEST(IntroKey, PointerMotionBecomesCursorKeys) {
  struct Case {
    PointerInput p;
    uint16_t key;
    uint16_t expected;
  };
  // The fields run left, right, middle, dx, dy, wheel. A held left button wins even over the
  // waiting key 65 and gives 13. A dy of -60 or a wheel of 120 gives Up (259), and the same dy
  // with the middle button held gives Left (260). In the last row a motion of 50 on both axes is
  // too small to count, so key 7 passes through.
  const Case cases[] = {
      {{}, 0, 0},
      {{}, 65, 65},
      {{1, 0, 0, 0, 0, 0}, 65, 13},
      {{0, 1, 0, 0, 0, 0}, 0, 27},
      {{0, 0, 0, 0, -60, 0}, 0, 259},
      {{0, 0, 1, 0, -60, 0}, 0, 260},
      {{0, 0, 0, 0, 0, 120}, 0, 259},
      {{0, 0, 0, 0, 60, 0}, 0, 258},
      {{0, 0, 1, 0, 0, -120}, 0, 261},
      {{0, 0, 0, -60, 0, 0}, 0, 260},
      {{0, 0, 0, 60, 0, 0}, 0, 261},
      {{0, 0, 0, 50, -50, 0}, 7, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntroKey(c.key, c.p), c.expected)
        << "dx " << c.p.dx << " dy " << c.p.dy << " wheel " << c.p.wheel << " middle "
        << c.p.middleHeld;
  }
}

// ---------------------------------------------------------------- runs

// A machine with the shell's rows and a trace engine: "T_Trace" records
// its text argument (or its integer), "T_Frame" answers the frame count.
class RunTest : public ::testing::Test {
 public:
  // The hooks are plain function pointers, so their lambdas can capture nothing and reach the
  // fixture through this pointer. It is set first in SetUp and cleared last in TearDown.
  static RunTest* self;

  void SetUp() override {
    self = this;
    ASSERT_EQ(GameNew(game), 1);
    vm = script::CreateScriptVM();
    ASSERT_NE(vm, nullptr);
    program.vm = vm;
    program.config = &config;
    program.speech = &speech;
    script::EngineEntry trace{};
    trace.dispatch = TraceDispatch;
    trace.names = kTraceNames;
    ASSERT_EQ(script::RegisterEngine(vm, trace), 2);
    P_Register(vm, program);
    q7.game = &game;
    q7.config = &config;
    // The machine's engines get pointers to members of this fixture. These stay valid because
    // TearDown frees the machine before the members are destroyed.
    row.context = &q7;
    RegisterQ7Engine(vm, row);

    context.game = &game;
    context.config = &config;
    context.program = &program;
    context.names = RunNames{"story", "intro", "tutorial", "q7galedit"};
    // Scripts come from memory. A name that AddScript did not store gives nullopt, which a run
    // sees as a missing file; that is how the missing-script tests work.
    context.readFile = [this](const std::string& name) -> std::optional<std::vector<uint8_t>> {
      auto it = files.find(name);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    context.hooks.pumpMessages = [] { self->Pump(); };
    context.hooks.nextKey = [] { return self->NextKey(); };
    // Exits are only recorded, so the test process lives on and RunGame gets control back after an
    // exit. Tests that expect one therefore need some other end for the run.
    context.hooks.exitGame = [](int16_t code) { self->exits.push_back(code); };
  }

  void TearDown() override {
    // The Game is freed through the machine's heap, so this has to come before the machine itself
    // is freed.
    GameFree(game, &vm->heap);
    script::FreeScriptVM(vm);
    self = nullptr;
  }

  void AddScript(const std::string& name, const std::string& source) {
    q7asm::AsmOutput out = q7asm::Assemble(source);
    // A failed assertion returns from this helper only. The calling test goes on, with no script
    // stored under the name.
    ASSERT_TRUE(out.ok) << out.error;
    files[name] = out.image;
  }

  // The window's pump: counts, and ends the run once the frame limit is
  // reached (as a closed window would).
  void Pump() {
    ++pumps;
    // The count is raised first, so a limit of 4 raises the stop flag during the fourth pump. A
    // limit of 0 means none, and then the script or a hook has to end the run.
    if (stopAfterPumps > 0 && pumps >= stopAfterPumps) game.runStop = 1;
  }
  uint16_t NextKey() {
    // An empty queue and a queued 0 look the same to the caller, so a test can put a 0 between
    // keys to stand for a moment without one.
    if (keys.empty()) return 0;
    uint16_t k = keys.front();
    keys.pop_front();
    return k;
  }

  static int TraceDispatch(void*, int32_t, script::ScriptTask* task, int32_t index, int32_t argc,
                           script::ScriptValue* args) {
    return DispatchNative(0, task, argc, args, [&](NativeCall& call) {
      if (index == 0) {
        // An argument that is not text comes back as null and is recorded as a decimal number, so
        // the key 65 appears in the trace as "65".
        const char* text = call.text(0);
        self->trace.push_back(text != nullptr ? text : std::to_string(call.integer(0)));
        call.returnInt(0);
      } else {
        call.returnInt(self->pumps);
      }
      return 1;
    });
  }
  // The position in this list is the index TraceDispatch receives: 0 records, 1 answers the pump
  // count. The null entry ends the list.
  static constexpr const char* kTraceNames[] = {"T_Trace", "T_Pumps", nullptr};

  std::string Trace() const {
    // Each entry is followed by a semicolon, the last one too, so expected traces end in ";".
    std::string all;
    for (const std::string& t : trace) all += t + ";";
    return all;
  }

  Game game;
  script::ScriptVM* vm = nullptr;
  foundation::GeneralConfig config;
  SpState speech;
  PState program;
  Q7Context q7;
  Q7Row row;
  RunContext context;
  std::map<std::string, std::vector<uint8_t>> files;
  std::deque<uint16_t> keys;
  std::vector<std::string> trace;
  std::vector<int16_t> exits;
  int pumps = 0;
  int stopAfterPumps = 0;
};
RunTest* RunTest::self = nullptr;

// The intro: "_Init" and each class-9 function trace themselves; "Input"
// traces its key and answers 0 until the pump count passes 5, then 3.
constexpr const char* kIntro = R"(
    end
.func _Init
    room 4
    pushds "_Init"
    push1
    native T_Trace
    ret
.class 9
.func Init
    room 4
    getl 4
    push1
    native T_Trace
    ret
.func Run
    room 4
    pushds "Run"
    push1
    native T_Trace
    ret
.func Input
    room 4
    getl 4
    push1
    native T_Trace
    pop
    push0
    native T_Pumps
    pushi 5
    gt
    jt done
    push0
    ret
done:
    push3
    ret
.func Stop
    room 4
    pushds "Stop"
    push1
    native T_Trace
    ret
)";

// Input is first called at pump 3. At pumps 3, 4 and 5 the test "greater than 5" fails and it
// answers 0; at pump 6 it answers 3, which ends the run. That makes four traced keys.
TEST_F(RunTest, IntroRunsUntilItsInputAnswers) {
  AddScript("intro", kIntro);
  PrepareFirstRun(game, context.names, false);
  EXPECT_EQ(RunGame(context), 3) << "the intro's answer is the run code";
  EXPECT_EQ(Trace(), "_Init;6001;Run;0;0;0;0;Stop;")
      << "_Init, Init with the parameter, Run, then Input with 0 every frame without a key "
         "(frames at pumps 3 to 6), and Stop at the end";
  EXPECT_NE(game.runStop, 0) << "the run's end raises the stop flag";
}

// A run whose script is missing would wait for ever on an empty machine
// (the run before it left none behind): the program ends, naming what it
// looked for.
TEST_F(RunTest, AMissingScriptEndsTheProgramNamingIt) {
  struct Case {
    const char* what;
    bool introFirst;
    const char* missing;
  };
  const Case cases[] = {{"the first run", false, "intro"}, {"after another run", true, "story"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The exit state outlives a run, so a detail left by the first case could satisfy the second.
    ResetExitState();
    exits.clear();
    files.clear();
    if (c.introFirst) {
      AddScript("intro", kIntro);
      PrepareFirstRun(game, context.names, false);
      // Both counters still hold the first case's values. A limit of 4 would stop the intro before
      // pump 6, where it gives its own answer of 3.
      pumps = 0;
      stopAfterPumps = 0;
      EXPECT_EQ(RunGame(context), 3);
      EXPECT_TRUE(exits.empty()) << "the intro itself runs";
    }
    SetNextScript(game, c.missing);
    pumps = 0;
    // The exit hook returns, so the pump limit is what brings RunGame back.
    stopAfterPumps = 4;
    RunGame(context);
    ASSERT_EQ(exits, std::vector<int16_t>{kExitFileNotFound});
    const std::string& detail = GetExitState().detail;
    EXPECT_NE(detail.find(std::string("\"") + c.missing + "\""), std::string::npos) << detail;
    EXPECT_NE(detail.find(std::string("L\\") + c.missing + ".obj"), std::string::npos) << detail;
  }
  ResetExitState();
}

TEST_F(RunTest, IntroReceivesKeysAndPointerKeys) {
  AddScript("intro", kIntro);
  PrepareFirstRun(game, context.names, false);
  keys = {65};
  // The queued 65 goes to the first Input call, at pump 3. At pump 4 the pointer moves up by 60
  // and IntroKey makes 259 of it. Pumps 5 and 6 bring neither key nor motion, hence the two zeros.
  context.hooks.pointer = [] {
    PointerInput p;
    if (self->pumps == 4) p.dy = -60;
    return p;
  };
  RunGame(context);
  EXPECT_EQ(Trace(), "_Init;6001;Run;65;259;0;0;Stop;");
}

TEST_F(RunTest, MissingScriptIsReportedAndTheRunGoesOn) {
  PrepareFirstRun(game, context.names, false);
  // No script can answer here, so without this limit the run would not end.
  stopAfterPumps = 6;
  testing::internal::CaptureStdout();
  const int16_t code = RunGame(context);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "File not found.\n");
  EXPECT_EQ(code, 0) << "the run ended by the stop flag, not by a script";
  EXPECT_GE(pumps, 6) << "frames went on without a script";
}

TEST_F(RunTest, IntroOptionSwitchesTheScript) {
  AddScript("intro", kIntro);
  AddScript("x", R"(
    end
.class 9
.func Init
    room 4
    pushds "x Init"
    push1
    native T_Trace
    ret
.func Input
    room 4
    push5
    ret
)");
  // Both scripts are stored, so a run that ignored the option would show the intro's trace
  // instead. Script "x" has no _Init, Run or Stop, and the run passes over them; its Input answers
  // 5 at once.
  const std::vector<std::string> args = {"WinCalled", "-intro", "x"};
  const StartOptions options = ParseStartOptions(args, nullptr);
  context.names = options.names;
  PrepareFirstRun(game, context.names, false);
  EXPECT_EQ(RunGame(context), 5);
  EXPECT_EQ(Trace(), "x Init;") << "the first run's script is the one named after -intro";
}

// An ordinary run: "Input" of class 2100 traces its key and answers 0.
constexpr const char* kStory = R"(
    end
.class 2100
.func Init
.func Input
    room 4
    getl 4
    push1
    native T_Trace
    pop
    push0
    ret
.func NotifyPause
    room 4
    pushds "NotifyPause"
    push1
    native T_Trace
    ret
)";

TEST_F(RunTest, KeyEightyPausesAndAKeyResumes) {
  AddScript("story", kStory);
  ApplyNextRun(context, ChooseNextRun(1, context.names, false, false, nullptr));
  ASSERT_EQ(game.runClass, 2100);
  LeaveLocation(program, 0);
  // HandlePauseAndKeys is called directly here, without RunGame, so the test has to load the
  // script itself.
  ASSERT_EQ(script::LoadScriptImage(vm, "story", context.readFile), 1);
  int shipCalls = 0;
  // The hook cannot capture the local counter, so it counts through a static pointer that is set
  // anew on each run of the test.
  static int* calls = nullptr;
  calls = &shipCalls;
  context.hooks.shipControls = [](void* ship, int32_t, int32_t) {
    EXPECT_EQ(ship, nullptr) << "a run without a cockpit hands the controls no ship";
    ++*calls;
  };

  // The key goes to Input first, which answers 0, and then the pause begins and calls NotifyPause.
  // The trace keeps that order.
  keys = {80};
  EXPECT_EQ(HandlePauseAndKeys(context), 1);
  EXPECT_NE(game.requestFlags & kRequestPaused, 0u) << "key 80 pauses";
  EXPECT_EQ(game.lastKey, 80);
  EXPECT_EQ(shipCalls, 1);

  // The second call starts while paused. It adds nothing to the trace, so the trace compared below
  // is still that of the first call.
  keys = {0, 80, 0, 66};
  EXPECT_EQ(HandlePauseAndKeys(context), 1);
  EXPECT_EQ(game.requestFlags & kRequestPaused, 0u) << "a new key ends the pause";
  EXPECT_EQ(Trace(), "80;NotifyPause;") << "the waiting keys never reach Input";
}

TEST_F(RunTest, QuitWhilePausedEndsTheRunUnpaused) {
  AddScript("story", kStory);
  ASSERT_EQ(script::LoadScriptImage(vm, "story", context.readFile), 1);
  // The pause is set by hand, so the queued 81 is the first key this step sees.
  game.requestFlags |= kRequestPaused;
  keys = {81};
  EXPECT_EQ(HandlePauseAndKeys(context), 0) << "Q while paused ends the run";
  EXPECT_EQ(game.requestFlags & kRequestPaused, 0u)
      << "the next run (the intro) must not start paused";
}

TEST_F(RunTest, StoryInputMinusOneEndsTheRunWithCodeZero) {
  // In class 2100 an answer of -1 only raises the stop flag and does not become the run code.
  // RunGame therefore gives 0, and the table's default row leads to the intro with class 8.
  AddScript("story", R"(
    end
.class 2100
.func Input
    room 4
    push1
    neg
    ret
)");
  ApplyNextRun(context, ChooseNextRun(1, context.names, false, false, nullptr));
  EXPECT_EQ(RunGame(context), 0);
  const NextRun next = ChooseNextRun(0, context.names, false, false, nullptr);
  EXPECT_STREQ(next.script, "intro");
  EXPECT_EQ(next.runClass, 8);
}

// The ship controls ask the story whether a piece of equipment is there.
TEST_F(RunTest, CheckEquipmentAnswersFromTheStory) {
  // CheckEquipment answers its own argument when that is above 3 and otherwise 0, so 7 gives 7 and
  // 2 gives 0.
  AddScript("story", R"(
    end
.class 2100
.func Input
    room 4
    push1
    ret
.func CheckEquipment
    room 4
    getl 4
    pushi 3
    gt
    jt have
    push0
    ret
have:
    getl 4
    ret
)");
  static std::vector<int32_t> answers;
  // The list is static so that the hook can reach it, and has to be emptied in case the test runs
  // more than once in one process.
  answers.clear();
  context.hooks.shipControls = [](void*, int32_t, int32_t) {
    answers.push_back(Q7_CallCheckEquipment(self->context, 7));
    answers.push_back(Q7_CallCheckEquipment(self->context, 2));
    // Input answers 1 and there is no pump limit, so the hook ends the run after its first two
    // questions.
    self->game.runStop = 1;
  };
  ApplyNextRun(context, ChooseNextRun(1, context.names, false, false, nullptr));
  RunGame(context);
  EXPECT_EQ(answers, (std::vector<int32_t>{7, 0})) << "the story's answers, 0 for missing";
}

TEST_F(RunTest, LoadRequestEndsTheRunWithTheSlotCode) {
  AddScript("intro", kIntro);
  PrepareFirstRun(game, context.names, false);
  // The request is raised at pump 4, before the intro would answer 3 at pump 6. The run code is
  // thus 100 + 23 = 123 and not the script's own.
  context.hooks.sfxUpdate = [] {
    if (self->pumps == 4) {
      self->game.requestFlags |= kRequestLoad;
      self->game.requestSlot = 23;
    }
  };
  EXPECT_EQ(RunGame(context), 123);
  const NextRun next = ChooseNextRun(123, context.names, false, false, nullptr);
  EXPECT_EQ(next.runClass, 8) << "slot 23 is no saved-game slot: the default row";
}

TEST_F(RunTest, AnyLoadSlotMakesAWrappedCodeWithoutOverflow) {
  AddScript("intro", kIntro);
  PrepareFirstRun(game, context.names, false);
  // The slot is the largest 32-bit value, so adding 100 to it as signed integers would overflow.
  context.hooks.sfxUpdate = [] {
    if (self->pumps == 4) {
      self->game.requestFlags |= kRequestLoad;
      self->game.requestSlot = INT32_MAX;
    }
  };
  EXPECT_EQ(RunGame(context), 99) << "100 + 0x7fffffff wraps to 0x80000063, 99 in 16 bits";
}

TEST_F(RunTest, RunLoopEndsThroughTheExit) {
  AddScript("intro", kIntro);
  PrepareFirstRun(game, context.names, false);
  // The table turns the intro's 3 into an exit with code 0. One run is allowed because the hook
  // records the exit and returns.
  RunLoop(context, 1);
  ASSERT_EQ(exits.size(), 1u) << "the intro's 3 ends the program";
  EXPECT_EQ(exits[0], 0);
}

}  // namespace
}  // namespace shell
