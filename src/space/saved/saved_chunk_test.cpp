/*
 * Checks that the space group of a saved game is written in its exact layout, comes back as the
 * same universe, and is refused without a trace when it is broken. A fixture on the space test
 * world saves the state to bytes and loads bytes into it, and its full cycle passes through the 3D
 * engine's own chunk as well. Groups come from three sources: the state itself, a record written
 * word by word, and savemaker recipes, whose entries can be bent before they are turned into
 * bytes. The writer is checked through byte comparison or a text dump, the loader through the
 * objects found by id afterwards.
 */
#include "space/saved/saved_chunk.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "b3d/cuts/job.h"
#include "b3d/saved/saved_chunk.h"
#include "b3d/scene/scene.h"
#include "foundation/hash_table.h"
#include "space/combat/combat.h"
#include "space/docking/takes.h"
#include "space/objects/containers.h"
#include "space/space_test_world.h"
#include "space_chunk.h"

namespace space {
namespace {

// Most significant byte first: 108 becomes 00 00 00 6C. The cast to unsigned makes a negative word
// well defined, so -1 becomes four FF bytes.
std::vector<uint8_t> Be(std::initializer_list<int32_t> words) {
  std::vector<uint8_t> out;
  for (int32_t w : words) {
    const auto v = static_cast<uint32_t>(w);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  }
  return out;
}
// The two vectors must be different ones: appending a vector to itself would grow it while the
// loop walks it.
void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) to.push_back(b);
}
// Takes the four letters without the closing NUL, so a tag fills one word; the string must have at
// least four characters.
void AppendTag(std::vector<uint8_t>& to, const char* tag) {
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<uint8_t>(tag[i]));
}

class SavedChunkTest : public SpaceWorldTest {
 protected:
  std::vector<uint8_t> Save() {
    std::vector<uint8_t> bytes;
    foundation::ByteWriter out(bytes);
    EXPECT_EQ(SA_SaveChunk(state_, out), 1);
    return bytes;
  }
  // Hands the result back instead of asserting it, so that tests of refused groups can use it too.
  // The reader's own state must agree with the result in both cases.
  int Load(const std::vector<uint8_t>& bytes) {
    foundation::ByteReader in(bytes);
    const int result = SA_LoadChunk(state_, in);
    EXPECT_EQ(result == 1, in.ok()) << "a refusal fails the reader, an accepted group does not";
    failField_ = in.failField();
    // A refused group may stop the reader anywhere, so what is left over is checked after an
    // accepted one alone.
    if (result == 1) {
      EXPECT_EQ(in.remaining(), 0u) << "the group is read to its end tag";
    }
    return result;
  }
  // The whole flow of a saved game: both chunks written, every object and
  // the 3D engine's contents freed, both read back, the unclaimed swept.
  void SaveFreeAndLoad(std::vector<uint8_t>* spaceBytes) {
    b3d::B3DEngine& engine = *state_.b3d;
    std::vector<uint8_t> b3dBytes;
    foundation::ByteWriter b3dOut(b3dBytes);
    // The 3D chunk has to be taken while the objects still hold their instances. ASSERT needs a
    // function returning void, which is why the bytes leave through a pointer; a failure here ends
    // this helper but not the calling test.
    ASSERT_EQ(b3d::B3D_SaveChunk(engine, b3dOut), 1);
    *spaceBytes = Save();
    // Objects go before the engine is reset, since they hold instances that live in it.
    SA_FreeAllObjects(state_);
    b3d::B3D_Reset(engine);
    foundation::ByteReader b3dIn(b3dBytes);
    // The engine loads first: the space group names its instances by id and claims them from this
    // load.
    ASSERT_EQ(b3d::B3D_LoadChunk(engine, b3dIn), 1);
    ASSERT_EQ(Load(*spaceBytes), 1);
    // Must come last. Before the space group has claimed its instances, the sweep would find them
    // unclaimed and free them.
    b3d::B3D_FreeUnclaimedObjects(engine);
  }
  SpaceObject* ById(int32_t id) { return SA_GetObjectByID(state_, id); }
  std::string failField_;  // what the last refused load stopped at
};

// The empty universe, written out by hand from the stored layout.
std::vector<uint8_t> HandWrittenEmptyGroup(int32_t laserFired, int32_t laserHits) {
  // The size comes to 4 + 4 + 108 + 4 = 120 bytes, the tag, the length word, 27 words and the end
  // tag. Words not set below stay 0.
  std::vector<uint8_t> bytes;
  AppendTag(bytes, "SECT");
  Append(bytes, Be({108}));
  std::vector<int32_t> record(27, 0);
  record[0] = 1;  // effects on
  record[1] = 1;  // running
  record[12] = laserFired;
  record[14] = laserHits;
  record[17] = 9;  // total distance
  for (int32_t w : record) Append(bytes, Be({w}));
  AppendTag(bytes, "/SEC");
  return bytes;
}

TEST_F(SavedChunkTest, EmptyUniverseIsTheStateRecordBetweenTheTags) {
  // These three fields match words 0, 1 and 17 of the hand-written record; the shot and hit counts
  // are left at 0.
  state_.effectsOn = state_.running = 1;
  state_.totalDistance = 9;
  const std::vector<uint8_t> bytes = Save();
  EXPECT_EQ(bytes.size(), 120u);
  EXPECT_EQ(bytes, HandWrittenEmptyGroup(0, 0));
  std::vector<uint8_t> empty;
  foundation::ByteWriter out(empty);
  WriteEmptySpaceChunk(out);
  EXPECT_EQ(empty.size(), 120u);
}

TEST_F(SavedChunkTest, HitsNeverLoadAboveShots) {
  // A value from before the load, which must give way to the stored 4.
  state_.laserFired = 77;
  ASSERT_EQ(Load(HandWrittenEmptyGroup(4, 10)), 1);
  EXPECT_EQ(state_.laserFired, 4);
  EXPECT_EQ(state_.laserHits, 4) << "10 hits of 4 shots load as 4 of 4";
  EXPECT_EQ(state_.totalDistance, 9);
  EXPECT_EQ(state_.running, 1);
}

// A universe with one of most kinds, saved, freed and loaded back as a
// game load does.
TEST_F(SavedChunkTest, UniverseComesBackWithItsLinksAndSavesTheSameBytes) {
  // The fighter is of ship type 0 and gets values in turrets[1] below, so its type needs a second
  // turret.
  tables_.records[kMainShip][0].ship.turretCount = 2;
  SectorObject* sector = MakeSector();
  sector_ = sector;
  SpaceObject* fighter = InSector(kMainShip, 0);
  SpaceObject* carrier = InSector(kMainShip, 1);
  SpaceObject* rider = Make(kMainShip, 2);
  // Gives a chain two deep, rider in carrier in sector, so containers other than the sector have
  // to be restored too.
  ASSERT_EQ(SA_MoveIntoContainer(state_, rider, carrier), 1);
  SpaceObject* dock = InSector(kMainDock, 0);
  SpaceObject* factory = InSector(kMainFactory, 0);
  SpaceObject* gate = InSector(kMainGate, 0);
  SpaceObject* laser = Make(kMainLaser, 0);
  ASSERT_EQ(SA_MoveIntoContainer(state_, laser, fighter), 1);
  SpaceObject* missile = InSector(kMainMissile, 0);
  SpaceObject* ware = InSector(11, 0);
  Place(fighter, 0, 0, 0);
  // A 3-4-5 triangle: 3000 and 4000 put the carrier exactly 5000 from the fighter, the distance
  // expected after loading.
  Place(carrier, 3000, 4000, 0);

  auto* f = ExtAs<ShipExt>(fighter);
  f->commandTarget = carrier;
  f->courseType = 7;
  f->obstacleCount = 1;
  f->obstacles[0] = carrier;
  f->turrets[1].target = carrier;
  f->turrets[1].holdTime = 55;
  f->rollBias = 3;
  f->avoidShield = 4;
  ExtAs<StationExt>(factory)->enemyOf = 1;
  ExtAs<StationExt>(dock)->enemyOf = 1;
  ExtAs<GateExt>(gate)->slotObject[3] = fighter;
  ExtAs<MissileExt>(missile)->target = fighter;
  ExtAs<MissileExt>(missile)->shooter = carrier;
  ExtAs<WareExt>(ware)->count = 12;
  fighter->name = "Red One";
  // The longest name an object keeps goes through whole.
  carrier->name = std::string(255, 'c');
  fighter->waiterCookie = 5;
  state_.playerObject = fighter;
  state_.laserFired = 3;
  SATake* take = SA_NewTake(state_, sector);
  ASSERT_NE(take, nullptr);
  // Ids are copied out because the cycle frees the objects and leaves the pointers above dangling.
  // The checks below go by position: 0 sector, 1 fighter, 2 carrier, 3 rider, 5 factory, 6 gate, 7
  // laser, 8 missile, 9 ware.
  const int32_t ids[] = {sector->id,  fighter->id, carrier->id, rider->id,   dock->id,
                         factory->id, gate->id,    laser->id,   missile->id, ware->id};
  const int32_t takeId = take->id;
  const int32_t fighterInst = fighter->inst->id;

  std::vector<uint8_t> first;
  SaveFreeAndLoad(&first);
  // Stops the test before a missing object is dereferenced below.
  for (int32_t id : ids) ASSERT_NE(ById(id), nullptr) << id;
  SpaceObject* f2 = ById(ids[1]);
  SpaceObject* c2 = ById(ids[2]);
  auto* fx = ExtAs<ShipExt>(f2);
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(f2->name, "Red One");
  EXPECT_EQ(c2->name, std::string(255, 'c'));
  EXPECT_EQ(f2->container, ById(ids[0]));
  EXPECT_EQ(ById(ids[3])->container, c2);
  EXPECT_EQ(ById(ids[7])->container, f2);
  EXPECT_EQ(fx->commandTarget, c2);
  EXPECT_EQ(fx->courseType, 7);
  EXPECT_EQ(fx->obstacles[0], c2);
  // The test never set this distance; it follows from the two positions.
  EXPECT_EQ(fx->obstacleDistances[0], 5000) << "distances are measured again";
  EXPECT_EQ(fx->turrets[1].target, c2);
  EXPECT_EQ(fx->turrets[1].holdTime, 55);
  EXPECT_EQ(fx->rollBias, 3);
  EXPECT_EQ(fx->avoidShield, 4);
  EXPECT_EQ(ExtAs<StationExt>(ById(ids[5]))->enemyOf, 1) << "the factory keeps enemyOf";
  EXPECT_EQ(ExtAs<GateExt>(ById(ids[6]))->slotObject[3], f2);
  EXPECT_EQ(ExtAs<MissileExt>(ById(ids[8]))->target, f2);
  EXPECT_EQ(ExtAs<MissileExt>(ById(ids[8]))->shooter, c2);
  EXPECT_EQ(ExtAs<WareExt>(ById(ids[9]))->count, 12);
  EXPECT_EQ(state_.playerObject, f2);
  EXPECT_EQ(state_.laserFired, 3);
  EXPECT_EQ(f2->waiterCookie, 5);
  ASSERT_NE(f2->inst, nullptr) << "the instance survives the sweep of the unclaimed";
  EXPECT_EQ(f2->inst->id, fighterInst);
  SATake* t2 = SA_FindTake(state_, takeId);
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(t2->sector, ById(ids[0]));

  std::vector<uint8_t> second;
  // This saves the loaded state before freeing it again, so the comparison also covers stored
  // fields that have no check of their own above.
  SaveFreeAndLoad(&second);
  EXPECT_EQ(first, second) << "a loaded game saves the same bytes";
}

TEST_F(SavedChunkTest, ContainerNotSavedLeavesTheObjectFree) {
  savemaker::SpaceChunkRecipe r;
  // The container id 1234 belongs to no object of the group. That is accepted: the laser loads
  // without a container and goes on the list of free objects.
  r.objects.push_back(savemaker::MakeSpaceObject(9, kMainLaser, 0, 1234));
  savemaker::FillSpaceCounts(r);
  ASSERT_EQ(Load(savemaker::BuildSpaceChunk(r)), 1);
  SpaceObject* laser = ById(9);
  ASSERT_NE(laser, nullptr);
  EXPECT_EQ(laser->container, nullptr);
  EXPECT_EQ(ObjectOfNode(state_.freeObjects.head()), laser);
}

// Lengths say how much follows: what a record holds is kept, the rest
// skipped; both factory part lengths load.
TEST_F(SavedChunkTest, StoredLengthsDecideWhatIsRead) {
  savemaker::SpaceChunkRecipe r;
  auto old = savemaker::MakeSpaceObject(2, kMainFactory, 0, 0);
  // 13 words, 52 bytes, end with word 12, the ware id. Word 13, enemyOf, is then missing and must
  // load as 0.
  old.part.resize(13);  // before enemyOf was kept
  old.part[12] = 44;    // ware id
  auto now = savemaker::MakeSpaceObject(3, kMainFactory, 0, 0);
  now.part[13] = 1;
  auto longer = savemaker::MakeSpaceObject(4, kMainShield, 0, 0);
  longer.common.push_back(-1);  // a common record of 172 bytes
  // The hold time is the third word, 7.
  longer.part = {5, 6, 7, 8, 9};
  auto ship = savemaker::MakeSpaceObject(5, kMainShip, 0, 0);
  // Twelve records of 22 words, of which a ship keeps ten. Index 9 is the last one kept; its word
  // 16 is the hold time and word 21, the last, the target's object id.
  ship.turrets.resize(12);
  ship.turrets[9][16] = 99;
  ship.turrets[9][21] = 4;
  // No object has id 77, and the group must load all the same.
  ship.turrets[11][21] = 77;  // past the ten a ship keeps
  r.objects = {old, now, longer, ship};
  savemaker::FillSpaceCounts(r);
  ASSERT_EQ(Load(savemaker::BuildSpaceChunk(r)), 1);
  EXPECT_EQ(ExtAs<StationExt>(ById(2))->enemyOf, 0);
  EXPECT_EQ(ExtAs<StationExt>(ById(2))->wareId, 44);
  EXPECT_EQ(ExtAs<StationExt>(ById(3))->enemyOf, 1);
  EXPECT_EQ(ById(4)->viewScale, 0x4000);
  EXPECT_EQ(ExtAs<ShieldExt>(ById(4))->holdTime, 7);
  auto* s = ExtAs<ShipExt>(ById(5));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->turrets[9].holdTime, 99);
  // Stored id 4 has become a pointer to the shield loaded from the same group.
  EXPECT_EQ(s->turrets[9].target, ById(4));
}

TEST_F(SavedChunkTest, TakeOfAFreedThreeDTakeSavesNoPaths) {
  SectorObject* sector = MakeSector();
  SATake* take = SA_NewTake(state_, sector);
  ASSERT_NE(take, nullptr);
  // Frees the 3D side alone; the space take stays in the state and is still written, with 0 as its
  // 3D take id.
  b3d::jobs::J3D_TakeFree(*state_.b3d, *SA_B3DTakeOf(state_, take));
  const std::string dump = savemaker::DumpSpaceChunk(Save());
  // The line break straight after "paths" is part of the match, so a single listed path would make
  // it fail.
  EXPECT_NE(dump.find("STAK " + std::to_string(take->id) + " 3D take 0 sector " +
                      std::to_string(sector->id) + " spare 0 paths\n"),
            std::string::npos)
      << dump;
}

// A launched missile's count, 1, is the first word of its part; the
// second, a 16-bit word, stays 0; then launch time, shooter and target.
TEST_F(SavedChunkTest, ALaunchedMissileSavesItsCountInTheFirstWord) {
  sector_ = MakeSector();
  SpaceObject* ship = InSector(kMainShip, 0);
  SpaceObject* target = InSector(kMainShip, 0);
  // Set before the launch, because the launch time is what word 2 must show.
  SetTime(5000);
  const SpaceObject* missile = SA_LaunchMissile(state_, ship, target, false, 0, 0);
  ASSERT_NE(missile, nullptr);
  const std::string dump = savemaker::DumpSpaceChunk(Save());
  const std::string line = "SOBJ " + std::to_string(missile->id) + " main 10 sub 0:";
  const size_t at = dump.find(line);
  ASSERT_NE(at, std::string::npos) << dump;
  // The dump leaves out words that are 0, so the missing "1=" shows that the second word is 0. The
  // line break at the end rules out further non-zero words among the eight.
  const std::string part = " part 32: 0=1 2=5000 3=" + std::to_string(ship->id) +
                           " 4=" + std::to_string(target->id) + "\n";
  // The search starts at the missile's own line, so the part of an object dumped earlier cannot be
  // matched.
  EXPECT_EQ(dump.substr(dump.find(" part ", at), part.size()), part) << dump;
}

// Scripts compiled anew: a factory whose cut cannot be built again keeps
// none, and a container closes its doors; other types are left alone.
TEST_F(SavedChunkTest, RecompiledScriptsRebuildFactoryCuts) {
  SpaceObject* factory = Make(kMainFactory, 0);
  SpaceObject* dock = Make(kMainDock, 0);
  // Both get the same cut, flag and open doors, so the main type is the one thing that can make
  // the results differ.
  for (SpaceObject* o : {factory, dock}) {
    o->cutId = 4321;  // no such cut
    o->flags |= kObjectContainer;
    ExtAs<StationExt>(o)->doorState = 0;
  }
  SA_RebuildFactoryCuts(state_);
  EXPECT_EQ(factory->cutId, 0);
  // 3 is the closed state; the container flag set above is what brings it about.
  EXPECT_EQ(ExtAs<StationExt>(factory)->doorState, 3);
  EXPECT_EQ(dock->cutId, 4321);
  EXPECT_EQ(ExtAs<StationExt>(dock)->doorState, 0);
}

// Every broken group, and every cut-short copy of the sound one, is
// refused and leaves the state as it was.
TEST_F(SavedChunkTest, RefusedGroupsChangeNothing) {
  foundation::HashSetNextId(state_.objectsById, 100);  // clear of the group's ids
  SpaceObject* kept = Make(kMainLaser, 0);
  state_.laserFired = 6;
  const uint32_t objects = foundation::HashCount(state_.objectsById);
  // The kept laser must be both first and last in the free list, so an object left behind there by
  // a refused load would show even if the counts agreed.
  auto unchanged = [&](const std::string& what) {
    EXPECT_EQ(foundation::HashCount(state_.objectsById), objects) << what;
    EXPECT_EQ(foundation::HashCount(state_.takesById), 0u) << what;
    EXPECT_EQ(ObjectOfNode(state_.freeObjects.head()), kept) << what;
    EXPECT_TRUE(foundation::ListHead::isEnd(kept->node.next)) << what;
    EXPECT_EQ(state_.laserFired, 6) << what;
  };
  for (const std::string& name : savemaker::SpaceChunkCaseNames()) {
    if (name == "good") continue;
    EXPECT_EQ(Load(savemaker::BuildSpaceChunk(*savemaker::SpaceChunkCase(name))), 0) << name;
    unchanged(name);
  }
  const std::vector<uint8_t> good = savemaker::BuildSpaceChunk(*savemaker::SpaceChunkCase("good"));
  // Starts with an empty stream and stops short of the whole group. As 7 is no multiple of the
  // 4-byte word, the cuts fall inside words as well as between them.
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    EXPECT_EQ(Load({good.begin(), good.begin() + static_cast<ptrdiff_t>(cut)}), 0) << cut;
  }
  unchanged("cut short");
  auto taken = savemaker::SpaceChunkCase("good");
  // Sound within itself, this group clashes with an object already in the state, which the ids
  // from 100 up otherwise prevent.
  taken->objects[3].id = kept->id;
  EXPECT_EQ(Load(savemaker::BuildSpaceChunk(*taken)), 0) << "an id the state holds";
  unchanged("id of the state");

  // Has to follow the refusals, since it changes the state. It also shows that none of them keeps
  // a sound group from loading.
  ASSERT_EQ(Load(good), 1) << "the sound group loads: " << failField_;
  EXPECT_EQ(ById(4)->container, ById(3));
  EXPECT_EQ(ExtAs<ShipExt>(ById(4))->commandTarget, ById(3));
  EXPECT_EQ(ById(4)->name, "Fighter");
  EXPECT_NE(savemaker::DumpSpaceChunk(good).find("SOBJ 4 main 7 sub 0:"), std::string::npos);
}

// An object frees its instance and its second one, a sun its light and a
// ship its player light: a group in which two of them name the same
// instance is refused, as a second free of it would touch freed memory.
TEST_F(SavedChunkTest, LightsOwnedTwiceAreRefused) {
  // A real instance of the engine, so a refusal cannot come from an id that names nothing.
  const int32_t shared = b3d::B3D_InstAlloc(*state_.b3d)->id;
  auto sun = [&](int32_t id) {
    auto e = savemaker::MakeSpaceObject(id, kMainSun, 0, 0);
    e.part[0] = shared;  // its light
    return e;
  };
  auto laser = savemaker::MakeSpaceObject(4, kMainLaser, 0, 0);
  laser.common[savemaker::spacerec::kInstance] = shared;
  auto ship = [&](int32_t id) {
    auto e = savemaker::MakeSpaceObject(id, kMainShip, 0, 0);
    e.part[35] = shared;  // its player light
    return e;
  };
  // One object naming the same instance in two roles; the check has to look within an object as
  // well as between objects.
  auto selfLit = sun(5);
  selfLit.common[savemaker::spacerec::kInstance] = shared;
  const std::vector<std::pair<const char*, std::vector<savemaker::SpaceObjectEntry>>> cases = {
      {"a sun's light that is another object's instance", {laser, sun(2)}},
      {"one light of two suns", {sun(2), sun(3)}},
      {"a sun lit by its own instance", {selfLit}},
      {"one player light of two ships", {ship(6), ship(7)}},
      {"a ship's player light that is a sun's light", {ship(6), sun(2)}},
  };
  for (const auto& [what, objects] : cases) {
    savemaker::SpaceChunkRecipe r;
    r.objects = objects;
    savemaker::FillSpaceCounts(r);
    EXPECT_EQ(Load(savemaker::BuildSpaceChunk(r)), 0) << what;
    // The reason is compared too, so that a group refused for something else, such as its counts,
    // does not pass for this case.
    EXPECT_EQ(failField_, "instance of two objects") << what;
    EXPECT_EQ(foundation::HashCount(state_.objectsById), 0u) << what;
  }
  savemaker::SpaceChunkRecipe r;
  r.objects = {sun(2)};
  savemaker::FillSpaceCounts(r);
  // The same shared instance is used once here, so the refusals above must have left it alive in
  // the engine.
  ASSERT_EQ(Load(savemaker::BuildSpaceChunk(r)), 1) << "a sun with a light of its own loads";
  EXPECT_EQ(ExtAs<SunExt>(ById(2))->light, b3d::B3D_FindObject(*state_.b3d, shared));
}

}  // namespace
}  // namespace space
