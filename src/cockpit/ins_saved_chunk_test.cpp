// The cockpit's saved-game chunk: hand-written bytes of the empty chunk,
// a cockpit written and read back (through the 3D chunk as a game does),
// and every corrupt variant refused.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "b3d/saved/saved_chunk.h"
#include "b3d/scene/scene.h"
#include "cockpit/cockpit_engine.h"
#include "font_writer.h"
#include "foundation/byte_reader.h"
#include "foundation/config.h"
#include "foundation/scratch_dir.h"
#include "gfx2d/ebm.h"
#include "gfx2d/font.h"
#include "gfx2d/text.h"
#include "ins_chunk.h"
#include "shell/exit_game.h"
#include "space/space_test_world.h"

namespace cockpit {
namespace {

using Bytes = std::vector<uint8_t>;

void PutWord(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
int32_t WordAt(const Bytes& b, size_t at) {
  return static_cast<int32_t>((uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) |
                              (uint32_t{b[at + 2]} << 8) | b[at + 3]);
}
void SetWord(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Where things are in a chunk of one cockpit.
constexpr size_t kRecord = 48;          // "ICOC"
constexpr size_t kBlock = kRecord + 8;  // the block's first byte
constexpr size_t kAfterBlock = kBlock + kCockpitBlockBytes;

class InsChunkTest : public space::SpaceWorldTest {
 protected:
  void SetUp() override {
    space::SpaceWorldTest::SetUp();
    shell::ResetExitState();
    ASSERT_NE(CockpitManagerNew(manager_, Env()), nullptr);
  }
  void TearDown() override {
    // While the first manager lives, it owns the records both name.
    if (manager_.cockpits != nullptr) DropCockpits(loaded_);
    if (loaded_.cockpits != nullptr) CockpitManagerFree(loaded_, nullptr);
    if (manager_.cockpits != nullptr) CockpitManagerFree(manager_, nullptr);
    space::SpaceWorldTest::TearDown();
  }
  CockpitEnv Env() {
    CockpitEnv env;
    env.b3d = b3d::B3DEngineInstance();
    env.space = &state_;
    env.clock = &clock_;
    return env;
  }
  Bytes Save(CockpitManager& m) {
    Bytes bytes;
    foundation::ByteWriter out(bytes);
    EXPECT_EQ(INS_SaveChunk(m, out), 1);
    return bytes;
  }
  // Reads into a fresh manager (as a load makes one); 1 when accepted
  // whole.
  int Load(const Bytes& bytes) {
    DropCockpits(loaded_);
    if (loaded_.cockpits != nullptr) CockpitManagerFree(loaded_, nullptr);
    EXPECT_NE(CockpitManagerNew(loaded_, Env()), nullptr);
    openedFont_ = loaded_.hudFont;
    foundation::ByteReader in(bytes);
    const int result = INS_LoadChunk(loaded_, in);
    EXPECT_EQ(result == 1, in.ok() && in.remaining() == 0) << in.failField();
    return result;
  }
  Cockpit* NewCockpit() {
    Cockpit* c = CockpitAlloc(manager_);
    EXPECT_NE(c, nullptr);
    return c;
  }

  // Takes the cockpits out of the manager's table and frees their own
  // memory only, leaving the 3D records they name alone.
  static void DropCockpits(CockpitManager& m) {
    if (m.cockpits == nullptr) return;
    for (int32_t k = foundation::HashNextKey(m.cockpits, 0); k != 0;
         k = foundation::HashNextKey(m.cockpits, 0)) {
      FreeUnlistedCockpit(static_cast<Cockpit*>(foundation::HashRemove(m.cockpits, k)));
    }
  }

  CockpitManager manager_;
  CockpitManager loaded_;
  int32_t openedFont_ = 0;
};

TEST_F(InsChunkTest, AManagerWithoutCockpitsWritesFiftyTwoBytes) {
  manager_.alertLevel = 2;
  manager_.pendingAlertLevel = 1;
  manager_.timeWarp = 0x20000;
  manager_.unitDisplay = 1;
  manager_.activeCockpitId = 0;
  manager_.hudFont = 3;
  manager_.radarFlag = 1;
  manager_.hudFlags = 4;
  manager_.crosshair = 11;
  const Bytes want = {'I', 'N', 'S', ' ', 0, 0, 0, 40,                       // tag, length
                      0, 0, 0, 0,    0, 0, 0, 2,    0, 0, 0, 1,   0, 2, 0, 0,  // count, alerts, warp
                      0, 0, 0, 1,    0, 0, 0, 0,    0, 0, 0, 3,   0, 0, 0, 1,  // units, active, font, radar
                      0, 0, 0, 4,    0, 0, 0, 11,                              // HUD flags, crosshair
                      '/', 'I', 'N', 'S'};
  ASSERT_EQ(want.size(), 52u);
  EXPECT_EQ(Save(manager_), want);

  ASSERT_EQ(Load(want), 1);
  EXPECT_EQ(loaded_.alertLevel, 2);
  EXPECT_EQ(loaded_.pendingAlertLevel, 1);
  EXPECT_EQ(loaded_.timeWarp, 0x20000);
  EXPECT_EQ(loaded_.unitDisplay, 1);
  EXPECT_EQ(loaded_.hudFlags, 4u);
  EXPECT_EQ(loaded_.crosshair, 11);
  EXPECT_EQ(foundation::HashCount(loaded_.cockpits), 0u);
}

// Without fonts no stored slot names one: the new manager's stays.
TEST_F(InsChunkTest, TheHudFontSlotOfTheNewManagerIsKept) {
  Bytes bytes = Save(manager_);
  SetWord(bytes, 32, 77);
  ASSERT_EQ(Load(bytes), 1);
  EXPECT_EQ(loaded_.hudFont, openedFont_) << "slots are numbered by this process's fonts";
}

// The HUD font slot comes back from the chunk where it holds a font of
// this game; one that holds none (empty, or not one of the ten) leaves the
// slot the new manager opened ("Main16", here in slot 1 after a font of
// the game's own in slot 0).
TEST_F(InsChunkTest, TheHudFontSlotComesBackWhereItHoldsAFont) {
  foundation::ScratchDir dir;
  const struct {
    const char* name;
    int w, h;
  } files[] = {{"F/Own", 4, 5}, {"F/Main16", 13, 16}};
  for (const auto& f : files) {
    const fontmaker::GridFont font =
        fontmaker::MakeGridFont({fontmaker::Glyph{32, fontmaker::Bitmap1(3, 4), 0, 3}}, f.w, f.h, 16);
    foundation::ScratchDir::write(std::string(f.name) + ".img", font.img);
    foundation::ScratchDir::write(std::string(f.name) + ".siz", font.siz);
  }
  gfx2d::EbmContext ebm;
  foundation::GeneralConfig config;
  config.fontScale = 1;
  gfx2d::FontContext fonts;
  fonts.ebm = &ebm;
  fonts.blitter = &gfx2d::MemoryGlyphBlitter();
  fonts.config = &config;
  b3d::B3DEngine& e = *b3d::B3DEngineInstance();
  gfx2d::FontContext* const before = e.host.fonts;
  e.host.fonts = &fonts;
  ASSERT_NE(gfx2d::OpenFont(fonts, "Own", 4, 5, 0x21), nullptr);
  ASSERT_NE(fonts.slots[0], nullptr);
  const struct {
    int32_t stored, loaded;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {9, 1}, {10, 1}, {-1, 1}, {77, 1}};
  for (const auto& k : cases) {
    Bytes bytes = Save(manager_);
    SetWord(bytes, 32, static_cast<uint32_t>(k.stored));
    ASSERT_EQ(Load(bytes), 1);
    ASSERT_EQ(openedFont_, 1) << "the new manager's font";
    EXPECT_EQ(loaded_.hudFont, k.loaded) << "stored slot " << k.stored;
  }
  e.host.fonts = before;
  gfx2d::FreeAllFonts(fonts);
}

// A body list of three entries with the middle one empty writes 4 + 16,
// 4 and 4 + 16 bytes between the block and the light ids.
TEST_F(InsChunkTest, ABodyListWithAnEmptyMiddleEntry) {
  Cockpit* c = NewCockpit();
  b3d::B3DInst* body = b3d::B3D_InstAlloc(*b3d::B3DEngineInstance());
  ASSERT_NE(body, nullptr);
  c->bodies.slots = new HudSlot[3];
  c->bodies.count = 3;
  c->bodies.slots[0] = HudSlot{1, body, body->id, 25, 0, 0};
  c->bodies.slots[2] = HudSlot{0, nullptr, 0, 26, 2, 0};
  const Bytes bytes = Save(manager_);
  ASSERT_EQ(bytes.size(), kAfterBlock + 20 + 4 + 20 + 64 + 8);
  EXPECT_EQ(WordAt(bytes, kBlock + 308), 3);
  const int32_t entries[] = {1, 1, body->id, 25, 0, 0, 1, 0, 0, 26, 2};
  for (size_t i = 0; i < std::size(entries); ++i)
    EXPECT_EQ(WordAt(bytes, kAfterBlock + 4 * i), entries[i]) << "word " << i;
  for (size_t i = 0; i < 16; ++i)
    EXPECT_EQ(WordAt(bytes, kAfterBlock + 44 + 4 * i), c->lights[i]->id) << "light " << i;

  ASSERT_EQ(Load(bytes), 1);
  Cockpit* back = FindCockpit(&loaded_, c->id);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->bodies.count, 3);
  EXPECT_EQ(back->bodies.slots[0].inst, body);
  EXPECT_EQ(back->bodies.slots[0].body, 25);
  EXPECT_EQ(back->bodies.slots[1].inst, nullptr);
  EXPECT_EQ(back->bodies.slots[1].body, -1) << "an empty entry stays empty";
  EXPECT_EQ(back->bodies.slots[2].body, 26);
  EXPECT_EQ(back->bodies.slots[2].word, 2);
}

// A game's load: the 3D chunk first, then this one, then the 3D engine
// frees what no chunk claimed. The cockpit comes back as it was, with
// its scene, camera, lights and slot instances kept.
TEST_F(InsChunkTest, ACockpitComesBackWithEveryStoredField) {
  b3d::B3DEngine& e = *b3d::B3DEngineInstance();
  space::SectorObject* sector = MakeSector();
  space::SpaceObject* ship = Make(space::kMainShip, 0);
  space::SpaceObject* other = Make(space::kMainShip, 1);
  PutInto(ship, sector);
  PutInto(other, sector);
  Cockpit* c = NewCockpit();
  c->ownShip = ship;
  c->referenceObject = other;
  c->sectorSpace = sector;
  c->tracked = other;
  c->trackingMode = 3;
  c->trackingStart = 1234;
  c->viewMode = kViewInside | kCockpitOwnShip;
  c->angles = {100, -200, 300};
  c->zoom = 0x18000;
  c->zoomStart = 0x10000;
  c->zoomTarget = 0x20000;
  c->zoomStartTime = 500;
  c->zoomFlags = kZoomRequest | kZoomedIn;
  c->hitShakeEnd = 4000;
  c->hitShakeLevel = 60;
  c->secondShakeEnd = 4500;
  c->missileSubtype = -1;
  c->navMapPanel.state = kPanelOpen;
  c->navMapPanel.startTime = 777;
  manager_.activeCockpitId = c->id;
  const Bytes first = Save(manager_);
  EXPECT_EQ(WordAt(first, kBlock + 244), -1) << "the missile subtype keeps its sign";
  EXPECT_EQ(WordAt(first, kBlock + 12), other->id);
  EXPECT_EQ(WordAt(first, kBlock + 16), ship->id);

  Bytes b3dChunk;
  foundation::ByteWriter b3dOut(b3dChunk);
  ASSERT_EQ(b3d::B3D_SaveChunk(e, b3dOut), 1);
  // The old manager goes with the run; the 3D engine is emptied (the
  // space objects let go of their instances first: this test's space
  // simulation is not reloaded).
  const int32_t id = c->id;
  CockpitManagerFree(manager_, nullptr);
  for (space::SpaceObject* o : {static_cast<space::SpaceObject*>(sector), ship, other}) o->inst = nullptr;
  b3d::B3D_Reset(e);
  foundation::ByteReader b3dIn(b3dChunk);
  ASSERT_EQ(b3d::B3D_LoadChunk(e, b3dIn), 1);
  ASSERT_EQ(Load(first), 1);
  b3d::B3D_FreeUnclaimedObjects(e);

  Cockpit* back = FindCockpit(&loaded_, id);
  ASSERT_NE(back, nullptr);
  RefreshCockpitRecords(loaded_, *back);
  ASSERT_NE(back->scene, nullptr);
  ASSERT_NE(back->camera, nullptr);
  for (b3d::B3DInst* light : back->lights) EXPECT_NE(light, nullptr);
  EXPECT_NE(b3d::B3D_FindObject(e, back->grid.slot.instId), nullptr);
  EXPECT_NE(b3d::B3D_FindObject(e, back->markers.slots[29].instId), nullptr);
  EXPECT_EQ(back->ownShip, ship);
  EXPECT_EQ(back->referenceObject, other);
  EXPECT_EQ(back->tracked, other);
  EXPECT_EQ(back->sectorSpace, sector);
  EXPECT_EQ(back->trackingMode, 3);
  EXPECT_EQ(back->viewMode, kViewInside | kCockpitOwnShip);
  EXPECT_EQ(back->zoom, 0x18000);
  EXPECT_EQ(back->zoomFlags, kZoomRequest | kZoomedIn);
  EXPECT_EQ(back->hitShakeEnd, 4000);
  EXPECT_EQ(back->missileSubtype, -1);
  EXPECT_EQ(back->navMapPanel.state, kPanelOpen);
  EXPECT_TRUE(back->textQueue.empty());
  EXPECT_EQ(back->staticText, nullptr);
  EXPECT_EQ(loaded_.activeCockpitId, id);
  // Saved again, the chunk is the same (the font slot being this
  // manager's).
  Bytes expected = first;
  SetWord(expected, 32, static_cast<uint32_t>(loaded_.hudFont));
  EXPECT_EQ(Save(loaded_), expected);
}

TEST_F(InsChunkTest, CorruptChunksAreRefused) {
  Cockpit* c = NewCockpit();
  const Bytes good = Save(manager_);
  ASSERT_EQ(Load(good), 1);
  const int32_t unknown = 0x7000000;
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
  };
  const Case words[] = {
      {"header length 41", 4, 41},
      {"header length 39", 4, 39},
      {"record length 1193", kRecord + 4, 1193},
      {"light count 17", kBlock + 20, 17},
      {"light count -1", kBlock + 20, 0xFFFFFFFF},
      {"body count -1", kBlock + 308, 0xFFFFFFFF},
      {"body count 10^9", kBlock + 308, 1'000'000'000},
      {"body count 4097", kBlock + 308, 4097},
      {"cockpit id 0", kBlock, 0},
      {"cockpit count -1", 8, 0xFFFFFFFF},
      {"cockpit count 2", 8, 2},
      {"unknown scene", kBlock + 4, unknown},
      {"unknown camera", kBlock + 8, unknown},
      {"camera id of a light", kBlock + 8, static_cast<uint32_t>(c->lights[0]->id)},
      {"unknown light", kAfterBlock + 20, unknown},
      {"light id of a camera", kAfterBlock, static_cast<uint32_t>(c->camera->id)},
  };
  for (const Case& k : words) {
    Bytes bad = good;
    SetWord(bad, k.at, k.value);
    EXPECT_EQ(Load(bad), 0) << k.name;
  }
  const Case tags[] = {{"INS ", 0, 0}, {"ICOC", kRecord, 0}, {"/ICO", good.size() - 8, 0},
                       {"/INS", good.size() - 4, 0}};
  for (const Case& k : tags) {
    Bytes bad = good;
    bad[k.at] = 'X';
    EXPECT_EQ(Load(bad), 0) << "wrong tag " << k.name;
  }
  for (size_t cut : {size_t{0}, size_t{3}, size_t{30}, kRecord + 2, kBlock + 600, kAfterBlock + 10,
                     good.size() - 1}) {
    EXPECT_EQ(Load(Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut))), 0)
        << "cut at " << cut;
  }
  // The same cockpit twice.
  Bytes twice(good.begin(), good.end() - 4);
  twice.insert(twice.end(), good.begin() + kRecord, good.end());
  SetWord(twice, 8, 2);
  EXPECT_EQ(Load(twice), 0) << "duplicate cockpit ids";
  // A presence word other than 0 or 1.
  Bytes body = good;
  SetWord(body, kBlock + 308, 1);
  std::vector<uint8_t> entry;
  PutWord(entry, 2);
  body.insert(body.begin() + static_cast<ptrdiff_t>(kAfterBlock), entry.begin(), entry.end());
  EXPECT_EQ(Load(body), 0) << "presence word 2";
  EXPECT_EQ(Load(good), 1) << "the good chunk still loads";
}

}  // namespace
}  // namespace cockpit

namespace cockpit {
namespace {

// The fixture maker's cockpit, written word by word from the layout
// (every 3D id 0, so that it loads without a 3D chunk), reads and writes
// back byte for byte.
TEST_F(InsChunkTest, ACockpitBuiltFromTheLayoutWritesBackTheSameBytes) {
  savemaker::InsChunkRecipe recipe;
  recipe.header = {0, 1, 2, 0x10000, 1, 7, 0, 1, 0, 3};
  recipe.cockpits.push_back(savemaker::MakeInsCockpit(7));
  savemaker::InsCockpitEntry& c = recipe.cockpits.back();
  savemaker::BlockWord(c, savemaker::insblock::kViewMode) = kViewInside;
  savemaker::BlockWord(c, savemaker::insblock::kZoom) = 0x18000;
  c.bodies = {std::array<int32_t, 4>{1, 0, 25, 0}, std::nullopt, std::array<int32_t, 4>{0, 0, 26, 2}};
  savemaker::FillInsCounts(recipe);
  Bytes bytes = savemaker::BuildInsChunk(recipe);
  ASSERT_EQ(Load(bytes), 1);
  const Cockpit* back = FindCockpit(&loaded_, 7);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->viewMode, kViewInside);
  EXPECT_EQ(back->zoom, 0x18000);
  EXPECT_EQ(back->missileSubtype, -1);
  EXPECT_EQ(loaded_.activeCockpitId, 7);
  SetWord(bytes, 32, static_cast<uint32_t>(loaded_.hudFont));  // the slot stays this process's
  EXPECT_EQ(Save(loaded_), bytes);
  EXPECT_EQ(savemaker::DumpInsChunk(bytes).find("error"), std::string::npos)
      << savemaker::DumpInsChunk(bytes);
}

// The fixture maker's named corrupt variants of a cockpit of this engine.
TEST_F(InsChunkTest, TheFixtureMakersCorruptVariantsAreRefused) {
  NewCockpit();
  const Bytes good = Save(manager_);
  for (const char* name : savemaker::kInsCorruptCases) {
    const std::optional<Bytes> bad = savemaker::CorruptInsChunk(name, good);
    ASSERT_TRUE(bad.has_value()) << name;
    EXPECT_EQ(Load(*bad), 0) << name;
    EXPECT_NE(savemaker::DumpInsChunk(*bad).find("error:"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace cockpit
