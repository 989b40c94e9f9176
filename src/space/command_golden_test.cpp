// Golden command runs through scripts: each scenario's script gives its
// command through an SA_ native and waits; the frame loop (50 ms frames,
// fixed seed, contacts on) runs the scheduler, the cut jobs and the sector
// step until the task ends with the command's code. The codes and frame
// counts must match the golden file, whose values are derived from the
// rules of the commands (tools/spacegolden/derive.py scripted, and the
// notes in the file), not recorded from a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "foundation/math_tables.h"
#include "q7asm/assembler.h"
#include "script/call.h"
#include "script/engine.h"
#include "script/image.h"
#include "script/task.h"
#include "script/vm.h"
#include "shell/engine_adapter.h"
#include "space/golden_lines_test_support.h"
#include "space/motion/flight.h"
#include "space/objects/containers.h"
#include "space/objects/object_queries.h"
#include "space/space_test_world.h"
#include "space/step/sector_step.h"

namespace space {
namespace {

constexpr int32_t kFrameMs = 50;

class GoldenScriptedCommands : public SpaceWorldTest {
 protected:
  void SetUp() override {
    SpaceWorldTest::SetUp();
    SetTime(3000000);
    RunJobsOnTheGameClock();
    state_.running = 1;
    vm_ = script::CreateScriptVM();
    ASSERT_NE(vm_, nullptr);
    script::EngineEntry recorder{};
    recorder.intResult = [](void* c, int32_t cookie, int32_t n) {
      static_cast<GoldenScriptedCommands*>(c)->ended_[cookie] = n;
    };
    recorder.context = this;
    recorderRow_ = script::RegisterEngine(vm_, recorder);
    script::EngineEntry sa{};
    sa.dispatch = [](void* c, int32_t caller, script::ScriptTask* task, int32_t index, int32_t argc,
                     script::ScriptValue* args) {
      auto* state = static_cast<SAState*>(c);
      state->callerTask = task != nullptr ? task->id : 0;
      return shell::DispatchNative(caller, task, argc, args, [&](shell::NativeCall& call) {
        return SA_Dispatch(*state, index, call);
      });
    };
    sa.names = shell::TerminatedNames<kSANames>();
    sa.context = &state_;
    state_.engineIndex = script::RegisterEngine(vm_, sa);
    state_.waiters.context = vm_;
    state_.waiters.complete = [](void* c, int32_t engine, int32_t cookie, int32_t value) {
      script::CallEngineResultInt(static_cast<script::ScriptVM*>(c), engine, cookie, value);
    };
  }
  void TearDown() override {
    script::FreeScriptVM(vm_);
    SpaceWorldTest::TearDown();
  }

  SpaceObject* In(SpaceObject* sector, int32_t main, int32_t sub, int32_t x, int32_t y, int32_t z,
                  int32_t radius) {
    SpaceObject* o = Make(main, sub);
    EXPECT_EQ(SA_PutIntoSector(state_, o, sector), 1);
    Place(o, x, y, z);
    o->radius = foundation::Units(radius);
    // Ships fly their commands under autopilot, as the scripts set it.
    if (main == kMainShip) o->flags |= kObjectAutopilot;
    return o;
  }
  // A laser of type 0 (range 100,000) installed in the ship.
  void Arm(SpaceObject* ship) { PutInto(Make(kMainLaser, 0), ship); }

  // A frame in the game's order: the scheduler, the cut jobs, the step.
  void Frame() {
    AdvanceClock(kFrameMs);
    script::RunAllTasks(vm_);
    b3d::jobs::J3D_UpdateJobs(*state_.b3d);
    StepAndPurge();
  }

  // Runs `native`(args) as the script function "Go" and the frames until
  // it returns: "name code frames". `during`(frame) may act meanwhile.
  std::string Scenario(const char* name, const char* native, const std::vector<int32_t>& args,
                       int limit = 3000, const std::function<void(int)>& during = {}) {
    std::ostringstream src;
    src << "    end\n.func Go\n    room 8\n";
    for (auto a = args.rbegin(); a != args.rend(); ++a) src << "    pushi " << *a << "\n";
    src << "    pushi " << args.size() << "\n    native " << native << "\n    ret\n";
    src << ".func Stop\n    room 4\n    pushi 22\n    pushi " << (args.empty() ? 0 : args[0])
        << "\n    push2\n    native SA_StopObject\n    ret\n";
    q7asm::AsmOutput out = q7asm::Assemble(src.str());
    EXPECT_TRUE(out.ok) << out.error;
    script::ImageResult parsed = script::ParseScriptImage(out.image);
    EXPECT_EQ(parsed.status, script::ImageStatus::kOk) << parsed.message;
    EXPECT_EQ(script::InstallScriptImage(vm_, std::move(parsed.image), name), 1);
    ended_.clear();
    script::CallScriptFunction(vm_, recorderRow_, 0, 1, "Go", script::kResultInt, {});
    int frames = 0;
    int32_t code = -1;
    for (int f = 1; f <= limit && code < 0; ++f) {
      Frame();
      if (during) during(f);
      if (auto it = ended_.find(1); it != ended_.end()) {
        code = it->second;
        frames = f;
      }
    }
    std::ostringstream line;
    line << name << ' ' << code << ' ' << frames << '\n';
    return line.str();
  }
  // Stops the scenario's command from a second script task.
  void StopFromScript() {
    script::CallScriptFunction(vm_, recorderRow_, 0, 2, "Stop", script::kResultInt, {});
  }

  std::string Runs() {
    std::string out;
    {
      SpaceObject* sector = MakeSector();
      SpaceObject* dock = In(sector, kMainDock, 0, 0, 0, 900000, 60000);
      ExtAs<DockingExt>(dock)->entryPoint = {0, 0, -72089};
      SpaceObject* ship = In(sector, kMainShip, 0, 0, 0, 0, 3000);
      out += Scenario("dock-approach-5", "SA_FlyObjectIntoContainer", {ship->id, dock->id});
    }
    {
      SpaceObject* sector = MakeSector();
      SpaceObject* enemy = In(sector, kMainShip, 0, 150000, 40000, 500000, 3000);
      enemy->speed = enemy->desiredSpeed = 8000;
      SpaceObject* ship = In(sector, kMainShip, 0, 0, 0, 0, 3000);
      Arm(ship);
      out += Scenario("dogfight-16", "SA_AttackObject", {ship->id, enemy->id, 500, 60000});
    }
    {
      SpaceObject* sector = MakeSector();
      SpaceObject* big = In(sector, kMainShip, 1, 0, 0, 900000, 40000);
      SpaceObject* ship = In(sector, kMainShip, 0, -100000, 0, 0, 3000);
      Arm(ship);
      out += Scenario("attack-big-17", "SA_AttackObjectBig", {ship->id, big->id, 0, 60000});
    }
    {
      // Heading into a station, the ship escapes around it.
      SpaceObject* sector = MakeSector();
      In(sector, kMainDock, 0, 0, 0, 160000, 100000);
      SpaceObject* ship = In(sector, kMainShip, 0, 0, 0, 0, 3000);
      ship->speed = ship->desiredSpeed = 15000;
      out += Scenario("avoid-18", "SA_AvoidObjectCollision", {ship->id, 0});
    }
    {
      SpaceObject* sector = MakeSector();
      SpaceObject* leader = In(sector, kMainShip, 0, 0, 0, 200000, 3000);
      leader->speed = leader->desiredSpeed = 6000;
      SpaceObject* ship = In(sector, kMainShip, 0, -90000, 0, 0, 3000);
      out += Scenario("escort-20", "SA_EscortObject",
                      {ship->id, leader->id, -20000, 0, -20000, 10000, 8000});
      const Vec3 slot{-20000, 0, SA_ObjectPos(leader)[2] - 20000};
      out += "escort-20-off-slot " +
             std::to_string(SA_MaxAxisDistance(slot, SA_ObjectPos(ship)) / 1000) + "k\n";
    }
    {
      SpaceObject* sector = MakeSector();
      SpaceObject* leader = In(sector, kMainShip, 0, 300000, 0, 600000, 3000);
      leader->speed = leader->desiredSpeed = 5000;
      SpaceObject* ship = In(sector, kMainShip, 0, 0, 0, 0, 3000);
      out += Scenario("follow-21", "SA_FollowObject", {ship->id, leader->id, 30000, 0});
    }
    {
      // The ship plays path 1 of a cut from the leader on; the script that
      // gave the command stops it with its own code after two seconds.
      const std::string text = "VER:1;\nP1;B10;\n{0;0;0;0;0;0;1000;0;}\n{0;0;9000;0;0;0;0;0;}\n";
      EXPECT_NE(b3d::J3D_ReadCutText(*state_.b3d, 4990, text.c_str(), text.size()), nullptr);
      SpaceObject* sector = MakeSector();
      SpaceObject* leader = In(sector, kMainShip, 0, 0, 0, 100000, 3000);
      SpaceObject* ship = In(sector, kMainShip, 0, 0, 0, 0, 3000);
      out += Scenario("follow-cut-22", "SA_FollowObjectByCut", {ship->id, leader->id, 4990, 1},
                      3000, [&](int f) {
                        if (f == 40) {
                          EXPECT_EQ(ship->inst->job.cutId, 4990) << "the ship plays the cut";
                          EXPECT_GT(SA_ObjectPos(ship)[2], 100000) << "along the path from the leader";
                          StopFromScript();
                        }
                      });
    }
    {
      SpaceObject* sector = MakeSector();
      SpaceObject* loot = In(sector, kMainShip, 2, 200000, -50000, 400000, 1000);
      loot->speed = 1000;
      SpaceObject* ship = In(sector, kMainShip, 0, 0, 0, 0, 3000);
      out += Scenario("capture-24", "SA_CaptureObject", {ship->id, loot->id, 0});
    }
    {
      SpaceObject* sector = MakeSector();
      SpaceObject* carrier = In(sector, kMainShip, 1, 0, 0, 0, 40000);
      SpaceObject* ship = In(sector, kMainShip, 0, 0, 0, 20000, 3000);
      out += Scenario("clear-carrier-28", "SA_ClearObjectFromCarrier", {ship->id, carrier->id});
    }
    {
      // Escape from a gate: out along its axis to a quarter radius.
      SpaceObject* sector = MakeSector();
      SpaceObject* gate = In(sector, kMainGate, 0, 0, 0, 0, 200000);
      SpaceObject* ship = In(sector, kMainShip, 0, 0, 0, 10000, 3000);
      out += Scenario("clear-hangar-30", "SA_ClearObjectFromHangar", {ship->id, gate->id});
    }
    {
      // Out of a dock's doorway, 20,000 before the dock, nose out.
      SpaceObject* sector = MakeSector();
      SpaceObject* dock = In(sector, kMainDock, 0, 0, 0, 0, 20000);
      dock->cutId = 4300;
      b3d::B3DInst* door = b3d::B3D_InstAlloc(*state_.b3d);
      foundation::MatrixIdentity(door->rotation);
      door->bodyId = 71;
      door->position = {0, 0, -20000};
      b3d::B3D_InstAddToInst(*state_.b3d, door, dock->inst);
      SpaceObject* ship = In(sector, kMainShip, 0, 0, 0, -20000, 3000);
      SA_SetRot(ship, 0x8000, 0, 0);
      out += Scenario("clear-doorway-30", "SA_ClearObjectFromHangar", {ship->id, dock->id});
    }
    {
      SpaceObject* sector = MakeSector();
      SpaceObject* attacker = In(sector, kMainShip, 0, 0, 0, -300000, 3000);
      SpaceObject* ship = In(sector, kMainShip, 0, 0, 0, 0, 3000);
      out += Scenario("evade-34", "SA_DefensiveMove", {ship->id, 0, 60, 4000, attacker->id});
      const Vec3 at = SA_ObjectPos(ship);
      const int32_t flown = SA_VecLength(at[0], at[1], at[2]);
      out += "evade-34-within 41467 " + std::to_string(flown > 0 && flown <= 41467) + "\n";
    }
    return out;
  }

  script::ScriptVM* vm_ = nullptr;
  int32_t recorderRow_ = 0;
  std::map<int32_t, int32_t> ended_;
};

TEST_F(GoldenScriptedCommands, ScriptsWaitForTheCodesAndFrameCountsOfTheGoldenFile) {
  const bool simd = foundation::MathSimdEnabled();
  foundation::SetMathSimd(false);
  const std::string run = Runs();
  foundation::SetMathSimd(simd);
  ExpectGoldenRun(std::string(Q7_SPACE_TESTDATA_DIR) + "/scripted_commands_golden.txt", run);
  EXPECT_EQ(run.find(" -1 "), std::string::npos) << "every scripted command ended";
}

}  // namespace
}  // namespace space
