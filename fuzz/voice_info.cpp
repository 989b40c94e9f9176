// The voice info reader: any text either fills the voice tables or is
// refused; every lookup afterwards stays inside the tables, and freeing
// them leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "shell/movie_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static foundation::GeneralConfig config;
  shell::MovieSetup setup;
  setup.config = &config;
  shell::MovieState* state = shell::MOV_Register(setup);
  if (state == nullptr) std::abort();
  const int read = shell::MOV_ReadVoiceInfo(*state, reinterpret_cast<const char*>(data), size);
  for (int32_t index : {-1, 0, 1, 2, 7, 998, 999, INT32_MIN}) {
    for (int32_t key : {0, 1, 7, -1}) {
      shell::MOV_GetVoiceStream(*state, index, key);
      for (int32_t piece : {-1, 0, 1, INT32_MAX}) {
        const int32_t start = shell::MOV_GetVoiceStart(*state, index, key, piece);
        const int32_t length = shell::MOV_GetVoiceLength(*state, index, key, piece);
        if (read == 0 && (start != -1 || length != -1)) std::abort();  // a refusal keeps nothing
        if ((index < 1 || index > 998) && start != -1) std::abort();
      }
    }
  }
  shell::MOV_FreeAll(state);
  return 0;
}
