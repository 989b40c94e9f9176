/*
 * Emits, moves, fades and recycles particles, and keeps the register of emitters. Particles are
 * not allocated here but move between the engine's free and active lists: B3D_EmitParticles takes
 * them through B3D_TakeParticle, and B3D_AgeParticles hands them back once their death time is
 * reached. Taken particles join the tail of the active list, so its head is the one taken longest
 * ago. Particles and emitters hold plain pointers to their scene, which must be dropped before the
 * scene goes away.
 */
#include "b3d/scene/particles.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/clock.h"
#include "foundation/fixed_math.h"
#include "foundation/hash_table.h"
#include "foundation/memory.h"
#include "foundation/random.h"

namespace b3d {
namespace {

using foundation::ListHead;
using foundation::ListNode;
using foundation::Vector3;

// The cast needs the link to be the first member of the particle.
B3DParticle* Of(ListNode* n) { return reinterpret_cast<B3DParticle*>(n); }

void MoveToTail(ListHead& list, B3DParticle* p) {
  foundation::ListRemove(&p->link);
  foundation::ListAddTail(&list, &p->link);
}

void Free(B3DEngine& engine, B3DParticle* p) {
  p->state = kParticleFree;
  MoveToTail(engine.particleFree, p);
}

// The value going linearly from `rest` at s = 0 to `full` at s = 1.0, held
// beyond both ends.
int32_t Lerp(int32_t rest, int32_t full, int32_t s) {
  if (s <= 0) return rest;
  if (s >= foundation::kFixOne) return full;
  // The difference is taken in 64 bits so that distant ends do not overflow. From 100 to 300 at s
  // = 0x8000 the result is 200.
  return foundation::Wrap32(rest + ((int64_t{full} - rest) * s >> 16));
}

// Random in [0, v): v x r / 32,768; 0 for v not above 0.
int32_t RandomBelow(int32_t v) { return foundation::Random(v); }

// Whether an active camera of the scene is within 1,024 spacings of `p`.
bool CameraNear(const B3DScene* scene, const Vector3& p, int32_t spacing) {
  if (scene == nullptr) return false;
  for (ListNode* n = scene->cameras.head(); !ListHead::isEnd(n); n = n->next) {
    const auto* camera = reinterpret_cast<const B3DCamera*>(n);
    if ((camera->cameraFlags & kCameraActive) == 0) continue;
    const int32_t h = foundation::ChebyshevDistance(camera->worldPosition, p);
    // The shift drops the remainder, so a spacing of 2 still accepts a distance of 3,071.
    if ((h >> 10) <= spacing) return true;
  }
  return false;
}

Vector3 Scaled(const Vector3& v, int64_t num, int64_t den) {
  return {foundation::Wrap32(v.x * num / den), foundation::Wrap32(v.y * num / den),
          foundation::Wrap32(v.z * num / den)};
}

Vector3 Row(const foundation::Matrix3& m, int r) { return {m[3 * r], m[3 * r + 1], m[3 * r + 2]}; }

// The velocity of a particle born with rotation `m` at speed `v`: backwards
// along the forward row, turned aside by the spreads. The spread only
// bends the direction, so a spread particle keeps speed v; without speed
// it stays put.
Vector3 BirthVelocity(const foundation::Matrix3& m, const int32_t* d, int32_t v) {
  if (v == 0) return {};
  Vector3 dir = Row(m, 2);
  dir = {-dir.x, -dir.y, -dir.z};
  bool spread = false;
  for (int axis = 0; axis < 2; ++axis) {
    const int32_t s = d[axis == 0 ? kPdSpreadX : kPdSpreadY];
    if (s == 0) continue;
    // Gives a random turn from -s up to just below s; with s = 1,000 that is -1,000 to 999.
    const int32_t k = foundation::Wrap32(int64_t{RandomBelow(foundation::Wrap32(int64_t{s} * 2))} - s);
    const Vector3 row = Row(m, axis);
    dir.x = foundation::Wrap32(int64_t{dir.x} + foundation::FixMul(k, row.x));
    dir.y = foundation::Wrap32(int64_t{dir.y} + foundation::FixMul(k, row.y));
    dir.z = foundation::Wrap32(int64_t{dir.z} + foundation::FixMul(k, row.z));
    spread = true;
  }
  if (spread) {
    foundation::VectorScaleTo(dir.x, dir.y, dir.z, v);
    return dir;
  }
  return {foundation::FixMul(dir.x, v), foundation::FixMul(dir.y, v), foundation::FixMul(dir.z, v)};
}

}  // namespace

// Prefers a free particle. When there is none it takes over the oldest active one, but only if an
// ageing pass has marked it alive since it was taken. Particles taken after the last pass are
// therefore not stolen by the same round of emission, and the caller must be ready for null.
B3DParticle* B3D_TakeParticle(B3DEngine& engine) {
  B3DParticle* p = nullptr;
  if (!engine.particleFree.empty()) {
    p = Of(engine.particleFree.head());
    p->state = kParticleTaken;
  } else if (!engine.particleActive.empty() &&
             Of(engine.particleActive.head())->state == kParticleAlive) {
    p = Of(engine.particleActive.head());
    p->state = kParticleTakenOver;
  } else {
    return nullptr;
  }
  MoveToTail(engine.particleActive, p);
  return p;
}

// Works through the emitter's states, each paired with the descriptor of the same index. For each
// state it derives a time between births from spacing and speed, then creates the births due since
// the state's last one, placed along the path the emitter took during the frame. Returns the
// number of particles created.
int32_t B3D_EmitParticles(B3DEngine& engine, B3DEmitter& emitter, const Vector3& position,
                          const foundation::Quat& rotation, const Vector3& velocity,
                          int32_t speedA, int32_t speedB, int32_t now) {
  int32_t emitted = 0;
  const ParticleType* type = emitter.type >= 0 && emitter.type < kParticleTypeCount
                                 ? &engine.particleTypes[static_cast<size_t>(emitter.type)]
                                 : nullptr;
  const int32_t frame = foundation::TimeDiff(now, emitter.lastTime);
  const int32_t s = emitter.relativeSpeed;
  // Descriptors and states are read with the same index, so the shorter of the two sets the limit.
  const int32_t count = type != nullptr && type->descriptors != nullptr
                            ? std::min(type->descriptorCount, emitter.stateCount)
                            : 0;
  for (int32_t i = 0; i < count && emitter.states != nullptr; ++i) {
    EmitterState& e = emitter.states[i];
    const int32_t* d = type->descriptors + static_cast<size_t>(i) * kDescriptorWords;
    const int32_t w = Lerp(d[kPdSpacingRest], d[kPdSpacingFull], s);
    if (!CameraNear(emitter.scene, position, w)) continue;
    const int32_t v = Lerp(d[kPdSpeedRest], d[kPdSpeedFull], s);
    const int32_t k = d[kPdSpacingRandom] > 0 ? RandomBelow(d[kPdSpacingRandom]) : 0;
    // A resting emitter whose speeds add up to nothing, or a negative sum,
    // has no interval: it would divide by zero or flood the pool.
    const int64_t sum = int64_t{v} + std::llabs(int64_t{speedA}) + speedB;
    if (sum <= 0) continue;
    // Spacing over speed gives the time between births: spacing 50 at a summed speed of 200 is 250
    // time units. The factor then scales it, and the random share k shortens it, so k of one half
    // turns 250 into 125.
    int32_t interval = foundation::Wrap32(int64_t{w} * 1000 / sum);
    interval = foundation::FixMul(interval, d[kPdSpacingFactor]);
    interval = foundation::FixMul(interval, foundation::kFixOne - k);
    // An interval of 0 would not move the state's last time forward, and the loop below would
    // drain the pool.
    if (interval <= 0) continue;
    // The time left over stays in e.lastTime, so births keep their interval across calls.
    while (foundation::TimeDiff(now, e.lastTime) > interval) {
      B3DParticle* p = B3D_TakeParticle(engine);
      if (p == nullptr) {
        // With no particle to be had the missed births are given up, not made up in a later call.
        e.lastTime = now;
        break;
      }
      int32_t birth = foundation::TimeAdd(interval, e.lastTime);
      // A state skipped for want of a near camera falls behind the emitter's own time. The first
      // birth is then moved up to the start of this frame, so the gap is not filled in. With the
      // state at 0, the frame from 5,000 to 5,020 and an interval of 10, births come at 5,000 and
      // 5,010.
      if (foundation::TimeDiff(birth, emitter.lastTime) < 0) birth = emitter.lastTime;
      e.lastTime = birth;
      p->deathTime =
          foundation::TimeAdd(d[kPdLifetime] + RandomBelow(d[kPdLifetimeVariation]), birth);
      // Without a fade time of its own the particle fades over the descriptor's whole lifetime.
      p->fadeDuration = d[kPdFadeDuration] != 0 ? d[kPdFadeDuration] : d[kPdLifetime];
      for (int j = 0; j < 5; ++j) p->look[j] = d[j];
      p->size = d[kPdSize];
      p->spin = 1;
      p->angle = RandomBelow(foundation::kFixOne);
      p->spinSpeed = d[kPdSpinSpeed];
      p->randomSpin = d[kPdRandomSpin];
      p->spacing = w;
      // Ageing moves a particle by the time since its last update, so starting at the birth time
      // lets one born early in the frame travel further.
      p->lastUpdate = birth;
      p->alpha = 255;
      // Two calls at the same game time have no frame to spread over: the
      // particle is born where the frame began.
      int32_t f = 0;
      if (frame > 0) {
        // The birth's share of the frame in 16.16: 10 units into a frame of 20 gives 32,768.
        f = foundation::Wrap32(int64_t{foundation::TimeDiff(birth, emitter.lastTime)} *
                               foundation::kFixOne / frame);
        f = std::clamp(f, 0, foundation::kFixOne);
      }
      Vector3 at, slope;
      // Velocities are per 1,000 time units, while the curve is given the distance covered in the
      // frame, hence the scaling. Following the curve spreads the births along the path instead of
      // bunching them at its end.
      foundation::HermiteInterpolate(emitter.lastPosition, position,
                                     Scaled(emitter.lastVelocity, frame, 1000),
                                     Scaled(velocity, frame, 1000), f, at, slope);
      foundation::Quat q;
      foundation::QuatSlerp(emitter.lastRotation, rotation, q, f);
      foundation::Matrix3 m;
      foundation::MatrixFromQuat(q, m);
      p->velocity = BirthVelocity(m, d, v);
      Vector3 offset;
      // The offset is given in the emitter's own axes, so it is turned by the rotation at the
      // moment of birth.
      foundation::VectorMulMatrix(m, emitter.offset, offset);
      p->position = {at.x + offset.x, at.y + offset.y, at.z + offset.z};
      // This bit changes just the stored rotation; the velocity has already been worked out from
      // the emitter's.
      if ((d[kPdFlags] & 1) != 0) {
        foundation::MatrixIdentity(p->rotation);
      } else {
        p->rotation = m;
      }
      p->scene = emitter.scene;
      ++emitted;
    }
  }
  // Updated even when nothing was emitted, so the next call spreads its births over its own frame
  // and not over older movement.
  emitter.lastTime = now;
  emitter.lastPosition = position;
  emitter.lastVelocity = velocity;
  emitter.lastRotation = rotation;
  return emitted;
}

// Moves, spins and fades each active particle up to `now` and frees those whose time is up.
// Returns the number visited, including those freed.
int32_t B3D_AgeParticles(B3DEngine& engine, int32_t now) {
  int32_t visited = 0;
  ListNode* n = engine.particleActive.head();
  while (!ListHead::isEnd(n)) {
    // Read ahead because Free moves the node to another list and changes its links.
    ListNode* next = n->next;
    B3DParticle* p = Of(n);
    ++visited;
    const int32_t left = foundation::TimeDiff(p->deathTime, now);
    if (now != p->deathTime && left > 0) {
      const int64_t d = foundation::TimeDiff(now, p->lastUpdate);
      p->position.x = foundation::Wrap32(p->position.x + p->velocity.x * d / 1000);
      p->position.y = foundation::Wrap32(p->position.y + p->velocity.y * d / 1000);
      p->position.z = foundation::Wrap32(p->position.z + p->velocity.z * d / 1000);
      if (p->spin != 0) {
        int64_t angle = p->angle + int64_t{p->spinSpeed} * d / 1000;
        if (p->randomSpin != 0) {
          const int64_t r = p->randomSpin;
          // Adds a random spin between -r and just below r on top of the steady one.
          angle += (RandomBelow(foundation::Wrap32(2 * r)) - r) * d / 1000;
        }
        // A full turn is 65,536, and the mask also brings negative angles back into range: -100
        // becomes 65,436.
        p->angle = static_cast<int32_t>(angle & 0xFFFF);
      }
      // A descriptor without lifetime or fade keeps its particles opaque.
      if (p->fadeDuration <= 0 || left > p->fadeDuration) {
        p->alpha = 255;
      } else {
        // Alpha falls with the time left: 500 of a fade of 1,000 gives 127. The floor of 1 keeps a
        // living particle from reaching 0.
        p->alpha = std::max<int32_t>(1, static_cast<int32_t>(int64_t{left} * 255 / p->fadeDuration));
      }
      p->lastUpdate = now;
      // From here on B3D_TakeParticle may take this particle over.
      p->state = kParticleAlive;
    } else {
      Free(engine, p);
    }
    n = next;
  }
  return visited;
}

namespace {

// Particles on the free list need no visit, since their scene is set again at birth.
void DropSceneParticles(B3DEngine& engine, const B3DScene& scene) {
  ListNode* n = engine.particleActive.head();
  while (!ListHead::isEnd(n)) {
    ListNode* next = n->next;
    if (Of(n)->scene == &scene) Free(engine, Of(n));
    n = next;
  }
}

}  // namespace

// Emitters stay registered but lose their scene, and without one CameraNear turns down each of
// their states, so they emit nothing.
void B3D_ForgetSceneParticles(B3DEngine& engine, const B3DScene& scene) {
  DropSceneParticles(engine, scene);
  for (ListNode* n = engine.emitters.head(); !ListHead::isEnd(n); n = n->next) {
    auto* emitter = reinterpret_cast<B3DEmitter*>(n);
    if (emitter->scene == &scene) emitter->scene = nullptr;
  }
}

// Unlike B3D_ForgetSceneParticles this leaves the emitters attached, so they can go on emitting
// into the scene. A scene without the batch flag is left untouched, particles included.
void B3D_ReleaseEmitterParticles(B3DEngine& engine, B3DScene& scene) {
  if ((scene.flags & kSceneParticleBatch) == 0) return;
  DropSceneParticles(engine, scene);
  if (scene.particleBatch != nullptr) engine.backend->releaseParticleBatch(engine, scene);
  scene.particleBatch = nullptr;
  scene.flags &= ~kSceneParticleBatch;
}

void B3D_FreeParticleLists(B3DEngine& engine) {
  for (ListHead* list : {&engine.particleFree, &engine.particleActive}) {
    // A null first link means the list head was never set up, and walking it would follow a null
    // pointer.
    if (list->first.next == nullptr) continue;
    while (!list->empty()) {
      ListNode* node = list->head();
      foundation::ListRemove(node);
      // The link sits at the start of the particle, so freeing the node frees the whole particle.
      foundation::MemFree(node);
    }
  }
}

bool B3D_AddEmitter(B3DEngine& engine, B3DEmitter& emitter) {
  if (engine.emitterTable == nullptr) return false;
  // The table comes first because it can refuse, which it shows by id 0. The emitter then joins
  // neither the table nor the list.
  emitter.id = foundation::HashAddUnique(engine.emitterTable, &emitter);
  if (emitter.id == 0) return false;
  foundation::ListAddTail(&engine.emitters, &emitter.link);
  return true;
}

// The table entry goes only if it really is this emitter, so an outdated id cannot remove another
// one. Clearing the link lets a second call pass without touching the list.
void B3D_RemoveEmitter(B3DEngine& engine, B3DEmitter& emitter) {
  if (engine.emitterTable != nullptr &&
      foundation::HashGet(engine.emitterTable, emitter.id) == &emitter)
    foundation::HashRemove(engine.emitterTable, emitter.id);
  if (emitter.link.next != nullptr) foundation::ListRemove(&emitter.link);
  emitter.link = {};
}

// Walks the whole active list, so the cost grows with the number of particles.
int32_t ActiveParticleCount(const B3DEngine& engine) {
  int32_t n = 0;
  for (ListNode* p = engine.particleActive.head(); !ListHead::isEnd(p); p = p->next) ++n;
  return n;
}

}  // namespace b3d
