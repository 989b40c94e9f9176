#pragma once
// Particles: the engine's fixed pool of records (made at start-up, never
// allocated again), the emitters that the visual effects attach to moving
// objects, emission spaced by distance and spread over the frame, ageing
// and fading by game time, and the bulk return of a scene's particles.
//
// A record is always in exactly one of the engine's two lists: the free
// list or the active list (oldest first). Game times are milliseconds on
// the clock's circle; every difference of two times is taken on it.
//
// What the particle batch reads from a particle (see ParticleMaterial and
// friends below), taken from the first five values of its descriptor:
//   look 0  material number in bits 0-23 (a number outside the registry is
//           never drawn), flag byte in bits 24-31 whose bit 0 makes the
//           particle screen-facing (kind 1); clear: a world-space quad
//           (kind 0) spanned by rows 0 and 1 of the particle's rotation;
//   look 1..4  texture rectangle left, top, right, bottom (16.16);
//   size     descriptor value 10 (16.16 half extent), kept in the record;
//   intensity  the particle's alpha (1..255, see B3D_AgeParticles).
// Main thread only.

#include <cstdint>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"

namespace b3d {

// Descriptor values used by emission (positions in a descriptor).
inline constexpr int kPdFlags = 5;          // bit 0: born with the identity rotation
inline constexpr int kPdSize = 10;
inline constexpr int kPdSpacingFactor = 13;  // 16.16
inline constexpr int kPdSpacingRandom = 14;  // 16.16, 0..1.0
inline constexpr int kPdSpeedRest = 15;
inline constexpr int kPdSpeedFull = 16;
inline constexpr int kPdLifetime = 17;  // ms
inline constexpr int kPdSpacingRest = 18;
inline constexpr int kPdSpacingFull = 19;
inline constexpr int kPdLifetimeVariation = 20;
inline constexpr int kPdSpreadX = 21;
inline constexpr int kPdSpreadY = 22;
inline constexpr int kPdFadeDuration = 24;
inline constexpr int kPdSpinSpeed = 25;
inline constexpr int kPdRandomSpin = 26;

// Particle states.
inline constexpr int32_t kParticleMade = 0;
inline constexpr int32_t kParticleFree = 1;
inline constexpr int32_t kParticleTaken = 2;
inline constexpr int32_t kParticleTakenOver = 3;
inline constexpr int32_t kParticleAlive = 4;

// The flag byte's bit of a screen-facing particle.
inline constexpr int32_t kParticleScreenFacing = 0x1000000;

// One entry per descriptor of the emitter's type: the descriptor index and
// the game time of its last emitted particle.
struct EmitterState {
  int32_t descriptor;
  int32_t lastTime;
};

// A particle emitter. Made and freed by the visual effects, listed in the
// engine's emitter list and entered in its emitter table by id while it
// lives (B3D_AddEmitter, B3D_RemoveEmitter).
struct B3DEmitter {
  foundation::ListNode link;      // in the engine's emitter list
  foundation::Vector3 offset;     // emission point in the object's space
  foundation::Matrix3 rotation;   // identity; kept
  int32_t type;                   // particle type index, 0..99
  int32_t relativeSpeed;          // 16.16, 0 at rest .. 1.0 at full speed
  int32_t lastTime;               // game time of the last emission call
  foundation::Vector3 lastPosition;
  foundation::Vector3 lastVelocity;  // units per second
  foundation::Quat lastRotation;
  int32_t id;                     // key in the engine's emitter table
  B3DScene* scene;                // where its particles are drawn; null: none
  int32_t stateCount;             // entries in `states`
  EmitterState* states;           // owned by whoever made the emitter
};

// Takes a record for a new particle: the first free one (state 2); else the
// oldest active one when it is alive (state 3); else null. The record moves
// to the end of the active list.
B3DParticle* B3D_TakeParticle(B3DEngine& engine);

// Emits the particles due since the emitter's last call for an object now
// at `position` with `rotation` and `velocity` (units per second), speed
// terms `speedA` (its absolute value counts) and `speedB`, at game time
// `now`. Returns the number emitted. A descriptor emits nothing when no
// active camera of the emitter's scene is within 1,024 spacings, or when its
// interval cannot be had (speed sum or interval not above 0).
int32_t B3D_EmitParticles(B3DEngine& engine, B3DEmitter& emitter,
                          const foundation::Vector3& position, const foundation::Quat& rotation,
                          const foundation::Vector3& velocity, int32_t speedA, int32_t speedB,
                          int32_t now);

// Moves, spins and fades every live particle to game time `now`; the dead
// go back to the free list. Returns the number of particles visited.
int32_t B3D_AgeParticles(B3DEngine& engine, int32_t now);

// When `scene` has a particle batch: every particle of the scene goes back
// to the free list, the batch is released and the scene's flag cleared.
void B3D_ReleaseEmitterParticles(B3DEngine& engine, B3DScene& scene);
// The scene is going: every particle of it back to the free list, and every
// emitter that draws into it left without a scene.
void B3D_ForgetSceneParticles(B3DEngine& engine, const B3DScene& scene);

// Frees every pool record (at exit).
void B3D_FreeParticleLists(B3DEngine& engine);

// The emitter's place in the engine's list and its table under a fresh id
// (stored in the emitter); false when no id is left.
bool B3D_AddEmitter(B3DEngine& engine, B3DEmitter& emitter);
void B3D_RemoveEmitter(B3DEngine& engine, B3DEmitter& emitter);

// The particle's values as the batch reads them.
inline int32_t ParticleMaterial(const B3DParticle& p) { return p.look[0] & 0xFFFFFF; }
inline int32_t ParticleKind(const B3DParticle& p) {
  return (p.look[0] & kParticleScreenFacing) != 0 ? 1 : 0;
}
inline int32_t ParticleIntensity(const B3DParticle& p) { return p.alpha; }

int32_t ActiveParticleCount(const B3DEngine& engine);

}  // namespace b3d
