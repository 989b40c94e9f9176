#pragma once
// Space objects: one record for everything in the universe, a main type
// that picks its type table and its extension, and the extensions by main
// type. An object lives in exactly one list: the engine's free objects or
// its container's child list, linked through `node`.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/list.h"
#include "foundation/record_pool.h"
#include "foundation/units.h"
#include "script/value.h"
#include "space/record/inst_ref.h"

namespace b3d {
struct B3DInst;
struct B3DScene;
}  // namespace b3d

namespace space {

// Main types, as stored in saved games and passed by scripts in the type
// word main << 16 | sub.
enum MainType : int16_t {
  kMainBullet = 0,
  kMainSector = 1,
  kMainSun = 3,
  kMainPlanet = 4,
  kMainDock = 5,
  kMainFactory = 6,
  kMainShip = 7,
  kMainLaser = 8,
  kMainShield = 9,
  kMainMissile = 10,
  kMainWareFirst = 11,
  kMainWareLast = 16,
  kMainAsteroid = 17,
  kMainGate = 18,
  kMainCamera = 19,
  kMainSpecial = 20,
  kMainNebula = 21,
  kMainStation = 22,
  kMainCockpit = 25,
  kMainDebris = 27,
};
inline constexpr int kMainTypeCount = 28;
inline constexpr int32_t kMainTypeSector = kMainSector;

// Object flags the engine sets or tests; scripts may set others.
inline constexpr uint32_t kObjectPlayer = 0x2;
inline constexpr uint32_t kObjectCreated = 0x4;
inline constexpr uint32_t kObjectLaunchFromHangar = 0x80;
// Created under a given id; such an object also turns freely at its
// rotation speed and is left out of the sector step.
inline constexpr uint32_t kObjectGivenId = 0x200;
inline constexpr uint32_t kObjectReportCollision = 0x1000;
inline constexpr uint32_t kObjectPlayerControl = 0x40000;
inline constexpr uint32_t kObjectAutopilot = 0x80000;
inline constexpr uint32_t kObjectContainer = 0x100000;
inline constexpr uint32_t kObjectOnCarrier = 0x800000;
inline constexpr uint32_t kObjectGuidedMissile = 0x1000000;
inline constexpr uint32_t kObjectDead = 0x8000000;
inline constexpr uint32_t kObjectShieldZero = 0x20000000;
inline constexpr uint32_t kObjectNoHull = 0x40000000;
inline constexpr uint32_t kObjectInitialised = 0x80000000;
// Flags the contact pass writes or reads, and the ships' steering with it.
inline constexpr uint32_t kObjectDanger = 0x1000;
inline constexpr uint32_t kObjectHasObstacles = 0x2000;
inline constexpr uint32_t kObjectDiesOnContact = 0x20000;
inline constexpr uint32_t kObjectBeamTraced = 0x200000;
inline constexpr uint32_t kObjectNearEntrance = 0x400000;
inline constexpr uint32_t kObjectWarping = 0x400;
inline constexpr uint32_t kObjectFired = 0x10000;
inline constexpr uint16_t kObjectMarker = 0xCAFE;

using Vec3 = std::array<int32_t, 3>;
using Mat3 = std::array<int32_t, 9>;  // 16.16, row-major

struct SpaceObject;
struct EffectInstance;
struct ParticleLink;

// A reference from one record to an object, which the object knows of: an
// object keeps the list of every reference that names it, so that its
// death clears exactly those (SA_ForgetObject) instead of searching the
// universe for them. Reads as the plain pointer; assigning links it into
// the named object's list and out of the previous one's.
class ObjectRef {
 public:
  enum class Kind : uint8_t {
    Plain,
    Shooter,  // kept when the object only moves (SA_ForgetObject)
    Carrier,  // clearing it also takes the holder off its carrier
  };
  ObjectRef() = default;
  explicit ObjectRef(Kind kind) : kind_(kind) {}
  ObjectRef(const ObjectRef& other) : kind_(other.kind_) { link(other.target_); }
  ObjectRef& operator=(const ObjectRef& other) {
    set(other.target_);
    return *this;
  }
  ObjectRef& operator=(SpaceObject* target) {
    set(target);
    return *this;
  }
  ~ObjectRef() { unlink(); }

  operator SpaceObject*() const { return target_; }
  SpaceObject* operator->() const { return target_; }
  SpaceObject* get() const { return target_; }
  Kind kind() const { return kind_; }
  ObjectRef* nextReferrer() const { return next_; }
  // Clears the reference because its object goes away or moves off: a
  // carrier's rider also leaves it and drops its mount (the carrier's).
  inline void forget();

 protected:
  void set(SpaceObject* target) {
    if (target == target_) return;
    unlink();
    link(target);
  }
  void link(SpaceObject* target);
  void unlink();

 private:
  SpaceObject* target_ = nullptr;
  ObjectRef* prev_ = nullptr;
  ObjectRef* next_ = nullptr;
  Kind kind_ = Kind::Plain;
};

// A bullet's or missile's shooter.
class ShooterRef : public ObjectRef {
 public:
  ShooterRef() : ObjectRef(Kind::Shooter) {}
  using ObjectRef::operator=;
};

// An object's carrier, which knows the object that holds it.
class CarrierRef : public ObjectRef {
 public:
  explicit CarrierRef(SpaceObject* holder) : ObjectRef(Kind::Carrier), holder_(holder) {}
  CarrierRef(const CarrierRef&) = delete;
  CarrierRef& operator=(const CarrierRef&) = delete;
  using ObjectRef::operator=;
  SpaceObject* holder() const { return holder_; }

 private:
  SpaceObject* holder_;
};

// Every extension says which of the kinds below it is (its own and those
// it derives from), so that ExtAs needs no run-time type search.
// Extensions, like the objects, lie in the record pool.
struct ObjectExtension : foundation::PooledRecord {
  virtual ~ObjectExtension() = default;
  uint32_t kinds = 0;
};

// Every extension of a container starts with its child list.
struct ChildListExt : ObjectExtension {
  static constexpr uint32_t kKind = 1u << 0;
  ChildListExt() {
    kinds |= kKind;
    foundation::ListInit(&children);
  }
  ChildListExt(const ChildListExt&) = delete;
  ChildListExt& operator=(const ChildListExt&) = delete;
  foundation::ListHead children;
};

// The part that docks, factories, ships, gates and stations share: the
// place where others dock (units of the radius, 16.16) and its doors.
struct DockingExt : ChildListExt {
  static constexpr uint32_t kKind = 1u << 1;
  DockingExt() { kinds |= kKind; }
  int32_t timeWord = 0;  // creation time, then the hangar hold time
  Vec3 entryPoint{};
  Vec3 approachPoint{};
  int32_t guideRow = 0;       // ships: two words of their own
  int32_t guideNextTime = 0;
  int32_t doorState = 0;
};

struct BulletExt : ObjectExtension {
  static constexpr uint32_t kKind = 1u << 2;
  BulletExt() { kinds |= kKind; }
  int32_t expiry = 0;
  ShooterRef shooter;
  int32_t createdAt = 0;
  InstRef light;
  Vec3 gunOffset{};
  Mat3 firedRotation{};
  Vec3 aim{};
  Vec3 spread{};
  ObjectRef laser;
  int32_t hitFlags = 0;
  int32_t lengthFactor = 0;  // 16.16
  ObjectRef hitObject;
  // A beam's position at its last step (its per-frame velocity).
  std::array<int32_t, 3> further{};
};

struct SunExt : ObjectExtension {
  static constexpr uint32_t kKind = 1u << 3;
  SunExt() { kinds |= kKind; }
  InstRef light;  // a light is an instance record
};

struct PlanetExt : ObjectExtension {
  static constexpr uint32_t kKind = 1u << 4;
  PlanetExt() { kinds |= kKind; }
  uint32_t friendMask = 0, enemyMask = 0;
  InstRef light;
};

// Docks (5) and factories (6).
struct StationExt : DockingExt {
  static constexpr uint32_t kKind = 1u << 5;
  StationExt() { kinds |= kKind; }
  uint32_t friendMask = 0, enemyMask = 0;
  int32_t wareId = 0;
  int32_t enemyOf = 0;
};

struct TurretState {
  std::array<int32_t, 4> state{};  // current a, b and target a, b
  Vec3 cockpitPos{};
  // A turret no cockpit sits in rests along the ship's own axes.
  Mat3 cockpitRot{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000};
  int32_t holdTime = 0;
  int32_t waiterEngine = 0, waiterCookie = 0;
  int32_t time1 = 0, time2 = 0;
  ObjectRef target;
};

inline constexpr int kMaxTurrets = 10;

struct alignas(64) ShipExt : DockingExt {
  static constexpr uint32_t kKind = 1u << 6;
  ShipExt() { kinds |= kKind; }
  // What every frame's walks read of a ship, in the extension's second
  // line (the walks ask for its first two ahead).
  int32_t obstacleCount = 0;
  int16_t courseType = 0;
  int32_t secondArg = 0;
  int32_t rudderModifier = 0;
  int32_t engineModifier = 0;
  int32_t speedLimit = -1;
  int32_t decisionPeriod = 0;
  int32_t nextDecision = 0;
  int32_t timeoutFlag = 0, timeoutEnd = 0;
  std::array<ObjectRef, 5> obstacles{};
  std::array<int32_t, 5> obstacleDistances{};
  int32_t warpEnd = 0;
  int16_t warpDirection = 0;
  uint32_t friendMask = 0, enemyMask = 0;
  int32_t enemyOf = 0;
  ObjectRef commandTarget;
  Vec3 approach{};
  Vec3 targetPoint{};
  // Nonzero: the ship is marked. The radar draws it yellow and the scanner
  // never takes it for an enemy.
  int32_t markerWord = 0;
  int32_t distanceArg = 0;
  InstRef playerLight;
  int32_t avoidShield = 0;
  int32_t rollBias = 0;
  int32_t firstStepTime = 0;
  std::array<TurretState, kMaxTurrets> turrets{};
};

struct LaserExt : ObjectExtension {
  static constexpr uint32_t kKind = 1u << 7;
  LaserExt() { kinds |= kKind; }
  int32_t count = 0;
  int32_t energy = 0x10000;  // 16.16 fraction of the type's capacity
  int16_t position = 0;
  int32_t readyTime = 0;
  ObjectRef lastBullet;
};

struct ShieldExt : ObjectExtension {
  static constexpr uint32_t kKind = 1u << 8;
  ShieldExt() { kinds |= kKind; }
  int32_t count = 0;
  int32_t charge = 0x10000;
  int32_t holdTime = 0;
};

struct MissileExt : ObjectExtension {
  static constexpr uint32_t kKind = 1u << 9;
  MissileExt() { kinds |= kKind; }
  int32_t count = 0;
  int16_t word = 0;
  int32_t launchTime = 0;
  ShooterRef shooter;
  ObjectRef target;
  std::array<int32_t, 3> further{};
};

struct WareExt : ObjectExtension {
  static constexpr uint32_t kKind = 1u << 10;
  WareExt() { kinds |= kKind; }
  int32_t count = 1;
};

struct AsteroidExt : ObjectExtension {
  static constexpr uint32_t kKind = 1u << 11;
  AsteroidExt() { kinds |= kKind; }
  int16_t spare = 0;
};

inline constexpr int kGateSlots = 7;
struct GateExt : DockingExt {
  static constexpr uint32_t kKind = 1u << 12;
  GateExt() { kinds |= kKind; }
  std::array<int32_t, kGateSlots> slotHold{};
  std::array<ObjectRef, kGateSlots> slotObject{};
};

struct CameraExt : ObjectExtension {
  static constexpr uint32_t kKind = 1u << 13;
  CameraExt() { kinds |= kKind; }
  ObjectRef defaultObject;
  ObjectRef follow;
  int32_t distance = 0;
  int32_t count = 1;
  int32_t connectMode = 0;
  InstRef camera;
};

struct WordExt : ObjectExtension {
  static constexpr uint32_t kKind = 1u << 14;
  WordExt() { kinds |= kKind; }
  int32_t word = 0;
};

// Every pass of a sector's step walks its children's records, so what
// those walks read comes first and shares a few cache lines: the list node,
// the flags, the types, the container, the instance and the extension (the
// first line: enough for every walk's test of whether an object takes
// part, and for reaching a child's extension), the sphere, cut, id,
// speeds, event object and mass (the second), the motion state (the
// third), then the engine output and the heads of the object's effects.
// The records lie in the record pool, near each other.
struct alignas(64) SpaceObject : foundation::PooledRecord {
  SpaceObject() = default;
  SpaceObject(const SpaceObject&) = delete;
  SpaceObject& operator=(const SpaceObject&) = delete;

  foundation::ListNode node{};  // first: walks cast list nodes to objects
  uint32_t flags = 0;
  uint32_t flags2 = 0;
  int16_t mainType = 0;
  int16_t subType = 0;
  // Where the walks of its sector last found it (SAState::walkHints);
  // only a hint for fetching records ahead.
  uint32_t walkSlot = UINT32_MAX;
  SpaceObject* container = nullptr;
  InstRef inst;
  std::unique_ptr<ObjectExtension> ext;
  foundation::Units radius{};  // collision radius
  int32_t cutId = 0;
  int32_t id = 0;
  int16_t group = -2;
  int32_t speed = 0;
  int32_t desiredSpeed = 0;
  Vec3 pushVelocity{};
  int32_t created = 0;
  int32_t hull = 0;
  int32_t eventObject = 0;
  foundation::Units mass{};  // the radius at creation
  Vec3 angles{};
  Vec3 rotSpeed{};
  Vec3 glide{};
  Vec3 lastPos{};
  Vec3 lastAngles{};
  std::array<int32_t, 4> flightSpare{};
  // The engine output of the object's instance, which drives its engine
  // effects (the instance record has no word of its own for it).
  int32_t engineStrength = 0;
  // The first of the object's effects and of its particle links, each
  // chained in the order they began (effects.cpp keeps the chains). They
  // share the engine output's line, so that every step reaches a ship's
  // engine flames without a search.
  EffectInstance* firstEffect = nullptr;
  ParticleLink* firstLink = nullptr;
  int32_t spare5 = 0;
  int32_t waiterEngine = 0, waiterCookie = 0;
  int16_t resultArrived = 0;
  script::ScriptValue result = script::MakeUndefined();
  int32_t viewScale = 0x4000;
  uint16_t marker = kObjectMarker;
  foundation::ListHead emptyList{};
  CarrierRef carrier{this};
  InstRef inst2;
  // The first of the references that name this object (ObjectRef).
  ObjectRef* referrers = nullptr;
  std::string name;

  ~SpaceObject() {
    // Whatever still names a record that goes names nothing.
    while (referrers != nullptr) referrers->forget();
  }
};

inline void ObjectRef::forget() {
  if (kind_ == Kind::Carrier) {
    SpaceObject* rider = static_cast<CarrierRef*>(this)->holder();
    rider->flags &= ~kObjectOnCarrier;
    rider->inst2 = nullptr;
  }
  set(nullptr);
}

inline void ObjectRef::link(SpaceObject* target) {
  target_ = target;
  prev_ = nullptr;
  next_ = nullptr;
  if (target == nullptr) return;
  next_ = target->referrers;
  if (next_ != nullptr) next_->prev_ = this;
  target->referrers = this;
}

inline void ObjectRef::unlink() {
  if (target_ == nullptr) return;
  if (prev_ != nullptr) {
    prev_->next_ = next_;
  } else {
    target_->referrers = next_;
  }
  if (next_ != nullptr) next_->prev_ = prev_;
  target_ = nullptr;
  prev_ = next_ = nullptr;
}

// Freed through FreeObjectRecord, which knows the main type.
struct SectorObject : SpaceObject {
  b3d::B3DScene* spaceScene = nullptr;
  b3d::B3DScene* galaxyScene = nullptr;
  b3d::B3DScene* dustScene = nullptr;
  Vec3 ambient{};
  uint32_t spaceFlags = 0;  // 1: not stepped; 2: sounds only with the player inside
};

// The collision models an instance can be given.
enum class CollisionShape { Box, Cross, Diamond };

// How objects reach the parts of the 3D engine that give instances their
// bodies, collision models, body sounds and cut sub-instances. Each null
// hook falls back to what the instance record itself can hold (the body
// id, its radius), so objects can be made before those parts exist.
struct ObjectBodyHooks {
  void* context = nullptr;
  // Gives `inst` body `body` in instance variant `variant`.
  void (*setBody)(void* context, b3d::B3DInst* inst, int32_t body, int32_t variant) = nullptr;
  // `factor` is 16.16 of the radius (length along the forward axis);
  // crosses and diamonds take the half sizes a and b (16.16).
  void (*makeCollisionModel)(void* context, b3d::B3DInst* inst, CollisionShape shape,
                             int32_t factor, int32_t halfA, int32_t halfB) = nullptr;
  // The docking point a body marks (in units of the radius, 16.16).
  bool (*dockingPoint)(void* context, int32_t body, Vec3* point) = nullptr;
  void (*setBodySound)(void* context, b3d::B3DInst* inst, int32_t sound, int32_t range) = nullptr;
  // The instance's size with every child.
  foundation::Units (*totalSize)(void* context, b3d::B3DInst* inst) = nullptr;
  // The object's collision radius, copied into its instance.
  void (*setObjectRadius)(void* context, b3d::B3DInst* inst, foundation::Units radius) = nullptr;
  // Builds the sub-instances of the object's cut; false when the cut
  // cannot be built (the object then keeps no cut).
  bool (*buildCutInstances)(void* context, struct SpaceObject* object) = nullptr;
  // A cockpit's place and orientation in its ship, from the ship's cut.
  void (*cockpitLocalFrame)(void* context, struct SpaceObject* ship, int32_t cockpit, Vec3* pos,
                            Mat3* rot) = nullptr;
  // Starts the job an instance was given along its cut path.
  void (*startJob)(void* context, b3d::B3DInst* inst) = nullptr;
  // Laser mount `j` of body `body` (body frame, 16.16): its place and its
  // direction, +z when the body gives none. False when the body cannot be
  // loaded or has no such mount. Null: the 3D engine's bodies are asked.
  bool (*laserMount)(void* context, int32_t body, int32_t j, Vec3* position,
                     Vec3* direction) = nullptr;
};

// The object a list node of the free objects or of a child list belongs to
// (the node is the record's first member; the record has no virtual table,
// so the game shell's walks may cast as well).
inline SpaceObject* ObjectOfNode(foundation::ListNode* node) {
  return reinterpret_cast<SpaceObject*>(node);
}

// The extension as `T`, or null when the object has another kind.
template <typename T>
T* ExtAs(const SpaceObject* object) {
  ObjectExtension* ext = object != nullptr ? object->ext.get() : nullptr;
  return ext != nullptr && (ext->kinds & T::kKind) != 0 ? static_cast<T*>(ext) : nullptr;
}

// The child list of a container (sectors, ships, gates, and every object
// whose extension keeps one), or null.
inline foundation::ListHead* ChildrenOf(const SpaceObject* object) {
  auto* list = ExtAs<ChildListExt>(object);
  return list != nullptr ? &list->children : nullptr;
}

}  // namespace space
