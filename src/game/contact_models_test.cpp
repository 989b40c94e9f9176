#include "game/contact_models.h"

#include <gtest/gtest.h>

#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/bodies/body.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/transform.h"
#include "collision/instance_collision.h"
#include "game/b3d_collision.h"
#include "q7body.h"
#include "space/combat/combat.h"
#include "space/objects/containers.h"
#include "space/objects/cut_instances.h"
#include "space/objects/object_queries.h"
#include "space/space_engine.h"
#include "space/objects/space_objects.h"
#include "space/space_test_world.h"

namespace game {
namespace {

using space::SpaceObject;

constexpr int32_t kOne = 65536;
constexpr int32_t kCubeBody = 200;  // a cube with a collision box
constexpr int32_t kShotBody = 201;  // a shot's body, given a cross

collision::CollisionContext* context_ = nullptr;
b3d::B3DEngine* engineUnderTest_ = nullptr;

// The contact pass over real instances, bodies and collision models: the
// objects' spheres are made larger than their cubes, so that the models,
// not the spheres, decide.
class ContactModels : public b3d::B3DFixture {
 protected:
  void SetUp() override {
    B3DFixture::SetUp();
    context_ = &context_storage_;
    engineUnderTest_ = engine_;
    engine_->host.makeCollisionBox = [](void*, b3d::B3DInst& inst, int32_t mesh) {
      MakeCollisionBox(*engineUnderTest_, *context_, inst, mesh);
    };
    engine_->host.freeCollisionModel = [](void*, void* model) { FreeBodyCollisionModel(model); };
    q7body::Body cube = q7body::Cube();
    cube.meshes[0].flags |= b3d::kMeshCollisionBox;
    Register(kCubeBody, cube);
    Register(kShotBody, q7body::Tetrahedron());
    tables_ = space::TestWorldTables();
    ASSERT_EQ(space::SA_InitEngine(state_, nullptr), &state_);
    state_.types = &tables_;
    state_.clock = &clock_;
    state_.b3d = engine_;
    ConnectContactModels(state_, context_storage_);
    sector_ = Make(space::kMainSector, 1);
  }
  void TearDown() override {
    space::SA_FreeState(state_, nullptr);
    B3DFixture::TearDown();
  }
  void Register(int32_t id, const q7body::Body& b) {
    const std::vector<uint8_t> bytes = q7body::WriteBob(b);
    ASSERT_NE(b3d::B3D_LoadBodyBinary(*engine_, id, bytes.data(), bytes.data() + bytes.size()),
              nullptr);
  }
  SpaceObject* Make(int32_t main, int32_t sub) {
    return space::SA_GetObjectByID(state_, space::SA_AllocObject(state_, main, sub));
  }
  // An object of the sector at (x, y, z) with the body at `size` units and
  // a sphere of `radius`, heading along +z.
  SpaceObject* Put(int32_t main, int32_t body, int32_t size, int32_t radius, int32_t x, int32_t z) {
    SpaceObject* o = Make(main, 0);
    EXPECT_NE(space::SA_PutIntoSector(state_, o, sector_), 0);
    EXPECT_EQ(b3d::B3D_InstSetBody(*engine_, o->inst, body), 1);
    b3d::B3D_InstSetSize(o->inst, foundation::Units(size));
    foundation::MatrixIdentity(o->inst->rotation);
    o->inst->position = {x, 0, z};
    o->lastPos = {x, 0, z};
    o->radius = o->mass = foundation::Units(radius);
    o->flags &= ~space::kObjectCreated;
    return o;
  }
  SpaceObject* Cube(int32_t x, int32_t z, int32_t group) {
    SpaceObject* o = Put(space::kMainShip, kCubeBody, 1000, 1500, x, z);
    space::SA_SetGroup(state_, o, group);
    o->hull = 1000;
    return o;
  }
  // A plain shot 2,000 units long (its cross reaches its size ahead).
  SpaceObject* Shot(int32_t x, int32_t z) {
    SpaceObject* b = Put(space::kMainBullet, kShotBody, 2000, 2000, x, z);
    MakeCollisionCross(*engine_, context_storage_, *b->inst, kOne / 64, kOne / 64, kOne);
    auto* ext = space::ExtAs<space::BulletExt>(b);
    ext->expiry = 100'000;
    foundation::Matrix3 identity;
    foundation::MatrixIdentity(identity);
    std::copy(identity.m, identity.m + 9, ext->firedRotation.begin());
    return b;
  }
  static bool Dead(const SpaceObject* o) { return (o->flags & space::kObjectDead) != 0; }

  collision::CollisionContext context_storage_;
  space::SpaceTypeTables tables_;
  space::SAState state_;
  foundation::Clock clock_;
  SpaceObject* sector_ = nullptr;
};

// A shot whose sphere reaches the cube's sphere but whose line passes
// beside the cube flies on; one whose line meets the cube dies on it.
TEST_F(ContactModels, AShotInsideTheSphereButBesideTheModelMisses) {
  SpaceObject* target = Cube(0, 0, 3);
  SpaceObject* beside = Shot(1500, -1500);  // 2,121 from the cube, its line 1,000 clear
  SpaceObject* ahead = Shot(0, -2000);      // the cube's near side 1,500 ahead
  space::SA_DetectSectorContacts(state_, sector_);
  EXPECT_FALSE(Dead(beside)) << "the models do not meet";
  EXPECT_TRUE(Dead(ahead)) << "a plain shot dies on its first hit";
  // The hit is recorded where the line meets the cube's near side.
  EXPECT_NEAR(ahead->inst->contactResults[2], 1500, 4);
  // Without model queries the spheres alone decide: the shot beside hits.
  state_.models = space::ContactModelHooks{};
  SpaceObject* again = Shot(1500, -1500);
  space::SA_DetectSectorContacts(state_, sector_);
  EXPECT_TRUE(Dead(again));
  EXPECT_FALSE(Dead(target));
}

// Two hostile cubes whose spheres overlap touch, but collide only once
// their cubes meet.
TEST_F(ContactModels, ShipsCollideWhereTheirModelsMeet) {
  SpaceObject* a = Cube(0, 0, 3);
  SpaceObject* b = Cube(2500, 0, 4);  // spheres 3,000 across the pair, cubes 1,500 apart
  space::SA_SetRelation(a, b->group, -1);
  space::SA_SetRelation(b, a->group, -1);
  space::SA_DetectSectorContacts(state_, sector_);
  EXPECT_NE(a->flags2 & space::kTouching, 0u);
  EXPECT_EQ(a->flags2 & space::kTouchConfirmed, 0u) << "the cubes stand apart";
  EXPECT_EQ(a->hull, 1000);
  b->inst->position = {900, 0, 0};  // the cubes overlap by 100
  b->lastPos = {900, 0, 0};
  space::SA_DetectSectorContacts(state_, sector_);
  EXPECT_NE(a->flags2 & space::kTouchConfirmed, 0u);
  EXPECT_NE(b->flags2 & space::kTouchConfirmed, 0u);
  EXPECT_LT(a->hull, 1000) << "the blow of a collision";
}

}  // namespace
}  // namespace game
