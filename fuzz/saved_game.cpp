// Reads an uncompressed saved game through the shell's checked reader with
// the chunk readers the game itself installs: the timer engine's "TIME"
// reader, the script machine's state reader for the "STOR" section, the
// movie engine's "MOVI" reader and the empty chunks of the engines whose
// state is not kept yet. The waits read are restored into a timer engine.
// Whatever the bytes, the read must end in success or a refusal without
// touching memory it does not own, and everything must free cleanly.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "foundation/clock.h"
#include "script/timer_engine.h"
#include "script/vm.h"
#include "shell/savegame.h"

#include "saved_game_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  script::ScriptVM* vm = script::CreateScriptVM();
  if (vm == nullptr) return 0;
  {
    saved_game_fuzz::GameUnderLoad load(vm);
    shell::SavedGameHeader header;
    std::string error;
    if (shell::ReadSavedGame(load.env, std::span<const uint8_t>(data, size), header, error)) {
      foundation::Clock clock;
      if (script::TimerEngine* timers = script::CreateTimerEngine(&clock)) {
        for (const shell::SavedTimerWait& wait : header.waits) {
          if (!script::RestoreTimerWait(timers, wait)) break;
        }
        script::FlushTimerWaits(timers);
        script::FreeTimerEngine(timers);
      }
    }
  }
  script::FreeScriptVM(vm);
  return 0;
}
