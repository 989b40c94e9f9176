/*
 * Turns a hit into lost shield charge and hull, and into what the player sees, hears and feels of
 * it. SA_ApplyDamage lets the target's shields take the shield damage first, in child-list order,
 * sends what is left on to the hull, and then passes the total to the cockpit shake and the impact
 * effects. SA_ReportPlayerHit instead stores a shield charge its caller has already worked out and
 * runs similar effects without touching the hull. The effects go out through the hooks in
 * state.combat, each tested for null before use.
 */
#include <algorithm>

#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "foundation/fixed_math.h"
#include "foundation/random.h"
#include "space/combat/combat.h"
#include "space/combat/weapons.h"
#include "space/objects/containers.h"
#include "space/objects/object_queries.h"
#include "space/objects/space_objects.h"
#include "space/record/type_tables.h"

namespace space {
namespace {

using foundation::ListHead;
using foundation::ListNode;

constexpr uint32_t kInstHidden = 0x100000;
// The view-mode bit of a cockpit that looks out from inside its ship.
constexpr int32_t kCockpitInteriorView = 0x1;

bool HasHull(const SpaceObject* o) { return (o->flags & kObjectNoHull) == 0; }

bool IsPassingShot(const SAState& state, const SpaceObject* source) {
  if (source == nullptr || source->mainType != kMainBullet) return false;
  const TypeRecord* r = TypeRecordOf(state, source);
  return r != nullptr && (r->bullet.flags & kBulletPassesShields) != 0;
}

// SA_ShakeLevel can give 0, but this raises the level to kMinShake, so even a hit with no energy
// shakes the cockpit a little. The energy is capped while still 64 bits wide, so the cast cannot
// overflow.
void Shake(SAState& state, SpaceObject* target, int64_t energy) {
  const int32_t level = std::clamp(
      SA_ShakeLevel(static_cast<int32_t>(std::min<int64_t>(energy, kMaxShakeEnergy)), target->mass.value()),
      kMinShake, kMaxShake);
  StartCockpitHitShake(state.cockpit, target, level);
}

// Seen from inside the player's own ship, a shot's flash on that ship
// would stand in front of the view; a carrier's cockpit sits far enough
// from its hull to show it.
bool InsidePlayerShip(const SAState& state, const SpaceObject* target, const SpaceObject* source) {
  if (source == nullptr || source->mainType != kMainBullet || target != state.playerObject ||
      SA_IsCarrierClass(state, target))
    return false;
  CockpitView view;
  return FindCockpit(state.cockpit, &view) && view.ship == target &&
         (view.viewMode & kCockpitInteriorView) != 0;
}

// The impact's flash (not shown from inside the player's ship when
// `interior` asks for that test) and its sound.
void ShowImpact(SAState& state, SpaceObject* target, SpaceObject* source, bool interior) {
  if (target->inst == nullptr || (target->inst->flags & kInstHidden) != 0 || !HasHull(target))
    return;
  const CombatHooks& h = state.combat;
  if (h.impact != nullptr && !(interior && InsidePlayerShip(state, target, source)))
    h.impact(h.context, target, source);
  if (SA_IsAudible(state, target) != 0 && h.impactSound != nullptr)
    h.impactSound(h.context, target, source);
}

}  // namespace

// Energy as a percentage of mass, capped at kMaxShake: energy 30 on mass 1000 gives 3. Negative
// energy counts as 0, and a mass below 1 as 1 so the division stays defined.
int32_t SA_ShakeLevel(int32_t energy, int32_t mass) {
  const int64_t level = int64_t{std::max(energy, 0)} * 100 / std::max(mass, 1);
  return static_cast<int32_t>(std::min<int64_t>(level, kMaxShake));
}

void SA_ApplyDamage(SAState& state, SpaceObject* target, SpaceObject* source,
                    int32_t shieldDamage, int32_t hullDamage) {
  if (target == nullptr || (target->flags & kObjectDead) != 0) return;
  const int64_t a = std::max(shieldDamage, 0);
  int64_t rest = a, absorbed = 0;
  if (SA_IsContainer(target) && (target->flags & kObjectShieldZero) == 0 && rest > 0) {
    ListHead* children = ChildrenOf(target);
    for (ListNode* n = children != nullptr ? children->head() : nullptr;
         n != nullptr && !ListHead::isEnd(n) && rest > 0; n = n->next) {
      SpaceObject* shield = ObjectOfNode(n);
      auto* ext = shield->mainType == kMainShield ? ExtAs<ShieldExt>(shield) : nullptr;
      const TypeRecord* r = TypeRecordOf(state, shield);
      // A shield type without capacity holds nothing, whatever its charge.
      if (ext == nullptr || ext->charge <= 0 || r == nullptr || r->shield.energyMax <= 0) continue;
      const int64_t capacity = r->shield.energyMax;
      // Charge is a 16.16 fraction of the capacity, so the damage is turned into the same
      // fraction. With capacity 1000 and 250 to absorb, need is 16384; a half-full shield (32768)
      // keeps 16384 and the hit ends here.
      const int64_t need = (rest << 16) / capacity;
      if (ext->charge > need) {
        ext->charge -= static_cast<int32_t>(need);
        absorbed += rest;
        rest = 0;
        break;
      }
      // This shield cannot hold the hit: it gives up what its charge is worth, is emptied, and the
      // remainder goes on to the next shield in the list.
      const int64_t held = SA_ChargeOf(static_cast<int32_t>(capacity), ext->charge);
      rest = std::max<int64_t>(rest - held, 0);
      absorbed += held;
      ext->charge = 0;
    }
  }
  const int32_t main = target->mainType;
  if (absorbed > 0 && target->inst != nullptr &&
      (main == kMainDock || main == kMainFactory || main == kMainShip) &&
      state.combat.shieldHit != nullptr) {
    // On the part of the tree that the model tests found struck; without
    // one, on the whole instance.
    b3d::B3DInst* at = target->inst->contactPartner;
    if (at == nullptr || b3d::B3D_InstTreeContains(target->inst, at) == 0) at = target->inst;
    state.combat.shieldHit(state.combat.context, target, at);
  }
  const bool passes = IsPassingShot(state, source);
  // With no shield damage (a is 0) nothing counts as absorbed, so a hit that carries hull damage
  // alone still reaches the hull.
  const bool allAbsorbed = a > 0 && rest == 0;
  if (!allAbsorbed || passes) {
    int64_t loss = 0;
    // A negative hull damage means the hull takes whatever shield damage got through.
    if (hullDamage < 0) {
      loss = rest;
    } else if (hullDamage > 0) {
      // Hull damage shrinks with the share the shields stopped: 40 with 25 of 100 left over gives
      // 10. Passing shots do full hull damage.
      loss = !passes && absorbed > 0 && a > 0 ? int64_t{hullDamage} * rest / a : hullDamage;
    }
    if (loss > 0) {
      const int64_t taken = loss * (96 + foundation::Random(5)) / 100;
      SA_ReduceHull(target, Sat32(taken));
      absorbed += taken;
    }
  }
  if (target == state.playerObject) Shake(state, target, absorbed);
  ShowImpact(state, target, source, true);
}

void SA_ReportPlayerHit(SAState& state, SpaceObject* source, SpaceObject* shield, int32_t charge,
                        int32_t amount) {
  auto* ext = shield != nullptr && shield->mainType == kMainShield ? ExtAs<ShieldExt>(shield)
                                                                     : nullptr;
  if (ext == nullptr) return;
  // Stored before the carrier is looked at, so the shield is brought up to date even if its
  // carrier is dead or absent.
  ext->charge = charge;
  SpaceObject* carrier = shield->container;
  if (carrier == nullptr || (carrier->flags & kObjectDead) != 0) return;
  if (carrier == state.playerObject)
    StartCockpitHitShake(state.cockpit, carrier,
                         SA_ShakeLevel(std::min(amount, kMaxShakeEnergy), carrier->mass.value()));
  ShowImpact(state, carrier, source, false);
}

}  // namespace space
