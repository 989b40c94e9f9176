#pragma once
// Cuts: recorded animation paths, each moving one object of a scene (a
// body, a light or the camera) along keyed positions and rotations, with
// optional camera target, roll, light colour, field of view, notes and an
// embedded body. Cuts come from the animation tool in two forms, the binary
// "CUT1" file "cut\%05d.bob" and the text "VER:" file "cut\%05d.bod" (or
// packed, ".pbd"); both readers build the records of cut_records.h and enter the cut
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

#include "b3d/cuts/cut_records.h"

namespace b3d {

struct B3DEngine;
struct B3DBody;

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
