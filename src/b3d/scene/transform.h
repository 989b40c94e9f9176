#pragma once
// Where objects are: world transforms of the trees of a scene, camera
// space for the camera being drawn, the camera-relative placement of dust
// and streak fields, the motion state of cameras (velocity, forward-axis
// rate, roll), group instances placed at the average of their members, and
// the size and scale operations with the cached total size.
//
// Positions, sizes and radii are world units; rotations and scales 16.16,
// and so are the positions of children that follow their parent's size
// (parts of that size). Products of two values are rounded 16.16 products
// on 64 bits, and sums of them are taken on 64 bits and saturated to 32, so
// that objects far apart never wrap to a near position. Angles are 16-bit.
// Every call accepts null records and does nothing with them.

#include <cstdint>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"

namespace b3d {

// Flags read here (the first flag word).
inline constexpr uint32_t kInstRollToCentre = 0x800;
inline constexpr uint32_t kInst2D = 0x4000;  // I3DF_2D
inline constexpr uint32_t kInstStreak = 0x4000000;
inline constexpr uint32_t kInstCounterRoll = 0x10000000;
// Second flag word.
inline constexpr uint32_t kInst2Far = 0x2;  // beyond 100,000,000 units in camera space
inline constexpr uint32_t kInst2GroupMember = 0x4;
// Camera flags.
inline constexpr uint32_t kCameraStreaks = 0x200;
inline constexpr uint32_t kCameraRelative = 0x8000;

inline constexpr int32_t kStreakBody = 135;
inline constexpr int32_t kFarDistance = 100'000'000;

// Once per scene and frame, before any of its cameras: the world position
// and rotation of every object of every tree (cameras' trees too), then
// the positions of the scene's group instances.
void B3D_UpdateWorldTransforms(B3DEngine& engine, B3DScene* scene);
// The same, each child object of the scene's trees (not its cameras'
// trees) with kInstRollToCentre first turning its x axis away from the view
// axis, by its camera position of the last frame: the frame's one walk for
// both. Top-level objects are not turned.
void B3D_RollAndUpdateWorldTransforms(B3DEngine& engine, B3DScene* scene);

// Camera space of the object and every descendant for `camera`: marks each
// visible, sets its camera position, its camera velocity when it has a
// sound, the far mark, and sends each light's placement to the back end.
void B3D_TransformInstTree(B3DEngine& engine, B3DInst* object, const B3DCamera* camera);
// The camera position of one object.
foundation::Vector3 B3D_ToCameraSpace(const B3DCamera* camera, const B3DInst* object);

// Per camera and frame before it is drawn: places the top-level objects of
// a camera-relative scene around the camera (with streaks, using the last
// frame's delay in ms), then takes every tree of the scene into the
// camera's space.
void B3D_PlaceCameraRelative(B3DEngine& engine, B3DScene* scene, B3DCamera* camera,
                             int32_t frameDelay);

// Per camera and frame at game time `now` (ms on the clock circle):
// velocity and forward-axis rate from the last call (not across a pause of
// 10 s or more or a jump of 1,000,000 units or more), and the roll.
void B3D_UpdateCameraMotion(B3DCamera* camera, int32_t now);

void B3D_InstSetRot(B3DInst* object, int32_t angle1, int32_t angle2, int32_t angle3);
// Sets the scale and radius, and passes the call to every child that
// follows its parent's size. Returns 1.
int B3D_InstSetScale(B3DInst* object, foundation::Fixed x, foundation::Fixed y,
                     foundation::Fixed z);
// B3D_InstSetScale on the object, then this call on every child that does
// not follow its parent's size (those were reached already): the plain
// children below a size follower keep their scale.
void B3D_InstTreeSetScale(B3DInst* object, foundation::Fixed x, foundation::Fixed y,
                          foundation::Fixed z);
// Sets size and radius (scale back to 1.0), scaling the children's sizes
// in proportion. 0, changing nothing, for an object of size 0 with
// children; 1 otherwise.
int B3D_InstSetSize(B3DInst* object, foundation::Units size);
// The radius of the object with all its children: each child's total size
// beyond its offset (16.16 parts of the object's size for size followers),
// per axis, not scaled or rotated. Cached until a size, scale or child
// changes.
foundation::Units B3D_InstGetTotalSize(B3DInst* object);
// The world placements of a top-level object's tree from its own and its
// children's local ones, as the frame's transform pass makes them; for
// queries between frames.
void B3D_UpdateInstTreeWorld(B3DInst* top);

}  // namespace b3d
