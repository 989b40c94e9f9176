#pragma once
// The 3D engine's frame: every enabled scene drawn once, its cameras in
// priority order (at most 100 a frame), each with an optional background
// pass for objects beyond 100,000,000 units, the main pass, shadows, the
// sorted draw list and particles; then the engine's lens-flare scene with
// the fade colour over it, the end of the device frame, and the recording
// or replay of the frame.
//
// The steps whose workers belong to other parts of the engine (lens
// flares, particles, shadows, instance sounds, recording and replay) are
// reached through FrameWorkers; a null entry does nothing.

#include <cstdint>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"

namespace b3d {

inline constexpr int kMaxFrameCameras = 100;

// Camera flags read by the frame.
inline constexpr uint32_t kCameraShadows = 0x800;
inline constexpr uint32_t kCameraNoFlareOcclusion = 0x1000;
inline constexpr uint32_t kCameraParticles = 0x4000;
inline constexpr uint32_t kCameraBackgroundPass = 0x40000;
// Bit of the configuration's audio flags: 3D sound.
inline constexpr uint32_t kAudio3DSound = 0x100;

struct FrameWorkers {
  // Lens flares: every entry's visible mark cleared at the start of the
  // frame; the step of submission for a visible object with flag
  // 0x20000000; the elements placed before the lens-flare scene is drawn;
  // the occlusion test after a camera is drawn.
  void (*clearFlareMarks)(B3DEngine& engine, B3DCamera& camera);
  void (*flareStep)(B3DEngine& engine, B3DInst& object, B3DCamera& camera);
  void (*updateLensFlares)(B3DEngine& engine);
  void (*occludeLensFlares)(B3DEngine& engine, B3DCamera& camera);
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

// The engine's own lens-flare scene with its camera, made on first use;
// null without memory.
B3DScene* B3D_GetLensflareScene(B3DEngine& engine);

// Prepares one camera: projection, view, viewport and render states, the
// clear its flags ask for, the 3D sound listener, the scene's light
// candidates and the camera's caustic animation. False, having done
// nothing after the refusal, when the back end refuses the camera's
// viewport (one that leaves nothing of the screen): the frame then skips
// the camera rather than draw it into the viewport set before.
bool B3D_BeginCamera(B3DEngine& engine, B3DCamera& camera, B3DScene& scene);

// Draws the frame.
void B3D_RenderFrame(B3DEngine& engine);

// The configuration words the frame reads (0 without a configuration).
uint32_t EngineAudioFlags(const B3DEngine& engine);
uint32_t EngineD3DFlags(const B3DEngine& engine);
int32_t EngineQualityLevel(const B3DEngine& engine);

}  // namespace b3d
