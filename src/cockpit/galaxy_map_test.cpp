/*
 * Drives the galaxy map and the dust scene through the native dispatcher, with a real 3D engine
 * and map cuts written in memory, and then reads the scene back. The MapTest fixture plays the
 * game script: its callbacks answer the map's questions and record them, so a test can count
 * questions or act in the middle of one. The map's state is one object for the whole program, so
 * the fixture forgets it before and after each test. Bodies and the cut have to be loaded before a
 * building call can place instances. DustTest adds a dust scene, a nebula type and a sector on top
 * of the same fixture.
 */
#include "cockpit/galaxy_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "b3d/bodies/body.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/records.h"
#include "b3d/saved/saved_chunk.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/scene.h"
#include "cockpit/cockpit_hud.h"
#include "foundation/byte_reader.h"
#include "foundation/random.h"
#include "q7body.h"
#include "q7cut.h"
#include "shell/native_test_support.h"
#include "space/galaxy/galaxy.h"
#include "space/space_test_world.h"

namespace cockpit {
namespace {

using script::ScriptValue;

// Row numbers of the dispatcher's native table. They are written out here, so a row inserted
// before them there has to be followed in this line.
constexpr int32_t kBuildMap = 60, kClearMap = 61, kInitDust = 64, kUpdateDust = 65;

// Path `serial` of the map cut standing at (x, y, z).
q7cut::Path At(int32_t serial, int32_t x, int32_t y, int32_t z) {
  q7cut::Path p;
  p.serial = serial;
  q7cut::Record r;
  r.flags = 0x20;
  r.pos[0] = x;
  r.pos[1] = y;
  r.pos[2] = z;
  r.duration = 1000;
  // Both records hold the same position, so an instance on the path stands there whatever time the
  // path is read at. The last record's duration becomes 0 after the copy, which leaves 1000 for
  // the whole path.
  p.records = {r, r};
  p.records[1].duration = 0;
  return p;
}

class MapTest : public space::SpaceWorldTest {
 protected:
  void SetUp() override {
    space::SpaceWorldTest::SetUp();
    // The state still holds the pointers of an earlier test's engine and scene, so it is dropped
    // here before anything can call the map.
    ForgetGalaxyMap();
    engine_ = b3d::B3DEngineInstance();
    space::GS_InitGalaxy(*galaxy_);
    CockpitEnv env;
    env.b3d = engine_;
    env.space = &state_;
    env.clock = &clock_;
    env.user = this;
    env.galaxy = galaxy_.get();
    // The callbacks capture nothing and reach the fixture through the user pointer. Returning 0
    // means the function was not served, and a served call leaves its answer in the manager
    // through INS_OnIntResult before it returns 1.
    env.callScript = [](void* user, const char* name, const int32_t* args, int32_t count) {
      auto* self = static_cast<MapTest*>(user);
      if (std::strcmp(name, "GetMapSectorState") != 0 || count != 2) return 0;
      // The count goes up before the hook runs, so a hook that compares it with 20 acts inside the
      // twentieth question.
      ++self->stateQuestions_;
      if (self->duringQuestion_) self->duringQuestion_();
      const auto it = self->states_.find({args[0], args[1]});
      // A sector without an entry in states_ answers 1, so tests list just the sectors that
      // differ.
      INS_OnIntResult(self->manager_, self->values_.heap, 0, it != self->states_.end() ? it->second : 1);
      return 1;
    };
    // Name ids are made up as 1000 + 15x + y: (0, 0) gives 1000 and (1, 0) gives 1015, so an id
    // seen in texts_ can be traced to its sector.
    env.callScriptOn = [](void* user, int32_t id, const char* name, const int32_t* args,
                          int32_t count) {
      auto* self = static_cast<MapTest*>(user);
      if (id != 0 || std::strcmp(name, "ConvertSectorNameID") != 0 || count != 2) return 0;
      self->named_.push_back({args[0], args[1]});
      INS_OnIntResult(self->manager_, self->values_.heap, 0, 1000 + args[0] * 15 + args[1]);
      return 1;
    };
    // The same text serves for each id. What the tests look at is the recorded pair of id and
    // page.
    env.pageText = [](void* user, int32_t id, int32_t page) -> const char* {
      auto* self = static_cast<MapTest*>(user);
      self->texts_.push_back({id, page});
      return "Sector";
    };
    ASSERT_EQ(CockpitManagerNew(manager_, env), &manager_);
    // Bodies 135 and 136 are for the dust tests, 270 and 551 are the map's label and connection.
    for (int32_t body : {135, 136, 270, 551}) Register(body);
    // These are the nine plate bodies, kMapPlateBodyBase plus rows 3 to 11.
    for (int32_t body = 963; body <= 971; ++body) Register(body);
    scene_ = b3d::B3D_SceneAlloc(*engine_);
    camera_ = b3d::B3D_CameraAlloc(*engine_);
    b3d::B3D_CameraAddToScene(*engine_, scene_, camera_);
  }
  void TearDown() override {
    ForgetGalaxyMap();
    // The cockpits are freed while the script heap they are given still exists, and before the
    // base class takes its world down.
    if (manager_.cockpits != nullptr) CockpitManagerFree(manager_, &values_.heap);
    space::SpaceWorldTest::TearDown();
  }

  void Register(int32_t id) {
    // Every id gets the same cube, because the tests compare body ids and never shapes.
    const std::vector<uint8_t> bytes = q7body::WriteBob(q7body::Cube());
    ASSERT_NE(b3d::B3D_LoadBodyBinary(*engine_, id, bytes.data(), bytes.data() + bytes.size()),
              nullptr);
  }
  void MapCut(std::vector<q7cut::Path> paths) {
    q7cut::Cut c;
    c.paths = std::move(paths);
    // The cut goes through the binary writer and the engine's reader, so the map meets it as a
    // loaded cut under its own number.
    const std::vector<uint8_t> bytes = q7cut::WriteCutBinary(c);
    ASSERT_NE(b3d::J3D_ReadCutBinary(*engine_, kMapCut, bytes.data(), bytes.size()), nullptr);
  }
  int32_t Native(int index, std::vector<int32_t> args) {
    std::vector<ScriptValue> values;
    for (int32_t a : args) values.push_back(script::MakeInt(a));
    // The call runs on the fixture's heap, and the answer is read from that same heap.
    shell::NativeCall call(values_.heap, 1, values);
    EXPECT_EQ(INS_Dispatch(&manager_, index, call), 1);
    return shell::AnswerOf(call, values_.heap).integer;
  }
  void Build(int32_t fx, int32_t fy, int32_t tx, int32_t ty, int32_t factor = 0, int32_t a = 0,
             int32_t b = 0, b3d::B3DScene* scene = nullptr) {
    // A building call answers 0 whether or not it built anything, so tests judge it by the map's
    // state and the scene.
    EXPECT_EQ(Native(kBuildMap, {(scene != nullptr ? scene : scene_)->id, fx, fy, tx, ty, factor, a, b}), 0);
  }
  b3d::B3DInst* Label(int32_t x, int32_t y) {
    // The slot is 15x + y, so (1, 1) is slot 16. Nothing checks the range here, so callers must
    // stay inside the 20 x 15 grid. A slot whose instance is gone gives null.
    return MapEntry(*engine_, TheGalaxyMap().labels[static_cast<size_t>(x * 15 + y)]);
  }
  b3d::B3DInst* Plate(int32_t x, int32_t y) {
    return MapEntry(*engine_, TheGalaxyMap().plates[static_cast<size_t>(x * 15 + y)]);
  }
  int Connections(int32_t x, int32_t y) {
    int n = 0;
    for (const MapInstance& c : TheGalaxyMap().connections[static_cast<size_t>(x * 15 + y)])
      n += MapEntry(*engine_, c) != nullptr ? 1 : 0;
    return n;
  }
  // The sectors with a plate, each with its plate's body.
  std::map<std::pair<int32_t, int32_t>, int32_t> Plates() {
    std::map<std::pair<int32_t, int32_t>, int32_t> out;
    // Walking the whole grid also catches plates that stand outside the block a test expects.
    for (int32_t x = 0; x < 20; ++x)
      for (int32_t y = 0; y < 15; ++y)
        if (b3d::B3DInst* p = Plate(x, y)) out[{x, y}] = p->bodyId;
    return out;
  }
  static int TopLevelCount(b3d::B3DScene* scene) {
    int n = 0;
    using foundation::ListHead;
    // Cameras are in a list of their own, so an empty map gives 0 even with the fixture's camera
    // in the scene.
    for (foundation::ListNode* node = scene->instances.head(); !ListHead::isEnd(node); node = node->next) ++n;
    return n;
  }
  // Labels and plates on every sector of the 3 x 3 blocks around (0, 0)
  // and (19, 14), and a connection path from (0, 0) to (1, 0).
  std::vector<q7cut::Path> CornerPaths() {
    std::vector<q7cut::Path> paths;
    // Eight of the sectors lie on the grid's corners, which gives eight label paths and eight
    // plate paths. Each plate stands 500 further along z than its label.
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}, {18, 13}, {19, 13}, {18, 14}, {19, 14}}) {
      paths.push_back(At(MapLabelPath(x, y), x * 1000, y * 1000, 0));
      paths.push_back(At(MapPlatePath(x, y), x * 1000, y * 1000, 500));
    }
    return paths;
  }

  shell::NativeTestHeap values_;
  CockpitManager manager_;
  b3d::B3DEngine* engine_ = nullptr;
  std::unique_ptr<space::Galaxy> galaxy_ = std::make_unique<space::Galaxy>();
  b3d::B3DScene* scene_ = nullptr;
  b3d::B3DCamera* camera_ = nullptr;
  // Answers for GetMapSectorState by sector; a missing sector counts as state 1.
  std::map<std::pair<int32_t, int32_t>, int32_t> states_;
  // Sectors whose name id was asked for, in the order of asking.
  std::vector<std::pair<int32_t, int32_t>> named_;
  // Pairs of text id and page, in the order the map fetched them.
  std::vector<std::pair<int32_t, int32_t>> texts_;
  int stateQuestions_ = 0;
  // Runs inside each state question when set, so a test can free or rebuild things while the map
  // is waiting for its answer.
  std::function<void()> duringQuestion_;
};

TEST_F(MapTest, LabelsAndConnectionsComeFromTheCutAndTheGates) {
  // The two gates join (0, 0) and (1, 0) in both directions, so each end gets one connection.
  space::GalaxyAddGate(*galaxy_, 0, 0, 0, 1, 0, 1);
  space::GalaxyAddGate(*galaxy_, 1, 0, 1, 0, 0, 0);
  MapCut({At(MapLabelPath(0, 0), 100, 200, 300), At(MapLabelPath(1, 0), 1100, 200, 300),
          At(MapLabelPath(2, 0), 2100, 200, 300), At(MapLabelPath(1, 1), 1100, 1200, 300),
          At(MapConnectionPath(0, 0, 1, 0), 600, 200, 300),
          At(MapConnectionPath(1, 0, 0, 0), 600, 200, 300),
          // Where the empty gate entries of (1, 1) point: its diagonal
          // neighbour (0, 0).
          At(MapConnectionPath(1, 1, 0, 0), 600, 700, 300)});
  // (2, 0) has a label path but state 0, while (3, 0) has the default state 1 but no path.
  // Together they show that a label needs both.
  states_[{2, 0}] = 0;
  Build(0, 0, 5, 5);
  // The grid's 300 sectors are asked once while building. The update that follows asks again for
  // the labels that exist: (0, 0), (1, 0) and (1, 1).
  EXPECT_EQ(stateQuestions_, 300 + 3) << "every sector at building, the three labels after";
  ASSERT_NE(Label(0, 0), nullptr);
  EXPECT_EQ(Label(0, 0)->bodyId, 270);
  EXPECT_EQ(Label(0, 0)->position, (foundation::Vector3{100, 200, 300}));
  EXPECT_EQ(Label(0, 0)->scene, scene_);
  EXPECT_NE(Label(1, 0), nullptr);
  EXPECT_EQ(Label(2, 0), nullptr) << "state 0: not on the map";
  EXPECT_EQ(Label(3, 0), nullptr) << "no path in the cut";
  EXPECT_EQ(Connections(0, 0), 1);
  EXPECT_EQ(Connections(1, 0), 1);
  EXPECT_EQ(Connections(1, 1), 4) << "each of the four empty entries";
  b3d::B3DInst* c = MapEntry(*engine_, TheGalaxyMap().connections[0][0]);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->bodyId, 551);
  EXPECT_EQ(Label(0, 0)->flags & b3d::kInstFixedLod, b3d::kInstFixedLod) << "state 1: level 0";
  EXPECT_EQ(Label(0, 0)->lod, 0);
  // Three labels and 1 + 1 + 4 connections. The target (5, 5) has no plate path near it, so no
  // plates are added.
  EXPECT_EQ(TopLevelCount(scene_), 3 + 6);

  // Which sectors have labels is fixed at building.
  states_[{2, 0}] = 1;
  Build(0, 0, 5, 5);
  EXPECT_EQ(Label(2, 0), nullptr);
  Native(kClearMap, {scene_->id});
  EXPECT_EQ(TheGalaxyMap().built, 0);
  EXPECT_EQ(TopLevelCount(scene_), 0);
  Build(0, 0, 5, 5);
  EXPECT_NE(Label(2, 0), nullptr) << "after a clear the map is built anew";
}

TEST_F(MapTest, WithoutTheCutNothingIsBuiltUntilItIsThere) {
  Build(0, 0, 1, 0);
  EXPECT_EQ(TheGalaxyMap().built, 0);
  // Without the cut the call stops before it asks the script about any sector, and built stays 0,
  // so the next call tries again.
  EXPECT_EQ(stateQuestions_, 0);
  MapCut(CornerPaths());
  Build(0, 0, 1, 0);
  EXPECT_EQ(TheGalaxyMap().built, 1);
}

TEST_F(MapTest, TheCameraFliesFromTheSourceToTheTarget) {
  MapCut(CornerPaths());
  // The camera starts away from both labels and turned, so a call that left it alone would show.
  camera_->position = {7, 7, 7};
  foundation::MatrixFromAngles(camera_->rotation, 100, 200, 300);
  Build(0, 0, 19, 14, 0, 0x20000, 0x8000);
  // Factor 0 is the source end. The last two arguments are 16.16 numbers: 0x20000 x 0x8000 is 2.0
  // x 0.5, which is 1.0 or 0x10000, taken from z.
  EXPECT_EQ(camera_->position, (foundation::Vector3{0, 0, -0x10000})) << "on the source, lowered by a x b";
  // The rotation is put back to the identity, whose diagonal is 0x10000.
  EXPECT_EQ(camera_->rotation[0], 0x10000);
  Build(0, 0, 19, 14, 0x10000, 0, 0);
  EXPECT_EQ(camera_->position, (foundation::Vector3{19000, 14000, 0}));
  Build(0, 0, 19, 14, 0x8000, 0x10000, 3);
  // Factor 0x8000 is halfway: 19000 / 2 and 14000 / 2. The lowering is 1.0 x 3, so z ends at -3.
  EXPECT_EQ(camera_->position, (foundation::Vector3{9500, 7000, -3}));
  // Without a label at either end the camera stays.
  for (auto [fx, fy, tx, ty] : {std::array{0, 0, 5, 5}, std::array{20, 0, 0, 0},
                                std::array{-1, 3, 0, 0}, std::array{0, 0, 0, 15}}) {
    // (5, 5) has no label path, and the other three have an end off the grid. Row 15 matters most:
    // 15 x 0 + 15 is slot 15, which belongs to (1, 0) and holds a label, so each coordinate needs
    // its own range check.
    Build(fx, fy, tx, ty, 0x10000);
    EXPECT_EQ(camera_->position, (foundation::Vector3{9500, 7000, -3}));
  }
}

TEST_F(MapTest, NamePlatesFollowTheTargetAtTheEdgesOfTheGrid) {
  std::vector<q7cut::Path> paths = CornerPaths();
  paths.push_back(At(MapLabelPath(2, 0), 2000, 0, 0));  // a label without plate path
  MapCut(paths);
  Build(0, 0, 0, 0);
  using Rows = std::map<std::pair<int32_t, int32_t>, int32_t>;
  // A plate's body follows from its place in the 3 x 3 block around the target: 960 + 3 + 3(dy +
  // 1) + (dx + 1). The target itself gets 967 and (1, 1), one step off on both axes, gets 971.
  EXPECT_EQ(Plates(), (Rows{{{0, 0}, 967}, {{1, 0}, 968}, {{0, 1}, 970}, {{1, 1}, 971}}));
  EXPECT_EQ(Plate(0, 0)->size.value(), 20000);
  // One name question for each of the four plates.
  EXPECT_EQ(named_.size(), 4u);
  for (const auto& [id, page] : texts_) EXPECT_EQ(page, 7);
  EXPECT_EQ(texts_.front().first, 1000) << "the name id of (0, 0)";
  Build(0, 0, 1, 0);
  // The target moved one column, so (0, 0) is now at dx = -1 and goes from body 967 to 966.
  EXPECT_EQ(Plates(), (Rows{{{0, 0}, 966}, {{1, 0}, 967}, {{0, 1}, 969}, {{1, 1}, 970}}))
      << "the plates that stay take their new rows; (2, 0) has no plate path";
  Build(0, 0, 19, 14);
  EXPECT_EQ(Plates(), (Rows{{{18, 13}, 963}, {{19, 13}, 964}, {{18, 14}, 966}, {{19, 14}, 967}}))
      << "the plates that left the block are gone";
  // The nine labels, with (2, 0) among them, stay where they are while the four plates change.
  EXPECT_EQ(TopLevelCount(scene_), 9 + 4);
  // A target off the grid with no sector in its block takes all plates away.
  Build(0, 0, 25, 40);
  EXPECT_TRUE(Plates().empty());
}

TEST_F(MapTest, AFreedSceneIsForgottenAndTheMapBuiltAgain) {
  MapCut(CornerPaths());
  Build(0, 0, 0, 0);
  ASSERT_EQ(TheGalaxyMap().built, 1);
  // The scene is freed behind the map's back, so its stored pointers are stale from here on and
  // must not be followed.
  b3d::B3D_SceneFree(*engine_, scene_);
  // Scene id 0 names no scene, so this call does not reach the map at all.
  Native(kClearMap, {0});
  scene_ = b3d::B3D_SceneAlloc(*engine_);
  // The map still counts as built in the freed scene when it is asked to clear the new one. The
  // call must drop the old references without using them.
  Native(kClearMap, {scene_->id});
  Build(0, 0, 1, 1);
  EXPECT_EQ(TheGalaxyMap().built, 1);
  EXPECT_EQ(TheGalaxyMap().scene, scene_);
  EXPECT_EQ(Plates().size(), 4u);
  // Freed at the end of a run with the whole engine's scenes.
  b3d::B3D_Reset(*engine_);
  // The reset takes the bodies and the cut with it. The plate bodies are those that the target (1,
  // 1) can need, and no connection body is wanted because the cut has no connection paths.
  for (int32_t body : {270, 963, 964, 966, 967, 968, 969, 970, 971}) Register(body);
  MapCut(CornerPaths());
  scene_ = b3d::B3D_SceneAlloc(*engine_);
  Native(kClearMap, {scene_->id});
  EXPECT_EQ(TheGalaxyMap().built, 0);
  Build(0, 0, 1, 1);
  // Eight labels, and plates for the four sectors around (1, 1) that have a plate path.
  EXPECT_EQ(TopLevelCount(scene_), 8 + 4);
  Native(kClearMap, {scene_->id});
  EXPECT_EQ(TopLevelCount(scene_), 0);
}

TEST_F(MapTest, ScriptsThatFreeTheMapWhileAskedLeaveItClean) {
  MapCut(CornerPaths());
  // The scene goes while the map is being built.
  duringQuestion_ = [this] {
    // Question 20 is one of the 300 asked while building, so the scene vanishes before the map is
    // complete.
    if (stateQuestions_ == 20) b3d::B3D_SceneFree(*engine_, scene_);
  };
  Build(0, 0, 0, 0);
  EXPECT_EQ(TheGalaxyMap().built, 0);
  // The plates go while the map is being updated, and the map is called
  // again from inside.
  scene_ = b3d::B3D_SceneAlloc(*engine_);
  // The hook counts from a fresh building call: questions 1 to 300 build the map, and 302 is the
  // second one asked while it is being updated.
  stateQuestions_ = 0;
  duringQuestion_ = [this] {
    if (stateQuestions_ == 302) {
      // Both calls arrive while the map is busy and must do nothing. Otherwise this one would free
      // instances that the outer call is still working through.
      Native(kClearMap, {scene_->id});
      Build(1, 1, 1, 1);
      for (MapInstance& p : TheGalaxyMap().plates)
        if (b3d::B3DInst* inst = MapEntry(*engine_, p)) b3d::B3D_InstFree(*engine_, inst);
      // A label is freed as well, so the outer call has to look its entries up again after each
      // question.
      b3d::B3D_InstFree(*engine_, Label(1, 1));
    }
  };
  Build(0, 0, 0, 0);
  // The second call runs over slots whose instances are gone, and has to pass them by.
  Build(0, 0, 0, 0);
  EXPECT_EQ(TheGalaxyMap().built, 1);
  duringQuestion_ = nullptr;
  Native(kClearMap, {scene_->id});
  // Nothing is left, so no instance was lost from the map's slots on the way.
  EXPECT_EQ(TopLevelCount(scene_), 0);
}

// A game saved with the map and loaded again: the 3D engine is reset and
// reads its chunk back, so the scene comes back with the map's instances
// under their saved ids. The first call after the load, a building or a
// clearing one, takes them back rather than building a second map beside
// them; a scene that a faulty load left holding two maps keeps one. The
// sample's map has two labels, one connection each way and a plate under
// each label: six instances.
TEST_F(MapTest, ALoadedMapIsTakenBackFromItsScene) {
  struct Case {
    const char* what;
    int maps;   // sets of map instances in the saved scene
    bool clear;  // the first call after the load clears the map
    int after;  // map instances in the scene after that call
  };
  for (const Case& c : {Case{"built again", 1, false, 6}, Case{"cleared", 1, true, 0},
                        Case{"two maps, built again", 2, false, 6},
                        Case{"two maps, cleared", 2, true, 0}}) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty engine and map, since the cases share one fixture.
    ForgetGalaxyMap();
    b3d::B3D_Reset(*engine_);
    // With the target at (1, 0) the two plates are bodies 966 for (0, 0) and 967 for (1, 0).
    for (int32_t body : {270, 551, 966, 967}) Register(body);
    space::GS_InitGalaxy(*galaxy_);
    space::GalaxyAddGate(*galaxy_, 0, 0, 0, 1, 0, 1);
    space::GalaxyAddGate(*galaxy_, 1, 0, 1, 0, 0, 0);
    states_ = {};
    // Just (0, 0) and (1, 0) are on the map, which keeps the sample at six instances.
    for (int32_t x = 0; x < 20; ++x)
      for (int32_t y = 0; y < 15; ++y) states_[{x, y}] = y == 0 && x < 2 ? 1 : 0;
    // The order counts: the second map below starts its jobs by a path's place in this list, not
    // by its serial.
    const std::vector<q7cut::Path> paths = {
        At(MapLabelPath(0, 0), 0, 0, 0),         At(MapLabelPath(1, 0), 100, 0, 0),
        At(MapConnectionPath(0, 0, 1, 0), 50, 6, 0), At(MapConnectionPath(1, 0, 0, 0), 50, -6, 0),
        At(MapPlatePath(0, 0), 0, -22, 0),       At(MapPlatePath(1, 0), 100, -22, 0)};
    MapCut(paths);
    scene_ = b3d::B3D_SceneAlloc(*engine_);
    camera_ = b3d::B3D_CameraAlloc(*engine_);
    b3d::B3D_CameraAddToScene(*engine_, scene_, camera_);
    Build(0, 0, 1, 0, 0x8000);
    // A second map as a load that built the map anew beside the restored
    // one left it: an instance of each body on each path again.
    if (c.maps == 2) {
      b3d::J3DCut* cut = b3d::J3D_GetCut(*engine_, kMapCut);
      ASSERT_NE(cut, nullptr);
      // Places 0 and 1 are the labels, 2 and 3 the connections, 4 and 5 the plates of the paths
      // above.
      for (auto [path, body] : {std::pair{0, 270}, {1, 270}, {2, 551}, {3, 551}, {4, 966}, {5, 967}}) {
        b3d::B3DInst* inst = b3d::B3D_InstAlloc(*engine_);
        b3d::B3D_InstSetBody(*engine_, inst, body);
        b3d::jobs::J3D_JobStart(*engine_, *inst, *cut, path, 0, 0);
        b3d::B3D_InstAddToScene(*engine_, inst, scene_);
      }
    }
    ASSERT_EQ(TopLevelCount(scene_), 6 * c.maps);
    // The id outlives the reset and the pointer does not, so the scene is looked up by id after
    // the load.
    const int32_t sceneId = scene_->id;
    std::vector<uint8_t> bytes;
    foundation::ByteWriter out(bytes);
    ASSERT_EQ(b3d::B3D_SaveChunk(*engine_, out), 1);

    // The reset comes before the load, and the map is not told, so it has to notice by itself that
    // its references are old.
    b3d::B3D_Reset(*engine_);
    foundation::ByteReader in(bytes);
    ASSERT_EQ(b3d::B3D_LoadChunk(*engine_, in), 1);
    // This runs before the map's first call, so the restored instances must survive it without the
    // map holding them.
    b3d::B3D_FreeUnclaimedObjects(*engine_);
    // What the game's catalog gives a loaded game again.
    for (int32_t body : {270, 551, 966, 967}) Register(body);
    MapCut(paths);
    scene_ = b3d::B3D_FindScene(*engine_, sceneId);
    ASSERT_NE(scene_, nullptr);
    ASSERT_EQ(TopLevelCount(scene_), 6 * c.maps);
    // The counter still includes the first building, so the check below uses the difference.
    const int questions = stateQuestions_;
    if (c.clear) {
      Native(kClearMap, {sceneId});
      EXPECT_EQ(TheGalaxyMap().built, 0);
    } else {
      Build(0, 0, 1, 0, 0x10000);
      EXPECT_EQ(stateQuestions_ - questions, 2) << "the two labels' states; no sector built again";
      ASSERT_NE(Label(0, 0), nullptr);
      EXPECT_EQ(Label(0, 0)->scene, scene_);
      EXPECT_EQ(Label(1, 0)->position, (foundation::Vector3{100, 0, 0}));
      EXPECT_EQ(Connections(0, 0), 1);
      EXPECT_EQ(Connections(1, 0), 1);
      EXPECT_EQ(Plates().size(), 2u);
      // The old camera pointer died with the reset; the loaded scene's first camera takes its
      // place.
      camera_ = b3d::AsCamera(reinterpret_cast<b3d::B3DInst*>(scene_->cameras.head()));
      ASSERT_NE(camera_, nullptr);
      EXPECT_EQ(camera_->position.x, 100) << "on the target's label, which the map found again";
      // Another call after the instances were taken back must not add any, so the count below is
      // still six.
      Build(0, 0, 1, 0, 0x8000);
    }
    EXPECT_EQ(TopLevelCount(scene_), c.after);
    // In the cleared cases this is a second clear in a row, which has to be harmless.
    Native(kClearMap, {sceneId});
    EXPECT_EQ(TopLevelCount(scene_), 0) << "nothing of any map is left behind";
  }
}

// --- Dust ------------------------------------------------------------------------

class DustTest : public MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    space::TypeRecord nebula{};
    // Dust is at full strength inside 500,000 and fades out at 1,000,000. A density of 50 turns
    // half of the 256 particles into body 136.
    nebula.nebula.innerRange = 500'000;
    nebula.nebula.outerRange = 1'000'000;
    nebula.nebula.dustBodies = {136, 0, 0, 0};
    nebula.nebula.dustDensities = {50, 0, 0, 0};
    tables_.records[space::kMainNebula] = {nebula};
    sector_ = MakeSector();
    dust_ = b3d::B3D_CameraAlloc(*engine_);
    dustScene_ = b3d::B3D_SceneAlloc(*engine_);
    b3d::B3D_CameraAddToScene(*engine_, dustScene_, dust_);
    // The dust scene is filled after its camera is in place, through the same native a script
    // would use.
    EXPECT_EQ(Native(kInitDust, {dustScene_->id}), 0);
  }
  space::SpaceObject* Nebula(int32_t x) {
    space::SpaceObject* n = Make(space::kMainNebula, 0);
    EXPECT_NE(n->inst, nullptr);
    PutInto(n, sector_);
    // The position is set directly, so the distance to the unmoved camera at the origin is simply
    // x.
    n->inst->worldPosition = {x, 0, 0};
    return n;
  }
  // The particles by body.
  std::map<int32_t, int> Bodies() {
    std::map<int32_t, int> out;
    using foundation::ListHead;
    for (foundation::ListNode* n = dustScene_->instances.head(); !ListHead::isEnd(n); n = n->next) {
      // The list links the instances themselves, so a node is read as the instance it belongs to.
      auto* inst = reinterpret_cast<b3d::B3DInst*>(n);
      EXPECT_EQ(inst->flags & b3d::kInstInvisible, 0u);
      // The light is in the same list and is left out, so the counts add up to 256.
      if ((inst->flags & b3d::kInstLight) == 0) ++out[inst->bodyId];
    }
    return out;
  }
  // Calls the update directly; the native row with its id lookups has its own check at the end of
  // the camera test.
  void Step() { UpdateDustScene(manager_, dust_, sector_, camera_); }

  space::SectorObject* sector_ = nullptr;
  b3d::B3DCamera* dust_ = nullptr;
  b3d::B3DScene* dustScene_ = nullptr;
};

TEST_F(DustTest, TheSceneHoldsALightAnd256Particles) {
  // One light and 256 particles.
  EXPECT_EQ(TopLevelCount(dustScene_), 257);
  int lights = 0;
  using foundation::ListHead;
  for (foundation::ListNode* n = dustScene_->instances.head(); !ListHead::isEnd(n); n = n->next) {
    auto* inst = reinterpret_cast<b3d::B3DInst*>(n);
    if ((inst->flags & b3d::kInstLight) != 0) {
      ++lights;
      EXPECT_EQ(inst->flags & 0x4404000u, 0x4404000u);
      EXPECT_EQ(inst->lightColour[0], 64);
      EXPECT_EQ(inst->lightRange.value(), 1'000'000);
      EXPECT_EQ(inst->lightAttenuation[1], 10 * 0x10000);
      continue;
    }
    EXPECT_EQ(inst->bodyId, 135);
    EXPECT_EQ(inst->flags & 0x4004000u, 0x4004000u);
    for (int32_t v : {inst->position.x, inst->position.y, inst->position.z}) {
      // Particles sit on a grid of 32 units, and 131,040 is 4095 x 32, the last step below the
      // cube's edge of 131,072.
      EXPECT_EQ(v % 32, 0);
      EXPECT_GE(v, 0);
      EXPECT_LE(v, 131'040);
    }
  }
  EXPECT_EQ(lights, 1);
}

TEST_F(DustTest, NebulaDustByDepthAndCount) {
  struct Case {
    std::vector<int32_t> nebulae;
    int want;
  };
  // At 750,000 the camera is halfway through the fading zone, so 128 becomes 64. Two nebulae in
  // range are averaged: 128 and nearly 0 give 64, while 128 and 128 stay 128.
  for (const Case& c : {Case{{1'100'000}, 0}, Case{{750'000}, 64}, Case{{400'000}, 128},
                        Case{{0}, 128}, Case{{400'000, 999'999}, 64}, Case{{400'000, 400'000}, 128}}) {
    SCOPED_TRACE(testing::Message() << c.nebulae.size() << " nebulae, first at " << c.nebulae[0]);
    std::vector<space::SpaceObject*> made;
    for (int32_t x : c.nebulae) made.push_back(Nebula(x));
    Step();
    const std::map<int32_t, int> bodies = Bodies();
    EXPECT_EQ(bodies.count(136) != 0 ? bodies.at(136) : 0, c.want);
    EXPECT_EQ(bodies.at(135), 256 - c.want);
    // A second step keeps the dust that has the body already.
    Step();
    EXPECT_EQ(Bodies(), bodies);
    // The nebulae move to a sector of their own, so the next case finds just the ones it made.
    for (space::SpaceObject* n : made) PutInto(n, MakeSector());
    // The engine gives the particles back their dust body.
    using foundation::ListHead;
    for (foundation::ListNode* n = dustScene_->instances.head(); !ListHead::isEnd(n); n = n->next) {
      auto* inst = reinterpret_cast<b3d::B3DInst*>(n);
      if ((inst->flags & b3d::kInstLight) == 0) b3d::B3D_InstSetBody(*engine_, inst, 135);
    }
  }
}

TEST_F(DustTest, TheDustCameraFollowsTheSectorCamera) {
  camera_->position = {-1, 0, 131'072};
  foundation::MatrixFromAngles(camera_->rotation, 1000, 2000, 3000);
  camera_->velocity = {50, -99, 0};
  Step();
  // The position wraps at 131,072 on each axis: -1 becomes 131,071 and 131,072 becomes 0. The
  // particles' cube thus repeats without end around a moving camera.
  EXPECT_EQ(dust_->position, (foundation::Vector3{131'071, 0, 0}));
  EXPECT_EQ(dust_->rotation, camera_->rotation);
  EXPECT_EQ(dust_->velocity, camera_->velocity);
  EXPECT_NE(dust_->cameraFlags & 0x200u, 0u);
  foundation::Matrix3 identity;
  foundation::MatrixIdentity(identity);
  EXPECT_EQ(dust_->secondRotation, identity) << "below 100 on every axis";
  camera_->velocity = {0, 0, 0};
  Step();
  // At rest the dust is not stretched, and 0x10000 is a scale of 1.0.
  EXPECT_EQ(std::vector<int32_t>(dust_->scaleWords, dust_->scaleWords + 3),
            (std::vector<int32_t>{0x10000, 0x10000, 0x10000}));
  camera_->velocity = {0, 0, 100'000};
  Step();
  // At speed the dust is drawn out into streaks: 0x140000 is 20.0 along the movement and 13,107 is
  // 0.2 across it.
  EXPECT_EQ(std::vector<int32_t>(dust_->scaleWords, dust_->scaleWords + 3),
            (std::vector<int32_t>{13'107, 13'107, 0x140000}));
  camera_->velocity = {-300'000, 0, 0};
  Step();
  foundation::Matrix3 m;
  const foundation::Angles a = foundation::VectorToAngles(camera_->velocity);
  // The streaks turn with yaw and pitch of the movement; the roll is 0 because a direction has
  // none.
  foundation::MatrixFromAngles(m, a.yaw, a.pitch, 0);
  EXPECT_EQ(dust_->secondRotation, m);
  EXPECT_NE(dust_->secondRotation, identity);
  EXPECT_EQ(Bodies().at(135), 256) << "no nebula: no body changes";
  // The native row: every id must name its record.
  space::SpaceObject* n = Nebula(0);
  (void)n;
  // Sector id 0 names no object, so the row does nothing even though a nebula now stands in the
  // sector.
  EXPECT_EQ(Native(kUpdateDust, {dust_->id, 0, camera_->id}), 0);
  EXPECT_EQ(Bodies().at(135), 256);
  EXPECT_EQ(Native(kUpdateDust, {dust_->id, sector_->id, camera_->id}), 0);
  // The camera is 131,073 units from the nebula, well inside the inner range, so the full half of
  // the particles changes.
  EXPECT_EQ(Bodies().at(136), 128);
}

}  // namespace
}  // namespace cockpit
