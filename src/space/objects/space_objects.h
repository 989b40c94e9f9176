#pragma once
// Making space objects: initialising a record by main type (flags, its
// extension, its instance with body, collision model and body sound, its
// name, cut, radius and hull), entering it under a fresh or a given id,
// and the type values object creation needs.

#include <cstdint>

#include "space/space_state.h"

namespace space {

// A type word is main << 16 | sub.
inline constexpr int32_t TypeWord(int32_t main, int32_t sub) {
  return static_cast<int32_t>((static_cast<uint32_t>(main) << 16) | (static_cast<uint32_t>(sub) & 0xFFFF));
}

inline constexpr foundation::Units kSunRadiusWithoutBody{110000000};
inline constexpr int32_t kSunBodyWithoutType = 31;
inline constexpr int32_t kSectorNameText = 882;
// The longest name an object keeps: the longest a saved game holds
// (kMaxSavedObjectName) without its NUL.
inline constexpr int kObjectNameCapacity = 255;

// The hull a fresh object of the type gets (ships: their max hull, at
// least 1); 0 for types without hull.
int32_t SA_GetTypeMaxHullValue(const SpaceTypeTables* tables, int32_t main, int32_t sub);
// A ship whose class (g-subtype) is 0, 2, 3, 4, 8 or 11.
bool SA_IsCarrierClass(const SAState& state, const SpaceObject* object);

// Initialises `object` in place as main type `main`, subtype the low 16
// bits of `typeWord`. A subtype outside its main type's table (negative
// ones included) leaves a bare object: no extension, no instance, no flags.
// `object` must be a SectorObject for main type 1.
void SA_InitObject(SAState& state, SpaceObject& object, int32_t main, int32_t typeWord);
// Initialises and enters the object under a fresh id (flag 0x200 and
// `id` for the WithID forms, which leave the id counter alone).
SpaceObject* SA_CreateObject(SAState& state, SpaceObject& object, int32_t typeWord);
SpaceObject* SA_CreateObjectWithID(SAState& state, SpaceObject& object, int32_t typeWord,
                                   int32_t id);
// Sectors: no scenes yet, ambient 68, 68, 136; a fresh sector of subtype 0
// or 4 plays its sounds only with the player inside.
SectorObject* SA_CreateSector(SAState& state, SectorObject& sector, int32_t typeWord);
SectorObject* SA_CreateSectorWithID(SAState& state, SectorObject& sector, int32_t typeWord,
                                    int32_t id);
// A new record of the right size for the main type.
SpaceObject* NewObjectRecord(int32_t main);
// The worker of the native: the new object's id; 0 (nothing made) for a
// main type outside 0 to 27 or a subtype outside its table.
int32_t SA_AllocObject(SAState& state, int32_t main, int32_t sub);

}  // namespace space
