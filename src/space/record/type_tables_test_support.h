#pragma once
// Fixtures of the type-table tests and fuzz seeds: a small world of bodies
// and cuts, one table of every layout at its newest version, and files the
// writer cannot make (lists longer than a record has room for).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "space/record/type_tables.h"
#include "space_tables.h"

namespace space {

// Bodies: laser mounts, cockpit mounts.
//   300 a cockpit; 301 two lasers; 302 a laser and a cockpit; 303 a laser;
//   10, 20, 53, 106, 535 none.
// Cuts (path bodies, groups):
//   900  535, 20, 535, 535, 535         (external slots)
//   901  300/1, 301/1, 302/2, 106/2, 20/3
//   902  20/1, 20/2                      (no markers)
//   910  20, 53 at (1, 2, 3)             (a big hangar)
//   4291 20, 303                         (sub-cut of turret body 106)
struct FakeWorld {
  std::map<int32_t, std::pair<int32_t, int32_t>> bodies;
  std::map<int32_t, std::vector<CutPathInfo>> cuts;
};

inline const FakeWorld& SampleWorld() {
  static const FakeWorld world = [] {
    FakeWorld w;
    w.bodies = {{300, {0, 1}}, {301, {2, 0}}, {302, {1, 1}}, {303, {1, 0}}, {10, {0, 0}},
                {20, {0, 0}},  {53, {0, 0}},  {106, {0, 0}}, {535, {0, 0}}};
    auto path = [](int32_t body, int32_t group) {
      CutPathInfo p;
      p.body = body;
      p.group = group;
      return p;
    };
    w.cuts[900] = {path(535, 0), path(20, 0), path(535, 0), path(535, 0), path(535, 0)};
    w.cuts[901] = {path(300, 1), path(301, 1), path(302, 2), path(106, 2), path(20, 3)};
    w.cuts[902] = {path(20, 1), path(20, 2)};
    CutPathInfo hangar = path(53, 0);
    hangar.hasPosition = true;
    hangar.position = {1, 2, 3};
    w.cuts[910] = {path(20, 0), hangar};
    w.cuts[4291] = {path(20, 0), path(303, 0)};
    return w;
  }();
  return world;
}

inline TypeTableSources SampleSources() {
  TypeTableSources s;
  s.context = const_cast<FakeWorld*>(&SampleWorld());
  s.bodyMounts = [](void* c, int32_t body, int32_t* lasers, int32_t* cockpits) {
    const auto& bodies = static_cast<FakeWorld*>(c)->bodies;
    const auto it = bodies.find(body);
    if (it == bodies.end()) return false;
    *lasers = it->second.first;
    *cockpits = it->second.second;
    return true;
  };
  s.cutPaths = [](void* c, int32_t cut, std::vector<CutPathInfo>* paths) {
    const auto& cuts = static_cast<FakeWorld*>(c)->cuts;
    const auto it = cuts.find(cut);
    if (it == cuts.end()) return false;
    *paths = it->second;
    return true;
  };
  return s;
}

// TCockpits: subtype 0 gives its turret the laser mask 0x30.
inline SpaceTypeTables SampleTypeTables() {
  SpaceTypeTables t;
  TypeRecord cockpit{};
  cockpit.cockpit.cockpitCut = 4100;
  cockpit.cockpit.laserMask = 0x30;
  cockpit.name = "SIDE";
  t.records[kMainCockpit].push_back(cockpit);
  return t;
}

// Every value of the record and of its main type's layout is 7.
inline TypeRecord AllSevens(int /*main*/) {
  TypeRecord r{};
  for (int32_t* f : {&r.body, &r.compBody, &r.stepX, &r.stepY, &r.stepZ, &r.gSubType, &r.textId,
                     &r.volume, &r.relValue, &r.priMaxP, &r.secMaxP, &r.tk})
    *f = 7;
  auto fill = [](auto& layout) {
    auto* words = reinterpret_cast<int32_t*>(&layout);
    for (size_t i = 0; i < sizeof layout / sizeof(int32_t); ++i) words[i] = 7;
  };
  fill(r.bullet);
  fill(r.sun);
  fill(r.planet);
  fill(r.station);
  fill(r.ship);
  fill(r.laser);
  fill(r.shield);
  fill(r.missile);
  fill(r.cutOnly);
  fill(r.nebula);
  fill(r.cockpit);
  r.station.bigHangar = 0;
  r.ship.cockpitCount = r.ship.turretCount = 0;
  r.ship.dockBayExtern = 0;
  r.name = "SEVEN";
  return r;
}

// An even-version ship with a main and a side turret (side cockpit type
// 0, text 77), the side one on turret body 106's sub-cut.
inline TypeRecord TwoTurretShip() {
  TypeRecord r = AllSevens(kMainShip);
  ShipType& s = r.ship;
  r.body = 10;
  s.cut = 0;
  s.dockBaySize = 2;
  s.defaultLaserMask = 0x3;
  s.maxLasers = 3;
  s.cockpitCount = 2;
  s.cockpits[0] = {1, 0, 10, 0, -1, 0};
  s.cockpits[1] = {2, 1, 106, 1, 0, 77};
  s.turretCount = 2;
  s.turrets[0] = {1, 2, 1, 0, 0, 1, {}};
  s.turrets[0].mounts[0] = {1, 2, 301, 0, -1, -1};
  s.turrets[1] = {3, 1, 2, 0, 0, 1, {}};
  s.turrets[1].mounts[0] = {3, 1, 106, 1, 303, 0};
  r.name = "TWIN";
  return r;
}

struct SampleTable {
  int main;
  int32_t version;
  std::vector<TypeRecord> records;
};

// One table per file, at the newest version of its layout, two records
// each, which read back as written.
inline std::vector<SampleTable> SampleTables() {
  std::vector<SampleTable> tables;
  const std::pair<int, int32_t> versions[] = {
      {kMainBullet, 1},  {kMainSun, 1},     {kMainPlanet, 1}, {kMainDock, 5},   {kMainFactory, 5},
      {kMainShip, 6},    {kMainLaser, 1},   {kMainShield, 1}, {kMainMissile, 13}, {11, 1},
      {12, 1},           {13, 1},           {14, 1},          {15, 1},          {16, 1},
      {kMainAsteroid, 11}, {kMainGate, 1},  {kMainSpecial, 11}, {kMainNebula, 9}, {kMainCockpit, 1}};
  for (const auto& [main, version] : versions) {
    TypeRecord first = AllSevens(main);
    first.stepX = 29491;
    first.stepZ = -22937;
    first.name = "FIRST ONE";
    TypeRecord second = main == kMainShip ? TwoTurretShip() : AllSevens(main);
    second.textId = 1001;
    second.name = "SECOND";
    tables.push_back({main, version, {first, second}});
  }
  return tables;
}

// A TShips file of version 6 whose first record lists 8 cockpits, 11
// turrets of 5 mounts each and dock bay -6 on cut 900, followed by a plain
// record named NEXT with max speed 1234.
inline std::string OverfullShipText() {
  std::string text = "6;2;\n10;0;0;0;0;0;0;";
  auto ints = [&](int n, const std::string& value) {
    for (int i = 0; i < n; ++i) text += value + ";";
  };
  text += "1000;";  // max speed
  ints(8, "0");
  text += "900;";  // cut
  ints(11, "0");
  ints(12, "0");                 // side cockpits
  text += "-6;0;0;0;35;36;0;";  // dock bay, tk class, race, hull, effects
  text += "8;";
  for (int c = 0; c < 8; ++c) text += std::to_string(c) + ";0;10;0;";
  text += "11;";
  for (int t = 0; t < 11; ++t) {
    text += "1;5;1;5;";
    ints(5 * 6, "1");
  }
  ints(5, "0");
  text += "BIG;\n";
  TypeRecord next = AllSevens(kMainShip);
  next.ship.maxSpeed = 1234;
  next.name = "NEXT";
  const std::string second = q7tab::SpaceTableText(kMainShip, 6, {next});
  text += second.substr(second.find('\n') + 1);
  return text;
}

#ifdef Q7_SAMPLE_SOURCE_DIR
// The sample game's tables, read from its description the way the build
// writes them (without bodies or cuts), built-in tables included.
inline SpaceTypeTables SampleUniverseTables(std::vector<q7tab::Table>* files = nullptr) {
  std::ifstream in(std::string(Q7_SAMPLE_SOURCE_DIR) + "/space_types.q7tab");
  std::stringstream description;
  description << in.rdbuf();
  std::vector<q7tab::Table> read;
  std::string error;
  if (!q7tab::ParseDescription(description.str(), read, &error)) ADD_FAILURE() << error;
  SpaceTypeTables tables;
  for (int order = 0; order < kMainTypeCount; ++order) {
    const int main = order == kMainShip ? kMainCockpit : order == kMainCockpit ? kMainShip : order;
    for (const q7tab::Table& file : read) {
      if (TypeFileName(main) != nullptr && file.name == TypeFileName(main))
        ParseTypeTable(main, q7tab::TableText(file).c_str(), tables, {},
                       tables.records[static_cast<size_t>(main)]);
    }
  }
  InstallBuiltInTypes(tables);
  if (files != nullptr) *files = read;
  return tables;
}
#endif

}  // namespace space
