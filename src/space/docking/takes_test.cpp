/*
 * Takes are built from cuts read as text, then started, stopped, restarted and freed, and the
 * tests check which objects, instances, script calls and waiter answers come out. Cut turns path
 * heads into a cut the 3D engine knows by its id; a test then makes a take for a sector and hands
 * it that id, either to SA_BuildTakeObjects, which only builds, or to SA_BeginTake, which also
 * starts the jobs. The script engine and the waiters are replaced by hooks that note each call in
 * the fixture. A path's index is shared by the cut's paths, the take's objects and the take's
 * instances, so the tests compare the three by index.
 */
#include "space/docking/takes.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "space/objects/containers.h"
#include "space/objects/cut_instances.h"
#include "space/objects/space_objects.h"
#include "space/saved/saved_chunk.h"
#include "space/space_test_world.h"

namespace space {
namespace {

using Answer = std::tuple<int32_t, int32_t, int32_t>;  // engine, cookie, code

// Two keys a second apart, so that every job runs.
std::string Path(const std::string& head) {
  // The newline at the end lets Cut join paths by plain appending. The head holds the path's
  // serial and its fields: "P8;B778;F7;" is serial 8 with body 778 and father 7.
  return head + "\n{0;0;0;0;0;0;1000;0;}\n{0;0;1000;0;0;0;0;0;}\n";
}

// The hooks capture nothing and get back to the fixture through their context pointer, so what
// they record lives in members that outlast the call.
class Takes : public SpaceWorldTest {
 protected:
  // The arguments are copied into a vector, because the span the hook receives only views the
  // caller's memory.
  struct ScriptCall {
    int32_t target;
    std::string name;
    std::vector<int32_t> args;
  };

  void SetUp() override {
    // The base goes first, so that its own preparation cannot overwrite the table entries and
    // hooks set below.
    SpaceWorldTest::SetUp();
    // Ship types 0 and 2 own cuts 4500 and 4600, which is how a path with body 4500 turns into a
    // ship of type 0 rather than a bare instance.
    tables_.records[kMainShip][0].ship.cut = 4500;
    tables_.records[kMainShip][2].ship.cut = 4600;
    sector_ = SectorWithScene();
    state_.scripts.context = this;
    state_.scripts.call = [](void* c, int32_t target, int32_t, const char* name,
                             std::span<const int32_t> args) {
      auto* self = static_cast<Takes*>(c);
      self->calls_.push_back({target, name, std::vector<int32_t>(args.begin(), args.end())});
      // The answer is in place before the call returns, so whoever asks can go on at once with
      // answer_ as the script's result.
      self->state_.resultArrived = 1;
      self->state_.result = script::MakeInt(self->answer_);
      return 1;
    };
    // Here the context is the vector itself, not the fixture: the hook needs nothing else.
    state_.waiters.context = &answers_;
    state_.waiters.complete = [](void* c, int32_t engine, int32_t cookie, int32_t code) {
      static_cast<std::vector<Answer>*>(c)->push_back({engine, cookie, code});
    };
  }
  // Instances of a take are put into the sector's scene, so a sector that is to play takes gets
  // one here.
  SectorObject* SectorWithScene() {
    SectorObject* sector = MakeSector();
    sector->spaceScene = b3d::B3D_SceneAlloc(*state_.b3d);
    return sector;
  }
  // The cut stays with the engine under its id, which is why tests check only the returned pointer
  // and later name the cut by number. The first path has serial 1 but index 0.
  b3d::J3DCut* Cut(int32_t id, const std::vector<std::string>& paths) {
    std::string text = "VER:1;\n";
    for (const std::string& p : paths) text += Path(p);
    return b3d::J3D_ReadCutText(*state_.b3d, id, text.c_str(), text.size());
  }
  b3d::B3DInst* InstOfPath(SATake* t, int32_t i) {
    // A take keeps instance ids, not pointers. Looking the id up gives null once the instance is
    // gone, as well as for an index beyond the take's instances.
    b3d::J3DTake* tk = SA_B3DTakeOf(state_, t);
    return tk != nullptr && i < tk->instanceCount ? b3d::B3D_FindObject(*state_.b3d, tk->instances[i])
                                                  : nullptr;
  }

  SectorObject* sector_ = nullptr;
  std::vector<ScriptCall> calls_;
  std::vector<Answer> answers_;
  int32_t answer_ = 0;
};

TEST_F(Takes, PathsBecomeCamerasLightsObjectsAndInstances) {
  // One path for each way a body number is read. By the checks below, -1 is the camera, 1500 a
  // light, 4500 a ship's cut, 9999 the ship the script names, 124 the player's ship type and 99999
  // a ship of type 0; 777 to 779 belong to no type and stay bare instances.
  ASSERT_NE(Cut(5000, {"P1;B-1;", "P2;B1500;", "P3;B4500;", "P4;B9999;", "P5;B124;",
                       "P6;B99999;", "P7;B777;", "P8;B778;F7;", "P9;B779;F42;"}),
            nullptr);
  SpaceObject* player = Make(kMainShip, 2);
  state_.playerObject = player;
  player->cutId = 4600;
  state_.takeReplaceBody = 10;
  answer_ = 4500;
  b3d::B3DInst* camera = b3d::B3D_InstAlloc(*state_.b3d);
  SATake* t = SA_NewTake(state_, sector_);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(SA_FindTake(state_, t->id), t);
  ASSERT_EQ(SA_BuildTakeObjects(state_, t, 5000, camera), 1);
  ASSERT_EQ(t->objects.size(), 9u);
  b3d::J3DTake* tk = SA_B3DTakeOf(state_, t);
  EXPECT_EQ(tk->cutId, 5000);
  // State 1 is built but not running. SA_BeginTake raises it to 2 and stopping brings it back to
  // 1, as later tests check.
  EXPECT_EQ(tk->state, 1);

  b3d::B3DInst* cam = InstOfPath(t, 0);
  ASSERT_NE(cam, nullptr);
  // Camera and light paths have an instance but no space object; their slot stays null, so that
  // the later slots keep their path's index.
  EXPECT_EQ(t->objects[0], nullptr);
  EXPECT_NE(cam->job.flags & b3d::jobs::kJobCutCamera, 0u);
  // The path's own instance is not the camera that was passed in: it only names that camera by id,
  // to drive it.
  EXPECT_EQ(cam->job.cutCamera, camera->id);
  ASSERT_NE(InstOfPath(t, 1), nullptr);
  EXPECT_NE(InstOfPath(t, 1)->flags & b3d::kInstLight, 0u);
  EXPECT_NE(InstOfPath(t, 1)->flags & b3d::kInstShadows, 0u) << "the first light casts shadows";

  struct Expected {
    int32_t path, main, sub;
  };
  for (const Expected e : {Expected{2, kMainShip, 0}, Expected{3, kMainShip, 0},
                           Expected{4, kMainShip, 2}, Expected{5, kMainShip, 0}}) {
    SpaceObject* o = t->objects[static_cast<size_t>(e.path)];
    ASSERT_NE(o, nullptr) << e.path;
    EXPECT_EQ(o->mainType, e.main) << e.path;
    EXPECT_EQ(o->subType, e.sub) << e.path;
    EXPECT_EQ(o->container, sector_) << e.path;
    EXPECT_NE(o->flags & kObjectOnCarrier, 0u) << "moved by its path: " << e.path;
    EXPECT_EQ(InstOfPath(t, e.path), o->inst) << e.path;
  }
  // Four paths became ships, but only the one with body 9999 had to ask the script.
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].name, "GetPlayerShipCutID");
  EXPECT_EQ(b3d::B3D_FindCut(*state_.b3d, 5000)->paths[3].bodyId, 4500)
      << "the answer is written into the path";

  EXPECT_EQ(t->objects[6], nullptr);
  EXPECT_EQ(InstOfPath(t, 6)->bodyId, 777);
  // F gives a serial, not an index: F7 is the path "P7", which lies at index 6. No path has serial
  // 42.
  EXPECT_EQ(InstOfPath(t, 7)->parent, InstOfPath(t, 6)) << "the father found by its serial";
  EXPECT_EQ(InstOfPath(t, 8)->parent, nullptr) << "an unknown father: top level";
  EXPECT_EQ(InstOfPath(t, 8)->scene, sector_->spaceScene);
  SA_FreeTake(state_, t);
}

TEST_F(Takes, ScriptAnswersOutsideTheCutsKeepBody9999) {
  for (int32_t answer : {9999, 3999, 0}) {
    const int32_t cut = 5100 + answer % 100;
    ASSERT_NE(Cut(cut, {"P1;B9999;"}), nullptr);
    answer_ = answer;
    SATake* t = SA_NewTake(state_, sector_);
    ASSERT_EQ(SA_BuildTakeObjects(state_, t, cut, nullptr), 1);
    // A usable answer is written into the cut's path, as the test above shows; one outside the
    // range must leave 9999 there, so that the question can be asked again.
    EXPECT_EQ(b3d::B3D_FindCut(*state_.b3d, cut)->paths[0].bodyId, 9999) << answer;
    EXPECT_EQ(t->objects[0], nullptr) << answer;
    SA_FreeTake(state_, t);
  }
}

TEST_F(Takes, ACutThatDoesNotLoadBuildsNothing) {
  SATake* t = SA_NewTake(state_, sector_);
  // No cut 5999 was read, so the start fails before anything is built and the take keeps cut id 0.
  EXPECT_EQ(SA_BeginTake(state_, t, 5999, 0, nullptr, 0), 0);
  EXPECT_EQ(SA_B3DTakeOf(state_, t)->cutId, 0);
  EXPECT_TRUE(t->objects.empty());
  EXPECT_EQ(SA_NewTake(state_, Make(kMainShip, 0)), nullptr) << "takes belong to sectors";
  SA_FreeTake(state_, t);
}

TEST_F(Takes, RestartingReusesTheObjectsAnotherCutReplacesThem) {
  ASSERT_NE(Cut(5200, {"P1;B4500;", "P2;B777;"}), nullptr);
  ASSERT_NE(Cut(5201, {"P1;B4500;"}), nullptr);
  SATake* t = SA_NewTake(state_, sector_);
  ASSERT_EQ(SA_BeginTake(state_, t, 5200, 0, nullptr, 0), 1);
  EXPECT_EQ(SA_B3DTakeOf(state_, t)->state, 2);
  SpaceObject* ship = t->objects[0];
  // The id is kept because the pointer may no longer be read once the other cut has replaced the
  // object; looking up the id tells safely whether it still exists.
  const int32_t id = ship->id;
  ASSERT_EQ(SA_BeginTake(state_, t, 5200, 0, nullptr, 0), 1);
  EXPECT_EQ(t->objects[0], ship) << "the same cut plays again with its objects";
  ASSERT_EQ(SA_BeginTake(state_, t, 5201, 0, nullptr, 0), 1);
  EXPECT_EQ(SA_GetObjectByID(state_, id), nullptr) << "the old cut's objects went";
  EXPECT_EQ(t->objects.size(), 1u);
  SA_FreeTake(state_, t);
}

TEST_F(Takes, ATakeThatDisagreesWithItsCutIsRefused) {
  ASSERT_NE(Cut(5300, {"P1;B777;", "P2;B778;"}), nullptr);
  SATake* t = SA_NewTake(state_, sector_);
  ASSERT_EQ(SA_BuildTakeObjects(state_, t, 5300, nullptr), 1);
  // The take now holds one object for a cut of two paths. Since objects and paths are matched by
  // index, such a take must not start.
  t->objects.pop_back();
  EXPECT_EQ(SA_BeginTake(state_, t, 5300, 0, nullptr, 0), 0);
  SA_FreeTake(state_, t);
}

TEST_F(Takes, FreeingATakeWhoseObjectsWereKilledFreesTheRest) {
  ASSERT_NE(Cut(5400, {"P1;B4500;", "P2;B4500;", "P3;B777;"}), nullptr);
  SATake* t = SA_NewTake(state_, sector_);
  ASSERT_EQ(SA_BeginTake(state_, t, 5400, 0, nullptr, 0), 1);
  const int32_t survivor = t->objects[1]->id;
  SA_FreeObject(state_, t->objects[0]);
  // The slot is cleared, not removed: objects[1] still belongs to path 1 afterwards.
  EXPECT_EQ(t->objects[0], nullptr) << "freed objects leave the take";
  EXPECT_EQ(SA_B3DTakeOf(state_, t)->instances[0], 0);
  SA_FreeTake(state_, t);
  EXPECT_EQ(SA_GetObjectByID(state_, survivor), nullptr);
  EXPECT_EQ(foundation::HashCount(state_.takesById), 0u);
}

// An object that leaves its take's sector, for a hangar or another sector,
// leaves the take: freeing the take then destroys only what it still
// holds.
TEST_F(Takes, ObjectsThatLeaveATakeOutliveIt) {
  ASSERT_NE(Cut(5500, {"P1;B4500;", "P2;B4500;", "P3;B4500;"}), nullptr);
  SATake* t = SA_NewTake(state_, sector_);
  ASSERT_EQ(SA_BeginTake(state_, t, 5500, 0, nullptr, 0), 1);
  SpaceObject* docked = t->objects[0];
  SpaceObject* away = t->objects[1];
  // Ids are read while the take still holds the objects, since the slots of two of them become
  // null below.
  const int32_t dockedId = docked->id, awayId = away->id, stayedId = t->objects[2]->id;
  SpaceObject* dock = Make(kMainDock, 0);
  ASSERT_EQ(SA_PutIntoSector(state_, dock, sector_), 1);
  SectorObject* other = MakeSector();
  // The two ways out of a take: into a container inside the same sector, and into another sector.
  ASSERT_EQ(SA_MoveIntoContainer(state_, docked, dock), 1);
  ASSERT_EQ(SA_PutIntoSector(state_, away, other), 1);
  EXPECT_EQ(t->objects[0], nullptr);
  EXPECT_EQ(t->objects[1], nullptr);
  EXPECT_EQ(SA_B3DTakeOf(state_, t)->instances[0], 0) << "its instance is no longer the take's";
  SA_FreeTake(state_, t);
  EXPECT_EQ(SA_GetObjectByID(state_, dockedId), docked) << "the docked ship lives on";
  EXPECT_EQ(SA_GetObjectByID(state_, awayId), away);
  EXPECT_NE(docked->inst, nullptr);
  EXPECT_NE(away->inst, nullptr);
  EXPECT_EQ(SA_GetObjectByID(state_, stayedId), nullptr) << "what stayed went with the take";
}

// A missile of a take gets its type's body again, and with it the type's
// body sound, which a new body would otherwise replace with its own.
TEST_F(Takes, AMissileKeepsItsTypesBodySound) {
  // Giving missile type 0 the body 640 makes the path's body 640 match that type, so a missile is
  // built and not a bare instance.
  tables_.records[kMainMissile][0].body = 640;
  tables_.records[kMainMissile][0].missile.bodySound = 55;
  state_.bodies.setBody = [](void*, b3d::B3DInst* inst, int32_t body, int32_t) {
    inst->bodyId = body;
    // A new body wipes the sound, so 55 at the end proves that the type's sound was set after the
    // body.
    inst->soundId = -1;  // the body has no sound of its own
  };
  state_.bodies.setBodySound = [](void*, b3d::B3DInst* inst, int32_t sound, int32_t) {
    inst->soundId = sound;
  };
  ASSERT_NE(Cut(5310, {"P1;B640;"}), nullptr);
  SATake* t = SA_NewTake(state_, sector_);
  ASSERT_EQ(SA_BuildTakeObjects(state_, t, 5310, nullptr), 1);
  SpaceObject* missile = t->objects[0];
  ASSERT_NE(missile, nullptr);
  EXPECT_EQ(missile->mainType, kMainMissile);
  EXPECT_EQ(missile->inst->bodyId, 640);
  EXPECT_EQ(missile->inst->soundId, 55);
  SA_FreeTake(state_, t);
}

// A path with flag 0x20 takes fog from its object's whole instance tree:
// the object's instance, its cut parts and the parts below them.
TEST_F(Takes, APathWithFlag0x20TakesFogFromTheWholeTree) {
  ASSERT_NE(Cut(4500, {"P1;B777;", "P2;B778;F1;"}), nullptr);  // the fighter's own parts
  // Both paths show the same ship, and only path 0 gets the flag below; path 1 is the control that
  // must keep its fog.
  ASSERT_NE(Cut(5320, {"P1;B4500;", "P2;B4500;"}), nullptr);
  state_.bodies.context = &state_;
  // Without this hook the ships would have no part instances, and the tree walked below would be
  // the ship's instance alone.
  state_.bodies.buildCutInstances = [](void* context, SpaceObject* o) {
    return SA_BuildCutInstances(*static_cast<SAState*>(context), o->cutId, o->inst, o) != nullptr;
  };
  // The flag goes into the loaded cut before the take is built, because building is when the
  // paths' flags are applied.
  b3d::B3D_FindCut(*state_.b3d, 5320)->paths[0].flags |= 0x20;
  SATake* t = SA_NewTake(state_, sector_);
  ASSERT_EQ(SA_BuildTakeObjects(state_, t, 5320, nullptr), 1);
  for (int path = 0; path < 2; ++path) {
    SpaceObject* ship = t->objects[static_cast<size_t>(path)];
    ASSERT_NE(ship, nullptr);
    int count = 0;
    std::vector<b3d::B3DInst*> tree{ship->inst};
    // The list grows while it is walked: children are appended behind their parent, so the loop
    // goes by index and ends after the deepest level. Part 2 has father 1, so it is found only
    // through part 1.
    for (size_t i = 0; i < tree.size(); ++i)
      for (foundation::ListNode* n = tree[i]->children.head(); !foundation::ListHead::isEnd(n);
           n = n->next)
        tree.push_back(reinterpret_cast<b3d::B3DInst*>(n));
    ASSERT_GE(tree.size(), 3u) << "the ship and its two parts";
    for (const b3d::B3DInst* inst : tree) {
      EXPECT_EQ(inst->flags & b3d::kInstNoFog, path == 0 ? b3d::kInstNoFog : 0u)
          << "path " << path << ", instance " << count;
      ++count;
    }
  }
  SA_FreeTake(state_, t);
}

// A take does not outlive its sector's record: once the sector is freed
// the take names no sector, builds and starts nothing (also not in a
// sector that takes the freed record's place), and saving it names none.
TEST_F(Takes, ATakeWhoseSectorWasFreedPlaysNowhere) {
  ASSERT_NE(Cut(5330, {"P1;B4500;", "P2;B777;"}), nullptr);
  SectorObject* gone = SectorWithScene();
  SATake* t = SA_NewTake(state_, gone);
  ASSERT_NE(t, nullptr);
  // The take must forget the sector at this moment. The next sector may get the same memory, and a
  // pointer kept here would then lead into it.
  SA_FreeObject(state_, gone);
  EXPECT_EQ(t->sector, nullptr);
  SectorObject* next = SectorWithScene();
  EXPECT_EQ(SA_BeginTake(state_, t, 5330, 0, nullptr, 0), 0);
  EXPECT_EQ(SA_B3DTakeOf(state_, t)->cutId, 0) << "nothing built";
  EXPECT_TRUE(ChildrenOf(next)->empty()) << "nothing in the sector that came next";
  EXPECT_TRUE(next->spaceScene->instances.empty());
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  SA_WriteStakRecord(state_, *t, out);
  // The record is seven words of four bytes; the fifth, at offset 16, is the sector's id.
  ASSERT_EQ(bytes.size(), 28u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 20),
            (std::vector<uint8_t>{0, 0, 0, 0}))
      << "the sector's id word";
  SA_FreeTake(state_, t);
}

// A sector freed while its take runs: the take's objects go with it, and
// at the next update of the jobs the take, with nothing left to run,
// stops (the 3D engine tells its waiter).
TEST_F(Takes, ATakeRunningWhenItsSectorGoesStops) {
  ASSERT_NE(Cut(5340, {"P1;B4500;", "P2;B777;"}), nullptr);
  SectorObject* gone = SectorWithScene();
  SATake* t = SA_NewTake(state_, gone);
  ASSERT_EQ(SA_BeginTake(state_, t, 5340, 0, nullptr, 0), 1);
  b3d::J3DTake* tk = SA_B3DTakeOf(state_, t);
  // Engine 3 and handle 12 stand for a waiter, so that the take stops here with somebody waiting
  // for its end.
  tk->ownerEngine = 3;
  tk->ownerHandle = 12;
  const int32_t shipId = t->objects[0]->id;
  SA_FreeObject(state_, gone);
  EXPECT_EQ(SA_GetObjectByID(state_, shipId), nullptr);
  EXPECT_EQ(t->objects[0], nullptr);
  // Freeing the sector only empties the take's slots; the take itself falls back to state 1 when
  // the job update finds nothing left to run.
  b3d::jobs::J3D_UpdateJobs(*state_.b3d);
  EXPECT_EQ(SA_B3DTakeOf(state_, t)->state, 1) << "stopped";
  SA_FreeTake(state_, t);
}

TEST_F(Takes, StoppingAnswersTheWaiterWithZero) {
  ASSERT_NE(Cut(5500, {"P1;B777;"}), nullptr);
  SATake* t = SA_NewTake(state_, sector_);
  ASSERT_EQ(SA_BeginTake(state_, t, 5500, 0, nullptr, 0), 1);
  b3d::J3DTake* tk = SA_B3DTakeOf(state_, t);
  tk->ownerEngine = 3;
  tk->ownerHandle = 12;
  EXPECT_GT(SA_GetTakeRemainingTime(state_, t), 0);
  SA_StopTakeJobs(state_, t);
  // The waiter gets back its own engine and handle, with code 0 for a take that was stopped.
  EXPECT_EQ(answers_, (std::vector<Answer>{{3, 12, 0}}));
  EXPECT_EQ(tk->state, 1);
  // A take that is already stopped has no waiter left, so a second stop adds no answer.
  SA_StopTakeJobs(state_, t);
  EXPECT_EQ(answers_.size(), 1u) << "once";
  SA_FreeTake(state_, t);
}

TEST_F(Takes, DecouplingWithoutAShipStillAsksTheScriptOncePerPath) {
  ASSERT_NE(Cut(5600, {"P1;B4500;C0;", "P2;B4500;C1;", "P3;B777;", "P4;B4600;C1;"}), nullptr);
  answer_ = 55;
  // Four paths give three calls, since body 777 is no ship. The values 7 and 8 are handed through
  // unchanged, and the 0 between them is the id of the new ship, which cannot be made without a
  // ship to leave. The script's answer 55 comes back as the last argument of the later calls.
  ASSERT_EQ(SA_SeparateDockedShips(state_, nullptr, 5600, 7, 8), 1);
  const int32_t t0 = TypeWord(kMainShip, 0), t2 = TypeWord(kMainShip, 2);
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].name, "CreateDecoupleShip");
  EXPECT_EQ(calls_[0].args, (std::vector<int32_t>{7, t0, 0, 8, 1, 0})) << "the first of group 1";
  EXPECT_EQ(calls_[1].args, (std::vector<int32_t>{7, t0, 0, 8, 0, 55}));
  EXPECT_EQ(calls_[2].args, (std::vector<int32_t>{7, t2, 0, 8, 0, 55}));
  EXPECT_EQ(SA_SeparateDockedShips(state_, nullptr, 5999, 7, 8), 0) << "no cut";
}

TEST_F(Takes, DecouplingAShipHangsTheNewShipsOnIt) {
  ASSERT_NE(Cut(5700, {"P1;B4500;C1;", "P2;B4500;"}), nullptr);
  SpaceObject* ship = Make(kMainShip, 1);
  ASSERT_EQ(SA_PutIntoSector(state_, ship, sector_), 1);
  // The script calls are aimed at the ship's event object, so without one nothing is separated.
  EXPECT_EQ(SA_SeparateDockedShips(state_, ship, 5700, 1, 2), 0) << "no event object";
  ship->eventObject = 31;
  ASSERT_EQ(SA_SeparateDockedShips(state_, ship, 5700, 1, 2), 1);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].target, 31);
  // With a real ship the third argument is the id of the ship that was made, through which the
  // test reaches it.
  SpaceObject* made = SA_GetObjectByID(state_, calls_[0].args[2]);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->carrier, ship);
  EXPECT_EQ(made->container, sector_);
  EXPECT_EQ(made->inst2->parent, ship->inst);
  EXPECT_NE(ship->flags2 & 0x4u, 0u);
  // The new ships are shown in the old one's place, hanging on its instance, so the old ship
  // itself is hidden.
  EXPECT_NE(ship->inst->flags & b3d::kInstInvisible, 0u);
}

}  // namespace
}  // namespace space
