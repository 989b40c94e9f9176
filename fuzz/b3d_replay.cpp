// Scene replays: each input is the uncompressed stream of a recording,
// written as a gzip file and replayed frame by frame (the game clock
// moving a second a frame, so every recorded frame is due) until it ends
// or 200 frames have passed; then the replay is ended, which frees what it
// made, and the engine is reset.

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "b3d/b3d_engine.h"
#include "b3d/recording/recording.h"
#include "foundation/config.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static foundation::GeneralConfig config;
  static b3d::B3DEngine* engine = [] {
    // The replay reads "<name>.rec" through the file layer: from the run's
    // own folder.
    fuzzing::ScratchFolder();
    b3d::B3DHost host;
    host.config = &config;
    return b3d::B3D_Create(host);
  }();
  if (engine == nullptr) return 0;
  gzFile f = gzopen(fuzzing::InScratch("fuzz.rec").c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) gzwrite(f, data, static_cast<unsigned>(size));
  gzclose(f);
  config.clock.gameClock = 1000;
  if (b3d::B3D_InitReplay(*engine, "fuzz", 5, 0x8000, 0x10000, 0, 0x8000) == 1) {
    for (int frame = 0; frame < 200 && (engine->flags & b3d::kEngineReplaying) != 0; ++frame) {
      b3d::B3D_ReplayFrame(*engine);
      config.clock.gameClock += 1000;
    }
  }
  b3d::B3D_EndRecordingOrReplay(*engine);
  b3d::B3D_Reset(*engine);
  return 0;
}
