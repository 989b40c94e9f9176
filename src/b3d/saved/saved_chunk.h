#pragma once
// The 3D engine's chunk of a saved game, all big-endian words:
//
//   "B3D " | header (19 words) |
//   "INST" | an object entry per object of the free-object list |
//   "SCEN" | per scene: scene record (8 words), "INST", an entry per
//            top-level instance or light, then per camera |
//   "CUT " | count | per placed cut: id, placement position (3), rotation (9) |
//   "TAKE" | per take: take record (26 words), then one object id per slot |
//   "/B3D"
//
// An object entry is its 432-byte record (kObjectRecordWords), its
// texture animation, its material animations (8 words each), for a camera
// the 45-word camera block and its caustic animation, its name with the
// NUL, then the entries of its children. Loading makes every object again
// under its stored id with the pending mark; what this chunk links (and
// what the other engines' chunks relink by id later) is claimed, and the
// game shell frees the rest once every chunk is read
// (B3D_FreeUnclaimedObjects).
//
// The header's words 8 and 10 to 17 are written 0 and not read. The
// objects' lengths (size, radius, total size) are world units like every
// length of the engines.
//
// Every count, length and id is checked before use; a chunk that names
// an id twice or links an object into its own tree is refused. Trees of
// any depth and names of any length load (they are read without
// recursion, each length held to what the rest of the stream can hold),
// so that every state the writer can write loads again.

#include <cstdint>

#include "foundation/byte_reader.h"

namespace b3d {

struct B3DEngine;
struct B3DInst;

inline constexpr int kB3DHeaderWords = 19;
inline constexpr int kSceneRecordWords = 8;
inline constexpr int kObjectRecordWords = 108;
inline constexpr int kAnimRecordWords = 8;
inline constexpr int kCameraBlockWords = 45;
inline constexpr int kCutRecordWords = 13;
inline constexpr int kTakeRecordWords = 26;

// Byte offsets of the object record's words that are not plain copies.
inline constexpr int kRecordSoundDistanceOffset = 200;  // the sound's minimum-distance offset
inline constexpr int kRecordSoundChannel = 224;         // always -1
inline constexpr int kRecordUnusedWord = 280;           // written 0, ignored on load

// Writes the whole engine; 1. The lens-flare entries of every camera are
// freed first (the frames make them again).
int B3D_SaveChunk(B3DEngine& engine, foundation::ByteWriter& out);
// One object entry and, recursively, its children's; 1.
int B3D_SaveInst(B3DEngine& engine, foundation::ByteWriter& out, const B3DInst& object);
// Reads the chunk into the engine: 1 when it was read whole through
// "/B3D"; 0 at the first wrong tag, bad count, length or id, or failed
// allocation (what was made so far stays in the engine's tables until its
// next reset; the reader is failed).
int B3D_LoadChunk(B3DEngine& engine, foundation::ByteReader& in);

// The chunk of an engine holding nothing, for a game without an engine.
void WriteEmptyB3DChunk(foundation::ByteWriter& out);
// Reads a chunk where no engine exists: only an empty one is accepted.
int SkipEmptyB3DChunk(foundation::ByteReader& in);

}  // namespace b3d
