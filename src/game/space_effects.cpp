/*
 * Fills the space engine's combat hooks with small adapters that forward hits, deaths and bullet
 * effects to the space effects code. It also answers whether an impact sound still plays by asking
 * the world's sound table. The world itself serves as context, so it must outlive the hooks.
 */
#include "game/space_effects.h"

#include <algorithm>
#include <array>

#include "shell/sfx.h"
#include "space/effects/effects.h"

namespace game {

void ConnectSpaceEffects(GameWorld& w) {
  // The sound an impact plays only once at a time.
  w.space.sounds.isPlaying = [](void* context, int32_t id) {
    // The sound table is looked up at each call, so the hook may be set before the table exists;
    // until then the answer is no.
    const auto* world = static_cast<GameWorld*>(context);
    return world->sfx != nullptr && shell::SFX_FindSample(*world->sfx, id) != 0;
  };
  space::CombatHooks& combat = w.space.combat;
  combat.context = &w;
  // Hooks another part of the game set already stay.
  if (combat.destruction == nullptr)
    combat.destruction = [](void*, space::SpaceObject* o, space::SpaceObject* killer) {
      space::SpawnDestructionEffect(o, killer);
    };
  if (combat.explosionSound == nullptr)
    combat.explosionSound = [](void*, space::SpaceObject* o) { space::PlayExplosionSound(o); };
  if (combat.impact == nullptr)
    combat.impact = [](void*, space::SpaceObject* target, space::SpaceObject* source) {
      // The hook passes the target first, the effect takes the source first; an impact without a
      // source shows nothing.
      if (source != nullptr) space::SpawnImpactEffect(source, target);
    };
  if (combat.shieldHit == nullptr)
    combat.shieldHit = [](void*, space::SpaceObject* target, b3d::B3DInst* at) {
      space::SpawnShieldFlare(target, at);
    };
  if (combat.flyEffect == nullptr)
    combat.flyEffect = [](void*, int32_t bulletType, const std::array<int32_t, 9>& rotation,
                          space::SpaceObject* ship, int32_t laserPos,
                          const std::array<int32_t, 3>& local) {
      foundation::Matrix3 m;
      std::copy(rotation.begin(), rotation.end(), m.m);
      space::SpawnBulletEffect(bulletType, m, ship, laserPos, {local[0], local[1], local[2]});
    };
  if (combat.impactSound == nullptr)
    combat.impactSound = [](void*, space::SpaceObject* target, space::SpaceObject* source) {
      if (source != nullptr) space::PlayImpactSound(source, target);
    };
}

}  // namespace game
