#include "space/saved/saved_chunk.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/cuts/job.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "foundation/byte_order.h"
#include "foundation/hash_table.h"
#include "space/docking/takes.h"
#include "space/objects/containers.h"
#include "space/objects/cut_instances.h"
#include "space/objects/space_objects.h"
#include "space/record/type_tables.h"

namespace space {

// Every name an object keeps goes into a saved game whole.
static_assert(kObjectNameCapacity + 1 == kMaxSavedObjectName);

namespace {

using foundation::ByteReader;
using foundation::ByteWriter;

using StateWords = std::array<int32_t, kStateRecordWords>;
using CommonWords = std::array<int32_t, kCommonRecordWords>;
using PartWords = std::array<int32_t, kPartMaxWords>;
using TurretWords = std::array<int32_t, kTurretRecordWords>;
using StakWords = std::array<int32_t, kStakRecordWords>;

constexpr int32_t kCommonRecordBytes = kCommonRecordWords * 4;
constexpr int32_t kStateRecordBytes = kStateRecordWords * 4;
constexpr int32_t kTurretRecordBytes = kTurretRecordWords * 4;
constexpr int32_t kStakRecordBytes = kStakRecordWords * 4;
constexpr int kMaxObstacles = 5;

void Put(ByteWriter& out, int32_t v) { out.be32(static_cast<uint32_t>(v)); }

int32_t IdOf(const SpaceObject* o) { return o != nullptr ? o->id : 0; }
int32_t InstId(const b3d::B3DInst* inst) { return inst != nullptr ? inst->id : 0; }
int32_t SceneId(const b3d::B3DScene* scene) { return scene != nullptr ? scene->id : 0; }

std::vector<int32_t> SortedKeys(const foundation::HashTable* table) {
  std::vector<int32_t> keys;
  if (table == nullptr) return keys;
  for (int32_t k = foundation::HashNextKey(table, 0); k != 0; k = foundation::HashNextKey(table, k))
    keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// ---- the field lists shared by writer and reader ----
//
// Each record's plain fields are listed once, as word index and member,
// and the list runs either way: ToWords copies the members into the
// record's words for the writer, FromWords copies the words back into the
// members for the reader. What is not plain stays beside the lists, in
// the writer and in the reader, and each list names those words: object
// references (stored as ids, relinked once the whole group is read),
// instances (claimed from the 3D engine's load), scenes, and counts or
// lengths the reader checks. The parts of one word (wares, specials) are
// copied as they are.

class ToWords {
 public:
  explicit ToWords(std::span<int32_t> w) : w_(w) {}
  void operator()(size_t at, int32_t v) const { w_[at] = v; }
  void operator()(size_t at, int16_t v) const { w_[at] = v; }
  void operator()(size_t at, uint32_t v) const { w_[at] = static_cast<int32_t>(v); }
  void operator()(size_t at, foundation::Units v) const { w_[at] = v.value(); }
  template <size_t N>
  void operator()(size_t at, const std::array<int32_t, N>& v) const {
    std::copy(v.begin(), v.end(), w_.subspan(at, N).begin());
  }

 private:
  std::span<int32_t> w_;
};

class FromWords {
 public:
  explicit FromWords(std::span<const int32_t> w) : w_(w) {}
  void operator()(size_t at, int32_t& v) const { v = w_[at]; }
  void operator()(size_t at, int16_t& v) const { v = static_cast<int16_t>(w_[at]); }
  void operator()(size_t at, uint32_t& v) const { v = static_cast<uint32_t>(w_[at]); }
  void operator()(size_t at, foundation::Units& v) const { v = foundation::Units(w_[at]); }
  template <size_t N>
  void operator()(size_t at, std::array<int32_t, N>& v) const {
    const std::span<const int32_t> from = w_.subspan(at, N);
    std::copy(from.begin(), from.end(), v.begin());
  }

 private:
  std::span<const int32_t> w_;
};

// Each list takes the record const to write it and mutable to read it.

// Not plain: 2 and 3 (object and take counts), 9 (player object).
template <class Io, class S>
void StateFields(Io io, S& s) {
  io(0, s.effectsOn);
  io(1, s.running);
  io(4, s.spare1);
  io(5, s.spare2);
  io(8, s.spare3);
  io(10, s.spare4);
  io(12, s.laserFired);
  io(13, s.missileFired);
  io(14, s.laserHits);
  io(15, s.missileHits);
  io(16, s.distanceRest);
  io(17, s.totalDistance);
  io(18, s.inDispatch);
}

// Word 0 is spare. Not plain: 14 (container), 18 (instance), 39
// (carrier), 40 (second instance), 41 (name length).
template <class Io, class O>
void CommonFields(Io io, O& o) {
  io(1, o.speed);
  io(2, o.desiredSpeed);
  io(3, o.angles);
  io(6, o.rotSpeed);
  io(9, o.glide);
  io(12, o.flags);
  io(13, o.flags2);
  io(15, o.pushVelocity);
  io(19, o.waiterEngine);
  io(20, o.waiterCookie);
  io(21, o.eventObject);
  io(22, o.viewScale);
  io(23, o.group);
  io(24, o.cutId);
  io(25, o.mass);
  io(26, o.radius);
  io(27, o.created);
  io(28, o.lastPos);
  io(31, o.lastAngles);
  io(34, o.flightSpare);
  io(38, o.hull);
}

// Not plain: 21 (target).
template <class Io, class T>
void TurretFields(Io io, T& t) {
  io(0, t.state);
  io(4, t.cockpitPos);
  io(7, t.cockpitRot);
  io(16, t.holdTime);
  io(17, t.waiterEngine);
  io(18, t.waiterCookie);
  io(19, t.time1);
  io(20, t.time2);
}

// The parts, one list per extension.

// Words 0 to 9 of the parts of docks, factories, ships, gates and
// stations: the docking place and its doors.
template <class Io, class D>
void DockingFields(Io io, D& d) {
  io(0, d.timeWord);
  io(1, d.entryPoint);
  io(4, d.approachPoint);
  io(7, d.guideRow);
  io(8, d.guideNextTime);
  io(9, d.doorState);
}

// Not plain: 0 to 2 (scenes).
template <class Io, class S>
void SectorFields(Io io, S& s) {
  io(3, s.ambient);
  io(6, s.spaceFlags);
}

// Word 0 is spare. Not plain: 2 (shooter), 4 (light), 23 (laser), 26
// (hit object).
template <class Io, class B>
void BulletFields(Io io, B& b) {
  io(1, b.expiry);
  io(3, b.createdAt);
  io(5, b.gunOffset);
  io(8, b.firedRotation);
  io(17, b.aim);
  io(20, b.spread);
  io(24, b.hitFlags);
  io(25, b.lengthFactor);
  io(27, b.further);
}

// Not plain: 2 (light). A sun's part is its light alone.
template <class Io, class P>
void PlanetFields(Io io, P& p) {
  io(0, p.friendMask);
  io(1, p.enemyMask);
}

template <class Io, class S>
void StationFields(Io io, S& s) {
  DockingFields(io, s);
  io(10, s.friendMask);
  io(11, s.enemyMask);
  io(12, s.wareId);
  io(13, s.enemyOf);  // 0 from a factory part of 52 bytes
}

// Not plain: 10 (obstacle count), 11 to 15 (obstacles), 23 (command
// target), 35 (player light), 43 (turret count).
template <class Io, class S>
void ShipFields(Io io, S& s) {
  DockingFields(io, s);
  io(16, s.decisionPeriod);
  io(17, s.nextDecision);
  io(18, s.warpEnd);
  io(19, s.warpDirection);
  io(20, s.friendMask);
  io(21, s.enemyMask);
  io(22, s.enemyOf);
  io(24, s.approach);
  io(27, s.targetPoint);
  io(30, s.courseType);
  io(31, s.markerWord);
  io(32, s.distanceArg);
  io(33, s.avoidShield);
  io(34, s.secondArg);
  io(36, s.rudderModifier);
  io(37, s.engineModifier);
  io(38, s.speedLimit);
  io(39, s.rollBias);
  io(40, s.firstStepTime);
  io(41, s.timeoutFlag);
  io(42, s.timeoutEnd);
}

// Not plain: 4 (last bullet).
template <class Io, class L>
void LaserFields(Io io, L& l) {
  io(0, l.count);
  io(1, l.energy);
  io(2, l.position);
  io(3, l.readyTime);
}

template <class Io, class S>
void ShieldFields(Io io, S& s) {
  io(0, s.count);
  io(1, s.charge);
  io(2, s.holdTime);
}

// Not plain: 3 (shooter), 4 (target).
template <class Io, class M>
void MissileFields(Io io, M& m) {
  io(0, m.count);
  io(1, m.word);
  io(2, m.launchTime);
  io(5, m.further);
}

// Not plain: 10 (the slot count, always seven), 18 to 24 (slot objects).
template <class Io, class G>
void GateFields(Io io, G& g) {
  DockingFields(io, g);
  io(11, g.slotHold);
}

// Not plain: 0 (default object), 1 (followed object), 5 (camera).
template <class Io, class C>
void CameraFields(Io io, C& c) {
  io(2, c.distance);
  io(3, c.count);
  io(4, c.connectMode);
}

// The turret records a ship's type gives it, at most the ten it keeps.
int32_t TurretCountOf(const SAState& state, const SpaceObject& o) {
  const TypeRecord* rec = GetTypeRecord(state.types, kMainShip, o.subType);
  return rec != nullptr ? std::clamp(rec->ship.turretCount, 0, kMaxTurrets) : 0;
}

// ---- writing ----

CommonWords CommonRecordOf(const SpaceObject& o) {
  CommonWords w{};
  CommonFields(ToWords(w), o);
  w[14] = IdOf(o.container);
  w[18] = InstId(o.inst);
  w[39] = IdOf(o.carrier);
  w[40] = InstId(o.inst2);
  w[41] = o.name.empty() ? 0 : static_cast<int32_t>(std::strlen(o.name.c_str()) + 1);
  return w;
}

TurretWords TurretRecordOf(const TurretState& t) {
  TurretWords w{};
  TurretFields(ToWords(w), t);
  w[21] = IdOf(t.target);
  return w;
}

// The part's words and its length in bytes; 0 for an object whose main
// type keeps none, or that has no extension (a subtype outside its table).
int32_t PartOf(const SAState& state, const SpaceObject& o, PartWords& w) {
  w.fill(0);
  const ToWords put(w);
  const int32_t main = o.mainType;
  if (main == kMainSector) {
    const auto& s = static_cast<const SectorObject&>(o);
    SectorFields(put, s);
    w[0] = SceneId(s.spaceScene);
    w[1] = SceneId(s.galaxyScene);
    w[2] = SceneId(s.dustScene);
    return SavedPartBytes(main);
  }
  if (auto* b = ExtAs<BulletExt>(&o); b != nullptr && main == kMainBullet) {
    BulletFields(put, *b);
    w[2] = IdOf(b->shooter);
    w[4] = InstId(b->light);
    w[23] = IdOf(b->laser);
    w[26] = IdOf(b->hitObject);
  } else if (auto* sun = ExtAs<SunExt>(&o); sun != nullptr && main == kMainSun) {
    w[0] = InstId(sun->light);
  } else if (auto* p = ExtAs<PlanetExt>(&o); p != nullptr && main == kMainPlanet) {
    PlanetFields(put, *p);
    w[2] = InstId(p->light);
  } else if (auto* st = ExtAs<StationExt>(&o);
             st != nullptr && (main == kMainDock || main == kMainFactory)) {
    StationFields(put, *st);
  } else if (auto* s = ExtAs<ShipExt>(&o); s != nullptr && main == kMainShip) {
    ShipFields(put, *s);
    const int32_t count = std::clamp(s->obstacleCount, 0, kMaxObstacles);
    w[10] = count;
    for (int32_t i = 0; i < count; ++i) w[11 + i] = IdOf(s->obstacles[static_cast<size_t>(i)]);
    w[23] = IdOf(s->commandTarget);
    w[35] = InstId(s->playerLight);
    w[43] = TurretCountOf(state, o);
  } else if (auto* l = ExtAs<LaserExt>(&o); l != nullptr && main == kMainLaser) {
    LaserFields(put, *l);
    w[4] = IdOf(l->lastBullet);
  } else if (auto* sh = ExtAs<ShieldExt>(&o); sh != nullptr && main == kMainShield) {
    ShieldFields(put, *sh);
  } else if (auto* m = ExtAs<MissileExt>(&o); m != nullptr && main == kMainMissile) {
    MissileFields(put, *m);
    w[3] = IdOf(m->shooter);
    w[4] = IdOf(m->target);
  } else if (auto* ware = ExtAs<WareExt>(&o);
             ware != nullptr && main >= kMainWareFirst && main <= kMainWareLast) {
    w[0] = ware->count;
  } else if (auto* g = ExtAs<GateExt>(&o); g != nullptr && main == kMainGate) {
    GateFields(put, *g);
    w[10] = kGateSlots;
    for (int i = 0; i < kGateSlots; ++i) w[18 + i] = IdOf(g->slotObject[static_cast<size_t>(i)]);
  } else if (auto* c = ExtAs<CameraExt>(&o); c != nullptr && main == kMainCamera) {
    CameraFields(put, *c);
    w[0] = IdOf(c->defaultObject);
    w[1] = IdOf(c->follow);
    w[5] = InstId(c->camera);
  } else if (auto* word = ExtAs<WordExt>(&o); word != nullptr && main == kMainSpecial) {
    w[0] = word->word;
  } else if (auto* d = ExtAs<DockingExt>(&o); d != nullptr && main == kMainStation) {
    DockingFields(put, *d);
  } else {
    return 0;
  }
  return SavedPartBytes(main);
}

void PutStateRecord(const SAState& state, ByteWriter& out, int32_t objects, int32_t takes) {
  StateWords w{};
  StateFields(ToWords(w), state);
  w[2] = objects;
  w[3] = takes;
  w[9] = IdOf(state.playerObject);
  out.tag("SECT");
  Put(out, kStateRecordBytes);
  for (int32_t v : w) Put(out, v);
}

// The paths of the cut the take's 3D take plays: 0 without either.
int32_t PathCount(const b3d::J3DTake* tk) {
  if (tk == nullptr || tk->cutId == 0 || tk->instances == nullptr) return 0;
  return std::max(tk->instanceCount, 0);
}

// ---- reading ----

bool Refuse(ByteReader& in, const char* what) {
  in.fail(what);
  return false;
}

// Reads a record whose stored length says how many bytes follow: as many
// as the record holds go into it (the rest of a short record stays 0),
// the excess of a long one is skipped.
template <size_t N>
bool ReadSized(ByteReader& in, int32_t length, std::array<int32_t, N>& w, const char* field) {
  w.fill(0);
  if (length < 0) return Refuse(in, field);
  std::span<const uint8_t> bytes = in.take(static_cast<size_t>(length), field);
  if (!in.ok()) return false;
  std::array<uint8_t, N * 4> buffer{};
  if (!bytes.empty())
    std::memcpy(buffer.data(), bytes.data(), std::min(bytes.size(), buffer.size()));
  for (size_t i = 0; i < N; ++i) w[i] = static_cast<int32_t>(foundation::LoadBe32(&buffer[i * 4]));
  return true;
}

template <size_t N>
bool ReadWords(ByteReader& in, std::array<int32_t, N>& w, const char* field) {
  for (int32_t& v : w) v = in.beI32(field);
  return in.ok();
}

struct RecordDeleter {
  void operator()(SpaceObject* o) const { FreeObjectRecord(o); }
};
using ObjectPtr = std::unique_ptr<SpaceObject, RecordDeleter>;

// An object read but not yet entered, with the ids it stores.
struct LoadedObject {
  ObjectPtr object;
  int32_t container = 0;
  int32_t carrier = 0;
  PartWords part{};
  std::array<int32_t, kMaxTurrets> turretTargets{};
};

struct LoadedTake {
  std::unique_ptr<SATake> take;
  int32_t sector = 0;
  std::vector<int32_t> objects;
};

struct Loader {
  SAState& state;
  ByteReader& in;
  std::vector<LoadedObject> objects;
  std::unordered_map<int32_t, size_t> index;  // id -> position in objects
  std::vector<LoadedTake> takes;
  std::vector<b3d::B3DInst*> claims;

  // An instance named by its 3D object id; null when the 3D engine has
  // none under it.
  b3d::B3DInst* Inst(int32_t id) {
    if (id == 0 || state.b3d == nullptr) return nullptr;
    b3d::B3DInst* inst = b3d::B3D_FindObject(*state.b3d, id);
    if (inst != nullptr) claims.push_back(inst);
    return inst;
  }
  b3d::B3DScene* Scene(int32_t id) const {
    return id != 0 && state.b3d != nullptr ? b3d::B3D_FindScene(*state.b3d, id) : nullptr;
  }
  LoadedObject* Loaded(int32_t id) {
    auto it = id != 0 ? index.find(id) : index.end();
    return it != index.end() ? &objects[it->second] : nullptr;
  }
  // An object of this load or, failing that, of the state.
  SpaceObject* Object(int32_t id) {
    if (LoadedObject* l = Loaded(id)) return l->object.get();
    return SA_GetObjectByID(state, id);
  }
};

// Fills the object's extension from its part, instances looked up and
// object references kept as ids in the part for the relink.
bool ApplyPart(Loader& l, LoadedObject& lo, int32_t length) {
  SpaceObject& o = *lo.object;
  const PartWords& w = lo.part;
  const FromWords get(w);
  const int32_t main = o.mainType;
  if (main == kMainSector) {
    auto& s = static_cast<SectorObject&>(o);
    o.ext = std::make_unique<ChildListExt>();
    s.spaceScene = l.Scene(w[0]);
    s.galaxyScene = l.Scene(w[1]);
    s.dustScene = l.Scene(w[2]);
    SectorFields(get, s);
    return true;
  }
  // An object stored without its part had no extension: a subtype outside
  // its table when it was made.
  if (length == 0 && SavedPartBytes(main) != 0) return true;
  switch (main) {
    case kMainBullet: {
      auto b = std::make_unique<BulletExt>();
      BulletFields(get, *b);
      b->light = l.Inst(w[4]);
      o.ext = std::move(b);
      break;
    }
    case kMainSun: {
      auto s = std::make_unique<SunExt>();
      s->light = l.Inst(w[0]);
      o.ext = std::move(s);
      break;
    }
    case kMainPlanet: {
      auto p = std::make_unique<PlanetExt>();
      PlanetFields(get, *p);
      p->light = l.Inst(w[2]);
      o.ext = std::move(p);
      break;
    }
    case kMainDock:
    case kMainFactory: {
      auto s = std::make_unique<StationExt>();
      StationFields(get, *s);
      o.ext = std::move(s);
      break;
    }
    case kMainShip: {
      if (w[10] < 0 || w[10] > kMaxObstacles) return Refuse(l.in, "obstacle count");
      auto s = std::make_unique<ShipExt>();
      ShipFields(get, *s);
      s->obstacleCount = w[10];
      s->playerLight = l.Inst(w[35]);
      o.ext = std::move(s);
      break;
    }
    case kMainLaser: {
      auto x = std::make_unique<LaserExt>();
      LaserFields(get, *x);
      o.ext = std::move(x);
      break;
    }
    case kMainShield: {
      auto x = std::make_unique<ShieldExt>();
      ShieldFields(get, *x);
      o.ext = std::move(x);
      break;
    }
    case kMainMissile: {
      auto x = std::make_unique<MissileExt>();
      MissileFields(get, *x);
      o.ext = std::move(x);
      break;
    }
    case kMainAsteroid:
      o.ext = std::make_unique<AsteroidExt>();
      break;
    case kMainGate: {
      auto g = std::make_unique<GateExt>();
      GateFields(get, *g);
      o.ext = std::move(g);
      break;
    }
    case kMainCamera: {
      auto c = std::make_unique<CameraExt>();
      CameraFields(get, *c);
      c->camera = l.Inst(w[5]);
      o.ext = std::move(c);
      break;
    }
    case kMainSpecial:
    case kMainNebula: {
      auto x = std::make_unique<WordExt>();
      x->word = main == kMainSpecial ? w[0] : 0;
      o.ext = std::move(x);
      break;
    }
    case kMainStation: {
      auto d = std::make_unique<DockingExt>();
      DockingFields(get, *d);
      o.ext = std::move(d);
      break;
    }
    default:
      if (main >= kMainWareFirst && main <= kMainWareLast) {
        auto x = std::make_unique<WareExt>();
        x->count = w[0];
        o.ext = std::move(x);
      }
      break;
  }
  return true;
}

bool ReadTurrets(Loader& l, LoadedObject& lo) {
  ByteReader& in = l.in;
  auto* ship = ExtAs<ShipExt>(lo.object.get());
  const int32_t count = lo.part[43];
  if (ship == nullptr) return true;  // a ship without its part stores none
  if (count < 0 || !in.countFits(static_cast<uint64_t>(count), kTurretRecordBytes, "turret count"))
    return Refuse(in, "turret count");
  for (int32_t i = 0; i < count; ++i) {
    TurretWords w{};
    if (!ReadWords(in, w, "turret record")) return false;
    // A ship keeps ten turrets; records past them are read over.
    if (i >= kMaxTurrets) continue;
    TurretFields(FromWords(w), ship->turrets[static_cast<size_t>(i)]);
    lo.turretTargets[static_cast<size_t>(i)] = w[21];  // relinked
  }
  return true;
}

bool ReadObject(Loader& l) {
  ByteReader& in = l.in;
  if (!in.tag("SOBJ")) return false;
  const int32_t id = in.beI32("object id");
  const uint32_t typeWord = in.be32("type word");
  if (!in.ok()) return false;
  if (id == 0 || l.index.count(id) != 0 || SA_GetObjectByID(l.state, id) != nullptr)
    return Refuse(in, "object id 0 or used twice");
  const int32_t main = static_cast<int32_t>((typeWord >> 16) & 0xFF);
  if ((typeWord >> 24) != 0 || main >= kMainTypeCount) return Refuse(in, "main type");

  LoadedObject lo;
  lo.object.reset(NewObjectRecord(main));
  SpaceObject& o = *lo.object;
  o.id = id;
  o.mainType = static_cast<int16_t>(main);
  o.subType = static_cast<int16_t>(typeWord & 0xFFFF);

  CommonWords c{};
  if (!ReadSized(in, in.beI32("common record length"), c, "common record")) return false;
  CommonFields(FromWords(c), o);
  lo.container = c[14];
  o.inst = l.Inst(c[18]);
  lo.carrier = c[39];
  o.inst2 = l.Inst(c[40]);

  const int32_t nameLength = c[41];
  if (nameLength < 0 || nameLength > kMaxSavedObjectName) return Refuse(in, "name length");
  if (nameLength > 0) {
    std::span<const uint8_t> name = in.take(static_cast<size_t>(nameLength), "name");
    if (!in.ok()) return false;
    // The name ends in its NUL inside its length.
    if (name.back() != 0) return Refuse(in, "name without its end");
    o.name.assign(reinterpret_cast<const char*>(name.data()));
  }

  const int32_t partLength = in.beI32("part length");
  if (!ReadSized(in, partLength, lo.part, "per-type part")) return false;
  if (!ApplyPart(l, lo, partLength)) return false;
  if (main == kMainShip && !ReadTurrets(l, lo)) return false;
  l.index.emplace(id, l.objects.size());
  l.objects.push_back(std::move(lo));
  return true;
}

bool ReadTake(Loader& l) {
  ByteReader& in = l.in;
  if (!in.tag("STAK")) return false;
  StakWords w{};
  if (!ReadSized(in, in.beI32("take record length"), w, "take record")) return false;
  const int32_t id = w[0];
  const int32_t n = w[4];
  if (id == 0 || SA_FindTake(l.state, id) != nullptr ||
      std::any_of(l.takes.begin(), l.takes.end(),
                  [id](const LoadedTake& t) { return t.take->id == id; }))
    return Refuse(in, "take id 0 or used twice");
  const b3d::J3DTake* tk =
      w[1] != 0 && l.state.b3d != nullptr ? b3d::jobs::J3D_FindTake(*l.state.b3d, w[1]) : nullptr;
  // The take keeps one object per path of the cut its 3D take plays.
  if (n < 0 || n != PathCount(tk)) return Refuse(in, "take path count");
  LoadedTake lt;
  lt.take = std::make_unique<SATake>();
  lt.take->id = id;
  lt.take->b3dTake = tk != nullptr ? tk->id : 0;
  lt.take->spare = w[3];
  lt.sector = w[2];
  lt.objects.resize(static_cast<size_t>(n));
  for (int32_t& object : lt.objects) object = in.beI32("take object");
  if (!in.ok()) return false;
  l.takes.push_back(std::move(lt));
  return true;
}

// The stored id of the container (or carrier) of `o`, which is either of
// this load or already in the state.
SpaceObject* Up(Loader& l, SpaceObject* o, bool carrier) {
  if (LoadedObject* lo = l.Loaded(o->id); lo != nullptr && lo->object.get() == o)
    return l.Object(carrier ? lo->carrier : lo->container);
  return carrier ? o->carrier : o->container;
}

// A chain of containers must end, within the depth moves keep to,
// without coming back to where it started.
bool ContainerChainEnds(Loader& l, SpaceObject* o) {
  int depth = 0;
  for (SpaceObject* up = Up(l, o, false); up != nullptr; up = Up(l, up, false)) {
    if (up == o) return Refuse(l.in, "container inside itself");
    if (++depth > kMaxContainerDepth) return Refuse(l.in, "containers nested too deep");
  }
  return true;
}

// Every chain of carriers ends, however long: each is followed up once, to
// an object without carrier, to one already known to end, or back into
// the chain being followed, which is a cycle.
bool CarrierChainsEnd(Loader& l) {
  enum : uint8_t { kUnknown, kOnPath, kEnds };
  std::unordered_map<const SpaceObject*, uint8_t> state;
  std::vector<const SpaceObject*> chain;
  for (LoadedObject& lo : l.objects) {
    chain.clear();
    SpaceObject* at = lo.object.get();
    for (; at != nullptr && state[at] == kUnknown; at = Up(l, at, true)) {
      state[at] = kOnPath;
      chain.push_back(at);
    }
    if (at != nullptr && state[at] == kOnPath) return Refuse(l.in, "carrier of itself");
    for (const SpaceObject* c : chain) state[c] = kEnds;
  }
  return true;
}

bool CheckLinks(Loader& l) {
  std::unordered_set<const b3d::B3DInst*> owned;
  for (LoadedObject& lo : l.objects) {
    SpaceObject* o = lo.object.get();
    SpaceObject* container = l.Object(lo.container);
    if (container != nullptr && ChildrenOf(container) == nullptr)
      return Refuse(l.in, "container that keeps no children");
    if (!ContainerChainEnds(l, o)) return false;
    // Every object frees its own instance (and, riding no carrier, its
    // second one; a sun its light, a ship its player light): no instance
    // may be named twice among them.
    const auto* sun = o->mainType == kMainSun ? ExtAs<SunExt>(o) : nullptr;
    const auto* ship = o->mainType == kMainShip ? ExtAs<ShipExt>(o) : nullptr;
    const b3d::B3DInst* freed[] = {o->inst, lo.carrier == 0 ? o->inst2.get() : nullptr,
                                   sun != nullptr ? sun->light.get() : nullptr,
                                   ship != nullptr ? ship->playerLight.get() : nullptr};
    for (const b3d::B3DInst* inst : freed) {
      if (inst != nullptr && !owned.insert(inst).second)
        return Refuse(l.in, "instance of two objects");
    }
  }
  if (!CarrierChainsEnd(l)) return false;
  for (const LoadedTake& t : l.takes) {
    SpaceObject* sector = l.Object(t.sector);
    if (sector != nullptr && sector->mainType != kMainSector)
      return Refuse(l.in, "take sector that is no sector");
  }
  return true;
}

int32_t Distance(const SpaceObject* a, const SpaceObject* b) {
  if (a == nullptr || b == nullptr || a->inst == nullptr || b->inst == nullptr) return 0;
  const foundation::Vector3& p = a->inst->position;
  const foundation::Vector3& q = b->inst->position;
  const double dx = static_cast<double>(p.x) - q.x;
  const double dy = static_cast<double>(p.y) - q.y;
  const double dz = static_cast<double>(p.z) - q.z;
  const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
  return length >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(length);
}

void RelinkObject(Loader& l, LoadedObject& lo, SpaceObject* o) {
  const PartWords& w = lo.part;
  auto obj = [&](int32_t id) { return l.Object(id); };
  o->container = obj(lo.container);
  foundation::ListAddTail(o->container != nullptr ? ChildrenOf(o->container) : &l.state.freeObjects,
                          &o->node);
  o->carrier = obj(lo.carrier);
  if (o->ext == nullptr) return;
  switch (o->mainType) {
    case kMainBullet: {
      auto* b = ExtAs<BulletExt>(o);
      b->shooter = obj(w[2]);
      b->laser = obj(w[23]);
      b->hitObject = obj(w[26]);
      break;
    }
    case kMainLaser:
      ExtAs<LaserExt>(o)->lastBullet = obj(w[4]);
      break;
    case kMainMissile: {
      auto* m = ExtAs<MissileExt>(o);
      m->shooter = obj(w[3]);
      m->target = obj(w[4]);
      break;
    }
    case kMainShip: {
      auto* s = ExtAs<ShipExt>(o);
      for (int i = 0; i < kMaxObstacles; ++i) {
        const auto k = static_cast<size_t>(i);
        s->obstacles[k] = i < s->obstacleCount ? obj(w[11 + i]) : nullptr;
        s->obstacleDistances[k] = s->obstacles[k] != nullptr ? Distance(o, s->obstacles[k]) : 0;
      }
      s->commandTarget = obj(w[23]);
      for (size_t i = 0; i < kMaxTurrets; ++i) s->turrets[i].target = obj(lo.turretTargets[i]);
      break;
    }
    case kMainGate: {
      auto* g = ExtAs<GateExt>(o);
      for (int i = 0; i < kGateSlots; ++i) g->slotObject[static_cast<size_t>(i)] = obj(w[18 + i]);
      break;
    }
    case kMainCamera: {
      auto* c = ExtAs<CameraExt>(o);
      c->defaultObject = obj(w[0]);
      c->follow = obj(w[1]);
      break;
    }
    default:
      break;
  }
}

// Enters everything read: the state record, the objects under their ids
// (relinked in ascending id order, so a container's children follow their
// ids), the takes, the claims on the instances, the player object.
void Commit(Loader& l, const StateWords& s) {
  SAState& state = l.state;
  StateFields(FromWords(s), state);
  // Hits can never outnumber shots.
  state.laserHits = std::min(state.laserHits, state.laserFired);
  state.missileHits = std::min(state.missileHits, state.missileFired);

  std::vector<std::pair<int32_t, size_t>> order;
  for (size_t i = 0; i < l.objects.size(); ++i) order.emplace_back(l.objects[i].object->id, i);
  std::sort(order.begin(), order.end());
  for (const auto& entry : order)
    foundation::HashSet(state.objectsById, entry.first, l.objects[entry.second].object.get());
  for (const auto& entry : order) {
    LoadedObject& lo = l.objects[entry.second];
    RelinkObject(l, lo, lo.object.get());
  }
  for (LoadedTake& t : l.takes) {
    SATake* take = t.take.get();
    take->sector = l.Object(t.sector);
    take->objects.clear();
    for (int32_t id : t.objects) take->objects.push_back(l.Object(id));
  }
  for (b3d::B3DInst* inst : l.claims) inst->flags2 |= b3d::kInst2Claimed;
  // Everything is linked: the records now belong to the state.
  for (LoadedObject& lo : l.objects) (void)lo.object.release();
  for (LoadedTake& t : l.takes) {
    SATake* take = t.take.release();
    foundation::HashSet(state.takesById, take->id, take);
    state.forgetTakeObject = SA_ForgetTakeObject;
  }
  state.playerObject = SA_GetObjectByID(state, s[9]);
}

}  // namespace

int32_t SavedPartBytes(int32_t main) {
  switch (main) {
    case kMainBullet:
      return 120;
    case kMainSector:
      return 28;
    case kMainSun:
      return 4;
    case kMainPlanet:
      return 12;
    case kMainDock:
      return 56;
    case kMainFactory:
      return 56;
    case kMainShip:
      return 176;
    case kMainLaser:
      return 20;
    case kMainShield:
      return 12;
    case kMainMissile:
      return 32;
    case kMainGate:
      return 100;
    case kMainCamera:
      return 24;
    case kMainSpecial:
      return 4;
    case kMainStation:
      return 40;
    default:
      return main >= kMainWareFirst && main <= kMainWareLast ? 4 : 0;
  }
}

void SA_WriteSobjRecord(const SAState& state, const SpaceObject& o, ByteWriter& out) {
  out.tag("SOBJ");
  Put(out, o.id);
  Put(out, static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(o.mainType)) << 16) |
                                static_cast<uint16_t>(o.subType)));
  Put(out, kCommonRecordBytes);
  const CommonWords c = CommonRecordOf(o);
  for (int32_t v : c) Put(out, v);
  if (c[41] > 0) out.bytes(o.name.c_str(), static_cast<size_t>(c[41]));
  PartWords part{};
  const int32_t length = PartOf(state, o, part);
  Put(out, length);
  for (int32_t i = 0; i < length / 4; ++i) Put(out, part[static_cast<size_t>(i)]);
  if (const auto* ship = ExtAs<ShipExt>(&o); ship != nullptr && length != 0) {
    for (int32_t i = 0; i < part[43]; ++i) {
      for (int32_t v : TurretRecordOf(ship->turrets[static_cast<size_t>(i)])) Put(out, v);
    }
  }
}

void SA_WriteStakRecord(const SAState& state, const SATake& t, ByteWriter& out) {
  const b3d::J3DTake* tk = SA_B3DTakeOf(state, &t);
  const int32_t n = PathCount(tk);
  out.tag("STAK");
  Put(out, kStakRecordBytes);
  Put(out, t.id);
  Put(out, tk != nullptr ? tk->id : 0);
  Put(out, IdOf(t.sector));
  Put(out, t.spare);
  Put(out, n);
  for (int32_t i = 0; i < n; ++i) {
    const auto k = static_cast<size_t>(i);
    Put(out, k < t.objects.size() ? IdOf(t.objects[k]) : 0);
  }
}

int SA_SaveChunk(SAState& state, ByteWriter& out) {
  const std::vector<int32_t> objects = SortedKeys(state.objectsById);
  const std::vector<int32_t> takes = SortedKeys(state.takesById);
  PutStateRecord(state, out, static_cast<int32_t>(objects.size()),
                 static_cast<int32_t>(takes.size()));
  for (int32_t id : objects) SA_WriteSobjRecord(state, *SA_GetObjectByID(state, id), out);
  for (int32_t id : takes) SA_WriteStakRecord(state, *SA_FindTake(state, id), out);
  out.tag("/SEC");
  return 1;
}

int SA_LoadChunk(SAState& state, ByteReader& in) {
  if (!in.tag("SECT")) return 0;
  StateWords s{};
  if (!ReadSized(in, in.beI32("state record length"), s, "state record")) return 0;
  const int32_t objectCount = s[2];
  const int32_t takeCount = s[3];
  if (objectCount < 0 || !in.countFits(static_cast<uint64_t>(objectCount), 16, "object count"))
    return Refuse(in, "object count");
  if (takeCount < 0 || !in.countFits(static_cast<uint64_t>(takeCount), 8, "take count"))
    return Refuse(in, "take count");
  if (state.objectsById == nullptr || state.takesById == nullptr) return Refuse(in, "no state");
  Loader l{state, in, {}, {}, {}, {}};
  for (int32_t i = 0; i < objectCount; ++i) {
    if (!ReadObject(l)) return 0;
  }
  for (int32_t i = 0; i < takeCount; ++i) {
    if (!ReadTake(l)) return 0;
  }
  if (!in.tag("/SEC")) return 0;
  if (!CheckLinks(l)) return 0;
  Commit(l, s);
  return 1;
}

void SA_RebuildFactoryCuts(SAState& state) {
  for (int32_t id : SortedKeys(state.objectsById)) {
    SpaceObject* o = SA_GetObjectByID(state, id);
    if (o == nullptr || o->mainType != kMainFactory || o->cutId == 0 || o->inst == nullptr)
      continue;
    SA_FreeCutInstances(state, o);
    if (SA_BuildCutInstances(state, o->cutId, o->inst, o) == nullptr) {
      o->cutId = 0;
      if (auto* d = ExtAs<DockingExt>(o); d != nullptr && (o->flags & kObjectContainer) != 0)
        d->doorState = 3;
    }
  }
}

void WriteEmptySpaceChunk(ByteWriter& out) {
  SAState empty;
  PutStateRecord(empty, out, 0, 0);
  out.tag("/SEC");
}

}  // namespace space
