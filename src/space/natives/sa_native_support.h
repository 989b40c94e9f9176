#pragma once
// What the SA_ native families share: the row binding, argument readers
// that look objects up by id (and by main type), and the array answers.
// Each family lives in a file of its own and hands its bindings to the
// dispatch table in sa_natives.cpp. Natives and workers often share a
// name with different signatures, so the bindings name workers with their
// namespace and the natives only as strings.

#include <cstdint>
#include <span>

#include "script/array.h"
#include "shell/native_call.h"
#include "space/objects/object_queries.h"
#include "space/space_state.h"

namespace space::natives {

using Native = void (*)(SAState& state, shell::NativeCall& call);

struct Binding {
  const char* name;
  Native fn;
};

// The families; each row name appears in exactly one of them.
std::span<const Binding> BaseBindings();
std::span<const Binding> ObjectBindings();
std::span<const Binding> MotionBindings();
std::span<const Binding> TypeBindings();
std::span<const Binding> WorldBindings();
std::span<const Binding> WeaponBindings();
std::span<const Binding> DockingBindings();
std::span<const Binding> CommandBindings();

// Argument k as an object id: the object, or null (0, freed ids).
inline SpaceObject* Obj(const SAState& state, const shell::NativeCall& call, int k) {
  return SA_GetObjectByID(state, call.integer(k));
}
// The same, null unless the object has main type `main`.
inline SpaceObject* ObjOf(const SAState& state, const shell::NativeCall& call, int k,
                          int32_t main) {
  SpaceObject* o = Obj(state, call, k);
  return o != nullptr && o->mainType == main ? o : nullptr;
}

// A new ARRAY of INTEGERs handed to the task.
inline void ReturnInts(shell::NativeCall& call, const int32_t* values, int32_t n) {
  script::ScriptValue array = script::MakeInt(0);
  script::NewArray(call.heap(), &array, n);
  for (int32_t i = 0; i < n; ++i) script::ArraySetInt(call.heap(), &array, i, values[i]);
  call.returnValue(array);
}
// A new ARRAY of three ARRAYs of three INTEGERs: the rows of `m`.
inline void ReturnMatrix(shell::NativeCall& call, const int32_t* m) {
  script::ScriptHeap& heap = call.heap();
  script::ScriptValue outer = script::MakeInt(0);
  script::NewArray(heap, &outer, 3);
  for (int32_t r = 0; r < 3; ++r) {
    script::ScriptValue row = script::MakeInt(0);
    script::NewArray(heap, &row, 3);
    for (int32_t c = 0; c < 3; ++c) script::ArraySetInt(heap, &row, c, m[3 * r + c]);
    script::ArraySetValue(heap, &outer, r, &row);
    script::ReleaseValue(heap, &row);
  }
  call.returnValue(outer);
}

// Reads `n` INTEGER payloads out of the ARRAY argument k; false (nothing
// read) when the argument is no array or holds fewer elements.
bool ReadIntArray(shell::NativeCall& call, int k, int32_t* out, int32_t n);
// Writes `n` INTEGERs into elements 0 .. n-1 of the ARRAY argument k;
// false (nothing written) when it is no array or shorter.
bool WriteIntArray(shell::NativeCall& call, int k, const int32_t* values, int32_t n);

// The pose natives take a pose array (position 0-2, angles 3-5, forward
// axis 6-8) and place its position as given or safely, moved off whatever
// it would overlap.
enum class Placing { AsGiven, Safely };
void SetPoseAndDirection(SAState& s, shell::NativeCall& c, Placing placing);
void SetPoseAndRot(SAState& s, shell::NativeCall& c, Placing placing);

}  // namespace space::natives
