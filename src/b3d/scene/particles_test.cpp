/*
 * Exercises the particle pool, emission, ageing and the return of a scene's particles against a
 * real engine, with one scene, one camera and one emitter. Emission takes records from the pool
 * and sets birth time and place; ageing turns them alive, moves and fades them, and hands back the
 * dead. Two clocks matter: the emitter's lastTime and lastPosition describe the start of the
 * frame, while the descriptor's own lastTime decides which births are due. Taking over a record
 * from a full pool works after an ageing call has made the oldest one alive.
 */
#include "b3d/scene/particles.h"

#include <gtest/gtest.h>

#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/scene/scene.h"
#include "foundation/memory.h"
#include "foundation/random.h"

namespace b3d {
namespace {

using foundation::Vector3;

constexpr int32_t kType = 3;

// Owns the emitter and its state array, while the engine holds a link to the emitter between SetUp
// and TearDown. Tests change `d_` and pass it to UseDescriptors again for another descriptor.
class ParticleTest : public B3DFixture {
 protected:
  void SetUp() override {
    B3DFixture::SetUp();
    foundation::SeedRandom(1);
    scene_ = B3D_SceneAlloc(*engine_);
    camera_ = B3D_CameraAlloc(*engine_);
    B3D_CameraAddToScene(*engine_, scene_, camera_);
    // Adding a camera activates it just when the scene is enabled, and this scene is not. Without
    // the flag set by hand no active camera would be near and nothing would be emitted.
    camera_->cameraFlags |= kCameraActive;
    // One descriptor: spacing 100 at rest, speed 1,000 at rest, lifetime
    // 2,000 ms, no randomness.
    d_.assign(kDescriptorWords, 0);
    // Material 5 with a clear flag byte, so the particle is a world-space quad (kind 0).
    d_[0] = 5;
    d_[kPdSize] = 0x10000;
    d_[kPdSpacingFactor] = 0x10000;
    // Equal values for rest and full speed keep relativeSpeed from affecting the interval: 100 x
    // 1000 / 1000 = 100 ms.
    d_[kPdSpeedRest] = d_[kPdSpeedFull] = 1000;
    d_[kPdLifetime] = 2000;
    d_[kPdSpacingRest] = d_[kPdSpacingFull] = 100;
    UseDescriptors({d_});
    emitter_.type = kType;
    emitter_.scene = scene_;
    emitter_.stateCount = 1;
    emitter_.states = states_;
    ASSERT_TRUE(B3D_AddEmitter(*engine_, emitter_));
  }
  void TearDown() override {
    // The emitter is a member of the fixture, so it must leave the engine's list and table before
    // the base class tears down.
    B3D_RemoveEmitter(*engine_, emitter_);
    B3DFixture::TearDown();
  }
  // Replaces the type's descriptor table and frees the old one, so it can be called repeatedly.
  // The emitter has a single state entry; passing more descriptors would also need a longer
  // `states_` and a higher stateCount.
  void UseDescriptors(const std::vector<std::vector<int32_t>>& ds) {
    ParticleType& t = engine_->particleTypes[kType];
    foundation::MemFree(t.descriptors);
    t.descriptors = static_cast<int32_t*>(
        foundation::MemAlloc(ds.size() * kDescriptorWords * 4, foundation::kMemClear));
    for (size_t i = 0; i < ds.size(); ++i)
      for (int j = 0; j < kDescriptorWords; ++j) t.descriptors[i * kDescriptorWords + j] = ds[i][j];
    t.descriptorCount = static_cast<int32_t>(ds.size());
  }
  // Emits for the object standing at `z` with no speed terms.
  int32_t Emit(int32_t now, int32_t z = 0, int32_t speedA = 0, int32_t speedB = 0) {
    return B3D_EmitParticles(*engine_, emitter_, Vector3{0, 0, z}, foundation::Quat{},
                             Vector3{}, speedA, speedB, now);
  }
  // Copies the active list, oldest first, so back() is the record taken last. The cast relies on
  // the list node being at the start of the record.
  std::vector<B3DParticle*> Active() {
    std::vector<B3DParticle*> out;
    for (foundation::ListNode* n = engine_->particleActive.head();
         !foundation::ListHead::isEnd(n); n = n->next)
      out.push_back(reinterpret_cast<B3DParticle*>(n));
    return out;
  }

  B3DScene* scene_ = nullptr;
  B3DCamera* camera_ = nullptr;
  std::vector<int32_t> d_;
  EmitterState states_[1] = {{0, 0}};
  B3DEmitter emitter_{};
};

TEST_F(ParticleTest, TakesFreeRecordsThenTheOldestAliveOne) {
  B3DParticle* first = B3D_TakeParticle(*engine_);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->state, kParticleTaken);
  for (int i = 1; i < kParticlePoolSize; ++i) ASSERT_NE(B3D_TakeParticle(*engine_), nullptr);
  EXPECT_EQ(FreeParticleCount(*engine_), 0);
  EXPECT_EQ(B3D_TakeParticle(*engine_), nullptr) << "the oldest is not alive yet";
  // A death time beyond the ageing call's 10 makes that call turn the records alive instead of
  // freeing them.
  for (B3DParticle* p : Active()) p->deathTime = 5000;
  EXPECT_EQ(B3D_AgeParticles(*engine_, 10), kParticlePoolSize);
  EXPECT_EQ(B3D_TakeParticle(*engine_), first) << "the oldest alive one is taken over";
  EXPECT_EQ(first->state, kParticleTakenOver);
  EXPECT_EQ(Active().back(), first) << "and moves to the end";
}

TEST_F(ParticleTest, EmitterFarFromEveryCameraEmitsNothing) {
  states_[0].lastTime = 0;
  // 1,024 x spacing 100 = 102,400 units; the camera stands at the origin.
  EXPECT_EQ(Emit(1000, 200000), 0);
  EXPECT_EQ(states_[0].lastTime, 0) << "the descriptor's time does not advance";
  camera_->cameraFlags &= ~kCameraActive;
  EXPECT_EQ(Emit(2000, 0), 0) << "an inactive camera sees nothing";
  camera_->cameraFlags |= kCameraActive;
  EXPECT_GT(Emit(3000, 0), 0);
}

TEST_F(ParticleTest, SlowEmissionGivesOneParticleEveryFewFramesWithItsOwnBirthTime) {
  // Interval 100 x 1000 / 1000 = 100 ms; frames of 40 ms.
  std::vector<int32_t> births;
  for (int32_t now = 40; now <= 400; now += 40) {
    const int32_t n = Emit(now, now);
    EXPECT_LE(n, 1) << now;
    // A new particle sits at the end of the list, and its lastUpdate holds the birth time until it
    // is aged.
    if (n == 1) births.push_back(Active().back()->lastUpdate);
  }
  // A birth falling exactly on `now` is not emitted in that call, so the last frame, at 400, adds
  // no fourth one.
  EXPECT_EQ(births, (std::vector<int32_t>{100, 200, 300}));
  // The one born at 200 was emitted in the frame 160..200 at its end: the
  // object moved with z = now, so it was born at z 200 (plus its offset 0).
  EXPECT_EQ(Active()[1]->position.z, 200);
  EXPECT_EQ(Active()[1]->deathTime, 2200);
  EXPECT_EQ(Active()[1]->velocity, (Vector3{0, 0, -1000})) << "backwards along the forward row";
}

TEST_F(ParticleTest, BirthPositionsSpreadOverTheFrame) {
  emitter_.lastTime = 0;
  emitter_.lastPosition = {0, 0, 0};
  emitter_.lastVelocity = {0, 0, 1000};
  states_[0].lastTime = 0;
  // 400 ms at 1,000 units per second: births at 100, 200, 300 ms along z.
  ASSERT_EQ(B3D_EmitParticles(*engine_, emitter_, Vector3{0, 0, 400}, foundation::Quat{},
                              Vector3{0, 0, 1000}, 0, 0, 400),
            3);
  const std::vector<B3DParticle*> a = Active();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(a[static_cast<size_t>(i)]->position.z, 100 * (i + 1), 1) << i;
    EXPECT_EQ(a[static_cast<size_t>(i)]->lastUpdate, 100 * (i + 1));
  }
}

// Inside the fade, alpha is 255 x time left / fadeDuration: at 800 that is 255 x 200 / 500 = 102.
// At 999 it comes to 0.51, yet 1 is expected, the lowest alpha of a live particle.
TEST_F(ParticleTest, AlphaFadesOverTheLastPartOfLife) {
  B3DParticle* p = B3D_TakeParticle(*engine_);
  p->deathTime = 1000;
  p->fadeDuration = 500;
  p->lastUpdate = 0;
  p->spin = 1;
  struct Case {
    int32_t now, alpha;
  } cases[] = {{100, 255}, {500, 255}, {800, 102}, {999, 1}};
  for (const Case& c : cases) {
    B3D_AgeParticles(*engine_, c.now);
    EXPECT_EQ(p->alpha, c.alpha) << c.now;
    EXPECT_EQ(p->state, kParticleAlive);
  }
  B3D_AgeParticles(*engine_, 1000);
  EXPECT_EQ(p->state, kParticleFree) << "dead at its death time";
  EXPECT_EQ(FreeParticleCount(*engine_), kParticlePoolSize);
}

TEST_F(ParticleTest, AgeingMovesAndSpins) {
  B3DParticle* p = B3D_TakeParticle(*engine_);
  p->deathTime = 10000;
  p->velocity = {1000, -500, 0};
  p->spin = 1;
  p->angle = 0xFF00;
  p->spinSpeed = 0x1000;  // 1/16 turn a second
  B3D_AgeParticles(*engine_, 500);
  EXPECT_EQ(p->position, (Vector3{500, -250, 0}));
  // 0x1000 a second over half a second adds 0x800; 0xFF00 + 0x800 = 0x10700, which wraps to
  // 0x0700.
  EXPECT_EQ(p->angle, (0xFF00 + 0x800) & 0xFFFF) << "kept to 16 bits";
  EXPECT_EQ(p->lastUpdate, 500);
}

TEST_F(ParticleTest, NoIntervalNoEmission) {
  // A resting emitter with rest speed 0: the speeds add up to nothing.
  d_[kPdSpeedRest] = d_[kPdSpeedFull] = 0;
  UseDescriptors({d_});
  EXPECT_EQ(Emit(1000), 0);
  EXPECT_EQ(Emit(2000, 0, 0, -5), 0) << "a negative sum";
  // Interval 100 x 1000 / 2000 = 50 ms: births at 2850, 2900, 2950.
  states_[0].lastTime = 2800;
  EXPECT_EQ(Emit(3000, 0, -2000, 0), 3) << "the size of speed A counts";
  EXPECT_EQ(ActiveParticleCount(*engine_), 3);
}

TEST_F(ParticleTest, SameGameTimeGivesBirthFractionZero) {
  // The last call and this one share time 1000, so the frame has no length to divide by. The
  // descriptor's clock, still at 0, is what makes particles due.
  emitter_.lastTime = 1000;
  emitter_.lastPosition = {0, 0, 50};
  states_[0].lastTime = 0;
  // No time since the last call, but particles are due: all born where the
  // frame began, at the last call's time.
  const int32_t n = Emit(1000, 900);
  ASSERT_GT(n, 0);
  for (B3DParticle* p : Active()) {
    EXPECT_EQ(p->position.z, 50);
    EXPECT_EQ(p->lastUpdate, 1000);
  }
}

TEST_F(ParticleTest, FullPoolTakesOverAndDoesNotAllocate) {
  d_[kPdSpacingRest] = d_[kPdSpacingFull] = 1;  // 1 ms interval
  // Long enough that the first birth, at 1 ms, is still living when the pool is aged at 10600.
  d_[kPdLifetime] = 100000;
  UseDescriptors({d_});
  // Counted after UseDescriptors, which allocates a table itself.
  const uint64_t allocations = foundation::MemAllocCount();
  EXPECT_EQ(Emit(10001), kParticlePoolSize);
  EXPECT_EQ(FreeParticleCount(*engine_), 0);
  EXPECT_EQ(Emit(10500), 0) << "nothing alive to take over yet";
  // Births due up to 10500 are dropped, not saved up; otherwise the call at 10700 would return
  // more than 199.
  EXPECT_EQ(states_[0].lastTime, 10500) << "the time catches up";
  EXPECT_EQ(B3D_AgeParticles(*engine_, 10600), kParticlePoolSize);
  EXPECT_EQ(Emit(10700), 199) << "the oldest alive ones are taken over (births 10501..10699)";
  EXPECT_EQ(ActiveParticleCount(*engine_), kParticlePoolSize);
  EXPECT_EQ(foundation::MemAllocCount(), allocations) << "no allocation after start-up";
}

TEST_F(ParticleTest, ReleaseReturnsTheSceneParticlesAndItsBatch) {
  Emit(1000);
  ASSERT_GT(ActiveParticleCount(*engine_), 0);
  B3D_ReleaseEmitterParticles(*engine_, *scene_);
  EXPECT_GT(ActiveParticleCount(*engine_), 0) << "no batch yet: nothing happens";
  // Emission alone leaves the scene without a batch, so flag and batch are set by hand to give the
  // release something to act on.
  scene_->flags |= kSceneParticleBatch;
  TestMake(scene_->particleBatch, Counts().batches);
  B3D_ReleaseEmitterParticles(*engine_, *scene_);
  EXPECT_EQ(ActiveParticleCount(*engine_), 0);
  EXPECT_EQ(scene_->particleBatch, nullptr);
  EXPECT_EQ(Counts().batches, 0);
  EXPECT_EQ(scene_->flags & kSceneParticleBatch, 0u);
}

TEST_F(ParticleTest, FreeingTheSceneForgetsItsParticlesAndEmitters) {
  Emit(1000);
  ASSERT_GT(ActiveParticleCount(*engine_), 0);
  // Frees the camera with the scene, so `scene_` and `camera_` must not be used afterwards. The
  // emitter stays registered, and TearDown can still remove it.
  B3D_SceneFree(*engine_, scene_);
  EXPECT_EQ(ActiveParticleCount(*engine_), 0);
  EXPECT_EQ(emitter_.scene, nullptr);
  EXPECT_EQ(Emit(2000), 0) << "no scene, no camera near";
}

TEST_F(ParticleTest, ParticleTypeOutsideTheTableEmitsNothing) {
  // The indices just below and just past the table.
  for (int32_t type : {-1, kParticleTypeCount}) {
    emitter_.type = type;
    EXPECT_EQ(Emit(1000), 0) << type;
  }
}

}  // namespace
}  // namespace b3d
