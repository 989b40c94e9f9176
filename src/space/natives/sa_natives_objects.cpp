// SA_ natives of object lifecycle, identity, player control, position and
// orientation. Positions are those of the object's 3D instance; an object
// without an instance reads as the origin and ignores position setters.

#include "b3d/records.h"
#include "foundation/fixed_math.h"
#include "script/heap.h"
#include "space/docking/hangars.h"
#include "space/motion/flight.h"
#include "space/motion/steering.h"
#include "space/natives/sa_native_support.h"
#include "space/objects/space_objects.h"

namespace space::natives {
namespace {

using shell::NativeCall;

// Changes only the given bits and leaves the rest of the word alone. A null object is ignored, so
// the bindings can pass the result of Obj straight in without a check.
void SetFlag(SpaceObject* o, uint32_t flag, bool on) {
  if (o == nullptr) return;
  if (on) o->flags |= flag;
  else o->flags &= ~flag;
}

// Reads of one object that answer 0 when it is missing.
template <int32_t (*Read)(const SpaceObject&)>
void Get(SAState& s, NativeCall& c) {
  // Read is a template argument, so each getter becomes a plain function of the binding signature
  // and can sit directly in kBindings. The readers themselves may assume a live reference.
  SpaceObject* o = Obj(s, c, 0);
  c.returnInt(o != nullptr ? Read(*o) : 0);
}

int32_t PosX(const SpaceObject& o) { return SA_ObjectPos(&o)[0]; }
int32_t PosY(const SpaceObject& o) { return SA_ObjectPos(&o)[1]; }
int32_t PosZ(const SpaceObject& o) { return SA_ObjectPos(&o)[2]; }
int32_t Alpha(const SpaceObject& o) { return o.angles[0]; }
int32_t Beta(const SpaceObject& o) { return o.angles[1]; }
int32_t Gamma(const SpaceObject& o) { return o.angles[2]; }
// The direction is elements 6 to 8 of the instance's matrix, where 65536 stands for 1.0. It is
// read from the matrix and not from o.angles, so a change to only one of the two makes these
// getters and the angle getters disagree.
int32_t DirX(const SpaceObject& o) { return o.inst != nullptr ? o.inst->rotation[6] : 0; }
int32_t DirY(const SpaceObject& o) { return o.inst != nullptr ? o.inst->rotation[7] : 0; }
int32_t DirZ(const SpaceObject& o) { return o.inst != nullptr ? o.inst->rotation[8] : 0; }
int32_t Flags(const SpaceObject& o) { return static_cast<int32_t>(o.flags); }
int32_t Flags2(const SpaceObject& o) { return static_cast<int32_t>(o.flags2); }
int32_t EventObject(const SpaceObject& o) { return o.eventObject; }
int32_t Inst3D(const SpaceObject& o) { return o.inst != nullptr ? o.inst->id : 0; }
int32_t Environment(const SpaceObject& o) { return o.container != nullptr ? o.container->id : 0; }
int32_t CollisionFlag(const SpaceObject& o) { return (o.flags & kObjectReportCollision) != 0 ? 1 : 0; }

foundation::Vector3 V(const Vec3& v) { return {v[0], v[1], v[2]}; }

// The position reached from `frame` by the offset in its own axes.
Vec3 Relative(const Vec3& origin, const foundation::Matrix3& rotation, const Vec3& offset) {
  // The offset is turned first and the origin added afterwards. The sum is formed in 64 bits
  // before Sat32 narrows it, so the addition cannot wrap. With an unrotated frame at (1000, 0, 0),
  // the offset (5, 6, 7) gives (1005, 6, 7).
  foundation::Vector3 turned;
  foundation::VectorMulMatrix(rotation, V(offset), turned);
  return {Sat32(int64_t{origin[0]} + turned.x), Sat32(int64_t{origin[1]} + turned.y),
          Sat32(int64_t{origin[2]} + turned.z)};
}

void SetEventObject(SAState& s, NativeCall& c) {
  if (SpaceObject* o = Obj(s, c, 0)) {
    // An INTEGER is stored as it stands, while an OBJECT value is first turned into its external
    // id through the heap. A value of another type, or no value, leaves the old id in place.
    const script::ScriptValue* v = c.value(1);
    if (v != nullptr && v->type == script::VARTYPE_INTEGER) o->eventObject = v->asInt();
    else if (v != nullptr && v->type == script::VARTYPE_OBJECT)
      o->eventObject = script::HeapExternalId(c.heap(), script::VARTYPE_OBJECT, v->payload(), 0);
  }
  c.returnInt(0);
}

void FindObject(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  // A killed object can stay in the table until it is purged, so being found is not enough: the
  // dead flag is tested too.
  c.returnInt(o != nullptr && (o->flags & kObjectDead) == 0 ? o->id : 0);
}

void SetFlags(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  // Replaces the whole word, unlike SetFlag. A script that wants to change one bit must read the
  // flags first and pass the rest back, or it also clears state such as the dead or container
  // flag.
  if (o != nullptr) o->flags = static_cast<uint32_t>(c.integer(1));
  c.returnInt(o != nullptr ? c.integer(1) : 0);
}

void SetFlags2(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  if (o != nullptr) o->flags2 = static_cast<uint32_t>(c.integer(1));
  c.returnInt(o != nullptr ? c.integer(1) : 0);
}

void GetRotationMatrix(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  if (o == nullptr || o->inst == nullptr) return c.returnInt(0);
  ReturnMatrix(c, o->inst->rotation.m);
}

void RecalculateRot(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  if (o != nullptr && o->inst != nullptr) {
    // Angles are derived from the matrix, then the matrix is rebuilt from those angles, so that
    // both describe the same orientation after rounding.
    const foundation::Angles a = foundation::MatrixToAngles(o->inst->rotation);
    o->angles = {a.yaw, a.pitch, a.roll};
    foundation::MatrixFromAngles(o->inst->rotation, a.yaw, a.pitch, a.roll);
  }
  c.returnInt(0);
}

void SetRelativePos(SAState& s, NativeCall& c) {
  SpaceObject *o = Obj(s, c, 0), *ref = Obj(s, c, 1);
  // Both objects need an instance, since the frame is made of the reference's position and matrix.
  // Only the position is written; the object keeps its own orientation.
  if (o != nullptr && o->inst != nullptr && ref != nullptr && ref->inst != nullptr) {
    const Vec3 p = Relative(SA_ObjectPos(ref), ref->inst->rotation,
                            {c.integer(2), c.integer(3), c.integer(4)});
    o->inst->position = V(p);
  }
  c.returnInt(0);
}

void SetSafePos(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  // Exactly four arguments mean object, x, y and z. Any other count places the object near
  // something, and a reference is looked up only for a count of two with a non-zero id; otherwise
  // near is null.
  if (o != nullptr && c.count() == 4) {
    SA_PlaceSafely(c.integer(1), c.integer(2), c.integer(3), o);
  } else if (o != nullptr) {
    SpaceObject* near = c.count() == 2 && c.integer(1) != 0 ? Obj(s, c, 1) : nullptr;
    SA_PlaceSafelyNear(o, near);
  }
  c.returnInt(0);
}

void PlacePos(SpaceObject* o, const int32_t* pos, Placing placing) {
  if (placing == Placing::Safely) {
    SA_PlaceSafely(pos[0], pos[1], pos[2], o);
  } else {
    SA_SetPos(o, pos[0], pos[1], pos[2]);
  }
}

}  // namespace

void SetPoseAndDirection(SAState& s, NativeCall& c, Placing placing) {
  SpaceObject* o = Obj(s, c, 0);
  int32_t a[9];
  // The array is read in full before anything moves, so a failed read leaves the object untouched.
  // Elements 0 to 2 are the position and 6 to 8 the direction; 3 to 5 are required but not used.
  if (o != nullptr && ReadIntArray(c, 1, a, 9)) {
    PlacePos(o, a, placing);
    SA_ApplyDirection(a[6], a[7], a[8], o);
  }
  c.returnInt(0);
}

void SetPoseAndRot(SAState& s, NativeCall& c, Placing placing) {
  SpaceObject* o = Obj(s, c, 0);
  int32_t a[6];
  if (o != nullptr && ReadIntArray(c, 1, a, 6)) {
    PlacePos(o, a, placing);
    SA_SetRot(o, a[3], a[4], a[5]);
  }
  c.returnInt(0);
}

namespace {

// Fills nine values and hands over the first n: position, angles, then direction. With n = 6 the
// layout is the one SetPoseAndRot reads, with n = 9 the one SetPoseAndDirection reads.
void GetPose(SAState& s, NativeCall& c, int32_t n) {
  SpaceObject* o = Obj(s, c, 0);
  if (o != nullptr) {
    const Vec3 p = SA_ObjectPos(o);
    const int32_t values[9] = {p[0],          p[1],          p[2],          o->angles[0], o->angles[1],
                               o->angles[2],  DirX(*o),      DirY(*o),      DirZ(*o)};
    WriteIntArray(c, 1, values, n);
  }
  c.returnInt(0);
}

void TransformPosAndRot(SAState&, NativeCall& c) {
  int32_t local[6], frame[6];
  if (!ReadIntArray(c, 0, local, 6) || !ReadIntArray(c, 1, frame, 6)) return c.returnInt(0);
  foundation::Matrix3 localRot, frameRot, both;
  foundation::MatrixFromAngles(localRot, local[3], local[4], local[5]);
  foundation::MatrixFromAngles(frameRot, frame[3], frame[4], frame[5]);
  // The local rotation comes first and the frame's second, matching Relative, which turns the
  // local offset by the frame's matrix. Swapping the operands would give another orientation as
  // soon as both are rotated.
  foundation::MatrixMultiply(localRot, frameRot, both);
  const Vec3 p = Relative({frame[0], frame[1], frame[2]}, frameRot, {local[0], local[1], local[2]});
  const foundation::Angles a = foundation::MatrixToAngles(both);
  const int32_t out[6] = {p[0], p[1], p[2], a.yaw, a.pitch, a.roll};
  ReturnInts(c, out, 6);
}

// Rows are tied to the script-visible list by name, so their order here is free but the spelling
// is not.
const Binding kBindings[] = {
    {"SA_AllocObject",
     [](SAState& s, NativeCall& c) { c.returnInt(space::SA_AllocObject(s, c.integer(0), c.integer(1))); }},
    {"SA_FindObject", FindObject},
    {"SA_SetEventObject", SetEventObject},
    {"SA_GetEventObject", Get<EventObject>},
    {"SA_DumpObject", [](SAState&, NativeCall& c) { c.returnInt(0); }},
    {"SA_DumpSectorScene", [](SAState&, NativeCall& c) { c.returnInt(0); }},
    {"SA_GetCameraObject", [](SAState&, NativeCall& c) { c.returnInt(0); }},
    {"SA_SetPlayerControl",
     [](SAState& s, NativeCall& c) {
       SetFlag(Obj(s, c, 0), kObjectPlayerControl, c.integer(1) != 0);
       c.returnInt(0);
     }},
    {"SA_SetAutopilot",
     [](SAState& s, NativeCall& c) {
       SetFlag(Obj(s, c, 0), kObjectAutopilot, c.integer(1) != 0);
       c.returnInt(0);
     }},
    {"SA_ForceMove",
     [](SAState& s, NativeCall& c) {
       // A missing second argument counts as on, so calling with the object alone sets the flag
       // and only an explicit 0 clears it.
       SetFlag(Obj(s, c, 0), kObjectOnCarrier, c.count() < 2 || c.integer(1) != 0);
       c.returnInt(0);
     }},
    {"SA_CollisionObject", Get<CollisionFlag>},
    {"SA_SetFlags", SetFlags},
    {"SA_GetFlags", Get<Flags>},
    {"SA_SetFlags2", SetFlags2},
    {"SA_GetFlags2", Get<Flags2>},
    {"SA_GetInst3D", Get<Inst3D>},
    {"SA_GetEnvironment", Get<Environment>},
    {"SA_GetPosX", Get<PosX>},
    {"SA_GetPosY", Get<PosY>},
    {"SA_GetPosZ", Get<PosZ>},
    {"SA_GetRotAlpha", Get<Alpha>},
    {"SA_GetRotBeta", Get<Beta>},
    {"SA_GetRotGamma", Get<Gamma>},
    {"SA_GetDirX", Get<DirX>},
    {"SA_GetDirY", Get<DirY>},
    {"SA_GetDirZ", Get<DirZ>},
    {"SA_GetRotationMatrix", GetRotationMatrix},
    {"SA_RecalculateRot", RecalculateRot},
    {"SA_SetRelativePos", SetRelativePos},
    {"SA_SetSafePos", SetSafePos},
    {"SA_SetPosAndDirection",
     [](SAState& s, NativeCall& c) { SetPoseAndDirection(s, c, Placing::AsGiven); }},
    {"SA_SetPosAndRot", [](SAState& s, NativeCall& c) { SetPoseAndRot(s, c, Placing::AsGiven); }},
    {"SA_GetPosRotAndDirection", [](SAState& s, NativeCall& c) { GetPose(s, c, 9); }},
    {"SA_GetPosAndRot", [](SAState& s, NativeCall& c) { GetPose(s, c, 6); }},
    {"SA_TransformPosAndRot", TransformPosAndRot},
};

}  // namespace

std::span<const Binding> ObjectBindings() { return kBindings; }

}  // namespace space::natives
