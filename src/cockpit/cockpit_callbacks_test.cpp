// Scripts that free what the cockpit holds while the cockpit asks them
// something: the cockpit itself, its ship, its scene or the sector's
// camera, from inside "GetHUDInfo", "GetScannerRange" and the gauges'
// notices. The frame must finish the update of every cockpit without
// touching a freed record (the address checker watches), and a cockpit a
// script freed is gone once the frame is over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "b3d/scene/scene.h"
#include "cockpit/cockpit_engine.h"
#include "cockpit/cockpit_test_world.h"
#include "shell/native_call.h"

namespace cockpit {
namespace {

constexpr int kCockpitFreeNative = 1;

class ScriptFreesTest : public CockpitWorldTest {
 public:
  // The cases below act on the fixture's world through it.
  void Wire(CockpitEnv& env) override {
    env.callScript = [](void* user, const char* name, const int32_t*, int32_t) {
      auto* self = Self<ScriptFreesTest>(user);
      self->asked_.push_back(name);
      if (self->when_ == name && self->act_) {
        auto act = std::move(self->act_);
        self->act_ = nullptr;
        act(*self);
      }
      INS_OnIntResult(self->manager_, self->values_.heap, 0, 0);
      return 1;
    };
    env.callScriptOn = [](void* user, int32_t, const char* name, const int32_t*, int32_t) {
      auto* self = Self<ScriptFreesTest>(user);
      self->asked_.push_back(name);
      if (self->when_ == name && self->act_) {
        auto act = std::move(self->act_);
        self->act_ = nullptr;
        act(*self);
      }
      INS_OnIntResult(self->manager_, self->values_.heap, 0, 500000);
      return 1;
    };
  }

  // A ship in a sector with a camera in its scene, and a cockpit sitting in
  // the ship with every instrument on.
  void Build() {
    sector_ = MakeSector();
    sector_->spaceScene = b3d::B3D_SceneAlloc(*engine_);
    b3d::B3DCamera* camera = b3d::B3D_CameraAlloc(*engine_);
    b3d::B3D_CameraAddToScene(*engine_, sector_->spaceScene, camera);
    ship_ = InSector(space::kMainShip, 0);
    ship_->eventObject = 77;
    other_ = InSector(space::kMainShip, 1);
    cockpit_ = CockpitAlloc(manager_);
    ASSERT_NE(cockpit_, nullptr);
    cockpit_->ownShip = ship_;
    cockpit_->referenceObject = ship_;
    cockpit_->sectorSpace = sector_;
    cockpit_->sectorCamera = camera;
    cockpit_->sectorCameraId = camera->id;
    cockpit_->viewMode = kViewInside;
    cockpit_->bodies.radarBody = 1;
    cockpit_->bodies.displayBody = 1;
    cockpit_->tracked = other_;
    cockpit_->trackingMode = 2;
    for (int32_t page : {56, 64, 65, 66}) {
      pages_[page] = gfx2d::EbmNew(ebm_, gfx2d::kEbmChunky, 128, 128, 8);
    }
  }
  b3d::B3DEngine& E() { return *engine_; }
  space::SAState& S() { return state_; }
  space::SectorObject* Sector() { return sector_; }
  void FreeCockpit() {
    std::vector<script::ScriptValue> args{script::MakeInt(cockpit_->id)};
    shell::NativeCall call(values_.heap, 1, args);
    INS_Dispatch(&manager_, kCockpitFreeNative, call);
  }

  space::SpaceObject* ship_ = nullptr;
  space::SpaceObject* other_ = nullptr;
  Cockpit* cockpit_ = nullptr;
  std::string when_;
  std::function<void(ScriptFreesTest&)> act_;
  std::vector<std::string> asked_;
};

TEST_F(ScriptFreesTest, AFrameOutlivesWhatItsCallsFree) {
  struct Case {
    const char* when;
    const char* what;
    std::function<void(ScriptFreesTest&)> act;
    bool cockpitGoes;
  };
  const std::vector<Case> cases = {
      {"GetHUDInfo", "the cockpit", [](ScriptFreesTest& t) { t.FreeCockpit(); }, true},
      {"GetScannerRange", "the cockpit", [](ScriptFreesTest& t) { t.FreeCockpit(); }, true},
      {"GetHUDInfo", "its ship",
       [](ScriptFreesTest& t) { space::SA_FreeObject(t.S(), t.ship_); }, false},
      {"GetScannerRange", "its ship",
       [](ScriptFreesTest& t) { space::SA_FreeObject(t.S(), t.ship_); }, false},
      {"GetHUDInfo", "the sector",
       [](ScriptFreesTest& t) { space::SA_FreeObject(t.S(), t.Sector()); }, false},
      {"GetHUDInfo", "its own scene",
       [](ScriptFreesTest& t) { b3d::B3D_SceneFree(t.E(), t.cockpit_->scene); }, false},
      {"GetHUDInfo", "its camera",
       [](ScriptFreesTest& t) { b3d::B3D_CameraFree(t.E(), t.cockpit_->camera); }, false},
      {"GetScannerRange", "the sector's scene",
       [](ScriptFreesTest& t) { b3d::B3D_SceneFree(t.E(), t.Sector()->spaceScene); }, false},
      {"GetScannerRange", "the sector's camera",
       [](ScriptFreesTest& t) { b3d::B3D_CameraFree(t.E(), t.cockpit_->sectorCamera); },
       false},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    Build();
    const int32_t id = cockpit_->id;
    when_ = c.when;
    act_ = c.act;
    asked_.clear();
    for (int frame = 0; frame < 3; ++frame) {
      AdvanceClock(40);
      UpdateCockpits(manager_);
    }
    EXPECT_NE(std::find(asked_.begin(), asked_.end(), std::string(c.when)), asked_.end())
        << c.when << " was asked";
    EXPECT_FALSE(act_) << c.when << " freeing " << c.what << " ran";
    EXPECT_EQ(FindCockpit(&manager_, id) == nullptr, c.cockpitGoes) << c.when << ", " << c.what;
    EXPECT_EQ(manager_.updating, nullptr);
  }
}

// A cockpit the script frees during its own update keeps its place until
// the update has returned; the cockpits after it are updated as usual.
TEST_F(ScriptFreesTest, TheCockpitsAfterAFreedOneAreUpdated) {
  Build();
  Cockpit* second = CockpitAlloc(manager_);
  ASSERT_NE(second, nullptr);
  const int32_t firstId = cockpit_->id, secondId = second->id;
  when_ = "GetHUDInfo";
  act_ = [](ScriptFreesTest& t) { t.FreeCockpit(); };
  UpdateCockpits(manager_);
  EXPECT_EQ(FindCockpit(&manager_, firstId), nullptr);
  EXPECT_EQ(FindCockpit(&manager_, secondId), second);
  EXPECT_EQ(foundation::HashCount(manager_.cockpits), 1u);
}

}  // namespace
}  // namespace cockpit
