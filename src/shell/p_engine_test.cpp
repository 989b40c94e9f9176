// The program engine: its names, flag natives, the pass it ends, the
// loading-screen table and the detail governor.
#include "shell/p_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "shell/native_test_support.h"

namespace shell {
namespace {

TEST(PEngine, NameListInOrder) {
  const char* const* names = P_GetNames();
  EXPECT_STREQ(names[0], "P_LoadLocation");
  EXPECT_STREQ(names[1], "P_Leave");
  EXPECT_STREQ(names[13], "P_ViewEBMFullscreen");
  EXPECT_STREQ(names[19], "P_GetKeyName");
  EXPECT_EQ(names[20], nullptr);
}

TEST(PEngine, FlagWordsAndAnswers) {
  NativeTestHeap h;
  foundation::GeneralConfig config;
  PState state;
  state.config = &config;
  const script::ScriptValue seven[] = {NativeTestHeap::integer(7)};
  {
    NativeCall call(h.heap, 1, seven);
    EXPECT_EQ(P_Dispatch(state, P_SetSysFlags, call), 1);
    EXPECT_EQ(AnswerOf(call, h.heap).integer, 7);
  }
  {
    NativeCall call(h.heap, 1, {});
    P_Dispatch(state, P_GetSysFlags, call);
    EXPECT_EQ(AnswerOf(call, h.heap).integer, 7) << "P_GetSysFlags after P_SetSysFlags 7";
  }
  {
    NativeCall call(h.heap, 1, seven);
    P_Dispatch(state, P_SetSysProfilingFlags, call);
    EXPECT_EQ(config.developerFlags, 7u);
  }
  {
    NativeCall call(h.heap, 1, {});
    EXPECT_EQ(P_Dispatch(state, P_LoadLocation, call), 0) << "the pass ends";
    EXPECT_EQ(AnswerOf(call, h.heap).integer, 1);
  }
  {
    // The call has neither a name argument nor a viewer service, and the answer falls back to 0.
    NativeCall call(h.heap, 1, {});
    P_Dispatch(state, P_ViewEBMFullscreen, call);
    EXPECT_EQ(AnswerOf(call, h.heap).integer, 0) << "no picture: 0";
  }
  {
    NativeCall call(h.heap, 1, {});
    EXPECT_EQ(P_Dispatch(state, 99, call), 1);
    EXPECT_EQ(AnswerOf(call, h.heap).integer, 0);
  }
  {
    // The service is a plain function pointer, so the lambda cannot capture anything; a static
    // variable carries the code out.
    static int16_t left = -1;
    state.services.exitGame = [](int16_t code) { left = code; };
    const script::ScriptValue code[] = {NativeTestHeap::integer(0x10005)};
    NativeCall call(h.heap, 1, code);
    P_Dispatch(state, P_Leave, call);
    EXPECT_EQ(left, 5) << "the code's low 16 bits";
  }
}

TEST(PEngine, LeaveLocationBeforeAnythingExists) {
  PState state;  // no machine, no timers, no sound: nothing to reset
  SpState speech;
  // Both bits start set, so the check below shows that only the enabled bit is cleared and the
  // available bit stays.
  speech.flags = kSpeechAvailable | kSpeechEnabled;
  state.speech = &speech;
  LeaveLocation(state, 0);
  LeaveLocation(state, 1);
  EXPECT_EQ(speech.flags, kSpeechAvailable) << "speech is disabled at every location change";
}

TEST(PEngine, LoadingScreenTable) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("q7_loadscr_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // "b.JPG" covers the case-insensitive match, and ".jpg" the rule that something must precede the
  // extension. Each stream is a temporary, closed at the end of its statement, so the files are
  // complete before they are listed.
  for (const char* name : {"a.jpg", "b.JPG", "c.jpg", "readme.txt", ".jpg"})
    std::ofstream(dir / name) << "x";
  foundation::GeneralConfig config;
  PState state;
  state.config = &config;
  P_InitLoadingScreenTable(state, dir.string().c_str());
  EXPECT_EQ(state.loading.paths.size(), 3u) << "three pictures; readme.txt and .jpg are skipped";
  EXPECT_LT(state.loading.index, 3);
  static int drawn = 0;
  state.services.drawLoadingScreen = [](const char*) {
    ++drawn;
    return 1;
  };
  // The table starts at a random picture, so the expected next index is worked out from the one
  // found here; from 2 it wraps to 0.
  const int32_t first = state.loading.index;
  P_ShowNextLoadingScreenNow(state);
  EXPECT_EQ(drawn, 1) << "the first picture shows at once";
  EXPECT_EQ(state.loading.index, (first + 1) % 3);
  P_ShowNextLoadingScreenNow(state);
  EXPECT_EQ(drawn, 1) << "the next one waits 2000 ms";
  std::filesystem::remove_all(dir);
}

// Runs `frames` frames at `ms` each through the governor.
void Frames(DetailGovernor& g, foundation::GeneralConfig& config, int32_t ms, int frames) {
  for (int i = 0; i < frames; ++i) {
    config.clock.frameDelay = ms;
    UpdateAutoDetail(g, config);
  }
}

TEST(DetailGovernor, Cases) {
  foundation::GeneralConfig config;
  config.videoLowerAQCFPS = 25.0;
  config.videoUpperAQCFPS = 40.0;
  config.videoD3DFlags = kVideoD3DAutoQuality;
  config.qualityLevel = 50;
  DetailGovernor g;
  // 20 ms a frame is 50 fps, above 1.2 x 40 = 48, so a single evaluation is enough. It falls on
  // the fourth frame, hence the step of 5 for every four frames.
  Frames(g, config, 20, 4);
  EXPECT_EQ(config.qualityLevel, 55) << "50 fps is beyond 1.2 x 40: up at the first evaluation";
  Frames(g, config, 20, 4);
  EXPECT_EQ(config.qualityLevel, 60) << "and again four frames later";
  // Forty frames make ten evaluations. Eight of them climb from 60 to 100, and the last two must
  // leave the level there.
  Frames(g, config, 20, 40);
  EXPECT_EQ(config.qualityLevel, 100) << "never above 100";

  config.qualityLevel = 50;
  // Clearing the governor drops the old average and counters, so the 25 evaluations that follow
  // rest on 33 ms frames alone.
  g = {};
  Frames(g, config, 33, 100);
  EXPECT_EQ(config.qualityLevel, 50) << "30 fps is within 25..40";

  g = {};
  config.clock.timeWarp = 0x20000;
  config.clock.frameDelay = 40;
  // The governor was just cleared, so this first frame sets the average directly: 40 * 65536 /
  // 131072 = 20.
  UpdateAutoDetail(g, config);
  EXPECT_DOUBLE_EQ(g.averageMs, 20.0) << "40 ms at warp 2.0 count as 20";
  config.clock.timeWarp = 0x10000;

  config.videoD3DFlags = 0;
  config.qualityLevel = 30;
  // One frame is enough: with the automatic bit clear, the level is set before any frames are
  // counted.
  Frames(g, config, 100, 1);
  EXPECT_EQ(config.qualityLevel, 100) << "automatic quality off: 100";
}

}  // namespace
}  // namespace shell
