// The target page, the gauge page, the instrument notices to the game
// script and the sector's alert level.
//
// The gauge page's layout (page units of the 256 x 256 page 65; the ticker
// strip below it belongs to cockpit_ticker.cpp):
//   (0, 0)    time-warp icon 32 x 32, from the symbol sheet
//   (32, 32)  current missile 22 x 22, its count as two 11 x 10 digits at
//             (32, 54) and (43, 54)
//   (64, 0), (64, 16)    the turret's first and second laser, 20 x 14
//   (86, 0)   shield icon, (86, 16) missile alert, (86, 32) bay door
//   (0, 96)   the bars' background strip from page 47 (128 x 64)
//   (0, 96)   speed: bar rows 100..122, marks 3 x 31 at y 96
//   (0, 128)  laser bar, (64, 128) shield bar, (64, 142) hull bar, 12 high
// Icon cells on page 46 (20 x 14 unless said): lasers at (20k, 0), k 0 for
// none; shield steady (0, 30) and low (20, 30); missile alert steady
// (40, 30) and lit (60, 30); bay door open (0, 46), loaded (20, 46), empty
// (40, 46); missiles 22 x 22 at (22k, 64) and none at (0, 86); digits
// 11 x 10 at (11d, 108).

#include "cockpit/cockpit_gauges.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "b3d/textures/texture_page.h"
#include "cockpit/cockpit_hud.h"
#include "cockpit/cockpit_symbols.h"
#include "cockpit/cockpit_vectors.h"
#include "foundation/clock.h"
#include "space/motion/flight.h"
#include "space/objects/layout_queries.h"
#include "space/objects/object_queries.h"
#include "space/space_engine.h"
#include "space/combat/weapons.h"

namespace cockpit {
namespace {

using space::SpaceObject;

constexpr int32_t kGaugePage = 65;
constexpr int32_t kStripPage = 47;
// World units per displayed metre, for distances and speeds alike: both alarm ranges below are
// round figures in it, 10 km and 20 km.
constexpr int32_t kMetre = 222;
// Room for reverse flight at the left of the speed bar, 10 m/s in displayed terms. Adding it to a
// speed puts standstill to the right of the bar's edge.
constexpr int32_t kZeroMark = 2220;
constexpr int32_t kLandingCourse = 27;
constexpr uint32_t kEnemyText = 0xFF0101;
constexpr uint32_t kPlainText = 0x34628F;
constexpr uint32_t kChangingSpeed = 0xF5C301;
constexpr uint32_t kDockingGreen = 0x01AA55;
constexpr uint32_t kHullGreen = 0x015001;
constexpr uint32_t kSpeedRed = 0xFF0101;
constexpr uint32_t kTextStyle = 1;
constexpr int32_t kAlarmNearSound = 923;
constexpr int32_t kAlarmSound = 925;
constexpr int32_t kNearEnemy = 2'220'000;
constexpr int32_t kLeaveEnemy = 4'440'000;
constexpr int32_t kUntrackedShip = 65;
constexpr int32_t kNoTurboMs = 10'000;
constexpr uint32_t kSecondFlagNoSpeed = 0x10;

// May be null. The helpers below dereference the result unchecked, so both drawing entry points
// test it before calling any of them.
b3d::B3DEngine* Engine(const CockpitManager& m) { return m.env.b3d; }

// The script runs inside this call and may close the cockpit or change its ship or target. A
// caller that goes on using a cockpit after a notice must look it up again by id first.
void Notify(CockpitManager& m, const char* name, const int32_t* args = nullptr,
            int32_t count = 0) {
  if (m.env.callScript != nullptr) m.env.callScript(m.env.user, name, args, count);
  m.resultReady = 0;
  CockpitStillThere(m);
}

void Play(CockpitManager& m, int32_t id) {
  if (m.env.playSound != nullptr) m.env.playSound(m.env.user, id);
}

void Stop(CockpitManager& m, int32_t id) {
  if (m.env.stopSound != nullptr) m.env.stopSound(m.env.user, id);
}

// Without a clock the time stays 0, which holds every blink below in its first phase.
int32_t RealTime(const CockpitManager& m) {
  return m.env.clock != nullptr ? foundation::GetRealClock(*m.env.clock) : 0;
}

bool SceneEnabled(const Cockpit& c) {
  return c.scene != nullptr && (c.scene->flags & b3d::kSceneEnabled) != 0;
}

// Dereferences the space state, so callers check env.space beforehand.
int32_t Turret(const CockpitManager& m, const Cockpit& c) {
  return space::SA_GetTurretFromCockpit(*m.env.space, c.ownShip, c.cockpitNumber);
}

// The distance as the target page shows it: metres and kilometres, or the
// raw units with K and M when the unit display is switched on.
std::string DistanceText(int32_t d, bool raw) {
  char s[48];
  if (!raw) {
    const int32_t v = d / kMetre;
    if (v < 1000) {
      std::snprintf(s, sizeof s, "%d m", v);
    } else if (v < 10000) {
      // The two-digit padding keeps the fraction right: 1050 m gives 1 and 5, shown as 1.05km. All
      // steps truncate, so 1,000,000 units become 4504 m and read 4.50km.
      std::snprintf(s, sizeof s, "%d.%02dkm", v / 1000, (v % 1000) / 10);
    } else if (v < 100000) {
      std::snprintf(s, sizeof s, "%d.%dkm", v / 1000, (v % 1000) / 100);
    } else {
      std::snprintf(s, sizeof s, "%dkm", v / 1000);
    }
  } else if (d <= 1000) {
    std::snprintf(s, sizeof s, "%d", d);
  } else if (d <= 10000) {
    std::snprintf(s, sizeof s, "%1.3f K", d * 0.001);
  } else if (d < 100000) {
    std::snprintf(s, sizeof s, "%2.2f K", d * 0.001);
  } else if (d < 1000000) {
    std::snprintf(s, sizeof s, "%3.1f K", d * 0.001);
  } else if (d < 10000000) {
    std::snprintf(s, sizeof s, "%1.3f M", d * 0.000001);
  } else if (d < 100000000) {
    std::snprintf(s, sizeof s, "%3.1f M", d * 0.000001);
  } else {
    std::snprintf(s, sizeof s, "%d M", d / 1000000);
  }
  return s;
}

void Text(CockpitManager& m, int32_t page, const std::string& text, int32_t x, int32_t y,
          int32_t right, uint32_t colour) {
  b3d::B3D_TexDrawText(*Engine(m), page, text.c_str(), m.hudFont, x, y, right, colour, kTextStyle);
}

// Measures with the same font and style that Text draws with; otherwise centred and right-aligned
// figures would be off.
int32_t Width(CockpitManager& m, const std::string& text) {
  return b3d::B3D_TexTextWidth(*Engine(m), text.c_str(), m.hudFont, kTextStyle);
}

// Blanks one text row, x 65 to 117 and 12 high. Text doesn't erase what lies under it here, so
// each figure's row is cleared before the new one is drawn.
void Clear(CockpitManager& m, int32_t page, int32_t y) {
  b3d::B3D_TexRectFill(*Engine(m), page, 65, y, 53, 12, 0);
}

void Icon(CockpitManager& m, int32_t sourcePage, int32_t sx, int32_t sy, int32_t x, int32_t y,
          int32_t w, int32_t h) {
  b3d::B3D_TexBltBlockEx(*Engine(m), sourcePage, kGaugePage, sx, sy, x, y, w, h, -1, 1);
}

void Bar(CockpitManager& m, int32_t x0, int32_t x1, int32_t y, int32_t h, uint32_t colour) {
  // x1 is exclusive. Equal or reversed ends draw nothing, so a negative width can't reach the
  // fill.
  if (x1 > x0) b3d::B3D_TexRectFill(*Engine(m), kGaugePage, x0, y, x1 - x0, h, colour);
}

// part x 63 / whole; an empty bar when there is nothing to measure against.
int32_t Fill63(int64_t part, int64_t whole) {
  if (whole <= 0) return 0;
  // The 64-bit product can't overflow for the 32-bit levels passed in. 500 of 1000 gives 31; the
  // clamp holds negative levels at 0 and overfull ones at 63.
  return static_cast<int32_t>(std::clamp<int64_t>(part * 63 / whole, 0, 63));
}

// The laser-low and shield-low latches: a notice when the level falls
// below 10 %, again only after it has risen above 30 %.
void Latch(CockpitManager& m, int32_t* latch, int64_t level, int64_t whole, const char* notice) {
  // With nothing to measure against, the latch keeps its state.
  if (whole <= 0) return;
  // Whole-number form of the percentages: with a whole of 1000, level 99 sets the latch, 301
  // releases it, and 100 to 300 leave it as it is.
  if (level * 10 < whole) {
    if (*latch == 0) {
      *latch = 1;
      // The latch is set before the script runs, because the pointer leads into the cockpit, which
      // may be gone when the call returns.
      Notify(m, notice);
    }
  } else if (level * 10 > whole * 3) {
    *latch = 0;
  }
}

// Sums over one turret's lasers. A subtype of -1 means the place is empty, which LaserCell turns
// into the empty cell.
struct Lasers {
  int64_t total = 0, charge = 0;
  int32_t first = -1, second = -1;  // subtypes in the turret's first two places
};

// Walks the ship's direct children and keeps the lasers mounted in this cockpit's turret. The ship
// must not be null; DrawGauges also calls it only for containers.
Lasers TurretLasers(const CockpitManager& m, const Cockpit& c) {
  Lasers l;
  const space::SAState& state = *m.env.space;
  const SpaceObject* ship = c.ownShip;
  const int32_t turret = Turret(m, c);
  const int32_t firstPos = space::SA_GetTurretFirstLaserPos(state, ship, turret);
  foundation::ListHead* children = space::ChildrenOf(ship);
  if (children == nullptr) return l;
  for (foundation::ListNode* n = children->head(); !foundation::ListHead::isEnd(n); n = n->next) {
    const SpaceObject* o = space::ObjectOfNode(n);
    if (o->mainType != space::kMainLaser ||
        space::SA_IsLaserInTurret(state, o, ship, turret) == 0)
      continue;
    const space::TypeRecord* r = space::GetTypeRecord(state.types, o->mainType, o->subType);
    const auto* ext = space::ExtAs<space::LaserExt>(o);
    if (r == nullptr || ext == nullptr) continue;
    l.total += r->laser.energyMax;
    // Stored energy is a 16.16 fraction of the type's maximum, 0x10000 being full; adding 0x8000
    // rounds to nearest. Energy 0x8000 with a maximum of 1001 adds 501. Scaling by each type's
    // maximum makes a strong laser weigh more in the bar.
    l.charge += (int64_t{ext->energy} * r->laser.energyMax + 0x8000) >> 16;
    // Places are numbered consecutively from firstPos. Lasers in later places still count towards
    // the charge but get no icon.
    if (ext->position == firstPos) l.first = o->subType;
    if (ext->position == firstPos + 1) l.second = o->subType;
  }
  return l;
}

// Subtypes repeat over three pictures: 0 gives x 20, 4 gives 40, 5 gives 60.
int32_t LaserCell(int32_t subtype) { return subtype < 0 ? 0 : (subtype % 3 + 1) * 20; }

// Missile subtypes 0..7 share five icons; any other shows the no-missile
// icon rather than a cell read from beyond the table.
constexpr std::array<int32_t, 8> kMissileIcons = {0, 1, 2, 3, 4, 0, 3, 0};

void TimeWarpIcon(CockpitManager& m) {
  // The eleven icons are split over two rows of the sheet: 0 to 2 end the row at y 192 (x 160,
  // 192, 224), and 3 to 10 fill the row at y 224 from x 0. The clamp keeps other values inside
  // those cells.
  const int32_t k = std::clamp(m.timeWarp, 0, 10);
  const int32_t x = k < 3 ? 160 + 32 * k : 32 * (k - 3);
  const int32_t y = k < 3 ? 192 : 224;
  Icon(m, kSymbolSheet, x, y, 0, 0, 32, 32);
}

}  // namespace

std::string FormatTargetDistance(int32_t d, bool raw) { return DistanceText(d, raw); }

// Redraws the target's distance and speed and the own ship's wanted speed, and on the way detects
// the target entering or leaving laser range. Without a usable target its two rows are only
// blanked; the own ship's row is still drawn.
void DrawTargetPanel(CockpitManager& manager, Cockpit& c, int32_t page) {
  b3d::B3DEngine* e = Engine(manager);
  if (e == nullptr || manager.env.space == nullptr || !SceneEnabled(c)) return;
  if (!TexturePageExists(manager, page) || b3d::B3D_TexGetWidth(*e, page) <= 0) return;
  SpaceObject* own = c.ownShip;
  SpaceObject* target = c.tracked;
  const int32_t cockpitId = c.id;
  Cockpit* live = &c;
  if (own != nullptr && target != nullptr && own->inst != nullptr && target->inst != nullptr) {
    // In the inside view the distance runs from the cockpit's view position, otherwise from the
    // ship's own position.
    const foundation::Vector3 from =
        live->viewMode == kViewInside ? GetCockpitViewPos(manager, *live) : own->inst->position;
    const foundation::Vector3 to = Sub(target->inst->position, from);
    const int32_t d = space::SA_VecLength(to.x, to.y, to.z);
    const int32_t r = space::SA_IsTargetInTurretRange(*manager.env.space, own, target,
                                                      Turret(manager, *live), 0, nullptr);
    const bool enemy = space::SA_IsEnemyOf(own, target);
    const uint32_t colour = enemy ? kEnemyText : kPlainText;
    const bool told = enemy && live->trackingMode == 3;
    // Reacts to changes only. The state follows the range even when no notice is due, so switching
    // to tracking mode 3 with an enemy already in range sends nothing until the next change.
    if (r != 0 && live->inLaserRange == 0) {
      live->inLaserRange = 1;
      if (told) Notify(manager, "NotifyIntoLaserRange");
    } else if (r == 0 && live->inLaserRange != 0) {
      live->inLaserRange = 0;
      if (told) Notify(manager, "NotifyOutofLaserRange");
    }
    // A notice may have run the script. The pointers are compared before target is read again; if
    // anything changed, the measured distance no longer belongs to this cockpit and drawing stops.
    live = FindCockpit(&manager, cockpitId);
    if (live == nullptr || live->ownShip != own || live->tracked != target) return;
    Clear(manager, page, 50);
    const bool raw = manager.unitDisplay != 0;
    const std::string text = DistanceText(d, raw);
    // Metric text is centred in the 53-pixel field: a width of 31 starts at 76. Raw units stay
    // left-aligned.
    const int32_t x = raw ? 65 : 65 + (53 - Width(manager, text)) / 2;
    Text(manager, page, text, x, 50, 118, colour);
    Clear(manager, page, 2);
    if (target->mainType == space::kMainShip && (target->flags2 & kSecondFlagNoSpeed) == 0)
      Text(manager, page, std::to_string(target->speed / kMetre), 75, 2, 118, colour);
  } else {
    Clear(manager, page, 50);
    Clear(manager, page, 2);
  }
  // Cleared before the ship test, so a cockpit without a ship doesn't keep an old figure.
  Clear(manager, page, 38);
  if (own == nullptr) return;
  const std::string wanted = std::to_string(own->desiredSpeed / kMetre);
  // Right-aligned to end at x 108, which leaves the left of the row for the docking speed. The
  // colour differs until the actual speed reaches the wanted one.
  Text(manager, page, wanted, 108 - Width(manager, wanted), 38, 118,
       own->speed != own->desiredSpeed ? kChangingSpeed : kPlainText);
  const auto* ship = space::ExtAs<space::ShipExt>(own);
  if (ship != nullptr && ship->courseType == kLandingCourse)
    Text(manager, page,
         std::to_string(space::SA_CalcDockingSpeed(*manager.env.space, own) / kMetre), 67, 38, 118,
         kDockingGreen);
}

// Paints the page back to front: strip, bars and marks, then icons. Low-level notices go out
// between these steps, and after each one the function returns if the cockpit or its ship changed,
// leaving the remaining gauges as last drawn.
void DrawGauges(CockpitManager& manager, Cockpit& c) {
  b3d::B3DEngine* e = Engine(manager);
  if (e == nullptr || manager.env.space == nullptr || !SceneEnabled(c)) return;
  if (!TexturePageExists(manager, kGaugePage) || !TexturePageExists(manager, kIconPage)) return;
  const space::SAState& state = *manager.env.space;
  const int32_t now = GameTime(manager);
  const int32_t real = RealTime(manager);
  const int32_t cockpitId = c.id;
  SpaceObject* own = c.ownShip;
  // Covers rows 96 to 159 and so wipes all the old bars; they are drawn straight on top without
  // clearing.
  Icon(manager, kStripPage, 0, 0, 0, 96, 128, 64);

  if (own != nullptr) {
    // Speed, against what this ship can fly (its engine, its damage, the
    // sector), as the controls and the flight model limit it.
    const int32_t m = space::SA_CalcMaxSpeed(state, own);
    if (m > 0) {
      // Maps speed to pixels with standstill moved right by kZeroMark. For a maximum of 22200 the
      // scale is 24420: zero falls at x 11, a speed of 11100 at 69, full speed at 127.
      const int64_t scale = int64_t{m} + kZeroMark;
      auto at = [&](int64_t v, int32_t px) { return static_cast<int32_t>(v * px / scale); };
      const int32_t s = own->speed;
      const int32_t zero = at(kZeroMark, 127);
      if (s >= 0) {
        // A ship above its maximum is drawn as a full bar.
        Bar(manager, zero, at(int64_t{std::min(s, m)} + kZeroMark, 127), 100, 23, kPlainText);
      } else {
        // Reverse speed grows leftwards from zero and stops at the left edge once it passes
        // kZeroMark.
        Bar(manager, at(std::max<int64_t>(int64_t{s} + kZeroMark, 0), 127), zero, 100, 23,
            kPlainText);
      }
      // Scaled to 125 instead of 127, so that the 3-pixel mark for full speed takes columns 125 to
      // 127 and stays on the bar.
      b3d::B3D_TexRectFill(*e, kGaugePage, at(int64_t{own->desiredSpeed} + kZeroMark, 125), 96, 3,
                           31, kSpeedRed);
      const auto* ship = space::ExtAs<space::ShipExt>(own);
      const int32_t docking = space::SA_CalcDockingSpeed(state, own);
      if (ship != nullptr && ship->courseType == kLandingCourse && docking < m) {
        // Blinks, half a second hidden and half shown, while the wanted speed is at or above the
        // docking speed; below it the mark is steady.
        const bool off = own->desiredSpeed >= docking && real % 1000 < 500;
        if (!off)
          b3d::B3D_TexRectFill(*e, kGaugePage, at(int64_t{docking} + kZeroMark, 125), 96, 3, 31,
                               kDockingGreen);
      }
    }
    // Lasers.
    if (space::SA_IsContainer(own)) {
      const Lasers l = TurretLasers(manager, c);
      Bar(manager, 0, Fill63(l.charge, l.total), 128, 12, kChangingSpeed);
      Icon(manager, kIconPage, LaserCell(l.first), 0, 64, 0, 20, 14);
      Icon(manager, kIconPage, LaserCell(l.second), 0, 64, 16, 20, 14);
      Latch(manager, &c.laserLow, l.charge, l.total, "NotifyLaserLow");
      // The address is compared first, so c is read only when the cockpit still exists.
      if (FindCockpit(&manager, cockpitId) != &c || c.ownShip != own) return;
    }
    // Shields and hull.
    const int32_t shield = space::SA_CalcShield(state, own);
    const int32_t maxShield = space::SA_CalcMaxShield(state, own);
    const int32_t maxHull = space::SA_CalcMaxHull(state, own);
    Bar(manager, 64, 64 + Fill63(shield, maxShield), 128, 12, kPlainText);
    // The extra pixel keeps a sliver visible when the hull rounds down to nothing; a full hull
    // ends at x 128.
    if (maxHull > 0) Bar(manager, 64, 64 + Fill63(own->hull, maxHull) + 1, 142, 12, kHullGreen);
    // The icon has no latch: it stops blinking as soon as the shield is back at 10 %, while the
    // notice waits for the higher mark.
    const bool low = maxShield > 0 && int64_t{shield} * 10 < maxShield;
    Icon(manager, kIconPage, low && (real % 1000) >= 500 ? 20 : 0, 30, 86, 0, 20, 14);
    Latch(manager, &c.shieldLow, shield, maxShield, "NotifyShieldLow");
    if (FindCockpit(&manager, cockpitId) != &c || c.ownShip != own) return;
    // Flying over speed without shields.
    if (maxShield == 0 && own->speed > m) {
      if (c.overSpeedStart == 0) {
        // Zero means the timer is not running, so a start at game time 0 is stored as 1.
        c.overSpeedStart = now != 0 ? now : 1;
        Notify(manager, "NotifyNoTurboShield");
        Play(manager, kAlarmSound);
      } else if (foundation::TimeDiffSigned(now, c.overSpeedStart) > kNoTurboMs) {
        // The start time stays set, so this is sent at each draw past the limit until the speed
        // drops or the ship has a shield.
        Notify(manager, "DieNoTurboShield");
      }
      if (FindCockpit(&manager, cockpitId) != &c) return;
    } else {
      c.overSpeedStart = 0;
    }
  }
  // Missile alert and bay door.
  const bool alarm = (manager.hudFlags & kHudMissileAlert) != 0;
  Icon(manager, kIconPage, alarm && (real % 600) < 300 ? 60 : 40, 30, 86, 16, 20, 14);
  const BayDoor& door = TheBayDoor();
  // Status 1 takes precedence over the other two cells.
  Icon(manager, kIconPage, door.status == 1 ? 0 : door.c > 0 ? 20 : 40, 46, 86, 32, 20, 14);
  // Read afresh from the cockpit, as a notice above may have removed the ship.
  if (c.ownShip == nullptr) return;
  TimeWarpIcon(manager);
  const int32_t sub = c.missileSubtype;
  if (sub >= 0 && sub < static_cast<int32_t>(kMissileIcons.size())) {
    Icon(manager, kIconPage, kMissileIcons[static_cast<size_t>(sub)] * 22, 64, 32, 32, 22, 22);
  } else {
    Icon(manager, kIconPage, 0, 86, 32, 32, 22, 22);
  }
  // Two digit cells hold at most 99. A count of 37 copies the cells at x 33 and 77.
  const int32_t count = std::clamp(c.missileValue, 0, 99);
  Icon(manager, kIconPage, 11 * (count / 10), 108, 32, 54, 11, 10);
  Icon(manager, kIconPage, 11 * (count % 10), 108, 43, 54, 11, 10);
}

// Level 1 is an enemy nearby, level 2 a hostile missile aimed at the player. The scan result is
// merged with any pending level, then compared with the current one; only a change switches sounds
// or tells the script.
void UpdateAlertLevel(CockpitManager& manager) {
  space::SAState* state = manager.env.space;
  SpaceObject* p = state != nullptr ? state->playerObject : nullptr;
  int32_t level = 0;
  const SpaceObject* sector = p != nullptr ? p->container : nullptr;
  if (sector != nullptr && sector->mainType == space::kMainSector && sector->subType != 4 &&
      p->inst != nullptr) {
    // Two ranges keep the alarm from flickering at the border: an enemy at 15 km doesn't start it
    // but keeps a running one going.
    const int32_t reach = manager.alertLevel != 0 ? kLeaveEnemy : kNearEnemy;
    foundation::ListHead* children = space::ChildrenOf(sector);
    for (foundation::ListNode* n = children != nullptr ? children->head() : nullptr;
         n != nullptr && !foundation::ListHead::isEnd(n); n = n->next) {
      const SpaceObject* o = space::ObjectOfNode(n);
      if (o == p || o->inst == nullptr || !space::SA_IsEnemyOf(p, o)) continue;
      if (o->mainType == space::kMainShip && o->subType == kUntrackedShip) continue;
      if (const auto* missile = space::ExtAs<space::MissileExt>(o);
          o->mainType == space::kMainMissile && missile != nullptr && missile->target == p) {
        // Tested before the distance, so such a missile counts from anywhere in the sector.
        // Nothing ranks higher, so the scan ends; after level 1 it goes on, since a missile may
        // still follow.
        level = 2;
        break;
      }
      const space::Vec3 a = space::SA_ObjectPos(o), b = space::SA_ObjectPos(p);
      if (space::SA_MaxAxisDistance(a, b) <= reach) level = 1;
    }
  }
  // A level already pending can raise the result but not lower it.
  manager.pendingAlertLevel = std::max(manager.pendingAlertLevel, level);
  const int32_t to = manager.pendingAlertLevel, from = manager.alertLevel;
  if (to != from) {
    const int32_t one = 1, zero = 0;
    if (to == 2) {
      // Moving between levels 1 and 2 only swaps the sound. The script hears of an alert when it
      // begins from 0 and when it ends.
      if (from == 1) {
        Stop(manager, kAlarmNearSound);
      } else {
        Notify(manager, "NotifyAlert", &one, 1);
      }
      Play(manager, kAlarmSound);
    } else if (to == 1) {
      if (from == 2) {
        Stop(manager, kAlarmSound);
      } else {
        Notify(manager, "NotifyAlert", &one, 1);
      }
      Play(manager, kAlarmNearSound);
    } else {
      // Here the old level is 1 or 2, and each has its own sound to stop.
      Stop(manager, from == 1 ? kAlarmNearSound : kAlarmSound);
      Notify(manager, "NotifyAlert", &zero, 1);
    }
    manager.alertLevel = to;
  }
  // A pending level counts for one pass; to hold the alert it must be raised again before the
  // next.
  manager.pendingAlertLevel = 0;
}

// Handles a single missile and ignores any not aimed at the player. It sets the flag that makes
// DrawGauges blink the missile icon, and leaves the alert level and its sounds to
// UpdateAlertLevel.
void RaiseMissileAlert(CockpitManager& manager, SpaceObject* missile) {
  space::SAState* state = manager.env.space;
  if (state == nullptr || state->playerObject == nullptr || missile == nullptr ||
      missile->mainType != space::kMainMissile)
    return;
  // The launch sound is the firing code's: it has played already.
  const auto* m = space::ExtAs<space::MissileExt>(missile);
  if (m != nullptr && m->target == state->playerObject) {
    manager.hudFlags |= kHudMissileAlert;
    Notify(manager, "NotifyMissileAlert");
  }
}

}  // namespace cockpit
