#include "b3d/job.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "b3d/b3d_engine.h"
#include "foundation/clock.h"
#include "foundation/hash_table.h"
#include "foundation/list.h"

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

const J3DPath* JobPath(const B3DEngine& engine, const B3DInst& object) {
  if (object.job.cutId == 0) return nullptr;
  const J3DCut* cut = B3D_FindCut(engine, object.job.cutId);
  if (cut == nullptr || object.job.pathIndex < 0 || object.job.pathIndex >= cut->pathCount)
    return nullptr;
  return &cut->paths[object.job.pathIndex];
}

B3DInst* InstOf(foundation::ListNode* n) { return reinterpret_cast<B3DInst*>(n); }

}  // namespace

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
  if (const J3DPath* path = JobPath(engine, *object); path != nullptr && path->serial == serial)
    return object;
  using foundation::ListHead;
  for (foundation::ListNode* n = object->children.head(); !ListHead::isEnd(n); n = n->next) {
    if (B3DInst* found = B3D_FindInstByPathSerial(engine, InstOf(n), serial)) return found;
  }
  return nullptr;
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

}  // namespace b3d::jobs
