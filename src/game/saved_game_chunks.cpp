#include "game/saved_game_chunks.h"

#include <string_view>

#include "b3d/b3d_engine.h"
#include "foundation/byte_reader.h"
#include "game/engine_services.h"
#include "game/frame.h"
#include "shell/movie_engine_chunk.h"

namespace game {

namespace {

// The engines whose chunks are not built yet keep their place and tag in a
// stored game with an empty chunk, so the sample game saves and loads.
template <char A, char B, char C, char D>
int SaveEmptyChunk(void*, foundation::ByteWriter& out) {
  static constexpr char kOpen[4] = {A, B, C, D};
  static constexpr char kClose[4] = {'/', A, B, C};
  out.tag(std::string_view(kOpen, 4));
  out.tag(std::string_view(kClose, 4));
  return 1;
}
template <char A, char B, char C, char D>
int LoadEmptyChunk(void*, foundation::ByteReader& in) {
  static constexpr char kOpen[4] = {A, B, C, D};
  static constexpr char kClose[4] = {'/', A, B, C};
  return in.tag(std::string_view(kOpen, 4)) && in.tag(std::string_view(kClose, 4)) ? 1 : 0;
}
template <char A, char B, char C, char D>
shell::SaveChunkSlot EmptyChunk() {
  return {SaveEmptyChunk<A, B, C, D>, LoadEmptyChunk<A, B, C, D>, nullptr};
}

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
  env.chunks[static_cast<size_t>(SaveChunk::B3D)] = EmptyChunk<'B', '3', 'D', ' '>();
  env.chunks[static_cast<size_t>(SaveChunk::Movies)] = MovieChunkSlot();
  env.chunks[static_cast<size_t>(SaveChunk::Galaxy)] = EmptyChunk<'G', 'A', 'L', 'A'>();
  env.chunks[static_cast<size_t>(SaveChunk::Sectors)] = EmptyChunk<'S', 'E', 'C', 'T'>();
  // The cockpit chunk is left out while its reader is not built: with no
  // manager reported, saves omit it, and a load makes a fresh manager
  // without reading one.
  w.scriptCalls.vm = w.vm;
  w.scriptCalls.q7Engine = w.game.q7EngineIndex;
  env.scriptContext = &w.scriptCalls;
  env.interruptMovies = [](void*) { InterruptMovies(); };
  env.freeEffects = [](void*) {
    space::FreeDebrisList();
    space::FreeEffectInstances();
  };
  env.freeUnclaimed = [](void*) {
    if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) b3d::B3D_FreeUnclaimedObjects(*engine);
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
