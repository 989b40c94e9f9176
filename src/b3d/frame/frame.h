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
#include "b3d/frame/frame_workers.h"
#include "b3d/records.h"

namespace b3d {

inline constexpr int kMaxFrameCameras = 100;

// Camera flags read by the frame.
inline constexpr uint32_t kCameraShadows = 0x800;
inline constexpr uint32_t kCameraNoFlareOcclusion = 0x1000;
inline constexpr uint32_t kCameraParticles = 0x4000;
inline constexpr uint32_t kCameraBackgroundPass = 0x40000;
// Prepares one camera: projection, view, viewport and render states, the
// clear its flags ask for, the 3D sound listener, the scene's light
// candidates and the camera's caustic animation. False, having done
// nothing after the refusal, when the back end refuses the camera's
// viewport (one that leaves nothing of the screen): the frame then skips
// the camera rather than draw it into the viewport set before.
bool B3D_BeginCamera(B3DEngine& engine, B3DCamera& camera, B3DScene& scene);

// Draws the frame.
void B3D_RenderFrame(B3DEngine& engine);

}  // namespace b3d
