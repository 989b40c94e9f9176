#pragma once
// The commands scripts give ships, and how the task waiting for a command
// is answered once it ends.

#include <cstdint>

#include "space/space_state.h"

namespace space {

// Command codes (CourseType) of ships.
enum CourseType : int16_t {
  kCourseIdle = 0,
  kCourseBeforeContainer = 4,
  kCourseIntoContainer = 5,
  kCourseTurnToObject = 6,
  kCourseWarpOut = 8,
  kCourseTurned = 10,
  kCourseAttack = 16,
  kCourseAttackBig = 17,
  kCourseAvoid = 18,
  kCourseEscort = 20,
  kCourseFollow = 21,
  kCourseFollowCut = 22,
  kCourseCapture = 24,
  kCourseMoveToPos = 25,
  kCoursePlayerLand = 27,
  kCourseClearCarrier = 28,
  kCourseIdlePatrol = 29,
  kCourseClearHangar = 30,
  kCourseRotateToAngles = 31,
  kCourseGlide = 32,
  kCourseWarpIn = 33,
  kCourseDefensive = 34,
};

// What a waiting task is told.
inline constexpr int32_t kResultDone = 1;
inline constexpr int32_t kResultFailed = 3;
inline constexpr int32_t kResultDestroyed = 8;
inline constexpr int32_t kResultTimeout = 13;

// 1 for a ship landing as the player (command 27).
int32_t SA_IsShipLanding(const SpaceObject* o);

// Answers the task waiting for the object's command with `code` and
// forgets the waiter; nothing when none waits. Returns 0.
int32_t SA_CompleteCommand(SAState& state, SpaceObject* o, int32_t code);
// The same for turret `turret` of a ship.
int32_t SA_CompleteTurretCommand(SAState& state, SpaceObject* ship, int32_t turret, int32_t code);

}  // namespace space
