/*
 * Answers the five speech natives from two flag bits in SpState. SP_DispatchEntry turns away a
 * missing state; SP_Dispatch then picks the native by index and puts its answer into the call. The
 * case numbers follow the order of kSpNames, so the two must change together.
 */
#include "shell/speech.h"

namespace shell {

const std::array<const char*, kSpNativeCount> kSpNames = {
    "SP_Speak", "SP_IsTalking", "SP_SetEnabled", "SP_IsEnabled", "SP_IsAvailable",
};

const char* const* SP_GetNames() { return kSpNames.data(); }

void SP_SetEnabled(SpState& state, int32_t on) {
  if ((state.flags & kSpeechAvailable) == 0) return;
  if (on != 0) {
    state.flags |= kSpeechEnabled;
  } else {
    state.flags &= ~kSpeechEnabled;
  }
}

void SP_Disable(SpState& state) { SP_SetEnabled(state, 0); }

int32_t SP_Speak(SpState&, const char*) { return 0; }

int32_t SP_IsTalking(const SpState&) { return 0; }

void SP_Dispatch(SpState& state, int index, NativeCall& call) {
  switch (index) {
    case 0:
      call.returnInt(SP_Speak(state, call.text(0)));
      break;
    case 1:
      call.returnInt(SP_IsTalking(state));
      break;
    case 2:
      SP_SetEnabled(state, call.integer(0));
      call.returnInt(0);
      break;
    case 3:
      // Passes on the masked bit itself, so enabled speech reads as 2 here, while the availability
      // answer below is reduced to 0 or 1.
      call.returnInt(static_cast<int32_t>(state.flags & kSpeechEnabled));
      break;
    case 4:
      call.returnInt((state.flags & kSpeechAvailable) != 0 ? 1 : 0);
      break;
    default:
      call.notifyCallerZero();
      break;
  }
}

int SP_DispatchEntry(SpState* state, int index, NativeCall& call) {
  if (state == nullptr) {
    call.returnNothing();
    return 0;
  }
  SP_Dispatch(*state, index, call);
  return 1;
}

}  // namespace shell
