// Reads an uncompressed saved game through the shell's checked reader, with
// the script machine's real state reader for the "STOR" section and
// stand-in readers (tag, length, that many bytes) for the other engines.
// Whatever the bytes, the read must end in success or a refusal without
// touching memory it does not own, and the machine must free cleanly.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "script/vm.h"
#include "shell/game.h"
#include "shell/savegame.h"

namespace {

using foundation::ByteReader;

int SkipChunk(void* tag, ByteReader& in) {
  if (!in.tag(static_cast<const char*>(tag))) return 0;
  const uint32_t length = in.be32("chunk length");
  return in.skip(length, "chunk body") ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  script::ScriptVM* vm = script::CreateScriptVM();
  if (vm == nullptr) return 0;
  shell::Game game;
  shell::GameNew(game);
  // The story is not loaded from the disk: the section is read against an
  // empty machine.
  script::ScriptStateObjects hooks;
  hooks.loadStory = [](void*, script::ScriptVM&, const char*) { return 1; };
  shell::ScriptChunkContext scriptChunk;
  scriptChunk.vm = vm;
  scriptChunk.objects = &hooks;

  shell::SaveGameEnv env;
  env.game = &game;
  env.engineCount = 12;
  env.chunks[0] = shell::ScriptStateChunk(scriptChunk);
  static const char* const kTags[] = {"B3D ", "MOVI", "GALA", "SECT", "INS "};
  for (int i = 0; i < 5; ++i) {
    env.chunks[static_cast<size_t>(i + 1)].load = SkipChunk;
    env.chunks[static_cast<size_t>(i + 1)].context = const_cast<char*>(kTags[i]);
  }
  env.cockpitCreate = [](void*) { return 1; };

  shell::SavedGameHeader header;
  std::string error;
  shell::ReadSavedGame(env, std::span<const uint8_t>(data, size), header, error);

  shell::GameFree(game, &vm->heap);
  script::FreeScriptVM(vm);
  return 0;
}
