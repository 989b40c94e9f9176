/*
 * Reads three words of the host's configuration through the engine, so callers can test flags or a
 * level without checking for a configuration first.
 */
#include "b3d/frame/frame_workers.h"

#include "foundation/config.h"

namespace b3d {

uint32_t EngineAudioFlags(const B3DEngine& e) {
  return e.host.config != nullptr ? e.host.config->audioFlags : 0;
}
uint32_t EngineD3DFlags(const B3DEngine& e) {
  return e.host.config != nullptr ? e.host.config->videoD3DFlags : 0;
}
int32_t EngineQualityLevel(const B3DEngine& e) {
  return e.host.config != nullptr ? e.host.config->qualityLevel : 0;
}

}  // namespace b3d
