#pragma once
// The fixed body tables that give instances their roles: bodies drawn
// facing the camera (2D, 2D2, 2DY), the FC bodies, engine jets, doorways
// with their door cuts, turrets with their sub-cuts, the race texture
// frames and the group-10 factory parts. Body ids are those of the game's
// data and are stored in saved games, so the tables are kept as they are.

#include <array>
#include <cstdint>
#include <span>

namespace space {

// The count-prefixed lists, as stored (the count first).
std::span<const int32_t> Body2DList();
std::span<const int32_t> Body2D2List();
std::span<const int32_t> Body2DYList();
std::span<const int32_t> BodyFCList();
std::span<const int32_t> EngineJetBodyList();

bool SA_Is2DBody(int32_t body);
bool SA_Is2D2Body(int32_t body);
bool SA_Is2DYBody(int32_t body);
bool SA_IsFCBody(int32_t body);
bool SA_IsEngineJetBody(int32_t body);
// The instance flag of the first of 2D (0x4000), 2D2 (0x10000000), 2DY
// (0x200) and FC (0x20) that holds the body, else 0.
uint32_t SA_GetBodyInstFlags(int32_t body);

// Doorways: kind bit 1 hangar doors, 2 start doorway, 4 landing platform,
// 8 door part; the cuts of door states 0 (opening), 1 (closing), 2 (open)
// and 3 (closed, which also holds the door parts), 0 for none.
struct DoorwayRow {
  int32_t body;
  int32_t kind;
  int32_t cuts[4];
};
inline constexpr int kDoorwayRows = 16;
const DoorwayRow* SA_FindDoorwayRow(int32_t body);
bool SA_IsDoorwayBody(int32_t body);

// A turning part of a turret body and the axes it follows the aim on.
inline constexpr int32_t kAimYaw = 1;
inline constexpr int32_t kAimPitch = 2;
inline constexpr int32_t kAimRollGimbal = 4;
struct TurretPart {
  int32_t body;
  int32_t axes;  // kAim... bits; 0: an empty pair
};
// Kind bits of a turret body.
inline constexpr int32_t kTurretRecoils = 1;  // it has a recoil cut
inline constexpr int32_t kTurretTurns = 2;    // it has turning parts
struct TurretBodyRow {
  int32_t body;
  int32_t kind;
  int32_t subCut;
  int32_t recoilCut;
  std::array<TurretPart, 3> parts;
};
inline constexpr int kTurretBodyRows = 4;
const TurretBodyRow* SA_FindTurretBodyRow(int32_t body);

inline constexpr int32_t kNoInstanceBody = 10392;
inline constexpr int32_t kDockSlotBody = 535;
inline constexpr int32_t kLandingPointBody = 874;
inline constexpr int32_t kGroup10PartBody = 475;
// Factory parts that a factory of group 10 shows as body 475.
bool SA_IsGroup10FactoryPart(int32_t body);

// The texture frame (908 to 915) of a race slot.
int32_t SA_RaceTexture(int32_t race);

}  // namespace space
