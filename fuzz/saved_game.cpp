// Reads an uncompressed saved game through the shell's checked reader with
// the chunk readers the game itself installs: the timer engine's "TIME"
// reader, the script machine's state reader for the "STOR" section
// (against a small script with classes, a father chain and a patch table,
// so that instances, variables and tasks are rebuilt and recompiled
// addresses translated), the movie engine's "MOVI" reader and the empty
// chunks of the engines whose state is not kept yet; like the game, it
// reads no cockpit chunk. The waits read are restored into a timer engine.
// Whatever the bytes, the read must end in success or a refusal without
// touching memory it does not own, and everything must free cleanly.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "foundation/clock.h"
#include "q7asm/assembler.h"
#include "script/image.h"
#include "script/timer_engine.h"
#include "script/vm.h"
#include "shell/game.h"
#include "shell/movie_engine_chunk.h"
#include "shell/savegame.h"

namespace {

using foundation::ByteReader;

// The story every section loads, assembled once.
const std::vector<uint8_t>& StoryImage() {
  static const std::vector<uint8_t> image = q7asm::Assemble(R"(
    .ctim 5
    .var a zero
    .var b int 1
    .patch 3 10:14 20:30
    end
.func Wait
    room 4
    push0
    native 1:0
    ret
.class 1
    .var hp int 3
.func Hit
    room 4
    push0
    call Wait
    ret
.class 2 father 1
    .var shield float 1.5
)").image;
  return image;
}

int LoadStory(void*, script::ScriptVM& vm, const char*) {
  script::ImageResult parsed = script::ParseScriptImage(StoryImage());
  return parsed.status == script::ImageStatus::kOk &&
         script::InstallScriptImage(&vm, std::move(parsed.image), "L\\fuzz");
}

int ReadMovies(void*, ByteReader& in) {
  shell::MovieChunk movies;
  return shell::ReadMovieChunk(in, movies) ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  script::ScriptVM* vm = script::CreateScriptVM();
  if (vm == nullptr) return 0;
  shell::Game game;
  shell::GameNew(game);
  // The story comes from memory, never from the disk.
  script::ScriptStateObjects hooks;
  hooks.loadStory = LoadStory;
  shell::ScriptChunkContext scriptChunk;
  scriptChunk.vm = vm;
  scriptChunk.objects = &hooks;

  shell::SaveGameEnv env;
  env.game = &game;
  env.engineCount = 12;
  using shell::SaveChunk;
  env.chunks[static_cast<size_t>(SaveChunk::Script)] = shell::ScriptStateChunk(scriptChunk);
  env.chunks[static_cast<size_t>(SaveChunk::B3D)] = shell::EmptyChunkSlot("B3D ");
  env.chunks[static_cast<size_t>(SaveChunk::Movies)].load = ReadMovies;
  env.chunks[static_cast<size_t>(SaveChunk::Galaxy)] = shell::EmptyChunkSlot("GALA");
  env.chunks[static_cast<size_t>(SaveChunk::Sectors)] = shell::EmptyChunkSlot("SECT");
  env.cockpitCreate = [](void*) { return 1; };

  shell::SavedGameHeader header;
  std::string error;
  if (shell::ReadSavedGame(env, std::span<const uint8_t>(data, size), header, error)) {
    foundation::Clock clock;
    if (script::TimerEngine* timers = script::CreateTimerEngine(&clock)) {
      for (const shell::SavedTimerWait& wait : header.waits) {
        if (!script::RestoreTimerWait(timers, wait)) break;
      }
      script::FlushTimerWaits(timers);
      script::FreeTimerEngine(timers);
    }
  }

  shell::GameFree(game, &vm->heap);
  script::FreeScriptVM(vm);
  return 0;
}
