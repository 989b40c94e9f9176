// The radar and the scanner: the navigation map's top-down picture of the
// whole sector, and the tilted plot around the own ship that zooms itself
// to the nearest objects, hides what lies in nebulae and makes what it sees
// known.

#include "cockpit/cockpit_radar.h"

#include <algorithm>
#include <array>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "b3d/textures/texture_page.h"
#include "cockpit/cockpit_hud.h"
#include "cockpit/cockpit_symbols.h"
#include "cockpit/cockpit_vectors.h"
#include "foundation/clock.h"
#include "foundation/scratch_list.h"
#include "space/objects/object_queries.h"
#include "space/space_engine.h"
#include "space/record/type_tables.h"

namespace cockpit {
namespace {

using foundation::Vector3;
using space::SpaceObject;

// Paints two plots onto texture pages: one centred on the sector's origin with a fixed range, one
// centred on the own ship with a range that changes from frame to frame. Both lay down background
// and rings first, then hand every accepted object to the shared symbol drawing. The scanner may
// run object scripts on the way, so it carries ids rather than pointers and looks cockpit and
// objects up again after such calls. Distances gathered while plotting then choose a target range,
// and the current range moves toward it for the next frame.
constexpr int32_t kRadarBackground = 158;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr int32_t kOne = 0x10000;
constexpr int32_t kRingFloor = 0xCCC;  // rings closer than 0.05 of the range are not drawn
constexpr int32_t kFarthest = 22'200'000;
constexpr int kNearestKept = 20;
constexpr int kMaxNebulae = 51;
constexpr uint32_t kObjectUnknown = 0x8;
constexpr uint32_t kSecondFlagShown = 0x10;
constexpr int32_t kAlwaysShownRace = 10;
// While a new target blinks, each period lasts kBlinkMs and the symbol is highlighted for its
// first kBlinkLitMs.
constexpr int32_t kBlinkMs = 1000;
constexpr int32_t kBlinkLitMs = 400;

struct Ring {
  int32_t radius;
  uint32_t colour;
};
constexpr std::array<Ring, 5> kGreyRings = {{
    {2'220, 0xBBBBBB},
    {22'200, 0x999999},
    {222'000, 0x777777},
    {2'220'000, 0x555555},
    {22'200'000, 0x333333},
}};
constexpr std::array<Ring, 2> kScannerRings = {{{30'000, kWhite}, {200'000, 0xFF8888}}};

// Multiplies by a 16.16 factor, rounding halves upward: Mul16(0x8000, 63) is 32, while
// Mul16(-0x8000, 63) is -31. The product is formed in 64 bits and saturated afterwards, so large
// inputs do not wrap.
int32_t Mul16(int64_t a, int64_t b) { return space::Sat32((a * b + 0x8000) >> 16); }
// a / b as 16.16, saturated.
int32_t Div16(int64_t a, int64_t b) { return b == 0 ? 0 : space::Sat32(a * kOne / b); }

b3d::B3DEngine* Engine(const CockpitManager& m) { return m.env.b3d; }

// An object held by anything other than a sector fails here, and both plots then stop after the
// rings and centre mark.
bool InSector(const SpaceObject* o) {
  return o != nullptr && o->container != nullptr && o->container->mainType == space::kMainSector;
}

// The ids of the sector's objects now, into `ids`: script calls in the
// passes below may free any of them.
void SectorObjectIds(const SpaceObject* sector, std::vector<int32_t>& ids) {
  foundation::ListHead* children = space::ChildrenOf(sector);
  if (children == nullptr) return;
  for (foundation::ListNode* n = children->head(); !foundation::ListHead::isEnd(n); n = n->next)
    ids.push_back(space::ObjectOfNode(n)->id);
}

// Finding the id is not enough: the object may still exist but have moved into another container,
// so that is compared as well.
SpaceObject* StillIn(const CockpitManager& m, int32_t id, const SpaceObject* sector) {
  SpaceObject* o = space::SA_GetObjectByID(*m.env.space, id);
  return o != nullptr && o->container == sector ? o : nullptr;
}

void Dot(b3d::B3DEngine& e, int32_t page, int64_t x, int64_t y, uint32_t colour) {
  b3d::B3D_TexSetPixel(e, page, space::Sat32(x), space::Sat32(y), colour);
  b3d::B3D_TexSetPixel(e, page, space::Sat32(x + 1), space::Sat32(y), colour);
}

// The rings by ascending radius up to the first at `stop` of the range.
void Rings(b3d::B3DEngine& e, int32_t page, int32_t w, int32_t h, int64_t range,
           const Ring* rings, size_t count, int32_t stop) {
  // The table must ascend, because the first ring at or past `stop` ends the loop. With range
  // 200,000 and stop 2.0, radius 2,220 gives 727 and is skipped, 22,200 and 222,000 are drawn, and
  // 2,220,000 ends it. A range of zero or less gives the largest ratio, so nothing is drawn.
  for (size_t i = 0; i < count; ++i) {
    const int64_t ratio = range > 0 ? int64_t{rings[i].radius} * kOne / range : INT32_MAX;
    if (ratio >= stop) break;
    if (ratio > kRingFloor) DrawTexCircle(e, page, w, h, static_cast<int32_t>(ratio), rings[i].colour);
  }
}

bool IsShipDockOrFactory(const SpaceObject* o) {
  return o->mainType == space::kMainShip || o->mainType == space::kMainDock ||
         o->mainType == space::kMainFactory;
}

int32_t EnemyOfWord(const SpaceObject* o) {
  if (const auto* s = space::ExtAs<space::ShipExt>(o)) return s->enemyOf;
  if (const auto* s = space::ExtAs<space::StationExt>(o)) return s->enemyOf;
  return 0;
}

bool OutsideKnownKinds(int32_t main) { return main == space::kMainCamera || main < 4 || main > 20; }

// The order of tests matters: a marked ship is never an enemy here, even with the guided missile
// flag set. That flag makes both ships and missiles enemies, before relations are asked.
bool ScannerEnemy(const SpaceObject* own, const SpaceObject* o) {
  const int32_t main = o->mainType;
  if (IsMarkedShip(o)) return false;
  if ((main == space::kMainShip || main == space::kMainMissile) &&
      (o->flags & space::kObjectGuidedMissile) != 0)
    return true;
  if (main == space::kMainDock || main == space::kMainFactory || main == space::kMainShip)
    return space::SA_IsEnemyOf(own, o);
  if (OutsideKnownKinds(main)) {
    // Either direction can make these kinds hostile: the object's relation to the own ship, or the
    // own ship's relation to it. The second counts only when the own object is a ship, dock or
    // factory with a nonzero enemyOf.
    if (space::SA_GetRaceRelation(o, own) < 0) return true;
    return IsShipDockOrFactory(own) && EnemyOfWord(own) != 0 &&
           space::SA_GetRaceRelation(own, o) < 0;
  }
  return false;
}

bool GuidedMissile(const SpaceObject* o) {
  return o->mainType == space::kMainMissile && (o->flags & space::kObjectGuidedMissile) != 0;
}

// Unlike ScannerEnemy, this makes no exception for marked ships and honours the guided flag on
// missiles only. The own ship is excluded so that it is never tested against itself.
bool RadarEnemy(const SpaceObject* own, const SpaceObject* o) {
  const int32_t main = o->mainType;
  if (GuidedMissile(o)) return true;
  const bool counted = main == space::kMainDock || main == space::kMainFactory ||
                       (main == space::kMainShip && o != own) || OutsideKnownKinds(main);
  return counted && space::SA_IsEnemyOf(own, o);
}

// Planets, lasers, shields, unguided missiles, wares and asteroids.
bool NeutralKind(const SpaceObject* o) {
  const int32_t main = o->mainType;
  if (main == space::kMainMissile) return !GuidedMissile(o);
  return main == space::kMainPlanet || main == space::kMainLaser || main == space::kMainShield ||
         (main >= 11 && main <= space::kMainAsteroid);
}

constexpr uint32_t kYellow = 0xFFFF00;
// `tracked` is the brighter variant, used for the object currently selected.
struct ColourPair {
  uint32_t normal, tracked;
};
constexpr ColourPair kFriendColours = {0x33AA55, 0x44FF99};
constexpr ColourPair kEnemyColours = {0xAA3333, 0xFF4444};
constexpr ColourPair kNeutralColours = {0x3333AA, 0x4444FF};
constexpr ColourPair kSignColours = {kYellow, kWhite};
constexpr uint32_t kGuidedMissileColour = 0xFF44FF;
constexpr int32_t kSpecialEnemy = 2, kSpecialFriend = 1;

// Asks the object's script function `name`; 0 when it has none.
int32_t AskObject(CockpitManager& m, int32_t scriptObject, const char* name, const int32_t* args,
                  int32_t count) {
  // Cleared before the call so that an earlier result cannot pass for this answer, and again after
  // reading it. The script may remove objects or the cockpit, so callers must look up their
  // pointers again afterwards.
  m.resultReady = 0;
  if (m.env.callScriptOn == nullptr) return 0;
  m.env.callScriptOn(m.env.user, scriptObject, name, args, count);
  const int32_t answer = m.resultReady != 0 ? script::GetValueInt(&m.result) : 0;
  m.resultReady = 0;
  CockpitStillThere(m);
  return answer;
}

// A copy of what the hiding test needs, so the test still works if a script frees the nebula
// object meanwhile.
struct Nebula {
  Vector3 at;
  int32_t radius;
};

}  // namespace

bool IsMarkedShip(const SpaceObject* o) {
  const auto* ship = o != nullptr && o->mainType == space::kMainShip
                         ? space::ExtAs<space::ShipExt>(o)
                         : nullptr;
  return ship != nullptr && ship->markerWord != 0;
}

// Earlier tests win: a marked ship is yellow even when it is the own ship, and guided missiles
// keep one colour whether tracked or not. Without an own ship, whatever reaches the last line gets
// the friend colours.
uint32_t RadarColour(const SpaceObject* own, const SpaceObject* o, bool tracked) {
  if (o == nullptr) return kWhite;
  if (IsMarkedShip(o)) return kYellow;
  if (o == own) return kWhite;
  if (GuidedMissile(o)) return kGuidedMissileColour;
  auto pick = [tracked](ColourPair p) { return tracked ? p.tracked : p.normal; };
  if (o->mainType == space::kMainGate) return pick(kSignColours);
  if (o->mainType == space::kMainSpecial) {
    const auto* kind = space::ExtAs<space::WordExt>(o);
    const int32_t word = kind != nullptr ? kind->word : 0;
    if (word == kSpecialEnemy) return pick(kEnemyColours);
    if (word == kSpecialFriend) return pick(kFriendColours);
    return pick(kSignColours);
  }
  if (NeutralKind(o)) return pick(kNeutralColours);
  return pick(own != nullptr && RadarEnemy(own, o) ? kEnemyColours : kFriendColours);
}

// Plots an ellipse as up to 16 dots: four on the axes, four diagonal and eight between. `ratio` is
// 16.16 and scales the full width but half the height, so w = h = 200 with ratio 0x8000 gives
// radii of 100 and 50.
void DrawTexCircle(b3d::B3DEngine& e, int32_t page, int32_t w, int32_t h, int32_t ratio,
                   uint32_t colour) {
  const int64_t cx = w / 2, cy = h / 2;
  const int64_t rx = (int64_t{w} * ratio + 0x8000) >> 16;
  const int64_t ry = (int64_t{h} * ratio + 0x10000) >> 17;
  auto part = [](int64_t r, int32_t f) { return (r * f + 0x8000) >> 16; };
  Dot(e, page, cx + rx, cy, colour);
  Dot(e, page, cx - rx, cy, colour);
  Dot(e, page, cx, cy + ry, colour);
  Dot(e, page, cx, cy - ry, colour);
  // 46340 is 0.7071 in 16.16, the sine and cosine of 45 degrees. Offsets of at most two pixels on
  // both axes are skipped, since those dots would crowd around the centre.
  const int64_t dx = part(rx, 46340), dy = part(ry, 46340);
  if (dx > 2 || dy > 2) {
    for (int64_t sx : {-1, 1})
      for (int64_t sy : {-1, 1}) Dot(e, page, cx + sx * dx, cy + sy * dy, colour);
  }
  // 60548 and 25080 are 0.9239 and 0.3827, the cosine and sine of 22.5 degrees, which fill the
  // gaps between the axis and diagonal dots.
  const int64_t bigX = part(rx, 60548), bigY = part(ry, 60548);
  const int64_t smallX = part(rx, 25080), smallY = part(ry, 25080);
  if (smallX > 2 || smallY > 2) {
    for (int64_t sx : {-1, 1})
      for (int64_t sy : {-1, 1}) {
        Dot(e, page, cx + sx * bigX, cy + sy * smallY, colour);
        Dot(e, page, cx + sx * smallX, cy + sy * bigY, colour);
      }
  }
}

void DrawRadar(CockpitManager& manager, Cockpit& c, int32_t page) {
  b3d::B3DEngine* e = Engine(manager);
  if (e == nullptr || page == 0) return;
  const int32_t width = b3d::B3D_TexGetWidth(*e, page), height = b3d::B3D_TexGetHeight(*e, page);
  if (width <= 0 || height <= 0) return;
  // From here w and h are the last pixel indices, not the sizes.
  const int32_t w = width - 1, h = height - 1;
  b3d::B3D_TexBltScaled(*e, page, kRadarBackground, 0, 0, 127, 127, 0, 0, 255, 255);
  Rings(*e, page, w, h, kRadarRange, kGreyRings.data(), kGreyRings.size(), kOne);
  b3d::B3D_TexSetPixel(*e, page, w / 2, h / 2, kWhite);
  b3d::B3D_TexSetPixel(*e, page, w / 2 + 1, h / 2, kWhite);
  SpaceObject* own = c.ownShip;
  if (!InSector(own) || own->inst == nullptr || manager.env.space == nullptr) return;
  const SpaceObject* sector = own->container;
  const Cockpit* live = &c;
  // The symbols call no script, so nothing can free an object or the
  // cockpit while the list is walked: no ids to look up again.
  foundation::ListHead* children = space::ChildrenOf(sector);
  if (children == nullptr) return;
  for (foundation::ListNode* n = children->head(); !foundation::ListHead::isEnd(n); n = n->next) {
    SpaceObject* o = space::ObjectOfNode(n);
    if ((o->flags & 0x1) != 0) continue;
    const space::Vec3 p = space::SA_ObjectPos(o);
    // Widened before std::abs because the most negative 32-bit value has no positive counterpart.
    // The strict limit also keeps both fractions below 1.0, so positions stay within the half
    // width and half height.
    if (std::abs(int64_t{p[0]}) >= kRadarRange || std::abs(int64_t{p[2]}) >= kRadarRange) continue;
    // Positions are not taken relative to the own ship, so the page centre is the sector origin.
    // With w = 255 and x at half the range, this is 127 + 64 = 191. Depth is subtracted below, so
    // larger z lands on a smaller row number.
    const int32_t px = w / 2 + Mul16(Div16(p[0], kRadarRange), w / 2);
    const int32_t py = h / 2 - Mul16(Div16(p[2], kRadarRange), h / 2);
    if (o == own) {
      DrawObjectArrow(manager, RadarColour(own, o, o == live->tracked), o, page, px, py, 0);
    } else {
      DrawObjectSymbolOf(manager, o, page, px, 0, py, RadarEnemy(own, o), o == live->tracked,
                         false);
    }
  }
}

void DrawScanner(CockpitManager& manager, Cockpit& cockpit, int32_t page) {
  b3d::B3DEngine* e = Engine(manager);
  if (e == nullptr || manager.env.space == nullptr) return;
  const int32_t width = b3d::B3D_TexGetWidth(*e, page), height = b3d::B3D_TexGetHeight(*e, page);
  if (width <= 0 || height <= 0 || cockpit.radarRange == 0) return;
  // The id outlives the pointer: each script call below may delete the cockpit, and FindCockpit
  // then returns null.
  const int32_t cockpitId = cockpit.id;
  Cockpit* c = &cockpit;
  int32_t reach = 0;
  if (c->ownShip != nullptr && c->ownShip->eventObject != 0) {
    reach = AskObject(manager, c->ownShip->eventObject, "GetScannerRange", nullptr, 0);
    c = FindCockpit(&manager, cockpitId);
    if (c == nullptr) return;
  }
  const int32_t w = width - 1, h = height - 1;
  // Read after the script call and kept for the whole frame, so background, rings and symbols
  // share one scale. It is nonzero on entry, as it divides below.
  const int64_t range = c->radarRange;
  if (int64_t{reach} <= 2 * range) {
    b3d::B3D_TexRectFill(*e, page, 0, 0, width, height, 0x111111);
    // The disc uses the same horizontal scale as the symbols: with w = 200, range 30,000 and reach
    // 15,000 its radius is 50, just where an object 15,000 to the side is plotted.
    const int32_t radius = space::Sat32(int64_t{reach} * (w / 2) / range);
    b3d::B3D_TexCircleFill(*e, page, w / 2, h / 2, radius, 0x8000, 0x010101);
    b3d::B3D_TexBltBlockEx(*e, kRadarBackground, page, 0, 0, 0, 0, w + 1, h + 1, 1, 1);
  } else {
    b3d::B3D_TexBltBlockEx(*e, kRadarBackground, page, 0, 0, 0, 0, w + 1, h + 1, -1, 1);
  }
  Rings(*e, page, w, h, range, kGreyRings.data(), kGreyRings.size(), 2 * kOne);
  Rings(*e, page, w, h, range, kScannerRings.data(), kScannerRings.size(), 2 * kOne);
  b3d::B3D_TexSetPixel(*e, page, w / 2, h / 2, kWhite);

  SpaceObject* own = c->ownShip;
  if (!InSector(own) || own->inst == nullptr) return;
  const int32_t now = GameTime(manager);
  // A new target starts three blinks of one second each. Losing the target only updates the
  // remembered pointer.
  if (c->tracked != c->scannerLastSeen) {
    c->scannerLastSeen = c->tracked;
    if (c->tracked != nullptr) {
      c->scannerBlinks = 3;
      c->scannerNextBlink = foundation::TimeAdd(kBlinkMs, now);
    }
  }
  // A long frame (time warp) passes several blink times at once; the
  // blinks still end on time. At most half the clock's circle of them can
  // be behind, so this ends even for a saved game's odd counter.
  while (c->scannerBlinks != 0 && foundation::TimeDiffSigned(now, c->scannerNextBlink) >= 0) {
    c->scannerNextBlink = foundation::TimeAdd(kBlinkMs, c->scannerNextBlink);
    --c->scannerBlinks;
  }

  const SpaceObject* sector = own->container;
  const Vector3 ownPos = {own->inst->position.x, own->inst->position.y, own->inst->position.z};
  // Borrows the manager's list to avoid a fresh allocation; `ids` refers into it, so idList must
  // stay in scope through both passes.
  foundation::ScratchList<int32_t> idList(manager.objectIds);
  std::vector<int32_t>& ids = *idList;
  SectorObjectIds(sector, ids);
  // Only the first nebulaCount entries are filled. The nebulae are collected in a pass of their
  // own because an object may precede the nebula that hides it in the sector's list.
  std::array<Nebula, kMaxNebulae> nebulaList;
  size_t nebulaCount = 0;
  for (int32_t id : ids) {
    if (nebulaCount >= kMaxNebulae) break;
    const SpaceObject* o = StillIn(manager, id, sector);
    if (o == nullptr || o->mainType != space::kMainNebula || o->inst == nullptr) continue;
    const space::TypeRecord* t =
        space::GetTypeRecord(manager.env.space->types, o->mainType, o->subType);
    if (t == nullptr || t->nebula.outerRange <= 0 || t->nebula.innerRange <= 0) continue;
    const Vector3 at = o->inst->position;
    // A nebula farther away than its outer range plus the scanner's reach cannot cover anything
    // within reach, so it need not be kept.
    if (int64_t{space::SA_MaxAxisDistance({at.x, at.y, at.z}, {ownPos.x, ownPos.y, ownPos.z})} <
        int64_t{t->nebula.outerRange} + reach)
      nebulaList[nebulaCount++] = {at, t->nebula.outerRange};
  }

  // Ascending distances, of which the first `kept` are valid.
  std::array<int32_t, kNearestKept> nearest{};
  int kept = 0, listed = 0;
  for (int32_t id : ids) {
    c = FindCockpit(&manager, cockpitId);
    if (c == nullptr || c->ownShip != own) return;
    SpaceObject* o = StillIn(manager, id, sector);
    if (o == nullptr || o == own || (o->flags & 0x11) != 0 || o->inst == nullptr) continue;
    const Vector3 rel = Sub(o->inst->position, own->inst->position);
    int32_t d = space::SA_VecLength(rel.x, rel.y, rel.z);
    // These objects skip the reach limit, the nebula test and the SetKnown step. The flags2 bit
    // counts only once the object is no longer unknown.
    const bool alwaysShown = o->group == kAlwaysShownRace ||
                             ((o->flags2 & kSecondFlagShown) != 0 && (o->flags & kObjectUnknown) == 0);
    if (!alwaysShown) {
      if (d > reach) continue;
      bool hidden = false;
      for (size_t k = 0; k < nebulaCount; ++k) {
        const Nebula& n = nebulaList[k];
        const Vector3 to = Sub(o->inst->position, n.at);
        if (space::SA_VecLength(to.x, to.y, to.z) < n.radius) hidden = true;
      }
      if (hidden) continue;
      // First sight of an unknown object: its script is told, or the flag is cleared directly when
      // it has no script object. After the script, the cockpit, own ship and object are all
      // checked again before use.
      if ((o->flags & kObjectUnknown) != 0) {
        if (o->eventObject != 0) {
          const int32_t known = 1;
          AskObject(manager, o->eventObject, "SetKnown", &known, 1);
          c = FindCockpit(&manager, cockpitId);
          if (c == nullptr || c->ownShip != own) return;
          o = StillIn(manager, id, sector);
          if (o == nullptr) continue;
        } else {
          o->flags &= ~kObjectUnknown;
        }
      }
    }
    // In the own-ship view the offset is turned into the ship's axes; otherwise the object's
    // stored camera position is used.
    const Vector3 uvw = (c->viewMode & kCockpitOwnShip) != 0 ? Into(own->inst->rotation, rel)
                                                              : o->inst->cameraPosition;
    if (d < 0 || d > kFarthest) d = kFarthest;
    // Insertion into the sorted list: 200 into {100, 300, 500} shifts the larger two and gives
    // {100, 200, 300, 500}. When full, the farthest entry drops out. This comes before the plot
    // limits below, so objects outside the plot can still make the range grow.
    if (kept < kNearestKept || d < nearest[kept - 1]) {
      int i = kept < kNearestKept ? kept++ : kNearestKept - 1;
      for (; i > 0 && nearest[i - 1] > d; --i) nearest[i] = nearest[i - 1];
      nearest[i] = d;
      // Counts insertions, so it can exceed kNearestKept.
      ++listed;
    }
    int32_t x = 0, z = 0, height16 = 0;
    const int64_t u = uvw.x, v = uvw.y, wz = uvw.z;
    // The limits are 0.85 of each axis, the depth axis spanning twice the range. 55705 is 0.85 in
    // 16.16, and depth is halved to match that axis. Height equals z, so the symbol sits on its
    // base point.
    if (o->mainType == space::kMainGate &&
        (std::abs(u) > range * 85 / 100 || std::abs(wz) > range * 170 / 100)) {
      // Far gates stand on the border, in their direction.
      int32_t bx = space::Sat32(u), by = 0, bz = space::Sat32(wz / 2);
      foundation::VectorScaleTo(bx, by, bz, 55705);
      x = bx;
      z = bz;
      height16 = z;
    } else {
      if (std::abs(u) >= range || std::abs(wz) >= 2 * range) continue;
      x = Div16(u, range);
      z = Div16(wz, 2 * range);
      // Height is added to depth, which lifts the symbol above its base. With w = h = 200 and
      // range 30,000, the point u = 15,000, v = 6,000, wz = 30,000 gives px 150, base 50 and py
      // 30.
      height16 = space::Sat32(int64_t{Div16(v, range)} + z);
    }
    bool highlight = false;
    if (o == c->scannerLastSeen) {
      // With blinks left, the next blink must be over 600 ms away: 300 ms into a period it is lit,
      // at 500 ms dark. Once the counter reaches zero the highlight stays on.
      highlight = c->scannerBlinks == 0 ||
                  foundation::TimeDiffSigned(c->scannerNextBlink, now) > kBlinkMs - kBlinkLitMs;
    }
    const int32_t px = w / 2 + Mul16(x, w / 2);
    const int32_t base = h / 2 - Mul16(z, h / 2);
    const int32_t py = h / 2 - Mul16(height16, h / 2);
    DrawObjectSymbolOf(manager, o, page, px, base, py, ScannerEnemy(own, o), highlight, true);
  }

  c = FindCockpit(&manager, cockpitId);
  // Mode 0 leaves both the target range and the current range untouched.
  if (c == nullptr || c->radarMode == 0) return;
  // Nothing listed: the range the scanner zooms toward stays.
  if (listed > 0) {
    const int32_t n = std::min(listed, kNearestKept);
    const int64_t second = c->secondRange;
    auto tenthMore = [](int32_t d) { return Mul16(d, 0x11999); };
    const int32_t d0 = nearest[0];
    // A nearest object inside a fifth of the target range zooms in until it sits at about 0.22 of
    // it. With 10,000 and d0 = 1,100 the new target is 5,000, whose fifth is 1,000, so the step
    // does not trigger itself again. 1,000 is the floor.
    if (d0 < Mul16(second, 0x3333)) {
      c->secondRange = std::max<int32_t>(1000, space::Sat32(int64_t{d0} * kOne / 0x3851));
    } else if (n < 5) {
      if (d0 > Mul16(second, 0x4000)) c->secondRange = tenthMore(nearest[n - 1]);
    } else if (tenthMore(nearest[4]) > second) {
      if (d0 > Mul16(second, 0x4000)) c->secondRange = tenthMore(nearest[4]);
    } else if (listed > 10 && tenthMore(nearest[10]) < second) {
      c->secondRange = tenthMore(nearest[9]);
    }
  }
  const int32_t ms = manager.env.clock != nullptr ? manager.env.clock->frameDelay : 0;
  // Half the current range per second: 30,000 moves by 300 in a 20 ms frame. The min and max below
  // stop it exactly at the target, and without a clock the step is zero.
  const int64_t step = int64_t{c->radarRange} * ms / 2000;
  if (c->radarRange < c->secondRange) {
    c->radarRange = space::Sat32(std::min<int64_t>(c->secondRange, c->radarRange + step));
  } else if (c->radarRange > c->secondRange) {
    c->radarRange = space::Sat32(std::max<int64_t>(c->secondRange, c->radarRange - step));
  }
}

}  // namespace cockpit
