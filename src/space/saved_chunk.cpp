/*
 * Turns the state of space into a big-endian record stream and reads it back. Saving writes a SECT
 * state record, SOBJ records and STAK records in ascending id order, then the /SEC tag, with every
 * reference stored as an id. Loading parses all of that into a Loader, checks the links between
 * the records, and only then lets Commit change the state, so a refused load enters nothing.
 * Instances, scenes and 3D takes are looked up by id while the records are read, so the 3D engine
 * must hold them before SA_LoadChunk runs. Writer and reader share the word positions, and a
 * change in one needs the same change in the other.
 */
#include "space/saved_chunk.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/job.h"
#include "b3d/records.h"
#include "b3d/scene.h"
#include "foundation/byte_order.h"
#include "foundation/hash_table.h"
#include "space/cut_instances.h"
#include "space/space_objects.h"
#include "space/takes.h"
#include "space/type_tables.h"

namespace space {

namespace {

using foundation::ByteReader;
using foundation::ByteWriter;

using StateWords = std::array<int32_t, kStateRecordWords>;
using CommonWords = std::array<int32_t, kCommonRecordWords>;
using PartWords = std::array<int32_t, kPartMaxWords>;
using TurretWords = std::array<int32_t, kTurretRecordWords>;
using StakWords = std::array<int32_t, kStakRecordWords>;

// State, common and take records carry their length in the stream. Turret records do not, so a
// change to their size shifts everything that follows them for a reader of the old size.
constexpr int32_t kCommonRecordBytes = kCommonRecordWords * 4;
constexpr int32_t kStateRecordBytes = kStateRecordWords * 4;
constexpr int32_t kTurretRecordBytes = kTurretRecordWords * 4;
constexpr int32_t kStakRecordBytes = kStakRecordWords * 4;
// The ship part has words 11 to 15 for obstacle ids and goes on with other data at word 16, so
// this cannot grow without moving the rest of the part.
constexpr int kMaxObstacles = 5;

void Put(ByteWriter& out, int32_t v) { out.be32(static_cast<uint32_t>(v)); }

// A null reference is stored as 0. That is unambiguous for objects because ReadObject refuses an
// object with id 0.
int32_t IdOf(const SpaceObject* o) { return o != nullptr ? o->id : 0; }
int32_t InstId(const b3d::B3DInst* inst) { return inst != nullptr ? inst->id : 0; }
int32_t SceneId(const b3d::B3DScene* scene) { return scene != nullptr ? scene->id : 0; }

void PutVec(int32_t* w, const Vec3& v) { std::copy(v.begin(), v.end(), w); }
Vec3 GetVec(const int32_t* w) { return {w[0], w[1], w[2]}; }

// The walk uses key 0 both to start and to stop, and a null table gives an empty list. Sorting
// makes the order of the records depend on the ids and not on the layout of the table.
std::vector<int32_t> SortedKeys(const foundation::HashTable* table) {
  std::vector<int32_t> keys;
  if (table == nullptr) return keys;
  for (int32_t k = foundation::HashNextKey(table, 0); k != 0; k = foundation::HashNextKey(table, k))
    keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// ---- the parts shared by writer and reader ----

// Words 0 to 9 of the parts of docks, factories, ships, gates and
// stations: the docking place and its doors.
void PutDocking(int32_t* w, const DockingExt& d) {
  w[0] = d.timeWord;
  PutVec(&w[1], d.entryPoint);
  PutVec(&w[4], d.approachPoint);
  w[7] = d.guideRow;
  w[8] = d.guideNextTime;
  w[9] = d.doorState;
}
// Mirrors PutDocking word for word. Stations, ships and gates pass their own extension, which
// contains this block, and keep their further words from word 10 on.
void GetDocking(const int32_t* w, DockingExt& d) {
  d.timeWord = w[0];
  d.entryPoint = GetVec(&w[1]);
  d.approachPoint = GetVec(&w[4]);
  d.guideRow = w[7];
  d.guideNextTime = w[8];
  d.doorState = w[9];
}

// Words 0 to 3 hold the state, 4 to 6 the position, 7 to 15 the nine rotation values, 16 to 20
// times and waiter, and 21 the target's id.
TurretWords TurretRecordOf(const TurretState& t) {
  TurretWords w{};
  std::copy(t.state.begin(), t.state.end(), &w[0]);
  PutVec(&w[4], t.cockpitPos);
  std::copy(t.cockpitRot.begin(), t.cockpitRot.end(), &w[7]);
  w[16] = t.holdTime;
  w[17] = t.waiterEngine;
  w[18] = t.waiterCookie;
  w[19] = t.time1;
  w[20] = t.time2;
  w[21] = IdOf(t.target);
  return w;
}
void ApplyTurretRecord(const TurretWords& w, TurretState& t) {
  // The end pointers are exclusive: this takes words 0 to 3, and the rotation below takes words 7
  // to 15.
  std::copy(&w[0], &w[4], t.state.begin());
  t.cockpitPos = GetVec(&w[4]);
  std::copy(&w[7], &w[16], t.cockpitRot.begin());
  t.holdTime = w[16];
  t.waiterEngine = w[17];
  t.waiterCookie = w[18];
  t.time1 = w[19];
  t.time2 = w[20];
  t.target = nullptr;  // relinked from word 21
}

// The turret records a ship's type gives it, at most the ten it keeps.
int32_t TurretCountOf(const SAState& state, const SpaceObject& o) {
  // A subtype without a type record gives 0. Otherwise a count of 12 becomes 10 and a negative one
  // 0, so the writer can index the ship's turrets with the result.
  const TypeRecord* rec = GetTypeRecord(state.types, kMainShip, o.subType);
  return rec != nullptr ? std::clamp(rec->ship.turretCount, 0, kMaxTurrets) : 0;
}

// ---- writing ----

CommonWords CommonRecordOf(const SpaceObject& o) {
  // Word 0 is never set, goes out as 0, and is passed over by ReadObject.
  CommonWords w{};
  w[1] = o.speed;
  w[2] = o.desiredSpeed;
  PutVec(&w[3], o.angles);
  PutVec(&w[6], o.rotSpeed);
  PutVec(&w[9], o.glide);
  w[12] = static_cast<int32_t>(o.flags);
  w[13] = static_cast<int32_t>(o.flags2);
  w[14] = IdOf(o.container);
  PutVec(&w[15], o.pushVelocity);
  w[18] = InstId(o.inst);
  w[19] = o.waiterEngine;
  w[20] = o.waiterCookie;
  w[21] = o.eventObject;
  w[22] = o.viewScale;
  w[23] = o.group;
  w[24] = o.cutId;
  w[25] = o.mass;
  w[26] = o.radius;
  w[27] = o.created;
  PutVec(&w[28], o.lastPos);
  PutVec(&w[31], o.lastAngles);
  std::copy(o.flightSpare.begin(), o.flightSpare.end(), &w[34]);
  w[38] = o.hull;
  w[39] = IdOf(o.carrier);
  w[40] = InstId(o.inst2);
  // The stored length includes the closing NUL, so "Ore" gives 4 and no name gives 0. Using strlen
  // ends a name at its first NUL, in step with how the reader assigns it.
  w[41] = o.name.empty() ? 0 : static_cast<int32_t>(std::strlen(o.name.c_str()) + 1);
  return w;
}

// The part's words and its length in bytes; 0 for an object whose main
// type keeps none, or that has no extension (a subtype outside its table).
int32_t PartOf(const SAState& state, const SpaceObject& o, PartWords& w) {
  // Words that a branch leaves alone, such as word 0 of a bullet or the unused obstacle places of
  // a ship, must go out as 0.
  w.fill(0);
  const int32_t main = o.mainType;
  // A sector keeps its data in its own object class and not in an extension, so it is handled
  // before the extension tests.
  if (main == kMainSector) {
    const auto& s = static_cast<const SectorObject&>(o);
    w[0] = SceneId(s.spaceScene);
    w[1] = SceneId(s.galaxyScene);
    w[2] = SceneId(s.dustScene);
    PutVec(&w[3], s.ambient);
    w[6] = static_cast<int32_t>(s.spaceFlags);
    return SavedPartBytes(main);
  }
  // Each branch asks for both the extension and the main type. The docking extension is the base
  // of several others, so its presence alone does not tell which part to write.
  if (auto* b = ExtAs<BulletExt>(&o); b != nullptr && main == kMainBullet) {
    w[1] = b->expiry;
    w[2] = IdOf(b->shooter);
    w[3] = b->createdAt;
    w[4] = InstId(b->light);
    PutVec(&w[5], b->gunOffset);
    std::copy(b->firedRotation.begin(), b->firedRotation.end(), &w[8]);
    PutVec(&w[17], b->aim);
    PutVec(&w[20], b->spread);
    w[23] = IdOf(b->laser);
    w[24] = b->hitFlags;
    w[25] = b->lengthFactor;
    w[26] = IdOf(b->hitObject);
    std::copy(b->further.begin(), b->further.end(), &w[27]);
  } else if (auto* sun = ExtAs<SunExt>(&o); sun != nullptr && main == kMainSun) {
    w[0] = InstId(sun->light);
  } else if (auto* p = ExtAs<PlanetExt>(&o); p != nullptr && main == kMainPlanet) {
    w[0] = static_cast<int32_t>(p->friendMask);
    w[1] = static_cast<int32_t>(p->enemyMask);
    w[2] = InstId(p->light);
  } else if (auto* st = ExtAs<StationExt>(&o);
             st != nullptr && (main == kMainDock || main == kMainFactory)) {
    PutDocking(&w[0], *st);
    w[10] = static_cast<int32_t>(st->friendMask);
    w[11] = static_cast<int32_t>(st->enemyMask);
    w[12] = st->wareId;
    w[13] = st->enemyOf;
  } else if (auto* s = ExtAs<ShipExt>(&o); s != nullptr && main == kMainShip) {
    PutDocking(&w[0], *s);
    // The clamp keeps the loop inside words 11 to 15 and the stored count within what ApplyPart
    // accepts.
    const int32_t count = std::clamp(s->obstacleCount, 0, kMaxObstacles);
    w[10] = count;
    for (int32_t i = 0; i < count; ++i) w[11 + i] = IdOf(s->obstacles[static_cast<size_t>(i)]);
    w[16] = s->decisionPeriod;
    w[17] = s->nextDecision;
    w[18] = s->warpEnd;
    w[19] = s->warpDirection;
    w[20] = static_cast<int32_t>(s->friendMask);
    w[21] = static_cast<int32_t>(s->enemyMask);
    w[22] = s->enemyOf;
    w[23] = IdOf(s->commandTarget);
    PutVec(&w[24], s->approach);
    PutVec(&w[27], s->targetPoint);
    w[30] = s->courseType;
    w[31] = s->markerWord;
    w[32] = s->distanceArg;
    w[33] = s->avoidShield;
    w[34] = s->secondArg;
    w[35] = InstId(s->playerLight);
    w[36] = s->rudderModifier;
    w[37] = s->engineModifier;
    w[38] = s->speedLimit;
    w[39] = s->rollBias;
    w[40] = s->firstStepTime;
    w[41] = s->timeoutFlag;
    w[42] = s->timeoutEnd;
    // This last word of the part tells how many turret records follow it. SA_WriteSobjRecord loops
    // over this same word, so count and records agree.
    w[43] = TurretCountOf(state, o);
  } else if (auto* l = ExtAs<LaserExt>(&o); l != nullptr && main == kMainLaser) {
    w[0] = l->count;
    w[1] = l->energy;
    w[2] = l->position;
    w[3] = l->readyTime;
    w[4] = IdOf(l->lastBullet);
  } else if (auto* sh = ExtAs<ShieldExt>(&o); sh != nullptr && main == kMainShield) {
    w[0] = sh->count;
    w[1] = sh->charge;
    w[2] = sh->holdTime;
  } else if (auto* m = ExtAs<MissileExt>(&o); m != nullptr && main == kMainMissile) {
    w[0] = m->count;
    w[1] = m->word;
    w[2] = m->launchTime;
    w[3] = IdOf(m->shooter);
    w[4] = IdOf(m->target);
    std::copy(m->further.begin(), m->further.end(), &w[5]);
  } else if (auto* ware = ExtAs<WareExt>(&o);
             ware != nullptr && main >= kMainWareFirst && main <= kMainWareLast) {
    w[0] = ware->count;
  } else if (auto* g = ExtAs<GateExt>(&o); g != nullptr && main == kMainGate) {
    PutDocking(&w[0], *g);
    // The reader does not use this word: it takes seven hold values from words 11 to 17 and the
    // slot objects from word 18 on.
    w[10] = kGateSlots;
    std::copy(g->slotHold.begin(), g->slotHold.end(), &w[11]);
    for (int i = 0; i < kGateSlots; ++i) w[18 + i] = IdOf(g->slotObject[static_cast<size_t>(i)]);
  } else if (auto* c = ExtAs<CameraExt>(&o); c != nullptr && main == kMainCamera) {
    w[0] = IdOf(c->defaultObject);
    w[1] = IdOf(c->follow);
    w[2] = c->distance;
    w[3] = c->count;
    w[4] = c->connectMode;
    w[5] = InstId(c->camera);
  } else if (auto* word = ExtAs<WordExt>(&o); word != nullptr && main == kMainSpecial) {
    w[0] = word->word;
  } else if (auto* d = ExtAs<DockingExt>(&o); d != nullptr && main == kMainStation) {
    PutDocking(&w[0], *d);
  } else {
    // Asteroids and nebulas end here too: they have an extension, but none of its content is
    // saved.
    return 0;
  }
  return SavedPartBytes(main);
}

// The counts come from the caller because they precede the records they count, and because an
// empty chunk passes zeros. Words 6, 7 and 11 are not set and go out as 0.
void PutStateRecord(const SAState& state, ByteWriter& out, int32_t objects, int32_t takes) {
  StateWords w{};
  w[0] = state.effectsOn;
  w[1] = state.running;
  w[2] = objects;
  w[3] = takes;
  w[4] = state.spare1;
  w[5] = state.spare2;
  w[8] = state.spare3;
  w[9] = IdOf(state.playerObject);
  w[10] = state.spare4;
  w[12] = state.laserFired;
  w[13] = state.missileFired;
  w[14] = state.laserHits;
  w[15] = state.missileHits;
  w[16] = state.distanceRest;
  w[17] = state.totalDistance;
  w[18] = state.inDispatch;
  out.tag("SECT");
  Put(out, kStateRecordBytes);
  for (int32_t v : w) Put(out, v);
}

// The paths of the cut the take's 3D take plays: 0 without either.
int32_t PathCount(const b3d::J3DTake* tk) {
  // Used on both sides: the writer stores as many object ids as this gives, and ReadTake demands
  // the same number. A take therefore loads only if its 3D take still plays a cut with as many
  // paths as when it was saved.
  if (tk == nullptr || tk->cutId == 0 || tk->instances == nullptr) return 0;
  return std::max(tk->instanceCount, 0);
}

// ---- reading ----

bool Refuse(ByteReader& in, const char* what) {
  // Records the reason in the reader and returns false, so a check can refuse and leave in one
  // statement. In SA_LoadChunk the false becomes the result 0.
  in.fail(what);
  return false;
}

// Reads a record whose stored length says how many bytes follow: as many
// as the record holds go into it (the rest of a short record stays 0),
// the excess of a long one is skipped.
template <size_t N>
bool ReadSized(ByteReader& in, int32_t length, std::array<int32_t, N>& w, const char* field) {
  w.fill(0);
  // This must come before the conversion to size_t, where -1 would become an enormous length.
  if (length < 0) return Refuse(in, field);
  // The full stored length is consumed whatever N is, which leaves the reader at the start of the
  // next field.
  std::span<const uint8_t> bytes = in.take(static_cast<size_t>(length), field);
  if (!in.ok()) return false;
  // The zeroed buffer lets the loop below convert all N words whatever was read. With 52 bytes for
  // a factory part, words 0 to 12 are filled and word 13 becomes 0.
  std::array<uint8_t, N * 4> buffer{};
  // An empty span may have a null data pointer, which memcpy must not be given even for a size of
  // 0.
  if (!bytes.empty())
    std::memcpy(buffer.data(), bytes.data(), std::min(bytes.size(), buffer.size()));
  for (size_t i = 0; i < N; ++i) w[i] = static_cast<int32_t>(foundation::LoadBe32(&buffer[i * 4]));
  return true;
}

// For records without a stored length: exactly N words are taken, and failure is asked for once,
// after the last of them.
template <size_t N>
bool ReadWords(ByteReader& in, std::array<int32_t, N>& w, const char* field) {
  for (int32_t& v : w) v = in.beI32(field);
  return in.ok();
}

// Pairs with NewObjectRecord, so that an object dropped by a refused load is freed through the
// same functions that made it.
struct RecordDeleter {
  void operator()(SpaceObject* o) const { FreeObjectRecord(o); }
};
using ObjectPtr = std::unique_ptr<SpaceObject, RecordDeleter>;

// An object read but not yet entered, with the ids it stores.
struct LoadedObject {
  ObjectPtr object;
  int32_t container = 0;
  int32_t carrier = 0;
  // Kept after ApplyPart has run, because RelinkObject still takes the ids of referenced objects
  // from it.
  PartWords part{};
  // Turret records are not kept whole, so their target ids are set aside here. Unused places stay
  // 0, which relinks to null.
  std::array<int32_t, kMaxTurrets> turretTargets{};
};

// Sector and objects stay ids until Commit, since the objects they name are not in the state yet.
struct LoadedTake {
  std::unique_ptr<SATake> take;
  int32_t sector = 0;
  std::vector<int32_t> objects;
};

// Owns everything read until Commit releases it, so any early return from the load frees the
// objects and takes made so far.
struct Loader {
  SAState& state;
  ByteReader& in;
  std::vector<LoadedObject> objects;
  // Positions are stored and not pointers because the vector moves its elements as it grows. For
  // the same reason a pointer from Loaded must not be kept across a ReadObject.
  std::unordered_map<int32_t, size_t> index;  // id -> position in objects
  std::vector<LoadedTake> takes;
  // Only Commit marks these instances, so a refused load leaves them unclaimed. The same instance
  // may be listed twice, as setting its flag again changes nothing.
  std::vector<b3d::B3DInst*> claims;

  // An instance named by its 3D object id; null when the 3D engine has
  // none under it.
  b3d::B3DInst* Inst(int32_t id) {
    if (id == 0 || state.b3d == nullptr) return nullptr;
    b3d::B3DInst* inst = b3d::B3D_FindObject(*state.b3d, id);
    // Every find is noted, so the lights and cameras named in the parts are claimed along with the
    // objects' own instances.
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
    // The two sources cannot both know an id, because ReadObject refuses one that the state
    // already uses.
    if (LoadedObject* l = Loaded(id)) return l->object.get();
    return SA_GetObjectByID(state, id);
  }
};

// Fills the object's extension from its part, instances looked up and
// object references kept as ids in the part for the relink.
bool ApplyPart(Loader& l, LoadedObject& lo, int32_t length) {
  SpaceObject& o = *lo.object;
  const PartWords& w = lo.part;
  const int32_t main = o.mainType;
  if (main == kMainSector) {
    auto& s = static_cast<SectorObject&>(o);
    // The sector starts with an empty child list. The part stores no children: each child names
    // its container, and RelinkObject appends it there.
    o.ext = std::make_unique<ChildListExt>();
    s.spaceScene = l.Scene(w[0]);
    s.galaxyScene = l.Scene(w[1]);
    s.dustScene = l.Scene(w[2]);
    s.ambient = GetVec(&w[3]);
    s.spaceFlags = static_cast<uint32_t>(w[6]);
    return true;
  }
  // An object stored without its part had no extension: a subtype outside
  // its table when it was made.
  if (length == 0 && SavedPartBytes(main) != 0) return true;
  // Main types with a saved part of 0 bytes come here as well, so asteroids and nebulas get a
  // fresh extension although nothing was stored for it.
  switch (main) {
    // Words 2, 23 and 26 are object ids and are not applied here, since the objects may come later
    // in the stream. Laser, missile, ship, gate and camera leave their object ids to RelinkObject
    // in the same way.
    case kMainBullet: {
      auto b = std::make_unique<BulletExt>();
      b->expiry = w[1];
      b->createdAt = w[3];
      b->light = l.Inst(w[4]);
      b->gunOffset = GetVec(&w[5]);
      std::copy(&w[8], &w[17], b->firedRotation.begin());
      b->aim = GetVec(&w[17]);
      b->spread = GetVec(&w[20]);
      b->hitFlags = w[24];
      b->lengthFactor = w[25];
      std::copy(&w[27], &w[30], b->further.begin());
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
      p->friendMask = static_cast<uint32_t>(w[0]);
      p->enemyMask = static_cast<uint32_t>(w[1]);
      p->light = l.Inst(w[2]);
      o.ext = std::move(p);
      break;
    }
    case kMainDock:
    case kMainFactory: {
      auto s = std::make_unique<StationExt>();
      GetDocking(&w[0], *s);
      s->friendMask = static_cast<uint32_t>(w[10]);
      s->enemyMask = static_cast<uint32_t>(w[11]);
      s->wareId = w[12];
      s->enemyOf = w[13];  // 0 from a factory part of 52 bytes
      o.ext = std::move(s);
      break;
    }
    case kMainShip: {
      // The count goes into the ship as read, and only five obstacle words follow it, so a count
      // of 6 is refused and not cut down.
      if (w[10] < 0 || w[10] > kMaxObstacles) return Refuse(l.in, "obstacle count");
      auto s = std::make_unique<ShipExt>();
      GetDocking(&w[0], *s);
      s->obstacleCount = w[10];
      s->decisionPeriod = w[16];
      s->nextDecision = w[17];
      s->warpEnd = w[18];
      // Narrow fields travel as full words. A -1 is written as 0xFFFFFFFF, and the cast brings it
      // back as -1.
      s->warpDirection = static_cast<int16_t>(w[19]);
      s->friendMask = static_cast<uint32_t>(w[20]);
      s->enemyMask = static_cast<uint32_t>(w[21]);
      s->enemyOf = w[22];
      s->approach = GetVec(&w[24]);
      s->targetPoint = GetVec(&w[27]);
      s->courseType = static_cast<int16_t>(w[30]);
      s->markerWord = w[31];
      s->distanceArg = w[32];
      s->avoidShield = w[33];
      s->secondArg = w[34];
      s->playerLight = l.Inst(w[35]);
      s->rudderModifier = w[36];
      s->engineModifier = w[37];
      s->speedLimit = w[38];
      s->rollBias = w[39];
      s->firstStepTime = w[40];
      s->timeoutFlag = w[41];
      s->timeoutEnd = w[42];
      o.ext = std::move(s);
      break;
    }
    case kMainLaser: {
      auto x = std::make_unique<LaserExt>();
      x->count = w[0];
      x->energy = w[1];
      x->position = static_cast<int16_t>(w[2]);
      x->readyTime = w[3];
      o.ext = std::move(x);
      break;
    }
    case kMainShield: {
      auto x = std::make_unique<ShieldExt>();
      x->count = w[0];
      x->charge = w[1];
      x->holdTime = w[2];
      o.ext = std::move(x);
      break;
    }
    case kMainMissile: {
      auto x = std::make_unique<MissileExt>();
      x->count = w[0];
      x->word = static_cast<int16_t>(w[1]);
      x->launchTime = w[2];
      std::copy(&w[5], &w[8], x->further.begin());
      o.ext = std::move(x);
      break;
    }
    case kMainAsteroid:
      o.ext = std::make_unique<AsteroidExt>();
      break;
    case kMainGate: {
      auto g = std::make_unique<GateExt>();
      GetDocking(&w[0], *g);
      std::copy(&w[11], &w[18], g->slotHold.begin());
      o.ext = std::move(g);
      break;
    }
    case kMainCamera: {
      auto c = std::make_unique<CameraExt>();
      c->distance = w[2];
      c->count = w[3];
      c->connectMode = w[4];
      c->camera = l.Inst(w[5]);
      o.ext = std::move(c);
      break;
    }
    case kMainSpecial:
    case kMainNebula: {
      auto x = std::make_unique<WordExt>();
      // Both types use this extension, but only the special one has its word saved.
      x->word = main == kMainSpecial ? w[0] : 0;
      o.ext = std::move(x);
      break;
    }
    case kMainStation: {
      auto d = std::make_unique<DockingExt>();
      GetDocking(&w[0], *d);
      o.ext = std::move(d);
      break;
    }
    default:
      // Wares span a range of main types, so they are tested here and not as a case. Any other
      // type that gets here keeps no extension.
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
  // A ship part too short to reach word 43 leaves it 0, so such a ship reads no turret records.
  const int32_t count = lo.part[43];
  if (ship == nullptr) return true;  // a ship without its part stores none
  // The negative test comes first because the cast to unsigned would turn -1 into a huge count. A
  // count that cannot fit is refused before the loop starts.
  if (count < 0 || !in.countFits(static_cast<uint64_t>(count), kTurretRecordBytes, "turret count"))
    return Refuse(in, "turret count");
  // All stored records must be consumed, or the next tag would be looked for in the middle of a
  // turret. With a count of 12, records 10 and 11 are read and dropped.
  for (int32_t i = 0; i < count; ++i) {
    TurretWords w{};
    if (!ReadWords(in, w, "turret record")) return false;
    // A ship keeps ten turrets; records past them are read over.
    if (i >= kMaxTurrets) continue;
    ApplyTurretRecord(w, ship->turrets[static_cast<size_t>(i)]);
    lo.turretTargets[static_cast<size_t>(i)] = w[21];
  }
  return true;
}

// The object joins the Loader only after its last turret has been read. Until then the local
// LoadedObject owns it and frees it on any return.
bool ReadObject(Loader& l) {
  ByteReader& in = l.in;
  if (!in.tag("SOBJ")) return false;
  const int32_t id = in.beI32("object id");
  const uint32_t typeWord = in.be32("type word");
  if (!in.ok()) return false;
  // An id must be new to this load and to the state, because the load adds to the objects already
  // there. 0 is refused since it means "no object" in every stored reference.
  if (id == 0 || l.index.count(id) != 0 || SA_GetObjectByID(l.state, id) != nullptr)
    return Refuse(in, "object id 0 or used twice");
  // The type word has the main type in bits 16 to 23 and the subtype in the low 16 bits:
  // 0x00070002 is main type 7, subtype 2. The mask rules out a negative value, so the next line
  // needs only the upper bound and a check that the top byte is 0.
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
  o.speed = c[1];
  o.desiredSpeed = c[2];
  o.angles = GetVec(&c[3]);
  o.rotSpeed = GetVec(&c[6]);
  o.glide = GetVec(&c[9]);
  o.flags = static_cast<uint32_t>(c[12]);
  o.flags2 = static_cast<uint32_t>(c[13]);
  lo.container = c[14];
  o.pushVelocity = GetVec(&c[15]);
  o.inst = l.Inst(c[18]);
  o.waiterEngine = c[19];
  o.waiterCookie = c[20];
  o.eventObject = c[21];
  o.viewScale = c[22];
  o.group = static_cast<int16_t>(c[23]);
  o.cutId = c[24];
  o.mass = c[25];
  o.radius = c[26];
  o.created = c[27];
  o.lastPos = GetVec(&c[28]);
  o.lastAngles = GetVec(&c[31]);
  std::copy(&c[34], &c[38], o.flightSpare.begin());
  o.hull = c[38];
  lo.carrier = c[39];
  o.inst2 = l.Inst(c[40]);

  const int32_t nameLength = c[41];
  if (nameLength < 0 || nameLength > kMaxSavedObjectName) return Refuse(in, "name length");
  if (nameLength > 0) {
    std::span<const uint8_t> name = in.take(static_cast<size_t>(nameLength), "name");
    if (!in.ok()) return false;
    // The name ends in its NUL inside its length.
    if (name.back() != 0) return Refuse(in, "name without its end");
    // Copies up to the first NUL. The check above has made sure that there is one inside the bytes
    // taken, so the copy cannot run past them.
    o.name.assign(reinterpret_cast<const char*>(name.data()));
  }

  // The length is kept after the read because ApplyPart needs it to tell an object stored without
  // a part from one whose part is all zeros.
  const int32_t partLength = in.beI32("part length");
  if (!ReadSized(in, partLength, lo.part, "per-type part")) return false;
  // This must precede ReadTurrets, which puts the turrets into the ship extension created here.
  if (!ApplyPart(l, lo, partLength)) return false;
  if (main == kMainShip && !ReadTurrets(l, lo)) return false;
  // The size before the push is the position that the object is about to take.
  l.index.emplace(id, l.objects.size());
  l.objects.push_back(std::move(lo));
  return true;
}

bool ReadTake(Loader& l) {
  ByteReader& in = l.in;
  if (!in.tag("STAK")) return false;
  // The words are the take's id, its 3D take's id, the sector's id, a spare word and the number of
  // object ids that follow the record.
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
  // The pointers of a loaded object are not linked before Commit, so its stored id is followed
  // instead. An object already in the state answers with its own pointers.
  if (LoadedObject* lo = l.Loaded(o->id); lo != nullptr && lo->object.get() == o)
    return l.Object(carrier ? lo->carrier : lo->container);
  return carrier ? o->carrier : o->container;
}

// A chain of containers or carriers must end, within the depth bound,
// without coming back to where it started.
bool ChainEnds(Loader& l, SpaceObject* o, bool carrier) {
  // The comparison with the start finds a loop that contains `o`. If `o` lies in A, A in B and B
  // in A, the walk never returns to `o`, and the depth bound ends it.
  int depth = 0;
  for (SpaceObject* up = Up(l, o, carrier); up != nullptr; up = Up(l, up, carrier)) {
    if (up == o) return Refuse(l.in, carrier ? "carrier of itself" : "container inside itself");
    if (++depth > kMaxSavedContainerDepth) return Refuse(l.in, "containers nested too deep");
  }
  return true;
}

// Runs once all records are read, because a reference may name an object that comes later in the
// stream. An id that names nothing is accepted and relinks to null.
bool CheckLinks(Loader& l) {
  std::unordered_set<const b3d::B3DInst*> owned;
  for (LoadedObject& lo : l.objects) {
    SpaceObject* o = lo.object.get();
    SpaceObject* container = l.Object(lo.container);
    // RelinkObject appends to the container's child list without testing it, so a container that
    // has none must be refused here.
    if (container != nullptr && ChildrenOf(container) == nullptr)
      return Refuse(l.in, "container that keeps no children");
    if (!ChainEnds(l, o, false) || !ChainEnds(l, o, true)) return false;
    // Every object frees its own instance (and, riding no carrier, its
    // second one): two objects must not name the same.
    for (const b3d::B3DInst* inst : {o->inst, lo.carrier == 0 ? o->inst2 : nullptr}) {
      // The set also catches an object without a carrier that names one instance as both its first
      // and its second.
      if (inst != nullptr && !owned.insert(inst).second)
        return Refuse(l.in, "instance of two objects");
    }
  }
  for (const LoadedTake& t : l.takes) {
    SpaceObject* sector = l.Object(t.sector);
    if (sector != nullptr && sector->mainType != kMainSector)
      return Refuse(l.in, "take sector that is no sector");
  }
  return true;
}

// Gives 0 when either side has no instance. The fraction is dropped, and lengths from 2147483647
// up are capped, since converting a larger double to int32_t is undefined. Offsets of 3, 4 and 0
// give 5.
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
  // An object whose container is 0 or cannot be found joins the state's list of free objects, so
  // each object ends up in exactly one list.
  foundation::ListAddTail(o->container != nullptr ? ChildrenOf(o->container) : &l.state.freeObjects,
                          &o->node);
  o->carrier = obj(lo.carrier);
  // Container and carrier apply to every object and are set above. The references below live in
  // the extension, so an object stored without its part has none to link.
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
      // Runs over all five places and not just the count, so the places past it are cleared.
      for (int i = 0; i < kMaxObstacles; ++i) {
        const auto k = static_cast<size_t>(i);
        s->obstacles[k] = i < s->obstacleCount ? obj(w[11 + i]) : nullptr;
        // Distances are not part of the saved words. They are worked out again from the positions
        // of the two instances.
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
  state.effectsOn = s[0];
  state.running = s[1];
  state.spare1 = s[4];
  state.spare2 = s[5];
  state.spare3 = s[8];
  state.spare4 = s[10];
  state.laserFired = s[12];
  state.missileFired = s[13];
  // Hits can never outnumber shots.
  state.laserHits = std::min(s[14], s[12]);
  state.missileHits = std::min(s[15], s[13]);
  state.distanceRest = s[16];
  state.totalDistance = s[17];
  state.inDispatch = s[18];

  // Ids are sorted together with positions, and l.objects itself stays in place: l.index holds
  // positions in it, and Loaded would return the wrong objects after a reordering.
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
  }
  // Looked up in the state and not through the Loader, whose object pointers have just been
  // released.
  state.playerObject = SA_GetObjectByID(state, s[9]);
}

}  // namespace

// Four times the number of words that PartOf fills for the type: a ship's last word is 43, so 44
// words make 176 bytes. A word added to PartOf is written only if the size here grows with it. The
// reader uses the result just to tell whether a type has a part at all.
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
  // Both halves pass through uint16_t so that a negative subtype does not spill into the main
  // type: -1 fills just the low half with 0xFFFF.
  Put(out, static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(o.mainType)) << 16) |
                                static_cast<uint16_t>(o.subType)));
  Put(out, kCommonRecordBytes);
  const CommonWords c = CommonRecordOf(o);
  for (int32_t v : c) Put(out, v);
  // The name comes between the common record and the part, and its bytes include the closing NUL
  // that ReadObject insists on.
  if (c[41] > 0) out.bytes(o.name.c_str(), static_cast<size_t>(c[41]));
  PartWords part{};
  const int32_t length = PartOf(state, o, part);
  Put(out, length);
  for (int32_t i = 0; i < length / 4; ++i) Put(out, part[static_cast<size_t>(i)]);
  // A ship without a part has no count word on the stream, and so no turret records may follow.
  // TurretCountOf has limited part[43] to the turrets a ship keeps.
  if (const auto* ship = ExtAs<ShipExt>(&o); ship != nullptr && length != 0) {
    for (int32_t i = 0; i < part[43]; ++i) {
      for (int32_t v : TurretRecordOf(ship->turrets[static_cast<size_t>(i)])) Put(out, v);
    }
  }
}

// The 3D take decides what is stored: if none is found, its id and the path count are 0 and no
// objects are written.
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
    // Exactly n ids go out, as the count says. With three paths and two objects the third id is 0,
    // and objects beyond n are left out.
    Put(out, k < t.objects.size() ? IdOf(t.objects[k]) : 0);
  }
}

// The ids are collected first because the state record, which comes before the objects and takes,
// has to state how many there are.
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
  // An object record takes at least 16 bytes for its tag, id, type word and first length, and a
  // take at least 8 for tag and length. Counts that the input cannot hold are refused before the
  // loops.
  if (objectCount < 0 || !in.countFits(static_cast<uint64_t>(objectCount), 16, "object count"))
    return Refuse(in, "object count");
  if (takeCount < 0 || !in.countFits(static_cast<uint64_t>(takeCount), 8, "take count"))
    return Refuse(in, "take count");
  // Commit enters objects and takes into these tables without testing them, so both must exist
  // before anything is read.
  if (state.objectsById == nullptr || state.takesById == nullptr) return Refuse(in, "no state");
  Loader l{state, in, {}, {}, {}, {}};
  for (int32_t i = 0; i < objectCount; ++i) {
    if (!ReadObject(l)) return 0;
  }
  for (int32_t i = 0; i < takeCount; ++i) {
    if (!ReadTake(l)) return 0;
  }
  if (!in.tag("/SEC")) return 0;
  // The last step that can refuse the load. Commit has no way to fail, so every condition it
  // relies on must have been checked by now.
  if (!CheckLinks(l)) return 0;
  Commit(l, s);
  return 1;
}

void SA_RebuildFactoryCuts(SAState& state) {
  // SortedKeys returns a copy of the ids, so the walk does not depend on the table staying
  // unchanged while cuts are freed and built. Each object is looked up again and may be gone by
  // then.
  for (int32_t id : SortedKeys(state.objectsById)) {
    SpaceObject* o = SA_GetObjectByID(state, id);
    if (o == nullptr || o->mainType != kMainFactory || o->cutId == 0 || o->inst == nullptr)
      continue;
    // The old cut instances go first, so that the factory does not end up with two sets.
    SA_FreeCutInstances(state, o);
    if (SA_BuildCutInstances(state, o->cutId, o->inst, o) == nullptr) {
      // With the cut id cleared, the factory no longer refers to a cut that could not be built,
      // and a later call passes over it.
      o->cutId = 0;
      if (auto* d = ExtAs<DockingExt>(o); d != nullptr && (o->flags & kObjectContainer) != 0)
        d->doorState = 3;
    }
  }
}

// Gives a complete chunk with zero objects and takes, built from a default SAState through the
// same state record writer, so SA_LoadChunk reads it like any other.
void WriteEmptySpaceChunk(ByteWriter& out) {
  SAState empty;
  PutStateRecord(empty, out, 0, 0);
  out.tag("/SEC");
}

}  // namespace space
