/*
 * Carries out numbered script calls on a SAState. SA_Dispatch picks a function by index from a
 * table that TheTable builds on its first use, matching the binding names of the families with
 * kSANames, so a native's row comes from its name and not from its place in an array. The adapters
 * in kBindings resolve ids through Obj, read integer arguments, call a worker and leave the answer
 * on the call. The two counts and SA_NativeIsBound read the same table, which stays constant once
 * built. ReadIntArray and WriteIntArray copy integers between script arrays and plain buffers.
 */
#include "space/natives/sa_natives.h"

// The SA_ dispatch: one table by row of the name list, filled from the
// native families (the first of them below, the others in
// sa_natives_*.cpp). A row without a native answers INTEGER 0 at once, the
// failure value of every row whose worker is not built yet. Object
// arguments are ids: an id no object has answers 0 and changes nothing.

#include <array>
#include <cstring>

#include "b3d/scene/scene.h"
#include "space/effects/effects.h"
#include "space/motion/flight.h"
#include "space/motion/steering.h"
#include "space/natives/sa_native_support.h"
#include "space/objects/cut_instances.h"
#include "space/objects/object_queries.h"
#include "space/objects/space_objects.h"
#include "space/record/body_tables.h"

namespace space::natives {
namespace {

// A native on one object whose answer is an integer worker of it.
template <int32_t (*Worker)(const SAState&, const SpaceObject*)>
void ObjectValue(SAState& state, shell::NativeCall& call) {
  // The worker is a template argument, so each row gets a plain function of its own with nothing
  // captured. The null test here lets workers take a valid object for granted.
  SpaceObject* o = Obj(state, call, 0);
  call.returnInt(o != nullptr ? Worker(state, o) : 0);
}

// The argument goes to the test as a plain number, not as an object id, so no lookup takes place
// and the state is not used.
template <bool (*Test)(int32_t)>
void BodyTest(SAState&, shell::NativeCall& call) {
  call.returnInt(Test(call.integer(0)) ? 1 : 0);
}

// Both objects must be non-null; the callers test them first. With `axis` set the result comes
// from SA_MaxAxisDistance, otherwise from the length of the difference vector.
int32_t Distance(const SpaceObject* a, const SpaceObject* b, bool axis) {
  const Vec3 p = SA_ObjectPos(a), q = SA_ObjectPos(b);
  if (axis) return SA_MaxAxisDistance(p, q);
  // Each difference is taken in 64 bits, since two far coordinates of opposite sign can differ by
  // more than an int32_t holds; Sat32 then brings it back to 32 bits.
  return SA_VecLength(Sat32(int64_t{p[0]} - q[0]), Sat32(int64_t{p[1]} - q[1]),
                      Sat32(int64_t{p[2]} - q[2]));
}

// The order of entries is free, because TheTable finds the row by name. A name must match its
// entry in kSANames exactly, or the function is never reached.
const Binding kBindings[] = {
    {"SA_SetPos",
     [](SAState& s, shell::NativeCall& c) {
       SA_SetPos(Obj(s, c, 0), c.integer(1), c.integer(2), c.integer(3));
       c.returnInt(0);
     }},
    {"SA_SetRot",
     [](SAState& s, shell::NativeCall& c) {
       SA_SetRot(Obj(s, c, 0), c.integer(1), c.integer(2), c.integer(3));
       c.returnInt(0);
     }},
    {"SA_SetDirection",
     [](SAState& s, shell::NativeCall& c) {
       // The worker takes the vector first and the object last, unlike the setters above.
       SA_ApplyDirection(c.integer(1), c.integer(2), c.integer(3), Obj(s, c, 0));
       c.returnInt(0);
     }},
    {"SA_Distance",
     [](SAState& s, shell::NativeCall& c) {
       SpaceObject *a = Obj(s, c, 0), *b = Obj(s, c, 1);
       c.returnInt(a != nullptr && b != nullptr ? Distance(a, b, false) : 0);
     }},
    {"SA_MaxDistance",
     [](SAState& s, shell::NativeCall& c) {
       SpaceObject *a = Obj(s, c, 0), *b = Obj(s, c, 1);
       c.returnInt(a != nullptr && b != nullptr ? Distance(a, b, true) : 0);
     }},
    {"SA_GetObjectTextID", ObjectValue<SA_GetObjectTextID>},
    {"SA_GetMaxSpeed", ObjectValue<SA_CalcMaxSpeed>},
    {"SA_GetDockingSpeed", ObjectValue<SA_CalcDockingSpeed>},
    {"SA_GetAcceleration", ObjectValue<SA_CalcAcceleration>},
    {"SA_GetStepX", ObjectValue<SA_CalcStepX>},
    {"SA_GetStepY", ObjectValue<SA_CalcStepY>},
    {"SA_GetStepZ", ObjectValue<SA_CalcStepZ>},
    {"SA_GetMaxHull", ObjectValue<SA_CalcMaxHull>},
    {"SA_GetNumCockpits", ObjectValue<SA_GetNumCockpits>},
    {"SA_SetRotSpeed",
     [](SAState& s, shell::NativeCall& c) {
       SA_SetRotSpeed(Obj(s, c, 0), c.integer(1), c.integer(2), c.integer(3));
       // The answer reaches the task through its engine's result callback.
       c.notifyCallerZero();
     }},
    {"SA_SetGlide",
     [](SAState& s, shell::NativeCall& c) {
       // This stores pushVelocity. The separate `glide` field is the one SA_GlidePos resets.
       if (SpaceObject* o = Obj(s, c, 0)) o->pushVelocity = {c.integer(1), c.integer(2), c.integer(3)};
       c.returnInt(0);
     }},
    {"SA_SetSpeedLimit",
     [](SAState& s, shell::NativeCall& c) {
       // The limit is stored only if ExtAs yields a ship extension; the answer is 0 in both cases.
       if (auto* ship = ExtAs<ShipExt>(Obj(s, c, 0))) ship->speedLimit = c.integer(1);
       c.returnInt(0);
     }},
    {"SA_SetCount",
     [](SAState& s, shell::NativeCall& c) {
       SA_SetCount(Obj(s, c, 0), c.integer(1));
       c.returnInt(0);
     }},
    {"SA_SetLight",
     [](SAState& s, shell::NativeCall& c) {
       SA_SetLight(s, Obj(s, c, 0), c.integer(1), c.integer(2), c.integer(3));
       c.returnInt(0);
     }},
    {"SA_SetWareID",
     [](SAState& s, shell::NativeCall& c) {
       SpaceObject* o = Obj(s, c, 0);
       SA_SetWareID(o, c.integer(1));
       // Answers the id as the script passed it, not a value read back from the object.
       c.returnInt(o != nullptr ? c.integer(1) : 0);
     }},
    {"SA_GetRelation",
     [](SAState& s, shell::NativeCall& c) {
       SpaceObject *a = Obj(s, c, 0), *b = Obj(s, c, 1);
       c.returnInt(a != nullptr && b != nullptr ? SA_CalcRelation(a, b) : 0);
     }},
    {"SA_SetRelation",
     [](SAState& s, shell::NativeCall& c) {
       SpaceObject *a = Obj(s, c, 0), *b = Obj(s, c, 1);
       // The relation is set towards b's group, not towards b alone, so it covers whatever shares
       // that group. The value is read from argument 3; argument 2 is not read.
       if (a != nullptr && b != nullptr) SA_SetRelation(a, b->group, c.integer(3));
       c.returnInt(0);
     }},
    {"SA_SetGroupRelation",
     [](SAState& s, shell::NativeCall& c) {
       // Here the group number comes straight from the script, so no second object is needed.
       SA_SetRelation(Obj(s, c, 0), c.integer(1), c.integer(2));
       c.returnInt(0);
     }},
    {"SA_IsEnemy",
     [](SAState& s, shell::NativeCall& c) {
       SpaceObject *a = Obj(s, c, 0), *b = Obj(s, c, 1);
       c.returnInt(a != nullptr && b != nullptr && SA_IsEnemyOf(a, b) ? 1 : 0);
     }},
    {"SA_SetEnemyOfEnabled",
     [](SAState& s, shell::NativeCall& c) {
       // Any non-zero argument is stored as 1, so the worker sees just 0 or 1.
       SA_SetEnemyOfFlag(Obj(s, c, 0), c.integer(1) != 0 ? 1 : 0);
       c.returnInt(0);
     }},
    {"SA_SetGroup",
     [](SAState& s, shell::NativeCall& c) {
       SA_SetGroup(s, Obj(s, c, 0), c.integer(1));
       c.returnInt(0);
     }},
    {"SA_GetGroup",
     [](SAState& s, shell::NativeCall& c) {
       SpaceObject* o = Obj(s, c, 0);
       c.returnInt(o != nullptr ? o->group : 0);
     }},
    {"SA_GetTypeMaxSpeed",
     [](SAState& s, shell::NativeCall& c) {
       // The type queries take two numbers and read the type tables, so they answer without any
       // object existing.
       c.returnInt(SA_GetTypeMaxSpeed(s.types, c.integer(0), c.integer(1)));
     }},
    {"SA_GetTypeAcceleration",
     [](SAState& s, shell::NativeCall& c) {
       c.returnInt(SA_GetTypeAcceleration(s.types, c.integer(0), c.integer(1)));
     }},
    {"SA_GetTypeMaxHull",
     [](SAState& s, shell::NativeCall& c) {
       c.returnInt(SA_GetTypeMaxHullValue(s.types, c.integer(0), c.integer(1)));
     }},
    {"SA_IsDoorwayBody", BodyTest<SA_IsDoorwayBody>},
    {"SA_Is2DBody", BodyTest<SA_Is2DBody>},
    {"SA_Is2D2Body", BodyTest<SA_Is2D2Body>},
    {"SA_Is2DYBody", BodyTest<SA_Is2DYBody>},
    {"SA_IsFCBody", BodyTest<SA_IsFCBody>},
    {"SA_IsEngineJetBody", BodyTest<SA_IsEngineJetBody>},
    {"SA_SetAsPlayerObject",
     [](SAState& s, shell::NativeCall& c) {
       // A missing second argument means on. The count has to be tested, because an argument that
       // was not given reads as 0 and would otherwise mean off.
       SA_MakePlayerObject(s, Obj(s, c, 0), c.count() < 2 || c.integer(1) != 0);
       c.returnInt(0);
     }},
    {"SA_DoObjectSound",
     [](SAState& s, shell::NativeCall& c) {
       SA_PlayObjectSound(s, Obj(s, c, 0), c.integer(1));
       c.returnInt(0);
     }},
    {"SA_ShowObjectEffect",
     [](SAState& s, shell::NativeCall& c) {
       SpaceObject* o = Obj(s, c, 0);
       // The effect is spawned only for an object whose instance is in a scene; the chain tests
       // each pointer before the next is followed.
       if (o != nullptr && o->inst != nullptr && o->inst->scene != nullptr)
         SpawnObjectEffect(c.integer(1), kKeyScript, o->id, o);
       c.returnInt(0);
     }},
    {"SA_ShowRelativeExplosion",
     [](SAState& s, shell::NativeCall& c) {
       SA_ShowRelativeExplosion(Obj(s, c, 0), c.integer(1), c.integer(2), c.integer(3),
                                c.integer(4), c.integer(5));
       c.returnInt(0);
     }},
    {"SA_IsInApproach",
     [](SAState& s, shell::NativeCall& c) {
       SpaceObject *ship = Obj(s, c, 0), *dock = Obj(s, c, 1);
       if (ship == nullptr || dock == nullptr) return c.returnInt(0);
       const bool steered = (ship->flags & kObjectPlayerControl) != 0;
       // A ship under player control is measured by straight length, any other by
       // SA_MaxAxisDistance, hence the negated flag passed as `axis`.
       c.returnInt(SA_CheckApproach(s, ship, dock, Distance(ship, dock, !steered)));
     }},
    {"SA_IsSafePos",
     [](SAState& s, shell::NativeCall& c) {
       c.returnInt(SA_IsSafePosAhead(Obj(s, c, 0), c.integer(1), c.integer(2), c.integer(3),
                                     c.integer(4)));
     }},
    {"SA_CheckRing",
     [](SAState& s, shell::NativeCall& c) {
       // The arguments swap places: the script's second object is passed first.
       c.returnInt(SA_RingSide(Obj(s, c, 1), Obj(s, c, 0)));
     }},
    {"SA_SetSpaceScene",
     [](SAState& s, shell::NativeCall& c) {
       SpaceObject* sector = Obj(s, c, 0);
       // The scene lookup needs the engine pointer, so a state without one counts as scene not
       // found, and the sector then keeps the scene it had.
       b3d::B3DScene* scene = s.b3d != nullptr ? b3d::B3D_FindScene(*s.b3d, c.integer(1)) : nullptr;
       if (sector != nullptr && scene != nullptr) SA_SetSpaceScene(sector, scene);
       c.returnInt(0);
     }},
    {"SA_GetLaserFired", [](SAState& s, shell::NativeCall& c) { c.returnInt(s.laserFired); }},
    {"SA_GetMissileFired", [](SAState& s, shell::NativeCall& c) { c.returnInt(s.missileFired); }},
    {"SA_GetLaserHits", [](SAState& s, shell::NativeCall& c) { c.returnInt(s.laserHits); }},
    {"SA_GetMissileHits", [](SAState& s, shell::NativeCall& c) { c.returnInt(s.missileHits); }},
    {"SA_GetTotalDistance", [](SAState& s, shell::NativeCall& c) { c.returnInt(s.totalDistance); }},
};

}  // namespace

std::span<const Binding> BaseBindings() { return kBindings; }

// Copies the first n elements of argument k; a longer array is fine, a shorter one fails before
// anything is copied. If an element is missing midway, `out` already holds the earlier ones, so
// use it only when the result is true.
bool ReadIntArray(shell::NativeCall& call, int k, int32_t* out, int32_t n) {
  const script::ScriptValue* array = call.value(k);
  if (array == nullptr || script::ArraySize(call.heap(), array) < n) return false;
  for (int32_t i = 0; i < n; ++i) {
    const script::ScriptValue* e = script::GetArrayElement(call.heap(), array, i);
    if (e == nullptr) return false;
    out[i] = e->asInt();
  }
  return true;
}

// The size is checked before the first write, so an array that is too short stays unchanged.
// Elements from n onwards keep their values.
bool WriteIntArray(shell::NativeCall& call, int k, const int32_t* values, int32_t n) {
  const script::ScriptValue* array = call.value(k);
  if (array == nullptr || script::ArraySize(call.heap(), array) < n) return false;
  for (int32_t i = 0; i < n; ++i) script::ArraySetInt(call.heap(), array, i, values[i]);
  return true;
}

namespace {

// A null row means the name has no native; the braces make every row start that way.
struct Table {
  std::array<Native, kSANativeCount> rows{};
  int bindings = 0;  // bindings seen over all families
};

// Built on the first call and not at program start, because it reads names and bindings defined in
// other source files, and C++ does not fix the order in which those are initialised. The static is
// initialised once, even with several threads calling.
const Table& TheTable() {
  static const Table table = [] {
    Table t;
    for (auto family : {BaseBindings(), ObjectBindings(), MotionBindings(), TypeBindings(),
                        WorldBindings(), WeaponBindings(), DockingBindings(), CommandBindings()}) {
      for (const Binding& b : family) {
        // Counted before the search, so a binding whose name matches no row still counts. That is
        // what makes the two counts differ.
        ++t.bindings;
        for (int i = 0; i < kSANativeCount; ++i) {
          // If two bindings carry the same name, the later one replaces the earlier.
          if (std::strcmp(kSANames[static_cast<size_t>(i)], b.name) == 0)
            t.rows[static_cast<size_t>(i)] = b.fn;
        }
      }
    }
    return t;
  }();
  return table;
}

}  // namespace
}  // namespace space::natives

namespace space {

// Counts filled rows, not bindings: two bindings of one name give 1 here and 2 in
// SA_NativeBindingCount.
int SA_BoundNativeCount() {
  int n = 0;
  for (natives::Native fn : natives::TheTable().rows) n += fn != nullptr ? 1 : 0;
  return n;
}

int SA_NativeBindingCount() { return natives::TheTable().bindings; }

bool SA_NativeIsBound(int index) {
  return index >= 0 && index < kSANativeCount &&
         natives::TheTable().rows[static_cast<size_t>(index)] != nullptr;
}

// The return value does not tell whether the call was answered: a command native leaves it without
// an answer and the result is still 1.
int SA_Dispatch(SAState& state, int index, shell::NativeCall& call) {
  // The flag is raised before the lookup and lowered after the native returns, also when the row
  // is empty.
  state.inDispatch = 1;
  natives::Native fn = index >= 0 && index < kSANativeCount
                           ? natives::TheTable().rows[static_cast<size_t>(index)]
                           : nullptr;
  if (fn != nullptr) fn(state, call);
  else call.returnInt(0);
  state.inDispatch = 0;
  return 1;
}

}  // namespace space
