#pragma once
// What one camera draws of a scene: which objects are visible and at what
// level of detail, their submission (orientation modes that follow the
// camera, lights, override effects, animations; opaque parts drawn at
// once, the others collected), and the draw list of collected parts,
// sorted by depth and drawn last. Parts are drawn through the back end's
// drawBody; objects without a loaded body are skipped. Main thread only.

#include <cstdint>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"

namespace b3d {

// Flags read here (first word).
inline constexpr uint32_t kInstBackPass = 0x100;  // cleared when seen
inline constexpr uint32_t kInstDeferred = 0x800;  // every part through the draw list, no effect rows
inline constexpr uint32_t kInstAlwaysSeen = 0x400;
inline constexpr uint32_t kInstDropLastLod = 0x8000;
inline constexpr uint32_t kInstFollowVisibility = 0x40000;
inline constexpr uint32_t kInstAlongDirection = 0x200;
inline constexpr uint32_t kInstAnimEnded = 0x2000;
// Second word: every part through the draw list.
inline constexpr uint32_t kInst2Deferred = 0x10;
// Camera flags.
inline constexpr uint32_t kCameraNearFirst = 0x80;
inline constexpr uint32_t kCameraHideContaining = 0x400;
// Part flag telling the back end which pass of a node it draws.
inline constexpr uint32_t kPartSecondPass = 0x20000;

// Screen size of an object seen from near: full detail.
inline constexpr int32_t kFullDetail = 0x7000000;

// Selections of B3D_SubmitScene.
inline constexpr int kSelectAll = 0;
inline constexpr int kSelectFar = 1;   // only objects with flags2 0x2
inline constexpr int kSelectNear = 2;  // only objects without

// Empties the draw list, then visibility and submission of the selected
// top-level objects (with the instance sounds in between when 3D sound is
// on and the camera listens).
void B3D_SubmitScene(B3DEngine& engine, int selection, B3DScene& scene, B3DCamera& camera);
// Visibility and level of detail of the object's tree.
void B3D_UpdateInstVisibility(B3DEngine& engine, B3DInst* object, const B3DCamera& camera);
// Submission of the object's tree; descendants of an invisible object are
// still submitted.
void B3D_SubmitInstTree(B3DEngine& engine, B3DInst* object, B3DScene& scene, B3DCamera& camera);
// Far to near, or near to far with camera flag 0x80; equal depths keep
// their order.
void B3D_SortDrawList(B3DEngine& engine, const B3DCamera& camera);
void B3D_DrawList(B3DEngine& engine, B3DCamera& camera);
// Moves every node of the draw list to the spare list.
void B3D_EmptyDrawList(B3DEngine& engine);

}  // namespace b3d
