/*
 * Checks the distance text, the gauge page, the target page and the alert level by driving them
 * against a small world with one own ship in a sector. A test sets fields on the ship, the cockpit
 * or a target, sets the clock, calls the drawing or update function, then compares pixels,
 * recorded script calls or sounds. Warnings and alerts depend on state left by the previous call,
 * so the order of the values in a sequence is part of what is tested. The recorded calls pile up
 * until a test clears them.
 */
#include "cockpit/cockpit_gauges.h"

#include <gtest/gtest.h>

#include "b3d/records.h"
#include "cockpit/instrument_test_world.h"
#include "font_writer.h"
#include "foundation/scratch_dir.h"
#include "space/objects/containers.h"
#include "space/combat/weapons.h"

namespace cockpit {
namespace {

using Calls = std::vector<std::string>;
constexpr int32_t kTargetPage = 56, kGaugePage = 65;

// "Gg": 4 x 5 cells, every printable glyph a full 3 x 4 block advancing 4
// pixels, so text shows as blocks of its length.
void WriteGaugeFont() {
  std::vector<fontmaker::Glyph> glyphs;
  for (uint32_t c = 32; c <= 126; ++c) {
    fontmaker::Glyph g;
    g.codePoint = c;
    // The space stays blank yet advances like the rest, so words in a drawn text are parted by a
    // visible gap.
    g.image = c == ' ' ? fontmaker::Bitmap1(3, 4)
                       : fontmaker::Bitmap1::fromRows({"###", "###", "###", "###"});
    g.advance = 4;
    glyphs.push_back(g);
  }
  fontmaker::GridFont font = fontmaker::MakeGridFont(glyphs, 4, 5, 16);
  // Both files must be written before OpenFont asks for "Gg".
  foundation::ScratchDir::write("F/Gg.img", font.img);
  foundation::ScratchDir::write("F/Gg.siz", font.siz);
}

class GaugeTest : public InstrumentTest {
 protected:
  void SetUp() override {
    InstrumentTest::SetUp();
    tables_.records[space::kMainShield][0].shield.energyMax = 1000;
    tables_.records[space::kMainLaser][0].laser.energyMax = 400;
    Encoded(kSymbolSheet, 256, 256, kSheetTag);
    Page(47, 128, 64);
    Page(kGaugePage, 256, 256);
    Page(kTargetPage, 128, 64);
    sector_ = MakeSector();
    cockpit_ = CockpitAlloc(manager_);
    ASSERT_NE(cockpit_, nullptr);
    cockpit_->scene->flags |= b3d::kSceneEnabled;
    own_ = InSector(space::kMainShip, 0);
    foundation::MatrixIdentity(own_->inst->rotation);
    // One ship fills all three roles, so a test that changes own_ changes the cockpit's ship and
    // the player's ship together.
    cockpit_->ownShip = own_;
    cockpit_->referenceObject = own_;
    state_.playerObject = own_;
    own_->hull = 1000;
  }
  void AddShield() {
    space::SpaceObject* s = Make(space::kMainShield, 0);
    ASSERT_EQ(space::SA_MoveIntoContainer(state_, s, own_), 1);
    // SetShieldPercent scales from this maximum; were it 0, each percentage would come out as 0
    // energy.
    ASSERT_GT(space::SA_CalcMaxShield(state_, own_), 0);
  }
  // Needs AddShield first. The product is taken before the division, so a maximum of 1000 at 9
  // percent gives 90 rather than 0.
  void SetShieldPercent(int32_t percent) {
    const int32_t max = space::SA_CalcMaxShield(state_, own_);
    space::SA_SetShieldEnergy(state_, own_, max * percent / 100);
  }
  void Gauges(int32_t now) {
    SetTime(now);
    DrawGauges(manager_, *cockpit_);
  }
  // Matches at the start of the call only: "NotifyAlert" finds "NotifyAlert 1" with its argument,
  // but not "NotifyMissileAlert".
  Calls Named(const char* prefix) {
    Calls out;
    for (const std::string& c : calls_)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

  foundation::ScratchDir dir_;
  Cockpit* cockpit_ = nullptr;
  space::SpaceObject* own_ = nullptr;
};

TEST_F(GaugeTest, DistancesReadInMetresKilometresOrRawUnits) {
  struct Case {
    int32_t d;
    bool raw;
    const char* text;
  };
  // The values sit on the edges of the formats. 221,999 / 222 is just under 1000 and is cut to 999
  // m, while one unit more is 1000 m and reads 1.00km. Raw units stay plain up to and including
  // 1000.
  const Case cases[] = {
      {221'999, false, "999 m"},   {222'000, false, "1.00km"}, {2'220'000, false, "10.0km"},
      {22'200'000, false, "100km"}, {0, false, "0 m"},         {1000, true, "1000"},
      {1001, true, "1.001 K"},     {50'000, true, "50.00 K"},  {500'000, true, "500.0 K"},
      {5'000'000, true, "5.000 M"}, {50'000'000, true, "50.0 M"}, {200'000'000, true, "200 M"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTargetDistance(c.d, c.raw), c.text) << c.d;
}

TEST_F(GaugeTest, LowShieldsAreToldOnceUntilTheyRecover) {
  AddShield();
  std::string told;
  // The time stays at 1000 throughout, so only the energy can silence or re-arm the warning. The
  // first 9 tells, the next steps are quiet, and after the climb through 25 to 35 the following 9
  // tells again, once.
  for (int32_t percent : {50, 9, 5, 9, 25, 35, 9, 9}) {
    calls_.clear();
    SetShieldPercent(percent);
    Gauges(1000);
    told += Named("NotifyShieldLow").empty() ? '.' : '!';
  }
  EXPECT_EQ(told, ".!....!.");
}

TEST_F(GaugeTest, LowLasersAreToldOnceUntilTheyRecharge) {
  space::ShipType& type = tables_.records[space::kMainShip][0].ship;
  type.cockpitCount = 1;
  // Ties cockpit 0 to turret 0, which covers two positions counted from 0.
  type.cockpits[0].turret = 0;
  type.turretCount = 1;
  type.turrets[0].firstPos = 0;
  type.turrets[0].count = 2;
  space::SpaceObject* laser = Make(space::kMainLaser, 0);
  ASSERT_EQ(space::SA_MoveIntoContainer(state_, laser, own_), 1);
  std::string told;
  for (int32_t percent : {50, 9, 5, 25, 31, 9}) {
    calls_.clear();
    // Laser energy is a 16.16 fraction of full, unlike the shield's absolute amount: 50 percent is
    // 0x8000 and 9 percent is 5898.
    space::ExtAs<space::LaserExt>(laser)->energy = percent * 0x10000 / 100;
    Gauges(1000);
    told += Named("NotifyLaserLow").empty() ? '.' : '!';
  }
  EXPECT_EQ(told, ".!...!");
}

TEST_F(GaugeTest, ShipsWithoutLasersOrShieldsShowEmptyBarsAndTellNothing) {
  cockpit_->missileSubtype = 200;
  cockpit_->missileValue = 7;
  Gauges(1000);
  EXPECT_EQ(calls_, Calls{}) << "no shields, no lasers, not over speed";
  const gfx2d::Ebm* e = pages_[kGaugePage];
  for (int x = 0; x < 128; ++x) {
    EXPECT_EQ(At(e, x, 133), 0u) << "laser bar, x " << x;
    // Row 130 is checked from x 64 on only, where the shield bar lies; the laser bar's row is
    // checked over all 128 columns.
    if (x >= 64) {
      EXPECT_EQ(At(e, x, 130), 0u) << "shield bar, x " << x;
    }
  }
  // The expected values are the tag, the place on the page, the place in the source image and the
  // size: 22 x 22 pixels landing on 32 to 53 both ways.
  EXPECT_EQ(LandedBlock(e, 32, 32, 53, 53), (Landed{2, 32, 32, 0, 86, 22, 22}))
      << "missile 200: the no-missile icon";
  // Digits lie side by side in the source, 11 pixels each, so 7 starts at x 77.
  EXPECT_EQ(LandedBlock(e, 43, 54, 53, 63), (Landed{2, 43, 54, 77, 108, 11, 10})) << "digit 7";
  // Without the icon page the gauges draw nothing at all.
  gfx2d::EbmFree(ebm_, pages_[kIconPage]);
  // The freed page must also leave the map, or a lookup would still hand out its dead pointer.
  pages_.erase(kIconPage);
  Page(kGaugePage, 256, 256);
  Gauges(2000);
  EXPECT_EQ(LandedBlock(pages_[kGaugePage]).tag, 0);
}

TEST_F(GaugeTest, FlyingOverSpeedWithoutShieldsIsFatalAfterTenSeconds) {
  own_->speed = 30'000;  // the fighter's maximum is 20,000
  Gauges(1000);
  EXPECT_EQ(Named("NotifyNoTurboShield").size(), 1u);
  EXPECT_EQ(sounds_, std::vector<int32_t>{925});
  Gauges(11'000);
  // The limit is exclusive: 11,000 is exactly 10,000 ms after the start at 1000 and does not kill
  // yet, 11,001 does.
  EXPECT_TRUE(Named("DieNoTurboShield").empty());
  Gauges(11'001);
  Gauges(11'020);
  // The fatal call is repeated on each frame past the limit, here at 11,001 and 11,020, whereas
  // the first warning came once.
  EXPECT_EQ(Named("DieNoTurboShield").size(), 2u);
  own_->speed = 10'000;
  Gauges(11'040);
  // Zero means no over-speed period is running, so the next one gets its own ten seconds.
  EXPECT_EQ(cockpit_->overSpeedStart, 0);
}

// Over speed is beyond what the ship itself can fly: an engine modifier
// of 0.5 lifts the fighter's 20,000 to 30,000, and flying at that is no
// fault of the player's.
TEST_F(GaugeTest, OverSpeedIsMeasuredAgainstTheShipsOwnMaximum) {
  // The modifier is 16.16, so 0x8000 is the half. Flying exactly at the maximum is not over speed;
  // one unit more is.
  const struct {
    int32_t modifier, speed;
    bool over;
  } cases[] = {
      {0, 20'000, false},
      {0, 20'001, true},
      {0x8000, 30'000, false},
      {0x8000, 30'001, true},
  };
  for (const auto& k : cases) {
    space::ExtAs<space::ShipExt>(own_)->engineModifier = k.modifier;
    own_->speed = k.speed;
    // Clears the running period so that no case inherits the clock, and with it the silence, of
    // the one before.
    cockpit_->overSpeedStart = 0;
    calls_.clear();
    Gauges(1000);
    // Eleven seconds after the first draw, past the ten-second limit, so a case over speed gives
    // both the warning and the fatal call.
    Gauges(12'000);
    EXPECT_EQ(Named("NotifyNoTurboShield").size(), k.over ? 1u : 0u)
        << "modifier " << k.modifier << ", speed " << k.speed;
    EXPECT_EQ(Named("DieNoTurboShield").size(), k.over ? 1u : 0u)
        << "modifier " << k.modifier << ", speed " << k.speed;
  }
}

// The speed bar's scale is the ship's own maximum m plus 2220, over 127
// units (its marks over 125): with m = 30,000, speed 20,000 fills x 8 to
// 86 (2220 x 127 / 32,220 and 22,220 x 127 / 32,220), and the red mark of
// the desired 10,000 stands at x 47 (12,220 x 125 / 32,220), 3 wide.
TEST_F(GaugeTest, TheSpeedBarMeasuresAgainstTheShipsOwnMaximum) {
  space::ExtAs<space::ShipExt>(own_)->engineModifier = 0x8000;
  ASSERT_EQ(space::SA_CalcMaxSpeed(state_, own_), 30'000);
  own_->speed = 20'000;
  own_->desiredSpeed = 10'000;
  Gauges(1000);
  const gfx2d::Ebm* e = pages_[kGaugePage];
  std::string row;
  for (int x = 0; x < 128; ++x) row += PixelChar(At(e, x, 110), {{0x34628F, 'b'}, {0xFF0101, 'R'}});
  // The runs cover the 128 columns read: blue at x 8 to 46, the red mark at 47 to 49, blue again
  // at 50 to 86, then 41 empty columns.
  EXPECT_EQ(row, std::string(8, '.') + std::string(39, 'b') + "RRR" + std::string(37, 'b') +
                     std::string(41, '.'));
}

TEST_F(GaugeTest, TheGaugePageShowsSpeedLasersShieldsHullAndIcons) {
  AddShield();
  SetShieldPercent(60);
  space::SpaceObject* laser = Make(space::kMainLaser, 0);
  ASSERT_EQ(space::SA_MoveIntoContainer(state_, laser, own_), 1);
  own_->hull = 500;
  own_->speed = 10'000;
  own_->desiredSpeed = 15'000;
  manager_.timeWarp = 4;
  manager_.hudFlags |= kHudMissileAlert;
  cockpit_->missileSubtype = 6;
  cockpit_->missileValue = 123;
  // The bay door's state lives outside the fixture, so it is put back to its defaults to keep the
  // golden picture independent of earlier tests.
  TheBayDoor() = BayDoor{};
  Gauges(1000);
  ExpectGolden(kGaugePage, "gauges_page65.txt",
               {{0x34628F, 'b'}, {0xFF0101, 'R'}, {0xF5C301, 'y'}, {0x015001, 'g'}});
  const gfx2d::Ebm* e = pages_[kGaugePage];
  EXPECT_EQ(LandedBlock(e, 0, 0, 31, 31), (Landed{1, 0, 0, 32, 224, 32, 32})) << "time warp 4";
  EXPECT_EQ(LandedBlock(e, 32, 32, 53, 53), (Landed{2, 32, 32, 66, 64, 22, 22})) << "missile 6";
  // The value 123 is shown as 99, the most two digits hold; the tens digit 9 comes from source x 9
  // x 11 = 99.
  EXPECT_EQ(LandedBlock(e, 32, 54, 42, 63), (Landed{2, 32, 54, 99, 108, 11, 10})) << "99: 9";
}

TEST_F(GaugeTest, TheTargetPageShowsDistanceAndSpeeds) {
  WriteGaugeFont();
  gfx2d::Font* font = gfx2d::OpenFont(fonts_, "Gg", 4, 5, 0x21);
  ASSERT_TRUE(font != nullptr);
  // The manager keeps the font's slot number, not a pointer to it.
  manager_.hudFont = font->slot;
  space::SpaceObject* target = InSector(space::kMainShip, 0);
  space::SA_SetPos(target, 0, 0, 2'220'000);
  target->speed = 22'200;
  target->group = 5;
  // Group 5 with relation -1 makes the target an enemy of the own ship.
  space::SA_SetRelation(own_, 5, -1);
  cockpit_->tracked = target;
  // Speeds are divided by 222 like distances: 4440 reads 20 and the target's 22,200 reads 100.
  // With the actual speed at 0, the 20 can only come from the desired speed.
  own_->desiredSpeed = 4440;
  own_->speed = 0;
  SetTime(1000);
  DrawTargetPanel(manager_, *cockpit_, kTargetPage);
  // "10.0km" in red, "100" (the target's speed) in red, "20" in yellow.
  ExpectGolden(kTargetPage, "target_page56.txt", {{0xFF0101, 'R'}, {0xF5C301, 'y'}});
  // Unknown page: nothing, no crash.
  DrawTargetPanel(manager_, *cockpit_, 999);
}

// The own ship's turret 0 holds one gun reaching 98,999. A target of
// radius 1000 is in range while its centre is at most 98,999 + 500 away.
TEST_F(GaugeTest, LaserRangeIsToldOnEnteringAndOnLeavingOnly) {
  GiveOneGun(own_, 0, 0);
  space::SpaceObject* target = InSector(space::kMainShip, 0, 1000);
  target->group = 5;
  space::SA_SetRelation(own_, 5, -1);
  cockpit_->tracked = target;
  cockpit_->trackingMode = 3;

  // '>' into range told, '<' out of range told, '.' nothing told.
  auto fly = [&](std::initializer_list<int32_t> distances) {
    std::string told;
    for (int32_t z : distances) {
      calls_.clear();
      space::SA_SetPos(target, 0, 0, z);
      DrawTargetPanel(manager_, *cockpit_, kTargetPage);
      const bool in = !Named("NotifyIntoLaserRange").empty();
      const bool out = !Named("NotifyOutofLaserRange").empty();
      // A '?' marks both messages in one draw, which no expected string contains.
      told += in && out ? '?' : in ? '>' : out ? '<' : '.';
      EXPECT_LE(calls_.size(), 1u) << z;
    }
    return told;
  };
  EXPECT_EQ(fly({200'000, 99'500, 99'499, 99'499, 50'000, 99'500, 150'000, 60'000}), "..>..<.>")
      << "the edge: 99,499 is in range, 99,500 is not";
  EXPECT_EQ(cockpit_->inLaserRange, 1);

  // A friend, or a target tracked in another mode, moves the latch without
  // a word, so an enemy already in range is not announced again.
  target->group = 0;
  EXPECT_EQ(fly({200'000, 50'000}), "..");
  EXPECT_EQ(cockpit_->inLaserRange, 1);
  target->group = 5;
  cockpit_->trackingMode = 2;
  EXPECT_EQ(fly({50'000, 200'000, 50'000}), "...");
  cockpit_->trackingMode = 3;
  // The first step is quiet because the silent run in mode 2 left the latch at 1; only leaving the
  // range is told.
  EXPECT_EQ(fly({50'000, 200'000}), ".<");
}

TEST_F(GaugeTest, TheAlertRisesNearAnEnemyAndFallsOnlyFarAway) {
  space::SpaceObject* pirate = InSector(space::kMainShip, 0);
  pirate->group = 5;
  space::SA_SetRelation(own_, 5, -1);
  std::string levels;
  // Two thresholds keep the level from flickering: it rises at 2,220,000 or nearer and falls only
  // beyond 4,440,000. Hence 4,000,000 keeps level 1, while 3,000,000 gives 0 both before the rise
  // and after the fall.
  for (int32_t z : {3'000'000, 2'220'001, 2'220'000, 4'000'000, 4'440'000, 4'440'001, 3'000'000}) {
    space::SA_SetPos(pirate, 0, 0, z);
    UpdateAlertLevel(manager_);
    levels += static_cast<char>('0' + manager_.alertLevel);
  }
  EXPECT_EQ(levels, "0011100");
  EXPECT_EQ(Named("NotifyAlert"), (Calls{"NotifyAlert 1", "NotifyAlert 0"}));
  EXPECT_EQ(sounds_, std::vector<int32_t>{923});
  EXPECT_EQ(stopped_, std::vector<int32_t>{923});
  // A missile on its way to the player: level 2, its own sound, and the
  // HUD's missile alert.
  space::SpaceObject* missile = InSector(space::kMainMissile, 0);
  missile->group = 5;
  space::ExtAs<space::MissileExt>(missile)->target = own_;
  // Goes through the callback held in the space state, so its connection to the manager is tested
  // along with the alert itself.
  state_.cockpit.raiseMissileAlert(state_.cockpit.context, missile);
  EXPECT_NE(manager_.hudFlags & kHudMissileAlert, 0u);
  EXPECT_EQ(Named("NotifyMissileAlert").size(), 1u);
  UpdateAlertLevel(manager_);
  EXPECT_EQ(manager_.alertLevel, 2);
  EXPECT_EQ(sounds_, (std::vector<int32_t>{923, 925}));
  // The script is told 1 for level 2 as well; the higher level shows only in alertLevel and the
  // sound.
  EXPECT_EQ(Named("NotifyAlert").back(), "NotifyAlert 1");
}

}  // namespace
}  // namespace cockpit
