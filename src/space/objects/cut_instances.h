#pragma once
// What shows an object beyond its own instance: the sub-instances of its
// cut (parts, lights, doors, turret parts), the body roles and race
// textures they take, the group-10 factory look, cockpit and laser-mount
// instances of ships, the player object's light and muting, object sounds,
// and the refresh of sounds and collision models after a display reset.
//
// Instances keep their role in the marker-spare word (1 cut part, 2 guide
// light, 9 turret part, 17 door part, 0x20 a special's marker light; bit 4
// on a doorway, bit 8 on a turret) and, on engine jets, the cut path's custom value in the owner
// word: the jet mask the motion step reads.

#include <cstdint>

#include "foundation/fixed_math.h"
#include "space/space_state.h"

namespace space {

inline constexpr uint32_t kRoleCutPart = 1;
inline constexpr uint32_t kRoleTurretPart = 9;
inline constexpr uint32_t kRoleDoorPart = 17;

// Builds the instances of cut `cut` under `parent` (a new instance when
// null; it then has no parent); `o` is the object they show, or null.
// Returns the parent, or null (and builds nothing) when the cut does not
// load.
b3d::B3DInst* SA_BuildCutInstances(SAState& state, int32_t cut, b3d::B3DInst* parent,
                                   SpaceObject* o);
// Frees every child instance of o's instance but the one its extension
// keeps (a sun's or planet's light, a ship's player light, a bullet's
// light).
void SA_FreeCutInstances(SAState& state, SpaceObject* o);
void SA_AddDoorwayParts(SAState& state, b3d::B3DInst* inst);
void SA_AddTurretParts(SAState& state, b3d::B3DInst* inst);
void SA_SetBodyRoleFlags(b3d::B3DInst* inst);
void SA_SetRaceTextures(SAState& state, const SpaceObject* o, b3d::B3DInst* inst);
// The race group; factories entering group 10 show their parts as body
// 475, and the tree loses (group 10) or gains second-word bit 0x40.
void SA_SetGroup(SAState& state, SpaceObject* o, int32_t group);

// Cockpits of ships.
b3d::B3DInst* SA_GetCockpitInst(const SAState& state, const SpaceObject* ship, int32_t i);
int32_t SA_GetCockpitLocalPos(const SAState& state, const SpaceObject* ship, int32_t i, Vec3* out);
int32_t SA_GetCockpitLocalRot(const SAState& state, const SpaceObject* ship, int32_t i,
                              foundation::Matrix3* out);
int32_t SA_GetCockpitPos(const SAState& state, const SpaceObject* ship, int32_t i, Vec3* out);
int32_t SA_GetCockpitRotation(const SAState& state, const SpaceObject* ship, int32_t i,
                              foundation::Matrix3* out);
// The instance holding mount j of turret t; null when none.
b3d::B3DInst* SA_GetLaserMountInst(const SAState& state, const SpaceObject* ship, int32_t t,
                                   int32_t j);

void SA_MakePlayerObject(SAState& state, SpaceObject* o, bool on);
// Plays sound `id` at the object's instance, unless the object is not in
// a sector or its sector only sounds with the player inside and the player
// is elsewhere.
void SA_PlayObjectSound(SAState& state, const SpaceObject* o, int32_t id);

// Gives an instance a body through the engine's hook (without one, the 3D
// engine's own call, and the number alone where that fails); and gives it
// a box collision model. For every part of the engine that hangs
// instances on objects.
void SA_GiveInstBody(const SAState& state, b3d::B3DInst* inst, int32_t body, int32_t variant = 0);
void SA_MakeBoxModel(const SAState& state, b3d::B3DInst* inst);

// A missile's instance takes its type's body in place of the one every
// missile is made with, and its type's body sound.
void SA_GiveMissileTypeBody(SAState& state, SpaceObject* missile);

// After a display reset, for the tree under an object: body sounds again,
// and collision models again.
void SA_SetObjectBodySounds(SAState& state, SpaceObject& object);
void SA_SetupCollisionModels(SAState& state, SpaceObject& object);

}  // namespace space
