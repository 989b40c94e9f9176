/*
 * Checks the native list, the dispatch and the benchmark timing by calling Q7_Dispatch with
 * hand-made arguments, then reading the answer and the Game and GeneralConfig records. The fixture
 * wires both records into one context, and its run helper builds a fresh call each time, so what
 * one call leaves for the next sits in those records. Clock, frame count and developer flags are
 * set by hand, which gives exact timings without waiting. Services are plain function pointers, so
 * the fakes are lambdas without captures that write to static variables.
 */
#include "shell/q7_engine.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shell/native_test_support.h"

namespace shell {
namespace {

TEST(Q7Names, ListIndexByIndex) {
  // Asserted rather than expected, so a list of another length ends the test before the samples
  // index into it.
  ASSERT_EQ(kQ7NativeCount, 23);
  struct Sample {
    int index;
    const char* name;
  };
  // Natives are dispatched by their position in the list, so these never move.
  const Sample samples[] = {
      {0, "Q7_GetScene"},
      {3, "Q7_Save"},
      {5, "Q7_LoadSaveNames"},
      {10, "Q7_XMLImportGalaxy"},
      {16, "Q7_GetScreenDebugLine"},
      {19, "Q7_StopBenchmarkScene"},
      {22, "Q7_GetModName"},
  };
  for (const Sample& s : samples) {
    EXPECT_STREQ(Q7_GetNames()[s.index], s.name) << "index " << s.index;
  }
  // A set drops duplicates, so a repeated name shows up as a smaller size.
  std::set<std::string> unique(kQ7Names.begin(), kQ7Names.end());
  EXPECT_EQ(unique.size(), kQ7Names.size()) << "a name listed twice would shadow a native";
  // With a start position of 0, rfind can match only at the front, which makes this a prefix test.
  for (const char* name : kQ7Names) EXPECT_EQ(std::string(name).rfind("Q7_", 0), 0u) << name;
}

// Each test gets a new fixture, so flags, clock and results start afresh; a test that wants the
// benchmark natives to act must set developer flag 0x10 itself.
class Q7Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure here is fatal, and the test body is then not run on a Game that was not set up.
    ASSERT_EQ(GameNew(game_), 1);
    context_.game = &game_;
    context_.config = &config_;
  }
  // GameFree also takes the heap, so it has to run here, while values_ still exists.
  void TearDown() override { GameFree(game_, &values_.heap); }

  // The return value is checked on each call made this way, so tests need to look only at the
  // answer and the records.
  Answer run(int index, std::vector<script::ScriptValue> args = {}) {
    NativeCall call(values_.heap, 1, args);
    EXPECT_EQ(Q7_Dispatch(context_, index, call), 1)
        << "the Q7_ dispatch always lets the task go on";
    return AnswerOf(call, values_.heap);
  }
  static script::ScriptValue integer(int32_t v) { return script::MakeInt(v); }
  script::ScriptValue text(const char* t) { return values_.text(t); }

  NativeTestHeap values_;
  Game game_;
  Q7Context context_;
  foundation::GeneralConfig config_;
  // These are references into config_, so assigning to them changes what the dispatch reads
  // through context_.config.
  uint32_t& developerFlags_ = config_.developerFlags;
  int32_t& gameClock_ = config_.clock.gameClock;
};

TEST_F(Q7Test, NativesWithoutEffectAnswerZero) {
  // Mixes listed natives without a case of their own with indices just past the list, far past it
  // and negative. Integer arguments are passed to show that they are ignored.
  for (int index : {0, 1, 2, 7, 8, 23, 24, 511, -1}) {
    Answer r = run(index, {integer(5), integer(6)});
    EXPECT_EQ(r.kind, NativeCall::kValue) << "index " << index;
    EXPECT_EQ(r.type, script::VARTYPE_INTEGER) << "index " << index;
    EXPECT_EQ(r.integer, 0) << "index " << index;
  }
  EXPECT_EQ(game_.requestFlags, 0u);
  EXPECT_EQ(game_.captureRequest, 0);
}

TEST_F(Q7Test, SaveRequestAnswersOneAtOnce) {
  Answer r = run(Q7_Save, {integer(3), text("Name"), text("Description"), integer(77)});
  EXPECT_EQ(r.integer, 1);
  // Comparing the whole word, not one bit, also proves that no other request was raised.
  EXPECT_EQ(game_.requestFlags, kRequestSave);
  EXPECT_EQ(game_.requestSlot, 3);
  EXPECT_STREQ(game_.saveName, "Name");
  EXPECT_STREQ(game_.saveDescription, "Description");
  EXPECT_EQ(game_.saveValue, 77);
}

TEST_F(Q7Test, SaveWithMissingArgumentsReadsZeroAndNoText) {
  // Only the slot is passed; the missing name and value must read as null and 0, and the request
  // still counts.
  Answer r = run(Q7_Save, {integer(4)});
  EXPECT_EQ(r.integer, 1);
  EXPECT_EQ(game_.requestSlot, 4);
  EXPECT_EQ(game_.saveName, nullptr) << "no text: saved with an empty name";
  EXPECT_EQ(game_.saveValue, 0);
}

TEST_F(Q7Test, LoadPauseAndCapture) {
  EXPECT_EQ(run(Q7_Load, {integer(21)}).integer, 1);
  EXPECT_EQ(game_.requestSlot, 21);
  EXPECT_EQ(run(Q7_CaptureFrame).integer, 0);
  EXPECT_EQ(game_.captureRequest, 1);
  static int interrupts = 0;
  context_.services.interruptMovies = [] { ++interrupts; };
  EXPECT_EQ(run(Q7_SetPause).integer, 0);
  // No run loop is there to serve the load, so its bit is still set and the pause bit joins it.
  // Capture adds none, since it uses its own field.
  EXPECT_EQ(game_.requestFlags, kRequestLoad | kRequestPaused);
  EXPECT_EQ(interrupts, 1) << "pausing interrupts the movies";
}

TEST_F(Q7Test, StringParameterRoundTrip) {
  Answer none = run(Q7_GetStringParameter);
  EXPECT_FALSE(none.isText());
  EXPECT_EQ(none.integer, 0) << "no parameter: integer 0";
  run(Q7_SetStringParameter, {text("42abc")});
  Answer got = run(Q7_GetStringParameter);
  EXPECT_TRUE(got.isText());
  EXPECT_EQ(got.text, "42abc");
  run(Q7_SetStringParameter, {integer(5)});  // not a text: the parameter is cleared
  EXPECT_FALSE(run(Q7_GetStringParameter).isText());
}

TEST_F(Q7Test, ConfigurationWords) {
  run(Q7_SetInputModeMask, {integer(0x15)});
  EXPECT_EQ(config_.controlOptions, 0x15u);
  EXPECT_EQ(run(Q7_GetInputModeMask).integer, 0x15);
  // A negative state shows that the word is kept as signed.
  run(Q7_SetGameState, {integer(-3)});
  EXPECT_EQ(config_.gameState, -3);
  EXPECT_EQ(run(Q7_GetGameState).integer, -3);
  EXPECT_FALSE(run(Q7_GetModName).isText()) << "no mod: integer 0";
  config_.modName = "testmod";
  Answer mod = run(Q7_GetModName);
  EXPECT_TRUE(mod.isText());
  EXPECT_EQ(mod.text, "testmod");
}

TEST_F(Q7Test, WithoutConfigurationNativesAnswerZero) {
  context_.config = nullptr;
  // The setters must do nothing here instead of writing through the null record; the getters then
  // show the default answer.
  run(Q7_SetInputModeMask, {integer(7)});
  EXPECT_EQ(run(Q7_GetInputModeMask).integer, 0);
  run(Q7_SetScreenDebugLine, {integer(0), text("x")});
  EXPECT_EQ(run(Q7_GetScreenDebugLine, {integer(0)}).integer, 0);
}

TEST_F(Q7Test, DebugLines) {
  std::string longText(300, 'a');
  run(Q7_SetScreenDebugLine, {integer(2), text(longText.c_str())});
  Answer got = run(Q7_GetScreenDebugLine, {integer(2)});
  EXPECT_EQ(got.text, std::string(255, 'a')) << "a 300-character text keeps its first 255";

  run(Q7_SetScreenDebugLine, {integer(5), text("last")});
  EXPECT_EQ(run(Q7_GetScreenDebugLine, {integer(5)}).text, "last");
  run(Q7_SetScreenDebugLine, {integer(5), integer(0)});
  EXPECT_EQ(run(Q7_GetScreenDebugLine, {integer(5)}).text, "last") << "no text: the line stays";

  for (int32_t line : {6, -1, 1000}) {
    run(Q7_SetScreenDebugLine, {integer(line), text("ignored")});
    Answer r = run(Q7_GetScreenDebugLine, {integer(line)});
    EXPECT_FALSE(r.isText()) << "line " << line;
    EXPECT_EQ(r.integer, 0) << "line " << line;
  }
  // Searches the whole table, since a write with a bad index could land in another line.
  for (auto& line : config_.debugLines) {
    EXPECT_EQ(std::string(line.data()).find("ignored"), std::string::npos);
  }
}

// Every write is told, two in one frame as well, with the text as stored.
TEST_F(Q7Test, EveryDebugLineWriteIsTold) {
  static std::vector<std::pair<int32_t, std::string>> told;
  // The vector is static and outlives the test, so a repeated run would otherwise see old entries.
  told.clear();
  context_.services.debugLineWritten = [](int32_t line, const char* text) {
    told.emplace_back(line, text);
  };
  run(Q7_SetScreenDebugLine, {integer(3), text("saved")});
  run(Q7_SetScreenDebugLine, {integer(3), text("restored")});
  // The temporary string lives to the end of this statement, so its pointer stays valid throughout
  // the call.
  run(Q7_SetScreenDebugLine, {integer(1), text(std::string(300, 'b').c_str())});
  run(Q7_SetScreenDebugLine, {integer(9), text("no such line")});
  run(Q7_SetScreenDebugLine, {integer(4), integer(0)});
  // Asserted, because the checks below index three entries.
  ASSERT_EQ(told.size(), 3u) << "lines outside 0..5 and writes without a text are not told";
  EXPECT_EQ(told[0], std::make_pair(3, std::string("saved")));
  EXPECT_EQ(told[1], std::make_pair(3, std::string("restored")));
  EXPECT_EQ(told[2].second, std::string(255, 'b'));
}

TEST_F(Q7Test, BenchmarkSceneTiming) {
  developerFlags_ = 0x10;
  gameClock_ = 1000;
  run(Q7_StartBenchmarkScene, {integer(4)});
  EXPECT_EQ(game_.benchmarkRunning, 1);
  game_.benchmarkFrames = 600;
  gameClock_ = 21000;
  // Planted so that the end mark's 0.0 is visibly written and not just left over.
  game_.benchmarkResults[5] = 99.0;
  run(Q7_StopBenchmarkScene);
  EXPECT_DOUBLE_EQ(game_.benchmarkResults[4], 30.0) << "600 frames in 20 s";
  EXPECT_EQ(game_.benchmarkResults[5], 0.0) << "the entry after it ends the list";
  EXPECT_EQ(game_.benchmarkRunning, 0);

  game_.benchmarkResults[4] = 30.0;
  run(Q7_StopBenchmarkScene);  // nothing running
  EXPECT_EQ(game_.benchmarkResults[4], 0.0) << "a stop without a start stores 0.0";
}

TEST_F(Q7Test, BenchmarkAcrossTheClockCircle) {
  developerFlags_ = 0x10;
  // The clock wraps at 32,400,000: 5000 ms up to the wrap and 5000 after it make 10 s, and 100
  // frames give 10.0.
  gameClock_ = 32'400'000 - 5000;
  run(Q7_StartBenchmarkScene, {integer(0)});
  game_.benchmarkFrames = 100;
  gameClock_ = 5000;
  run(Q7_StopBenchmarkScene);
  EXPECT_DOUBLE_EQ(game_.benchmarkResults[0], 10.0) << "10 s across the wrap";
}

TEST_F(Q7Test, BenchmarkStoppedAtOnceDoesNotDivideByZero) {
  developerFlags_ = 0x10;
  gameClock_ = 500;
  // The clock does not move before the stop, so elapsed is raised from 0 to 1 ms; 3 frames then
  // come to about 3025 per second.
  run(Q7_StartBenchmarkScene, {integer(1)});
  game_.benchmarkFrames = 3;
  run(Q7_StopBenchmarkScene);
  double fps = game_.benchmarkResults[1];
  EXPECT_GT(fps, 0.0);
  EXPECT_LT(fps, 1e9);
}

TEST_F(Q7Test, BenchmarkNativesOutsideABenchmarkDoNothing) {
  run(Q7_StartBenchmarkScene, {integer(2)});
  EXPECT_EQ(game_.benchmarkRunning, 0);
  // If both natives ignored the missing flag, they would time scene 2 with no frames and replace
  // this 7.0 with 0.0.
  game_.benchmarkResults[2] = 7.0;
  run(Q7_StopBenchmarkScene);
  EXPECT_EQ(game_.benchmarkResults[2], 7.0);
}

TEST_F(Q7Test, BenchmarkSceneOutsideTheTableIsNotTimed) {
  developerFlags_ = 0x10;
  // Scene 99 is refused because its end mark would need entry 100; the largest integer would
  // overflow when 1 is added.
  for (int32_t scene : {99, 100, -1, 0x7fffffff}) {
    run(Q7_StartBenchmarkScene, {integer(scene)});
    EXPECT_EQ(game_.benchmarkRunning, 0) << "scene " << scene;
    run(Q7_StopBenchmarkScene);
  }
  run(Q7_StartBenchmarkScene, {integer(98)});
  game_.benchmarkFrames = 10;
  gameClock_ += 1000;
  run(Q7_StopBenchmarkScene);
  EXPECT_DOUBLE_EQ(game_.benchmarkResults[98], 10.0);
  EXPECT_EQ(game_.benchmarkResults[99], 0.0) << "the last scene's terminator fits the table";
}

TEST_F(Q7Test, HandedOnNativesUseTheirServices) {
  EXPECT_EQ(run(Q7_LoadSaveNames).integer, 0) << "no saved-game list yet: integer 0";
  EXPECT_EQ(run(Q7_XMLImportGalaxy, {text("<universe/>")}).integer, 0);
  static int logos = 0;
  context_.services.blitLogo = [] { ++logos; };
  EXPECT_EQ(run(Q7_BlitQ7Logo).integer, 0);
  EXPECT_EQ(logos, 1);
}

// Leaves the context at its defaults, so game is null. The loop includes Q7_Save and Q7_Load,
// which answer 1 when there is a Game.
TEST(Q7NoGame, EveryNativeAnswersZero) {
  NativeTestHeap values;
  Q7Context context;
  for (int index = 0; index < kQ7NativeCount; ++index) {
    NativeCall call(values.heap, 1, {});
    EXPECT_EQ(Q7_Dispatch(context, index, call), 1);
    EXPECT_EQ(AnswerOf(call, values.heap).integer, 0) << "index " << index;
  }
}

}  // namespace
}  // namespace shell
