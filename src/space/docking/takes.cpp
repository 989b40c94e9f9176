/*
 * Plays a cut inside a sector: every path of the cut gets an entry in two parallel arrays, the 3D
 * take's instance ids and SATake::objects, and engine jobs then move those instances. The SATake
 * sits in state.takesById and knows its 3D take only by id, so the two are joined again by lookup
 * whenever needed. SA_BeginTake builds the objects if necessary and starts the jobs; stopping,
 * freeing objects and freeing the take undo this in that order. Script calls and frees can destroy
 * takes, cuts and instances midway, so ids are carried across them and pointers fetched afresh.
 * Separating docked ships needs no take, but reads path bodies and starts jobs in the same way.
 */
#include "space/docking/takes.h"

#include <algorithm>
#include <memory>

#include "b3d/b3d_engine.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/records.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "foundation/fixed_math.h"
#include "foundation/hash_table.h"
#include "foundation/memory.h"
#include "script/value_ops.h"
#include "space/effects/effects.h"
#include "space/objects/containers.h"
#include "space/objects/cut_instances.h"
#include "space/objects/object_queries.h"
#include "space/objects/space_objects.h"
#include "space/record/body_tables.h"
#include "space/record/type_tables.h"

namespace space {
namespace {

using foundation::kFixOne;
using foundation::ListHead;
using foundation::ListNode;

constexpr uint32_t kTakeArrayFlags = foundation::kMemClear | foundation::MemCategory(0x04);
constexpr int32_t kGameScript = 2100;
constexpr foundation::Units kTakeLightRange{300000};
constexpr foundation::Units kSunLightRange{1000000};
constexpr int32_t kPathFlagLight = 2;
constexpr int32_t kPathFlagNoFog = 0x20;
constexpr int32_t kFlagLightType = 999;
constexpr uint32_t kLightTypeLit = 0x80000;
constexpr int32_t kShrunkRadius = 8000;
constexpr uint32_t kObjectSeparating = 0x401;
constexpr uint32_t kFlags2RemoveWhenJobsEnd = 0x4;

// The cast applies no offset, so the list node must stay at the very start of B3DInst.
b3d::B3DInst* InstOf(ListNode* n) { return reinterpret_cast<b3d::B3DInst*>(n); }

// Turns a stored id back into a pointer, giving null for id 0, for an id that is not found and for
// an instance already being freed. Callers keep ids over steps that may free instances and ask
// here just before use.
b3d::B3DInst* Live(const b3d::B3DEngine& engine, int32_t id) {
  if (id == 0) return nullptr;
  b3d::B3DInst* inst = b3d::B3D_FindObject(engine, id);
  return inst != nullptr && inst->freeing == 0 ? inst : nullptr;
}

// The main type is tested before the cast because only a sector record has a spaceScene. The
// result may be null, and callers then leave instances outside any scene.
b3d::B3DScene* SceneOf(const SpaceObject* sector) {
  return sector != nullptr && sector->mainType == kMainSector
             ? static_cast<const SectorObject*>(sector)->spaceScene
             : nullptr;
}

// Replaces the take's instance array, dropping the old one first. A count of 0 still allocates one
// element, so a null pointer means only that memory ran out: 0 paths give 4 bytes, 5 paths give
// 20. The memory is cleared, and an id of 0 reads as no instance.
bool MakeArray(b3d::B3DEngine& engine, b3d::J3DTake& take, int32_t count) {
  b3d::jobs::J3D_TakeDropInstanceArray(engine, take);
  const auto bytes =
      static_cast<uint32_t>(sizeof(int32_t)) * static_cast<uint32_t>(std::max(count, 1));
  take.instances = static_cast<int32_t*>(foundation::MemAlloc(bytes, kTakeArrayFlags));
  if (take.instances == nullptr) return false;
  take.instanceCount = count;
  // The same byte count goes to the take and to the engine's total; the two additions belong
  // together.
  take.bytes += bytes;
  b3d::AddCutMemory(engine, static_cast<int32_t>(bytes));
  return true;
}


b3d::B3DInst* NewInst(b3d::B3DEngine& engine) {
  b3d::B3DInst* inst = b3d::B3D_InstAlloc(engine);
  if (inst != nullptr) foundation::MatrixIdentity(inst->rotation);
  return inst;
}

// A light of light type `type` (999 for a flagged path of another body);
// `sun` for the 3000s.
b3d::B3DInst* MakeLight(SAState& state, int32_t type, bool flare, bool sun, b3d::B3DScene* scene,
                        bool* shadowGiven) {
  b3d::B3DEngine& engine = *state.b3d;
  b3d::B3DInst* light = b3d::B3D_LightAlloc(engine);
  if (light == nullptr) return nullptr;
  // The clamp keeps the table index within 0 to 999 whatever the caller passes.
  const b3d::LightType& t = engine.lightTypes[static_cast<size_t>(std::clamp(type, 0, 999))];
  b3d::B3D_LightSetRange(engine, light,
                         t.values[3] != 0 ? foundation::Units(t.values[3]) : kTakeLightRange);
  b3d::B3D_LightSetAttenuation(engine, light, kFixOne, 0, 8 * kFixOne);
  light->flags |= t.kind == 1 ? 0x800000u : t.kind == 2 ? 0x400000u : t.kind == 3 ? 0x10u : 0u;
  b3d::B3D_LightSetColor(engine, light, t.red, t.green, t.blue);
  if (t.values[0] > 0) light->flags |= kLightTypeLit;
  // One flag is shared by all lights of a build, so only the first light whose type asks for
  // shadows gets them here.
  if (!*shadowGiven && t.values[1] > 0) {
    light->flags |= b3d::kInstShadows;
    light->shadowRange = foundation::Fixed::Raw(t.values[1]);
    *shadowGiven = true;
  }
  // Zero is a valid flare kind, so the test is for negative values and not for zero.
  if (t.values[2] >= 0) {
    light->flags |= b3d::kInstLensFlare;
    light->flareKind = t.values[2];
  }
  // Comes after the type's own flare and overrides its kind with 0.
  if (flare) {
    light->flags |= b3d::kInstLensFlare;
    light->flareKind = 0;
  }
  // Replaces the attenuation and range set above, so a range given by the light type has no effect
  // on a sun.
  if (sun) {
    light->flags |= b3d::kInstSpotLight;
    b3d::B3D_LightSetAttenuation(engine, light, kFixOne, 10 * kFixOne, 0);
    b3d::B3D_LightSetRange(engine, light, kSunLightRange);
    foundation::MatrixIdentity(light->rotation);
  }
  if (scene != nullptr) b3d::B3D_InstAddToScene(engine, light, scene);
  // The device copy is refreshed last because flags and flare kind were written straight into the
  // light. The backend and its hook are both optional.
  if (light->deviceData != nullptr && engine.backend != nullptr &&
      engine.backend->updateLight != nullptr)
    engine.backend->updateLight(engine, *light);
  return light;
}

// The type of the player's ship for path body 124: by its cut, else by
// its instance's body.
bool PlayerShipType(const SAState& state, int32_t* main, int32_t* sub, int32_t* body) {
  // The body is written as soon as the ship has an instance, even when no type is found. The
  // caller's plain instance then shows the ship's real body and not path number 124.
  const SpaceObject* p = state.playerObject;
  if (p == nullptr || p->inst == nullptr) return false;
  *body = p->inst->bodyId;
  if (p->cutId != 0 && SA_FindTypeByCut(state.types, p->cutId, main, sub)) return true;
  return SA_FindTypeByBody(state.types, *body, main, sub);
}

// Shows the object at a fixed size with its engine jets hidden.
void Shrink(SpaceObject* o) {
  // A radius of zero or less would break the division below.
  if (o->inst == nullptr || o->radius.value() <= 0) return;
  // The scale is 16.16 fixed point, 8000 divided by the radius: a radius of 16000 gives 32768,
  // half size, and a radius of 4000 gives 131072, double size. Small ships are therefore enlarged,
  // not only large ones reduced.
  const foundation::Fixed s = foundation::Fixed::Raw(Sat32((int64_t{kShrunkRadius} << 16) / o->radius.value()));
  b3d::B3DInst* inst = o->inst;
  b3d::B3D_InstSetScale(inst, s, s, s);
  inst->flags2 &= ~b3d::kInst2EngineJet;
  for (ListNode* n = inst->children.head(); !ListHead::isEnd(n); n = n->next) {
    b3d::B3DInst* child = InstOf(n);
    // Ordinary children are scaled with everything below them. A jet child is hidden together with
    // its direct children and loses its jet mark.
    if ((child->flags2 & b3d::kInst2EngineJet) == 0) {
      b3d::B3D_InstTreeSetScale(child, s, s, s);
      continue;
    }
    child->flags |= b3d::kInstInvisible;
    child->flags2 &= ~b3d::kInst2EngineJet;
    for (ListNode* m = child->children.head(); !ListHead::isEnd(m); m = m->next)
      InstOf(m)->flags |= b3d::kInstInvisible;
  }
}

// A failed allocation shows up as a null lookup, and the caller then falls back to a plain
// instance. The carrier flag is set before the object enters the sector, so SA_PutIntoSector
// already finds it there.
SpaceObject* MakeObject(SAState& state, int32_t main, int32_t sub, SpaceObject* sector) {
  SpaceObject* o = SA_GetObjectByID(state, SA_AllocObject(state, main, sub));
  if (o == nullptr) return nullptr;
  if (o->mainType == kMainMissile && o->inst != nullptr) {
    SA_GiveMissileTypeBody(state, o);
    SA_MakeBoxModel(state, o->inst);
  }
  o->flags |= kObjectOnCarrier;
  SA_PutIntoSector(state, o, sector);
  return o;
}

// Without a result the answer is 0, which lies outside the range of cut numbers the take builder
// accepts.
int32_t ScriptAnswer(const SAState& state) {
  return state.resultArrived != 0 ? script::GetValueInt(&state.result) : 0;
}

// The instance a path placed, among the paths before `i`, whose serial is
// `serial`.
b3d::B3DInst* BuiltBySerial(const b3d::B3DEngine& engine, const b3d::J3DCut& cut,
                            const b3d::J3DTake& take, int32_t i, int32_t serial) {
  // Only earlier paths have instances yet, so a father listed after its part is not found and the
  // part goes directly into the scene.
  for (int32_t j = 0; j < i; ++j)
    if (cut.paths[j].serial == serial)
      if (b3d::B3DInst* inst = Live(engine, take.instances[j])) return inst;
  return nullptr;
}

}  // namespace

// The 3D take is made first and the record second. If the table gives no id, the 3D take is handed
// back and the unique_ptr deletes the record. On success the table holds a bare pointer, which
// SA_FreeTake or SA_DropAllTakes later deletes.
SATake* SA_NewTake(SAState& state, SpaceObject* sector) {
  if (sector == nullptr || sector->mainType != kMainSector || state.b3d == nullptr ||
      state.takesById == nullptr)
    return nullptr;
  b3d::J3DTake* tk = b3d::jobs::J3D_TakeAlloc(*state.b3d);
  if (tk == nullptr) return nullptr;
  auto t = std::make_unique<SATake>();
  t->b3dTake = tk->id;
  t->sector = sector;
  t->id = foundation::HashAddUnique(state.takesById, t.get());
  if (t->id == 0) {
    b3d::jobs::J3D_TakeFree(*state.b3d, *tk);
    return nullptr;
  }
  state.forgetTakeObject = SA_ForgetTakeObject;
  return t.release();
}

SATake* SA_FindTake(const SAState& state, int32_t id) {
  if (id == 0 || state.takesById == nullptr) return nullptr;
  return static_cast<SATake*>(foundation::HashGet(state.takesById, id));
}

b3d::J3DTake* SA_B3DTakeOf(const SAState& state, const SATake* t) {
  if (t == nullptr || state.b3d == nullptr) return nullptr;
  return b3d::jobs::J3D_FindTake(*state.b3d, t->b3dTake);
}

int32_t SA_BuildTakeObjects(SAState& state, SATake* t, int32_t cutId, b3d::B3DInst* arg) {
  b3d::J3DTake* tk = SA_B3DTakeOf(state, t);
  if (tk == nullptr || t->sector == nullptr) return 0;
  b3d::B3DEngine& engine = *state.b3d;
  b3d::J3DCut* cut = b3d::J3D_GetCut(engine, cutId);
  if (cut == nullptr || cut->paths == nullptr) return 0;
  const int32_t count = cut->pathCount;
  if (!MakeArray(engine, *tk, count)) return 0;
  // Set before any object is made, because SA_FreeTakeObjects releases objects only when a cut id
  // is present. A build that stops halfway can thus still be torn down.
  tk->cutId = cutId;
  b3d::B3DScene* scene = SceneOf(t->sector);
  tk->sceneId = scene != nullptr ? scene->id : 0;
  t->objects.assign(static_cast<size_t>(count), nullptr);
  bool shadowGiven = false;
  b3d::B3DInst* firstLight = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    // This reference serves only until the script call below; after it the cut may be a different
    // allocation, so later code goes through cut->paths[i].
    b3d::J3DPath& path = cut->paths[i];
    int32_t body = path.bodyId;
    b3d::B3DInst* inst = nullptr;
    SpaceObject* o = nullptr;
    // The replacement happens before the body is classified, so it can lead to any of the cases
    // below: a replacement of 2005 would build a light. The cut itself keeps its number.
    if (body == kTakePathReplaced) body = state.takeReplaceBody;
    if (body == kTakePathCamera) {
      inst = NewInst(engine);
      if (inst != nullptr) {
        inst->job.flags |= b3d::jobs::kJobCutCamera;
        // The job holds the driven object's id, not its pointer; 0 stands for none.
        inst->job.cutCamera = arg != nullptr ? arg->id : 0;
        if (scene != nullptr) b3d::B3D_InstAddToScene(engine, inst, scene);
      }
    } else if ((body >= 1000 && body <= 3999) || (path.flags & kPathFlagLight) != 0) {
      const bool inRange = body >= 1000 && body <= 3999;
      // The thousands choose the variant and the rest is the light type: 1012 is plain type 12,
      // 2012 is type 12 with a flare, 3012 is type 12 as a sun. A flagged path with a body outside
      // this range uses type 999 with neither.
      const int32_t type = !inRange ? kFlagLightType : body - (body / 1000) * 1000;
      inst = MakeLight(state, type, inRange && body >= 2000 && body < 3000, inRange && body >= 3000,
                       scene, &shadowGiven);
      if (firstLight == nullptr) firstLight = inst;
    } else {
      int32_t main = -1, sub = -1;
      bool typed = false;
      if (body >= 4000 && body <= 9999) {
        if (body == kTakePathAskScript) {
          SA_CallScript(state, kGameScript, 0, "GetPlayerShipCutID", {});
          // The script may have freed anything; the cut is looked up again.
          const int32_t answer = ScriptAnswer(state);
          cut = b3d::J3D_GetCut(engine, cutId);
          tk = SA_B3DTakeOf(state, t);
          if (cut == nullptr || tk == nullptr || tk->instances == nullptr ||
              cut->pathCount != count)
            return 0;
          // 9999 is excluded because it is the request itself. A usable answer is also written
          // into the loaded cut, so the path no longer asks; with any other answer the lookup goes
          // on with 9999.
          if (answer >= 4000 && answer <= 9998) cut->paths[i].bodyId = body = answer;
        }
        typed = SA_FindTypeByCut(state.types, body, &main, &sub);
      } else if (body == kTakePathPlayerShip && state.playerObject != nullptr &&
                 state.playerObject->inst != nullptr) {
        typed = PlayerShipType(state, &main, &sub, &body);
      } else {
        typed = SA_FindTypeByBody(state.types, body, &main, &sub);
      }
      if (typed) o = MakeObject(state, main, sub, t->sector);
      if (o != nullptr) {
        inst = o->inst;
        // Tests the number in the cut, since body was overwritten with the player's actual body
        // above.
        if (cut->paths[i].bodyId == kTakePathPlayerShip && cutId == kTakeShrunkCut) Shrink(o);
      } else {
        inst = NewInst(engine);
        if (inst != nullptr) {
          SA_GiveInstBody(state, inst, body);
          SA_MakeBoxModel(state, inst);
          // The father is a path serial, not an index, and a negative one means none. Only plain
          // instances are hung below a father; typed objects stand in the sector on their own.
          b3d::B3DInst* parent = cut->paths[i].father >= 0
                                     ? BuiltBySerial(engine, *cut, *tk, i, cut->paths[i].father)
                                     : nullptr;
          if (parent != nullptr) b3d::B3D_InstAddToInst(engine, inst, parent);
          else if (scene != nullptr) b3d::B3D_InstAddToScene(engine, inst, scene);
        }
      }
      if (inst != nullptr && (cut->paths[i].flags & kPathFlagNoFog) != 0) {
        inst->flags |= b3d::kInstNoFog;
        b3d::B3D_InstTreeSetFog(inst, 0);
      }
    }
    // Both arrays are written at the same index for every path. Lights, cameras and plain
    // instances have an id here but a null object.
    tk->instances[i] = inst != nullptr ? inst->id : 0;
    t->objects[static_cast<size_t>(i)] = o;
  }
  // When no light type asked for shadows, the first light made casts them, so a lit take is not
  // left without any.
  if (!shadowGiven && firstLight != nullptr) firstLight->flags |= b3d::kInstShadows;
  tk->state = 1;
  return 1;
}

void SA_FreeTakeObjects(SAState& state, SATake* t) {
  b3d::J3DTake* tk = SA_B3DTakeOf(state, t);
  if (tk == nullptr) return;
  b3d::B3DEngine& engine = *state.b3d;
  // Freeing objects can run script code that frees this very take. The loop below therefore works
  // on local copies, and the take is looked up by this id before t is touched again.
  const int32_t takeId = tk->id;
  b3d::J3DCut* cut = b3d::B3D_FindCut(engine, tk->cutId);
  if (tk->cutId != 0 && cut != nullptr && tk->instances != nullptr) {
    b3d::B3DScene* scene = SceneOf(t->sector);
    std::vector<int32_t> ids(tk->instances, tk->instances + tk->instanceCount);
    // Parts hang below others: each goes to the top first, so that freeing
    // one never takes another of the take with it.
    for (int32_t id : ids)
      if (b3d::B3DInst* inst = Live(engine, id); inst != nullptr && inst->parent != nullptr)
        b3d::B3D_InstAddToScene(engine, inst, scene);
    std::vector<int32_t> objectIds;
    for (const SpaceObject* o : t->objects) objectIds.push_back(o != nullptr ? o->id : 0);
    // The take is emptied before anything is freed, so code that re-enters it during the frees
    // finds no entry to free a second time.
    t->objects.assign(t->objects.size(), nullptr);
    std::fill(tk->instances, tk->instances + tk->instanceCount, 0);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i < objectIds.size() && objectIds[i] != 0) {
        // Freeing answers waiters and runs script code, which may free
        // others of the take: each is looked up again by the id it had.
        SA_FreeObject(state, SA_GetObjectByID(state, objectIds[i]));
      } else if (b3d::B3DInst* inst = Live(engine, ids[i])) {
        b3d::B3D_InstFree(engine, inst);
      }
    }
    tk = b3d::jobs::J3D_FindTake(engine, takeId);
    if (tk == nullptr) return;
    b3d::jobs::J3D_TakeDropInstanceArray(engine, *tk);
    t->objects.clear();
    // The cut goes together with the objects built from it; a cut id of 0 then tells SA_BeginTake
    // that it has to build again.
    if (b3d::J3DCut* c = b3d::B3D_FindCut(engine, tk->cutId)) b3d::J3D_FreeCut(engine, c);
    tk->cutId = 0;
  }
  FreeDebrisList();
  tk->state = 0;
}

// Jobs stop first, which answers the waiter, then the objects go, then the table entry, the 3D
// take and the record. The 3D take is looked up anew at each step because the previous one may
// have removed it.
void SA_FreeTake(SAState& state, SATake* t) {
  if (t == nullptr) return;
  SA_StopTakeJobs(state, t);
  if (b3d::J3DTake* tk = SA_B3DTakeOf(state, t); tk != nullptr && tk->cutId != 0)
    SA_FreeTakeObjects(state, t);
  // Compares the pointer as well, so an entry under the same id that belongs to another take stays
  // in the table.
  if (state.takesById != nullptr && SA_FindTake(state, t->id) == t)
    foundation::HashRemove(state.takesById, t->id);
  if (b3d::J3DTake* tk = SA_B3DTakeOf(state, t)) b3d::jobs::J3D_TakeFree(*state.b3d, *tk);
  delete t;
}

int32_t SA_StartTakeJobs(SAState& state, SATake* t, int32_t marker, int32_t loop) {
  b3d::J3DTake* tk = SA_B3DTakeOf(state, t);
  if (tk == nullptr || tk->instances == nullptr) return 0;
  b3d::B3DEngine& engine = *state.b3d;
  const b3d::J3DCut* cut = b3d::B3D_FindCut(engine, tk->cutId);
  if (cut == nullptr) return 0;
  b3d::jobs::PathMarkers range;
  int32_t from = 0, until = 0;
  // An unknown marker is treated as 0, so the take plays from the start. A marker with the L form
  // loops even when the caller did not ask for it.
  if (marker != 0) {
    if (b3d::jobs::J3D_FindPathMarkers(*cut, marker, range) != 0) {
      from = range.start;
      until = range.end;
      if (range.lForm != 0) loop = 1;
    } else {
      marker = 0;
    }
  }
  const int32_t eventObject = t->sector != nullptr ? t->sector->eventObject : 0;
  std::vector<int32_t> ids(tk->instances, tk->instances + tk->instanceCount);
  for (size_t i = 0; i < ids.size(); ++i) {
    b3d::B3DInst* inst = Live(engine, ids[i]);
    if (inst == nullptr) continue;
    const SpaceObject* o = i < t->objects.size() ? t->objects[i] : nullptr;
    inst->job.loopMarker = marker;
    b3d::jobs::J3D_JobStart(engine, *inst, *cut, static_cast<int32_t>(i), from, until);
    inst->job.flags |= b3d::jobs::kJobEndTimeOnly;
    // The flag is cleared as well as set, since a restarted instance may still carry it from an
    // earlier run.
    if (loop != 0) inst->job.flags |= b3d::jobs::kJobLoops;
    else inst->job.flags &= ~b3d::jobs::kJobLoops;
    // An instance without a space object reports its script events to the sector's event object
    // instead.
    if (o != nullptr) const_cast<SpaceObject*>(o)->flags |= kObjectOnCarrier;
    else inst->job.scriptObject = eventObject;
  }
  // Notes fire in a second pass, once every job is set up, so script code run by one path's note
  // sees the others already started.
  for (int32_t id : ids) {
    // Notes may run script code that frees any of them.
    if (b3d::B3DInst* inst = Live(engine, id)) b3d::jobs::J3D_FireNotesAt(engine, *inst, from);
  }
  tk = SA_B3DTakeOf(state, t);
  if (tk == nullptr) return 0;
  bool running = false;
  // A job counts only if it is running and not also marked as ended. If none does, the take's
  // state stays as it was.
  for (int32_t id : ids) {
    const b3d::B3DInst* inst = Live(engine, id);
    if (inst != nullptr && (inst->job.flags & (b3d::kJobRunning | b3d::jobs::kJobEnded)) ==
                               b3d::kJobRunning)
      running = true;
  }
  if (!running) return 0;
  tk->state = 2;
  return 1;
}

int32_t SA_BeginTake(SAState& state, SATake* t, int32_t cutId, int32_t marker, b3d::B3DInst* arg,
                     int32_t loop) {
  b3d::J3DTake* tk = SA_B3DTakeOf(state, t);
  // A take whose sector went plays nowhere.
  if (tk == nullptr || t->sector == nullptr) return 0;
  // Beginning the same cut again skips both this and the build: the existing objects are kept and
  // only their jobs restart.
  if (tk->cutId != 0 && tk->cutId != cutId) {
    SA_FreeTakeObjects(state, t);
    tk = SA_B3DTakeOf(state, t);
    if (tk == nullptr) return 0;
  }
  if (tk->cutId == 0) {
    if (SA_BuildTakeObjects(state, t, cutId, arg) == 0) return 0;
    tk = SA_B3DTakeOf(state, t);
    if (tk == nullptr) return 0;
  }
  // A take whose objects do not match its cut path for path is not played.
  const b3d::J3DCut* cut = b3d::B3D_FindCut(*state.b3d, cutId);
  if (cut == nullptr || tk->instanceCount != cut->pathCount ||
      static_cast<int32_t>(t->objects.size()) != tk->instanceCount)
    return 0;
  return SA_StartTakeJobs(state, t, marker, loop);
}

void SA_CompleteTakeWaiter(SAState& state, SATake* t, int32_t code) {
  b3d::J3DTake* tk = SA_B3DTakeOf(state, t);
  if (tk == nullptr || tk->ownerEngine == 0) return;
  const int32_t engine = tk->ownerEngine, cookie = tk->ownerHandle;
  // Cleared before the callback, so a callback that comes back here finds no waiter and the task
  // is answered only once.
  tk->ownerEngine = tk->ownerHandle = 0;
  if (state.waiters.complete != nullptr)
    state.waiters.complete(state.waiters.context, engine, cookie, code);
}

void SA_StopTakeJobs(SAState& state, SATake* t) {
  b3d::J3DTake* tk = SA_B3DTakeOf(state, t);
  if (tk == nullptr || tk->state != 2) return;
  const int32_t engine = tk->ownerEngine, cookie = tk->ownerHandle;
  // The 3D engine's stop would answer 1; this stop answers 0.
  tk->ownerEngine = tk->ownerHandle = 0;
  b3d::jobs::J3D_TakeStop(*state.b3d, *tk);
  // The callback comes last because it may free the take; only the local copies are used from
  // here.
  if (engine != 0 && state.waiters.complete != nullptr)
    state.waiters.complete(state.waiters.context, engine, cookie, 0);
}

int32_t SA_GetTakeRemainingTime(const SAState& state, const SATake* t) {
  const b3d::J3DTake* tk = SA_B3DTakeOf(state, t);
  return tk != nullptr ? b3d::jobs::J3D_TakeGetRemainingTime(*state.b3d, *tk) : 0;
}

// Walks the whole table, where key 0 both starts and ends the iteration. Entries are blanked and
// not erased, so the remaining indices still match the cut's paths.
void SA_ForgetTakeObject(SAState& state, const SpaceObject* o) {
  if (o == nullptr || state.takesById == nullptr) return;
  for (int32_t key = foundation::HashNextKey(state.takesById, 0); key != 0;
       key = foundation::HashNextKey(state.takesById, key)) {
    auto* t = static_cast<SATake*>(foundation::HashGet(state.takesById, key));
    if (t == nullptr) continue;
    b3d::J3DTake* tk = SA_B3DTakeOf(state, t);
    for (size_t i = 0; i < t->objects.size(); ++i) {
      if (t->objects[i] != o) continue;
      t->objects[i] = nullptr;
      // Clearing the id as well makes job starts and SA_FreeTakeObjects pass over this path.
      if (tk != nullptr && tk->instances != nullptr && static_cast<int32_t>(i) < tk->instanceCount)
        tk->instances[i] = 0;
    }
  }
}

void SA_DropAllTakes(SAState& state) {
  if (state.takesById == nullptr) return;
  // The search restarts from 0 each time because the entry just visited has been removed. Removal
  // comes before the null test, so an empty entry cannot keep the loop going.
  for (int32_t key = foundation::HashNextKey(state.takesById, 0); key != 0;
       key = foundation::HashNextKey(state.takesById, 0)) {
    auto* t = static_cast<SATake*>(foundation::HashGet(state.takesById, key));
    foundation::HashRemove(state.takesById, key);
    if (t == nullptr) continue;
    if (b3d::J3DTake* tk = SA_B3DTakeOf(state, t)) {
      // Its objects went with their sectors; nobody waits any more.
      tk->ownerEngine = tk->ownerHandle = 0;
      b3d::jobs::J3D_TakeFree(*state.b3d, *tk);
    }
    delete t;
  }
}

// Works in two passes over the cut. The first handles a single path, the first one with custom 1
// and a known ship type; the second handles all other typed paths and passes the script's first
// answer along with each. With a null ship no objects are made, and the calls go to the game
// script with object id 0.
int32_t SA_SeparateDockedShips(SAState& state, SpaceObject* ship, int32_t cutId, int32_t first,
                               int32_t second) {
  if (state.b3d == nullptr) return 0;
  b3d::B3DEngine& engine = *state.b3d;
  if (ship != nullptr &&
      (ship->mainType != kMainShip || ship->inst == nullptr || ship->eventObject == 0))
    return 0;
  if (b3d::J3D_GetCut(engine, cutId) == nullptr) return 0;
  const int32_t shipId = ship != nullptr ? ship->id : 0;
  b3d::B3DInst* base = nullptr;
  if (ship != nullptr) {
    // The ship's instance is swapped for an empty one with the same place, turn and velocity,
    // which serves as the base the new ships start from.
    base = NewInst(engine);
    if (base == nullptr) return 0;
    b3d::B3DInst* old = ship->inst;
    base->position = old->position;
    base->rotation = old->rotation;
    base->worldPosition = old->worldPosition;
    base->worldRotation = old->worldRotation;
    base->velocity = old->velocity;
    if (old->scene != nullptr) b3d::B3D_InstAddToScene(engine, base, old->scene);
    // The player's light stays with the ship.
    if (auto* s = ExtAs<ShipExt>(ship); s != nullptr && s->playerLight != nullptr &&
                                        s->playerLight->parent == old)
      b3d::B3D_InstAddToInst(engine, s->playerLight, base);
    // The ship points to the new base before the old instance is freed, so it never refers to a
    // freed one.
    ship->inst = base;
    b3d::B3D_InstFree(engine, old);
    SA_ForgetObject(state, ship, false);
    ship->flags |= kObjectSeparating;
    ship->flags2 |= kFlags2RemoveWhenJobsEnd;
  }
  // Stays at -1 when no path has custom 1; the second pass then covers every typed path and passes
  // 0 as the first answer.
  int32_t chosen = -1;
  int32_t firstAnswer = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t i = 0;; ++i) {
      // Script code may free the cut, the ship or anything else.
      const b3d::J3DCut* cut = b3d::J3D_GetCut(engine, cutId);
      if (cut == nullptr || i >= cut->pathCount) break;
      const b3d::J3DPath& path = cut->paths[i];
      int32_t main = -1, sub = -1;
      if (path.bodyId < 4000 || path.bodyId > 9999 ||
          !SA_FindTypeByCut(state.types, path.bodyId, &main, &sub))
        continue;
      if (pass == 0 && path.custom != 1) continue;
      if (pass == 1 && i == chosen) continue;
      ship = shipId != 0 ? SA_GetObjectByID(state, shipId) : nullptr;
      int32_t newId = 0;
      if (ship != nullptr && ship->inst != nullptr) {
        SpaceObject* o = SA_GetObjectByID(state, SA_AllocObject(state, main, sub));
        if (o != nullptr) {
          newId = o->id;
          // A helper instance below the ship's base follows the path, while the new object has its
          // own instance in the sector. The object is linked to the helper through inst2.
          b3d::B3DInst* job = o->inst != nullptr ? NewInst(engine) : nullptr;
          if (job != nullptr) {
            b3d::B3D_InstAddToInst(engine, job, ship->inst);
            b3d::jobs::J3D_JobStart(engine, *job, *cut, i, 0, 0);
            foundation::Vector3 turned;
            // The path position is relative to the ship, so it is turned by the ship's rotation
            // and then added to its position: with no rotation, a ship at x 1000 and a path offset
            // of 50 give 1050. The sums are formed in 64 bits and saturate instead of wrapping.
            foundation::VectorMulMatrix(ship->inst->rotation, job->position, turned);
            const foundation::Vector3& sp = ship->inst->position;
            o->inst->position = {Sat32(int64_t{sp.x} + turned.x), Sat32(int64_t{sp.y} + turned.y),
                                 Sat32(int64_t{sp.z} + turned.z)};
            foundation::MatrixMultiply(job->rotation, ship->inst->rotation, o->inst->rotation);
            const foundation::Vector3& v = ship->inst->velocity;
            o->inst->velocity = {Sat32(int64_t{o->inst->velocity.x} + v.x),
                                 Sat32(int64_t{o->inst->velocity.y} + v.y),
                                 Sat32(int64_t{o->inst->velocity.z} + v.z)};
            o->flags |= kObjectOnCarrier;
            o->carrier = ship;
            o->inst2 = job;
          }
          SA_PutIntoSector(state, o, ship->container);
        }
      }
      // The script is called even when no object could be made; the third argument is then 0. The
      // fifth is 1 only for the path chosen in the first pass.
      const int32_t args[6] = {first,  TypeWord(main, sub), newId,
                               second, pass == 0 ? 1 : 0,  pass == 1 ? firstAnswer : 0};
      const int32_t target = ship != nullptr ? ship->eventObject : kGameScript;
      SA_CallScript(state, target, 0, "CreateDecoupleShip", args);
      if (pass == 0) {
        // Remembers the index so the second pass skips it, and the break limits the first pass to
        // one ship.
        chosen = i;
        firstAnswer = ScriptAnswer(state);
        break;
      }
    }
  }
  ship = shipId != 0 ? SA_GetObjectByID(state, shipId) : nullptr;
  if (ship != nullptr && ship->inst != nullptr) {
    // Hides the base and its direct children, the path helpers among them. The new ships are drawn
    // through their own instances.
    ship->inst->flags |= b3d::kInstInvisible;
    for (ListNode* n = ship->inst->children.head(); !ListHead::isEnd(n); n = n->next)
      InstOf(n)->flags |= b3d::kInstInvisible;
  }
  return 1;
}

}  // namespace space
