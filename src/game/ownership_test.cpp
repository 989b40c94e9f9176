// The ownership rule over a small live world: a sector with its scene,
// ships with their instances and a cockpit with its own scene, camera,
// lights and HUD slots. Each case bends one link the way a saved game (or
// a script) can, and the check must name the break, or accept the link
// when the engines tear it down safely.
#include "game/ownership.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "b3d/scene/scene.h"
#include "cockpit/cockpit_engine.h"
#include "cockpit/cockpit_test_world.h"
#include "space/objects/object_queries.h"

namespace game {
namespace {

using space::SpaceObject;

class OwnershipTest : public cockpit::CockpitWorldTest {
 public:
  // The cases below bend the fixture's world through it.
  void Wire(cockpit::CockpitEnv&) override {}
  void SetUp() override {
    cockpit::CockpitWorldTest::SetUp();
    sector_ = MakeSector();
    scene_ = b3d::B3D_SceneAlloc(*engine_);
    space::SA_SetSpaceScene(sector_, scene_);
    a_ = InSector(space::kMainShip, 0);
    b_ = InSector(space::kMainShip, 0);
    cockpit_ = cockpit::CockpitAlloc(manager_);
    ASSERT_NE(cockpit_, nullptr);
  }
  OwnedWorld World() { return OwnedWorld{engine_, &state_, &manager_}; }
  b3d::B3DEngine& E() { return *engine_; }
  space::SectorObject* Sector() { return sector_; }
  space::SectorObject* NewSector() { return MakeSector(); }
  b3d::B3DInst* NewInst() { return b3d::B3D_InstAlloc(*engine_); }
  cockpit::Cockpit* NewCockpit() { return cockpit::CockpitAlloc(manager_); }

  b3d::B3DScene* scene_ = nullptr;
  SpaceObject* a_ = nullptr;
  SpaceObject* b_ = nullptr;
  cockpit::Cockpit* cockpit_ = nullptr;
};

TEST_F(OwnershipTest, EachLinkIsJudgedByWhoFreesWhat) {
  struct Case {
    const char* what;
    std::function<void(OwnershipTest&)> bend;
    std::string fault;  // the start of the message; empty: accepted
  };
  const std::vector<Case> cases = {
      {"the world as the engines made it", [](OwnershipTest&) {}, ""},
      {"a ship's instance hung below another ship's",
       [](OwnershipTest& t) { b3d::B3D_InstAddToInst(t.E(), t.a_->inst, t.b_->inst); },
       "instance "},
      {"two ships showing one instance", [](OwnershipTest& t) { t.a_->inst2 = t.b_->inst; },
       "instance "},
      {"a rider's mount in its carrier's tree",
       [](OwnershipTest& t) {
         b3d::B3DInst* mount = t.NewInst();
         b3d::B3D_InstAddToInst(t.E(), mount, t.b_->inst);
         t.a_->carrier = t.b_;
         t.a_->inst2 = mount;
       },
       ""},
      {"the same mount once the carrier link is gone",
       [](OwnershipTest& t) {
         b3d::B3DInst* mount = t.NewInst();
         b3d::B3D_InstAddToInst(t.E(), mount, t.b_->inst);
         t.a_->inst2 = mount;
       },
       "instance "},
      {"a ship's player light below its own instance",
       [](OwnershipTest& t) {
         b3d::B3DInst* light = b3d::B3D_LightAlloc(t.E());
         b3d::B3D_InstAddToInst(t.E(), light, t.a_->inst);
         space::ExtAs<space::ShipExt>(t.a_)->playerLight = light;
       },
       ""},
      {"a ship's instance below a camera that another ship's tree holds",
       [](OwnershipTest& t) {
         b3d::B3DCamera* camera = b3d::B3D_CameraAlloc(t.E());
         b3d::B3D_InstAddToInst(t.E(), camera, t.b_->inst);
         b3d::B3D_InstAddToInst(t.E(), t.a_->inst, camera);
       },
       ""},
      {"a HUD slot showing a ship's instance",
       [](OwnershipTest& t) {
         cockpit::HudSlot& slot = t.cockpit_->grid.slot;
         b3d::B3D_InstFree(t.E(), slot.inst);
         slot.inst = t.a_->inst;
         slot.instId = t.a_->inst->id;
       },
       "instance "},
      // Where the cockpit shows its grid: the sector frees it with its
      // scene, and the cockpit then finds its id gone.
      {"the cockpit's grid shown in the sector's scene",
       [](OwnershipTest& t) {
         b3d::B3D_InstAddToScene(t.E(), t.cockpit_->grid.slot.inst, t.scene_);
       },
       ""},
      {"the cockpit's grid in a second cockpit's scene",
       [](OwnershipTest& t) {
         cockpit::Cockpit* other = t.NewCockpit();
         b3d::B3D_InstAddToScene(t.E(), t.cockpit_->grid.slot.inst, other->scene);
       },
       "instance "},
      {"a HUD marker in the sector's scene",
       [](OwnershipTest& t) {
         b3d::B3D_InstAddToScene(t.E(), t.cockpit_->markers.slots[6].inst, t.scene_);
       },
       "instance "},
      {"the cockpit's camera in the sector's scene",
       [](OwnershipTest& t) {
         b3d::B3D_CameraAddToScene(t.E(), t.scene_, t.cockpit_->camera);
       },
       "camera "},
      {"the cockpit's scene as the sector's galaxy scene",
       [](OwnershipTest& t) {
         t.Sector()->galaxyScene = t.cockpit_->scene;
       },
       "scene "},
      {"two sectors sharing one scene",
       [](OwnershipTest& t) { space::SA_SetSpaceScene(t.NewSector(), t.scene_); }, ""},
      {"a ship's instance in the cockpit's scene",
       [](OwnershipTest& t) {
         b3d::B3D_InstAddToScene(t.E(), t.a_->inst, t.cockpit_->scene);
       },
       "instance "},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    c.bend(*this);
    const std::string fault = CheckOwnership(World());
    if (c.fault.empty()) {
      EXPECT_EQ(fault, "") << c.what;
    } else {
      EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << c.what << ": " << fault;
    }
  }
}

TEST_F(OwnershipTest, TheMessageNamesBothOwners) {
  b3d::B3D_InstAddToInst(*engine_, a_->inst, b_->inst);
  EXPECT_EQ(CheckOwnership(World()), "instance " + std::to_string(a_->inst->id) +
                                         " of space object " + std::to_string(a_->id) +
                                         " lies inside instance " + std::to_string(b_->inst->id) +
                                         " of space object " + std::to_string(b_->id));
}

TEST_F(OwnershipTest, AnUnclaimedTreeHoldingAShipsInstanceIsKept) {
  // As a load leaves it: a top of the free-object list nobody claimed,
  // with a ship's instance below it.
  b3d::B3DInst* top = NewInst();
  b3d::B3DInst* stray = NewInst();
  b3d::B3D_InstAddToInst(*engine_, a_->inst, top);
  for (b3d::B3DInst* o : {top, stray, a_->inst.get()}) o->flags2 |= b3d::kInst2Pending;
  a_->inst->flags2 |= b3d::kInst2Claimed;
  const int32_t topId = top->id, strayId = stray->id, shipInst = a_->inst->id;
  ClaimTreesOfOwnedRecords(World());
  b3d::B3D_FreeUnclaimedObjects(*engine_);
  EXPECT_EQ(b3d::B3D_FindObject(*engine_, topId), top) << "kept for the ship's sake";
  EXPECT_EQ(b3d::B3D_FindObject(*engine_, shipInst), a_->inst);
  EXPECT_EQ(b3d::B3D_FindObject(*engine_, strayId), nullptr) << "nobody's, freed";
}

TEST_F(OwnershipTest, AnInstanceFreedUnderAShipIsDroppedByTheShip) {
  // Whoever frees a ship's instance (here a script freeing the sector's
  // scene with everything in it), the ship and the effects let go of it.
  b3d::B3DInst* light = b3d::B3D_LightAlloc(*engine_);
  b3d::B3D_InstAddToInst(*engine_, light, a_->inst);
  space::ExtAs<space::ShipExt>(a_)->playerLight = light;
  b3d::B3D_SceneFree(*engine_, scene_);
  EXPECT_EQ(a_->inst, nullptr);
  EXPECT_EQ(space::ExtAs<space::ShipExt>(a_)->playerLight, nullptr);
  EXPECT_EQ(static_cast<space::SectorObject*>(sector_)->spaceScene, nullptr);
  space::SA_FreeObject(state_, a_);  // frees nothing twice
  a_ = nullptr;
}

}  // namespace
}  // namespace game
