#pragma once
// The traffic of a sector's docks, factories, carriers and gates, once per
// frame after the object step: gates free their warp slots when the hold
// runs out, hangars launch one waiting ship at a time once their doors are
// open (the player object first), idle hangars close their doors, rows of
// guide lights chase in front of the entrances, and the cut animations of
// objects a camera sees start again once they have run out.
//
// Guide lights are child instances with role bit 2 and their row + 1 in
// the owner word; the marker lights of specials carry role 0x20. All
// times are game times on the clock's circle.

#include <cstdint>

#include "space/space_state.h"

namespace space {

// Container flags the traffic reads and clears each frame.
inline constexpr uint32_t kObjectShipFlyingIn = 0x10000000;
inline constexpr uint32_t kObjectShipWarpingIn = 0x2000000;
inline constexpr uint32_t kObjectShipNearEntrance = 0x400000;

inline constexpr int32_t kGuideStepMs = 150;
inline constexpr int32_t kGuideRows = 8;
inline constexpr uint32_t kRoleGuideLight = 2;
inline constexpr uint32_t kRoleSpecialMarker = 0x20;

// The frame's entry: launches from the hangars of a sector and their
// doors and lights.
void SA_StepDockTraffic(SAState& state, SpaceObject* sector);
void SA_StepStationLights(SAState& state, SpaceObject* s);
void SA_StepGateLights(SAState& state, SpaceObject* g);
void SA_AddStationLightRow(SAState& state, SpaceObject* s, int32_t row, int32_t body);
void SA_AddGateLightRow(SAState& state, SpaceObject* g, int32_t row, int32_t body);
// The guide lights under a dock's lights parent or a gate's instance, and
// the number of full rows.
int32_t SA_CountGuideLights(const SpaceObject* o);
// Marker lights of specials of subtypes 0 and 1: 0 none, 1 body 30, 2
// body 265, others 214. The value is kept in the special. Only the two
// markers come and go or change: the special's cut parts stay as they are.
void SA_SetSpecialParameter1(SAState& state, SpaceObject* o, int32_t value);
// Starts again every finished job of the object's own cut in the instance
// tree below the object's instance (its cut parts). The native stops the
// parts that still run first (SA_StopChildCutJobs), so that all start
// together.
void SA_RestartObjectCut(SAState& state, SpaceObject* o);
// Whether a camera of o's sector's space scene lies within 64 radii of it
// (always with flags2 bit 0x200).
bool SA_IsSeenByCamera(const SAState& state, const SpaceObject* o);

}  // namespace space
