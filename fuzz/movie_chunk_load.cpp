// The "MOVI" chunk applied to the movie engine, as a load applies it: any
// bytes handed to MOV_LoadChunk of a registered engine in an empty game
// folder (so every stream and voice table it asks for is missing). The
// load must answer 1 or 0 without touching memory it does not own, a
// refused chunk must leave no node, and the engine must free cleanly.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "devices/media_stream.h"
#include "foundation/byte_reader.h"
#include "foundation/config.h"
#include "scratch_folder.h"
#include "shell/movie_engine.h"

namespace {


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ScratchFolder();  // an empty game folder
  foundation::GeneralConfig config;
  config.description = &foundation::kGameDescription;
  config.language = 44;
  shell::MovieSetup setup;
  setup.config = &config;
  setup.host = devices::DefaultMediaHost();
  shell::MovieState* state = shell::MOV_Register(setup);
  if (state == nullptr) return 0;
  foundation::ByteReader in({data, size});
  if (shell::MOV_LoadChunk(*state, in) == 0 && !state->nodes.empty()) std::abort();
  shell::MOV_FreeAll(state);
  return 0;
}
