/*
 * These tests check how the type tables are parsed from text, filled with built-in records and
 * searched. Most of them build records, let SpaceTableText spell them as a file of a chosen
 * version, run that text through ParseTypeTable and look at what comes back; a few feed
 * hand-written text instead. Sample bodies, cuts and cockpit records come from the support header
 * and stand in for the game's resources, so the numbers expected for ships and docks follow from
 * those samples. Each test builds its own tables, and no state passes from one to the next.
 */
#include "space/record/type_tables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "space/record/type_tables_test_support.h"
#include "space_tables.h"

namespace space {
namespace {

using q7tab::SpaceTableText;

// With the default arguments the hooks are null, so no body or cut can be loaded, and the tables
// are empty, so no side cockpit finds its TCockpits record. Tests about slots, hangars, mounts or
// laser masks therefore have to pass SampleSources(), and those with side cockpits
// SampleTypeTables() as well.
std::vector<TypeRecord> Parse(int main, const std::string& text,
                              const TypeTableSources& sources = {},
                              const SpaceTypeTables& tables = {}) {
  std::vector<TypeRecord> out;
  ParseTypeTable(main, text.c_str(), tables, sources, out);
  return out;
}

// What a record holds, as its writer spells it: two records are equal when
// they write the same text.
std::string Spelling(int main, int32_t version, const TypeRecord& record) {
  // Only values that the layout of this version writes take part in the comparison. A field the
  // version lacks can differ between two records without showing here, which is why defaults are
  // checked field by field in VersionRules.
  return SpaceTableText(main, version, {record});
}

// The one record has seven head values, five laser values, five tail values and the name. Steps
// and the recharge rate are 16.16: 0.25 * 65536 = 16384, and 0.2 * 65536 = 13107.2, which is cut
// to 13107. The text does not pass through SpaceTableText, so it pins the format independently of
// the writer.
TEST(SpaceTypeTables, ALaserLineOfTheFileFormatReadsByteForByte) {
  // Written by hand from the format: version 1, one record; head, the five
  // laser fields, tail, name.
  const std::string text =
      "1;1;\n"
      "0;0;0.25;0.25;0;0;1001;500;0;0;1000;0.2;0;0;0;0;0;PULSE;\n";
  const auto records = Parse(kMainLaser, text);
  ASSERT_EQ(records.size(), 1u);
  const TypeRecord& r = records[0];
  EXPECT_EQ(r.stepX, 16384);
  EXPECT_EQ(r.stepY, 16384);
  EXPECT_EQ(r.textId, 1001);
  EXPECT_EQ(r.laser.fireInterval, 500);
  EXPECT_EQ(r.laser.energyMax, 1000);
  EXPECT_EQ(r.laser.rechargeRate, 13107) << "0.2 of a charge per second, truncated";
  EXPECT_EQ(r.name, "PULSE");
}

// The sample tables are also handed to the parser because ships look up their side cockpits there.
// The sizes are asserted first, since the loop indexes both lists with the same i.
TEST(SpaceTypeTables, EveryLayoutReadsBackWhatItsWriterWrote) {
  for (const SampleTable& t : SampleTables()) {
    const std::string text = SpaceTableText(t.main, t.version, t.records);
    const auto back = Parse(t.main, text, SampleSources(), SampleTypeTables());
    ASSERT_EQ(back.size(), t.records.size()) << TypeFileName(t.main);
    for (size_t i = 0; i < back.size(); ++i)
      EXPECT_EQ(Spelling(t.main, t.version, back[i]), Spelling(t.main, t.version, t.records[i]))
          << TypeFileName(t.main) << " record " << i;
  }
}

// Reading truncates, so the decimal text must never fall short of the raw value, or the result
// would be off by one. The list has the smallest steps around zero (1 is 1/65536), both ends of
// the 32-bit range, and values such as 13107 that come from truncated decimals. A ware record
// suits this because it has only head, tail and name.
TEST(SpaceTypeTables, FixedValuesAreWrittenToReadBackExactly) {
  for (int32_t raw : {0, 1, -1, 29491, 22937, 13107, 0x10000, -0x10000, 0x7FFFFFFF,
                      static_cast<int32_t>(0x80000000), 123456789, -987654}) {
    TypeRecord r{};
    r.stepX = raw;
    const auto back = Parse(kMainWareFirst, SpaceTableText(kMainWareFirst, 1, {r}));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].stepX, raw) << q7tab::FixedText(raw);
  }
}

// The cases mostly sit on both sides of a version step. A dock of version 1 has no race value and
// gets 0, while version 2 reads the 7 that was written. Nebula densities have three stages: 0 at
// version 6, a fixed 100 for the first at version 7, and the file's own value at version 9.
TEST(SpaceTypeTables, VersionRules) {
  struct Case {
    const char* what;
    int main;
    int32_t version;
    // A lambda without captures converts to this plain function pointer, so each row can name the
    // field it reads.
    int32_t (*field)(const TypeRecord&);
    // The defaults are spelled as literals, not through kDefaultExplosionEffect and its twin, so a
    // changed constant makes these cases fail.
    int32_t expected;
  };
  // Every record is written with 7s wherever a value exists; a field the
  // version lacks takes its default.
  const Case cases[] = {
      {"dock v1 race", kMainDock, 1, [](const TypeRecord& r) { return r.station.defaultRace; }, 0},
      {"dock v1 explosion", kMainDock, 1,
       [](const TypeRecord& r) { return r.station.explosionEffect; }, 35},
      {"dock v1 debris", kMainDock, 1, [](const TypeRecord& r) { return r.station.debrisEffect; },
       36},
      {"dock v2 race", kMainDock, 2, [](const TypeRecord& r) { return r.station.defaultRace; }, 7},
      {"dock v5 debris", kMainDock, 5, [](const TypeRecord& r) { return r.station.debrisEffect; },
       7},
      {"ship v2 hull", kMainShip, 2, [](const TypeRecord& r) { return r.ship.maxHull; }, 0},
      {"ship v3 hull", kMainShip, 3, [](const TypeRecord& r) { return r.ship.maxHull; }, 7},
      {"ship v4 explosion", kMainShip, 4,
       [](const TypeRecord& r) { return r.ship.explosionEffect; }, 35},
      {"ship v4 particle", kMainShip, 4,
       [](const TypeRecord& r) { return r.ship.engineParticleType; }, 0},
      {"ship v5 particle", kMainShip, 5,
       [](const TypeRecord& r) { return r.ship.engineParticleType; }, 7},
      {"missile v4 destruction", kMainMissile, 4,
       [](const TypeRecord& r) { return r.missile.destructionEffect; }, 35},
      {"missile v5 destruction", kMainMissile, 5,
       [](const TypeRecord& r) { return r.missile.destructionEffect; }, 7},
      {"missile v12 cut", kMainMissile, 12, [](const TypeRecord& r) { return r.missile.cut; }, 0},
      {"missile v13 cut", kMainMissile, 13, [](const TypeRecord& r) { return r.missile.cut; }, 7},
      {"asteroid v10 cut", kMainAsteroid, 10, [](const TypeRecord& r) { return r.cutOnly.cut; }, 0},
      {"special v11 cut", kMainSpecial, 11, [](const TypeRecord& r) { return r.cutOnly.cut; }, 7},
      {"nebula v6 outer", kMainNebula, 6, [](const TypeRecord& r) { return r.nebula.outerRange; },
       1000000},
      {"nebula v6 inner", kMainNebula, 6, [](const TypeRecord& r) { return r.nebula.innerRange; },
       500000},
      {"nebula v6 density", kMainNebula, 6,
       [](const TypeRecord& r) { return r.nebula.dustDensities[0]; }, 0},
      {"nebula v7 density", kMainNebula, 7,
       [](const TypeRecord& r) { return r.nebula.dustDensities[0]; }, 100},
      {"nebula v8 fourth body", kMainNebula, 8,
       [](const TypeRecord& r) { return r.nebula.dustBodies[3]; }, 0},
      {"nebula v9 first density", kMainNebula, 9,
       [](const TypeRecord& r) { return r.nebula.dustDensities[0]; }, 7},
      {"nebula v9 fourth body", kMainNebula, 9,
       [](const TypeRecord& r) { return r.nebula.dustBodies[3]; }, 7},
  };
  for (const Case& c : cases) {
    // No sources are passed, so the odd ship versions find no cut to build from. The ship fields
    // tested here are read from the file or defaulted and do not depend on that.
    const auto records = Parse(c.main, SpaceTableText(c.main, c.version, {AllSevens(c.main)}));
    ASSERT_EQ(records.size(), 1u) << c.what;
    EXPECT_EQ(c.field(records[0]), c.expected) << c.what;
  }
}

// The sign of the file's value chooses the kind of bay: -3 becomes size 3 with the external flag
// set. The slots then take the indexes of the cut's paths with body 535. Path 1 has body 20 and is
// passed over, giving 0, 2, 3; path 4 would fit too but is beyond the three slots asked for.
TEST(SpaceTypeTables, ANegativeDockBayMeansExternalSlotsAtTheCutsSlotPaths) {
  TypeRecord ship = AllSevens(kMainShip);
  ship.body = 10;
  ship.ship.cut = 900;  // paths: 535, 20, 535, 535, 535
  ship.ship.dockBaySize = -3;
  // Version 6 is even, so its cockpits and turrets are read from the file; empty lists keep this
  // test to the dock bay alone.
  ship.ship.cockpitCount = ship.ship.turretCount = 0;
  const auto records = Parse(kMainShip, SpaceTableText(kMainShip, 6, {ship}), SampleSources());
  ASSERT_EQ(records.size(), 1u);
  const ShipType& s = records[0].ship;
  EXPECT_EQ(s.dockBaySize, 3);
  EXPECT_EQ(s.dockBayExtern, 1);
  EXPECT_EQ(s.slots[0], 0);
  EXPECT_EQ(s.slots[1], 2);
  EXPECT_EQ(s.slots[2], 3);
}

// In an odd version the cut overrides the file: the size of 2 is replaced by the number of slot
// paths. In cut 900 these are paths 0, 2, 3 and 4, so the size is 4 and slots[3] holds path index
// 4, not 3.
TEST(SpaceTypeTables, OddVersionsCountTheSlotPathsOfTheCut) {
  TypeRecord ship = AllSevens(kMainShip);
  ship.body = 10;
  ship.ship.cut = 900;
  ship.ship.dockBaySize = 2;  // replaced: the cut has four slot paths
  const auto records = Parse(kMainShip, SpaceTableText(kMainShip, 5, {ship}), SampleSources());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ship.dockBaySize, 4);
  EXPECT_EQ(records[0].ship.dockBayExtern, 1);
  EXPECT_EQ(records[0].ship.slots[3], 4);
}

// A record's subtype is its position in the file, so eight docks are needed to reach subtypes 5 to
// 7. Docks 5 and 6 share the same cut, so only the subtype can explain their different results.
// Without a rotation key the hangar gets the identity matrix, 0x10000 being 1.0 in 16.16.
TEST(SpaceTypeTables, BigHangarsOfDocksSixToTen) {
  std::vector<TypeRecord> docks(8, AllSevens(kMainDock));
  docks[6].station.cut = 910;  // a path of body 53 at (1, 2, 3)
  docks[5].station.cut = 910;  // subtype 5 is no big-hangar type
  const auto records = Parse(kMainDock, SpaceTableText(kMainDock, 5, docks), SampleSources());
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[5].station.bigHangar, 0);
  EXPECT_EQ(records[6].station.bigHangar, 1);
  EXPECT_EQ(records[6].station.bigHangarPos, (Vec3{1, 2, 3}));
  EXPECT_EQ(records[6].station.bigHangarRot, (Mat3{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000}))
      << "without a rotation key";
  EXPECT_EQ(records[0].station.bigHangar, 0);
}

// A turret's laser mask depends on its cockpit. The main cockpit, type -1, leaves the ship's
// default mask, while a side cockpit names a TCockpits subtype whose mask is used. Here type 0
// leads to 0x30.
TEST(SpaceTypeTables, EvenVersionsReadTheirTurretsAndSideCockpitsTakeTheirMasks) {
  TypeRecord ship = TwoTurretShip();
  SpaceTypeTables tables = SampleTypeTables();
  const auto records =
      Parse(kMainShip, SpaceTableText(kMainShip, 6, {ship}), SampleSources(), tables);
  ASSERT_EQ(records.size(), 1u);
  const ShipType& s = records[0].ship;
  ASSERT_EQ(s.cockpitCount, 2);
  ASSERT_EQ(s.turretCount, 2);
  EXPECT_EQ(s.cockpits[0].cockpitType, -1);
  EXPECT_EQ(s.cockpits[1].cockpitType, 0);
  EXPECT_EQ(s.cockpits[1].textId, 77);
  EXPECT_EQ(s.turrets[0].laserMask, s.defaultLaserMask) << "the main turret";
  EXPECT_EQ(s.turrets[1].laserMask, 0x30) << "from the side cockpit's TCockpits record";
  EXPECT_EQ(s.turrets[1].textId, 77);
  EXPECT_EQ(s.turrets[1].mountCount, 1);
  EXPECT_EQ(s.turrets[1].mounts[0].body, 106);
  EXPECT_EQ(s.turrets[1].mounts[0].subIndex, 0);

  // A side cockpit of a type TCockpits does not have counts as none.
  ship.ship.cockpits[1].cockpitType = 5;
  // The same tables are passed again, so the changed subtype alone makes the difference: 5 is
  // outside TCockpits, is stored as -1, and its turret falls back to the ship's default mask.
  const auto bad = Parse(kMainShip, SpaceTableText(kMainShip, 6, {ship}), SampleSources(), tables);
  EXPECT_EQ(bad[0].ship.cockpits[1].cockpitType, -1);
  EXPECT_EQ(bad[0].ship.turrets[1].laserMask, bad[0].ship.defaultLaserMask);
}

// Version 5 ignores the turret lists of the file and derives them from the marker bodies on the
// cut's paths, one turret for each group that has lasers. Hence the sevens in the record must not
// show up in the counts.
TEST(SpaceTypeTables, OddVersionsBuildTurretsFromTheCutGroupByGroup) {
  TypeRecord ship = AllSevens(kMainShip);
  ship.body = 10;
  ship.ship.cut = 901;
  ship.ship.defaultLaserMask = 0x3;
  const auto records = Parse(kMainShip, SpaceTableText(kMainShip, 5, {ship}), SampleSources());
  ASSERT_EQ(records.size(), 1u);
  const ShipType& s = records[0].ship;
  // Cut 901: group 1 a cockpit body and a two-laser body, group 2 a body
  // with one laser and a cockpit, then turret body 106 whose sub-cut has a
  // one-laser body; group 3 has nothing.
  ASSERT_EQ(s.cockpitCount, 2);
  ASSERT_EQ(s.turretCount, 2);
  // Recomputed from the mounts, replacing the 7 of the file: two lasers in group 1, one on body
  // 302 and one on the sub-cut of body 106.
  EXPECT_EQ(s.maxLasers, 4);
  const CockpitEntry c0 = s.cockpits[0], c1 = s.cockpits[1];
  EXPECT_EQ((std::vector<int32_t>{c0.group, c0.turret, c0.body, c0.cutPath}),
            (std::vector<int32_t>{1, 0, 300, 0}));
  EXPECT_EQ((std::vector<int32_t>{c1.group, c1.turret, c1.body, c1.cutPath}),
            (std::vector<int32_t>{2, 1, 302, 2}));
  // Laser positions are numbered from 1 and run on across turrets. This turret holds 1 and 2, the
  // next starts at 3, and that one's second mount at 4.
  const TurretEntry& t0 = s.turrets[0];
  EXPECT_EQ((std::vector<int32_t>{t0.firstPos, t0.count, t0.group, t0.mountCount}),
            (std::vector<int32_t>{1, 2, 1, 1}));
  const TurretEntry& t1 = s.turrets[1];
  EXPECT_EQ((std::vector<int32_t>{t1.firstPos, t1.count, t1.group, t1.mountCount}),
            (std::vector<int32_t>{3, 2, 2, 2}));
  // For a mount on a sub-cut, body and cutPath name the turret body on the ship's cut, while
  // subBody and subIndex name the laser body inside the sub-cut. Mounts directly on the ship's cut
  // have -1 in both.
  const MountEntry& m = t1.mounts[1];
  EXPECT_EQ((std::vector<int32_t>{m.firstPos, m.count, m.body, m.cutPath, m.subBody, m.subIndex}),
            (std::vector<int32_t>{4, 1, 106, 3, 303, 1}));
  EXPECT_EQ(t0.laserMask, 0x3);

  ship.ship.cut = 902;  // paths without any marker body
  const auto none = Parse(kMainShip, SpaceTableText(kMainShip, 5, {ship}), SampleSources());
  EXPECT_EQ(none[0].ship.cockpitCount, 0);
  EXPECT_EQ(none[0].ship.turretCount, 0);
  EXPECT_EQ(none[0].ship.maxLasers, 0) << "recomputed from nothing";

  // With cut 0 there are no paths to walk, so the markers of the ship's own body make the single
  // turret. It exists although the ship has no cockpit.
  ship.ship.cut = 0;
  ship.body = 301;  // two lasers on the ship's own body, no cockpit
  const auto bare = Parse(kMainShip, SpaceTableText(kMainShip, 5, {ship}), SampleSources());
  ASSERT_EQ(bare[0].ship.turretCount, 1);
  EXPECT_EQ(bare[0].ship.turrets[0].count, 2);
  EXPECT_EQ(bare[0].ship.turrets[0].mounts[0].body, 301);
  EXPECT_EQ(bare[0].ship.cockpitCount, 0);
  EXPECT_EQ(bare[0].ship.maxLasers, 2);
}

// The parser must go on reading past a full list. If it stopped at the limit, the leftover numbers
// would be taken for the fields that follow, and both names would come out wrong.
TEST(SpaceTypeTables, OverlongListsAreCutAndTheFileStaysInStep) {
  // 8 cockpits, 11 turrets of 5 mounts each and 6 external slots, then a
  // second record that must still read.
  const std::string big = OverfullShipText();
  const auto records = Parse(kMainShip, big, SampleSources(), SampleTypeTables());
  ASSERT_EQ(records.size(), 2u);
  const ShipType& s = records[0].ship;
  EXPECT_EQ(s.cockpitCount, kMaxCockpits);
  EXPECT_EQ(s.turretCount, kMaxTurrets);
  for (int t = 0; t < kMaxTurrets; ++t) EXPECT_EQ(s.turrets[static_cast<size_t>(t)].mountCount, kMaxMounts);
  // The size is cut together with the slots, so a loop up to dockBaySize stays inside the slots
  // array.
  EXPECT_EQ(s.dockBaySize, kMaxDockSlots);
  EXPECT_EQ(records[0].name, "BIG");
  EXPECT_EQ(records[1].name, "NEXT") << "the surplus values were read past";
  EXPECT_EQ(records[1].ship.maxSpeed, 1234);
}

// A count is refused when negative, above 65,535, or larger than the number of bytes in the text.
// The text with 5000 is only 35 bytes long, so it gives an empty table; with 3 it is 32 bytes long
// and passes, though just one record follows.
TEST(SpaceTypeTables, DamagedCountsGiveAnEmptyTable) {
  const std::string record = "0;0;0;0;0;0;0;0;0;0;0;0;N;\n";
  for (const char* head : {"1;-1;\n", "1;-2147483648;\n", "1;65536;\n", "1;5000;\n"})
    EXPECT_TRUE(Parse(kMainWareFirst, head + record).empty()) << head;
  EXPECT_EQ(Parse(kMainWareFirst, "1;3;\n" + record).size(), 3u)
      << "a short file keeps its count; the missing records stay zero";
}

// A cut file must still give every record whose values lie wholly before the cut, just as the full
// file does. The comparison is with the parsed full text, not with the sample records, so it tests
// only the effect of the cut.
TEST(SpaceTypeTables, EveryFileCutAtEveryLengthKeepsTheRecordsBeforeTheCut) {
  for (const SampleTable& t : SampleTables()) {
    const std::string text = SpaceTableText(t.main, t.version, t.records);
    const auto full = Parse(t.main, text, SampleSources(), SampleTypeTables());
    std::vector<size_t> lineEnds;  // offset after each record's line
    // The search starts behind the header line and relies on one line per record and a line feed
    // at the end of the text. Without the last one, find gives npos, npos + 1 wraps to 0, and the
    // loop would start over from the top.
    for (size_t i = text.find('\n') + 1; i < text.size(); i = text.find('\n', i) + 1)
      lineEnds.push_back(text.find('\n', i));
    for (size_t length = 0; length <= text.size(); ++length) {
      const auto cut = Parse(t.main, text.substr(0, length), SampleSources(), SampleTypeTables());
      // The bound on cut.size() matters for short lengths: while the count is cut off or exceeds
      // the bytes present, the table is empty and there is nothing to compare.
      for (size_t r = 0; r < cut.size() && r < lineEnds.size(); ++r) {
        // The stored offset is that of the line feed itself. A text of exactly that length already
        // has the record's last ';', so the record must be complete. The offsets rise, so the
        // first one beyond the cut ends the loop.
        if (lineEnds[r] > length) break;
        ASSERT_EQ(Spelling(t.main, t.version, cut[r]), Spelling(t.main, t.version, full[r]))
            << TypeFileName(t.main) << " cut at " << length << ", record " << r;
      }
    }
  }
}

// The stations have subtypes 0 to 130, so 130 must answer and 131 must give null. The camera's
// steps are 16.16 values, 29491 / 65536 being about 0.45.
TEST(SpaceTypeTables, BuiltInCameraAndStations) {
  SpaceTypeTables tables;
  InstallBuiltInTypes(tables);
  const TypeRecord* camera = GetTypeRecord(&tables, kMainCamera, 0);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->body, 174);
  EXPECT_EQ((std::vector<int32_t>{camera->stepX, camera->stepY, camera->stepZ}),
            (std::vector<int32_t>{29491, 29491, 22937}));
  EXPECT_EQ(camera->textId, 16);
  const TypeRecord* last = GetTypeRecord(&tables, kMainStation, 130);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->cutOnly.cut, 4430);
  EXPECT_EQ(last->name, "STATION SUBTYPE");
  EXPECT_EQ(last->tk, 1);
  EXPECT_EQ(GetTypeRecord(&tables, kMainStation, 131), nullptr);
}

// The count itself is the first subtype outside a table. For an empty main type it is 0, so this
// also covers asking for subtype 0 where nothing was loaded.
TEST(SpaceTypeTables, TheCheckedAccessorRefusesEverySubtypeOutsideItsTable) {
  const SpaceTypeTables tables = SampleTypeTables();
  for (int main = 0; main < kMainTypeCount; ++main) {
    const int32_t count = TypeCount(&tables, main);
    EXPECT_EQ(GetTypeRecord(&tables, main, -1), nullptr) << main;
    EXPECT_EQ(GetTypeRecord(&tables, main, count), nullptr) << main;
    EXPECT_EQ(GetTypeRecord(&tables, main, -32768), nullptr) << main;
  }
  // Main types run from 0 to 27, so 28 would index one past the array of tables if it were not
  // refused.
  EXPECT_EQ(GetTypeRecord(&tables, 28, 0), nullptr);
  EXPECT_EQ(GetTypeRecord(nullptr, kMainShip, 0), nullptr);
}

// Several records share a cut or a body on purpose, so that the answer shows which main type is
// searched first. The text id is 1000 plus the main type, which lets the text lookup reveal the
// record it chose.
TEST(SpaceTypeTables, SearchOrders) {
  SpaceTypeTables tables;
  auto add = [&](int main, int32_t body, int32_t compBody, int32_t cut) {
    TypeRecord r{};
    r.body = body;
    r.compBody = compBody;
    r.textId = 1000 + main;
    // The cut has to go into the member that belongs to the main type, since the search reads it
    // from there and ignores the other members.
    switch (main) {
      case kMainShip: r.ship.cut = cut; break;
      case kMainDock:
      case kMainFactory: r.station.cut = cut; break;
      case kMainSun: r.sun.cut = cut; break;
      case kMainNebula: r.nebula.cut = cut; break;
      case kMainPlanet: r.planet.cut = cut; break;
      default: r.cutOnly.cut = cut; break;
    }
    tables.records[static_cast<size_t>(main)].push_back(r);
  };
  // Body 60 occurs twice, as this bullet's comp body and as the sun's body. Bullets are main type
  // 0 and come first, so the bullet is found through its comp body.
  add(kMainBullet, 5, 60, 0);
  add(kMainSun, 60, 0, 700);
  add(kMainDock, 61, 0, 600);
  add(kMainFactory, 62, 0, 500);
  add(kMainShip, 63, 0, 500);
  add(kMainGate, 64, 0, 600);
  add(kMainAsteroid, 65, 0, 800);
  add(kMainSpecial, 66, 0, 800);
  InstallBuiltInTypes(tables);
  struct CutCase {
    int32_t cut;
    bool found;
    int32_t main;
  };
  // Cut 500 belongs to a factory and a ship, and ships are searched first. Cut 600 belongs to a
  // dock and a gate, and the dock wins; kMainFactory - 1 is the dock's main type.
  for (const CutCase& c : {CutCase{500, true, kMainShip}, CutCase{600, true, kMainFactory - 1},
                           CutCase{800, true, kMainAsteroid}, CutCase{700, false, -1},
                           CutCase{4300, false, -1}, CutCase{0, false, -1}}) {
    // Starting from 9 shows that a failed search really writes -1 and does not just leave the
    // variables alone.
    int32_t main = 9, sub = 9;
    EXPECT_EQ(SA_FindTypeByCut(&tables, c.cut, &main, &sub), c.found) << c.cut;
    EXPECT_EQ(main, c.main) << "cut " << c.cut << ": suns and stations are not searched";
  }
  struct BodyCase {
    int32_t body;
    int32_t main;
    int32_t text;
  };
  for (const BodyCase& c : {BodyCase{60, kMainBullet, 1000}, BodyCase{63, kMainShip, 1007},
                            BodyCase{875, kMainStation, -1}, BodyCase{174, kMainCamera, 16},
                            BodyCase{99, -1, 3751}}) {
    int32_t main = -1, sub = -1;
    EXPECT_EQ(SA_FindTypeByBody(&tables, c.body, &main, &sub), c.main >= 0) << c.body;
    // The outputs are compared only after a hit, as the body search is not held to any values for
    // a miss.
    if (c.main >= 0) {
      EXPECT_EQ(main, c.main) << "body " << c.body;
    }
    EXPECT_EQ(SA_GetTypeTextIDByBody(&tables, c.body), c.text) << "body " << c.body;
  }
  int32_t main = 0, sub = 0;
  // The sun above has comp body 0, so it could be the answer for body 0 if comp bodies were
  // compared without the condition that they are above 0. A hit on another main type is allowed
  // here.
  EXPECT_FALSE(SA_FindTypeByBody(&tables, 0, &main, &sub) && main == kMainSun)
      << "a comp body of 0 never matches";
}

// Of the 28 main types eight have no file, which leaves the 20 files expected here. Each line of a
// file is one record.
TEST(SpaceTypeTables, TheSampleUniverseReadsWhole) {
  std::vector<q7tab::Table> files;
  const SpaceTypeTables tables = SampleUniverseTables(&files);
  ASSERT_EQ(files.size(), 20u);
  for (const q7tab::Table& file : files) {
    int main = 0;
    // TypeFileName gives null for main types without a file, so that is tested before the string
    // comparison, which must not receive null.
    while (main < kMainTypeCount &&
           (TypeFileName(main) == nullptr || file.name != TypeFileName(main)))
      ++main;
    ASSERT_LT(main, kMainTypeCount) << file.name;
    ASSERT_EQ(static_cast<size_t>(TypeCount(&tables, main)), file.lines.size()) << file.name;
    // The name is the last value of a record and reading stops at the first value that fails, so a
    // name that is present shows that the whole line was read.
    for (int32_t sub = 0; sub < TypeCount(&tables, main); ++sub)
      EXPECT_FALSE(GetTypeRecord(&tables, main, sub)->name.empty())
          << file.name << " " << sub << ": a line is short of a value";
  }
  const TypeRecord* fighter = GetTypeRecord(&tables, kMainShip, 0);
  const TypeRecord* carrier = GetTypeRecord(&tables, kMainShip, 1);
  const TypeRecord* freighter = GetTypeRecord(&tables, kMainShip, 2);
  ASSERT_TRUE(fighter && carrier && freighter);
  EXPECT_EQ(fighter->name, "FIGHTER");
  EXPECT_EQ(fighter->ship.turretCount, 1);
  EXPECT_EQ(fighter->ship.turrets[0].count, 2);
  EXPECT_EQ(carrier->ship.dockBaySize, 2);
  EXPECT_EQ(carrier->ship.dockBayExtern, 0);
  EXPECT_EQ(carrier->ship.turrets[1].laserMask, 12) << "the rear turret's mask";
  EXPECT_EQ(freighter->ship.dockBaySize, 3);
  EXPECT_EQ(freighter->ship.dockBayExtern, 1);
  std::vector<int32_t> flags;
  for (int32_t sub = 0; sub < 3; ++sub) {
    const TypeRecord* laser = GetTypeRecord(&tables, kMainLaser, sub);
    ASSERT_NE(laser, nullptr);
    // Follows a laser to its bullet the way the tables are linked: bulletType is a subtype of the
    // bullet table. The result is used without a null check, so each sample laser must name a
    // bullet that exists.
    flags.push_back(GetTypeRecord(&tables, kMainBullet, laser->laser.bulletType)->bullet.flags);
  }
  EXPECT_EQ(flags, (std::vector<int32_t>{0, 2, 4})) << "plain, beam and ray bullets";
  EXPECT_EQ(GetTypeRecord(&tables, kMainSun, 0)->body, 0) << "a sun without a body";
  EXPECT_EQ(GetTypeRecord(&tables, kMainNebula, 0)->nebula.dustDensities[1], 40);
}

}  // namespace
}  // namespace space
