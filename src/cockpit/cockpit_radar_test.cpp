#include "cockpit/cockpit_radar.h"

#include <gtest/gtest.h>

#include <map>

#include "cockpit/instrument_test_world.h"
#include "space/objects/object_queries.h"

namespace cockpit {
namespace {

constexpr int32_t kNavPage = 61, kScanPage = 66;

class RadarTest : public InstrumentTest {
 protected:
  void SetUp() override {
    InstrumentTest::SetUp();
    auto& nebulae = tables_.records[space::kMainNebula];
    nebulae.resize(1);
    nebulae[0].nebula.outerRange = 300'000;
    nebulae[0].nebula.innerRange = 100'000;
    // The background: colour 1 (the scanner's see-through colour) framed
    // by a line of 0x222222 along its top and left edges.
    gfx2d::Ebm* back = Page(158, 128, 128);
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) Set(back, x, y, x == 0 || y == 0 ? 0x222222u : 0x000001u);
    sector_ = MakeSector();
    cockpit_ = CockpitAlloc(manager_);
    ASSERT_NE(cockpit_, nullptr);
    own_ = InSector(space::kMainShip, 0);
    foundation::MatrixIdentity(own_->inst->rotation);
    own_->eventObject = 4000;
    cockpit_->ownShip = own_;
    cockpit_->referenceObject = own_;
    cockpit_->viewMode = kViewInside | kCockpitOwnShip;
    cockpit_->radarMode = 0;
    cockpit_->radarRange = cockpit_->secondRange = 4'000'000;
    answers_["GetScannerRange"] = 3'000'000;
  }
  space::SpaceObject* At3(int32_t main, int32_t sub, int32_t x, int32_t y, int32_t z) {
    space::SpaceObject* o = InSector(main, sub);
    space::SA_SetPos(o, x, y, z);
    return o;
  }
  // A dozen objects around the own ship.
  void Scene() {
    enemy_ = At3(space::kMainShip, 0, 1'000'000, 0, 1'000'000);
    enemy_->group = 5;
    space::SA_SetRelation(own_, 5, -1);
    At3(space::kMainShip, 3, -1'500'000, 200'000, 500'000);          // class 5
    At3(space::kMainDock, 0, 2'000'000, 0, -1'000'000);
    At3(space::kMainFactory, 0, -2'500'000, -300'000, -2'000'000);
    At3(space::kMainGate, 0, 0, 0, 9'000'000);                      // far: on the border
    At3(space::kMainAsteroid, 0, 500'000, 0, -500'000);
    space::SpaceObject* missile = At3(space::kMainMissile, 0, -600'000, 0, 900'000);
    missile->flags |= space::kObjectGuidedMissile;
    At3(space::kMainSpecial, 12, 1'800'000, 0, 2'500'000);
    unknown_ = At3(space::kMainShip, 0, 0, 0, 2'000'000);
    unknown_->flags |= 0x8;
    At3(space::kMainNebula, 0, -2'000'000, 0, 0);
    hidden_ = At3(space::kMainShip, 0, -2'100'000, 0, 0);  // inside the nebula
    space::SpaceObject* far = At3(space::kMainShip, 0, 3'500'000, 0, 0);
    far->group = 10;  // shown beyond the reach
  }
  std::map<char, int> Counts(int32_t page) {
    std::map<char, int> n;
    for (char ch : Picture(page)) ++n[ch];
    return n;
  }
  void Scan(int32_t now) {
    SetTime(now);
    DrawScanner(manager_, *cockpit_, kScanPage);
  }

  Cockpit* cockpit_ = nullptr;
  space::SpaceObject* own_ = nullptr;
  space::SpaceObject* enemy_ = nullptr;
  space::SpaceObject* unknown_ = nullptr;
  space::SpaceObject* hidden_ = nullptr;
};

TEST_F(RadarTest, AtTheFixedRangeOnlyThe2220000RingIsDrawn) {
  Page(kNavPage, 64, 64);
  cockpit_->ownShip = nullptr;
  DrawRadar(manager_, *cockpit_, kNavPage);
  const std::map<char, int> n = Counts(kNavPage);
  EXPECT_EQ(n.count('a') + n.count('b') + n.count('c') + n.count('e'), 0u);
  EXPECT_EQ(n.at('d'), 32) << "16 dots of two pixels";
  EXPECT_EQ(n.at('#'), 2) << "the centre";
  // Page 0 is no page; an unknown page draws nothing and asks nothing.
  DrawRadar(manager_, *cockpit_, 0);
  DrawRadar(manager_, *cockpit_, 999);
  DrawScanner(manager_, *cockpit_, 999);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(RadarTest, TheNavigationMapShowsTheWholeSector) {
  Scene();
  Page(kNavPage, 256, 256);
  cockpit_->tracked = enemy_;
  SetTime(500);
  DrawRadar(manager_, *cockpit_, kNavPage);
  ExpectGolden(kNavPage, "radar_page61.txt");
  // The tracked enemy at (1,000,000, 1,000,000), 11 pixels right of and
  // above the centre: its enemy-highlighted cell.
  EXPECT_EQ(LandedBlock(pages_[kNavPage], 136, 110, 142, 118), (Landed{1, 136, 115, 70, 106, 5, 3}));
}

TEST_F(RadarTest, EachObjectHasItsRadarColour) {
  space::SA_SetRelation(own_, 5, -1);
  auto grouped = [&](int32_t main, int32_t group) {
    space::SpaceObject* o = InSector(main, 0);
    o->group = group;
    return o;
  };
  auto special = [&](int32_t kind) {
    space::SpaceObject* o = InSector(space::kMainSpecial, 5);
    space::ExtAs<space::WordExt>(o)->word = kind;
    return o;
  };
  space::SpaceObject* guided = InSector(space::kMainMissile, 0);
  guided->flags |= space::kObjectGuidedMissile;
  space::SpaceObject* marked = grouped(space::kMainShip, 5);
  space::ExtAs<space::ShipExt>(marked)->markerWord = 1;
  struct Case {
    const char* what;
    const space::SpaceObject* object;
    uint32_t normal, tracked;
  };
  const Case cases[] = {
      {"friendly ship", grouped(space::kMainShip, 3), 0x33AA55, 0x44FF99},
      {"enemy ship", grouped(space::kMainShip, 5), 0xAA3333, 0xFF4444},
      {"enemy dock", grouped(space::kMainDock, 5), 0xAA3333, 0xFF4444},
      {"enemy missile, unguided", grouped(space::kMainMissile, 5), 0x3333AA, 0x4444FF},
      {"planet", InSector(space::kMainPlanet, 0), 0x3333AA, 0x4444FF},
      {"asteroid", grouped(space::kMainAsteroid, 5), 0x3333AA, 0x4444FF},
      {"wares", InSector(11, 0), 0x3333AA, 0x4444FF},
      {"guided missile", guided, 0xFF44FF, 0xFF44FF},
      {"gate", InSector(space::kMainGate, 0), 0xFFFF00, 0xFFFFFF},
      {"special of kind 2", special(2), 0xAA3333, 0xFF4444},
      {"special of kind 1", special(1), 0x33AA55, 0x44FF99},
      {"special of kind 0", special(0), 0xFFFF00, 0xFFFFFF},
      {"own ship", own_, 0xFFFFFF, 0xFFFFFF},
      {"marked enemy ship", marked, 0xFFFF00, 0xFFFF00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RadarColour(own_, c.object, false), c.normal) << c.what;
    EXPECT_EQ(RadarColour(own_, c.object, true), c.tracked) << c.what << " tracked";
  }
  // The own ship's arrow on the navigation map takes its colour: yellow
  // once marked.
  Page(kNavPage, 64, 64);
  space::ExtAs<space::ShipExt>(own_)->markerWord = 7;
  DrawRadar(manager_, *cockpit_, kNavPage);
  EXPECT_EQ(At(pages_[kNavPage], 31, 21), 0xFFFF00u) << "the nose, 10 pixels above the centre";
}

TEST_F(RadarTest, AMarkedShipIsNoEnemyOnTheScanner) {
  space::SA_SetRelation(own_, 5, -1);
  space::SpaceObject* pirate = At3(space::kMainShip, 0, 1'000'000, 0, 0);
  pirate->group = 5;
  Page(kScanPage, 256, 256);
  // 32 pixels right of the centre, (159, 127).
  Scan(500);
  EXPECT_EQ(LandedBlock(pages_[kScanPage], 157, 126, 161, 128), (Landed{1, 157, 126, 76, 106, 5, 3}))
      << "enemy";
  space::ExtAs<space::ShipExt>(pirate)->markerWord = 1;
  Scan(600);
  EXPECT_EQ(LandedBlock(pages_[kScanPage], 157, 126, 161, 128), (Landed{1, 157, 126, 70, 26, 5, 3}))
      << "marked: the plain cell";
}

TEST_F(RadarTest, TheScannerPlotsWhatItsReachShows) {
  Scene();
  Page(kScanPage, 256, 256);
  cockpit_->tracked = enemy_;
  Scan(500);
  ExpectGolden(kScanPage, "scanner_page66.txt");
  EXPECT_EQ(calls_, (std::vector<std::string>{"4000:GetScannerRange"}));
  EXPECT_EQ(unknown_->flags & 0x8, 0u) << "seen without a script object: known";
}

TEST_F(RadarTest, ANewTargetBlinksThreeTimes) {
  space::SpaceObject* target = At3(space::kMainAsteroid, 0, 1'000'000, 0, 0);
  Page(kScanPage, 256, 256);
  cockpit_->tracked = target;
  // The asteroid lands 32 pixels right of the centre: (159, 127).
  auto lit = [&](int32_t now) {
    Scan(now);
    const Landed l = LandedBlock(pages_[kScanPage], 157, 125, 161, 126);
    EXPECT_EQ(l.tag, 1) << now;
    return l.sheetY == 115;
  };
  std::string seen;
  for (int32_t t : {1000, 1399, 1400, 1999, 2000, 2399, 2400, 3000, 3399, 3400, 3999, 4000, 4500})
    seen += lit(t) ? '#' : '.';
  EXPECT_EQ(seen, "##..##.##..##");
}

// A long frame (time warp) passes several blink times at once: each one
// passed counts, so the blinks end on time. Seen at 1000, the target's
// blinks fall due at 2000, 3000 and 4000; it is lit while more than 600 ms
// remain to the next, and steadily once the blinks are over.
TEST_F(RadarTest, TheBlinksCatchUpAfterALongFrame) {
  space::SpaceObject* target = At3(space::kMainAsteroid, 0, 1'000'000, 0, 0);
  Page(kScanPage, 256, 256);
  const struct {
    int32_t at;
    int16_t blinks;
    int32_t next;
    bool lit;
  } cases[] = {
      {2500, 2, 3000, false},
      {3300, 1, 4000, true},
      {3999, 1, 4000, false},
      {4000, 0, 5000, true},
      {9000, 0, 5000, true},
  };
  for (const auto& k : cases) {
    cockpit_->tracked = nullptr;
    Scan(900);
    cockpit_->tracked = target;
    Scan(1000);
    Scan(k.at);
    EXPECT_EQ(cockpit_->scannerBlinks, k.blinks) << "one frame from 1000 to " << k.at;
    EXPECT_EQ(cockpit_->scannerNextBlink, k.next) << "one frame from 1000 to " << k.at;
    EXPECT_EQ(LandedBlock(pages_[kScanPage], 157, 125, 161, 126).sheetY == 115, k.lit)
        << "one frame from 1000 to " << k.at;
  }
}

TEST_F(RadarTest, WithoutReachOnlyRace10AndShownObjectsStay) {
  answers_.clear();
  At3(space::kMainAsteroid, 0, 100'000, 0, 0);
  space::SpaceObject* race10 = At3(space::kMainAsteroid, 0, 0, 0, 1'000'000);
  race10->group = 10;
  space::SpaceObject* shown = At3(space::kMainAsteroid, 0, -1'000'000, 0, 0);
  shown->flags2 |= 0x10;
  space::SpaceObject* shownUnknown = At3(space::kMainAsteroid, 0, 0, 0, -1'000'000);
  shownUnknown->flags2 |= 0x10;
  shownUnknown->flags |= 0x8;
  shownUnknown->eventObject = 4100;
  Page(kScanPage, 256, 256);
  Scan(500);
  const gfx2d::Ebm* e = pages_[kScanPage];
  EXPECT_EQ(LandedBlock(e, 125, 123, 137, 128).tag, 0) << "the near asteroid is not shown";
  // Ahead is up: z 1,000,000 is 16 pixels above the centre.
  EXPECT_EQ(LandedBlock(e, 125, 109, 129, 113), (Landed{1, 125, 109, 51, 110, 5, 5})) << "race 10";
  EXPECT_EQ(LandedBlock(e, 93, 125, 97, 129).tag, 1) << "second flag 0x10";
  EXPECT_EQ(LandedBlock(e, 125, 139, 131, 146).tag, 0) << "unknown with 0x10";
  EXPECT_EQ(calls_, (std::vector<std::string>{"4000:GetScannerRange"}));
  // Within reach, an unknown object with a script object is asked to
  // become known.
  answers_["GetScannerRange"] = 2'000'000;
  calls_.clear();
  Scan(600);
  EXPECT_EQ(calls_, (std::vector<std::string>{"4000:GetScannerRange", "4100:SetKnown 1"}));
}

TEST_F(RadarTest, ObjectsInANebulaAreHidden) {
  At3(space::kMainNebula, 0, 1'000'000, 0, 0);
  space::SpaceObject* inside = At3(space::kMainAsteroid, 0, 1'200'000, 0, 0);
  inside->flags |= 0x8;
  Page(kScanPage, 256, 256);
  Scan(500);
  EXPECT_EQ(LandedBlock(pages_[kScanPage], 160, 122, 170, 132).tag, 0);
  EXPECT_NE(inside->flags & 0x8, 0u) << "not seen, so still unknown";
}

TEST_F(RadarTest, TheScannerZoomsToTheNearestObjects) {
  cockpit_->radarMode = 1;
  Page(kScanPage, 256, 256);
  // Nothing listed: the second range stays.
  cockpit_->secondRange = 1'000'000;
  Scan(100);
  EXPECT_EQ(cockpit_->secondRange, 1'000'000);
  // Three objects at 100,000, 200,000 and 300,000 with a second range of
  // 1,000,000: the nearest lies below 0.2 of it, so the second range
  // becomes 100,000 / 0.22 (the text's example says 330,000, which its own
  // rule does not give).
  for (int32_t d : {100'000, 200'000, 300'000}) At3(space::kMainAsteroid, 0, d, 0, 0);
  Scan(200);
  EXPECT_EQ(cockpit_->secondRange, 454'574);
  // Beyond 0.25 of the second range with fewer than five: 1.1 x the
  // farthest.
  cockpit_->secondRange = 350'000;
  Scan(300);
  EXPECT_EQ(cockpit_->secondRange, 329'997) << "1.1 in 16.16";
  // The range moves toward the second range by range x frame / 2000.
  clock_.frameDelay = 500;
  cockpit_->radarRange = 4'000'000;
  cockpit_->secondRange = 1'000'000;
  Scan(400);
  EXPECT_EQ(cockpit_->radarRange, 3'000'000);
  clock_.frameDelay = 5000;
  Scan(500);
  EXPECT_EQ(cockpit_->radarRange, cockpit_->secondRange) << "not past it";
}

}  // namespace
}  // namespace cockpit
