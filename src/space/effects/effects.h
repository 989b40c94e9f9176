#pragma once
// Visual effects of the space simulation: the numbered effect definitions
// ("types\effects") and the body-effect tables ("types\bodyeffects"), the
// live effects keyed by owner and two keys (engine flames, impacts,
// explosions, debris), the particle links that make engines leave trails,
// debris pieces, and the sounds of impacts and explosions.
//
// "effects", read with the data-file tokenizer (every value ends with ';'):
//   leading integer (ignored)
//   rows: index (0..99, anything else ends the parse); sub-effect count;
//         flags word; debris delay (ms); debris speed (16.16); then per
//         sub-effect: effect flags (EEDF_ names or a number); instance flags
//         (I3DF_2D, I3DF_HASLENSFLARE or a number); body; size A; size B
//         (16.16); duration (ms); random shrink (16.16); offset x, y, z
//         (16.16 with EEDF_RELATIVESIZE among the flags just read, whole
//         units otherwise); flare kind; flare brightness; speed factor
//         (16.16); start delay (ms).
// Keywords match anywhere in the field, so EEDF_GROWANDSHRINK also sets
// EEDF_GROW and EEDF_FADEOUTBODY also EEDF_FADEOUT (files rely on that).
// A value that cannot be read ends the parse; the rows and sub-effects read
// whole stay. A count the rest of the file cannot hold ends it as well.
//
// "bodyeffects": leading integer, then pairs (body id, effect index): ids
// 0..999 and 10000..10999 fill the two tables (-1: not listed, 0: no
// debris), 11000 is read and passed over, any other id ends the parse.
//
// Effect indexes from tables, scripts and files outside 0..99 show
// nothing; light types outside 0..999 make no light; durations of 0 count
// as already run out. Main thread only; one set of effects per program,
// bound to the space engine's state by SA_InitEngine.

#include <array>
#include <cstdint>
#include <vector>

#include "b3d/scene/particles.h"
#include "foundation/byte_reader.h"
#include "space/space_state.h"

namespace space {

inline constexpr int kEffectRows = 100;
inline constexpr int kBodyEffectRows = 1000;

// Effect flags.
inline constexpr uint32_t kEffSpeedDependent = 1;
inline constexpr uint32_t kEffRelativeSize = 2;
inline constexpr uint32_t kEffLensFlare = 4;
inline constexpr uint32_t kEffGrowAndShrink = 8;
inline constexpr uint32_t kEffTimeout = 16;
inline constexpr uint32_t kEffCut = 32;
inline constexpr uint32_t kEffCameraRelative = 64;
inline constexpr uint32_t kEffLight = 128;
inline constexpr uint32_t kEffGrow = 256;
inline constexpr uint32_t kEffRandomRot = 512;
inline constexpr uint32_t kEffFadeOut = 1024;
inline constexpr uint32_t kEffFadeOutBody = 2048;
inline constexpr uint32_t kEffBulletRot = 4096;

// Keys of the live effects.
inline constexpr int32_t kKeyEngine = 0;
inline constexpr int32_t kKeyExplosion = 1;
inline constexpr int32_t kKeyShieldFlare = 2;
inline constexpr int32_t kKeyImpact = 3;
inline constexpr int32_t kKeyFly = 4;
inline constexpr int32_t kKeyDebris = 5;
inline constexpr int32_t kKeyScript = 6;

// The flare of a shield that took a hit, a row of "effects" like any
// other (no type table names one).
inline constexpr int32_t kShieldFlareEffect = 47;

// Explosion and debris effects when a type gives none.
inline constexpr int32_t kFallbackExplosion = 48;
inline constexpr int32_t kFallbackDebris = 36;

// Sounds.
inline constexpr int32_t kSoundSmallImpact = 903;
inline constexpr int32_t kSoundBigImpact = 904;
inline constexpr int32_t kSoundSmallExplosion = 918;
inline constexpr int32_t kSoundMediumExplosion = 919;
inline constexpr int32_t kSoundBigExplosion = 920;
inline constexpr int32_t kSoundStationImpact = 992;

// Debris pieces live this long.
inline constexpr int32_t kDebrisLifeMs = 4000;

struct SubEffectDef {
  int32_t body = 0;
  uint32_t instFlags = 0;
  // 16.16: factors of the owner's radius with EEDF_RELATIVESIZE, else world
  // units with a fraction (an instance takes them rounded).
  int32_t sizeA = 0, sizeB = 0;
  int32_t duration = 0;
  int32_t randomShrink = 0;  // 16.16
  Vec3 offset{};
  int32_t flareKind = 0, flareBrightness = 0;
  int32_t speedFactor = 0;  // 16.16
  uint32_t flags = 0;
  int32_t startDelay = 0;
};

struct EffectDef {
  uint32_t flags = 0;
  int32_t debrisDelay = 0;
  int32_t debrisSpeed = 0;  // 16.16
  std::vector<SubEffectDef> subs;  // empty: the row shows nothing
};

struct EffectTables {
  std::array<EffectDef, kEffectRows> rows;
  std::array<int32_t, kBodyEffectRows> bodies{};      // body ids 0..999
  std::array<int32_t, kBodyEffectRows> highBodies{};  // 10000..10999
};

// The parsers (NUL-ended text). Each empties its part of the tables first.
void ParseEffectDefinitions(const char* text, EffectTables& tables);
void ParseBodyEffects(const char* text, EffectTables& tables);
// The body's effect entry: -1 not listed (or outside both ranges).
int32_t BodyEffectOf(const EffectTables& tables, int32_t body);
EffectTables& ProgramEffectTables();

// "types\<name>" (packed first when the engine's run flags ask for packed
// resources) into the program's tables; 0 when the file cannot be had.
int LoadEffectDefinitions(const char* name);
int LoadBodyEffectDefinitions(const char* name);

// One running sub-effect: its instance or light (null until made, and again
// once it goes, whoever frees it), and 0 waiting for its start, 1 running,
// 2 finished; one running without its instance has finished too. Its row
// is kept as it was when the effect began, beside what every frame reads
// with it.
struct SubEffectState {
  InstRef inst;
  int32_t state = 0;
  SubEffectDef def;
};

// What finding an owner's effect reads comes first.
struct EffectInstance {
  SpaceObject* owner = nullptr;
  EffectInstance* nextOfOwner = nullptr;  // the owner's next effect, in the order they began
  int32_t key = 0, key2 = 0;
  int32_t start = 0;  // game time
  int32_t row = -1;
  size_t listIndex = 0;              // its place in the effect list
  std::vector<SubEffectState> subs;  // the row's sub-effects
  Vec3 offset{};
  foundation::Matrix3 rotation{};
  foundation::Matrix3 rotation2{};
};

// A particle emitter following one object (key 0 or its engine jet's
// number). Links are only made with their emitter.
struct ParticleLink {
  SpaceObject* owner = nullptr;
  ParticleLink* nextOfOwner = nullptr;  // the owner's next link, in the order they began
  int32_t key = 0;
  size_t listIndex = 0;  // its place in the link list
  b3d::B3DEmitter emitter{};
  std::vector<b3d::EmitterState> states;
};

struct DebrisNode {
  int32_t start = 0, end = 0;
  InstRef inst;
  int32_t state = 2;  // 1 waiting, 2 active, 3 looping its cut
  int32_t flags = 2;  // 1 grows, 4 plays a cut with children
  int32_t startSize = 0, endSize = 0;
};

// The live records, for tests and the saved-game code. The effect and link
// lists keep the order records began in; a record that goes leaves a null
// behind until the list is next closed up (LiveEffects, LiveLinks, and
// every frame's update), so that an owner's death touches only its own
// records, which its chains hold.
struct EffectWorld {
  SAState* state = nullptr;
  std::vector<EffectInstance*> effects;  // in spawn order; null where one went
  std::vector<ParticleLink*> links;      // likewise
  size_t effectHoles = 0, linkHoles = 0;
  int updating = 0;  // above 0 while the update walks the effect list
  bool linksMade = false;
  std::vector<DebrisNode*> debris;
  std::vector<SpaceObject*> spentOwners;  // storage of the update's list
};
EffectWorld& Effects();
// The live effects and particle links in the order they began, closed up.
std::vector<EffectInstance*>& LiveEffects();
std::vector<ParticleLink*>& LiveLinks();
// Binds the effects to the engine state (null unbinds after freeing all).
void SA_BindEffects(SAState* state);

EffectInstance* SpawnEffect(SpaceObject* owner, int32_t key, int32_t key2, int32_t index,
                            const Vec3* offset, int32_t delay, const foundation::Matrix3* rotation);
int SpawnObjectEffect(int32_t index, int32_t key, int32_t key2, SpaceObject* owner);
EffectInstance* SpawnEffectAt(const foundation::Matrix3* rotation, int32_t index,
                              const Vec3* offset, int32_t key, int32_t key2, SpaceObject* owner);
void SpawnImpactEffect(SpaceObject* a, SpaceObject* b);
// The fly (muzzle) effect of a new shot of bullet type `bulletType` on the
// firing ship, keyed by the laser's position, at `offset` in the ship's
// frame and turned by `rotation` relative to it; nothing when the type has
// no fly effect.
void SpawnBulletEffect(int32_t bulletType, const foundation::Matrix3& rotation, SpaceObject* owner,
                       int32_t laserPos, const Vec3& offset);
// The shield flare (kShieldFlareEffect, key 2) on `target` at the part `at`
// of its instance tree that was struck (its centre, in the target's
// frame); one flare a ship, renewed by every hit.
void SpawnShieldFlare(SpaceObject* target, const b3d::B3DInst* at);
int SpawnDestructionEffect(SpaceObject* object, SpaceObject* killer);
void UpdateEngineEffects(SpaceObject* object);
void UpdateEffectInstance(EffectInstance& effect);

// A debris piece at (x, y, z) in units of the object's radius (16.16)
// from its position, turned with it; nothing for an object out of scene.
void SA_ShowRelativeExplosion(SpaceObject* object, int32_t body, int32_t x, int32_t y, int32_t z,
                              int32_t size);
int SpawnDebris(b3d::B3DScene* scene, int32_t body, int32_t x, int32_t y, int32_t z, int32_t size);
ParticleLink* AttachObjectParticles(const Vec3& offset, int32_t key, int32_t type, SpaceObject* owner);
void PlayImpactSound(SpaceObject* a, SpaceObject* b);
void PlayExplosionSound(SpaceObject* object);
void FreeDebrisInScene(const b3d::B3DScene* scene);
void FreeParticleLinks();
void FreeEffectsOfOwner(SpaceObject* owner);

// The "EXPL" chunk of the debris pieces.
int SaveExplChunk(foundation::ByteWriter& out);
int LoadExplChunk(foundation::ByteReader& in);

// 1 when an instance of the scene's own list (the tops of its trees) lies
// closer to `point` than `distance` world units, else 0.
int IsPointNearSceneInstance(const Vec3& point, const b3d::B3DScene* scene, int32_t distance);

// The effects' frame, loading and freeing, as the game shell calls them.
void FreeAllEffects();
void FreeDebrisList();
void FreeEffectInstances();
int LoadEffects();
void UpdateEffects();

}  // namespace space
