// The engine rows come out in their fixed order, and a script reaches each
// engine's natives through them.
#include "game/engine_rows.h"

#include <gtest/gtest.h>

#include "b3d/b3d_engine.h"
#include "b3d/natives/stand_in.h"
#include "script/engine.h"
#include "shell/game.h"
#include "shell/q7_engine.h"

namespace game {
namespace {

// The owners of the rows the shell and the stand-ins keep, and a machine.
class EngineRowsTest : public ::testing::Test {
 protected:
  // Links the Q7 row to its context, and the context to the game record, before a test can
  // register the row. The row number later shows up in `gameRecord`.
  EngineRowsTest() {
    q7.game = &gameRecord;
    q7Row.context = &q7;
  }
  // The 3D engine is made here because it must take row 2 ahead of the rows the test bodies
  // register.
  void SetUp() override {
    ASSERT_NE(vm, nullptr);
    ASSERT_EQ(shell::GameNew(gameRecord), 1);
    b3d::B3DHost host;
    host.vm = vm;
    ASSERT_NE(b3d::B3D_Create(host), nullptr) << "the 3D engine takes row 2 when it is made";
  }
  // The game record is freed against the machine's heap, and the 3D engine's host points at the
  // machine, so the machine goes last.
  ~EngineRowsTest() override {
    b3d::ResetB3DForTests();
    shell::GameFree(gameRecord, &vm->heap);
    script::FreeScriptVM(vm);
  }
  // Created with the members, before the constructor body runs; SetUp checks that it is not null.
  script::ScriptVM* vm = script::CreateScriptVM();
  shell::Game gameRecord;
  shell::PState program;
  space::Galaxy galaxy;
  space::SAState spaceState;
  shell::Q7Context q7;
  shell::Q7Row q7Row;
  // Stays null in these tests: the row only needs the address of this pointer, and no cockpit
  // native is run.
  cockpit::CockpitManager* cockpits = nullptr;
  shell::SpState speech;
  shell::SfxState* sfx = nullptr;
  shell::MovieState* movies = nullptr;
};

// The rows in the order start-up writes them, each at its step.
TEST_F(EngineRowsTest, FixedOrderOneToEleven) {
  foundation::Clock clock;
  script::TimerEngine* timers = script::CreateTimerEngine(&clock);
  ASSERT_NE(timers, nullptr);
  foundation::GeneralConfig config;
  shell::SfxSetup sfxSetup;
  sfxSetup.config = &config;
  shell::MovieSetup movieSetup;
  movieSetup.config = &config;
  // Must come before RegisterMovieRow, which hands the setup to the engine; the texture count is
  // checked on the engine itself below.
  UseB3DTextures(movieSetup.targets);
  EXPECT_TRUE(B3DRowInPlace(vm));
  EXPECT_TRUE(RegisterProgramRow(vm, program));
  EXPECT_TRUE(RegisterTimerRow(vm, timers));
  EXPECT_TRUE(RegisterSfxRow(vm, sfxSetup, &sfx));
  EXPECT_TRUE(RegisterMovieRow(vm, movieSetup, &movies));
  EXPECT_TRUE(RegisterGalaxyRow(vm, galaxy));
  EXPECT_TRUE(RegisterSpaceRow(vm, spaceState));
  EXPECT_TRUE(RegisterQ7Row(vm, q7Row));
  EXPECT_TRUE(RegisterCockpitRow(vm, &cockpits));
  EXPECT_TRUE(RegisterSpeechRow(vm, speech));
  ASSERT_NE(movies, nullptr);
  EXPECT_EQ(movies->engineIndex, 6);
  EXPECT_EQ(movies->targets.textureCount, b3d::kTextureCount);
  // Rows 0 to 11: one written in SetUp, nine written above, and rows 0 and 1.
  EXPECT_EQ(vm->engineCount, 12);
  EXPECT_EQ(program.engineIndex, 3);
  EXPECT_EQ(galaxy.engineIndex, 7);
  EXPECT_EQ(spaceState.engineIndex, 8);
  EXPECT_EQ(gameRecord.q7EngineIndex, 9);
  EXPECT_EQ(speech.engineIndex, 11);

  struct Probe {
    const char* native;
    int32_t row;
    // A negative index leaves the position unchecked, as for TI_Delay; the row is still compared.
    int32_t index;
  };
  const Probe probes[] = {
      {b3d::kB3DNames[0], 2, 0},
      {"P_LoadLocation", 3, 0},
      {"P_GetKeyName", 3, 19},
      {"TI_Delay", 4, -1},
      {"SFX_LoadSample", 5, 0},
      {"MOV_LoadMovie", 6, 0},
      {"MOV_GetVoiceStream", 6, 13},
      {space::kGSNames[3], 7, 3},
      {space::kSANames[266], 8, 266},
      {"Q7_SetScreenDebugLine", 9, 17},
      {cockpit::kINSNames[79], 10, 79},
      {shell::kSpNames[4], 11, 4},
  };
  for (const Probe& p : probes) {
    // Both start at -1, which is no valid row, so a lookup that wrote nothing could not pass.
    int32_t row = -1, index = -1;
    ASSERT_TRUE(script::FindNative(*vm, p.native, &row, &index)) << p.native;
    EXPECT_EQ(row, p.row) << p.native;
    if (p.index >= 0) { EXPECT_EQ(index, p.index) << p.native; }
  }
  // The fixture's destructor does not free these three, so the test does, while the machine still
  // exists.
  script::FreeTimerEngine(timers);
  shell::SFX_FreeState(sfx);
  shell::MOV_FreeAll(movies);
}

// Leaves out the timer and movie engines but lets the sound-effect engine be made. If the movie
// step used up no row, the galaxy would land on row 6 and fail its check against 7.
TEST_F(EngineRowsTest, EnginesThatAreNotMadeKeepEmptyRows) {
  foundation::GeneralConfig config;
  shell::SfxSetup sfxSetup;
  sfxSetup.config = &config;
  shell::MovieSetup movieSetup;  // no configuration: the movie engine cannot be made
  EXPECT_TRUE(B3DRowInPlace(vm));
  EXPECT_TRUE(RegisterProgramRow(vm, program));
  EXPECT_TRUE(RegisterTimerRow(vm, nullptr));
  EXPECT_EQ(vm->engines[4].nameCount, 0) << "no timer engine: an empty row";
  EXPECT_TRUE(RegisterSfxRow(vm, sfxSetup, &sfx));
  EXPECT_TRUE(RegisterMovieRow(vm, movieSetup, &movies));
  EXPECT_EQ(movies, nullptr);
  EXPECT_EQ(vm->engines[6].nameCount, 0);
  EXPECT_TRUE(RegisterGalaxyRow(vm, galaxy)) << "the rows after it keep their numbers";
  shell::SFX_FreeState(sfx);
}

// Skips the program step. The empty timer row takes 3 where 4 is expected, then the program takes
// 4 where 3 is expected: one missed step shifts the next one too.
TEST_F(EngineRowsTest, ARowOutOfPlaceIsReported) {
  EXPECT_TRUE(B3DRowInPlace(vm));
  EXPECT_FALSE(RegisterTimerRow(vm, nullptr)) << "row 3 is the program engine's";
  EXPECT_FALSE(RegisterProgramRow(vm, program)) << "and it now comes out at row 4";
}

TEST_F(EngineRowsTest, TheEngineOfAnotherMachineIsNotInPlace) {
  // SetUp already made an engine for `vm`. Dropping it allows the case without an engine to be
  // tried first, then that of another machine's engine.
  b3d::ResetB3DForTests();
  EXPECT_FALSE(B3DRowInPlace(vm)) << "no engine";
  script::ScriptVM* other = script::CreateScriptVM();
  b3d::B3DHost host;
  host.vm = other;
  ASSERT_NE(b3d::B3D_Create(host), nullptr);
  EXPECT_FALSE(B3DRowInPlace(vm)) << "an engine of another machine does not hold this one's row 2";
  EXPECT_TRUE(B3DRowInPlace(other));
  // The engine goes before the machine its host points at.
  b3d::ResetB3DForTests();
  script::FreeScriptVM(other);
}

TEST(EngineRows, ReattachGivesTheEngineItsCentres) {
  b3d::B3DEngine* engine = b3d::B3D_Create(b3d::B3DHost{});
  ASSERT_NE(engine, nullptr);
  space::SAState state;
  ASSERT_NE(space::SA_InitEngine(state, nullptr), nullptr);
  // 641 / 2 gives 320 in whole numbers. The null surface must leave the target null and still set
  // the centre.
  ReattachAfterVideoReset(state, nullptr, 641);
  EXPECT_EQ(engine->halfWidth, 320) << "half the width, toward zero";
  EXPECT_EQ(engine->target, nullptr);
  space::SA_FreeState(state, nullptr);
  b3d::ResetB3DForTests();
}

}  // namespace
}  // namespace game
