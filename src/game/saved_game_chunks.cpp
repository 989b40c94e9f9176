#include "game/saved_game_chunks.h"

#include <string_view>

#include "b3d/b3d_engine.h"
#include "b3d/saved/saved_chunk.h"
#include "cockpit/cockpit_engine.h"
#include "foundation/byte_reader.h"
#include "game/engine_rows.h"
#include "game/engine_services.h"
#include "game/frame.h"
#include "game/input_script.h"
#include "game/ownership.h"
#include "script/task.h"
#include "shell/movie_engine_chunk.h"
#include "script/vm.h"
#include "space/step/motion_pass.h"
#include "space/galaxy/galaxy.h"
#include "space/saved/saved_chunk.h"

namespace game {

namespace {

// Without the movie engine the chunk is still written, empty, so that the
// game saves and loads.
shell::SaveChunkSlot MovieChunkSlot() {
  shell::SaveChunkSlot slot;
  slot.save = [](void*, foundation::ByteWriter& out) {
    if (World().movies != nullptr) return shell::MOV_SaveChunk(*World().movies, out);
    shell::WriteMovieChunk(out, {});
    return 1;
  };
  slot.load = [](void*, foundation::ByteReader& in) {
    if (World().movies != nullptr) return shell::MOV_LoadChunk(*World().movies, in);
    shell::MovieChunk ignored;
    return shell::ReadMovieChunk(in, ignored) ? 1 : 0;
  };
  return slot;
}

// Without a 3D engine the chunk is that of an empty engine.
shell::SaveChunkSlot B3DChunkSlot() {
  shell::SaveChunkSlot slot;
  slot.save = [](void*, foundation::ByteWriter& out) {
    if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) return b3d::B3D_SaveChunk(*engine, out);
    b3d::WriteEmptyB3DChunk(out);
    return 1;
  };
  slot.load = [](void*, foundation::ByteReader& in) {
    if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) return b3d::B3D_LoadChunk(*engine, in);
    return b3d::SkipEmptyB3DChunk(in);
  };
  return slot;
}

shell::SaveChunkSlot GalaxyChunkSlot(space::Galaxy& galaxy) {
  shell::SaveChunkSlot slot;
  slot.context = &galaxy;
  slot.save = [](void* context, foundation::ByteWriter& out) {
    return space::GS_SaveChunk(*static_cast<space::Galaxy*>(context), out);
  };
  slot.load = [](void* context, foundation::ByteReader& in) {
    return space::GS_LoadChunk(*static_cast<space::Galaxy*>(context), in);
  };
  return slot;
}

// The universe: objects and takes. Under scripts compiled at another time
// than the saved game's, factories build their cut instances again.
shell::SaveChunkSlot SectorsChunkSlot(space::SAState& state) {
  shell::SaveChunkSlot slot;
  slot.context = &state;
  slot.save = [](void* context, foundation::ByteWriter& out) {
    return space::SA_SaveChunk(*static_cast<space::SAState*>(context), out);
  };
  slot.load = [](void* context, foundation::ByteReader& in) {
    auto& state = *static_cast<space::SAState*>(context);
    if (space::SA_LoadChunk(state, in) == 0) return 0;
    const script::ScriptVM* vm = World().vm;
    if (vm != nullptr && (vm->flags & script::kVmFlagOtherCompileTime) != 0)
      space::SA_RebuildFactoryCuts(state);
    return 1;
  };
  return slot;
}

// Written only while the run has a cockpit manager; a load reads it into
// the manager the load made. The ticker is not kept in a game, so tasks
// the saved game holds waiting for their text to pass go on with 0.
shell::SaveChunkSlot CockpitChunkSlot() {
  shell::SaveChunkSlot slot;
  slot.save = [](void*, foundation::ByteWriter& out) {
    if (World().cockpits == nullptr) return 0;
    InputScriptCockpits(*World().cockpits, "saved");
    return cockpit::INS_SaveChunk(*World().cockpits, out);
  };
  slot.load = [](void*, foundation::ByteReader& in) {
    GameWorld& w = World();
    if (w.cockpits == nullptr || cockpit::INS_LoadChunk(*w.cockpits, in) == 0) return 0;
    InputScriptCockpits(*w.cockpits, "loaded");
    script::ReleaseTasksWaitingIn(w.vm, kINSRow, cockpit::kINSDisplayTextNative, 0);
    return 1;
  };
  return slot;
}

OwnedWorld WorldOwners() {
  GameWorld& w = World();
  return OwnedWorld{b3d::B3DEngineInstance(), &w.space, w.cockpits};
}

}  // namespace

void SetUpSaves(GameWorld& w) {
  shell::SaveGameEnv& env = w.saves;
  env.game = &w.game;
  env.clock = &w.config->clock;
  env.language = w.config->language;
  env.gameSetting = w.config->gameSetting;
  env.vm = w.vm;
  shell::UseTimerEngine(env, w.timers);
  env.engineCount = w.vm->engineCount;
  w.scriptChunk.vm = w.vm;
  using shell::SaveChunk;
  env.chunks[static_cast<size_t>(SaveChunk::Script)] = shell::ScriptStateChunk(w.scriptChunk);
  env.chunks[static_cast<size_t>(SaveChunk::B3D)] = B3DChunkSlot();
  env.chunks[static_cast<size_t>(SaveChunk::Movies)] = MovieChunkSlot();
  env.chunks[static_cast<size_t>(SaveChunk::Galaxy)] = GalaxyChunkSlot(w.galaxy);
  env.chunks[static_cast<size_t>(SaveChunk::Sectors)] = SectorsChunkSlot(w.space);
  env.chunks[static_cast<size_t>(SaveChunk::Cockpit)] = CockpitChunkSlot();
  env.cockpitExists = [](void*) { return World().cockpits != nullptr ? 1 : 0; };
  w.scriptCalls.vm = w.vm;
  w.scriptCalls.q7Engine = w.game.q7EngineIndex;
  env.scriptContext = &w.scriptCalls;
  env.interruptMovies = [](void*) { InterruptMovies(); };
  env.freeEffects = [](void*) {
    space::FreeDebrisList();
    space::FreeEffectInstances();
    // Freeing the effects ends their debris objects, and keys may have
    // killed objects since the step: the game is written without them, so
    // that its load keeps every object it holds.
    space::SA_PurgeAllDead(World().space);
  };
  env.freeUnclaimed = [](void*) {
    if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) b3d::B3D_FreeUnclaimedObjects(*engine);
  };
  env.checkOwners = [](void*) { return CheckOwnership(WorldOwners()); };
  env.claimOwnedTrees = [](void*) { ClaimTreesOfOwnedRecords(WorldOwners()); };
  // A refused load leaves the run's engines as the run found them: empty.
  env.abandonLoad = [](void*) {
    GameWorld& world = World();
    space::SA_FreeAllObjects(world.space);
    if (world.cockpits != nullptr) {
      cockpit::CockpitManagerFree(*world.cockpits, world.vm != nullptr ? &world.vm->heap : nullptr);
      world.cockpits = nullptr;
    }
    space::GS_ResetGalaxy(world.galaxy);
    if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) b3d::B3D_Reset(*engine);
  };
  // A restored run gets its cockpit manager from the load, as a new run
  // gets it after "Init".
  env.cockpitCreate = [](void*) {
    CreateCockpits();
    return World().cockpits != nullptr ? 1 : 0;
  };
  env.callScript = shell::CallRunFunction;
}

}  // namespace game
