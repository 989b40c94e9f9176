// The sound engine's saved-state chunks: any bytes either give chunks that
// write back to exactly the bytes read, or a refusal with nothing kept.
// Bytes that are accepted are also loaded into a registered engine on the
// headless sound device, which must take them (its reports going to a
// recorder) and free cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/sound.h"
#include "foundation/config.h"
#include "shell/sfx.h"
#include "shell/sfx_chunk.h"

namespace {

constexpr int32_t kEngines = 12;

void Ignore(void*, int32_t, int32_t, int32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  foundation::ByteReader in({data, size});
  shell::SfxChunks chunks;
  if (!shell::ReadSfxChunks(in, kEngines, chunks)) {
    if (!(chunks == shell::SfxChunks{})) std::abort();
    return 0;
  }
  std::vector<uint8_t> again;
  foundation::ByteWriter out(again);
  shell::WriteSfxChunks(out, chunks);
  if (again.size() != in.offset() || std::memcmp(again.data(), data, again.size()) != 0) std::abort();

  foundation::GeneralConfig config;
  config.description = &foundation::kGameDescription;
  devices::SoundState* sound = devices::SoundInit(devices::kSoundEffectsOn, devices::SoundSettings{},
                                                  devices::HeadlessSoundHost());
  shell::SfxSetup setup;
  setup.config = &config;
  setup.sound = sound;
  setup.reporter = shell::SfxReporter{Ignore, nullptr};
  shell::SfxState* state = shell::SFX_Register(setup);
  if (state != nullptr) {
    foundation::ByteReader load({data, size});
    if (shell::SFX_LoadChunks(*state, load) != 1) std::abort();
    shell::SFX_Update(*state);
    std::vector<uint8_t> saved;
    foundation::ByteWriter save(saved);
    shell::SFX_SaveChunks(*state, save);
  }
  shell::SFX_FreeState(state);
  devices::SoundShutdown(sound);
  return 0;
}
