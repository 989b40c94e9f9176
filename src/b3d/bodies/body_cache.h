#pragma once
// The body cache: every part of the program that needs a body's geometry
// asks for it by number here and gets the loaded body, or it is loaded from
// its file. Each request stamps the body with its "MRUValues" entry (3
// without one); the ageing pass that scripts start counts the stamps down
// and frees bodies not asked for in a while (15 and above: never).
//
// While the engine records loaded files (flag 0x20) the readers note every
// file's path under its number in one of three name tables (binary bodies,
// text bodies, cuts); such a table can be written as a list, and a list
// read back to request every body it names.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "b3d/bodies/body.h"
#include "foundation/hash_table.h"

namespace b3d {

struct B3DEngine;

inline constexpr int32_t kDefaultCacheValue = 3;
inline constexpr int32_t kNeverAged = 15;

// The body, loading it when needed; null when no form of it can be read
// (nothing is cached then and the next request tries again).
B3DBody* B3D_GetBody(B3DEngine& engine, int32_t id);
// The names a body's first mesh lists (the members of a group instance
// showing it): their count with *names set to them, 0 for a body that
// cannot be had or lists none.
int32_t B3D_BodyMemberNames(B3DEngine& engine, int32_t id, const char* const** names);
// One ageing pass over every body.
void B3D_AgeBodyCache(B3DEngine& engine);
// Frees every loaded body.
void B3D_FreeBodies(B3DEngine& engine);

// The name tables: 0 binary bodies, 1 text bodies, 2 cuts.
void B3D_ClearNameTable(foundation::HashTable* table);
void B3D_SetFileRecording(B3DEngine& engine, bool on);
// Writes every stored name and a line feed; 0 when the file cannot be
// opened.
int B3D_WriteNameTable(std::string_view path, foundation::HashTable* table);
// The body numbers a list names: lines split at CR and LF, empty lines
// skipped, each read as "V\%d" (case as written); other lines skipped.
std::vector<int32_t> ParsePreloadList(std::span<const uint8_t> text);
// Requests every body the list file names; 0 when the file is missing.
int B3D_PreloadBodies(B3DEngine& engine, std::string_view path);

// Stops the looping sounds of the top-level instances of every enabled
// scene with an active listening camera, and forgets their channels.
void B3D_StopSceneSounds(B3DEngine& engine);

// Gives back every body material's registry record (its value becomes -1),
// then frees the texture table.
void B3D_ReleaseBodyMaterials(B3DEngine* engine);

}  // namespace b3d
