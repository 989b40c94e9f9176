#include "b3d/cuts/job.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/cuts/cut_interp.h"
#include "b3d/cuts/job_internal.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/tree_walk.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/hash_table.h"
#include "foundation/list.h"
#include "foundation/math_tables.h"
#include "foundation/scratch_list.h"

namespace b3d::jobs {
namespace {

bool StartsNoCase(const char* text, const char* word) {
  for (; *word != '\0'; ++text, ++word) {
    if (std::tolower(static_cast<unsigned char>(*text)) != *word) return false;
  }
  return true;
}

// The number after a marker word, blanks and tabs skipped.
bool MarkerNumber(const char* text, int32_t& number) {
  while (*text == ' ' || *text == '\t') ++text;
  return std::sscanf(text, "%d", &number) == 1;
}

B3DInst* InstOf(foundation::ListNode* n) { return reinterpret_cast<B3DInst*>(n); }

const J3DPath* JobPath(const B3DEngine& engine, const B3DInst& object) {
  return J3D_JobPath(engine, object);
}

}  // namespace

const J3DPath* J3D_JobPath(const B3DEngine& engine, const B3DInst& object) {
  if (object.job.cutId == 0) return nullptr;
  const J3DCut* cut = B3D_FindCut(engine, object.job.cutId);
  if (cut == nullptr || object.job.pathIndex < 0 || object.job.pathIndex >= cut->pathCount)
    return nullptr;
  return &cut->paths[object.job.pathIndex];
}

int32_t GameNow(const B3DEngine& engine) {
  return engine.host.config != nullptr ? engine.host.config->clock.gameClock : 0;
}

B3DInst* LiveObject(const B3DEngine& engine, int32_t id) {
  if (id == 0) return nullptr;
  B3DInst* object = B3D_FindObject(engine, id);
  return object != nullptr && object->freeing == 0 ? object : nullptr;
}

B3DCamera* CutCamera(const B3DEngine& engine, const B3DInst& object) {
  return object.job.cutCamera != 0 ? AsCamera(LiveObject(engine, object.job.cutCamera)) : nullptr;
}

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
  return out.start != -1 && out.end != -1 ? 1 : 0;
}

B3DInst* B3D_FindInstByPathSerial(const B3DEngine& engine, B3DInst* object, int32_t serial) {
  if (object == nullptr) return nullptr;
  B3DInst* found = nullptr;
  WalkTree(object, [&](B3DInst* o) {
    if (found != nullptr) return false;
    if (const J3DPath* path = JobPath(engine, *o); path != nullptr && path->serial == serial)
      found = o;
    return found == nullptr;
  });
  return found;
}

int32_t J3D_JobGetRemainingTime(const B3DEngine& engine, const B3DInst& object) {
  const B3DJob& job = object.job;
  if ((job.flags & kJobRunning) == 0 || (job.flags & kJobEnded) != 0) return 0;
  const J3DPath* path = JobPath(engine, object);
  if (path == nullptr) return 0;
  int32_t remaining = foundation::TimeDiff(job.times[1], job.times[0]);
  if ((job.flags & kJobEndTimeOnly) == 0) {
    const int64_t toPathEnd =
        int64_t{J3D_GetPathLength(*path)} - foundation::TimeDiff(job.times[0], job.startTime);
    if (toPathEnd < remaining) remaining = static_cast<int32_t>(toPathEnd);
  }
  return remaining;
}

void B3D_ShiftJobTimes(B3DEngine& engine) {
  std::vector<int32_t> ids;
  for (int32_t k = foundation::HashNextKey(engine.objects, 0); k != 0;
       k = foundation::HashNextKey(engine.objects, k))
    ids.push_back(k);
  for (int32_t id : ids) {
    auto* object = static_cast<B3DInst*>(foundation::HashGet(engine.objects, id));
    if (object == nullptr) continue;
    B3DJob& job = object->job;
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

int32_t Saturate32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Units per second between two key values `dt` ms apart. Keys at the same
// time, or out of order, give none; a jump too large for its short
// interval (a cut) gives none either.
int32_t AxisVelocity(int32_t from, int32_t to, int32_t dt) {
  if (dt <= 0) return 0;
  const int64_t d = int64_t{to} - from;
  if (dt <= 1000 && std::llabs(d) >= int64_t{dt} * 2147483) return 0;
  return Saturate32(d * 1000 / (int64_t{dt} + 10));
}

// A track's value at t: key k when t is on it or k is the last key.
template <typename Key>
bool OnKey(const Key* keys, int32_t count, int32_t k, int32_t t) {
  return k >= count - 1 || keys[k].time == t;
}

void VectorAt(const J3DVectorKey* keys, int32_t count, int32_t k, int32_t t, int32_t out[3]) {
  if (OnKey(keys, count, k, t)) {
    out[0] = keys[k].x;
    out[1] = keys[k].y;
    out[2] = keys[k].z;
  } else {
    J3D_InterpolateKeys(keys, out, k, count, t);
  }
}

int32_t Angle16(int32_t a) { return a & 0xFFFF; }

// The three angles of the rotation state, read back from the matrix when
// the state held a quaternion.
void AnglesState(B3DInst& object) {
  B3DJob& job = object.job;
  if ((job.flags & kJobQuaternion) == 0) return;
  const foundation::Angles a = foundation::MatrixToAngles(object.rotation);
  job.rotation[0] = Angle16(a.yaw);
  job.rotation[1] = Angle16(a.pitch);
  job.rotation[2] = Angle16(a.roll);
  job.rotation[3] = 0;
  job.flags &= ~kJobQuaternion;
}

void RotationFromAngles(B3DInst& object) {
  const B3DJob& job = object.job;
  foundation::MatrixFromAngles(object.rotation, job.rotation[0], job.rotation[1], job.rotation[2]);
}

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
  int64_t dx = int64_t{to[0]} - from.x;
  const int64_t dy = int64_t{to[1]} - from.y;
  int64_t dz = int64_t{to[2]} - from.z;
  yaw = 0;
  pitch = 0;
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
  const auto ratio = static_cast<int64_t>(static_cast<double>(std::llabs(dy)) * 65536.0 / length);
  const int32_t a =
      foundation::GetMathTables().arcsine[std::clamp<int64_t>(ratio, 0, foundation::kRatioTableSize - 1)];
  pitch = dy >= 0 ? a : Angle16(-a);
}

int32_t ColourByte(int32_t value) {
  return Saturate32(std::clamp<int64_t>((int64_t{value} * 255 + 32768) >> 16, INT16_MIN, INT16_MAX));
}

// The earlier and later siblings of an object, nearest first, each tree
// searched for the object whose job follows the path of that serial.
B3DInst* SearchSiblings(const B3DEngine& engine, B3DInst& object, int32_t serial) {
  for (foundation::ListNode* n = object.link.prev; n != nullptr && n->prev != nullptr; n = n->prev) {
    if (B3DInst* found = B3D_FindInstByPathSerial(engine, InstOf(n), serial)) return found;
  }
  for (foundation::ListNode* n = object.link.next; n != nullptr && n->next != nullptr; n = n->next) {
    if (B3DInst* found = B3D_FindInstByPathSerial(engine, InstOf(n), serial)) return found;
  }
  return nullptr;
}

// The list that holds an object beside its siblings.
const foundation::ListHead* SiblingList(const B3DEngine& engine, const B3DInst& object) {
  if (object.parent != nullptr) return &object.parent->children;
  if (object.scene != nullptr)
    return (object.flags & kInstCamera) != 0 ? &object.scene->cameras : &object.scene->instances;
  return &engine.freeObjects;
}

// Where `key` starts its probe in a table of `size` (a power of two).
size_t HashSlot(uint64_t key, size_t size) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(size)));
}

// A table of a power of two at least twice `count` (and 16) entries.
template <class Entry>
void ClearTable(std::vector<Entry>& table, size_t count, const Entry& free) {
  table.assign(std::bit_ceil(std::max<size_t>(16, 2 * count)), free);
}

// The entry of the index's place table that holds `inst`, or the free one
// where it would go.
SiblingIndex::Place* PlaceEntry(SiblingIndex& index, const B3DInst* inst) {
  const size_t mask = index.places.size() - 1;
  size_t at = HashSlot(reinterpret_cast<uintptr_t>(inst), index.places.size());
  while (index.places[at].inst != nullptr && index.places[at].inst != inst) at = (at + 1) & mask;
  return &index.places[at];
}

// The entry of the index's run table for `serial`, or the free one where it
// would go.
SiblingIndex::Run* RunEntry(SiblingIndex& index, int32_t serial) {
  const size_t mask = index.runs.size() - 1;
  size_t at = HashSlot(static_cast<uint32_t>(serial), index.runs.size());
  while (index.runs[at].count != 0 && index.runs[at].serial != serial) at = (at + 1) & mask;
  return &index.runs[at];
}

// Files every sibling of `list` and the first instance of each path
// serial in its tree, depth first as B3D_FindInstByPathSerial meets them.
void IndexSiblings(const B3DEngine& engine, const foundation::ListHead& list, SiblingIndex& index) {
  index.list = &list;
  size_t siblings = 0;
  for (foundation::ListNode* n = list.head(); !foundation::ListHead::isEnd(n); n = n->next)
    ++siblings;
  ClearTable(index.places, siblings, {nullptr, 0});
  index.serials.clear();
  uint32_t place = 0;
  for (foundation::ListNode* n = list.head(); !foundation::ListHead::isEnd(n); n = n->next, ++place) {
    *PlaceEntry(index, InstOf(n)) = {InstOf(n), place};
    const size_t first = index.serials.size();
    // Depth first, an instance before its children, without recursion.
    for (B3DInst* at = InstOf(n); at != nullptr;) {
      if (const J3DPath* path = JobPath(engine, *at))
        index.serials.push_back({path->serial, place, at});
      if (!at->children.empty()) {
        at = InstOf(at->children.head());
        continue;
      }
      while (at != InstOf(n) && foundation::ListHead::isEnd(at->link.next)) at = at->parent;
      at = at == InstOf(n) ? nullptr : InstOf(at->link.next);
    }
    // Of each serial only the tree's first instance counts. (A tree of one
    // serial or none has nothing to sort: the sort would still borrow a
    // buffer from the heap.)
    if (index.serials.size() - first < 2) continue;
    std::stable_sort(index.serials.begin() + static_cast<ptrdiff_t>(first), index.serials.end(),
                     [](const SiblingIndex::Serial& a, const SiblingIndex::Serial& b) {
                       return a.serial < b.serial;
                     });
    const auto end = std::unique(index.serials.begin() + static_cast<ptrdiff_t>(first),
                                 index.serials.end(),
                                 [](const SiblingIndex::Serial& a, const SiblingIndex::Serial& b) {
                                   return a.serial == b.serial;
                                 });
    index.serials.erase(end, index.serials.end());
  }
  std::sort(index.serials.begin(), index.serials.end());
  ClearTable(index.runs, index.serials.size(), {0, 0, 0});
  for (size_t i = 0; i < index.serials.size(); ++i) {
    SiblingIndex::Run* run = RunEntry(index, index.serials[i].serial);
    if (run->count == 0) *run = {index.serials[i].serial, static_cast<uint32_t>(i), 0};
    ++run->count;
  }
}

// The first of `count` entries from `first` that is not before the one
// looked for, `before` telling: the halving without branches, whose
// compares the processor cannot foresee over a list of thousands.
template <class Entry, class Before>
const Entry* FirstNotBefore(const Entry* first, size_t count, Before before) {
  if (count == 0) return first;
  while (count > 1) {
    const size_t half = count / 2;
    first = before(first[half]) ? first + half : first;
    count -= half;
  }
  return first + (before(*first) ? 1 : 0);
}

// SearchSiblings through the update's index: the nearest earlier sibling
// whose tree holds the serial, else the nearest later one. The index is
// made when the first constrained job of a list needs it and made again
// after anything that may change trees or jobs (JobScratch::events).
B3DInst* ConstraintTarget(B3DEngine& engine, B3DInst& object, int32_t serial) {
  JobScratch& scratch = engine.jobScratch;
  if (!scratch.updating) return SearchSiblings(engine, object, serial);
  if (scratch.builtAt != scratch.events) {
    scratch.listsUsed = 0;
    scratch.builtAt = scratch.events;
  }
  const foundation::ListHead* list = SiblingList(engine, object);
  SiblingIndex* index = nullptr;
  for (size_t i = 0; i < scratch.listsUsed; ++i)
    if (scratch.lists[i].list == list) index = &scratch.lists[i];
  if (index == nullptr) {
    if (scratch.listsUsed == scratch.lists.size()) scratch.lists.emplace_back();
    index = &scratch.lists[scratch.listsUsed++];
    IndexSiblings(engine, *list, *index);
  }
  const SiblingIndex::Place* self = PlaceEntry(*index, &object);
  if (self->inst != &object) return SearchSiblings(engine, object, serial);
  const uint32_t place = self->place;
  const SiblingIndex::Run* run = RunEntry(*index, serial);
  if (run->count == 0) return nullptr;
  const SiblingIndex::Serial* first = index->serials.data() + run->start;
  const SiblingIndex::Serial* end = first + run->count;
  // The serial's first entry at or after the object's place: the one
  // before it is the nearest earlier sibling.
  const SiblingIndex::Serial* at = FirstNotBefore(
      first, run->count, [place](const SiblingIndex::Serial& e) { return e.sibling < place; });
  if (at != first) return (at - 1)->found;
  for (const auto* it = at; it != end; ++it)
    if (it->sibling != place) return it->found;
  return nullptr;
}

// Each Place* sets its part of the pose from its track and says whether
// it did (a path without that track leaves the part as it was).
bool PlacePosition(B3DInst& object, const J3DPath& path, int32_t t, B3DEngine& engine) {
  if (path.constraintCount > 0) {
    B3DInst* leader = ConstraintTarget(engine, object, path.constraints[0].serial);
    if (leader != nullptr) object.position = leader->worldPosition;
    return leader != nullptr;
  }
  const int32_t n = path.positionCount;
  if (n <= 0) return false;
  const J3DVectorKey* keys = path.positions;
  const int32_t k = FindKeyIndex(n, keys, t);
  int32_t p[3];
  VectorAt(keys, n, k, t, p);
  object.position = {p[0], p[1], p[2]};
  if (k >= n - 1) {
    object.velocity = {};
    return true;
  }
  const int32_t dt = Saturate32(int64_t{keys[k + 1].time} - keys[k].time);
  object.velocity = {AxisVelocity(keys[k].x, keys[k + 1].x, dt),
                     AxisVelocity(keys[k].y, keys[k + 1].y, dt),
                     AxisVelocity(keys[k].z, keys[k + 1].z, dt)};
  return true;
}

// The straight line between keys k and k + 1 at path time t, taken with
// the interval's own times from 0: the line's two forms round differently
// once t passes 65,536, so absolute times would move a value on paths
// longer than that.
template <typename Key>
int32_t Between(const Key* keys, int32_t k, int32_t va, int32_t vb, int32_t t) {
  return B3D_InterpolateClamped(Saturate32(int64_t{keys[k + 1].time} - keys[k].time), 0, va, vb,
                                Saturate32(int64_t{t} - keys[k].time));
}

bool PlaceRotation(B3DInst& object, const J3DPath& path, int32_t t) {
  const int32_t n = path.rotationCount;
  if (n <= 0) return false;
  const J3DRotationKey* keys = path.rotations;
  const int32_t k = FindKeyIndex(n, keys, t);
  B3DJob& job = object.job;
  if (OnKey(keys, n, k, t)) {
    const J3DRotationKey& key = keys[k];
    if ((key.flags & kKeyAxisAngle) != 0) {
      SetQuaternion(object, key.q);
      return true;
    }
    job.rotation[0] = Angle16(key.angle);
    job.rotation[1] = Angle16(key.axis[0]);
    job.rotation[2] = Angle16(key.axis[1]);
    job.rotation[3] = 0;
    job.flags &= ~kJobQuaternion;
    RotationFromAngles(object);
    return true;
  }
  const J3DRotationKey& a = keys[k];
  const J3DRotationKey& b = keys[k + 1];
  if (((a.flags | b.flags) & kKeyAxisAngle) != 0) {
    foundation::Quat q;
    J3D_InterpolateRotation(q, t, keys, k, n);
    SetQuaternion(object, q);
    return true;
  }
  const int32_t from[3] = {a.angle, a.axis[0], a.axis[1]};
  const int32_t to[3] = {b.angle, b.axis[0], b.axis[1]};
  for (int i = 0; i < 3; ++i) job.rotation[i] = Angle16(Between(keys, k, from[i], to[i], t));
  job.rotation[3] = 0;
  job.flags &= ~kJobQuaternion;
  RotationFromAngles(object);
  return true;
}

bool PlaceTarget(B3DInst& object, const J3DPath& path, int32_t t) {
  const int32_t n = path.targetCount;
  if (n <= 0) return false;
  const int32_t k = FindKeyIndex(n, path.targets, t);
  int32_t target[3];
  VectorAt(path.targets, n, k, t, target);
  AnglesState(object);
  AimAngles(object.position, target, object.job.rotation[0], object.job.rotation[1]);
  RotationFromAngles(object);
  return true;
}

bool PlaceRoll(B3DInst& object, const J3DPath& path, int32_t t) {
  const int32_t n = path.rollCount;
  if (n <= 0) return false;
  const J3DScalarKey* keys = path.rolls;
  const int32_t k = FindKeyIndex(n, keys, t);
  AnglesState(object);
  int32_t roll;
  if (OnKey(keys, n, k, t)) {
    roll = keys[k].value;
  } else {
    // The short way round: the step is taken into -32,767..32,768.
    const int32_t from = keys[k].value;
    int32_t step = Angle16(keys[k + 1].value - from);
    if (step > 32768) step -= 65536;
    roll = Between(keys, k, from, from + step, t);
  }
  object.job.rotation[2] = Angle16(roll);
  RotationFromAngles(object);
  return true;
}

void PlaceColour(B3DEngine& engine, B3DInst& object, const J3DPath& path, int32_t t) {
  const int32_t n = path.colourCount;
  if (n <= 0 || (object.flags & kInstLight) == 0) return;
  const J3DColourKey* keys = path.colours;
  const int32_t k = FindKeyIndex(n, keys, t);
  if (OnKey(keys, n, k, t)) {
    for (int i = 0; i < 3; ++i) object.lightColour[i] = static_cast<int16_t>(ColourByte(keys[k].rgb[i]));
    if (object.deviceData != nullptr) engine.backend->updateLight(engine, object);
    return;
  }
  int32_t rgb[3];
  for (int i = 0; i < 3; ++i) {
    rgb[i] = ColourByte(Between(keys, k, keys[k].rgb[i], keys[k + 1].rgb[i], t));
  }
  B3D_LightSetColor(engine, &object, rgb[0], rgb[1], rgb[2]);
}

void PlaceFov(B3DEngine& engine, B3DInst& object, const J3DPath& path, int32_t t) {
  const int32_t n = path.fovCount;
  if (n <= 0) return;
  B3DCamera* camera = AsCamera(&object);
  if (camera == nullptr && (object.job.flags & kJobCutCamera) != 0) camera = CutCamera(engine, object);
  if (camera == nullptr) return;
  const J3DScalarKey* keys = path.fovs;
  const int32_t k = FindKeyIndex(n, keys, t);
  camera->fieldOfView =
      OnKey(keys, n, k, t) ? keys[k].value : Between(keys, k, keys[k].value, keys[k + 1].value, t);
}

// The cut's placement on the position (with the velocity its track gave)
// and on the rotation.
void Place(const Matrix3& rotation, const Vector3& position, B3DInst& object, bool pose,
           bool turn) {
  if (pose) {
    Vector3 p;
    foundation::VectorMulMatrix(rotation, object.position, p);
    object.position = {Saturate32(int64_t{p.x} + position.x), Saturate32(int64_t{p.y} + position.y),
                       Saturate32(int64_t{p.z} + position.z)};
    foundation::VectorMulMatrix(rotation, object.velocity, object.velocity);
  }
  if (turn) {
    Matrix3 r;
    foundation::MatrixMultiply(object.rotation, rotation, r);
    object.rotation = r;
  }
}

}  // namespace

int J3D_JobStart(B3DEngine& engine, B3DInst& object, const J3DCut& cut, int32_t pathIndex,
                 int32_t offset, int32_t duration) {
  if (pathIndex < 0 || pathIndex >= cut.pathCount) return 0;
  const J3DPath& path = cut.paths[pathIndex];
  B3DJob& job = object.job;
  ++engine.jobScratch.events;
  const int32_t now = GameNow(engine);
  job.startTime = foundation::TimeAdd(now, Saturate32(-int64_t{offset}));
  job.times[0] = now;
  job.times[1] = duration > 0
                     ? foundation::TimeAdd(now, Saturate32(int64_t{duration} - offset))
                     : foundation::TimeAdd(job.startTime, J3D_GetPathLength(path));
  // An object moved onto another cut has not been placed by it.
  if (job.cutId != cut.id) job.flags &= ~kJobPlacedPose;
  job.pathIndex = pathIndex;
  job.cutId = cut.id;
  job.custom = path.custom;
  job.flags = (job.flags & ~(kJobEnded | kJobRetimed)) | kJobRunning;
  J3D_StepJob(engine, object, cut, offset);
  return 1;
}

int32_t J3D_StepJob(B3DEngine& engine, B3DInst& object, const J3DCut& cut, int32_t t) {
  B3DJob& job = object.job;
  if (job.pathIndex < 0 || job.pathIndex >= cut.pathCount) {
    const bool wasRunning = (job.flags & kJobEnded) == 0;
    job.flags |= kJobEnded;
    if (wasRunning) B3D_NotifyOwner(engine, object, kNoticeJobEnded);
    return 0;
  }
  const J3DPath& path = cut.paths[job.pathIndex];
  int64_t remaining = int64_t{foundation::TimeDiff(job.times[1], job.startTime)} - t;
  if ((job.flags & kJobEndTimeOnly) == 0)
    remaining = std::min<int64_t>(remaining, int64_t{J3D_GetPathLength(path)} - t);
  const bool moved = PlacePosition(object, path, t, engine);
  // Each track sets the rotation whole from its own keys and the angles
  // the others left, so any of them renews it.
  bool turned = PlaceRotation(object, path, t);
  turned = PlaceTarget(object, path, t) || turned;
  turned = PlaceRoll(object, path, t) || turned;
  PlaceColour(engine, object, path, t);
  PlaceFov(engine, object, path, t);
  // What no track renews is placed once: placed again at every step, an
  // object without position keys would move by the placement each frame
  // and one without rotation keys turn by it.
  if ((cut.flags & kCutPlaced) != 0) {
    const bool first = (job.flags & kJobPlacedPose) == 0;
    Place(cut.rotation, cut.position, object, moved || first, turned || first);
    job.flags |= kJobPlacedPose;
  }
  if ((job.flags & kJobCutCamera) != 0) {
    if (B3DCamera* camera = CutCamera(engine, object); camera != nullptr && camera != &object) {
      camera->position = object.position;
      camera->rotation = object.rotation;
    }
  }
  const int32_t left = Saturate32(remaining);
  if (t < 0 || remaining <= 0) {
    job.flags |= kJobEnded;
    // Last: the owner may free the object.
    B3D_NotifyOwner(engine, object, kNoticeJobEnded);
  }
  return left;
}

void J3D_JobStop(B3DEngine& engine, B3DInst& object) {
  const bool running = (object.job.flags & kJobEnded) == 0;
  object.job.flags |= kJobEnded;
  if (running) B3D_NotifyOwner(engine, object, kNoticeJobStopped);
}

int J3D_StartJobOnBodyPath(B3DEngine& engine, const J3DCut& cut, int32_t bodyId, B3DInst& object) {
  for (int32_t i = cut.pathCount - 1; i >= 0; --i) {
    if (cut.paths[i].bodyId == bodyId) return J3D_JobStart(engine, object, cut, i, 0, 0);
  }
  return 0;
}

namespace {

inline constexpr size_t kMaxCutCameras = 1024;

bool Idle(const B3DInst& o) {
  const uint32_t flags = o.job.flags;
  const bool running = o.job.cutId != 0 && (flags & kJobEnded) == 0;
  return !running && (flags & kJobCutCamera) == 0;
}

// The objects of a tree in update order: every child's tree before its
// parent, children in list order.
void CollectTree(B3DInst& object, std::vector<UpdateEntry>& ids) {
  ForEachInTreeChildrenFirst(&object, [&ids](B3DInst* o) { ids.push_back({o->id, Idle(*o)}); });
}

// The first note at or after `from` whose time lies in (after, upTo], or
// the note count. Notes in time order are found by halving.
int32_t NextNote(const J3DPath& path, int32_t from, int64_t after, int64_t upTo) {
  const J3DNote* notes = path.notes;
  const int32_t count = path.noteCount;
  if (notes == nullptr) return count;
  if (path.notesInTimeOrder != 0) {
    const J3DNote* first = std::partition_point(
        notes, notes + count, [after](const J3DNote& n) { return n.time <= after; });
    const int32_t i = std::max(from, static_cast<int32_t>(first - notes));
    return i < count && notes[i].time <= upTo ? i : count;
  }
  for (int32_t i = from; i < count; ++i)
    if (after < notes[i].time && notes[i].time <= upTo) return i;
  return count;
}

// Fires the notes of the object's path whose time lies in (after, upTo],
// in note order. Each note may free the object or its cut, or start
// another job on it: both are looked up again and the walk ends when
// either is gone or the job follows another path.
void FireNotes(B3DEngine& engine, int32_t objectId, int64_t after, int64_t upTo) {
  B3DInst* object = LiveObject(engine, objectId);
  if (object == nullptr) return;
  const int32_t cutId = object->job.cutId;
  const int32_t pathIndex = object->job.pathIndex;
  for (int32_t i = 0;; ++i) {
    object = LiveObject(engine, objectId);
    if (object == nullptr || object->job.cutId != cutId || object->job.pathIndex != pathIndex) return;
    const J3DPath* path = J3D_JobPath(engine, *object);
    if (path == nullptr) return;
    i = NextNote(*path, i, after, upTo);
    if (i >= path->noteCount) return;
    // A note may run a script, which may change any tree or job.
    ++engine.jobScratch.events;
    J3D_HandleNote(engine, i, *object, *path);
    ++engine.jobScratch.events;
  }
}

void UpdateOne(B3DEngine& engine, int32_t id, std::vector<int32_t>* cameras) {
  B3DInst* object = LiveObject(engine, id);
  if (object == nullptr) return;
  B3DJob& job = object->job;
  if (job.cutId != 0 && (job.flags & kJobEnded) == 0 && B3D_FindCut(engine, job.cutId) != nullptr) {
    const int32_t now = GameNow(engine);
    const int32_t previous = foundation::TimeDiff(job.times[0], job.startTime);
    job.times[0] = now;
    const int32_t current = foundation::TimeDiff(now, job.startTime);
    const int32_t length = foundation::TimeDiff(job.times[1], job.startTime);
    FireNotes(engine, id, previous, std::min(current, length));
    object = LiveObject(engine, id);
    if (object == nullptr) return;
    object->job.flags &= ~kJobRetimed;
    const J3DCut* cut = B3D_FindCut(engine, object->job.cutId);
    if (cut != nullptr && (object->job.flags & (kJobRunning | kJobEnded)) == kJobRunning) {
      // Another job started by a note keeps its own time.
      J3D_StepJob(engine, *object, *cut, foundation::TimeDiff(now, object->job.startTime));
    }
    object = LiveObject(engine, id);
    if (object == nullptr) return;
  }
  if ((object->job.flags & kJobCutCamera) != 0 && cameras != nullptr &&
      cameras->size() < kMaxCutCameras)
    cameras->push_back(id);
}

// Updates the listed objects in order. Only a note, an owner's notice or a
// job start can give an object a job or a camera (each counts an event),
// so until one happens an object listed idle is still idle and is passed
// over without being looked up; after one, every object is looked up.
void UpdateListed(B3DEngine& engine, const std::vector<UpdateEntry>& ids,
                  std::vector<int32_t>* cameras) {
  const uint32_t listedAt = engine.jobScratch.events;
  for (const UpdateEntry& e : ids) {
    if (e.idle && engine.jobScratch.events == listedAt) continue;
    UpdateOne(engine, e.id, cameras);
  }
}

}  // namespace

void J3D_UpdateJobTree(B3DEngine& engine, B3DInst& object) {
  foundation::ScratchList<UpdateEntry> scratch(engine.jobScratch.ids);
  std::vector<UpdateEntry>& ids = *scratch;
  CollectTree(object, ids);
  UpdateListed(engine, ids, nullptr);
}

void J3D_FireNotesAt(B3DEngine& engine, B3DInst& object, int32_t t) {
  if (J3D_JobPath(engine, object) == nullptr) return;
  FireNotes(engine, object.id, int64_t{t} - 1, t);
}

void J3D_UpdateJobs(B3DEngine& engine) {
  using foundation::ListHead;
  JobScratch& scratch = engine.jobScratch;
  foundation::ScratchList<UpdateEntry> idList(scratch.ids);
  std::vector<UpdateEntry>& ids = *idList;
  for (foundation::ListNode* n = engine.freeObjects.head(); !ListHead::isEnd(n); n = n->next)
    CollectTree(*InstOf(n), ids);
  for (foundation::ListNode* s = engine.sceneList.head(); !ListHead::isEnd(s); s = s->next) {
    auto* scene = reinterpret_cast<B3DScene*>(s);
    // By the last frame's hints: the update reads an object's id and its
    // job's state.
    size_t at = 0;
    for (foundation::ListNode* n = scene->instances.head(); !ListHead::isEnd(n);
         n = n->next, ++at) {
      FetchInstHint<0, offsetof(B3DInst, id), offsetof(B3DInst, job.flags),
                    offsetof(B3DInst, job.cutId)>(*scene, at + kInstAhead);
      CollectTree(*InstOf(n), ids);
    }
    for (foundation::ListNode* n = scene->cameras.head(); !ListHead::isEnd(n); n = n->next)
      CollectTree(*InstOf(n), ids);
  }
  foundation::ScratchList<int32_t> cameraList(scratch.cameras);
  std::vector<int32_t>& cameras = *cameraList;
  // The constraint index serves this walk only (a nested update, from a
  // script, finds it taken and searches directly).
  const bool outer = !scratch.updating;
  scratch.updating = true;
  ++scratch.events;
  UpdateListed(engine, ids, &cameras);
  if (outer) scratch.updating = false;
  for (int32_t id : cameras) {
    B3DInst* object = LiveObject(engine, id);
    if (object == nullptr) continue;
    B3DCamera* camera = CutCamera(engine, *object);
    if (camera == nullptr || camera == object) continue;
    camera->position = object->position;
    camera->rotation = object->rotation;
  }
  UpdateTakes(engine);
}

}  // namespace b3d::jobs
