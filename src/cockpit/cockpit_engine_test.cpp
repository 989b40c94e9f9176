#include "cockpit/cockpit_engine.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/exit_hook.h"
#include "shell/exit_game.h"
#include "shell/game.h"
#include "shell/native_test_support.h"

namespace cockpit {
namespace {

TEST(INSNames, ListIndexByIndex) {
  ASSERT_EQ(kINSNames.size(), 80u);
  struct Sample {
    int index;
    const char* name;
  };
  const Sample samples[] = {
      {0, "INS_CockpitAlloc"},
      {1, "INS_CockpitFree"},
      {4, "INS_CockpitGetScene"},
      {39, "INS_CockpitSetTracking"},
      {69, "INS_AutoDoc"},
      {70, "INS_DisplayCameraMessage"},
      {74, "INS_SetExternalView"},
      {75, "INS_SetHitRappelDelay"},
      {79, "INS_GetBodyForCrossHair"},
  };
  for (const Sample& s : samples) {
    EXPECT_STREQ(INS_GetNameList()[s.index], s.name) << "index " << s.index;
  }
  std::set<std::string> unique(kINSNames.begin(), kINSNames.end());
  EXPECT_EQ(unique.size(), kINSNames.size()) << "a name listed twice would shadow a native";
}

TEST(CockpitStandIn, NativesAnswerZero) {
  shell::NativeTestHeap values;
  for (int index : {0, 69, 79, 80, 300}) {
    shell::NativeCall call(values.heap, 1, {});
    EXPECT_EQ(INS_Dispatch(nullptr, index, call), 1);
    EXPECT_EQ(shell::AnswerOf(call, values.heap).integer, 0) << "index " << index;
  }
}

TEST(CockpitStandIn, EmptyChunkLayout) {
  shell::ResetExitState();
  CockpitManager manager;
  ASSERT_EQ(CockpitManagerNew(manager), &manager);
  EXPECT_EQ(manager.radarFlag, 1);
  EXPECT_EQ(foundation::HashCount(manager.cockpits), 0u);
  manager.alertLevel = 2;
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  INS_SaveChunk(manager, out);
  ASSERT_EQ(bytes.size(), 52u) << "tag, length, ten header words, closing tag";

  foundation::ByteReader in(bytes);
  EXPECT_TRUE(in.tag("INS "));
  EXPECT_EQ(in.be32(), 40u) << "the header length";
  EXPECT_EQ(in.be32(), 0u) << "no cockpits";
  EXPECT_EQ(in.be32(), 2u) << "alert level";
  for (int i = 0; i < 4; ++i) in.be32();
  EXPECT_EQ(in.beI32(), -1) << "the HUD font slot that could not be opened";
  EXPECT_EQ(in.be32(), 1u) << "radar flag";
  in.be32();
  in.be32();
  EXPECT_TRUE(in.tag("/INS"));
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_TRUE(in.ok());

  foundation::ByteReader again(bytes);
  EXPECT_EQ(INS_LoadChunk(manager, again), 0) << "reading is not built yet";
  shell::NativeTestHeap values;
  INS_OnIntResult(manager, values.heap, 0, -1);
  EXPECT_EQ(manager.resultReady, 1);
  EXPECT_EQ(script::GetValueInt(&manager.result), -1);

  shell::Game game;  // the manager is freed only while a Game exists
  shell::GetExitState().game = &game;
  shell::GetExitState().terminate = [](int status) { throw foundation::ExitRequested{status}; };
  EXPECT_THROW(shell::ExitGame(0), foundation::ExitRequested);
  EXPECT_EQ(manager.cockpits, nullptr) << "the exit freed the run's manager";
  shell::ResetExitState();
}

}  // namespace
}  // namespace cockpit
