#pragma once
// The cockpit tests' world: a cockpit manager over the space test world,
// with the headless 3D engine's 2D host (a memory blitter and fonts drawn
// into memory), texture pages the test makes itself, a heap for the
// natives' values and the sounds played. Each fixture adds its own answers
// to the manager's calls into the game (`Wire`) and its own kind of page.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "cockpit/cockpit_engine.h"
#include "foundation/config.h"
#include "gfx2d/blit.h"
#include "gfx2d/ebm.h"
#include "gfx2d/font.h"
#include "shell/native_test_support.h"
#include "space/space_test_world.h"

namespace cockpit {

class CockpitWorldTest : public space::SpaceWorldTest {
 protected:
  void SetUp() override {
    space::SpaceWorldTest::SetUp();
    engine_ = b3d::B3DEngineInstance();
    gfx2d::BlitterInit(blitter_, ebm_);
    fonts_.ebm = &ebm_;
    fonts_.blitter = &gfx2d::MemoryGlyphBlitter();
    config_.fontScale = 1;
    fonts_.config = &config_;
    engine_->host.blitter = &blitter_;
    engine_->host.fonts = &fonts_;
    b3d::TexturePages pages;
    pages.user = this;
    pages.bitmap = [](void* user, int32_t page) -> gfx2d::Ebm* {
      auto& m = Self<CockpitWorldTest>(user)->pages_;
      auto it = m.find(page);
      return it == m.end() ? nullptr : it->second;
    };
    engine_->pages = pages;

    CockpitEnv env;
    env.b3d = engine_;
    env.space = &state_;
    env.clock = &clock_;
    env.user = this;
    env.playSound = [](void* user, int32_t id) {
      Self<CockpitWorldTest>(user)->sounds_.push_back(id);
    };
    Wire(env);
    ASSERT_EQ(CockpitManagerNew(manager_, env), &manager_);
    current_ = &manager_;
    ConnectSpaceHooks(state_, &current_);
  }
  void TearDown() override {
    if (manager_.cockpits != nullptr) CockpitManagerFree(manager_, &values_.heap);
    current_ = nullptr;
    gfx2d::FreeAllFonts(fonts_);
    for (auto& [page, ebm] : pages_) gfx2d::EbmFree(ebm_, ebm);
    space::SpaceWorldTest::TearDown();
  }

  // Fills in the fixture's calls into the game before the manager is made;
  // `env.user` is this fixture, which `Self` turns back into it.
  virtual void Wire(CockpitEnv& env) = 0;
  template <class Fixture>
  static Fixture* Self(void* user) {
    return static_cast<Fixture*>(static_cast<CockpitWorldTest*>(user));
  }

  // The native `index` of the manager, called from task `task`.
  shell::Answer Call(int index, std::vector<script::ScriptValue> args, int32_t task = 0,
                     shell::NativeCall::ResultKind* kind = nullptr) {
    shell::NativeCall call(values_.heap, 1, args);
    EXPECT_EQ(INS_Dispatch(&manager_, index, call, task), 1);
    if (kind != nullptr) *kind = call.resultKind();
    return shell::AnswerOf(call, values_.heap);
  }

  // Turret `turret` of `ship`'s type (ship type 0) holds one gun at the
  // ship's centre, pointing along +z, with a laser of subtype 0 in it:
  // bullets of 50,000 for 2,000 ms reach 100,000, of which 99 % (98,999)
  // counts. Cockpit 0 sits in turret `seat`.
  void GiveOneGun(space::SpaceObject* ship, int turret, int seat) {
    space::ShipType& type = tables_.records[space::kMainShip][0].ship;
    type.cockpitCount = 1;
    type.cockpits[0].turret = seat;
    type.turretCount = turret + 1;
    type.turrets[static_cast<size_t>(turret)].firstPos = 0;
    type.turrets[static_cast<size_t>(turret)].count = 1;
    type.turrets[static_cast<size_t>(turret)].mountCount = 1;
    type.turrets[static_cast<size_t>(turret)].mounts[0] = space::MountEntry{0, 1, 10, 0, -1, -1};
    state_.bodies.laserMount = [](void*, int32_t, int32_t j, space::Vec3* p, space::Vec3* d) {
      if (j != 0) return false;
      *p = {0, 0, 0};
      *d = {0, 0, 0x10000};
      return true;
    };
    ship->cutId = 901;
    ship->inst->job.cutId = 901;
    ship->inst->job.pathIndex = 0;
    ship->inst->bodyId = 10;
    space::SpaceObject* laser = Make(space::kMainLaser, 0);
    ASSERT_EQ(space::SA_MoveIntoContainer(state_, laser, ship), 1);
    space::ExtAs<space::LaserExt>(laser)->position = 0;
  }

  gfx2d::EbmContext ebm_;
  gfx2d::Blitter blitter_;
  gfx2d::FontContext fonts_;
  foundation::GeneralConfig config_;
  std::map<int32_t, gfx2d::Ebm*> pages_;
  b3d::B3DEngine* engine_ = nullptr;
  shell::NativeTestHeap values_;
  CockpitManager manager_;
  CockpitManager* current_ = nullptr;
  std::vector<int32_t> sounds_;
};

}  // namespace cockpit
