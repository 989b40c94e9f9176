#pragma once
// The records a cut is made of: its paths with their keyed tracks, notes
// and constraints, and the flags the files keep on the keys. Both readers
// build them (cut.h, cut_build.h); the jobs and takes play them.

#include <cstdint>

#include "foundation/fixed_math.h"

namespace b3d {

// Key flags (the record flags of the file, kept on the keys).
inline constexpr uint32_t kKeyAxisAngle = 0x2;
inline constexpr uint32_t kKeyQuatReady = 0x4;
inline constexpr uint32_t kKeyCamera = 0x8;
inline constexpr uint32_t kKeyNoPosition = 0x10;
inline constexpr uint32_t kKeyNoRotation = 0x20;  // with kKeyCamera: no roll
inline constexpr uint32_t kKeyNoTarget = 0x40;
inline constexpr uint32_t kKeyLoaded = 0x80;
inline constexpr uint32_t kKeyColour = 0x200;
inline constexpr uint32_t kKeyNoColour = 0x400;
inline constexpr uint32_t kKeyFov = 0x800;
inline constexpr uint32_t kKeyNoFov = 0x1000;
inline constexpr uint32_t kKeyAbsolute = 0x2000;
inline constexpr uint32_t kKeyPositionTcb = 0x4000;
inline constexpr uint32_t kKeyRotationTcb = 0x8000;
inline constexpr uint32_t kKeyTargetTcb = 0x20000;
inline constexpr uint32_t kKeyZeroTcb = 0x40000;

inline constexpr int32_t kMaxTrackKeys = 20000;
inline constexpr int32_t kMaxTextPaths = 1000;
inline constexpr int32_t kMaxTextNotes = 100;
// A body embedded in a binary cut is kept under body + (cut - 1) x this.
inline constexpr int64_t kCutBodyStride = 100000;

// Tension, continuity, bias, ease in, ease out (16.16).
enum Tcb { kTension, kContinuity, kBias, kEaseIn, kEaseOut, kTcbCount };

struct J3DVectorKey {
  int32_t time;  // milliseconds from the path's start
  uint32_t flags;
  int32_t tcb[kTcbCount];
  int32_t x, y, z;  // world units
};

struct J3DRotationKey {
  int32_t time;
  uint32_t flags;
  int32_t tcb[kTcbCount];
  // With kKeyAxisAngle: the angle (65,536 a turn) and the axis (16.16);
  // else yaw, pitch, roll as 16-bit angles in angle, axis[0], axis[1].
  int32_t angle;
  int32_t axis[3];
  foundation::Quat q;
};

struct J3DScalarKey {
  int32_t time;
  uint32_t flags;
  int32_t value;  // 16-bit angle (roll or field of view)
};

struct J3DColourKey {
  int32_t time;
  uint32_t flags;
  int32_t rgb[3];  // 16.16, 1.0 full
};

struct J3DNote {
  int32_t time;
  char* text;  // may be null
};

struct J3DConstraint {
  int32_t serial;
  int32_t value;  // read by nothing
};

// Body ids of a path beside the ordinary ones.
inline constexpr int32_t kPathFreeSlot = -1;
inline constexpr int32_t kPathPlainLight = -2;

struct J3DPath {
  int32_t positionCount;
  J3DVectorKey* positions;
  int32_t rotationCount;
  J3DRotationKey* rotations;
  int32_t targetCount;
  J3DVectorKey* targets;
  int32_t rollCount;
  J3DScalarKey* rolls;
  int32_t colourCount;
  J3DColourKey* colours;
  int32_t fovCount;
  J3DScalarKey* fovs;
  int32_t bodyId;
  int32_t serial;
  int32_t custom;
  int32_t father;  // serial of the parent path, -1 none
  char* name;
  int32_t noteCount;
  J3DNote* notes;
  int32_t flags;  // text form: 1 'c', 2 'l', 4 'd', 8 'p', 0x10 's'
  int32_t constraintCount;
  J3DConstraint* constraints;
  // 1 when no note's time is below an earlier note's (set when the cut is
  // built): the job update then finds the notes a frame passes by halving
  // instead of reading them all.
  int32_t notesInTimeOrder;
};

inline constexpr int32_t kCutPlaced = 0x1;

struct J3DCut {
  int32_t id;
  int32_t pathCount;
  foundation::Vector3 position;  // placement
  foundation::Matrix3 rotation;
  J3DPath* paths;
  int32_t flags;   // kCutPlaced
  uint32_t bytes;  // everything the cut owns, counted in the engine's cut memory
};

}  // namespace b3d
