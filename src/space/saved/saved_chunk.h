#pragma once
// The space simulation's group of a saved game, all big-endian words:
//
//   "SECT" | 108 | state record (27 words) |
//   per object: "SOBJ" | id | type word | 168 | common record (42 words) |
//               name with its NUL (as long as the record's name length) |
//               part length | per-type part | ships: 88-byte turret records |
//   per take:   "STAK" | 20 | take id | 3D take id | sector id | spare |
//               path count n | n object ids |
//   "/SEC"
//
// Objects and takes are written in ascending id order, so that a game
// loaded and saved again gives the same bytes. References are stored as
// ids: objects by their object id, instances by their 3D object id,
// scenes by their scene id. Loading reads the whole group first and
// checks it; only a group that is whole and sound enters the state, its
// ids turned back into pointers and the instances it names claimed
// from the 3D engine's load. Anything else (a wrong tag, a truncated
// stream, a count or length out of bounds, an id used twice, a container
// that keeps no children, a chain of carriers that loops, or a chain of
// containers that loops or is deeper than moves allow, kMaxContainerDepth)
// is refused with the state unchanged.

#include <cstdint>

#include "foundation/byte_reader.h"
#include "space/space_state.h"

namespace space {

struct SATake;

inline constexpr int kStateRecordWords = 27;
inline constexpr int kCommonRecordWords = 42;
inline constexpr int kPartMaxWords = 44;  // the ship's part, the longest
inline constexpr int kTurretRecordWords = 22;
inline constexpr int kStakRecordWords = 5;
// Longest stored name, its NUL included (objects keep names of at most
// kObjectNameCapacity letters).
inline constexpr int32_t kMaxSavedObjectName = 256;

// The byte length of the per-type part the writer stores for main type
// `main` (0 for types without one); the factory's includes enemyOf.
int32_t SavedPartBytes(int32_t main);

// One record each, as the group holds them.
void SA_WriteSobjRecord(const SAState& state, const SpaceObject& object,
                        foundation::ByteWriter& out);
void SA_WriteStakRecord(const SAState& state, const SATake& take, foundation::ByteWriter& out);

// After a load under scripts compiled at another time than the saved
// game's: every factory with a cut builds its cut instances again (a
// failure clears its cut; a container then closes its doors).
void SA_RebuildFactoryCuts(SAState& state);

// The group of a state holding nothing: "SECT", 108, the record, "/SEC".
void WriteEmptySpaceChunk(foundation::ByteWriter& out);

// The saved-game group "SECT" ... "/SEC". Saving answers
// 1. Loading answers 1 when the group was read whole and entered, 0 (the
// reader failed, the state unchanged) when it was refused.
int SA_SaveChunk(SAState& state, foundation::ByteWriter& out);
int SA_LoadChunk(SAState& state, foundation::ByteReader& in);

}  // namespace space
