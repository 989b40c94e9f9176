#pragma once
// Lens flares: an object with kInstLensFlare seen by a camera gets an entry
// in that camera's flare list, which maps the object to a point of the
// screen each frame it is in view; the entry's visibility rises by 100 a
// frame while it is seen and falls by 100 while it is not (0..200), and
// while it is above 0 the entry shows the elements of its flare definition
// as sprite instances in the engine's lens-flare scene, spread along the
// line from the centre of its camera's viewport through that point. A
// camera hides a flare when one of its visible collidable instances lies
// on the ray to the flare's point (configuration bit 0x8000); without that
// bit every camera hides its own flares and those drawn before it unless
// it has flag 0x1000. A flare hidden by a camera drawn after its own goes
// from the next frame on, as its elements were drawn by then.
//
// A flare belongs to its camera's view: right after a camera is drawn, the
// lens-flare scene's camera draws that camera's elements in its viewport
// and with its aspect, so that views drawn later cover them. Element
// positions are 16.16 values of the viewport taken as world units at
// depth 0.5 (0x8000), which the 90-degree field of view maps back onto
// the viewport, and their sizes lengths of that scene. Main thread only.

#include <cstdint>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"

namespace b3d {

inline constexpr int kFlareKinds = 28;
inline constexpr int32_t kRayBody = 195;

// The engine's own lens-flare scene with its camera, made on first use;
// null without memory.
B3DScene* B3D_GetLensflareScene(B3DEngine& engine);
// Configuration bit (VideoD3DFlags): flares are hidden by ray tests.
inline constexpr uint32_t kD3DFlareRayTest = 0x8000;

struct FlareDefinition {
  int32_t count;                          // 1..13
  int16_t bodies[kFlareElements];         // sprite body of each element
  int32_t factors[kFlareElements];        // 16.16 along the line: 1.0 at the point, 0 at the centre
  int32_t lowSizes[kFlareElements];       // hundredths, at the lowest brightness
  int32_t fullSizes[kFlareElements];      // hundredths, at full brightness
  int16_t rotationFactors[kFlareElements];  // turns of the element per turn of the point
};

// Kind 0..27, or null for any other kind.
const FlareDefinition* FlareDefinitionOf(int32_t kind);

// Submission's step for a visible object with kInstLensFlare seen by
// `camera`: finds or makes the camera's entry for it (none for a kind
// outside the table or without memory) and, when the object lies in front
// of the camera (beyond 100 units and twice its radius) inside its view
// pyramid, sets the entry's screen point and size and marks it visible.
void B3D_LensFlareStep(B3DEngine& engine, B3DInst& object, B3DCamera& camera);
// Clears the visible mark of every entry of the camera (frame start).
void B3D_ClearFlareMarks(B3DCamera& camera);
// Moves the visibility of each of the camera's entries and makes, places
// or frees its elements in the lens-flare scene (after the camera is
// drawn, before its elements are).
void B3D_UpdateCameraFlares(B3DEngine& engine, B3DCamera& camera);
// The same for every entry of the active cameras of enabled scenes that
// was not yet placed since the frame's marks were cleared (at the end of
// the frame: the cameras that were not drawn).
void B3D_UpdateLensFlares(B3DEngine& engine);
// After `camera` is drawn: the visible entries of cameras drawn so far
// (priority not above its own, itself included) that it hides stop being
// visible; those whose elements were already placed this frame are
// marked to go at their next placing.
void B3D_OccludeLensFlares(B3DEngine& engine, B3DCamera& camera);
// 1 when `camera` hides the entry's point, 0 when not.
int B3D_TestFlareOcclusion(B3DEngine& engine, B3DCamera& camera, LensFlare& entry);
// Whether the engine's ray instance meets `object`, nearer than the
// entry's light when the light is in the object's scene.
int B3D_RayHitsInsts(B3DEngine& engine, B3DInst& object, LensFlare& entry);
// Adds `object` and its visible collidable descendants near `camera` to the
// camera's near-instance list (at most 255, ended by a null).
void B3D_CollectInstsInRange(B3DInst& object, B3DCamera& camera, int32_t& count);

// Every entry of every camera of every scene (before a game is saved; the
// next frames make them again).
void B3D_FreeAllFlareEntries(B3DEngine& engine);

}  // namespace b3d
