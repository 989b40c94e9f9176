/*
 * Builds space objects in place from a type word. SA_InitObject resets the record, looks up its
 * type record, picks an extension and an instance plan by main type, and then sets up the
 * instance, name, pose, cut, radius and hull in that order, since later steps read what earlier
 * ones stored. Engine and body hooks are optional, so most steps check for a null instance or
 * hook. The creation functions wrap this with registration under an id, and the sector forms add
 * their own fields afterwards. SA_AllocObject checks the type before it allocates a record.
 */
#include "space/objects/space_objects.h"

#include <algorithm>

#include "b3d/b3d_engine.h"
#include "b3d/frame/inst_sounds.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "foundation/clock.h"
#include "foundation/fixed_math.h"
#include "foundation/random.h"
#include "script/value_ops.h"

namespace space {
namespace {

constexpr int32_t kOne = 0x10000;
constexpr uint32_t kAllInstBits2 = 0x40;  // set on every object's instance tree
constexpr int32_t kBulletSoundRange = 10000;
constexpr int32_t kNoTextId = 0;

// 16.16 of the fixed docking geometry of ships and gates.
constexpr int32_t Fixed(double v) { return static_cast<int32_t>(v * 65536.0); }

// Rand() x span / 32767 - half: a spin of up to +-half per axis.
int32_t RandomSpin(int32_t span, int32_t half) {
  // The product is formed in 64 bits before the division. With span 26214 and half 13107, a Rand()
  // of 0 gives -13107 and one of 32767 gives +13107.
  return static_cast<int32_t>(static_cast<int64_t>(foundation::Rand()) * span / 32767) - half;
}

// Main types 1, 2, 23, 24, 26 and 27 have no type record. For them SA_InitObject keeps rec null,
// so their switch cases must not read it.
bool HasTable(int32_t main) {
  return main != kMainSector && main != 2 && !(main >= 23 && main <= 24) && main != 26 &&
         main != kMainDebris;
}

// What step 2 of the initialisation chooses for the instance.
struct InstancePlan {
  // False just for sectors, which get an extension but no instance.
  bool instance = true;
  // Kept apart from the body number because 0 is a usable body: a ship whose record says -1 is
  // given body 0.
  bool hasBody = false;
  int32_t body = 0;
  int32_t sound = 0;
  int32_t variant = 0;
  uint32_t instBits = 0;
};

// Assigns both words instead of adding to them, so it has to run before any case that ORs in a
// flag of its own, such as the container flag of carriers. The table is indexed directly: main
// must already be checked to lie within 0 to kMainTypeCount - 1.
void SetInitialFlags(SpaceObject& o, int32_t main) {
  static constexpr uint32_t kFlags[kMainTypeCount] = {
      0x40004801, 0,     0,     0x401, 0x801, 0x100000, 0x100000, 0x20,    0x800,  0x800,
      0x4000,     0x800, 0x800, 0x800, 0x800, 0x800,    0x800,    0x20800, 0x100800, 0xc01,
      0x800,      0x401, 0x100801, 0, 0, 0, 0, 0xc01};
  o.flags = kFlags[main];
  switch (main) {
    case kMainSector:
    case kMainSun:
    case kMainPlanet:
    case kMainDock:
    case kMainFactory:
    case kMainAsteroid:
    case kMainGate:
    case kMainNebula:
    case kMainStation:
      o.flags2 = 0x80;
      break;
    default:
      break;
  }
}

void OrInstFlags2(b3d::B3DInst* inst, uint32_t bits) { b3d::B3D_InstOrFlags2(inst, bits); }

// Gives null when no text source is installed; SetName turns that into an empty name, not into
// "Unnamed Object".
const char* NameText(const SAState& state, int32_t page, int32_t id) {
  return state.texts.pageText != nullptr ? state.texts.pageText(state.texts.context, page, id)
                                         : nullptr;
}

// Copies the text at once, so the text source may reuse its buffer for the next name. The limit
// counts bytes of the string: a text of 256 is cut to 255.
void SetName(SpaceObject& o, const char* text) {
  o.name.assign(text != nullptr ? text : "");
  if (o.name.size() > kObjectNameCapacity) o.name.resize(kObjectNameCapacity);
}

}  // namespace

// The type tables are read for ships alone; the other main types get fixed values, and the wares
// share 100 across their whole range.
int32_t SA_GetTypeMaxHullValue(const SpaceTypeTables* tables, int32_t main, int32_t sub) {
  switch (main) {
    case kMainSun:
    case kMainPlanet:
    case kMainStation:
      return 10000000;
    case kMainDock:
    case kMainFactory:
      return 200000;
    case kMainShip: {
      const TypeRecord* r = GetTypeRecord(tables, main, sub);
      // A missing record or a max hull of 0 or less gives 1, so a ship never starts with an empty
      // hull.
      return r != nullptr && r->ship.maxHull > 0 ? r->ship.maxHull : 1;
    }
    case kMainBullet:
      return 1;
    case kMainLaser:
    case kMainShield:
    case kMainSpecial:
      return 100;
    case kMainMissile:
      return 45;
    case kMainAsteroid:
    case kMainGate:
      return 500000;
    default:
      return main >= kMainWareFirst && main <= kMainWareLast ? 100 : 0;
  }
}

// Reads nothing of the object but its main type and subtype, so SA_InitObject can call it halfway
// through, once these two are stored. A null object, a non-ship and a ship without a record all
// give false.
bool SA_IsCarrierClass(const SAState& state, const SpaceObject* object) {
  if (object == nullptr || object->mainType != kMainShip) return false;
  const TypeRecord* r = GetTypeRecord(state.types, kMainShip, object->subType);
  if (r == nullptr) return false;
  switch (r->gSubType) {
    case 0: case 2: case 3: case 4: case 8: case 11:
      return true;
    default:
      return false;
  }
}

// Leaves early in two cases, a main type out of range and a tabled type without a record. Both
// keep the flags at 0, so kObjectInitialised is what tells a finished object from a bare one.
void SA_InitObject(SAState& state, SpaceObject& o, int32_t main, int32_t typeWord) {
  const int32_t now = SA_GameTime(state);
  // 1. The common fields.
  o.name.clear();
  o.speed = o.desiredSpeed = 0;
  o.angles = o.rotSpeed = o.glide = Vec3{};
  o.group = -2;
  o.flags = o.flags2 = 0;
  o.mainType = static_cast<int16_t>(main);
  // The low half is read as a signed 16-bit number: 0xFFFF becomes -1 and then finds no record.
  o.subType = static_cast<int16_t>(typeWord & 0xFFFF);
  o.ext.reset();
  o.container = nullptr;
  o.pushVelocity = Vec3{};
  o.inst = nullptr;
  o.spare5 = 0;
  o.waiterEngine = o.waiterCookie = 0;
  o.eventObject = 0;
  o.viewScale = 0x4000;
  o.cutId = 0;
  o.marker = kObjectMarker;
  o.mass = foundation::Units(0);
  o.created = now;
  o.flightSpare = {};
  o.carrier = nullptr;
  o.inst2 = nullptr;
  foundation::ListInit(&o.emptyList);
  if (main < 0 || main >= kMainTypeCount) return;

  // 2. Every tabled type needs its record; one outside the table leaves a
  // bare object, whatever the main type.
  const TypeRecord* rec = nullptr;
  if (HasTable(main)) {
    rec = GetTypeRecord(state.types, main, o.subType);
    // Returns before the flags are set, so a bare object holds nothing but the common fields.
    if (rec == nullptr) return;
  }
  SetInitialFlags(o, main);
  InstancePlan plan;
  auto body = [&](int32_t id) {
    plan.hasBody = true;
    plan.body = id;
  };
  switch (main) {
    case kMainBullet: {
      auto ext = std::make_unique<BulletExt>();
      // The lifetime counts from the same clock value that is stored as the creation time.
      ext->expiry = foundation::TimeAdd(rec->bullet.lifetime, now);
      ext->createdAt = now;
      o.ext = std::move(ext);
      body(rec->body);
      plan.sound = rec->bullet.bodySound;
      break;
    }
    case kMainSector:
      o.ext = std::make_unique<ChildListExt>();
      plan.instance = false;
      break;
    case kMainSun:
      o.ext = std::make_unique<SunExt>();
      if (rec->body < 1) {
        body(kSunBodyWithoutType);
        plan.instBits = 0x104000;
      } else {
        body(rec->body);
      }
      break;
    case kMainPlanet:
      o.ext = std::make_unique<PlanetExt>();
      o.rotSpeed = TypeTurnRates(*rec);
      body(rec->body);
      plan.instBits = 0x2000000;
      break;
    case kMainDock:
    case kMainFactory: {
      auto ext = std::make_unique<StationExt>();
      ext->timeWord = now;
      // The record supplies just the z of both points. A docking point found in the body replaces
      // them entirely below.
      ext->approachPoint[2] = rec->station.approachZ;
      ext->entryPoint[2] = rec->station.entryZ;
      Vec3 point{};
      if (state.bodies.dockingPoint != nullptr &&
          state.bodies.dockingPoint(state.bodies.context, rec->body, &point)) {
        ext->entryPoint = point;
        ext->approachPoint = point;
        // The approach point lies 2.0 in 16.16 before the entry point along z: an entry z of 0
        // gives an approach z of -131072.
        ext->approachPoint[2] -= 2 * kOne;
      }
      // Docks are always containers, so both start with closed doors.
      ext->doorState = 3;
      o.ext = std::move(ext);
      body(rec->body);
      plan.sound = rec->station.bodySound;
      plan.instBits = 0x20000;
      break;
    }
    case kMainShip: {
      const ShipType& t = rec->ship;
      auto ext = std::make_unique<ShipExt>();
      ext->timeWord = now;
      // Fixed truncates toward zero: -1.1 x 65536 is -72089.6 and is stored as -72089.
      ext->entryPoint = {0, 0, Fixed(-1.1)};
      ext->approachPoint = {0, 0, Fixed(-5.0)};
      // A period of 20 gives 1000, which is also the delay until the first decision.
      const int32_t period = static_cast<int32_t>(static_cast<int64_t>(t.period) * 50);
      ext->decisionPeriod = period;
      ext->nextDecision = foundation::TimeAdd(period, now);
      ext->warpEnd = foundation::TimeAdd(900, now);
      o.ext = std::move(ext);
      // A ship becomes a container if its type has a dock bay and its class is a carrier one; the
      // other ships keep the plain ship flags.
      if (t.dockBaySize > 0 && SA_IsCarrierClass(state, &o)) o.flags |= kObjectContainer;
      body(rec->body == -1 ? 0 : rec->body);
      plan.sound = t.bodySound;
      plan.variant = t.instanceVariant;
      plan.instBits = 0x20000;
      break;
    }
    case kMainLaser: {
      auto ext = std::make_unique<LaserExt>();
      ext->readyTime = now;
      o.ext = std::move(ext);
      body(rec->body);
      break;
    }
    case kMainShield:
      o.ext = std::make_unique<ShieldExt>();
      body(rec->body);
      break;
    case kMainMissile:
      o.ext = std::make_unique<MissileExt>();
      // All missiles share this body; the one in their record is not used.
      body(27);
      plan.sound = rec->missile.bodySound;
      plan.variant = rec->missile.instanceVariant;
      break;
    case kMainAsteroid: {
      o.ext = std::make_unique<AsteroidExt>();
      // The type's rates are limits here, not the spin itself: a rate of 100 gives Random(200) -
      // 100 on that axis. A rate of 0 stays 0 without drawing a number. Doubling in 64 bits and
      // clamping keeps large rates from overflowing.
      const Vec3 steps = TypeTurnRates(*rec);
      for (int i = 0; i < 3; ++i) {
        const int32_t s = steps[static_cast<size_t>(i)];
        o.rotSpeed[static_cast<size_t>(i)] =
            s != 0 ? static_cast<int32_t>(foundation::Random(static_cast<int32_t>(
                                             std::clamp<int64_t>(2 * static_cast<int64_t>(s),
                                                                 INT32_MIN, INT32_MAX))) -
                                         static_cast<int64_t>(s))
                   : 0;
      }
      body(rec->body);
      break;
    }
    case kMainGate: {
      auto ext = std::make_unique<GateExt>();
      ext->entryPoint = {0, Fixed(-0.38), Fixed(-0.01)};
      ext->approachPoint = {0, Fixed(-0.8), Fixed(-1.0)};
      o.ext = std::move(ext);
      body(rec->body);
      break;
    }
    case kMainCamera:
      // The type record was already fetched with the subtype asked for, so the camera's name still
      // comes from that record.
      o.subType = 0;
      o.ext = std::make_unique<CameraExt>();
      body(174);
      break;
    case kMainSpecial:
      o.ext = std::make_unique<WordExt>();
      body(rec->body);
      break;
    case kMainNebula:
      o.ext = std::make_unique<WordExt>();
      // With no positive body the plan stays without one: the body hook is not called and step 7
      // skips the children.
      if (rec->body > 0) body(rec->body);
      break;
    case kMainStation:
      o.ext = std::make_unique<DockingExt>();
      body(rec->body);
      break;
    case kMainDebris:
      plan.hasBody = true;
      // For debris the subtype carries the body number, which is moved out before the subtype is
      // cleared. Subtype 500 ends as body 500 with subtype 0.
      plan.body = o.subType;
      o.subType = 0;
      break;
    default:
      if (main >= kMainWareFirst && main <= kMainWareLast) {
        o.ext = std::make_unique<WareExt>();
        body(rec->body);
      }
      break;
  }

  // 3. The instance, its body and collision model.
  int32_t lengthFactor = 0;
  int32_t bulletUnits = 0;  // a bullet instance's radius
  // Without a 3D engine, or when no instance can be had, inst stays null; the object is still
  // finished, with radius and mass 0.
  if (plan.instance && state.b3d != nullptr) o.inst = b3d::B3D_InstAlloc(*state.b3d);
  b3d::B3DInst* inst = o.inst;
  const ObjectBodyHooks& hooks = state.bodies;
  if (inst != nullptr) {
    if (plan.hasBody) {
      if (hooks.setBody != nullptr) {
        hooks.setBody(hooks.context, inst, plan.body, plan.variant);
      } else {
        // Without a body hook just the number is recorded, and the instance keeps the radius it
        // had.
        inst->bodyId = plan.body;
      }
    }
    if (main == kMainBullet) {
      const BulletType& b = rec->bullet;
      // The factors relate lengths (the beam, the flight of a tenth of a
      // second) to the radius; the model scales them back by the size.
      if (inst->radius < foundation::Units(1)) inst->radius = foundation::Units(100);
      bulletUnits = inst->radius.value();
      CollisionShape shape = CollisionShape::Cross;
      if (b.flags & 2) {
        // Speed times lifetime in milliseconds gives the beam's length, and the factor is half of
        // it over the radius in 16.16. A speed of 100000 for 1000 ms and a radius of 1000 give 50
        // x 65536 = 3276800.
        const int64_t beam = static_cast<int64_t>(b.speed) * b.lifetime / 1000;
        lengthFactor = static_cast<int32_t>(std::clamp<int64_t>(
            (beam / 2) * 65536 / bulletUnits, INT32_MIN, INT32_MAX));
      } else if (b.flags & 4) {
        lengthFactor = b.collisionFactor;
        shape = CollisionShape::Diamond;
      } else if (b.flags & 8) {
        lengthFactor = b.collisionFactor;
        shape = CollisionShape::Box;
      } else {
        // 6553 is a tenth in 16.16. A speed of 400000 and a radius of 1000 give 2621200, which
        // step 8 turns back into a radius of 39996.
        lengthFactor = static_cast<int32_t>(std::clamp<int64_t>(
            static_cast<int64_t>(b.speed) * 6553 / bulletUnits, INT32_MIN, INT32_MAX));
      }
      // The cast holds because the bullet case above stored a BulletExt.
      static_cast<BulletExt*>(o.ext.get())->lengthFactor = lengthFactor;
      if (hooks.makeCollisionModel != nullptr)
        hooks.makeCollisionModel(hooks.context, inst, shape, lengthFactor, b.halfA, b.halfB);
    } else if (main != kMainSun && main != kMainNebula && hooks.makeCollisionModel != nullptr) {
      hooks.makeCollisionModel(hooks.context, inst, CollisionShape::Box, 0, 0, 0);
    }
    b3d::B3D_InstOrFlags(inst, plan.instBits);
    // 4. The body's sound.
    if (plan.sound != 0 && hooks.setBodySound != nullptr)
      hooks.setBodySound(hooks.context, inst, plan.sound,
                         main == kMainBullet ? kBulletSoundRange : 0);
  }

  // 5. The name.
  const int32_t textId = rec != nullptr ? rec->textId : kNoTextId;
  if (main == kMainSector) {
    SetName(o, NameText(state, 35, kSectorNameText));
  } else if (textId >= 1) {
    // Text ids below 1000 are looked up on page 35 and higher ones on page 17: id 16 becomes page
    // 35, id 1601 page 17.
    SetName(o, NameText(state, textId < 1000 ? 35 : 17, textId));
  } else {
    SetName(o, main == kMainSun ? "SUN" : "Unnamed Object");
  }

  // 6. The pose.
  if (inst != nullptr) {
    inst->position = foundation::Vector3{};
    foundation::MatrixIdentity(inst->rotation);
    inst->parent = nullptr;
  }

  // 7. Per type again: lights, cuts, spins.
  bool hasCut = false;
  // Notes the cut without building it. The building waits until the switch is done, so the hook
  // sees the object with its type's lights, turrets and spins in place.
  auto cut = [&](int32_t id) {
    o.cutId = id;
    hasCut = true;
  };
  switch (main) {
    case kMainSun:
      if (state.b3d != nullptr) {
        b3d::B3DLight* light = b3d::B3D_LightAlloc(*state.b3d);
        if (light != nullptr) {
          light->flags |= 0x20000000 | 0x800000 | 0x20000;
          light->flareKind = rec->sun.lensFlareId;
          light->shadowRange = foundation::Fixed::Raw(2 * kOne);
          // Copies the pose that step 6 has just reset, so the light starts at the instance's
          // origin and orientation.
          if (inst != nullptr) {
            light->position = inst->position;
            light->rotation = inst->rotation;
          }
        }
        // Stored even when the allocation failed, so the light of a sun's extension may be null.
        static_cast<SunExt*>(o.ext.get())->light = light;
      }
      cut(rec->sun.cut);
      break;
    case kMainPlanet:
      cut(rec->planet.cut);
      // The flag went onto the instance itself in step 3; this walk carries it to the instances
      // below it as well.
      b3d::B3D_InstTreeForEach(inst, [](b3d::B3DInst* i, uint32_t bits) { b3d::B3D_InstOrFlags(i, bits); },
                               0x2000000);
      break;
    case kMainDock:
    case kMainFactory:
      cut(rec->station.cut);
      break;
    case kMainShip: {
      cut(rec->ship.cut);
      auto* ext = static_cast<ShipExt*>(o.ext.get());
      for (int32_t c = 0; c < rec->ship.cockpitCount; ++c) {
        const int32_t t = rec->ship.cockpits[static_cast<size_t>(c)].turret;
        // Cockpits whose turret number is out of range are passed over. If two name the same
        // turret, the later one replaces the whole state of the earlier.
        if (t < 0 || t >= kMaxTurrets) continue;
        TurretState& turret = ext->turrets[static_cast<size_t>(t)];
        turret = TurretState{};
        turret.holdTime = now;
        // The identity matrix stands when no hook supplies the cockpit's own frame.
        turret.cockpitRot = {kOne, 0, 0, 0, kOne, 0, 0, 0, kOne};
        if (hooks.cockpitLocalFrame != nullptr)
          hooks.cockpitLocalFrame(hooks.context, &o, c, &turret.cockpitPos, &turret.cockpitRot);
      }
      break;
    }
    case kMainLaser:
    case kMainShield:
    case kMainMissile:
      o.rotSpeed = {RandomSpin(26214, 13107), RandomSpin(26214, 13107), RandomSpin(13107, 6553)};
      break;
    case kMainAsteroid:
    case kMainGate:
    case kMainSpecial:
    case kMainNebula:
    case kMainStation:
      cut(main == kMainNebula ? rec->nebula.cut : rec->cutOnly.cut);
      if (main == kMainSpecial && (o.subType == 3 || o.subType == 4 || o.subType == 28))
        o.rotSpeed = {RandomSpin(52428, 26214), RandomSpin(52428, 26214), RandomSpin(26214, 13107)};
      if (main == kMainNebula && plan.hasBody && inst != nullptr) {
        // Visits the direct children, not their descendants. The cast relies on the list node
        // lying at the very start of a B3DInst.
        for (foundation::ListNode* n = inst->children.head(); !foundation::ListHead::isEnd(n);
             n = n->next)
          b3d::B3D_InstOrFlags(reinterpret_cast<b3d::B3DInst*>(n), 0x40000);
      }
      break;
    default:
      if (main >= kMainWareFirst && main <= kMainWareLast)
        o.rotSpeed = {RandomSpin(26214, 13107), RandomSpin(26214, 13107), RandomSpin(13107, 6553)};
      break;
  }
  // When the cut cannot be built the object goes on without one, and anything with a docking
  // extension gets door state 3.
  if (hasCut && hooks.buildCutInstances != nullptr && !hooks.buildCutInstances(hooks.context, &o)) {
    o.cutId = 0;
    if (auto* docking = ExtAs<DockingExt>(&o)) docking->doorState = 3;
  }

  // 8. The radius.
  if (inst == nullptr) {
    o.radius = foundation::Units(0);
  } else if (main == kMainPlanet) {
    o.radius = inst->radius;
  } else if (main == kMainSun) {
    if (rec->body < 1) inst->radius = kSunRadiusWithoutBody;
    o.radius = inst->radius;
  } else if (main == kMainBullet) {
    // The largest of the three factors decides, so the radius covers the bullet's longest extent.
    // If all are 0, the plain instance radius is kept.
    const int32_t m = std::max({lengthFactor, rec->bullet.halfA, rec->bullet.halfB});
    o.radius = m == 0 ? foundation::Units(bulletUnits)
                      : foundation::Units(bulletUnits) * foundation::Fixed::Raw(m);
  } else {
    o.radius = hooks.totalSize != nullptr ? hooks.totalSize(hooks.context, inst) : inst->radius;
  }
  if (inst != nullptr) {
    // A beam's instance is given a radius of 10000 while the object keeps the computed one, so the
    // two differ on purpose for beams.
    const bool beam = main == kMainBullet && (rec->bullet.flags & 2) != 0;
    if (hooks.setObjectRadius != nullptr)
      hooks.setObjectRadius(hooks.context, inst, beam ? foundation::Units(10000) : o.radius);
    // A beam is heard from the point of its length nearest the listener.
    if (beam) inst->flags3 |= b3d::kSoundOnAxis;
  }
  o.mass = o.radius;

  // 9, 10. Hull, and the marks of a finished object.
  o.hull = (o.flags & kObjectNoHull) != 0 ? 0 : SA_GetTypeMaxHullValue(state.types, main, o.subType);
  o.waiterEngine = o.waiterCookie = 0;
  o.eventObject = 0;
  // Runs after the cut is built, so instances which that hook hangs below this one are marked too.
  b3d::B3D_InstTreeForEach(inst, [](b3d::B3DInst* i, uint32_t bits) { OrInstFlags2(i, bits); },
                           kAllInstBits2);
  o.flags |= kObjectInitialised | kObjectCreated;
}

SpaceObject* SA_CreateObject(SAState& state, SpaceObject& object, int32_t typeWord) {
  // Set here because SA_InitObject does not touch the result. The main type is the signed upper
  // half of the type word, and the object is registered even if it comes out bare.
  object.result = script::MakeUndefined();
  SA_InitObject(state, object, static_cast<int16_t>(static_cast<uint32_t>(typeWord) >> 16),
                typeWord);
  SA_RegisterObject(state, object);
  return &object;
}

SpaceObject* SA_CreateObjectWithID(SAState& state, SpaceObject& object, int32_t typeWord,
                                   int32_t id) {
  object.result = script::MakeUndefined();
  SA_InitObject(state, object, static_cast<int16_t>(static_cast<uint32_t>(typeWord) >> 16),
                typeWord);
  SA_RegisterObjectWithID(state, object, id);
  return &object;
}

namespace {
// Needed in both sector forms, as SA_InitObject knows nothing of the fields a SectorObject adds.
void InitSectorFields(SectorObject& sector) {
  sector.spaceScene = sector.galaxyScene = sector.dustScene = nullptr;
  sector.ambient = {68, 68, 136};
  sector.spaceFlags = 0;
}
}  // namespace

SectorObject* SA_CreateSector(SAState& state, SectorObject& sector, int32_t typeWord) {
  SA_CreateObject(state, sector, typeWord);
  InitSectorFields(sector);
  // Must follow InitSectorFields, which clears the flags. The WithID form has no such step: there
  // a sector of subtype 0 keeps flags 0.
  if (sector.subType == 0 || sector.subType == 4) sector.spaceFlags = 2;
  return &sector;
}

SectorObject* SA_CreateSectorWithID(SAState& state, SectorObject& sector, int32_t typeWord,
                                    int32_t id) {
  SA_CreateObjectWithID(state, sector, typeWord, id);
  InitSectorFields(sector);
  return &sector;
}

// Sectors need the larger record, since the sector functions write fields that a plain SpaceObject
// lacks. The caller receives a raw pointer to an uninitialised object.
SpaceObject* NewObjectRecord(int32_t main) {
  if (main == kMainSector) return new SectorObject;
  return new SpaceObject;
}

int32_t SA_AllocObject(SAState& state, int32_t main, int32_t sub) {
  if (main < 0 || main >= kMainTypeCount) return 0;
  // Sectors branch off before the subtype check because they have no table, so any subtype is
  // accepted for them.
  if (main == kMainSector) {
    auto* sector = new SectorObject;
    SA_CreateSector(state, *sector, TypeWord(main, sub));
    return sector->id;
  }
  // Checked before the allocation, so a refusal makes no record and uses up no id.
  if (sub < 0 || sub >= TypeCount(state.types, main)) return 0;
  SpaceObject* object = NewObjectRecord(main);
  SA_CreateObject(state, *object, TypeWord(main, sub));
  return object->id;
}

}  // namespace space
