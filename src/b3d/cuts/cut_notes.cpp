// The notes of a cut path as a job passes them: "camera <path>" hands the
// cut camera to the object following that path, "event <text>" and "end
// speak" call the script function "CutEvent" (text, duration) of the job's
// script object, and the loop markers do nothing when passed. Texts are
// matched on their beginning, without regard to case.

#include <cctype>
#include <cstring>
#include <string>

#include "b3d/b3d_engine.h"
#include "b3d/cuts/job.h"
#include "b3d/cuts/job_internal.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/tree_walk.h"
#include "foundation/list.h"
#include "foundation/text_helpers.h"
#include "script/call.h"
#include "script/task.h"
#include "script/value_ops.h"

namespace b3d::jobs {
namespace {

bool Begins(const char* text, const char* word) {
  return foundation::CompareNoCaseN(text, word, std::strlen(word)) == 0;
}

const char* SkipBlanks(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

B3DInst* InstOf(foundation::ListNode* n) { return reinterpret_cast<B3DInst*>(n); }

// Depth first, an object before its children: the first whose job follows
// a path of that name.
B3DInst* FindByPathName(const B3DEngine& engine, B3DInst* object, const std::string& name) {
  B3DInst* found = nullptr;
  WalkTree(object, [&](B3DInst* o) {
    if (found != nullptr) return false;
    const char* path = J3D_JobPathName(engine, *o);
    if (path != nullptr && foundation::CompareNoCase(path, name.c_str()) == 0) found = o;
    return found == nullptr;
  });
  return found;
}

void HandOverCamera(B3DEngine& engine, B3DInst& object, const char* rest) {
  using foundation::ListHead;
  rest = SkipBlanks(rest);
  if (object.scene != nullptr) {
    for (foundation::ListNode* n = object.scene->instances.head(); !ListHead::isEnd(n); n = n->next) {
      B3DInst* top = InstOf(n);
      if (top->job.cutId == object.job.cutId) top->job.flags &= ~kJobCutCamera;
    }
  }
  const std::string name(rest, std::strcspn(rest, " "));
  const ListHead* trees = object.parent != nullptr ? &object.parent->children
                          : object.scene != nullptr ? &object.scene->instances
                                                    : nullptr;
  if (trees == nullptr) return;
  for (foundation::ListNode* n = trees->head(); !ListHead::isEnd(n); n = n->next) {
    if (B3DInst* found = FindByPathName(engine, InstOf(n), name)) {
      found->job.flags |= kJobCutCamera;
      return;
    }
  }
}

// The length of a line of speech: to the first later "endspeak" or "end
// speak" note; 0 when another "event speak" comes first or none follows.
int32_t SpeechDuration(const J3DPath& path, int32_t index) {
  for (int32_t i = index + 1; i < path.noteCount; ++i) {
    const char* text = path.notes[i].text;
    if (text == nullptr) continue;
    if (Begins(text, "endspeak") || Begins(text, "end speak"))
      return static_cast<int32_t>(int64_t{path.notes[i].time} - path.notes[index].time);
    if (Begins(text, "event speak")) return 0;
  }
  return 0;
}

// Calls "CutEvent" (text, duration) on the job's script object; nothing
// without one. The handler runs now and may free anything.
void CutEvent(B3DEngine& engine, const B3DInst& object, const std::string& text, int32_t duration) {
  script::ScriptVM* vm = engine.host.vm;
  const int32_t target = object.job.scriptObject;
  if (vm == nullptr || target == 0) return;
  script::ScriptValue args[2] = {script::MakeUndefined(), script::MakeInt(duration)};
  script::SetValueCString(vm->heap, &args[0], text.c_str());
  script::CallScriptFunctionV(vm, 0, target, 0, "CutEvent", script::kResultInt, args);
  script::ReleaseValue(vm->heap, &args[0]);
}

}  // namespace

void J3D_HandleNote(B3DEngine& engine, int32_t noteIndex, B3DInst& object, const J3DPath& path) {
  if (noteIndex < 0 || noteIndex >= path.noteCount) return;
  const char* text = path.notes[noteIndex].text;
  if (text == nullptr) return;
  const bool retimed = (object.job.flags & kJobRetimed) != 0;
  if (Begins(text, "camera ")) {
    HandOverCamera(engine, object, text + 7);
  } else if (Begins(text, "event ")) {
    std::string event = SkipBlanks(text + 6);
    while (!event.empty() && (event.back() == ' ' || event.back() == '\t')) event.pop_back();
    int32_t duration = Begins(event.c_str(), "speak") ? SpeechDuration(path, noteIndex) : 0;
    if (retimed) duration = -1;
    CutEvent(engine, object, event, duration);
  } else if (Begins(text, "end speak")) {
    CutEvent(engine, object, "endspeak", retimed ? -1 : 0);
  }
}

}  // namespace b3d::jobs
