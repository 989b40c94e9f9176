#pragma once
// Combat: what a hit does (shields, then hull, the cockpit shake, the
// impact), how objects die, the per-frame contact pass of a sector with
// its script callbacks, and the firing of lasers and missiles.
//
// Every callback a script gets here runs at once and may free any object,
// the partner or the sector included. While a sector is stepped freeing
// only marks dead, so records stay valid; the routines below re-check the
// dead mark after every callback and never act on a dead object.

#include <cstdint>

#include "space/space_state.h"

namespace space {

// Kill causes the engine passes to "KilledBy" and SA_KillObjectByCause.
inline constexpr int32_t kCauseBullet = 2;
inline constexpr int32_t kCauseCollision = 3;
inline constexpr int32_t kCauseMissile = 5;

// Bullet type flags.
inline constexpr int32_t kBulletBeam = 0x2;
inline constexpr int32_t kBulletRay = 0x4;
inline constexpr int32_t kBulletGrowing = 0x8;
inline constexpr int32_t kBulletPassesShields = 0x20;
inline constexpr int32_t kBulletAmmunition = 0x40;

// Flags the contact pass writes or reads: those of the record in
// record/space_object.h, and these.
inline constexpr uint32_t kTouching = 0x1;
inline constexpr uint32_t kTouchConfirmed = 0x2;
inline constexpr uint32_t kHitByCountedShot = 0x40;
inline constexpr uint32_t kNotPushed = 0x80;
inline constexpr uint32_t kCountedShot = 0x100;
inline constexpr uint32_t kContactsInQuietSector = 0x400;
inline constexpr uint32_t kShotCounted = 0x800;

// Largest hit energy the cockpit shake is measured by, and the shake's
// range.
inline constexpr int32_t kMaxShakeEnergy = 50'000;
inline constexpr int32_t kMinShake = 5;
inline constexpr int32_t kMaxShake = 100;

// --- Damage and kills ----------------------------------------------------

// Deals `shieldDamage` to T's installed shields in child-list order and
// what passes (or `hullDamage`, scaled by what passed) to its hull at 96 to
// 100 %; hull damage -1 means whatever the shields left. Shakes the
// player's cockpit and shows the impact. `source` (may be null) is the
// shot or the object that struck. Negative shield damage counts as 0.
void SA_ApplyDamage(SAState& state, SpaceObject* target, SpaceObject* source,
                    int32_t shieldDamage, int32_t hullDamage);
// Sets an installed shield's charge and reports the hit on its carrier
// (shake, impact) without hull damage.
void SA_ReportPlayerHit(SAState& state, SpaceObject* source, SpaceObject* shield, int32_t charge,
                        int32_t amount);
// The shake level of a hit of `energy` on an object of `mass`, before the
// lower bound (`SA_ApplyDamage` raises it to kMinShake).
int32_t SA_ShakeLevel(int32_t energy, int32_t mass);

// --- Contacts -------------------------------------------------------------

// The pass: contacts between the objects of a sector.
void SA_DetectSectorContacts(SAState& state, SpaceObject* sector);
// This one meets
// every pair of the sector's children in turn, without the broad phase
// that finds the pairs within reach: the reference the tests hold the pass
// to.
void SA_DetectSectorContactsEveryPair(SAState& state, SpaceObject* sector);
// The object a beam hits first (the beam's own group spared), or null.
SpaceObject* SA_CheckObjectCollision(SAState& state, SpaceObject* beam);
// Resolves the contact of a and b: catching, damage, the push exchange and
// the scripts' notices. Either may be dead afterwards.
void SA_ResolveContact(SAState& state, SpaceObject* a, SpaceObject* b);
// Stores where the bullet struck, as angles in the struck object's frame,
// in the struck instance's contact results.
void SA_RecordHitDirection(SpaceObject* bullet, SpaceObject* struck);
// 1 when a ship waiting to launch from `container` blocks its hangar (and
// for objects without a child list), else 0.
int32_t SA_CheckDockingBlocked(const SAState& state, const SpaceObject* container);

// --- Firing -----------------------------------------------------------------

inline constexpr int32_t kFireNothing = 11;
inline constexpr int32_t kFireFired = 12;
// Flags of SA_FireLasers.
inline constexpr int32_t kFireAim = 0x1;
inline constexpr int32_t kFireCounted = 0x2;
inline constexpr int32_t kFireNoCone = 0x4;
inline constexpr int32_t kFireTraceNow = 0x8;

// Fires the ready lasers of turret `t` of `ship` (at `target`, or along
// the turret's aim); 12 when at least one fired or a beam was kept alive,
// else 11.
int32_t SA_FireLasers(SAState& state, SpaceObject* ship, SpaceObject* target, int32_t t,
                      int32_t flags);
// Launches a missile of subtype `sub` from `shooter` at `target` (`rear`:
// backwards). Null when the subtype is not in the table or no object can
// be made.
SpaceObject* SA_LaunchMissile(SAState& state, SpaceObject* shooter, SpaceObject* target,
                              bool rear, int32_t sub, int32_t flags);
// Rebuild a beam or a ray from its gun; nothing for other bullets.
void SA_UpdateBeamBullet(const SAState& state, SpaceObject* bullet);
void SA_UpdateRayBullet(const SAState& state, SpaceObject* bullet);

}  // namespace space
