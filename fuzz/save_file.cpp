// A saved game as the player's folder holds it: any bytes as the file of
// slot 5, written through the gzip layer (compressed, unless the bytes
// already are a gzip stream, which goes to the file as it is), then listed by
// the saved-game list (`LoadSaveNames`) and loaded whole by `TryLoadGame`
// with the chunk readers the game installs. Whatever the file holds, the list and the load must end in a
// result or a refusal without touching memory they do not own, and
// everything must free cleanly.
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "script/array.h"
#include "script/timer_engine.h"
#include "script/value_ops.h"
#include "script/vm.h"
#include "shell/savegame.h"

#include "saved_game_fuzz.h"
#include "scratch_folder.h"

namespace {

void WriteSlotFile(const uint8_t* data, size_t size) {
  if (size < 2 || data[0] != 0x1f || data[1] != 0x8b) {
    gzFile out = gzopen(fuzzing::InScratch("Q05.sav").c_str(), "wb");
    if (out == nullptr) std::abort();
    if (size > 0 && gzwrite(out, data, static_cast<unsigned>(size)) != static_cast<int>(size)) {
      std::abort();
    }
    gzclose(out);
    return;
  }
  FILE* out = std::fopen(fuzzing::InScratch("Q05.sav").c_str(), "wb");
  if (out == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteSlotFile(data, size);
  script::ScriptVM* vm = script::CreateScriptVM();
  if (vm == nullptr) return 0;

  script::ScriptValue list{};
  shell::LoadSaveNames(vm->heap, &list);
  script::ReleaseValue(vm->heap, &list);

  {
    saved_game_fuzz::GameUnderLoad load(vm);
    foundation::Clock clock;
    script::TimerEngine* timers = script::CreateTimerEngine(&clock);
    if (timers != nullptr) shell::UseTimerEngine(load.env, timers);
    std::string error;
    shell::TryLoadGame(load.env, 5, error);
    if (timers != nullptr) {
      script::FlushTimerWaits(timers);
      script::FreeTimerEngine(timers);
    }
  }
  script::FreeScriptVM(vm);
  return 0;
}
