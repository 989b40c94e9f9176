// Target tracking and the HUD's markers: the search, acquisition and lock
// of one target per cockpit with its sounds and script notices, the two
// target picks, and the 30 marker bodies and four guide arrows placed in
// the cockpit scene every frame.
//
// Markers on a target or aim point sit on the line of sight at depth 5000
// with their sizes scaled alike: the camera sees them exactly as at their
// true depth, and no size leaves the 3D engine's range.

#include <algorithm>
#include <cstdlib>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "gfx2d/ebm.h"
#include "cockpit/cockpit_hud.h"
#include "cockpit/cockpit_vectors.h"
#include "foundation/clock.h"
#include "space/objects/cut_instances.h"
#include "space/motion/flight.h"
#include "space/objects/layout_queries.h"
#include "space/objects/object_queries.h"
#include "space/space_engine.h"
#include "space/combat/weapons.h"

namespace cockpit {
namespace {

using foundation::Matrix3;
using foundation::Vector3;

constexpr uint32_t kHudAcquireSound = 0x80;
constexpr uint32_t kHudSearchSound = 0x20000;
constexpr int32_t kTrackSound = 1;
constexpr int32_t kPickDelayMs = 1000;
constexpr int32_t kLockDelayMs = 1000;
// One limit serves four uses: it splits near from far candidates in the view pick, bounds the
// enemy pick, cuts off the aim markers and scales the brackets' final turn.
constexpr int32_t kReach = 2'220'000;
constexpr uint32_t kNotTargetable = 0x40000001;
constexpr int32_t kUntargetableShip = 70;
constexpr int32_t kDepth = 5000;
constexpr int32_t kBigFrame = 1666;
constexpr int32_t kSmallMarker = 166;
constexpr uint32_t kLodFixed = b3d::kInstFixedLod;
constexpr int32_t kLandingCourse = 27;
constexpr int32_t kNoAimShip = 50;
constexpr uint32_t kTargetHit = 0x40;
constexpr uint32_t kNoLeadDots = 0x10;
constexpr int32_t kNearObstacle = 520'000;

// Slots.
enum : int {
  // The order matters, because HideRange works on runs of slots: kBracket1 to kPulse, kAim to
  // kInRange, and kAimDot to kInfo1 are hidden as blocks. Renumbering a slot means checking those
  // calls.
  kFrame = 0, kBracket1 = 1, kBracket2 = 2, kAim = 3, kInRange = 4, kPulse = 5, kSpinner = 6,
  kCrosshair = 7, kArrowNear = 8, kArrowFar = 9, kWarn0 = 10, kAimDot = 14, kInfo4 = 15,
  kInfo1 = 16, kLand0 = 17, kDot0 = 20, kDotCount = 6,
};

// Product of two 16.16 values, rounded to nearest by the added half; the 64-bit arguments keep the
// product from overflowing before the shift.
int32_t Mul16(int64_t a, int64_t b) { return static_cast<int32_t>((a * b + 0x8000) >> 16); }

bool InSector(const space::SpaceObject* o) {
  return o != nullptr && o->container != nullptr && o->container->mainType == space::kMainSector;
}

// Without a clock the step is 0, so the spinner, the pulse and the range angle stand still.
int32_t FrameMs(const CockpitManager& m) {
  return m.env.clock != nullptr ? m.env.clock->frameDelay : 0;
}

// The script may free the cockpit during this call, so a caller must find it again by id before
// using it, or not touch it any more.
void Notify(CockpitManager& m, const char* name, const int32_t* args, int32_t count) {
  if (m.env.callScript != nullptr) m.env.callScript(m.env.user, name, args, count);
  CockpitStillThere(m);
}

void Sound(CockpitManager& m) {
  if (m.env.playSound != nullptr) m.env.playSound(m.env.user, kTrackSound);
}

void Sample(CockpitManager& m) {
  if (m.env.playSample != nullptr) m.env.playSample(m.env.user, kTrackSound);
}

// The rotation of a roll about the view axis, then the view.
Matrix3 Rolled(const Cockpit& c, int32_t roll) {
  Matrix3 r, out;
  // The mask wraps negative rolls into one turn of 0x10000, so -21845 becomes 43691.
  foundation::MatrixFromAngles(r, 0, 0, roll & 0xFFFF);
  foundation::MatrixMultiply(r, c.viewMatrix, out);
  return out;
}

foundation::Units SizeUnits(int64_t units) {
  return foundation::Units::Saturated(std::max<int64_t>(units, 0));
}

// Shows marker `k` with `body` at view-frame point `p`, `size` units.
void Place(CockpitManager& m, Cockpit& c, int k, int32_t body, const Vector3& p, int64_t size,
           const Matrix3& rotation) {
  // The body is shown first because the instance is fetched through the slot afterwards, and it
  // can still be null. The point is given in the view's frame and turned into the scene's by the
  // view matrix; the caller passes a rotation that already contains the view.
  HudSlot& s = c.markers.slots[static_cast<size_t>(k)];
  ShowHudSlotBody(m, c.scene, s, body);
  b3d::B3DInst* inst = HudSlotInst(m, s);
  if (inst == nullptr) return;
  inst->position = Turn(c.viewMatrix, p);
  inst->rotation = rotation;
  b3d::B3D_InstSetSize(inst, SizeUnits(size));
}

void Hide(CockpitManager& m, Cockpit& c, int k) {
  HideHudSlot(m, c.markers.slots[static_cast<size_t>(k)]);
}
void HideRange(CockpitManager& m, Cockpit& c, int from, int to) {
  for (int k = from; k <= to; ++k) Hide(m, c, k);
}

// A view-frame point on the line of sight at depth 5000, and the factor
// sizes at depth z take there (16.16).
Vector3 OnSight(int64_t x, int64_t y, int64_t z, int64_t* factor) {
  *factor = z > 0 ? (int64_t{kDepth} << 16) / z : 0x10000;
  // Example: x = 1000 at z = 50000 lands at x = 100 with factor 6553, so a size of 2000 becomes
  // 199 and looks the same from the camera. Callers pass only positive depths; the max merely
  // keeps the division defined.
  return {static_cast<int32_t>(x * kDepth / std::max<int64_t>(z, 1)),
          static_cast<int32_t>(y * kDepth / std::max<int64_t>(z, 1)), kDepth};
}

bool IsEnemy(const Cockpit& c, const space::SpaceObject* o) {
  return o != nullptr && c.ownShip != nullptr && space::SA_IsEnemyOf(c.ownShip, o);
}

// Falls back to the ship's own position when the cockpit number is outside the ship's range, and
// to the origin without a body. The own ship must not be null, which both picks check first.
Vector3 ViewPoint(const CockpitManager& m, const Cockpit& c) {
  if (m.env.space != nullptr && c.cockpitNumber >= 0 &&
      c.cockpitNumber < space::SA_GetNumCockpits(*m.env.space, c.ownShip))
    return GetCockpitViewPos(m, c);
  return c.ownShip->inst != nullptr ? c.ownShip->inst->position : Vector3{};
}

// What either pick may take: not the own ship, nothing without a body in
// the scene, nothing flagged as out of the picks.
bool Targetable(const Cockpit& c, const space::SpaceObject* o) {
  return o != c.ownShip && o->inst != nullptr && (o->flags & kNotTargetable) == 0;
}

// What a look down the view may take besides: no ship of the untargetable
// kind, and a special only when its type gives it a name to show (a type
// without one, or no type at all, marks scenery).
bool PickableInView(const CockpitManager& m, const Cockpit& c, const space::SpaceObject* o) {
  if (!Targetable(c, o)) return false;
  if (o->mainType == space::kMainShip) return o->subType != kUntargetableShip;
  if (o->mainType != space::kMainSpecial) return true;
  const space::TypeRecord* t = m.env.space != nullptr
                                   ? space::GetTypeRecord(m.env.space->types, space::kMainSpecial, o->subType)
                                   : nullptr;
  return t != nullptr && t->textId != 0;
}

int64_t Length(const Vector3& v) { return foundation::FixLength3(v.x, v.y, v.z); }

// The spinner's angle: half a turn a second while searching; after a
// pick it runs out fast to its next half turn and stops.
void TurnSpinner(MarkerElement& k, int32_t mode, int32_t dt) {
  // With a 20 ms frame the search adds 655 a frame and the run-out 2621. A run-out at 0x7000
  // passes 31293, then reaches 33914, which is beyond 0x8000, and is set to 0. Zero is the rest
  // position, so once there the angle stays until the next search.
  if (mode == 1 || mode == 4) {
    k.spinnerAngle = static_cast<int32_t>((int64_t{k.spinnerAngle} + int64_t{dt} * 32768 / 1000) & 0xFFFF);
  } else if (k.spinnerAngle != 0) {
    const int64_t next = k.spinnerAngle + int64_t{dt} * 131072 / 1000;
    const bool crossedHalf = k.spinnerAngle < 0x8000 && next >= 0x8000;
    k.spinnerAngle = crossedHalf || next >= 0x10000 ? 0 : static_cast<int32_t>(next);
  }
}

// Bracket sizes and angles at time t of the lock, for depth z.
struct Brackets {
  // Sizes are meant for the target's true depth; the caller scales them with the factor from
  // OnSight. The hit pulse reuses size1 and turn1.
  int64_t size1, size2;
  int32_t turn1, turn2;
};
Brackets BracketShape(int32_t t, int64_t z, int64_t radius) {
  // A sixth of the depth looks equally large at any distance. The final size s is the target's
  // diameter held between z/12 and z/6, so a far target keeps a visible bracket and a close one
  // does not outgrow the start size.
  const int64_t q = z / 6;
  const int64_t s = std::clamp<int64_t>(radius * 2, z / 12, std::max(z / 12, z / 6));
  auto scaled = [&](int32_t f16) { return q * f16 / 0x10000; };
  auto towardS = [&](int32_t ms) {
    // Closes from q to s between 1300 and 2000 ms and then holds. With z = 60000 and radius 3000,
    // q is 10000 and s is 6000, so 1650 ms gives 8000.
    return q + (s - q) * (std::min(ms, 2000) - 1300) / 700;
  };
  Brackets b{};
  // The first bracket grows from 0.3 to 0.8 of q, waits until 700 ms and reaches q at 1300, while
  // the second shrinks from twice q to q in 600 ms. Both therefore have size q when the common
  // closing starts.
  if (t < 400) {
    b.size1 = scaled(LerpClamped(0, 0x4CCC, 400, 0xCCCC, t));
  } else if (t < 700) {
    b.size1 = scaled(0xCCCC);
  } else if (t < 1300) {
    b.size1 = scaled(LerpClamped(700, 0xCCCC, 1300, 0x10000, t));
  } else {
    b.size1 = towardS(t);
  }
  if (t < 600) {
    b.size2 = scaled(LerpClamped(0, 0x20000, 600, 0x10000, t));
  } else if (t < 1300) {
    b.size2 = q;
  } else {
    b.size2 = towardS(t);
  }
  // The brackets first turn apart, a sixth of a turn each way, then turn together by an amount
  // that grows with depth. At z = 1110000, half of kReach, `last` is 10922, so turn1 ends at 21844
  // and turn2 at 0.
  const int32_t a = LerpClamped(0, 0, 600, 0x2AAA, t);
  const int32_t last = static_cast<int32_t>((int64_t{0x5555} * z / kReach) & 0xFFFF);
  const int32_t bTurn = t < 1300 ? 0 : LerpClamped(1300, 0, 2000, last, t);
  b.turn1 = a + bTurn;
  b.turn2 = bTurn - a;
  return b;
}

// The frame, the crosshair and the HUD-bit markers of the view.
void ViewMarkers(CockpitManager& m, Cockpit& c, uint32_t hud, bool blinkOff, bool enemy) {
  if ((c.viewMode & 1) == 0) {
    Hide(m, c, kFrame);
    HideRange(m, c, kAimDot, kInfo1);
    Hide(m, c, kCrosshair);
    return;
  }
  const Vector3 bore{0, 0, kDepth};
  const Matrix3& view = c.viewMatrix;
  const int32_t monitor = c.monitorNumber;
  // Monitor 0 has its own frame body, 1 to 5 map to 10379 to 10383, and any other number, negative
  // ones included, gets 10384.
  const int32_t frame = monitor == 0 ? 10330 : (monitor >= 1 && monitor <= 5 ? 10378 + monitor : 10384);
  Place(m, c, kFrame, frame, bore, kBigFrame, view);
  if ((hud & 1) != 0) {
    Place(m, c, kInfo1, 10346, bore, kBigFrame, view);
  } else {
    Hide(m, c, kInfo1);
  }
  if ((hud & 2) != 0 && !blinkOff) {
    Place(m, c, kAimDot, 10346, {-166, 0, kDepth}, kBigFrame, view);
  } else {
    Hide(m, c, kAimDot);
  }
  if ((hud & 4) != 0) {
    Place(m, c, kInfo4, 10347, bore, kBigFrame, view);
  } else {
    Hide(m, c, kInfo4);
  }
  // The crosshair: a row outside the table shows the first.
  const int32_t row = m.crosshair >= 0 && m.crosshair < kCrossHairCount ? m.crosshair : 0;
  // Crosshair bodies come in pairs, the enemy variant directly after the plain one, so a new table
  // row needs both.
  const int32_t body = CrossHairBody(row) + (enemy ? 1 : 0);
  const int32_t fov = std::max(c.fieldOfView, 1);
  // A narrower field of view pushes the crosshair back to counter the magnification: 0x4000 gives
  // depth 5000, 0x2000 gives 10000. The field is held at 1 or more so that the division is
  // defined.
  const Vector3 at{0, 0, static_cast<int32_t>(std::min<int64_t>(int64_t{kDepth} * 0x4000 / fov, 0x7FFFFFFF))};
  int32_t roll = 0;
  if (c.trackingMode == 1 || c.trackingMode == 4) {
    roll = -21845;
  } else if (c.trackingMode == 2 || c.trackingMode == 3) {
    // On a pick the roll starts again from 0 and reaches a third of a turn in 333 ms. The clamp
    // holds it there for the rest of the lock.
    roll = LerpClamped(0, 0, 333, -21845, foundation::TimeDiff(GameTime(m), c.trackingStart));
  }
  Place(m, c, kCrosshair, body, at, kSmallMarker, Rolled(c, roll));
}

// The aim marker, the in-range marker and the lead dots; false when they
// are not shown. `blinkOff` tells the off phase of the in-range blink.
bool AimMarkers(CockpitManager& m, Cockpit& c, uint32_t hud, int32_t t, bool enemy,
                bool* blinkOff) {
  space::SpaceObject* target = c.tracked;
  space::SAState* state = m.env.space;
  // Nothing is placed before 1300 ms, the moment the brackets begin to close on the target. On
  // each false return the caller hides the aim, in-range and dot slots and resets the angle, so
  // the early exits need no cleanup, and blinkOff keeps the caller's false.
  if (state == nullptr || target == nullptr || target->inst == nullptr || t < 1300 ||
      (c.viewMode & 1) == 0 || (hud & 3) == 0)
    return false;
  if (c.ownShip->mainType == space::kMainShip && c.ownShip->subType == kNoAimShip) return false;
  if (Length(target->inst->cameraPosition) >= kReach) return false;
  space::Vec3 origin{};
  space::SA_GetCockpitPos(*state, c.ownShip, c.cockpitNumber, &origin);
  // The cockpit's number counts cockpits; the gun questions go to the
  // turret it sits in.
  const int32_t turret = space::SA_GetTurretFromCockpit(*state, c.ownShip, c.cockpitNumber);
  space::Vec3 direction{}, point{};
  if (space::SA_GetTurretAimPoint(*state, &direction, c.ownShip, turret, target, origin, &point) == 0)
    return false;
  Vector3 offset;
  // Cockpit 0 marks the aim point itself. The others mark a point 100000 units along the returned
  // direction, where a component of 0x8000 gives 50000; the distance is arbitrary because OnSight
  // keeps only the line of sight.
  if (c.cockpitNumber == 0) {
    offset = Sub({point[0], point[1], point[2]}, {origin[0], origin[1], origin[2]});
  } else {
    offset = {Mul16(direction[0], 100'000), Mul16(direction[1], 100'000),
              Mul16(direction[2], 100'000)};
  }
  Matrix3 cockpitRotation;
  space::SA_GetCockpitRotation(*state, c.ownShip, c.cockpitNumber, &cockpitRotation);
  // The offset goes into the cockpit's frame first and then into the view's, so v.z is the depth
  // along the current look and a point behind it is rejected.
  const Vector3 v = Into(c.viewMatrix, Into(cockpitRotation, offset));
  if (v.z <= 0) return false;
  const int64_t w = v.z;
  int64_t f = 0;
  const int32_t dt = FrameMs(m);
  MarkerElement& k = c.markers;
  // Asked with the aim direction, the test answers 3 once the turret
  // points where its shots meet the target: the marker then blinks.
  const int32_t r = space::SA_IsTargetInTurretRange(*state, c.ownShip, target, turret,
                                                    space::kRangeAskFacing, &direction);
  const bool blink = r == 3 && (hud & 2) != 0;
  // rangeAngle is both the marker's roll, one turn a second, and the blink's clock. Doubling it
  // gives two blinks a second: lit for about 250 ms, then dark for 250.
  const bool lit = ((k.rangeAngle * 2) & 0xFFFF) < 0x8000;
  *blinkOff = blink && !lit;
  const Vector3 aim = OnSight(v.x, v.y, w, &f);
  if (r <= 0) {
    Hide(m, c, kInRange);
    // Starting again from 0 makes the next entry into range begin with the lit phase.
    k.rangeAngle = 0;
  } else {
    Place(m, c, kInRange, blink && !lit ? 10339 : 10340, aim, (w / 28) * f >> 16,
          Rolled(c, k.rangeAngle));
    k.rangeAngle = static_cast<int32_t>((k.rangeAngle + int64_t{dt} * 65536 / 1000) & 0xFFFF);
  }
  // While blinking, the aim marker swaps between the two bodies whatever the target's side;
  // otherwise the body tells enemy from other.
  const int32_t aimBody = blink ? (lit ? 10335 : 10336) : (enemy ? 10336 : 10335);
  // The depth cancels out, so the marker keeps one apparent size: w = 100000 gives 3125 times
  // factor 3276, shifted down to 156.
  Place(m, c, kAim, aimBody, aim, (w / 32) * f >> 16, c.viewMatrix);
  // Lead dots between the centre and the aim point.
  const int n = enemy ? 6 : 3;
  // The dots skip the first step and stop short of the aim point: an enemy's six stand at 2/8 to
  // 7/8 of the way, the other three at 2/5, 3/5 and 4/5.
  const int64_t step = 65536 / (n + 2);
  const int32_t dotAngle = foundation::FixAtan2(v.x, v.y) + 0x4000;
  int64_t scale = 0x10000;
  const bool dotsAllowed = target->mainType == space::kMainShip && (target->flags2 & kNoLeadDots) == 0 &&
                           w >= kDepth;
  for (int d = 0; d < kDotCount; ++d) {
    const int64_t g = (2 + d) * step;
    const int64_t x = int64_t{v.x} * g / 65536, y = int64_t{v.y} * g / 65536;
    // A dot shows only if it is at least an eighth of the depth off the axis in x or y, which is
    // 625 at depth 5000. This leaves the middle of the view free.
    const bool off = std::llabs(x) >= w / 8 || std::llabs(y) >= w / 8;
    if (d < n && dotsAllowed && off) {
      int64_t fd = 0;
      Place(m, c, kDot0 + d, enemy ? 10338 : 10337, OnSight(x, y, w, &fd), ((w / 16) * scale >> 16) * fd >> 16,
            Rolled(c, dotAngle));
    } else {
      // The loop covers all six slots even when three are in use, so dots left from an enemy
      // target go away when the target changes.
      Hide(m, c, kDot0 + d);
    }
    // The scale shrinks for hidden dots too, so a dot's size depends on its place in the row and
    // does not jump when a neighbour disappears. Factors are about 0.85 for an enemy and 0.7
    // otherwise.
    scale = scale * (enemy ? 0xD999 : 0xB333) >> 16;
  }
  return true;
}

// The arrows toward a target off the screen.
void OffScreenArrows(CockpitManager& m, Cockpit& c, bool enemy) {
  space::SpaceObject* target = c.tracked;
  if (target == nullptr || target->inst == nullptr) {
    HideRange(m, c, kArrowNear, kArrowFar);
    return;
  }
  const Vector3 p = target->inst->cameraPosition;
  const int64_t x = p.x, y = p.y, z = p.z;
  // At depth 5000 the screen's half width counts as 5000, and h is the matching half height: 3750
  // for the 4:3 default, 2812 for a 1920 by 1080 target.
  int64_t h = kDepth * 3 / 4;
  if (const gfx2d::Ebm* screen = m.env.b3d->target; screen != nullptr && screen->width > 0)
    h = int64_t{kDepth} * screen->height / screen->width;
  h = std::max<int64_t>(h, 1);
  const int32_t corner = foundation::FixAtan2(kDepth, static_cast<int32_t>(h));
  const int32_t angle = foundation::FixAtan2(p.x, p.y);
  enum { kTop, kLeft, kBottom, kRight } side;
  // The direction angle runs counter-clockwise from the right, and `corner` is the angle of the
  // upper right corner, about 37 degrees at 4:3. The right side is the final else because its
  // range wraps through 0.
  if (angle >= corner && angle < 0x8000 - corner) {
    side = kTop;
  } else if (angle >= 0x8000 - corner && angle < 0x8000 + corner) {
    side = kLeft;
  } else if (angle >= 0x8000 + corner && angle < 0x10000 - corner) {
    side = kBottom;
  } else {
    side = kRight;
  }
  int64_t px = 0, py = 0;
  // A target at or behind the camera's plane cannot be projected, so it counts as outside and its
  // point is put straight on the edge.
  bool outside = z < 1;
  if (!outside) {
    px = x * kDepth / z;
    py = y * kDepth / z;
    outside = (side == kTop && py > h) || (side == kLeft && px < -kDepth) ||
              (side == kBottom && py < -h) || (side == kRight && px > kDepth);
  }
  if (outside) {
    switch (side) {
      // The point is slid along its direction onto the chosen edge. With h = 3750, x = 3000 and y
      // = 8999 give px = 1250 and py = 3750. The added 1 keeps each divisor positive, as the side
      // fixes the sign of the coordinate.
      case kTop: px = h * x / (y + 1); py = h; break;
      case kLeft: px = -kDepth; py = kDepth * y / (1 - x); break;
      case kBottom: px = h * x / (1 - y); py = -h; break;
      case kRight: px = kDepth; py = kDepth * y / (x + 1); break;
    }
  }
  const Matrix3 turn = Rolled(c, -foundation::FixAtan2(static_cast<int32_t>(px / 2),
                                                       static_cast<int32_t>(py / 2)));
  // The near arrow sits halfway to the point and hides while the target is within the screen. The
  // far one sits at a third and hides only within the inner three quarters: px = 4000 with a small
  // py gives 2000, hidden, and 1333, shown.
  auto arrow = [&](int k, int64_t div, int64_t halfW, int64_t halfH) {
    const int64_t ax = px / div, ay = py / div;
    if (std::llabs(ax) < halfW && std::llabs(ay) < halfH) {
      Hide(m, c, k);
      return;
    }
    Place(m, c, k, 92, {static_cast<int32_t>(ax), static_cast<int32_t>(ay), kDepth}, 156, turn);
    if (b3d::B3DInst* inst = HudSlotInst(m, c.markers.slots[static_cast<size_t>(k)])) {
      // The detail level is pinned because it selects the enemy or the other variant here, so
      // distance must not choose it.
      inst->flags |= kLodFixed;
      inst->lod = enemy ? 0 : 1;
    }
  };
  arrow(kArrowNear, 2, 2500, h / 2);
  arrow(kArrowFar, 3, 1250, h / 4);
}

}  // namespace

// Modes: 0 is off, 1 searches the view, 4 searches for the nearest enemy, 2 acquires and 3 is
// locked. Modes 0, 1 and 4 drop the target; 2 and 3 need one, and a null target leaves the
// tracking as it was. The static text is cleared in any case, even for an unknown mode.
void SetTracking(CockpitManager& manager, Cockpit& c, int32_t mode, space::SpaceObject* target) {
  SetStaticText(c, nullptr);
  uint32_t& f = manager.hudFlags;
  const int32_t now = GameTime(manager);
  switch (mode) {
    case 0:
      // The two bits live in the manager, so cockpits share them. They record what was last
      // switched, so repeating a call does not call Sound again for a bit already in the wanted
      // state.
      if ((f & kHudAcquireSound) != 0) {
        Sound(manager);
        f &= ~kHudAcquireSound;
      }
      if ((f & kHudSearchSound) != 0) {
        Sound(manager);
        f &= ~kHudSearchSound;
      }
      c.tracked = nullptr;
      c.inLaserRange = 0;
      c.trackingMode = 0;
      break;
    case 1:
    case 4:
      // The sample plays only on entering the mode, but the start time below is renewed on each
      // call, so asking again for the same search restarts the pick delay.
      if (c.trackingMode != mode) Sample(manager);
      if ((f & kHudAcquireSound) != 0) {
        Sound(manager);
        f &= ~kHudAcquireSound;
      }
      if ((f & kHudSearchSound) == 0) {
        Sound(manager);
        f |= kHudSearchSound;
      }
      c.tracked = nullptr;
      c.inLaserRange = 0;
      c.trackingMode = static_cast<int16_t>(mode);
      c.trackingStart = now;
      break;
    case 2:
      if (target == nullptr) return;
      Sample(manager);
      f |= kHudAcquireSound;
      if ((f & kHudSearchSound) == 0) {
        Sound(manager);
        f |= kHudSearchSound;
      }
      c.trackingMode = 2;
      c.inLaserRange = 0;
      c.trackingStart = now;
      c.tracked = target;
      break;
    case 3: {
      if (target == nullptr) return;
      // A lock during the acquisition keeps its clock: no second delay.
      if (c.trackingMode != 2) {
        c.inLaserRange = 0;
        c.trackingStart = now;
      }
      c.trackingMode = 3;
      c.tracked = target;
      if (c.ownShip != nullptr) {
        const int32_t args[2] = {target->id, c.ownShip->id};
        // The notice comes last, after the state is complete, because the script may free the
        // cockpit; nothing here may use `c` afterwards.
        Notify(manager, "NotifyTargetLock", args, 2);
      }
      break;
    }
    default:
      break;
  }
}

// Walks the sector's objects and keeps two candidates: the nearest within kReach, and the nearest
// large one beyond it. The far one is returned only when there is no near one, however big it is.
space::SpaceObject* PickTargetInView(const CockpitManager& manager, const Cockpit& c) {
  foundation::ListHead* children = space::ChildrenOf(c.sectorSpace);
  if (c.ownShip == nullptr || c.ownShip->inst == nullptr || children == nullptr) return nullptr;
  const Vector3 from = ViewPoint(manager, c);
  // Ahead of the cockpit itself: a turned view does not turn the pick.
  const Matrix3 rotation = CockpitRotation(manager, c);
  space::SpaceObject* near = nullptr;
  space::SpaceObject* far = nullptr;
  int64_t nearD = 0, farD = 0;
  for (foundation::ListNode* n = children->head(); !foundation::ListHead::isEnd(n); n = n->next) {
    space::SpaceObject* o = space::ObjectOfNode(n);
    if (!PickableInView(manager, c, o)) continue;
    const Vector3 v = Into(rotation, Sub(o->inst->position, from));
    if (v.z < 0) continue;
    const int64_t d = Length(v);
    const int64_t lateral = int64_t{o->radius.value()} * 3 / 4;
    // An object counts if its centre is within about 10 degrees of straight ahead (at distance
    // 100000, v.z must reach 98478), or if the axis passes within three quarters of its radius on
    // both axes. The second test admits large, close objects whose centre lies well aside.
    const bool counts = v.z >= d * 64539 / 65536 ||
                        (std::llabs(int64_t{v.x}) <= lateral && std::llabs(int64_t{v.y}) <= lateral);
    if (!counts) continue;
    if (d < kReach) {
      if (near == nullptr || d < nearD) {
        near = o;
        nearD = d;
      }
    } else if (int64_t{o->radius.value()} * 20 >= d && (far == nullptr || d < farD)) {
      far = o;
      farD = d;
    }
  }
  return near != nullptr ? near : far;
}

// Looks in all directions, unlike the view pick. The search starts with kReach as the best
// distance and compares strictly, so an enemy exactly at the limit is not taken, and the first of
// two equally near ones wins.
space::SpaceObject* PickNearestEnemy(const CockpitManager& manager, const Cockpit& c) {
  foundation::ListHead* children = space::ChildrenOf(c.sectorSpace);
  if (c.ownShip == nullptr || c.ownShip->inst == nullptr || children == nullptr) return nullptr;
  const Vector3 from = ViewPoint(manager, c);
  space::SpaceObject* best = nullptr;
  int64_t bestD = kReach;
  for (foundation::ListNode* n = children->head(); !foundation::ListHead::isEnd(n); n = n->next) {
    space::SpaceObject* o = space::ObjectOfNode(n);
    // Only the basic test applies, so the ship kind and the nameless specials that the view pick
    // refuses can be chosen here if they are enemies.
    if (!Targetable(c, o) || !IsEnemy(c, o)) continue;
    const int64_t d = Length(Sub(o->inst->position, from));
    if (d < bestD) {
      best = o;
      bestD = d;
    }
  }
  return best;
}

void UpdateHudTargetInfo(CockpitManager& manager, Cockpit& c) {
  MarkerElement& k = c.markers;
  const int32_t now = GameTime(manager);
  if (k.bodiesOn == 0 || c.ownShip == nullptr || !InSector(c.ownShip) || c.scene == nullptr ||
      manager.env.b3d == nullptr) {
    HideRange(manager, c, 0, kMarkerSlots - 1);
    // Holding both clocks at the present makes the warning and landing sequences begin with their
    // first step when the markers return.
    k.warningStart = k.landingStart = now;
    return;
  }
  // The script may free what the cockpit refers to, even the cockpit.
  const int32_t id = c.id;
  const int32_t arg = c.ownShip->eventObject;
  const uint32_t hud = static_cast<uint32_t>(AskScript(manager, "GetHUDInfo", &arg, 1));
  // The id was copied beforehand so that `c` is not read until it is known to exist. After the
  // refresh the pointers are tested again, since they may have become null; the same sequence
  // follows each notice below.
  if (FindCockpit(&manager, id) != &c) return;
  RefreshCockpitRecords(manager, c);
  if (c.ownShip == nullptr || c.scene == nullptr) return;
  const int32_t dt = FrameMs(manager);

  // The tracking step.
  bool enemy = false;
  // The second pass runs only after a lost target, so the mode left by the script's answer to the
  // notice is handled in the same frame. The other branches end the loop at once.
  for (int pass = 0; pass < 2; ++pass) {
    const int32_t mode = c.trackingMode;
    if (mode == 1 || mode == 4) {
      // During a search this tells which search is running. A target picked in this pass is judged
      // by its own side from the next frame on.
      enemy = mode == 4;
      if (foundation::TimeDiff(now, c.trackingStart) >= kPickDelayMs) {
        space::SpaceObject* found =
            mode == 4 ? PickNearestEnemy(manager, c) : PickTargetInView(manager, c);
        if (found != nullptr) SetTracking(manager, c, 2, found);
      }
    } else if ((mode == 2 || mode == 3) && c.tracked == nullptr) {
      // The target went (it was destroyed): the search starts again.
      SetTracking(manager, c, 1, nullptr);
      const int32_t own = c.ownShip->id;
      Notify(manager, "NotifyTargetLost", &own, 1);
      if (FindCockpit(&manager, id) != &c) return;
      RefreshCockpitRecords(manager, c);
      if (c.ownShip == nullptr || c.scene == nullptr) return;
      continue;
    } else if (mode == 2 || mode == 3) {
      enemy = IsEnemy(c, c.tracked);
      if (mode == 2 && foundation::TimeDiff(now, c.trackingStart) >= kLockDelayMs) {
        SetTracking(manager, c, 3, c.tracked);
        if (FindCockpit(&manager, id) != &c) return;
        RefreshCockpitRecords(manager, c);
        if (c.ownShip == nullptr || c.scene == nullptr) return;
      }
    }
    break;
  }
  const int32_t mode = c.trackingMode;
  const Vector3 bore{0, 0, kDepth};

  // The spinner.
  if (mode != 0 && (c.viewMode & 1) != 0 && c.fieldOfView >= 0x2000) {
    TurnSpinner(k, mode, dt);
    Place(manager, c, kSpinner, enemy ? 10342 : 10341, bore, 555, Rolled(c, k.spinnerAngle));
  } else {
    Hide(manager, c, kSpinner);
    k.spinnerAngle = 0;
  }

  // Brackets round the target, and what depends on the lock's time.
  bool blinkOff = false;
  bool aimShown = false;
  if ((mode == 2 || mode == 3) && c.tracked != nullptr) {
    // Once the animation is over the start is moved to 2100 ms ago, so the time stays at a fixed
    // value past the last step and cannot grow without end in a long lock.
    int32_t t = foundation::TimeDiff(now, c.trackingStart);
    if (t >= 2000) {
      c.trackingStart = foundation::TimeAdd(-2100, now);
      t = 2100;
    }
    const b3d::B3DInst* inst = c.tracked->inst;
    const Vector3 p = inst != nullptr ? inst->cameraPosition : Vector3{};
    if (inst == nullptr || p.z <= 0) {
      HideRange(manager, c, kBracket1, kBracket2);
      Hide(manager, c, kPulse);
      k.pulse = 0;
    } else {
      int64_t f = 0;
      const Vector3 at = OnSight(p.x, p.y, p.z, &f);
      const Brackets b = BracketShape(t, p.z, c.tracked->radius.value());
      const int64_t size1 = b.size1 * f >> 16;
      Place(manager, c, kBracket1, enemy ? 10332 : 10331, at, size1, Rolled(c, b.turn1));
      Place(manager, c, kBracket2, enemy ? 10334 : 10333, at, b.size2 * f >> 16, Rolled(c, b.turn2));
      const bool hit = (c.tracked->flags2 & kTargetHit) != 0;
      // The pulse is 0 when ready, positive while running and -1 when done with the flag still
      // set, which gives one pulse per hit. It falls from 0x6666 in about 200 ms while the size
      // grows from 1.2 to 1.6 times the bracket.
      if (hit && k.pulse == 0) k.pulse = 0x6666;
      if (k.pulse > 0) {
        Place(manager, c, kPulse, 10332, at, size1 * (0x19999 - k.pulse) / 65536, Rolled(c, b.turn1));
        k.pulse -= static_cast<int32_t>(int64_t{dt} * 131072 / 1000);
        if (k.pulse <= 0) k.pulse = -1;
      } else if (!hit) {
        Hide(manager, c, kPulse);
        k.pulse = 0;
      } else {
        Hide(manager, c, kPulse);
      }
    }
    aimShown = AimMarkers(manager, c, hud, t, enemy, &blinkOff);
  } else {
    HideRange(manager, c, kBracket1, kPulse);
    HideRange(manager, c, kDot0, kDot0 + kDotCount - 1);
    k.rangeAngle = 0;
    k.pulse = 0;
  }
  if ((mode == 2 || mode == 3) && !aimShown) {
    HideRange(manager, c, kAim, kInRange);
    HideRange(manager, c, kDot0, kDot0 + kDotCount - 1);
    k.rangeAngle = 0;
  }

  // Must follow AimMarkers, which sets blinkOff, so that the dot beside the centre goes dark
  // together with the in-range marker.
  ViewMarkers(manager, c, hud, blinkOff, enemy);

  // The warning sequence.
  if ((hud & 8) != 0) {
    const int32_t t8 = foundation::TimeDiff(now, k.warningStart);
    const Vector3 at{0, -1249, kDepth};
    Place(manager, c, kWarn0, 10362, at, 166, c.viewMatrix);
    auto step = [&](int slot, int32_t body, int32_t size, int32_t from, int32_t to) {
      if (t8 >= from && t8 <= to) {
        Place(manager, c, slot, body, at, size, c.viewMatrix);
      } else {
        Hide(manager, c, slot);
      }
    };
    // The time windows are nested: larger bodies appear later and leave earlier. At 500 ms the
    // first three show, at 700 all four, at 1100 only the first two.
    step(kWarn0 + 1, 10363, 199, 200, 1199);
    step(kWarn0 + 2, 10364, 233, 400, 999);
    step(kWarn0 + 3, 10365, 266, 600, 799);
    if (t8 > 1199) k.warningStart = now;
  } else {
    HideRange(manager, c, kWarn0, kWarn0 + 3);
    k.warningStart = now;
  }

  // Landing too fast.
  space::SpaceObject* own = c.ownShip;
  const auto* ship = own->mainType == space::kMainShip ? dynamic_cast<const space::ShipExt*>(own->ext.get())
                                                       : nullptr;
  const int32_t maxSpeed = manager.env.space != nullptr ? space::SA_CalcMaxSpeed(*manager.env.space, own) : 0;
  // The limit is a quarter of the top speed but at least 8000: a top speed of 60000 gives 15000,
  // and without the space state 8000 applies.
  if (ship != nullptr && ship->courseType == kLandingCourse &&
      own->speed > std::max(8000, maxSpeed / 4)) {
    const int32_t t9 = foundation::TimeDiff(now, k.landingStart);
    const Vector3 at{0, 1041, kDepth};
    for (int i = 0; i < 3; ++i) {
      // The three bodies add up one by one each second and vanish together at 3000 ms. At 2500 all
      // are shown, at 3500 none, and past 3999 the cycle restarts.
      if (t9 >= 1000 * i && t9 < 3000) {
        Place(manager, c, kLand0 + i, 10389 + i, at, kSmallMarker, c.viewMatrix);
      } else {
        Hide(manager, c, kLand0 + i);
      }
    }
    if (t9 > 3999) k.landingStart = now;
  } else {
    HideRange(manager, c, kLand0, kLand0 + 2);
    k.landingStart = now;
  }

  OffScreenArrows(manager, c, enemy);
}

// Finds the nearest of up to five obstacles listed by the own ship and places four arrows that
// close in on the centre as the ship nears it. It works only in the inside view and while the
// element's flag is set; otherwise the arrows are hidden.
void UpdateGuideArrows(CockpitManager& manager, Cockpit& c) {
  GuideArrowElement& g = c.guideArrows;
  auto hideAll = [&] {
    for (HudSlot& s : g.slots) HideHudSlot(manager, s);
  };
  space::SpaceObject* own = c.ownShip;
  if (own == nullptr || own->mainType != space::kMainShip || !InSector(own) ||
      c.viewMode != kViewInside || own->inst == nullptr || c.scene == nullptr) {
    hideAll();
    return;
  }
  const auto* ship = dynamic_cast<const space::ShipExt*>(own->ext.get());
  const space::SpaceObject* nearest = nullptr;
  int64_t best = kNearObstacle;
  for (int i = 0; ship != nullptr && i < ship->obstacleCount && i < 5; ++i) {
    const space::SpaceObject* o = ship->obstacles[static_cast<size_t>(i)];
    if (o == nullptr || o->inst == nullptr) continue;
    // The distance is the largest axis difference less the obstacle's radius: differences of
    // 300000, 100000 and 50000 with radius 20000 give 280000, which is within the limit.
    const int64_t d =
        int64_t{foundation::ChebyshevDistance(own->inst->position, o->inst->position)} -
        o->radius.value();
    if (d < best) {
      best = d;
      nearest = o;
    }
  }
  if (g.flag == 0 || nearest == nullptr) {
    hideAll();
    return;
  }
  const int32_t reach = static_cast<int32_t>(
      std::min<int64_t>(int64_t{own->radius.value()} + nearest->radius.value() + 20'000, 0x7FFFFFFF));
  // The offset rises from 0 at zero distance to 1000 at `reach` and stays there. Radii of 5000 and
  // 15000 give a reach of 40000, so a distance of 10000 places the arrows at 250.
  const int32_t offset = LerpClamped(
      0, 0, reach, 1000, foundation::ChebyshevDistance(own->inst->position, nearest->inst->position));
  const Vector3 p = nearest->inst->cameraPosition;
  // The arrows go to the obstacle's side of the view; coordinates below 100, small positive ones
  // included, count as the negative side.
  const int32_t alongX = p.x < 100 ? -offset : offset;
  const int32_t alongY = p.y < 100 ? -offset : offset;
  const bool enemy = IsEnemy(c, nearest);
  // Two arrows keep x at -50 and 50 and slide vertically, two keep y at -62 and 62 and slide
  // sideways, each rolled by its own quarter turn.
  const struct {
    Vector3 at;
    int32_t roll;
  } arrows[kGuideArrows] = {{{-50, alongY, 1000}, 0xC000},
                            {{50, alongY, 1000}, 0x4000},
                            {{alongX, -62, 1000}, 0},
                            {{alongX, 62, 1000}, 0x8000}};
  for (int i = 0; i < kGuideArrows; ++i) {
    HudSlot& s = g.slots[static_cast<size_t>(i)];
    ShowHudSlotBody(manager, c.scene, s, 10);
    b3d::B3DInst* inst = HudSlotInst(manager, s);
    if (inst == nullptr) continue;
    // Unlike Place, this writes the position without the view matrix and sets no size.
    inst->position = arrows[i].at;
    foundation::MatrixFromAngles(inst->rotation, 0, 0, arrows[i].roll);
    inst->flags |= kLodFixed;
    inst->lod = enemy ? 0 : 1;
  }
}

// Switching off hides the slots at once; switching on only sets the flag, and the next
// UpdateHudTargetInfo shows them. The tracking mode and target are kept, but their step does not
// run while the bodies are off.
void SetTargetBodies(CockpitManager& manager, Cockpit& c, int32_t on) {
  c.markers.bodiesOn = on;
  if (on == 0) HideRange(manager, c, 0, kMarkerSlots - 1);
}

}  // namespace cockpit
