#pragma once
// What the frame shares with the workers of its steps: the table through
// which it reaches them (B3DEngine::frameWorkers, filled by the game main)
// and the configuration words that the frame and the steps read.

#include <cstdint>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"

namespace b3d {

// Bit of the configuration's audio flags: 3D sound.
inline constexpr uint32_t kAudio3DSound = 0x100;

struct FrameWorkers {
  // Lens flares: every entry's marks cleared at the start of the frame;
  // the step of submission for a visible object with flag 0x20000000; the
  // occlusion test after a camera is drawn; a drawn camera's elements
  // placed before they are drawn in its view; at the end of the frame the
  // entries of the cameras not drawn.
  void (*clearFlareMarks)(B3DEngine& engine, B3DCamera& camera);
  void (*flareStep)(B3DEngine& engine, B3DInst& object, B3DCamera& camera);
  void (*occludeLensFlares)(B3DEngine& engine, B3DCamera& camera);
  void (*updateCameraFlares)(B3DEngine& engine, B3DCamera& camera);
  void (*updateLensFlares)(B3DEngine& engine);
  // Particles of a scene: its batch built, drawn, and released.
  void (*buildParticleBatch)(B3DEngine& engine, B3DScene& scene);
  void (*drawParticleBatch)(B3DEngine& engine, B3DScene& scene, B3DCamera& camera);
  void (*releaseEmitterParticles)(B3DEngine& engine, B3DScene& scene);
  // Shadows: the casters of `light` marked, then the shadows drawn.
  void (*markShadowCasters)(B3DEngine& engine, B3DScene& scene, B3DCamera& camera,
                            B3DInst& light);
  void (*drawShadows)(B3DEngine& engine, B3DScene& scene, B3DCamera& camera);
  // The scene's sounds ordered and every top-level object's sound updated.
  void (*updateSceneSounds)(B3DEngine& engine, B3DScene& scene, B3DCamera& camera);
  // Recording and replay of the frame.
  void (*recordFrame)(B3DEngine& engine);
  void (*replayFrame)(B3DEngine& engine);
  // The 3D sound listener: placed (deferred) at the camera, and committed;
  // false when a call fails or there is no listener.
  bool (*placeListener)(B3DEngine& engine);
  bool (*commitListener)(B3DEngine& engine);
};

// The configuration words the frame reads (0 without a configuration).
uint32_t EngineAudioFlags(const B3DEngine& engine);
uint32_t EngineD3DFlags(const B3DEngine& engine);
int32_t EngineQualityLevel(const B3DEngine& engine);

}  // namespace b3d
