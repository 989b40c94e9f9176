#pragma once
// The SA_ engine's row of natives: its name list, in the saved games'
// order, and the dispatch that runs a row's native on the state.

#include <array>

#include "shell/native_call.h"
#include "space/space_state.h"

namespace space {

inline constexpr int kSAEngineRow = 8;
inline constexpr int kSANativeCount = 267;
extern const std::array<const char*, kSANativeCount> kSANames;
const char* const* SA_GetNameList();
// Runs native `index` with `inDispatch` set; an index outside the list and
// the rows whose workers are not built yet answer the integer 0 at once.
// Arguments a native reads beyond the count given read as integer 0.
// Always returns 1.
int SA_Dispatch(SAState& state, int index, shell::NativeCall& call);
// How many rows of the name list have a native of their own, and how many
// bindings the families hold (equal unless a binding names no row or a row
// twice).
int SA_BoundNativeCount();
int SA_NativeBindingCount();
// Whether row `index` of the name list has a native of its own (false
// outside the list).
bool SA_NativeIsBound(int index);

}  // namespace space
