#include "cockpit/cockpit_hud.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "b3d/bodies/body.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/records.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/scene.h"
#include "cockpit/cockpit_test_world.h"
#include "font_writer.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/scratch_dir.h"
#include "gfx2d/blit.h"
#include "gfx2d/ebm.h"
#include "gfx2d/font.h"
#include "gfx2d/text.h"
#include "q7body.h"
#include "q7cut.h"
#include "shell/exit_game.h"
#include "shell/native_test_support.h"
#include "space/objects/containers.h"
#include "space/objects/object_queries.h"
#include "space/space_test_world.h"

namespace cockpit {
namespace {

using foundation::Vector3;
using script::ScriptValue;
using Rows = std::vector<std::string>;

constexpr int kDisplayText = 20, kFree = 1, kDisplayMessageWithDuration = 32, kDoTracking = 35,
              kSetTracking = 39, kSetCrossHair = 76;

// "Pg": 4 x 5 cells, 'a' a full 3 x 4 block, 'i' its middle column, U+00E9
// (two bytes in UTF-8) its two outer columns, every other glyph blank; each
// advances 3 pixels.
constexpr uint32_t kEAcute = 0xE9;
void WritePageFont() {
  std::vector<fontmaker::Glyph> glyphs;
  for (uint32_t c = 32; c <= kEAcute; ++c) {
    fontmaker::Glyph g;
    g.codePoint = c;
    g.image = c == 'a'       ? fontmaker::Bitmap1::fromRows({"###", "###", "###", "###"})
              : c == 'i'     ? fontmaker::Bitmap1::fromRows({".#.", ".#.", ".#.", ".#."})
              : c == kEAcute ? fontmaker::Bitmap1::fromRows({"#.#", "#.#", "#.#", "#.#"})
                             : fontmaker::Bitmap1(3, 4);
    g.advance = 3;
    glyphs.push_back(g);
  }
  fontmaker::GridFont font = fontmaker::MakeGridFont(glyphs, 4, 5, 16);
  foundation::ScratchDir::write("F/Pg.img", font.img);
  foundation::ScratchDir::write("F/Pg.siz", font.siz);
}

// A cut whose paths carry `bodies`, each one second long.
std::vector<uint8_t> CutOf(const std::vector<int32_t>& bodies) {
  q7cut::Cut c;
  for (size_t i = 0; i < bodies.size(); ++i) {
    q7cut::Path p;
    p.serial = static_cast<int32_t>(i);
    p.body = bodies[i];
    q7cut::Record r;
    r.flags = 0x20;
    r.duration = 1000;
    p.records = {r, r};
    p.records[1].duration = 0;
    c.paths.push_back(p);
  }
  return q7cut::WriteCutBinary(c);
}

// A grid font named `name` of blank glyphs in cells of w x h.
void WriteBlankFont(const std::string& name, int w, int h) {
  std::vector<fontmaker::Glyph> glyphs;
  for (uint32_t c = 32; c <= 126; ++c) {
    fontmaker::Glyph g;
    g.codePoint = c;
    g.image = fontmaker::Bitmap1(3, 4);
    g.advance = 3;
    glyphs.push_back(g);
  }
  fontmaker::GridFont font = fontmaker::MakeGridFont(glyphs, w, h, 16);
  foundation::ScratchDir::write("F/" + name + ".img", font.img);
  foundation::ScratchDir::write("F/" + name + ".siz", font.siz);
}

class HudTest : public CockpitWorldTest {
 protected:
  void SetUp() override {
    shell::ResetExitState();
    CockpitWorldTest::SetUp();
  }
  void Wire(CockpitEnv& env) override {
    env.playSample = [](void* user, int32_t id) { Self<HudTest>(user)->sounds_.push_back(-id); };
    env.callScript = [](void* user, const char* name, const int32_t* args, int32_t count) {
      auto* self = Self<HudTest>(user);
      std::string call = name;
      for (int32_t i = 0; i < count; ++i) call += " " + std::to_string(args[i]);
      if (std::strcmp(name, "GetHUDInfo") == 0) {
        self->hudAsked_.push_back(call);
        INS_OnIntResult(self->manager_, self->values_.heap, 0, self->hud_);
        return 1;
      }
      self->asked_.push_back(call);
      return 1;
    };
    env.releaseCaller = [](void* user, int32_t engine, int32_t cookie, int32_t value) {
      auto* self = Self<HudTest>(user);
      self->released_.push_back({engine, cookie, value, self->clock_.gameClock});
    };
  }

  gfx2d::Ebm* Page(int32_t page, int w, int h) {
    gfx2d::Ebm* e = gfx2d::EbmNew(ebm_, gfx2d::kEbmChunky, w, h, 8);
    EXPECT_NE(e, nullptr);
    pages_[page] = e;
    return e;
  }
  // Pixels: '.' 0, ':' the message page's 0x010101, '-' the strip's
  // 0x121b20, '#' white.
  static Rows Picture(const gfx2d::Ebm* e, int fromRow = 0, int toRow = -1) {
    Rows rows;
    if (toRow < 0) toRow = e->height - 1;
    for (int y = fromRow; y <= toRow; ++y) {
      std::string row;
      for (int x = 0; x < e->width; ++x) {
        const uint8_t v = e->pixels[y * e->pitch + x];
        row += v == 0 ? '.' : v == 0x01 ? ':' : v == 0x20 ? '-' : v == 0xFF ? '#' : '?';
      }
      rows.push_back(row);
    }
    return rows;
  }
  void OpenFont() {
    WritePageFont();
    gfx2d::Font* font = gfx2d::OpenFont(fonts_, "Pg", 4, 5, 0x21);
    ASSERT_TRUE(font != nullptr && font->sheet != nullptr);
    manager_.hudFont = font->slot;
  }
  void Register(int32_t body) {
    const std::vector<uint8_t> bytes = q7body::WriteBob(q7body::Cube());
    ASSERT_NE(b3d::B3D_LoadBodyBinary(*engine_, body, bytes.data(), bytes.data() + bytes.size()),
              nullptr);
  }
  void Cut(int32_t id, const std::vector<int32_t>& bodies) {
    const std::vector<uint8_t> bytes = CutOf(bodies);
    ASSERT_NE(b3d::J3D_ReadCutBinary(*engine_, id, bytes.data(), bytes.size()), nullptr);
  }
  Cockpit* NewCockpit() {
    shell::NativeCall call(values_.heap, 1, {});
    INS_Dispatch(&manager_, 0, call);
    Cockpit* c = FindCockpit(&manager_, shell::AnswerOf(call, values_.heap).integer);
    EXPECT_NE(c, nullptr);
    return c;
  }
  // A cockpit inside a ship in a sector, looking along +z.
  Cockpit* InsideView() {
    Cockpit* c = NewCockpit();
    sector_ = MakeSector();
    ship_ = Make(space::kMainShip, 0);
    PutInto(ship_, sector_);
    foundation::MatrixIdentity(ship_->inst->rotation);
    c->ownShip = ship_;
    c->referenceObject = ship_;
    c->sectorSpace = sector_;
    c->viewMode = kViewInside;
    return c;
  }
  space::SpaceObject* Other(int32_t x, int32_t y, int32_t z, int32_t radius = 100) {
    space::SpaceObject* o = Make(space::kMainShip, 0);
    PutInto(o, sector_);
    space::SA_SetPos(o, x, y, z);
    o->radius = foundation::Units(radius);
    o->inst->cameraPosition = {x, y, z};
    return o;
  }
  void MakeEnemy(space::SpaceObject* o) {
    o->group = 5;
    space::SA_SetRelation(ship_, 5, -1);
  }
  std::set<int> ShownMarkers(const Cockpit& c) {
    std::set<int> shown;
    for (int k = 0; k < kMarkerSlots; ++k) {
      const HudSlot& s = c.markers.slots[static_cast<size_t>(k)];
      if (s.shown != 0 && HudSlotInst(manager_, s) != nullptr && s.inst->scene == c.scene)
        shown.insert(k);
    }
    return shown;
  }
  b3d::B3DInst* Marker(Cockpit& c, int k) {
    const HudSlot& s = c.markers.slots[static_cast<size_t>(k)];
    return s.shown != 0 ? HudSlotInst(manager_, s) : nullptr;
  }
  // Ends the cut jobs of the panel's bodies.
  void FinishJobs(CockpitPanel& p) {
    for (HudSlot& s : p.slots)
      if (b3d::B3DInst* inst = HudSlotInst(manager_, s)) inst->job.flags &= ~b3d::kJobRunning;
  }
  std::vector<int32_t> PanelCuts(CockpitPanel& p) {
    std::vector<int32_t> cuts;
    for (HudSlot& s : p.slots) {
      b3d::B3DInst* inst = HudSlotInst(manager_, s);
      cuts.push_back(inst != nullptr && (inst->job.flags & b3d::kJobRunning) != 0 ? inst->job.cutId : 0);
    }
    return cuts;
  }
  void Frame(Cockpit& c, int32_t now) {
    SetTime(now);
    UpdateHudTargetInfo(manager_, c);
  }

  struct Release {
    int32_t engine, cookie, value, at;
  };

  foundation::ScratchDir dir_;
  std::vector<std::string> asked_;
  std::vector<std::string> hudAsked_;  // "GetHUDInfo" with its argument
  std::vector<Release> released_;
  int32_t hud_ = 0;
  space::SectorObject* sector_ = nullptr;
  space::SpaceObject* ship_ = nullptr;
};

// --- Interior bodies, sway, grid and panels -----------------------------------

TEST_F(HudTest, CockpitCutGivesOneLightAndOneBody) {
  Register(25);
  Cut(900, {1000, 25});
  Cockpit* c = InsideView();
  c->cockpitCut = 900;
  c->bodies.cockpitBodies = 1;
  UpdateCockpitBodies(manager_, *c);
  ASSERT_EQ(c->bodies.count, 2);
  b3d::B3DInst* light = HudSlotInst(manager_, c->bodies.slots[0]);
  b3d::B3DInst* body = HudSlotInst(manager_, c->bodies.slots[1]);
  ASSERT_NE(light, nullptr);
  ASSERT_NE(body, nullptr);
  EXPECT_NE(light->flags & b3d::kInstLight, 0u);
  EXPECT_EQ(c->bodies.slots[0].body, -1);
  EXPECT_EQ(c->bodies.slots[1].body, 25);
  EXPECT_EQ(body->bodyId, 25);
  EXPECT_EQ(light->scene, c->scene);
  EXPECT_EQ(body->scene, c->scene);
  EXPECT_EQ(body->job.cutId, 900);
  EXPECT_EQ(body->job.pathIndex, 1);
  EXPECT_EQ(light->job.pathIndex, 0);
  // Light type 0 before its file: kind 1, the colour of its digits (black).
  EXPECT_EQ(light->lightColour[0], 0);

  // Without the flag, or outside the inside view, the list empties.
  const int32_t bodyId = body->id;
  c->bodies.cockpitBodies = 0;
  UpdateCockpitBodies(manager_, *c);
  EXPECT_EQ(c->bodies.slots, nullptr);
  EXPECT_EQ(b3d::B3D_FindObject(*engine_, bodyId), nullptr) << "freed";
}

// The light type's values: the first sets 0x80000, the second a shadow
// range (first such light only), the third, when 0 or more, a lens flare
// of that number.
TEST_F(HudTest, InteriorLightsFromTheirLightTypes) {
  b3d::LightType& spot = engine_->lightTypes[7];
  const b3d::LightType saved7 = spot, saved8 = engine_->lightTypes[8];
  spot = {3, 10, 20, 30, {5, 900, 4, 0}};
  engine_->lightTypes[8] = {2, 1, 2, 3, {0, 0, -1, 0}};
  Cut(901, {1007, 1007, 1008});
  Cockpit* c = InsideView();
  c->cockpitCut = 901;
  c->bodies.cockpitBodies = 1;
  UpdateCockpitBodies(manager_, *c);
  ASSERT_EQ(c->bodies.count, 3);
  b3d::B3DInst* first = HudSlotInst(manager_, c->bodies.slots[0]);
  b3d::B3DInst* second = HudSlotInst(manager_, c->bodies.slots[1]);
  b3d::B3DInst* third = HudSlotInst(manager_, c->bodies.slots[2]);
  ASSERT_TRUE(first != nullptr && second != nullptr && third != nullptr);
  EXPECT_NE(first->flags & b3d::kInstSpotLight, 0u);
  EXPECT_EQ(first->lightRange.value(), 1'000'000);
  EXPECT_NE(first->flags & b3d::kInstShadows, 0u);
  EXPECT_EQ(first->shadowRange.raw(), 900);
  EXPECT_EQ(second->flags & b3d::kInstShadows, 0u) << "the first such light only";
  EXPECT_NE(first->flags & b3d::kLightTypeValue, 0u);
  EXPECT_NE(first->flags & b3d::kInstLensFlare, 0u);
  EXPECT_EQ(first->flareKind, 4);
  EXPECT_EQ(first->lightColour[1], 20);
  EXPECT_EQ(third->flags & (b3d::kInstLensFlare | b3d::kLightTypeValue | b3d::kInstSpotLight), 0u);
  spot = saved7;
  engine_->lightTypes[8] = saved8;
}

TEST_F(HudTest, SwayFadesWhileTheShipIsStill) {
  Cut(900, {25});
  Register(25);
  Cockpit* c = InsideView();
  c->cockpitCut = 900;
  c->bodies.cockpitBodies = 1;
  const struct {
    int32_t dt;
    std::array<int32_t, 3> angles;
    Vector3 offset;
  } cases[] = {
      {100, {800, -800, 400}, {40, -40, 16}},  // 80 % kept
      {600, {0, 0, 0}, {0, 0, 0}},             // gone
      {500, {0, 0, 0}, {0, 0, 0}},
  };
  for (const auto& k : cases) {
    c->swayAngles = {1000, -1000, 500};
    c->swayOffset = {50, -50, 20};
    clock_.frameDelay = k.dt;
    UpdateCockpitBodies(manager_, *c);
    EXPECT_EQ(c->swayAngles, k.angles) << "dt " << k.dt;
    EXPECT_EQ(c->swayOffset, k.offset) << "dt " << k.dt;
  }
}

TEST_F(HudTest, GridOnlyOnMonitorZero) {
  Cockpit* c = InsideView();
  b3d::B3DScene* space = b3d::B3D_SceneAlloc(*engine_);
  sector_->spaceScene = space;
  c->grid.flag = 1;
  c->monitorNumber = 1;
  UpdateCockpitGrid(manager_, *c);
  EXPECT_EQ(c->grid.slot.shown, 0);
  c->monitorNumber = 0;
  UpdateCockpitGrid(manager_, *c);
  EXPECT_EQ(c->grid.slot.shown, 1);
  EXPECT_EQ(HudSlotInst(manager_, c->grid.slot)->scene, space);
  Call(21, {script::MakeInt(c->id), script::MakeInt(0)});
  EXPECT_EQ(c->grid.slot.shown, 0);
}

TEST_F(HudTest, MessagePanelStates) {
  for (int32_t cut : {800, 801, 802}) Cut(cut, {-1, 1, 2, 3});
  Cockpit* c = InsideView();
  CockpitPanel& p = c->messagePanel;
  SetTime(100);
  DisplayMessage(manager_, *c, "hello");
  EXPECT_EQ(p.state, kPanelOpening);
  EXPECT_EQ(PanelCuts(p), (std::vector<int32_t>{800, 800, 800}));
  EXPECT_EQ(p.slots[0].body, 258);
  EXPECT_EQ(p.slots[1].body, 60);
  EXPECT_EQ(p.slots[2].body, 482);
  EXPECT_EQ(HudSlotInst(manager_, p.slots[0])->job.pathIndex, 1);
  UpdateMessagePanel(manager_, *c);
  EXPECT_EQ(p.state, kPanelOpening) << "still opening";
  FinishJobs(p);
  SetTime(200);
  UpdateMessagePanel(manager_, *c);
  EXPECT_EQ(p.state, kPanelOpen);
  EXPECT_EQ(PanelCuts(p), (std::vector<int32_t>{801, 801, 801}));
  DisplayMessage(manager_, *c, nullptr);
  EXPECT_EQ(p.state, kPanelClosing);
  EXPECT_EQ(PanelCuts(p), (std::vector<int32_t>{802, 802, 802}));
  // A message while it closes reopens it once the closing has played.
  DisplayMessage(manager_, *c, "again");
  EXPECT_EQ(p.state, kPanelReopening);
  UpdateMessagePanel(manager_, *c);
  EXPECT_EQ(p.state, kPanelReopening);
  FinishJobs(p);
  UpdateMessagePanel(manager_, *c);
  EXPECT_EQ(p.state, kPanelOpening);
  EXPECT_EQ(PanelCuts(p), (std::vector<int32_t>{800, 800, 800}));
  // Closed for good: the bodies leave the scene.
  FinishJobs(p);
  UpdateMessagePanel(manager_, *c);
  DisplayMessage(manager_, *c, nullptr);
  FinishJobs(p);
  UpdateMessagePanel(manager_, *c);
  EXPECT_EQ(p.state, kPanelClosed);
  for (const HudSlot& s : p.slots) EXPECT_EQ(s.shown, 0);
}

// Every restart of the idle cut restarts the duration's clock.
TEST_F(HudTest, MessageWithDurationClosesAfterTheLastIdleRestart) {
  for (int32_t cut : {800, 801, 802}) Cut(cut, {-1, 1, 2, 3});
  Cockpit* c = InsideView();
  CockpitPanel& p = c->messagePanel;
  SetTime(0);
  Call(kDisplayMessageWithDuration, {script::MakeInt(c->id), values_.text("hi"), script::MakeInt(5000)});
  EXPECT_EQ(p.duration, 5000);
  FinishJobs(p);
  SetTime(100);
  UpdateMessagePanel(manager_, *c);  // idle from 100
  FinishJobs(p);
  SetTime(3000);
  UpdateMessagePanel(manager_, *c);  // idle again from 3000
  EXPECT_EQ(p.startTime, 3000);
  SetTime(8000);
  UpdateMessagePanel(manager_, *c);
  EXPECT_EQ(p.state, kPanelOpen) << "5000 ms after the restart, not more";
  SetTime(8001);
  UpdateMessagePanel(manager_, *c);
  EXPECT_EQ(p.state, kPanelClosing);
  EXPECT_EQ(PanelCuts(p), (std::vector<int32_t>{802, 802, 802}));
}

// The navigation map opened again while it closes opens once the closing
// has played, as the message panel does, and is then open with its idle
// cut (and the radar drawn) again.
TEST_F(HudTest, NavMapReopenedWhileClosingOpensAgain) {
  for (int32_t cut : {800, 801, 802}) Cut(cut, {-1, 1, 2, 3});
  Cockpit* c = InsideView();
  CockpitPanel& p = c->navMapPanel;
  OpenNavMap(manager_, *c, 1);
  FinishJobs(p);
  UpdateNavMapPanel(manager_, *c);
  ASSERT_EQ(p.state, kPanelOpen);
  OpenNavMap(manager_, *c, 0);
  EXPECT_EQ(PanelCuts(p), (std::vector<int32_t>{802, 802, 802}));
  OpenNavMap(manager_, *c, 1);
  EXPECT_EQ(p.state, kPanelReopening);
  UpdateNavMapPanel(manager_, *c);
  EXPECT_EQ(p.state, kPanelReopening) << "the closing still plays";
  FinishJobs(p);
  SetTime(700);
  UpdateNavMapPanel(manager_, *c);
  EXPECT_EQ(p.state, kPanelOpening);
  EXPECT_EQ(p.startTime, 700);
  EXPECT_EQ(PanelCuts(p), (std::vector<int32_t>{800, 800, 800}));
  FinishJobs(p);
  UpdateNavMapPanel(manager_, *c);
  EXPECT_EQ(p.state, kPanelOpen);
  EXPECT_EQ(PanelCuts(p), (std::vector<int32_t>{801, 801, 801}));
  for (const HudSlot& s : p.slots) EXPECT_EQ(s.shown, 1);
}

// The HUD font is "Main" at size 16 (times the font scale: its cells'
// height), 13 wide; the start-up screen's size-13 font is not it.
TEST_F(HudTest, TheHudFontIsMainAtSizeSixteen) {
  WriteBlankFont("Main13", 16, 13);
  WriteBlankFont("Main16", 13, 16);
  WriteBlankFont("Main32", 13, 32);
  for (int32_t scale : {1, 2}) {
    config_.fontScale = scale;
    const CockpitEnv env = manager_.env;
    CockpitManagerFree(manager_, &values_.heap);
    ASSERT_EQ(CockpitManagerNew(manager_, env), &manager_);
    ASSERT_GE(manager_.hudFont, 0) << "scale " << scale;
    const gfx2d::Font* font = fonts_.slots[static_cast<size_t>(manager_.hudFont)];
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(font->name, scale == 1 ? "Main16" : "Main32");
  }
}

// Without page 61 or the cuts the panels still go through their states.
TEST_F(HudTest, PanelsAnimateWithoutPageOrCuts) {
  Cockpit* c = InsideView();
  OpenNavMap(manager_, *c, 1);
  EXPECT_EQ(c->navMapPanel.state, kPanelOpening);
  UpdateNavMapPanel(manager_, *c);
  EXPECT_EQ(c->navMapPanel.state, kPanelOpen);
  OpenNavMap(manager_, *c, 0);
  UpdateNavMapPanel(manager_, *c);
  EXPECT_EQ(c->navMapPanel.state, kPanelClosed);
  SetCameraMessage(manager_, *c, "x");
  UpdateCameraMessage(manager_, *c);
  EXPECT_EQ(c->cameraMessage.slot.shown, 1);
  SetCameraMessage(manager_, *c, nullptr);
  EXPECT_EQ(c->cameraMessage.slot.shown, 0);
}

TEST_F(HudTest, CameraMessageGoldenOnPage61) {
  OpenFont();
  gfx2d::Ebm* page = Page(61, 16, 8);
  Cockpit* c = InsideView();
  SetCameraMessage(manager_, *c, "ai a");
  EXPECT_EQ(Picture(page), (Rows{
                               "::::::::::::::::",
                               "::::::::::::::::",
                               "::###::#::::::::",
                               "::###::#::::::::",
                               "::###::#::::::::",
                               "::###::#::::::::",
                               "::::::::::::::::",
                               "::###:::::::::::",  // "a" wrapped to the next line
                           }));
}

// --- Ticker ------------------------------------------------------------------------

TEST_F(HudTest, TextOf300UnitsReleasesItsCallerAfterAbout4344Ms) {
  Page(65, 256, 256);
  Cockpit* c = InsideView();
  c->textQueue.push_back({"long", 300, 4, 77});
  for (int32_t t = 1000; t <= 6000; t += 8) {
    SetTime(t);
    UpdateCockpitTextTicker(manager_, *c);
    if (!released_.empty()) break;
  }
  ASSERT_EQ(released_.size(), 1u);
  EXPECT_EQ(released_[0].engine, 4);
  EXPECT_EQ(released_[0].cookie, 77);
  EXPECT_EQ(released_[0].value, 0);
  EXPECT_GE(released_[0].at - 1000, 4344);
  EXPECT_LE(released_[0].at - 1000, 4352);
  EXPECT_EQ(c->tickerRunning, 0);
}

// Round the clock's circle: started just before the wrap, the text takes
// its own time.
TEST_F(HudTest, TickerAcrossTheClockWrap) {
  Page(65, 256, 256);
  Cockpit* c = InsideView();
  c->textQueue.push_back({"x", 0, 4, 1});
  SetTime(foundation::kClockCircle - 100);
  UpdateCockpitTextTicker(manager_, *c);
  SetTime(500);
  UpdateCockpitTextTicker(manager_, *c);
  EXPECT_TRUE(released_.empty()) << "600 ms is not yet 2 s";
  SetTime(1950);
  UpdateCockpitTextTicker(manager_, *c);
  EXPECT_EQ(released_.size(), 1u);
}

TEST_F(HudTest, QueuedTextsReleaseInOrderThenStaticTextShows) {
  OpenFont();
  gfx2d::Ebm* page = Page(65, 32, 64);
  Cockpit* c = InsideView();
  shell::NativeCall::ResultKind kind{};
  SetTime(0);
  Call(kDisplayText, {script::MakeInt(c->id), values_.text("aa")}, 11, &kind);
  EXPECT_EQ(kind, shell::NativeCall::kNothing) << "the caller waits";
  Call(kDisplayText, {script::MakeInt(c->id), values_.text("ia")}, 12, &kind);
  SetStaticText(*c, "i");
  std::vector<int32_t> order;
  for (int32_t t = 0; t <= 2000; t += 10) {
    SetTime(t);
    UpdateCockpitTextTicker(manager_, *c);
  }
  ASSERT_EQ(released_.size(), 2u);
  EXPECT_EQ(released_[0].cookie, 11);
  EXPECT_EQ(released_[1].cookie, 12);
  EXPECT_EQ(released_[0].engine, 1);
  EXPECT_LT(released_[0].at, released_[1].at);
  // 8 units + 32 at 128 a second: the second leaves about 320 ms after
  // the first.
  EXPECT_NEAR(released_[1].at - released_[0].at, 320, 10);
  // Idle: the static text at (0, 44) in the strip (rows 39 to 47).
  EXPECT_EQ(Picture(page, 38, 48), (Rows{
                                        "................................",
                                        "--------------------------------",
                                        "--------------------------------",
                                        "--------------------------------",
                                        "--------------------------------",
                                        "--------------------------------",
                                        "-#------------------------------",
                                        "-#------------------------------",
                                        "-#------------------------------",
                                        "-#------------------------------",
                                        "................................",
                                    }));
}

TEST_F(HudTest, ScrollingTextGoldenAtThreeTimes) {
  OpenFont();
  gfx2d::Ebm* page = Page(65, 32, 64);
  Cockpit* c = InsideView();
  SetTime(0);
  ASSERT_TRUE(QueueText(manager_, *c, "aia", 1, 5));
  UpdateCockpitTextTicker(manager_, *c);
  struct Shot {
    int32_t at;
    Rows rows;
  };
  const Shot shots[] = {
      {125, {"--------------------------------",  // offset 16: x = 16
             "--------------------------------",
             "----------------###--#--###-----",
             "----------------###--#--###-----",
             "----------------###--#--###-----",
             "----------------###--#--###-----",
             "--------------------------------",
             "--------------------------------",
             "--------------------------------"}},
      {250, {"--------------------------------",  // offset 32: x = 0
             "--------------------------------",
             "###--#--###---------------------",
             "###--#--###---------------------",
             "###--#--###---------------------",
             "###--#--###---------------------",
             "--------------------------------",
             "--------------------------------",
             "--------------------------------"}},
      {289, {"--------------------------------",  // offset 36: "a" gone, "ia" from x = 0
             "--------------------------------",
             "-#--###-------------------------",
             "-#--###-------------------------",
             "-#--###-------------------------",
             "-#--###-------------------------",
             "--------------------------------",
             "--------------------------------",
             "--------------------------------"}},
  };
  for (const Shot& s : shots) {
    SetTime(s.at);
    UpdateCockpitTextTicker(manager_, *c);
    EXPECT_EQ(Picture(page, 39, 47), s.rows) << "at " << s.at;
  }
}

// Texts are UTF-8: a character of two bytes leaves the strip as one
// character of its own width. "\u00e9aa" on a 32-unit page: at offset 33
// one unit has gone past the left edge, so the first character (4 wide)
// is dropped and "aa" is drawn from x = 3; at offset 37 five have gone,
// so the first two are dropped and "a" is drawn from x = 3.
TEST_F(HudTest, ScrollingTextDropsWholeUtf8Characters) {
  OpenFont();
  gfx2d::Ebm* page = Page(65, 32, 64);
  Cockpit* c = InsideView();
  SetTime(0);
  ASSERT_TRUE(QueueText(manager_, *c, "\xC3\xA9" "aa", 1, 5));
  UpdateCockpitTextTicker(manager_, *c);
  ASSERT_EQ(c->tickerWidth, 12) << "three characters of 4";
  struct Shot {
    int32_t at;  // ms: offset = at x 128 / 1000
    std::string row;
  };
  const Shot shots[] = {
      {133, "---------------#-#-###-###------"},  // offset 17: x = 15
      {258, "---###-###----------------------"},  // offset 33
      {290, "---###--------------------------"},  // offset 37
  };
  for (const Shot& s : shots) {
    SetTime(s.at);
    UpdateCockpitTextTicker(manager_, *c);
    EXPECT_EQ(Picture(page, 42, 42), Rows{s.row}) << "at " << s.at;
  }
}

TEST_F(HudTest, NumberInsteadOfTextReleasesEveryWaiter) {
  Page(65, 256, 256);
  Cockpit* c = InsideView();
  Call(kDisplayText, {script::MakeInt(c->id), values_.text("a")}, 21);
  Call(kDisplayText, {script::MakeInt(c->id), values_.text("b")}, 22);
  shell::NativeCall::ResultKind kind{};
  EXPECT_EQ(Call(kDisplayText, {script::MakeInt(c->id), script::MakeInt(3)}, 23, &kind).integer, 0);
  EXPECT_EQ(kind, shell::NativeCall::kValue);
  ASSERT_EQ(released_.size(), 2u);
  EXPECT_EQ(released_[0].cookie, 21);
  EXPECT_EQ(released_[1].cookie, 22);
  EXPECT_TRUE(c->textQueue.empty());
}

// Without page 65 the caller goes on at once.
TEST_F(HudTest, WithoutTheTickerPageTheCallerGoesOn) {
  Cockpit* c = InsideView();
  shell::NativeCall::ResultKind kind{};
  Call(kDisplayText, {script::MakeInt(c->id), values_.text("a")}, 5, &kind);
  EXPECT_EQ(kind, shell::NativeCall::kCallerCallbackZero);
  EXPECT_TRUE(c->textQueue.empty());
}

// Freeing a cockpit, or the manager, lets every waiting task go on.
TEST_F(HudTest, FreeingCockpitsReleasesWaitingTasks) {
  Page(65, 256, 256);
  Cockpit* c = InsideView();
  Cockpit* d = NewCockpit();
  Call(kDisplayText, {script::MakeInt(c->id), values_.text("a")}, 31);
  Call(kDisplayText, {script::MakeInt(c->id), values_.text("b")}, 32);
  Call(kDisplayText, {script::MakeInt(d->id), values_.text("c")}, 33);
  SetStaticText(*c, "kept");
  Call(kFree, {script::MakeInt(c->id)});
  ASSERT_EQ(released_.size(), 2u);
  EXPECT_EQ(released_[0].cookie, 31);
  EXPECT_EQ(released_[1].cookie, 32);
  CockpitManagerFree(manager_, &values_.heap);
  ASSERT_EQ(released_.size(), 3u);
  EXPECT_EQ(released_[2].cookie, 33);
}

// --- Tracking and markers -------------------------------------------------------------

TEST_F(HudTest, PickBoundaries) {
  Cockpit* c = InsideView();
  space::SpaceObject* edge = Other(0, 0, 2'220'000);
  MakeEnemy(edge);
  EXPECT_EQ(PickNearestEnemy(manager_, *c), nullptr) << "2,220,000 is too far";
  space::SA_SetPos(edge, 0, 0, 2'219'999);
  EXPECT_EQ(PickNearestEnemy(manager_, *c), edge);
  space::SA_SetPos(edge, 0, 0, -5'000'000);

  space::SpaceObject* small = Other(1000, 0, 2'300'000, 100'000);
  EXPECT_EQ(PickTargetInView(manager_, *c), nullptr) << "20 radii short of 2,300,000";
  space::SpaceObject* big = Other(0, 1000, 2'300'000, 120'000);
  EXPECT_EQ(PickTargetInView(manager_, *c), big);
  space::SpaceObject* near = Other(100, 0, 900'000, 10);
  EXPECT_EQ(PickTargetInView(manager_, *c), near) << "anything nearer than 2,220,000 wins";
  space::SA_SetPos(near, 800'000, 0, 900'000);  // outside the cone
  EXPECT_EQ(PickTargetInView(manager_, *c), big);
  (void)small;
}

// The pick looks ahead of the cockpit itself: with the view (the sector
// camera) turned a quarter to either side, the ship ahead of the own ship
// is picked, not the one the view looks at.
TEST_F(HudTest, PickInViewLooksAheadOfTheCockpitNotAlongATurnedView) {
  Cockpit* c = InsideView();
  b3d::B3DCamera* view = b3d::B3D_CameraAlloc(*engine_);
  c->sectorCameraId = view->id;
  c->sectorCamera = view;
  space::SpaceObject* ahead = Other(0, 0, 600'000);
  space::SpaceObject* left = Other(-500'000, 0, 0);
  space::SpaceObject* right = Other(500'000, 0, 0);
  for (int32_t turn : {0x4000, 0xC000}) {
    foundation::MatrixFromAngles(view->rotation, turn, 0, 0);
    EXPECT_EQ(PickTargetInView(manager_, *c), ahead) << "view turned " << turn;
  }
  // Turning the ship turns the pick.
  foundation::MatrixFromAngles(ship_->inst->rotation, 0x4000, 0, 0);
  space::SpaceObject* picked = PickTargetInView(manager_, *c);
  EXPECT_TRUE(picked == left || picked == right) << "a ship along the turned nose";
}

// A look down the view skips specials whose type names nothing, ships of
// the untargetable kind and flagged objects; the enemy pick goes by the
// flags and the relation alone.
TEST_F(HudTest, PickInViewSkipsWhatItsTypeKeepsOut) {
  Cockpit* c = InsideView();
  tables_.records[space::kMainSpecial][2].textId = 2901;
  struct Case {
    int32_t main, sub;
    uint32_t flags;
    bool picked;
  } cases[] = {{space::kMainSpecial, 1, 0, false},     {space::kMainSpecial, 2, 0, true},
               {space::kMainSpecial, 999, 0, false},   {space::kMainShip, 70, 0, false},
               {space::kMainShip, 0, 0x40000000, false}, {space::kMainShip, 0, 1, false},
               {space::kMainShip, 0, 0, true}};
  for (const Case& k : cases) {
    space::SpaceObject* o = Make(k.main, 0);
    ASSERT_NE(o, nullptr);
    o->subType = k.sub;
    PutInto(o, sector_);
    space::SA_SetPos(o, 0, 0, 50'000);
    o->flags |= k.flags;
    EXPECT_EQ(PickTargetInView(manager_, *c), k.picked ? o : nullptr) << k.main << "/" << k.sub;
    space::SA_SetPos(o, 0, 0, -5'000'000);
  }
  space::SpaceObject* beacon = Make(space::kMainSpecial, 1);
  PutInto(beacon, sector_);
  space::SA_SetPos(beacon, 0, 0, 60'000);
  MakeEnemy(beacon);
  EXPECT_EQ(PickNearestEnemy(manager_, *c), beacon);
}

TEST_F(HudTest, SearchAcquiresThenLocksAfterASecondEach) {
  Cockpit* c = InsideView();
  space::SpaceObject* target = Other(0, 0, 50'000);
  SetTime(1000);
  Call(kDoTracking, {script::MakeInt(c->id)});
  EXPECT_EQ(c->trackingMode, 1);
  EXPECT_EQ(sounds_, (std::vector<int32_t>{-1, 1})) << "the click, then sound 1 once";
  Frame(*c, 1999);
  EXPECT_EQ(c->trackingMode, 1);
  Frame(*c, 2000);
  EXPECT_EQ(c->trackingMode, 2);
  EXPECT_EQ(c->tracked, target);
  EXPECT_TRUE(asked_.empty());
  Frame(*c, 2999);
  EXPECT_EQ(c->trackingMode, 2);
  Frame(*c, 3000);
  EXPECT_EQ(c->trackingMode, 3);
  EXPECT_EQ(c->trackingStart, 2000) << "the lock keeps the acquisition's clock";
  EXPECT_EQ(asked_, (std::vector<std::string>{"NotifyTargetLock " + std::to_string(target->id) +
                                              " " + std::to_string(ship_->id)}));
}

TEST_F(HudTest, SetTrackingDuringAcquisitionKeepsTheStartTime) {
  Cockpit* c = InsideView();
  space::SpaceObject* target = Other(0, 0, 50'000);
  SetTime(1000);
  SetTracking(manager_, *c, 2, target);
  SetTime(1500);
  Call(kSetTracking, {script::MakeInt(c->id), script::MakeInt(target->id)});
  EXPECT_EQ(c->trackingMode, 3);
  EXPECT_EQ(c->trackingStart, 1000);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].rfind("NotifyTargetLock", 0), 0u);
  // From another mode the lock starts its clock now.
  Call(kSetTracking, {script::MakeInt(c->id), script::MakeInt(0)});
  SetTime(1700);
  Call(kSetTracking, {script::MakeInt(c->id), script::MakeInt(target->id)});
  EXPECT_EQ(c->trackingStart, 1700);
}

// The game script is asked for the HUD bits with the own ship's script
// object, which is not its id; a ship without one gives 0.
TEST_F(HudTest, GetHUDInfoIsAskedWithTheShipsScriptObject) {
  Cockpit* c = InsideView();
  ASSERT_NE(ship_->id, 4242);
  ship_->eventObject = 4242;
  Frame(*c, 100);
  ship_->eventObject = 0;
  Frame(*c, 120);
  EXPECT_EQ(hudAsked_, (std::vector<std::string>{"GetHUDInfo 4242", "GetHUDInfo 0"}));
}

TEST_F(HudTest, TrackedObjectFreedMidLock) {
  Cockpit* c = InsideView();
  space::SpaceObject* target = Other(0, 0, 50'000);
  SetTime(1000);
  SetTracking(manager_, *c, 3, target);
  Frame(*c, 1100);
  EXPECT_FALSE(ShownMarkers(*c).empty());
  space::SA_FreeObject(state_, target);
  EXPECT_EQ(c->tracked, nullptr);
  asked_.clear();
  Frame(*c, 1200);
  EXPECT_EQ(c->trackingMode, 1);
  EXPECT_EQ(asked_, (std::vector<std::string>{"NotifyTargetLost " + std::to_string(ship_->id)}));
  EXPECT_EQ(ShownMarkers(*c).count(1), 0u) << "no brackets";
}

TEST_F(HudTest, LeadDotsBetweenTheCentreAndTheAimPoint) {
  for (bool enemy : {false, true}) {
    SCOPED_TRACE(enemy ? "enemy" : "neutral");
    Cockpit* c = InsideView();
    hud_ = 3;
    space::SpaceObject* target = Other(60'000, 0, 100'000);
    if (enemy) MakeEnemy(target);
    SetTime(1000);
    SetTracking(manager_, *c, 3, target);
    Frame(*c, 2500);
    b3d::B3DInst* aim = Marker(*c, 3);
    ASSERT_NE(aim, nullptr);
    EXPECT_EQ(aim->position, (Vector3{3000, 0, 5000}));
    const int n = enemy ? 6 : 3;
    for (int k = 0; k < 6; ++k) {
      b3d::B3DInst* dot = Marker(*c, 20 + k);
      if (k >= n) {
        EXPECT_EQ(dot, nullptr) << k;
        continue;
      }
      ASSERT_NE(dot, nullptr) << k;
      EXPECT_NEAR(dot->position.x, 3000 * (2 + k) / (n + 2), 2) << k;
      EXPECT_EQ(c->markers.slots[static_cast<size_t>(20 + k)].body, enemy ? 10338 : 10337);
    }
    Call(kFree, {script::MakeInt(c->id)});
  }
}

// The arrows toward a target off the screen sit at a half (slot 8) and a
// third (slot 9) of the point where its direction leaves the rectangle
// (+-5000, +-h) at depth 5000, h = 5000 x 3 / 4 here, and both turn by minus
// the direction angle of slot 8's point about the view axis. The right axis
// of that turn (row 0 of roll r: (cos r, sin r, 0)) is (cos a, -sin a, 0) for
// direction a; an arrow turned the other way (a mirrored one) has the other
// sign in y.
TEST_F(HudTest, OffScreenArrowsNearTheEdge) {
  constexpr int32_t kH = 3750;
  const struct {
    const char* what;
    Vector3 camera;  // the target in the camera's frame
    bool near, far;  // slots 8 and 9 shown
    Vector3 at8, at9;
    int32_t right[2];  // the arrows' row 0, x and y
  } cases[] = {
      {"right, inside: the projection; half of it lies within (2500, h/2)",
       {4000, 0, 5000}, false, true, {}, {1333, 0, 5000}, {65536, 0}},
      {"above, outside: the top border", {0, 9000, 5000}, true, true, {0, kH / 2, 5000},
       {0, kH / 3, 5000}, {0, -65536}},
      {"below, outside: the bottom border", {0, -9000, 5000}, true, true, {0, -kH / 2, 5000},
       {0, -kH / 3, 5000}, {0, 65536}},
      {"behind, a little left: the left border", {-100, 0, -20'000}, true, true,
       {-2500, 0, 5000}, {-1666, 0, 5000}, {-65536, 0}},
      // Top border: (h x / (y + 1), h) = (-3749, 3750); slot 8's point
      // (-1874, 1875) lies at 134.985 degrees.
      {"up and left, past the corner angle: the top border", {-6000, 6000, 5000}, true, true,
       {-1874, 1875, 5000}, {-1249, 1250, 5000}, {-46329, -46353}},
  };
  for (const auto& k : cases) {
    Cockpit* c = InsideView();
    space::SpaceObject* target = Other(k.camera.x, k.camera.y, k.camera.z);
    SetTime(1000);
    SetTracking(manager_, *c, 3, target);
    target->inst->cameraPosition = k.camera;
    Frame(*c, 1100);
    const std::set<int> shown = ShownMarkers(*c);
    EXPECT_EQ(shown.count(8), k.near ? 1u : 0u) << k.what;
    ASSERT_EQ(shown.count(9), k.far ? 1u : 0u) << k.what;
    EXPECT_EQ(c->markers.slots[9].body, 92) << k.what;
    EXPECT_EQ(Marker(*c, 9)->lod, 1) << "not an enemy";
    EXPECT_EQ(Marker(*c, 9)->position, k.at9) << k.what;
    if (k.near) {
      EXPECT_EQ(Marker(*c, 8)->position, k.at8) << k.what;
    }
    for (int slot : {8, 9}) {
      const b3d::B3DInst* arrow = Marker(*c, slot);
      if (arrow == nullptr) continue;
      EXPECT_NEAR(arrow->rotation.m[0], k.right[0], 64) << k.what << ", slot " << slot;
      EXPECT_NEAR(arrow->rotation.m[1], k.right[1], 64) << k.what << ", slot " << slot;
      EXPECT_EQ(arrow->rotation.m[8], 65536) << k.what << ": turned about the view axis";
    }
    Call(kFree, {script::MakeInt(c->id)});
  }
}

// The in-range marker asks about the turret the cockpit sits in, which
// need not carry the cockpit's number: here cockpit 0 sits in turret 1,
// the only one with a gun.
TEST_F(HudTest, TheInRangeMarkerUsesTheCockpitsTurret) {
  Cockpit* c = InsideView();
  GiveOneGun(ship_, 1, 1);
  hud_ = 3;
  space::SpaceObject* target = Other(0, 0, 50'000);
  MakeEnemy(target);
  SetTime(1000);
  SetTracking(manager_, *c, 3, target);
  Frame(*c, 2500);
  EXPECT_EQ(ShownMarkers(*c).count(4), 1u) << "in reach of turret 1's gun";
  space::SA_SetPos(target, 0, 0, 150'000);
  target->inst->cameraPosition = {0, 0, 150'000};
  Frame(*c, 2600);
  EXPECT_EQ(ShownMarkers(*c).count(4), 0u) << "out of reach";
}

// The in-range marker asks the range test with the aim direction: with
// the main turret pointing along it (the target dead ahead) the test
// answers 3 and, with HUD bit 2, the marker blinks by its angle (lit while
// twice the angle is below half a turn), the aim marker with it, and the
// bit-2 mark is off in the off phase; a target off the nose but within
// the gun's cone gives 2 and a steady marker.
TEST_F(HudTest, TheInRangeMarkerBlinksWhenTheTurretPointsAlongTheAim) {
  struct Case {
    int32_t x, angle, inRange, aim;
    bool mark;
    const char* what;
  };
  const Case cases[] = {
      {0, 0x3000, 10340, 10335, true, "pointing along, lit phase"},
      {0, 0x5000, 10339, 10336, false, "pointing along, off phase"},
      {20'000, 0x5000, 10340, 10335, true, "in the cone only: steady"},
  };
  for (const Case& k : cases) {
    Cockpit* c = InsideView();
    GiveOneGun(ship_, 0, 0);
    hud_ = 3;
    clock_.frameDelay = 0;
    space::SpaceObject* target = Other(k.x, 0, 50'000);
    SetTime(1000);
    SetTracking(manager_, *c, 3, target);
    c->markers.rangeAngle = k.angle;
    Frame(*c, 2500);
    EXPECT_EQ(c->markers.slots[4].body, k.inRange) << k.what;
    EXPECT_EQ(c->markers.slots[3].body, k.aim) << k.what;
    EXPECT_EQ(ShownMarkers(*c).count(14), k.mark ? 1u : 0u) << k.what;
    Call(kFree, {script::MakeInt(c->id)});
  }
}

// Which slots show, by tracking mode, view-mode bit 0 and HUD bits.
TEST_F(HudTest, SlotVisibilityTable) {
  const struct {
    int16_t mode;
    int32_t viewMode;
    int32_t hud;
    int32_t bodiesOn;
    std::set<int> shown;
  } cases[] = {
      {0, 1, 0, 1, {0, 7}},
      {0, 1, 1, 1, {0, 7, 16}},
      {0, 1, 2, 1, {0, 7, 14}},
      {0, 1, 4, 1, {0, 7, 15}},
      {0, 1, 8, 1, {0, 7, 10}},
      {0, 2, 15, 1, {10}},
      {1, 1, 0, 1, {0, 6, 7}},
      {1, 3, 0, 1, {0, 6, 7}},
      {3, 1, 0, 1, {0, 1, 2, 6, 7}},
      {3, 0, 0, 1, {1, 2}},
      {3, 1, 15, 0, {}},
  };
  for (const auto& k : cases) {
    Cockpit* c = InsideView();
    space::SpaceObject* target = Other(0, 0, 50'000);
    c->viewMode = k.viewMode;
    c->markers.bodiesOn = k.bodiesOn;
    hud_ = k.hud;
    SetTime(1000);
    if (k.mode == 1) SetTracking(manager_, *c, 1, nullptr);
    if (k.mode == 3) SetTracking(manager_, *c, 3, target);
    Frame(*c, 1100);
    EXPECT_EQ(ShownMarkers(*c), k.shown)
        << "mode " << k.mode << " view " << k.viewMode << " hud " << k.hud;
    Call(kFree, {script::MakeInt(c->id)});
  }
}

// A crosshair index outside the table shows the first crosshair.
TEST_F(HudTest, CrosshairOutsideTheTableShowsTheFirst) {
  Cockpit* c = InsideView();
  for (int32_t index : {99, -1, 2}) {
    Call(kSetCrossHair, {script::MakeInt(index)});
    Frame(*c, 100);
    ASSERT_NE(Marker(*c, 7), nullptr);
    EXPECT_EQ(c->markers.slots[7].body, index == 2 ? 10402 : 10343) << index;
  }
}

}  // namespace
}  // namespace cockpit
