// Reads an uncompressed saved game through the shell's checked reader, with
// the script machine's real state reader for the "STOR" section (against a
// small script with classes, a father chain and a patch table, so that
// instances, variables and tasks are rebuilt and recompiled addresses
// translated) and stand-in readers (tag, length, that many bytes) for the
// other engines.
// Whatever the bytes, the read must end in success or a refusal without
// touching memory it does not own, and the machine must free cleanly.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "q7asm/assembler.h"
#include "script/image.h"
#include "script/vm.h"
#include "shell/game.h"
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
  // The story comes from memory, never from the disk.
  script::ScriptStateObjects hooks;
  hooks.loadStory = LoadStory;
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
