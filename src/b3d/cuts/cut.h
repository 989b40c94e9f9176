#pragma once
// Cuts: recorded animation paths, each moving one object of a scene (a
// body, a light or the camera) along keyed positions and rotations, with
// optional camera target, roll, light colour, field of view, notes and an
// embedded body. Cuts come from the animation tool in two forms, the binary
// "CUT1" file "cut\%05d.bob" and the text "VER:" file "cut\%05d.bod" (or
// packed, ".pbd"); both readers build the records below and enter the cut
// in the engine's cut table under its id.
//
// Every block a cut owns is a counted allocation added to the engine's cut
// memory; J3D_FreeCut takes it all back off. Readers trust no count: a
// track holds at most 20,000 keys, a text cut 1,000 paths and 100 notes a
// path, every count is checked against the bytes left, and a cut that does
// not read gives null with nothing left in the cut or the body table.

#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/fixed_math.h"

namespace b3d {

struct B3DEngine;
struct B3DBody;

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

// The cut from the table, else read from its binary file, else from its
// text file; null when neither reads. After a read from a file the host's
// after-load hook runs once.
J3DCut* J3D_GetCut(B3DEngine& engine, int32_t id);
// Read one form from the cut folder and register the cut; null when the
// file is missing or does not read (nothing is registered then).
J3DCut* J3D_LoadCutBinary(B3DEngine& engine, int32_t id);
J3DCut* J3D_LoadCutText(B3DEngine& engine, int32_t id);
// The same readers over bytes in memory (tests, tools, fuzzing). The text
// is read up to `size` or its first NUL.
J3DCut* J3D_ReadCutBinary(B3DEngine& engine, int32_t id, const uint8_t* data, size_t size);
J3DCut* J3D_ReadCutText(B3DEngine& engine, int32_t id, const char* text, size_t size);
// Removes the cut from the table and frees it with everything it owns,
// including bodies embedded under ids above 99,999.
void J3D_FreeCut(B3DEngine& engine, J3DCut* cut);
// The largest last-key time over the six tracks; 0 for an empty path.
int32_t J3D_GetPathLength(const J3DPath& path);
// Loads every cut a list names ("cut\%d" lines, numbers below 6,600);
// 0 when the list file cannot be loaded.
int J3D_PreloadCuts(B3DEngine& engine, std::string_view listFile);
// The cut numbers such a list names, in order.
std::vector<int32_t> ParseCutList(const uint8_t* text, size_t size);
// The cut in the table, never loading.
J3DCut* B3D_FindCut(const B3DEngine& engine, int32_t id);
// True while a loaded cut holds the body (an embedded body under an id
// above 99,999): such bodies cannot be read again from the body folder,
// so the cache does not age them out.
bool J3D_CutOwnsBody(const B3DEngine& engine, int32_t bodyId);

// Placement: the first of the two on a cut marks it placed and gives the
// other half its neutral value.
void B3D_CutSetPos(J3DCut& cut, const foundation::Vector3& position);
void B3D_CutSetRot(J3DCut& cut, const foundation::Matrix3& rotation);

}  // namespace b3d
