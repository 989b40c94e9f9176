#pragma once
// The SP_ engine: the scripts' interface to spoken text. There is no
// speech output behind it; the state records whether speech is available
// and enabled, the game main creates it unavailable, and every native
// answers accordingly.

#include <array>
#include <cstdint>

#include "shell/native_call.h"

namespace shell {

inline constexpr uint32_t kSpeechAvailable = 0x1;
inline constexpr uint32_t kSpeechEnabled = 0x2;

struct SpState {
  int32_t engineIndex = 0;
  uint32_t flags = 0;  // kSpeech...
};

// The engine-table row the game main gives the engine; saved games name it.
inline constexpr int kSPEngineRow = 11;
inline constexpr int kSpNativeCount = 5;
extern const std::array<const char*, kSpNativeCount> kSpNames;
const char* const* SP_GetNames();

// With no state: returns 0 and stores nothing (the machine then ends its
// scheduler pass). Otherwise runs SP_Dispatch and returns 1.
int SP_DispatchEntry(SpState* state, int index, NativeCall& call);

// Every native answers an integer at once. An index past the list gives
// the task no result; the calling engine's integer-result callback is told
// 0 instead (NativeCall::kCallerCallbackZero).
void SP_Dispatch(SpState& state, int index, NativeCall& call);

// Sets (on != 0) or clears the enabled bit while speech is available.
void SP_SetEnabled(SpState& state, int32_t on);
// Clears the enabled bit while speech is available: every location change.
void SP_Disable(SpState& state);
// The speak and is-talking queries: nothing is spoken, both answer 0.
int32_t SP_Speak(SpState& state, const char* text);
int32_t SP_IsTalking(const SpState& state);

}  // namespace shell
