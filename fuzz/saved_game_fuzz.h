// Shared by the saved-game fuzz targets: the small story every section
// loads (classes, a father chain and a patch table, so that instances,
// variables and tasks are rebuilt and recompiled addresses translated) and
// the chunk readers the game installs, with the empty chunks of the engines
// whose state is not kept yet; like the game, no cockpit chunk is read.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "q7asm/assembler.h"
#include "script/image.h"
#include "script/vm.h"
#include "shell/game.h"
#include "shell/movie_engine_chunk.h"
#include "shell/savegame.h"

namespace saved_game_fuzz {

inline const std::vector<uint8_t>& StoryImage() {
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

// The story comes from memory, never from the disk.
inline int LoadStory(void*, script::ScriptVM& vm, const char*) {
  script::ImageResult parsed = script::ParseScriptImage(StoryImage());
  return parsed.status == script::ImageStatus::kOk &&
         script::InstallScriptImage(&vm, std::move(parsed.image), "L\\fuzz");
}

inline int ReadMovies(void*, foundation::ByteReader& in) {
  shell::MovieChunk movies;
  return shell::ReadMovieChunk(in, movies) ? 1 : 0;
}

// A fresh game with its chunk readers; the machine must outlive it.
struct GameUnderLoad {
  explicit GameUnderLoad(script::ScriptVM* machine) : vm(machine) {
    shell::GameNew(game);
    hooks.loadStory = LoadStory;
    scriptChunk.vm = vm;
    scriptChunk.objects = &hooks;
    env.game = &game;
    env.engineCount = 12;
    using shell::SaveChunk;
    env.chunks[static_cast<size_t>(SaveChunk::Script)] = shell::ScriptStateChunk(scriptChunk);
    env.chunks[static_cast<size_t>(SaveChunk::B3D)] = shell::EmptyChunkSlot("B3D ");
    env.chunks[static_cast<size_t>(SaveChunk::Movies)].load = ReadMovies;
    env.chunks[static_cast<size_t>(SaveChunk::Galaxy)] = shell::EmptyChunkSlot("GALA");
    env.chunks[static_cast<size_t>(SaveChunk::Sectors)] = shell::EmptyChunkSlot("SECT");
    env.cockpitCreate = [](void*) { return 1; };
  }
  ~GameUnderLoad() { shell::GameFree(game, &vm->heap); }
  GameUnderLoad(const GameUnderLoad&) = delete;
  GameUnderLoad& operator=(const GameUnderLoad&) = delete;

  script::ScriptVM* vm;
  shell::Game game;
  script::ScriptStateObjects hooks;
  shell::ScriptChunkContext scriptChunk;
  shell::SaveGameEnv env;
};

}  // namespace saved_game_fuzz
