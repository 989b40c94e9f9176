// A saved game as the player's folder holds it: any bytes as the file of
// slot 5, written through the gzip layer (compressed, unless the bytes
// already are a gzip stream, which goes to the file as it is), then listed by
// the saved-game list (`LoadSaveNames`) and loaded whole by `TryLoadGame`
// with the chunk readers the game installs (the same as the saved_game
// target's). Whatever the file holds, the list and the load must end in a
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
#include "q7asm/assembler.h"
#include "script/array.h"
#include "script/image.h"
#include "script/timer_engine.h"
#include "script/value_ops.h"
#include "script/vm.h"
#include "shell/game.h"
#include "shell/movie_engine_chunk.h"
#include "shell/savegame.h"

namespace {

using foundation::ByteReader;

// One scratch folder, the current directory, for the whole run.
void EnterFolder() {
  static const bool entered = [] {
    char pattern[] = "/tmp/q7-fuzz-save-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
    return true;
  }();
  (void)entered;
}

void WriteSlotFile(const uint8_t* data, size_t size) {
  if (size < 2 || data[0] != 0x1f || data[1] != 0x8b) {
    gzFile out = gzopen("Q05.sav", "wb");
    if (out == nullptr) std::abort();
    if (size > 0 && gzwrite(out, data, static_cast<unsigned>(size)) != static_cast<int>(size)) {
      std::abort();
    }
    gzclose(out);
    return;
  }
  FILE* out = std::fopen("Q05.sav", "wb");
  if (out == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);
}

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
  EnterFolder();
  WriteSlotFile(data, size);
  script::ScriptVM* vm = script::CreateScriptVM();
  if (vm == nullptr) return 0;

  script::ScriptValue list{};
  shell::LoadSaveNames(vm->heap, &list);
  script::ReleaseValue(vm->heap, &list);

  shell::Game game;
  shell::GameNew(game);
  script::ScriptStateObjects hooks;
  hooks.loadStory = LoadStory;
  shell::ScriptChunkContext scriptChunk;
  scriptChunk.vm = vm;
  scriptChunk.objects = &hooks;
  foundation::Clock clock;
  script::TimerEngine* timers = script::CreateTimerEngine(&clock);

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
  if (timers != nullptr) shell::UseTimerEngine(env, timers);

  std::string error;
  shell::TryLoadGame(env, 5, error);

  if (timers != nullptr) {
    script::FlushTimerWaits(timers);
    script::FreeTimerEngine(timers);
  }
  shell::GameFree(game, &vm->heap);
  script::FreeScriptVM(vm);
  return 0;
}
