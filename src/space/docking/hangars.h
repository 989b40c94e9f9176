#pragma once
// Ships held by docks, factories, carriers and gates: waiting in a hangar
// (invisible, with the launch request 0x80), riding an external docking
// slot of a carrier, or holding one of a gate's warp slots; launching them
// again at the exit with a leaving command; the hangar doors; the landing
// platforms and containers of station interiors; and putting objects
// where they overlap nothing.
//
// Every refusal leaves the ship where it was: a slot is checked before the
// ship leaves its list.

#include <cstdint>

#include "space/space_state.h"

namespace b3d {
struct B3DInst;
}  // namespace b3d

namespace space {

// What SA_PlaceInHangar answers.
inline constexpr int32_t kHangarRefused = 0;
inline constexpr int32_t kHangarWaiting = 1;
inline constexpr int32_t kHangarOnSlot = 2;

// How long a gate keeps a warp slot for the ship it took in.
inline constexpr int32_t kGateSlotHoldMs = 20000;
// Gate slots the player object may use; other ships use one fewer.
inline constexpr int kGateSlotsPlayer = 7;
inline constexpr int kGateSlotsOthers = 6;

// Door states of a container.
enum DoorState : int32_t {
  kDoorOpening = 0,
  kDoorClosing = 1,
  kDoorOpen = 2,
  kDoorClosed = 3,
};
// Door modes: open or close with the animation, or at once.
enum DoorMode : int32_t {
  kDoorModeOpen = 0,
  kDoorModeClose = 1,
  kDoorModeOpenNow = 2,
  kDoorModeCloseNow = 3,
};

// The doorway instance of a container with the container flag and a cut:
// its own instance when its body is a doorway body, else the first child
// instance with one; null when none. The next one after `previous` among
// the children (the first when previous is null).
b3d::B3DInst* SA_FindDoorwayInst(const SpaceObject* c);
b3d::B3DInst* SA_FindNextDoorwayInst(const SpaceObject* c, const b3d::B3DInst* previous);

// Puts ship `s` into container `c`: a free warp slot of a gate (slot
// chosen at random), external slot `k` of a carrier whose type has them,
// or its hangar. kHangarWaiting (flag 0x80 set, it waits to be launched),
// kHangarOnSlot (placed in space at the slot), or kHangarRefused with
// nothing changed.
int32_t SA_PlaceInHangar(SAState& state, SpaceObject* s, SpaceObject* c, int32_t k);
// Launches `s` from `c`: placed at the exit, turned outward, given its
// leaving speed and put into c's sector; the container's time word holds
// the next launch back. A gate launch of a ship holding none of the
// gate's slots only sets that time word and the ship's idle command.
void SA_LaunchFromContainer(SAState& state, SpaceObject* s, SpaceObject* c);
// Launches every child with flag 0x80, in list order.
void SA_StartAllFromHangar(SAState& state, SpaceObject* c);
// Door modes as above; a container without cut reports open (modes 0, 2)
// or closed (1, 3) at once.
void SA_OperateHangarDoors(SAState& state, SpaceObject* c, int32_t mode);
// Empties external slot `k` of `carrier` and, with a ship, shows that
// ship's look there. 1 done; 0 when the carrier has no such slot or the
// ship is no ship.
int32_t SA_SetShipExternDockSlot(SAState& state, SpaceObject* carrier, int32_t k,
                                 SpaceObject* ship);
// Ends the fly-in commands of the ships that reached `c` (their waiters
// hear 1).
void SA_LandAllObjectsInHangar(SAState& state, SpaceObject* c);
// Puts `ship` on landing platform `i` of `station`'s cut; 1 placed, 0 no
// such platform.
int32_t SA_LandObjectOnPlatform(SAState& state, SpaceObject* ship, SpaceObject* station,
                                int32_t i);
// Turns `ship` outward at c's doorway and puts it an eighth of its radius
// out of it; nothing without a doorway.
void SA_SetToHangarPos(SpaceObject* ship, const SpaceObject* c);
// Puts `o` at (x, y, z) and, while it overlaps another object of its
// sector, up to 20 times at a random place around it farther each time.
// 1 when a free place was found.
int32_t SA_PlaceSafely(int32_t x, int32_t y, int32_t z, SpaceObject* o);
// 1 when one of the gate's six warp slots is free.
int32_t SA_IsWarpOutSlotAvailable(const SAState& state, const SpaceObject* gate);

// The interiors of station subtypes (the cuts of main type 22): landing
// platforms (paths whose body is a doorway body of kind bit 4) and
// containers (paths of body 10392). A missing interior has none.
int32_t SA_GetInnerTypeNumPlatforms(SAState& state, int32_t inner);
// The first position key of platform i; false when there is none.
bool SA_GetInnerTypePlatformPos(SAState& state, int32_t inner, int32_t i, Vec3* out);
int32_t SA_GetInnerTypeNumContainer(SAState& state, int32_t inner);
// Position and the three angles of the rotation of container i.
bool SA_GetInnerTypeContainerPosAndRot(SAState& state, int32_t inner, int32_t i, Vec3* pos,
                                       Vec3* angles);

}  // namespace space
