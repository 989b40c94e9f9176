/*
 * Moves objects along the paths of loaded cuts and fires the notes on those paths as game time
 * passes. Starting a job writes its times and flags into the object's job block and poses the
 * object once. From then on each update measures the time passed, fires the notes it crossed,
 * steps the pose and tells the owner when the job ends. Because notes and owner notices may free
 * objects or cuts, the update works from ids and looks each one up again after such a call. A last
 * pass copies the poses of camera-driving objects into their cut cameras, and then the takes are
 * updated.
 */
#include "b3d/job.h"
#include "b3d/tree_walk.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/cut_interp.h"
#include "b3d/job_internal.h"
#include "b3d/light_select.h"
#include "b3d/scene.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/hash_table.h"
#include "foundation/list.h"
#include "foundation/math_tables.h"

namespace b3d::jobs {
namespace {

// Only the text is lowered, so `word` must be given in lower case. A text shorter than the word
// fails at its terminating zero, before anything past it is read.
bool StartsNoCase(const char* text, const char* word) {
  for (; *word != '\0'; ++text, ++word) {
    if (std::tolower(static_cast<unsigned char>(*text)) != *word) return false;
  }
  return true;
}

// The number after a marker word, blanks and tabs skipped.
bool MarkerNumber(const char* text, int32_t& number) {
  while (*text == ' ' || *text == '\t') ++text;
  // Text after the number is ignored, so "3 loop" gives 3. When no number is found `number` keeps
  // its old value and the caller must go by the result.
  return std::sscanf(text, "%d", &number) == 1;
}

// The cast holds only while the list node sits at the very start of the object.
B3DInst* InstOf(foundation::ListNode* n) { return reinterpret_cast<B3DInst*>(n); }

const J3DPath* JobPath(const B3DEngine& engine, const B3DInst& object) {
  return J3D_JobPath(engine, object);
}

}  // namespace

// The index is checked against the cut as it is found now, not as it was when the job started. The
// result points into the cut's own path array, so do not hold it across a note or an owner notice
// that may free the cut.
const J3DPath* J3D_JobPath(const B3DEngine& engine, const B3DInst& object) {
  if (object.job.cutId == 0) return nullptr;
  const J3DCut* cut = B3D_FindCut(engine, object.job.cutId);
  if (cut == nullptr || object.job.pathIndex < 0 || object.job.pathIndex >= cut->pathCount)
    return nullptr;
  return &cut->paths[object.job.pathIndex];
}

// Without a host configuration the clock stands at 0, so jobs then see no time pass.
int32_t GameNow(const B3DEngine& engine) {
  return engine.host.config != nullptr ? engine.host.config->clock.gameClock : 0;
}

// An object already being freed counts as gone, though its id can still be found. Id 0 stands for
// no object.
B3DInst* LiveObject(const B3DEngine& engine, int32_t id) {
  if (id == 0) return nullptr;
  B3DInst* object = B3D_FindObject(engine, id);
  return object != nullptr && object->freeing == 0 ? object : nullptr;
}

// The camera is kept by id and looked up at each use, so one that has been freed since simply
// gives null.
B3DCamera* CutCamera(const B3DEngine& engine, const B3DInst& object) {
  return object.job.cutCamera != 0 ? AsCamera(LiveObject(engine, object.job.cutCamera)) : nullptr;
}

// Start and end may come from different paths of the cut, as one result is filled across all of
// them. The form follows whichever marker matched last: "lstart 2" followed by "end 2" leaves
// lForm at 0.
int J3D_FindPathMarkers(const J3DCut& cut, int32_t marker, PathMarkers& out) {
  out = PathMarkers{};
  for (int32_t p = 0; p < cut.pathCount; ++p) {
    const J3DPath& path = cut.paths[p];
    for (int32_t n = 0; n < path.noteCount; ++n) {
      const char* text = path.notes[n].text;
      if (text == nullptr) continue;
      int32_t number = 0;
      const bool lForm = StartsNoCase(text, "lstart ") || StartsNoCase(text, "lend ");
      if (StartsNoCase(text, "start ") || StartsNoCase(text, "lstart ")) {
        // The prefix just matched contains a blank, so strchr finds one and does not return null
        // here.
        if (MarkerNumber(std::strchr(text, ' '), number) && number == marker) {
          out.start = path.notes[n].time;
          out.lForm = lForm ? 1 : 0;
        }
      } else if ((StartsNoCase(text, "end ") && !StartsNoCase(text, "end speak")) ||
                 StartsNoCase(text, "lend ")) {
        if (MarkerNumber(std::strchr(text, ' '), number) && number == marker) {
          out.end = path.notes[n].time;
          out.lForm = lForm ? 1 : 0;
        }
      }
    }
  }
  // -1 stands for a marker not found, and one half of the pair alone is not enough.
  return out.start != -1 && out.end != -1 ? 1 : 0;
}

B3DInst* B3D_FindInstByPathSerial(const B3DEngine& engine, B3DInst* object, int32_t serial) {
  if (object == nullptr) return nullptr;
  B3DInst* found = nullptr;
  WalkTree(object, [&](B3DInst* o) {
    // Visits made after a match must not replace it, so the first object found in walk order stays
    // the answer.
    if (found != nullptr) return false;
    if (const J3DPath* path = JobPath(engine, *o); path != nullptr && path->serial == serial)
      found = o;
    return found == nullptr;
  });
  return found;
}

int32_t J3D_JobGetRemainingTime(const B3DEngine& engine, const B3DInst& object) {
  const B3DJob& job = object.job;
  // A job that has ended may still carry its running bit, so both bits are tested.
  if ((job.flags & kJobRunning) == 0 || (job.flags & kJobEnded) != 0) return 0;
  const J3DPath* path = JobPath(engine, object);
  if (path == nullptr) return 0;
  int32_t remaining = foundation::TimeDiff(job.times[1], job.times[0]);
  if ((job.flags & kJobEndTimeOnly) == 0) {
    // With start 1000, last update 1400, end 3000 and a path 1500 long, 1600 is left to the end
    // but only 1500 - 400 = 1100 to the path's end, so 1100 is the answer. The 64-bit difference
    // cannot overflow.
    const int64_t toPathEnd =
        int64_t{J3D_GetPathLength(*path)} - foundation::TimeDiff(job.times[0], job.startTime);
    if (toPathEnd < remaining) remaining = static_cast<int32_t>(toPathEnd);
  }
  return remaining;
}

void B3D_ShiftJobTimes(B3DEngine& engine) {
  // The keys are gathered before the first object is changed. Key 0 both starts the walk and ends
  // it.
  std::vector<int32_t> ids;
  for (int32_t k = foundation::HashNextKey(engine.objects, 0); k != 0;
       k = foundation::HashNextKey(engine.objects, k))
    ids.push_back(k);
  for (int32_t id : ids) {
    auto* object = static_cast<B3DInst*>(foundation::HashGet(engine.objects, id));
    if (object == nullptr) continue;
    B3DJob& job = object->job;
    // All three times move by one distance, so the path time already reached is kept. With start
    // 1000, last update 1400 and end 3000, d is -1600: the end becomes 1400 and the last update
    // still lies 400 after the start. The next update therefore fires the notes from 400 up to the
    // full length of 2000.
    const int32_t d = foundation::TimeDiff(job.times[0], job.times[1]);
    job.startTime = foundation::TimeAdd(d, job.startTime);
    job.times[1] = foundation::TimeAdd(d, job.times[1]);
    job.times[0] = foundation::TimeAdd(d, job.times[0]);
    job.flags |= kJobRetimed;
  }
}

const char* J3D_JobPathName(const B3DEngine& engine, const B3DInst& object) {
  const J3DPath* path = JobPath(engine, object);
  return path != nullptr ? path->name : nullptr;
}


// --- Jobs -------------------------------------------------------------------

namespace {

using foundation::Matrix3;
using foundation::Vector3;

// Holds a value at the nearest 32-bit limit where a plain cast would wrap it to the other sign.
int32_t Saturate32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Units per second between two key values `dt` ms apart. Keys at the same
// time, or out of order, give none; a jump too large for its short
// interval (a cut) gives none either.
int32_t AxisVelocity(int32_t from, int32_t to, int32_t dt) {
  // Also keeps the divisor below above zero.
  if (dt <= 0) return 0;
  const int64_t d = int64_t{to} - from;
  // 2147483 is the largest 32-bit value divided by 1000, so this drops speeds that would hardly
  // fit the result. For keys 100 ms apart the limit is a jump of 214,748,300.
  if (dt <= 1000 && std::llabs(d) >= int64_t{dt} * 2147483) return 0;
  // The 10 ms added to the interval make the result a little lower than the true slope: 1100 units
  // in 100 ms give 1,100,000 / 110 = 10,000 and not 11,000.
  return Saturate32(d * 1000 / (int64_t{dt} + 10));
}

// A track's value at t: key k when t is on it or k is the last key.
template <typename Key>
bool OnKey(const Key* keys, int32_t count, int32_t k, int32_t t) {
  return k >= count - 1 || keys[k].time == t;
}

// On a key its exact values are copied, and past the last key they are held. Only otherwise is
// there a key k + 1 to interpolate towards.
void VectorAt(const J3DVectorKey* keys, int32_t count, int32_t k, int32_t t, int32_t out[3]) {
  if (OnKey(keys, count, k, t)) {
    out[0] = keys[k].x;
    out[1] = keys[k].y;
    out[2] = keys[k].z;
  } else {
    J3D_InterpolateKeys(keys, out, k, count, t);
  }
}

// A full turn is 65536, so the mask wraps any angle into 0..65535: -16384 becomes 49152.
int32_t Angle16(int32_t a) { return a & 0xFFFF; }

// The three angles of the rotation state, read back from the matrix when
// the state held a quaternion.
void AnglesState(B3DInst& object) {
  B3DJob& job = object.job;
  // The four rotation slots hold either yaw, pitch, roll and 0 or a quaternion, and this flag
  // tells which. Steps that replace only some of the angles call this first, or they would
  // overwrite parts of a quaternion.
  if ((job.flags & kJobQuaternion) == 0) return;
  const foundation::Angles a = foundation::MatrixToAngles(object.rotation);
  job.rotation[0] = Angle16(a.yaw);
  job.rotation[1] = Angle16(a.pitch);
  job.rotation[2] = Angle16(a.roll);
  job.rotation[3] = 0;
  job.flags &= ~kJobQuaternion;
}

// Needs the slots to hold angles, so kJobQuaternion must be clear by the time this is called.
void RotationFromAngles(B3DInst& object) {
  const B3DJob& job = object.job;
  foundation::MatrixFromAngles(object.rotation, job.rotation[0], job.rotation[1], job.rotation[2]);
}

// Slots, flag and matrix change together. A later target or roll step relies on the flag to know
// that it must read the angles back from the matrix.
void SetQuaternion(B3DInst& object, const foundation::Quat& q) {
  B3DJob& job = object.job;
  job.rotation[0] = q.w;
  job.rotation[1] = q.x;
  job.rotation[2] = q.y;
  job.rotation[3] = q.z;
  job.flags |= kJobQuaternion;
  foundation::MatrixFromQuat(q, object.rotation);
}

// Yaw and pitch from `from` towards `to`: yaw 0 along +z and a quarter
// turn along -x, pitch positive upwards; nothing for a zero vector.
void AimAngles(const Vector3& from, const int32_t to[3], int32_t& yaw, int32_t& pitch) {
  // Two 32-bit positions can lie further apart than 32 bits can hold, hence the wide differences.
  int64_t dx = int64_t{to[0]} - from.x;
  const int64_t dy = int64_t{to[1]} - from.y;
  int64_t dz = int64_t{to[2]} - from.z;
  yaw = 0;
  pitch = 0;
  // The length would be zero and the division below needs it.
  if (dx == 0 && dy == 0 && dz == 0) return;
  const double length = std::sqrt(static_cast<double>(dx) * static_cast<double>(dx) +
                                  static_cast<double>(dy) * static_cast<double>(dy) +
                                  static_cast<double>(dz) * static_cast<double>(dz));
  // The angle of the horizontal part takes 32-bit components: only their
  // ratio matters, so halve both until they fit.
  while (std::llabs(dx) > std::numeric_limits<int32_t>::max() ||
         std::llabs(dz) > std::numeric_limits<int32_t>::max()) {
    dx /= 2;
    dz /= 2;
  }
  yaw = Angle16(foundation::FixAtan2(static_cast<int32_t>(dz), static_cast<int32_t>(-dx)));
  // The sine of the pitch in 65536ths: a target 30 up and 40 ahead is 50 away and gives 39321.
  // Straight up gives 65536, and the clamp below holds that to the table's last entry.
  const auto ratio = static_cast<int64_t>(static_cast<double>(std::llabs(dy)) * 65536.0 / length);
  const int32_t a =
      foundation::GetMathTables().arcsine[std::clamp<int64_t>(ratio, 0, foundation::kRatioTableSize - 1)];
  // The table is entered with the size of dy only, so a downward aim mirrors the angle and wraps
  // it: -1000 becomes 64536.
  pitch = dy >= 0 ? a : Angle16(-a);
}

int32_t ColourByte(int32_t value) {
  // Scales 65536 to 255 with rounding, so 32768 gives 128. Values above one are not cut at 255
  // (131072 gives 510). The clamp only makes sure that the later cast to 16 bits cannot wrap.
  return Saturate32(std::clamp<int64_t>((int64_t{value} * 255 + 32768) >> 16, INT16_MIN, INT16_MAX));
}

// The earlier and later siblings of an object, nearest first, each tree
// searched for the object whose job follows the path of that serial.
B3DInst* ConstraintTarget(const B3DEngine& engine, B3DInst& object, int32_t serial) {
  // The list's end node has no neighbour beyond it and is not an object, so the walk must stop
  // before casting it. The object's own tree is not searched, and an object in no list finds
  // nothing.
  for (foundation::ListNode* n = object.link.prev; n != nullptr && n->prev != nullptr; n = n->prev) {
    if (B3DInst* found = B3D_FindInstByPathSerial(engine, InstOf(n), serial)) return found;
  }
  for (foundation::ListNode* n = object.link.next; n != nullptr && n->next != nullptr; n = n->next) {
    if (B3DInst* found = B3D_FindInstByPathSerial(engine, InstOf(n), serial)) return found;
  }
  return nullptr;
}

void PlacePosition(B3DInst& object, const J3DPath& path, int32_t t, B3DEngine& engine) {
  if (path.constraintCount > 0) {
    // Only the first constraint is followed, and the path's own position keys are then ignored.
    // When no leader is found the object stays where it is.
    if (B3DInst* leader = ConstraintTarget(engine, object, path.constraints[0].serial))
      object.position = leader->worldPosition;
    return;
  }
  const int32_t n = path.positionCount;
  if (n <= 0) return;
  const J3DVectorKey* keys = path.positions;
  const int32_t k = FindKeyIndex(n, keys, t);
  int32_t p[3];
  VectorAt(keys, n, k, t, p);
  object.position = {p[0], p[1], p[2]};
  // At or past the last key the object rests, and there is no next key to take a speed from.
  if (k >= n - 1) {
    object.velocity = {};
    return;
  }
  const int32_t dt = Saturate32(int64_t{keys[k + 1].time} - keys[k].time);
  // The velocity belongs to the whole stretch between the two keys and does not change with t
  // inside it.
  object.velocity = {AxisVelocity(keys[k].x, keys[k + 1].x, dt),
                     AxisVelocity(keys[k].y, keys[k + 1].y, dt),
                     AxisVelocity(keys[k].z, keys[k + 1].z, dt)};
}

void PlaceRotation(B3DInst& object, const J3DPath& path, int32_t t) {
  const int32_t n = path.rotationCount;
  if (n <= 0) return;
  const J3DRotationKey* keys = path.rotations;
  const int32_t k = FindKeyIndex(n, keys, t);
  B3DJob& job = object.job;
  // Past the last key its rotation is held, so the code below may rely on key k + 1.
  if (OnKey(keys, n, k, t)) {
    const J3DRotationKey& key = keys[k];
    if ((key.flags & kKeyAxisAngle) != 0) return SetQuaternion(object, key.q);
    job.rotation[0] = Angle16(key.angle);
    job.rotation[1] = Angle16(key.axis[0]);
    job.rotation[2] = Angle16(key.axis[1]);
    job.rotation[3] = 0;
    job.flags &= ~kJobQuaternion;
    return RotationFromAngles(object);
  }
  const J3DRotationKey& a = keys[k];
  const J3DRotationKey& b = keys[k + 1];
  // One quaternion key is enough to send the pair through quaternion interpolation, since angles
  // and quaternions cannot be blended slot by slot.
  if (((a.flags | b.flags) & kKeyAxisAngle) != 0) {
    foundation::Quat q;
    J3D_InterpolateRotation(q, t, keys, k, n);
    return SetQuaternion(object, q);
  }
  const int32_t from[3] = {a.angle, a.axis[0], a.axis[1]};
  const int32_t to[3] = {b.angle, b.axis[0], b.axis[1]};
  // Each angle is wrapped only after blending and takes no short way round, unlike roll: from 0 to
  // 40000 the halfway value is 20000.
  for (int i = 0; i < 3; ++i)
    job.rotation[i] = Angle16(B3D_InterpolateClamped(b.time, a.time, from[i], to[i], t));
  job.rotation[3] = 0;
  job.flags &= ~kJobQuaternion;
  RotationFromAngles(object);
}

void PlaceTarget(B3DInst& object, const J3DPath& path, int32_t t) {
  const int32_t n = path.targetCount;
  if (n <= 0) return;
  const int32_t k = FindKeyIndex(n, path.targets, t);
  int32_t target[3];
  VectorAt(path.targets, n, k, t, target);
  AnglesState(object);
  // Aims from the position just placed, so PlacePosition has to run first. Yaw and pitch are
  // replaced, and the roll left by PlaceRotation stays.
  AimAngles(object.position, target, object.job.rotation[0], object.job.rotation[1]);
  RotationFromAngles(object);
}

void PlaceRoll(B3DInst& object, const J3DPath& path, int32_t t) {
  const int32_t n = path.rollCount;
  if (n <= 0) return;
  const J3DScalarKey* keys = path.rolls;
  const int32_t k = FindKeyIndex(n, keys, t);
  AnglesState(object);
  int32_t roll;
  if (OnKey(keys, n, k, t)) {
    roll = keys[k].value;
  } else {
    // The short way round: the step is taken into -32,767..32,768.
    const int32_t from = keys[k].value;
    // From 60000 to 5000 the masked step is 10536 and runs on through 65536. From 5000 to 60000 it
    // is 55000, which becomes -10536, and the halfway value -268 wraps to 65268 below.
    int32_t step = Angle16(keys[k + 1].value - from);
    if (step > 32768) step -= 65536;
    roll = B3D_InterpolateClamped(keys[k + 1].time, keys[k].time, from, from + step, t);
  }
  object.job.rotation[2] = Angle16(roll);
  RotationFromAngles(object);
}

void PlaceColour(B3DEngine& engine, B3DInst& object, const J3DPath& path, int32_t t) {
  const int32_t n = path.colourCount;
  // Colour keys act only on lights and are passed over on any other object.
  if (n <= 0 || (object.flags & kInstLight) == 0) return;
  const J3DColourKey* keys = path.colours;
  const int32_t k = FindKeyIndex(n, keys, t);
  if (OnKey(keys, n, k, t)) {
    for (int i = 0; i < 3; ++i) object.lightColour[i] = static_cast<int16_t>(ColourByte(keys[k].rgb[i]));
    // The new colour is already stored in the record, so a light with no device data just skips
    // the backend call.
    if (object.deviceData != nullptr) engine.backend->updateLight(engine, object);
    return;
  }
  int32_t rgb[3];
  for (int i = 0; i < 3; ++i) {
    rgb[i] = ColourByte(
        B3D_InterpolateClamped(keys[k + 1].time, keys[k].time, keys[k].rgb[i], keys[k + 1].rgb[i], t));
  }
  B3D_LightSetColor(engine, &object, rgb[0], rgb[1], rgb[2]);
}

void PlaceFov(B3DEngine& engine, B3DInst& object, const J3DPath& path, int32_t t) {
  const int32_t n = path.fovCount;
  if (n <= 0) return;
  // An object that is no camera itself passes its field of view to the cut camera it drives. With
  // neither, the keys have no effect.
  B3DCamera* camera = AsCamera(&object);
  if (camera == nullptr && (object.job.flags & kJobCutCamera) != 0) camera = CutCamera(engine, object);
  if (camera == nullptr) return;
  const J3DScalarKey* keys = path.fovs;
  const int32_t k = FindKeyIndex(n, keys, t);
  camera->fieldOfView =
      OnKey(keys, n, k, t)
          ? keys[k].value
          : B3D_InterpolateClamped(keys[k + 1].time, keys[k].time, keys[k].value, keys[k + 1].value, t);
}

// Carries a pose from the cut's own space to where the cut was placed: first turned about the
// cut's origin, then moved. The velocity is only turned, as moving the cut does not change a
// speed.
void Place(const Matrix3& rotation, const Vector3& position, B3DInst& object) {
  Vector3 p;
  foundation::VectorMulMatrix(rotation, object.position, p);
  object.position = {Saturate32(int64_t{p.x} + position.x), Saturate32(int64_t{p.y} + position.y),
                     Saturate32(int64_t{p.z} + position.z)};
  Matrix3 r;
  foundation::MatrixMultiply(object.rotation, rotation, r);
  object.rotation = r;
  foundation::VectorMulMatrix(rotation, object.velocity, object.velocity);
}

}  // namespace

int J3D_JobStart(B3DEngine& engine, B3DInst& object, const J3DCut& cut, int32_t pathIndex,
                 int32_t offset, int32_t duration) {
  // A wrong index returns before anything is written, so a job already on the object goes on
  // untouched.
  if (pathIndex < 0 || pathIndex >= cut.pathCount) return 0;
  const J3DPath& path = cut.paths[pathIndex];
  B3DJob& job = object.job;
  job.pathIndex = pathIndex;
  job.cutId = cut.id;
  job.custom = path.custom;
  const int32_t now = GameNow(engine);
  job.startTime = foundation::TimeAdd(now, Saturate32(-int64_t{offset}));
  job.times[0] = now;
  // The duration counts from path time 0, not from now. At time 5000 with offset 200 the start is
  // 4800, and a duration of 700 ends the job at 5500. Without a duration the path's length sets
  // the end.
  job.times[1] = duration > 0
                     ? foundation::TimeAdd(now, Saturate32(int64_t{duration} - offset))
                     : foundation::TimeAdd(job.startTime, J3D_GetPathLength(path));
  job.flags = (job.flags & ~(kJobEnded | kJobRetimed)) | kJobRunning;
  // Poses the object at once, without waiting for the next update. It fires no notes and comes
  // last because the job may end here and its owner may free the object.
  J3D_StepJob(engine, object, cut, offset);
  return 1;
}

int32_t J3D_StepJob(B3DEngine& engine, B3DInst& object, const J3DCut& cut, int32_t t) {
  B3DJob& job = object.job;
  if (job.pathIndex < 0 || job.pathIndex >= cut.pathCount) {
    // The owner hears of the end only if the job had not ended before, so repeated steps send no
    // second notice.
    const bool wasRunning = (job.flags & kJobEnded) == 0;
    job.flags |= kJobEnded;
    if (wasRunning) B3D_NotifyOwner(engine, object, kNoticeJobEnded);
    return 0;
  }
  const J3DPath& path = cut.paths[job.pathIndex];
  int64_t remaining = int64_t{foundation::TimeDiff(job.times[1], job.startTime)} - t;
  // Unless the end time alone rules, the job also ends with its path, whichever comes first.
  if ((job.flags & kJobEndTimeOnly) == 0)
    remaining = std::min<int64_t>(remaining, int64_t{J3D_GetPathLength(path)} - t);
  // The order matters. The target is aimed from the position and overrides yaw and pitch of the
  // rotation, roll then overrides the third angle, and the cut's placement turns the finished
  // pose.
  PlacePosition(object, path, t, engine);
  PlaceRotation(object, path, t);
  PlaceTarget(object, path, t);
  PlaceRoll(object, path, t);
  PlaceColour(engine, object, path, t);
  PlaceFov(engine, object, path, t);
  if ((cut.flags & kCutPlaced) != 0) Place(cut.rotation, cut.position, object);
  if ((job.flags & kJobCutCamera) != 0) {
    // The camera takes the pose after the cut's placement has been applied. An object that is its
    // own cut camera needs no copy.
    if (B3DCamera* camera = CutCamera(engine, object); camera != nullptr && camera != &object) {
      camera->position = object.position;
      camera->rotation = object.rotation;
    }
  }
  const int32_t left = Saturate32(remaining);
  // A time before the path's start also ends the job, though the pose has been set by then.
  if (t < 0 || remaining <= 0) {
    job.flags |= kJobEnded;
    // Last: the owner may free the object.
    B3D_NotifyOwner(engine, object, kNoticeJobEnded);
  }
  return left;
}

// The flag is set before the notice goes out, so an owner that looks at the job finds it ended.
// The object is not touched afterwards.
void J3D_JobStop(B3DEngine& engine, B3DInst& object) {
  const bool running = (object.job.flags & kJobEnded) == 0;
  object.job.flags |= kJobEnded;
  if (running) B3D_NotifyOwner(engine, object, kNoticeJobStopped);
}

int J3D_StartJobOnBodyPath(B3DEngine& engine, const J3DCut& cut, int32_t bodyId, B3DInst& object) {
  // When several paths carry the same body, the last one is used. It runs from its start over its
  // whole length.
  for (int32_t i = cut.pathCount - 1; i >= 0; --i) {
    if (cut.paths[i].bodyId == bodyId) return J3D_JobStart(engine, object, cut, i, 0, 0);
  }
  return 0;
}

namespace {

inline constexpr size_t kMaxCutCameras = 1024;

// The objects of a tree in update order: every child's tree before its
// parent, children in list order.
void CollectTree(B3DInst& object, std::vector<int32_t>& ids) {
  // Ids and not pointers, as a note or notice during the update may free an object that is still
  // waiting its turn.
  ForEachInTreeChildrenFirst(&object, [&ids](B3DInst* o) { ids.push_back(o->id); });
}

// Fires the notes of the object's path for which `fire(time)` holds, in
// note order. Each note may free the object or its cut, or start another
// job on it: both are looked up again and the walk ends when either is gone
// or the job follows another path.
template <typename Pred>
void FireNotes(B3DEngine& engine, int32_t objectId, Pred fire) {
  B3DInst* object = LiveObject(engine, objectId);
  if (object == nullptr) return;
  // Kept as copies to compare with after each note. A note that restarts the same path passes the
  // comparison, and the walk goes on with the same time test.
  const int32_t cutId = object->job.cutId;
  const int32_t pathIndex = object->job.pathIndex;
  for (int32_t i = 0;; ++i) {
    object = LiveObject(engine, objectId);
    if (object == nullptr || object->job.cutId != cutId || object->job.pathIndex != pathIndex) return;
    const J3DPath* path = J3D_JobPath(engine, *object);
    if (path == nullptr || i >= path->noteCount) return;
    if (fire(path->notes[i].time)) J3D_HandleNote(engine, i, *object, *path);
  }
}

void UpdateOne(B3DEngine& engine, int32_t id, std::vector<int32_t>* cameras) {
  B3DInst* object = LiveObject(engine, id);
  if (object == nullptr) return;
  B3DJob& job = object->job;
  if (job.cutId != 0 && (job.flags & kJobEnded) == 0 && B3D_FindCut(engine, job.cutId) != nullptr) {
    const int32_t now = GameNow(engine);
    // Has to be read before times[0] is overwritten, as it marks how far the notes have been
    // fired.
    const int32_t previous = foundation::TimeDiff(job.times[0], job.startTime);
    job.times[0] = now;
    const int32_t current = foundation::TimeDiff(now, job.startTime);
    const int32_t length = foundation::TimeDiff(job.times[1], job.startTime);
    FireNotes(engine, id, [&](int32_t time) {
      // The window leaves out its start and includes its end, so successive updates do not fire a
      // note twice. From 400 to 450 a note at 400 is skipped and one at 450 fires. Nothing beyond
      // the job's end fires, however late the update comes.
      return previous < time && time <= current && time <= length;
    });
    // A note may have freed the object, so `job` and the old pointer must not be used from here
    // on.
    object = LiveObject(engine, id);
    if (object == nullptr) return;
    object->job.flags &= ~kJobRetimed;
    const J3DCut* cut = B3D_FindCut(engine, object->job.cutId);
    if (cut != nullptr && (object->job.flags & (kJobRunning | kJobEnded)) == kJobRunning) {
      // Another job started by a note keeps its own time.
      J3D_StepJob(engine, *object, *cut, foundation::TimeDiff(now, object->job.startTime));
    }
    // The step may have told the owner of the end, and the owner may have freed the object.
    object = LiveObject(engine, id);
    if (object == nullptr) return;
  }
  // Stands outside the job test, so an object whose job has ended still holds its cut camera in
  // place.
  if ((object->job.flags & kJobCutCamera) != 0 && cameras != nullptr &&
      cameras->size() < kMaxCutCameras)
    cameras->push_back(id);
}

}  // namespace

void J3D_UpdateJobTree(B3DEngine& engine, B3DInst& object) {
  std::vector<int32_t> ids;
  CollectTree(object, ids);
  // Passes no camera list: here a cut camera moves only through the copy made in J3D_StepJob.
  for (int32_t id : ids) UpdateOne(engine, id, nullptr);
}

// Serves notes lying exactly on a start time, which the update's window leaves out.
void J3D_FireNotesAt(B3DEngine& engine, B3DInst& object, int32_t t) {
  if (J3D_JobPath(engine, object) == nullptr) return;
  FireNotes(engine, object.id, [t](int32_t time) { return time == t; });
}

void J3D_UpdateJobs(B3DEngine& engine) {
  using foundation::ListHead;
  // All ids are listed before the first update, because a note may move objects between the very
  // lists being walked.
  std::vector<int32_t> ids;
  for (foundation::ListNode* n = engine.freeObjects.head(); !ListHead::isEnd(n); n = n->next)
    CollectTree(*InstOf(n), ids);
  for (foundation::ListNode* s = engine.sceneList.head(); !ListHead::isEnd(s); s = s->next) {
    auto* scene = reinterpret_cast<B3DScene*>(s);
    for (foundation::ListNode* n = scene->instances.head(); !ListHead::isEnd(n); n = n->next)
      CollectTree(*InstOf(n), ids);
    for (foundation::ListNode* n = scene->cameras.head(); !ListHead::isEnd(n); n = n->next)
      CollectTree(*InstOf(n), ids);
  }
  std::vector<int32_t> cameras;
  for (int32_t id : ids) UpdateOne(engine, id, &cameras);
  // Runs after all updates, so the driving object's pose wins over one that the camera's own job
  // set in the same frame.
  for (int32_t id : cameras) {
    B3DInst* object = LiveObject(engine, id);
    if (object == nullptr) continue;
    B3DCamera* camera = CutCamera(engine, *object);
    if (camera == nullptr || camera == object) continue;
    camera->position = object->position;
    camera->rotation = object->rotation;
  }
  // Comes last, when the jobs have been stepped for this frame.
  UpdateTakes(engine);
}

}  // namespace b3d::jobs
