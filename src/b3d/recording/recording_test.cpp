/*
 * These tests record scenes built through the engine and then check the resulting stream in one of
 * two forms: as text dumped by q7rec, or as raw bytes. Replay tests go the other way: a stream,
 * recorded or written by hand through q7rec, is played into the engine and the copies are looked
 * up by their recorded ids. The fixture supplies what both directions share: a clock the tests
 * move by hand, a map of texture pages, and memory baselines that must be met again once a
 * recording or replay has ended. A recording has to be ended before its file is read or replayed.
 * The last part logs what is drawn and compares a replayed flight with the recorded one frame by
 * frame.
 */
#include "b3d/frame/lens_flares.h"
#include "b3d/recording/recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/bodies/body.h"
#include "b3d/frame/frame.h"
#include "b3d/saved/saved_chunk.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/particles.h"
#include "b3d/scene/transform.h"
#include "b3d/textures/texture_page.h"
#include "foundation/config.h"
#include "foundation/memory.h"
#include "foundation/scratch_dir.h"
#include "gfx2d/blit.h"
#include "gfx2d/ebm.h"
#include "q7body.h"
#include "q7rec.h"

namespace b3d {
namespace {

// 1.0 in 16.16 fixed point. As a screen fraction kOne / 2 is the middle of the screen, and as a
// scale word 163,840 is 2.5 times this.
constexpr int32_t kOne = 0x10000;

// One dumped chunk: its tag, id, mask and fields (name -> values text).
struct Line {
  std::string tag;
  // Filled for the four object chunks; for other rows, such as RFRA or the texture chunks, id and
  // mask stay 0 and the values are found in words.
  int32_t id = 0;
  uint32_t mask = 0;
  // Kept beside the map because the map sorts its keys: the order of the fields in the stream can
  // be checked only here.
  std::vector<std::string> names;
  std::map<std::string, std::string> fields;
  // For an object chunk the first two words are still the id and the mask, so field words start at
  // index 2.
  std::vector<std::string> words;  // everything after the tag
};

// Turns dumped text into one Line per row. Words are split at white space, so a quoted name
// holding a space would fall apart into two words; the names recorded by these tests have none.
std::vector<Line> Parse(const std::string& text) {
  std::vector<Line> lines;
  std::istringstream in(text);
  std::string row;
  while (std::getline(in, row)) {
    std::istringstream words(row);
    Line l;
    words >> l.tag;
    std::string w;
    while (words >> w) l.words.push_back(w);
    // The two-word minimum keeps the reads of the id and the mask below in range. A row of another
    // tag is still returned, with its words unparsed.
    if (l.tag.size() == 4 && l.tag[0] == 'R' && l.words.size() >= 2 &&
        (l.tag == "RSCE" || l.tag == "RINS" || l.tag == "RCAM" || l.tag == "RPGE")) {
      l.id = std::stoi(l.words[0]);
      // Base 16 accepts the 0x prefix that the masks are written with, so "0x10000007" gives the
      // new bit plus the three scene fields.
      l.mask = static_cast<uint32_t>(std::stoul(l.words[1], nullptr, 16));
      for (size_t i = 2; i < l.words.size(); ++i) {
        // "position=11,12,13" is cut at the first equals sign into the name "position" and the
        // text "11,12,13". Values stay text, so lists and quoted names are compared as they were
        // dumped.
        const size_t eq = l.words[i].find('=');
        const std::string name = l.words[i].substr(0, eq);
        l.names.push_back(name);
        l.fields[name] = l.words[i].substr(eq + 1);
      }
    }
    lines.push_back(l);
  }
  return lines;
}

// Owns everything the engine borrows through its host: the clock, the blitter and the pages. Tests
// move time by assigning to config_.clock, and nothing moves it behind their back, which is what
// makes exact frame numbers possible.
class RecordingTest : public B3DFixture {
 protected:
  // The base class has to run first, because Attach writes through the engine it makes.
  void SetUp() override {
    B3DFixture::SetUp();
    Attach();
  }
  // The clock and the texture pages, for the fixture's engine.
  void Attach() {
    engine_->host.config = &config_;
    // The two clocks start far apart so that one taken for the other shows: frame starts in a
    // stream carry the real clock, here 5000, while a replay is paced by the game clock, which
    // starts at 70000.
    config_.clock.realClock = 5000;
    config_.clock.gameClock = 70000;
    // Taken while no recording or replay runs, so the equality in TearDown means that everything
    // allocated since has been given back.
    recordingBaseline_ = engine_->recordingMemory.now;
    gfx2d::BlitterInit(blitter_, ebm_);
    engine_->host.blitter = &blitter_;
    TexturePages pages;
    pages.user = this;
    // The callback captures nothing and finds the fixture through the user pointer set above. The
    // map is searched at each call, so a page made after Attach is found too.
    pages.bitmap = [](void* user, int32_t page) -> gfx2d::Ebm* {
      auto& m = static_cast<RecordingTest*>(user)->pages_;
      auto it = m.find(page);
      // Null tells the engine that the page does not exist. The texture tests rely on it: a pixel
      // set on page 9, which nobody made, must leave no chunk.
      return it == m.end() ? nullptr : it->second;
    };
    engine_->pages = pages;
  }
  void TearDown() override {
    // Ending comes before the checks and before the pages are freed: a test may stop early at a
    // failed assertion with its recording or replay still running, and that one must let go of its
    // memory first.
    B3D_EndRecordingOrReplay(*engine_);
    EXPECT_EQ(engine_->recordingMemory.now, recordingBaseline_) << "recording memory returned";
    EXPECT_EQ(engine_->recording, nullptr);
    // The pages belong to the fixture, not to the engine, so they are freed here, after the last
    // recording or replay that could draw on them and before the base class takes the engine down.
    for (auto& [page, ebm] : pages_) gfx2d::EbmFree(ebm_, ebm);
    pages_.clear();
    B3DFixture::TearDown();
  }
  // Frees the engine whole, pages and all, and starts a new one.
  void FreshEngine() {
    // Goes through this class's own TearDown, so the leak checks run for the first engine as well.
    // Afterwards pointers to its objects are dead, the pages are gone and both clocks are back at
    // their starting values; a test that needs ids must copy them beforehand.
    TearDown();
    B3DFixture::SetUp();
    Attach();
  }

  // Makes a 32-bit page and hands it to pages_, which is the one place TearDown frees from. Use a
  // page number once per engine, since a second call with it would overwrite the first pointer.
  gfx2d::Ebm* Page(int32_t page, int w, int h) {
    gfx2d::Ebm* e = gfx2d::EbmNew(ebm_, gfx2d::kEbmChunky, w, h, 32);
    pages_[page] = e;
    return e;
  }
  // The pitch counts bytes, hence x * 4 beside it. The copy through memcpy avoids reading the byte
  // buffer through a pointer of another type, and the mask drops the top byte, which is not part
  // of the 0xRRGGBB colour.
  static uint32_t Pixel(const gfx2d::Ebm* e, int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, e->pixels + y * e->pitch + x * 4, 4);
    return v & 0xFFFFFF;
  }

  // Enabling matters: a scene that is not enabled is not written, and neither test objects in it
  // nor the scene itself would appear in the stream.
  B3DScene* Scene() {
    B3DScene* s = B3D_SceneAlloc(*engine_);
    B3D_SceneEnable(*engine_, s);
    return s;
  }
  // The active bit is set by hand after the camera has joined its scene, so a recorded flags field
  // carries it and a replayed copy can be checked for it.
  B3DCamera* Camera(B3DScene* s) {
    B3DCamera* c = B3D_CameraAlloc(*engine_);
    B3D_CameraAddToScene(*engine_, s, c);
    c->cameraFlags |= kCameraActive;
    return c;
  }
  B3DInst* Inst(B3DScene* s) {
    B3DInst* o = B3D_InstAlloc(*engine_);
    B3D_InstAddToScene(*engine_, o, s);
    return o;
  }

  // The stream of "name.rec" as dumped text, and parsed.
  std::string DumpText(const std::string& name) {
    // Reads the closed file, so the recording must have been ended first. The same string receives
    // the dump and, when dumping fails, is printed with the failure.
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(q7rec::ReadGzip(name + ".rec", bytes));
    std::string text;
    EXPECT_TRUE(q7rec::Dump(bytes, text)) << text;
    return text;
  }
  std::vector<Line> Dumped(const std::string& name) { return Parse(DumpText(name)); }

  // Picks the chunks of one object and keeps them in stream order, which lets a test follow an
  // object from its first chunk to its last.
  static std::vector<Line> Chunks(const std::vector<Line>& all, const std::string& tag,
                                  int32_t id) {
    std::vector<Line> out;
    for (const Line& l : all)
      if (l.tag == tag && l.id == id) out.push_back(l);
    return out;
  }
  // The chunks of frame `n` (0: those before the second frame start).
  static std::vector<Line> Frame(const std::vector<Line>& all, int n) {
    // Counting starts at -1, so RECO belongs to no frame, and the frame start written by
    // B3D_InitRecording opens frame 0. The first B3D_RecordFrame is therefore frame 1. RFRA rows
    // themselves are left out, while REND is counted with the last frame.
    std::vector<Line> out;
    int frame = -1;
    for (const Line& l : all) {
      if (l.tag == "RFRA") {
        ++frame;
        continue;
      }
      if (frame == n) out.push_back(l);
    }
    return out;
  }

  // Builds a stream from the dump's text form, so a test can write chunks the recorder would not.
  // The assertions leave only this helper when they fail; the calling test goes on and then fails
  // at its replay.
  void Make(const std::string& text, const std::string& name) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(q7rec::Write(text, bytes, &error)) << error;
    ASSERT_TRUE(q7rec::WriteGzip(name + ".rec", bytes));
  }

  // Replays until the replay ends or `frames` frames have been asked for,
  // the game clock moving `step` per frame; the frames asked for.
  int ReplayAll(int frames, int32_t step = 1000) {
    // The clock moves after each replayed frame, so the first call happens at the time the replay
    // was started. The bit is tested before each call because a replay clears it when it ends, by
    // REND or by a broken stream; the frame limit stops the loop for one that does not end.
    int n = 0;
    while (n < frames && (engine_->flags & kEngineReplaying) != 0) {
      B3D_ReplayFrame(*engine_);
      config_.clock.gameClock += step;
      ++n;
    }
    return n;
  }

  foundation::ScratchDir dir_;
  foundation::GeneralConfig config_;
  int32_t recordingBaseline_ = 0;
  gfx2d::EbmContext ebm_;
  gfx2d::Blitter blitter_;
  std::map<int32_t, gfx2d::Ebm*> pages_;
};

// The object chunks' fields in stream order, for new objects.
TEST_F(RecordingTest, NewObjectsCarryEveryFieldInTableOrder) {
  B3DScene* s = Scene();
  s->name = foundation::ReplaceString(nullptr, "deep");
  // 2.5 is exact in 16.16: 2.5 x 65,536 = 163,840, the scale expected in the dump below.
  s->systemScale = 2.5f;
  B3DInst* a = Inst(s);
  a->position = {11, 12, 13};
  a->velocity = {-1, -2, -3};
  a->name = foundation::ReplaceString(nullptr, "ship");
  B3DLight* l = B3D_LightAlloc(*engine_);
  B3D_InstAddToScene(*engine_, l, s);
  B3DCamera* c = Camera(s);
  c->priority = 7;
  c->viewport[0] = 0;
  c->viewport[1] = kOne;
  c->viewport[2] = 0;
  c->viewport[3] = kOne;
  // The emitter is a local of the test. Adding it links this very struct into the engine's list,
  // so it must stay alive and unmoved until it is removed again.
  B3DEmitter m{};
  m.type = 3;
  m.offset = {1, 2, 3};
  m.scene = s;
  ASSERT_TRUE(B3D_AddEmitter(*engine_, m));

  ASSERT_EQ(B3D_InitRecording(*engine_, "order"), 1);
  EXPECT_EQ(engine_->flags & kEngineRecording, kEngineRecording);
  ASSERT_TRUE(B3D_RecordFrame(*engine_));
  ASSERT_EQ(B3D_ExitRecording(*engine_), 1);
  // Taken out before the function returns, because the engine's list would otherwise point into a
  // dead stack frame. The id stays in the struct and is still used below.
  B3D_RemoveEmitter(*engine_, m);
  EXPECT_EQ(engine_->flags & kEngineRecording, 0u);

  const std::vector<Line> all = Dumped("order");
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0].tag, "RECO");
  EXPECT_EQ(all[0].words[0], "1");
  EXPECT_EQ(all[1].tag, "RFRA");
  EXPECT_EQ(all[1].words[0], "5000");
  EXPECT_EQ(all.back().tag, "REND");

  struct Expect {
    std::string tag;
    int32_t id;
    uint32_t mask;
    std::vector<std::string> names;
  };
  // Twenty names for the twenty bits of 0x1FFFFE. The order is the one in the stream and differs
  // from bit order: size has bit 0x20 but comes after body, whose bit is 0x400.
  const std::vector<std::string> inst = {
      "parent", "scene",       "position", "rotation", "velocity", "loudness", "volume",
      "flags",  "flags2",      "body",     "size",     "scale",    "sound",    "lod",
      "colour", "attenuation", "override", "range",    "flare",    "name"};
  // A mask here is the new bit plus every field bit of the kind. The light uses the same chunk and
  // fields as an ordinary instance and differs by one more bit: 0x10000000 + 0x40000000 + 0x1FFFFE
  // = 0x501FFFFE.
  const Expect expects[] = {
      {"RSCE", s->id, 0x10000007, {"flags", "scale", "name"}},
      {"RINS", a->id, 0x101FFFFE, inst},
      {"RINS", l->id, 0x501FFFFE, inst},
      {"RCAM",
       c->id,
       0x10001FFF,
       {"scene", "position", "rotation", "priority", "flags", "roll", "viewport", "fov",
        "background", "scalewords", "rotation2", "aspect", "name"}},
      {"RPGE",
       m.id,
       0x100003FF,
       {"type", "offset", "rotation", "level", "time", "position", "velocity", "orientation",
        "scene", "descriptors"}},
  };
  for (const Expect& e : expects) {
    const std::vector<Line> lines = Chunks(all, e.tag, e.id);
    // One frame was recorded, so one chunk per object is right; a second would mean that the start
    // of the recording had written objects as well.
    ASSERT_EQ(lines.size(), 1u) << e.tag;
    EXPECT_EQ(lines[0].mask, e.mask) << e.tag;
    EXPECT_EQ(lines[0].names, e.names) << e.tag;
  }
  const Line ship = Chunks(all, "RINS", a->id)[0];
  EXPECT_EQ(ship.fields.at("position"), "11,12,13");
  EXPECT_EQ(ship.fields.at("velocity"), "-1,-2,-3");
  EXPECT_EQ(ship.fields.at("scene"), std::to_string(s->id));
  // An instance nobody has turned holds the identity matrix, with 65536 for 1.0 on the diagonal.
  EXPECT_EQ(ship.fields.at("rotation"), "65536,0,0,0,65536,0,0,0,65536");
  EXPECT_EQ(ship.fields.at("name"), "\"ship\"");
  const Line scene = Chunks(all, "RSCE", s->id)[0];
  EXPECT_EQ(scene.fields.at("scale"), "163840");
  EXPECT_EQ(scene.fields.at("name"), "\"deep\"");
  EXPECT_EQ(Chunks(all, "RCAM", c->id)[0].fields.at("viewport"), "0,65536,0,65536");
  EXPECT_EQ(Chunks(all, "RCAM", c->id)[0].fields.at("priority"), "7");
  EXPECT_EQ(Chunks(all, "RPGE", m.id)[0].fields.at("offset"), "1,2,3");
  // An empty list is still written: its count, 0, followed by no values.
  EXPECT_EQ(Chunks(all, "RPGE", m.id)[0].fields.at("descriptors"), "0:");
}

// Each field changed alone gives a chunk with just its bit and just that
// field.
TEST_F(RecordingTest, EachChangedFieldWritesItsBitAlone) {
  B3DScene* s = Scene();
  B3DInst* a = Inst(s);
  // These extra objects exist before the first frame, so that using them later, as a new parent or
  // as another scene, brings no new object into the frame under test.
  B3DInst* parent = Inst(s);
  B3DCamera* c = Camera(s);
  // The change is kept as a function so that it can be applied between two recorded frames, long
  // after the table was built.
  struct Change {
    const char* tag;
    uint32_t mask;
    const char* field;
    std::function<void()> apply;
  };
  B3DScene* other = Scene();
  B3DEmitter m{};
  m.scene = s;
  ASSERT_TRUE(B3D_AddEmitter(*engine_, m));
  // The rows are applied in order and add up, each compared with the frame before it. The body row
  // expects two bits, 0x420: body is 0x400, and a new body id sends the size, 0x20, along with it.
  // The emitter's type row has to precede the descriptor row, because by then the emitter must be
  // of type 4 for a change to that type's count to reach it.
  const std::vector<Change> changes = {
      {"RSCE", 0x1, "flags", [&] { s->flags |= 0x100; }},
      {"RSCE", 0x2, "scale", [&] { s->systemScale = 3.0f; }},
      {"RSCE", 0x4, "name", [&] { s->name = foundation::ReplaceString(s->name, "n"); }},
      {"RINS", 0x8, "position", [&] { a->position.y = 9; }},
      {"RINS", 0x10, "rotation", [&] { a->rotation.m[1] = 5; }},
      {"RINS", 0x40, "velocity", [&] { a->velocity.z = 4; }},
      {"RINS", 0x80, "loudness", [&] { a->soundLoudness = 4; }},
      {"RINS", 0x100, "volume", [&] { a->soundVolume = 4; }},
      {"RINS", 0x200, "flags", [&] { a->flags |= 0x40000000; }},
      {"RINS", 0x100000, "flags2", [&] { a->flags2 |= 0x4; }},
      {"RINS", 0x420, "body", [&] { a->bodyId = 77; }},
      {"RINS", 0x20, "size", [&] { a->size = foundation::Units(99); }},
      {"RINS", 0x40000, "scale", [&] { a->scale[2] = foundation::Fixed::Raw(3); }},
      {"RINS", 0x800, "sound", [&] { a->soundId = 3; }},
      {"RINS", 0x1000, "lod", [&] { a->lod = 2; }},
      {"RINS", 0x2000, "colour", [&] { a->lightColour[1] = 200; }},
      {"RINS", 0x4000, "attenuation", [&] { a->lightAttenuation[0] = 2; }},
      {"RINS", 0x8000, "override", [&] { a->overrideEffectPar = 2; }},
      {"RINS", 0x10000, "range", [&] { a->lightRange = foundation::Units(2); }},
      {"RINS", 0x80000, "flare", [&] { a->flareBrightness = 2; }},
      {"RINS", 0x20000, "name", [&] { a->name = foundation::ReplaceString(a->name, "x"); }},
      {"RINS", 0x2, "parent", [&] { B3D_InstAddToInst(*engine_, a, parent); }},
      {"RCAM", 0x2, "position", [&] { c->position.x = 1; }},
      {"RCAM", 0x4, "rotation", [&] { c->rotation.m[0] = 1; }},
      {"RCAM", 0x8, "priority", [&] { c->priority = 1; }},
      {"RCAM", 0x10, "flags", [&] { c->cameraFlags |= 0x10; }},
      {"RCAM", 0x20, "roll", [&] { c->roll = 1; }},
      {"RCAM", 0x40, "viewport", [&] { c->viewport[2] = kOne / 4; }},
      {"RCAM", 0x80, "fov", [&] { c->fieldOfView = 1; }},
      {"RCAM", 0x100, "background", [&] { c->background[2] = 1; }},
      {"RCAM", 0x400, "scalewords", [&] { c->scaleWords[1] = 1; }},
      {"RCAM", 0x800, "rotation2", [&] { c->secondRotation.m[8] = 1; }},
      {"RCAM", 0x1000, "aspect", [&] { c->aspect[1] = 1; }},
      {"RCAM", 0x200, "name", [&] { c->name = foundation::ReplaceString(c->name, "eye"); }},
      {"RCAM", 0x1, "scene", [&] { B3D_CameraAddToScene(*engine_, other, c); }},
      {"RPGE", 0x200, "type", [&] { m.type = 4; }},
      {"RPGE", 0x1, "offset", [&] { m.offset.z = 3; }},
      {"RPGE", 0x2, "rotation", [&] { m.rotation.m[4] = 3; }},
      {"RPGE", 0x4, "level", [&] { m.relativeSpeed = 3; }},
      {"RPGE", 0x8, "time", [&] { m.lastTime = 3; }},
      {"RPGE", 0x10, "position", [&] { m.lastPosition.x = 3; }},
      {"RPGE", 0x20, "velocity", [&] { m.lastVelocity.y = 3; }},
      {"RPGE", 0x40, "orientation", [&] { m.lastRotation.w = 3; }},
      {"RPGE", 0x80, "scene", [&] { m.scene = other; }},
      // The list follows the type's descriptor count.
      {"RPGE", 0x100, "descriptors", [&] { engine_->particleTypes[4].descriptorCount = 2; }},
  };
  ASSERT_EQ(B3D_InitRecording(*engine_, "bits"), 1);
  // This frame introduces every object with all its fields, so that the frames after it hold
  // differences only.
  ASSERT_TRUE(B3D_RecordFrame(*engine_));
  for (const Change& ch : changes) {
    ch.apply();
    ASSERT_TRUE(B3D_RecordFrame(*engine_)) << ch.field;
  }
  ASSERT_EQ(B3D_ExitRecording(*engine_), 1);
  engine_->particleTypes[4].descriptorCount = 0;
  B3D_RemoveEmitter(*engine_, m);
  const std::vector<Line> all = Dumped("bits");
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& ch = changes[i];
    const std::string tag = ch.tag;
    const int32_t id = tag == "RSCE" ? s->id : tag == "RINS" ? a->id : tag == "RCAM" ? c->id : m.id;
    // Row i is found in frame i + 2: frame 0 is the one opened at the start and frame 1 introduced
    // the objects. Row 0, the scene's flags, is thus in frame 2.
    std::vector<Line> frame = Frame(all, static_cast<int>(i) + 2);
    const std::vector<Line> hits = Chunks(frame, tag, id);
    ASSERT_EQ(hits.size(), 1u) << ch.field << "\n" << DumpText("bits");
    EXPECT_EQ(hits[0].mask, ch.mask) << ch.field;
    EXPECT_EQ(hits[0].fields.count(ch.field), 1u) << ch.field;
    // Nothing else of the object's kind changed.
    for (const Line& l : frame) {
      // Scenes are exempt because an enabled scene is written in each frame, with mask 0 when
      // nothing changed. For the other kinds an unchanged object leaves no chunk, so a second id
      // here would be an error.
      if (l.tag == tag && l.tag != "RSCE") {
        EXPECT_EQ(l.id, id) << ch.field << ": only the changed object is written";
      }
    }
  }
}

// Follows a scene and an instance through their lives. Disabling a scene only silences it, freeing
// it makes it gone; an instance is gone as soon as it leaves its scene, although the object still
// exists, and coming back makes it a new one that carries every field again.
TEST_F(RecordingTest, ScenesAndObjectsComeAndGo) {
  B3DScene* s = Scene();
  B3DScene* t = Scene();
  B3DInst* a = Inst(s);
  a->name = foundation::ReplaceString(nullptr, "same");
  ASSERT_EQ(B3D_InitRecording(*engine_, "life"), 1);
  ASSERT_TRUE(B3D_RecordFrame(*engine_));  // frame 1
  B3D_SceneDisable(*engine_, t);
  ASSERT_TRUE(B3D_RecordFrame(*engine_));  // 2: t not written
  B3D_SceneFree(*engine_, t);
  B3D_InstDeleteFromScene(*engine_, a, s);
  ASSERT_TRUE(B3D_RecordFrame(*engine_));  // 3: t gone, a gone
  B3D_InstAddToScene(*engine_, a, s);
  ASSERT_TRUE(B3D_RecordFrame(*engine_));  // 4: a new again
  ASSERT_TRUE(B3D_RecordFrame(*engine_));  // 5: nothing of a
  ASSERT_EQ(B3D_ExitRecording(*engine_), 1);
  const std::vector<Line> all = Dumped("life");
  const int32_t sid = s->id;
  // Reduces a frame to pairs of id and mask, in stream order, so that a whole frame of one kind
  // can be compared at once.
  auto masks = [&](int frame, const std::string& tag) {
    std::vector<std::pair<int32_t, uint32_t>> out;
    for (const Line& l : Frame(all, frame))
      if (l.tag == tag) out.emplace_back(l.id, l.mask);
    return out;
  };
  EXPECT_EQ(masks(1, "RSCE").size(), 2u);
  EXPECT_EQ(masks(2, "RSCE"), (std::vector<std::pair<int32_t, uint32_t>>{{sid, 0}}))
      << "a disabled scene is not written; an unchanged one is, with mask 0";
  const auto frame3 = masks(3, "RSCE");
  // The scene that is still there comes first with its empty mask; the freed one follows it,
  // although it had already been missing from frame 2.
  ASSERT_EQ(frame3.size(), 2u);
  EXPECT_EQ(frame3[1].second, kRecGone) << "the freed scene is gone";
  EXPECT_EQ(masks(3, "RINS"), (std::vector<std::pair<int32_t, uint32_t>>{{a->id, kRecGone}}));
  ASSERT_EQ(masks(4, "RINS").size(), 1u);
  // The recorder keeps no memory of the earlier life of the instance: its unchanged name and
  // position are sent again, since a replay has freed its copy by then.
  EXPECT_EQ(masks(4, "RINS")[0].second, kRecNew | RecAllBits(RecKind::Inst));
  EXPECT_TRUE(masks(5, "RINS").empty());
  const std::vector<Line> names = Chunks(all, "RINS", a->id);
  int named = 0;
  // The instance has chunks in frames 1, 3 and 4. Frames 1 and 4 introduce it and carry the name;
  // the gone chunk in frame 3 carries no field.
  for (const Line& l : names) named += static_cast<int>(l.fields.count("name"));
  EXPECT_EQ(named, 2) << "the unchanged name only with the new object";
}

// Drawings are written when they happen and not with a frame, so no B3D_RecordFrame is needed
// here: the chunks all lie between the frame start written at the beginning and REND.
TEST_F(RecordingTest, TextureChunksAreWrittenWithPackedColours) {
  Page(1, 8, 8);
  Page(2, 8, 8);
  ASSERT_EQ(B3D_InitRecording(*engine_, "tex"), 1);
  // The colour packs to five bits a channel: 255 / 8 = 31, 128 / 8 = 16 and 0, so 31 x 1024 + 16 x
  // 32 + 0 = 32256, the last value expected for RTRF.
  B3D_TexRectFill(*engine_, 1, 1, 2, 3, 4, 0xFF8000);
  // The aspect is stored divided by four, since 1.0 is 65,536 and would not fit a 16-bit value:
  // 65538 / 4 = 16384, the remainder of 2 being lost. Pure green becomes 31 x 32 = 992.
  B3D_TexCircleFill(*engine_, 1, 4, 4, 2, 65538, 0x00FF00);
  // The last argument is divided by four here too: 13 / 4 = 3.
  B3D_TexCircle(*engine_, 1, 4, 4, 2, 0x0000FF, 13);
  // The mask argument 0x1FF, 511, reaches the stream as 255.
  B3D_TexBltBlockMask(*engine_, 1, 2, 0, 0, 1, 1, 3, 3, 0x1FF);
  // The target begins one column left of the page, and what is recorded is the copy after
  // clipping: the source x moves from 0 to 1, the target x from -1 to 0, and the width shrinks
  // from 3 to 2.
  B3D_TexBltBlock(*engine_, 1, 2, 0, 0, -1, 0, 3, 3);
  B3D_TexBltScaled(*engine_, 2, 1, 0, 0, 3, 3, 0, 0, 7, 7);
  B3D_TexSetPixel(*engine_, 9, 0, 0, 1);  // no such page: nothing
  ASSERT_EQ(B3D_ExitRecording(*engine_), 1);
  const std::string text = DumpText("tex");
  EXPECT_NE(text.find("RTRF 1 1 2 3 4 32256\n"), std::string::npos) << text;
  EXPECT_NE(text.find("RTCF 1 4 4 2 16384 992\n"), std::string::npos) << text;
  EXPECT_NE(text.find("RTCI 1 4 4 2 3 31\n"), std::string::npos) << text;
  EXPECT_NE(text.find("RTBM 1 2 0 0 1 1 3 3 255\n"), std::string::npos) << text;
  EXPECT_NE(text.find("RTBB 1 2 1 0 0 0 2 3\n"), std::string::npos) << "after clipping\n" << text;
  EXPECT_NE(text.find("RTRS 1 2 0 0 3 3 0 0 7 7\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("RTSP"), std::string::npos);
  EXPECT_EQ(RecPackColour(0xFF8000), 0x7E00);
  // Unpacking multiplies by eight and leaves the low bits zero: 31 x 8 = 248 and 16 x 8 = 128. A
  // channel that is already a multiple of eight comes back unchanged.
  EXPECT_EQ(RecUnpackColour(RecPackColour(0xFF8000)), 0xF88000u) << "255 -> 248, 128 stays";
}

// The engine has one record for both uses, so a second start of either kind must be refused and
// must leave the running one as it was. A start that fails must leave no record either, or the
// next start would be refused in turn.
TEST_F(RecordingTest, StartsAndEndsOnlyWhenIdle) {
  EXPECT_EQ(B3D_ExitRecording(*engine_), 0) << "nothing to end";
  ASSERT_EQ(B3D_InitRecording(*engine_, "one"), 1);
  EXPECT_EQ(B3D_InitRecording(*engine_, "two"), 0);
  EXPECT_EQ(B3D_InitReplay(*engine_, "one", 0, 0, kOne, 0, kOne), 0) << "not while recording";
  EXPECT_EQ(engine_->flags & (kEngineRecording | kEngineReplaying), kEngineRecording);
  ASSERT_EQ(B3D_ExitRecording(*engine_), 1);
  // The refused start must not have created or emptied a file on its way to the answer 0.
  EXPECT_FALSE(std::filesystem::exists("two.rec"));
  EXPECT_EQ(B3D_InitRecording(*engine_, "no/such/folder/x"), 0);
  EXPECT_EQ(engine_->recording, nullptr);
  // A long name is cut to 90 characters.
  const std::string longName(120, 'n');
  ASSERT_EQ(B3D_InitRecording(*engine_, longName.c_str()), 1);
  ASSERT_EQ(B3D_ExitRecording(*engine_), 1);
  // The cut applies to the name before the extension is added: 120 characters become 90, followed
  // by ".rec".
  EXPECT_TRUE(std::filesystem::exists(std::string(90, 'n') + ".rec"));
}

// The bits only let a recording or replay run: with the recording bit
// cleared (as a script may) no frame and no drawing is written, set again
// the frames go on, and the end comes whole whatever the bit. A replay bit
// set beside a recording runs no replay, and stays when the recording ends.
TEST_F(RecordingTest, ABitClearedPausesAndABitWithoutARecordRunsNothing) {
  Page(1, 8, 8);
  B3DScene* s = Scene();
  B3DInst* a = Inst(s);
  ASSERT_EQ(B3D_InitRecording(*engine_, "pause"), 1);
  ASSERT_TRUE(B3D_RecordFrame(*engine_));
  engine_->flags &= ~kEngineRecording;
  a->position = {1, 2, 3};
  EXPECT_FALSE(B3D_RecordFrame(*engine_)) << "paused: nothing written";
  B3D_TexRectFill(*engine_, 1, 0, 0, 2, 2, 0xFF0000);
  // Both bits are set although only a recording exists. The replay call below must look at what
  // the record is and not trust the bit, or it would read from a stream that is being written.
  engine_->flags |= kEngineRecording | kEngineReplaying;
  B3D_ReplayFrame(*engine_);  // a recording's record is no replay
  ASSERT_TRUE(B3D_RecordFrame(*engine_));
  engine_->flags &= ~kEngineRecording;
  ASSERT_EQ(B3D_ExitRecording(*engine_), 1) << "a paused recording ends too";
  EXPECT_EQ(engine_->recording, nullptr);
  // An exact comparison: the recording bit was already cleared by hand, and the replay bit set by
  // hand must survive the end of the recording.
  EXPECT_EQ(engine_->flags, kEngineReplaying) << "the replay bit is no recording's to clear";
  EXPECT_EQ(B3D_InitReplay(*engine_, "pause", 0, 0, kOne, 0, kOne), 0) << "a bit is set";
  // The replay bit was set here without a replay behind it, so the test clears it itself.
  engine_->flags = 0;

  const std::vector<Line> all = Dumped("pause");
  std::vector<std::string> tags;
  for (const Line& l : all) tags.push_back(l.tag);
  // B3D_InitRecording wrote one frame start and the two successful calls one each; the call made
  // while paused added none.
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "RFRA"), 3) << "the start and two frames";
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "RTRF"), 0) << "drawn while paused";
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags.back(), "REND");
  const std::vector<Line> moved = Frame(all, 2);
  ASSERT_EQ(Chunks(moved, "RINS", a->id).size(), 1u);
  // A frame is compared with the last state that was written, not with the last frame drawn, so a
  // move made during the pause appears as soon as frames are written again.
  EXPECT_EQ(Chunks(moved, "RINS", a->id)[0].mask, 0x8u) << "the move made while paused";
}

// Loading a saved game replaces what the engine shows, so it ends a
// running recording first, even when the chunk itself is refused.
TEST_F(RecordingTest, ALoadedGameEndsTheRecording) {
  ASSERT_EQ(B3D_InitRecording(*engine_, "load"), 1);
  // Four bytes that are not the tag of a saved game, so the load answers 0. The recording must be
  // gone all the same, which shows that ending it comes before the chunk is looked at.
  const std::vector<uint8_t> wrong = {'X', 'X', 'X', 'X'};
  foundation::ByteReader in(wrong);
  EXPECT_EQ(B3D_LoadChunk(*engine_, in), 0);
  EXPECT_EQ(engine_->recording, nullptr);
  EXPECT_EQ(engine_->flags & kEngineRecording, 0u);
  EXPECT_TRUE(std::filesystem::exists("load.rec"));
}

// A stream that cannot be written ends the recording, and the natives
// say so.
TEST_F(RecordingTest, WriteErrorsEndTheRecording) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Opening full.rec opens the device through the link. It can be opened for writing, but data
  // that reaches it is refused as if the disk were full, so the failure appears at a write and not
  // at the start.
  std::filesystem::create_symlink("/dev/full", "full.rec");
  B3DScene* s = Scene();
  // Many named instances make each frame large. The stream is buffered and compressed, so an error
  // shows only when enough data has piled up to be passed on to the device.
  for (int i = 0; i < 40; ++i) Inst(s)->name = foundation::ReplaceString(nullptr, "n");
  ASSERT_EQ(B3D_InitRecording(*engine_, "full"), 1);
  int frames = 0;
  bool failed = false;
  // The limit keeps the test finite should no write ever fail; the expectation after the loop
  // reports that case.
  for (; frames < 10000 && !failed; ++frames) {
    // Each instance moves by a step that grows with the frame number, so its position is written
    // again in every frame after the first and the data does not shrink to nothing when
    // compressed.
    for (foundation::ListNode* n = s->instances.head(); !foundation::ListHead::isEnd(n);
         n = n->next)
      reinterpret_cast<B3DInst*>(n)->position.x += frames * 7919;
    failed = !B3D_RecordFrame(*engine_);
  }
  EXPECT_TRUE(failed) << "the full device refuses within " << frames << " frames";
  EXPECT_EQ(engine_->recording, nullptr);
  EXPECT_EQ(engine_->flags & kEngineRecording, 0u);
  EXPECT_EQ(B3D_ExitRecording(*engine_), 0);
  // A recording whose end cannot be written answers 0 when it ends.
  ASSERT_EQ(B3D_InitRecording(*engine_, "full"), 1);
  // The start succeeds because its few bytes are still buffered. They reach the device when the
  // stream is closed, so the refusal has to come out of the ending call, and the record must be
  // freed nevertheless.
  EXPECT_EQ(B3D_ExitRecording(*engine_), 0);
  EXPECT_EQ(engine_->recording, nullptr);
}

// The bytes of a small recording, as the format lays them out.
TEST_F(RecordingTest, StreamBytesAsTheFormatSays) {
  Page(1, 8, 8);
  B3DScene* s = Scene();
  s->name = foundation::ReplaceString(nullptr, "ab");
  s->systemScale = 1.0f;
  ASSERT_EQ(B3D_InitRecording(*engine_, "bytes"), 1);
  ASSERT_TRUE(B3D_RecordFrame(*engine_));
  B3D_TexRectFill(*engine_, 1, 1, 2, 3, -4, 0xFF8000);
  ASSERT_EQ(B3D_ExitRecording(*engine_), 1);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(q7rec::ReadGzip("bytes.rec", bytes));
  // One byte of the id is compared and the other three are expected to be zero, which the check
  // for an id below 256 makes sure of.
  const uint8_t id = static_cast<uint8_t>(s->id);
  ASSERT_LT(s->id, 256);
  ASSERT_GT(bytes.size(), 12u);
  // The creation time differs from run to run, so its four bytes are taken from the file itself
  // and put into the expectation. The size check above keeps these reads in range.
  const uint8_t t0 = bytes[8], t1 = bytes[9], t2 = bytes[10], t3 = bytes[11];
  // The first RFRA is written by the start and the second by the recorded frame, both at 5,000 =
  // 0x1388. The rectangle, drawn after that frame, follows the scene. Its values take 16 bits
  // each, so -4 is stored as FF FC.
  const std::vector<uint8_t> expected = {
      'R', 'E', 'C', 'O', 0, 0, 0, 1, t0, t1, t2, t3,  // version 1, the creation
                                                       // time
      'R', 'F', 'R', 'A', 0, 0, 0x13, 0x88,            // real clock 5,000
      'R', 'F', 'R', 'A', 0, 0, 0x13, 0x88, 'R', 'S', 'C', 'E', 0, 0, 0, id, 0x10, 0, 0,
      0x07,                  // new: every field
      0, 0, 0, 0x01,         // flags: enabled
      0, 1, 0, 0,            // scale 1.0
      0, 0, 0, 2, 'a', 'b',  // name
      'R', 'T', 'R', 'F', 0, 1, 0, 1, 0, 2, 0, 3, 0xFF, 0xFC, 0x7E, 0x00, 'R', 'E', 'N', 'D'};
  EXPECT_EQ(bytes, expected);
}

// Expected stream bytes, written out from the format's tables: big-endian
// int32 and int16 values, four-character tags, names as a length and the
// bytes.
struct Bytes {
  std::vector<uint8_t> b;
  // Takes exactly four characters and no terminator. Like the other members it returns the object,
  // so a chunk can be written as one chain in stream order.
  Bytes& tag(const char* t) {
    b.insert(b.end(), t, t + 4);
    return *this;
  }
  Bytes& i32(int32_t v) {
    // The shifts work on the unsigned value, so negative numbers give their two's complement
    // bytes: -1 becomes FF FF FF FF. The highest byte goes first.
    const auto u = static_cast<uint32_t>(v);
    for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<uint8_t>(u >> shift));
    return *this;
  }
  Bytes& i32s(std::initializer_list<int32_t> vs) {
    for (int32_t v : vs) i32(v);
    return *this;
  }
  Bytes& i16s(std::initializer_list<int32_t> vs) {
    for (int32_t v : vs) {
      // Keeps the low 16 bits, high byte first: 0x7E00 gives 7E 00. Larger values lose their upper
      // half here, so the expectations divide an aspect by four before passing it in.
      const auto u = static_cast<uint16_t>(v);
      b.push_back(static_cast<uint8_t>(u >> 8));
      b.push_back(static_cast<uint8_t>(u));
    }
    return *this;
  }
  // Writes the bare bytes, as the text chunks need them: there the length is the last of the
  // 16-bit values and not part of the text.
  Bytes& text(const std::string& t) {
    b.insert(b.end(), t.begin(), t.end());
    return *this;
  }
  // A 32-bit length and then the bytes without a terminator: "eye" becomes 0 0 0 3 followed by its
  // three letters.
  Bytes& name(const std::string& t) { return i32(static_cast<int32_t>(t.size())).text(t); }
};

// An instance's every recorded field set to a value of its own, base + k
// (the first flag word gains `flags`; the engine's own bits stay).
void FillInst(B3DInst* o, int32_t base, uint32_t flags, const char* name) {
  // The offsets run from 1 to 43 and the callers' bases lie 1000 apart, so a value tells both its
  // object and its field: 2027 is the size of the object filled with base 2000. The light colours
  // stay within 16 bits, 3035 being the largest.
  o->position = {base + 1, base + 2, base + 3};
  for (int i = 0; i < 9; ++i) o->rotation.m[i] = base + 10 + i;
  o->velocity = {base + 20, base + 21, base + 22};
  o->soundLoudness = base + 23;
  o->soundVolume = base + 24;
  // Added to what the engine has set already, so the caller has to read the resulting flags back
  // instead of assuming them.
  o->flags |= flags;
  o->flags2 = static_cast<uint32_t>(base + 25);
  o->bodyId = base + 26;
  o->size = foundation::Units(base + 27);
  for (int i = 0; i < 3; ++i) o->scale[i] = foundation::Fixed::Raw(base + 28 + i);
  o->soundId = base + 31;
  o->lod = base + 32;
  for (int i = 0; i < 3; ++i) o->lightColour[i] = static_cast<int16_t>(base + 33 + i);
  for (int i = 0; i < 3; ++i) o->lightAttenuation[i] = base + 36 + i;
  o->overrideEffect = base + 39;
  o->overrideEffectPar = base + 40;
  o->lightRange = foundation::Units(base + 41);
  o->flareKind = base + 42;
  o->flareBrightness = base + 43;
  o->name = foundation::ReplaceString(o->name, name);
}

// "RINS" of a new object filled by FillInst: every field, in the order of
// the format's table (not bit order): parent, scene, position, rotation,
// velocity, loudness, volume, first flags, second flags, body, size,
// scale, sound, level of detail, light colour, attenuation, override
// effect and parameter, range, flare kind and brightness, name.
void NewInstChunk(Bytes& out, int32_t id, uint32_t mask, int32_t parent, int32_t scene,
                  int32_t base, uint32_t flags, const std::string& name) {
  // The offsets used by FillInst rise in stream order, so the values below climb from base + 1 to
  // base + 43, broken only by the flags and ended by the name. An id of 0 stands for no parent.
  out.tag("RINS").i32(id).i32(static_cast<int32_t>(mask)).i32(parent).i32(scene);
  out.i32s({base + 1, base + 2, base + 3});
  for (int i = 0; i < 9; ++i) out.i32(base + 10 + i);
  out.i32s({base + 20, base + 21, base + 22, base + 23, base + 24});
  // The first flags come from the caller, read from the live object, because they include bits of
  // the engine's own; the second flags, body and size follow from the base.
  out.i32(static_cast<int32_t>(flags)).i32(base + 25).i32(base + 26).i32(base + 27);
  out.i32s({base + 28, base + 29, base + 30, base + 31, base + 32});
  out.i32s({base + 33, base + 34, base + 35, base + 36, base + 37, base + 38});
  out.i32s({base + 39, base + 40, base + 41, base + 42, base + 43});
  out.name(name);
}

// One recording with a chunk of every kind the recorder writes, compared
// byte for byte with the stream the format describes. Every field holds a
// value of its own, so a field written out of its place, or at another
// width, shows.
TEST_F(RecordingTest, EveryChunkKindByteForByte) {
  Page(1, 8, 8);
  Page(2, 8, 8);
  B3DScene* s = Scene();
  s->flags = kSceneEnabled | 0x100;
  s->systemScale = 2.5f;
  s->name = foundation::ReplaceString(nullptr, "deep");
  B3DInst* ship = Inst(s);
  // Allocated directly and not through the helper, because it joins the scene only as a child of
  // the ship and never as an object at the top level.
  B3DInst* gun = B3D_InstAlloc(*engine_);
  B3D_InstAddToInst(*engine_, gun, ship);
  B3DLight* lamp = B3D_LightAlloc(*engine_);
  B3D_InstAddToScene(*engine_, lamp, s);
  FillInst(ship, 1000, 0x40000000, "ship");
  FillInst(gun, 2000, 0x200, "gun");
  FillInst(lamp, 3000, kInstPointLight, "lamp");
  // Read after filling, so the expected chunks contain whatever bits the engine itself keeps in
  // this word.
  const uint32_t shipFlags = ship->flags, gunFlags = gun->flags, lampFlags = lamp->flags;
  // The expected mask of the lamp has the light bit, 0x40000000, which rests on this flag.
  ASSERT_NE(lampFlags & kInstLight, 0u);
  B3DCamera* eye = Camera(s);
  eye->position = {-1, -2, -3};
  for (int i = 0; i < 9; ++i) eye->rotation.m[i] = 40 + i;
  eye->priority = 7;
  eye->cameraFlags = kCameraActive | 0x10;
  eye->roll = 0x1234;
  for (int i = 0; i < 4; ++i) eye->viewport[i] = 100 + i;
  eye->fieldOfView = 0x3000;
  for (int i = 0; i < 3; ++i) eye->background[i] = 110 + i;
  for (int i = 0; i < 3; ++i) eye->scaleWords[i] = 120 + i;
  for (int i = 0; i < 9; ++i) eye->secondRotation.m[i] = 130 + i;
  eye->aspect[0] = 140;
  eye->aspect[1] = 141;
  eye->name = foundation::ReplaceString(eye->name, "eye");
  engine_->particleTypes[3].descriptorCount = 2;
  // The second member is the emission time that goes into the chunk: with a descriptor count of 2
  // the list is written as 2, 65000, 66000. The array is a local and is reached through the
  // emitter's pointer, so it must live until the emitter is removed.
  EmitterState emitted[2] = {{0, 65000}, {1, 66000}};
  B3DEmitter trail{};
  trail.type = 3;
  trail.offset = {201, 202, 203};
  for (int i = 0; i < 9; ++i) trail.rotation.m[i] = 210 + i;
  trail.relativeSpeed = 0x8000;
  trail.lastTime = 67000;
  trail.lastPosition = {221, 222, 223};
  trail.lastVelocity = {231, 232, 233};
  trail.lastRotation = {241, 242, 243, 244};
  trail.scene = s;
  trail.stateCount = 2;
  trail.states = emitted;
  ASSERT_TRUE(B3D_AddEmitter(*engine_, trail));

  ASSERT_EQ(B3D_InitRecording(*engine_, "kinds"), 1);
  B3D_TexRectFill(*engine_, 1, 1, 2, 3, 4, 0xFF8000);
  B3D_TexSetPixel(*engine_, 1, 5, 6, 0x00FF00);
  B3D_TexLine(*engine_, 1, 0, 1, 7, 6, 0x0000FF);
  B3D_TexCircle(*engine_, 1, 4, 4, 2, 0x0000FF, 13);
  B3D_TexCircleFill(*engine_, 1, 4, 4, 2, 65538, 0x00FF00);
  // Handed straight to the recorder, so nothing is drawn and no font is needed. The chunk reorders
  // its input: the font slot 2 moves to second place behind the page, and the text length is added
  // at the end, giving 1, 2, 3, 4, 8, the packed colour, 0, 2.
  B3D_RecordTexOp(*engine_, PageOp::DrawText, std::vector<int32_t>{1, 3, 4, 8, 0xFF, 0}, "ab", 2);
  B3D_RecordTexTextBlock(*engine_, 1, 2, 0, 5, 8, 0xFF0000, 5, "cd");
  B3D_TexBltBlock(*engine_, 1, 2, 0, 0, 1, 1, 3, 3);
  B3D_TexBltBlockMask(*engine_, 1, 2, 0, 0, 1, 1, 3, 3, 7);
  B3D_TexBltScaled(*engine_, 2, 1, 0, 0, 3, 3, 0, 0, 7, 7);
  // The clock moves only now, so the drawings lie in the opening frame at 5000 and the objects in
  // the frame that starts at 5040.
  config_.clock.realClock = 5040;
  ASSERT_TRUE(B3D_RecordFrame(*engine_));
  // A second frame changes two fields apart of each kind, so each chunk
  // carries a partial mask: a field tied to the wrong bit, or written in
  // another place than its table row, shows here even where a chunk with
  // every field would come out the same.
  s->systemScale = 0.5f;
  ship->size = foundation::Units(5555);
  ship->soundId = 4444;
  for (int i = 0; i < 3; ++i) eye->scaleWords[i] = 7 + i;
  eye->aspect[1] = 11;
  trail.relativeSpeed = 0x4000;
  trail.lastVelocity = {-5, -6, -7};
  config_.clock.realClock = 5080;
  ASSERT_TRUE(B3D_RecordFrame(*engine_));
  ASSERT_EQ(B3D_ExitRecording(*engine_), 1);
  B3D_RemoveEmitter(*engine_, trail);
  engine_->particleTypes[3].descriptorCount = 0;

  std::vector<uint8_t> bytes;
  ASSERT_TRUE(q7rec::ReadGzip("kinds.rec", bytes));
  ASSERT_GT(bytes.size(), 12u);
  // 15-bit colours: 0xFF8000 -> 0x7E00, 0x00FF00 -> 0x03E0, 0x0000FF -> 0x001F,
  // 0xFF0000 -> 0x7C00.
  Bytes e;
  // Bytes 8 to 11 are the creation time, copied from the recording since they cannot be known in
  // advance; everything after them is computed here.
  e.tag("RECO").i32(1).text(std::string(bytes.begin() + 8, bytes.begin() + 12));  // creation time
  e.tag("RFRA").i32(5000);
  e.tag("RTRF").i16s({1, 1, 2, 3, 4, 0x7E00});
  e.tag("RTSP").i16s({1, 5, 6, 0x03E0});
  e.tag("RTLI").i16s({1, 0, 1, 7, 6, 0x001F});
  e.tag("RTCI").i16s({1, 4, 4, 2, 13 / 4, 0x001F});
  e.tag("RTCF").i16s({1, 4, 4, 2, 65538 / 4, 0x03E0});
  e.tag("RTTX").i16s({1, 2, 3, 4, 8, 0x001F, 0, 2}).text("ab");
  e.tag("RTTB").i16s({1, 2, 0, 5, 8, 0x7C00, 5, 2}).text("cd");
  e.tag("RTBB").i16s({1, 2, 0, 0, 1, 1, 3, 3});
  e.tag("RTBM").i16s({1, 2, 0, 0, 1, 1, 3, 3, 7});
  e.tag("RTRS").i16s({1, 2, 0, 0, 3, 3, 0, 0, 7, 7});  // the second argument first
  e.tag("RFRA").i32(5040);
  // Scene: flags, scale x 65,536, name.
  e.tag("RSCE").i32(s->id).i32(0x10000007).i32(0x101).i32(163840).name("deep");
  // The ship, then its gun (a child follows its parent), then the lamp.
  NewInstChunk(e, ship->id, 0x101FFFFE, 0, s->id, 1000, shipFlags, "ship");
  // The gun is a child of the ship, yet its chunk names both its parent and the scene that it
  // shares with the ship.
  NewInstChunk(e, gun->id, 0x101FFFFE, ship->id, s->id, 2000, gunFlags, "gun");
  NewInstChunk(e, lamp->id, 0x501FFFFE, 0, s->id, 3000, lampFlags, "lamp");
  // Camera: scene, position, rotation, priority, flags, roll, viewport,
  // field of view, background, the scale words, the second rotation,
  // aspect, name.
  e.tag("RCAM").i32(eye->id).i32(0x10001FFF).i32(s->id).i32s({-1, -2, -3});
  for (int i = 0; i < 9; ++i) e.i32(40 + i);
  e.i32s({7, static_cast<int32_t>(kCameraActive | 0x10), 0x1234, 100, 101, 102, 103, 0x3000});
  e.i32s({110, 111, 112, 120, 121, 122});
  for (int i = 0; i < 9; ++i) e.i32(130 + i);
  e.i32s({140, 141}).name("eye");
  // Emitter: type, offset, rotation, level, last emission, position,
  // velocity, orientation, scene, then the descriptor count and times.
  e.tag("RPGE").i32(trail.id).i32(0x100003FF).i32(3).i32s({201, 202, 203});
  for (int i = 0; i < 9; ++i) e.i32(210 + i);
  e.i32s({0x8000, 67000, 221, 222, 223, 231, 232, 233, 241, 242, 243, 244, s->id});
  e.i32s({2, 65000, 66000});
  // The second frame: scale (0x2); size (0x20) before sound (0x800); the
  // scale words (0x400) before the aspect (0x1000), both aspect words;
  // level (0x4) before velocity (0x20).
  Bytes changed;
  // The parts carry only what differs: 0.5 x 65,536 = 32768 for the scale, and for the camera all
  // three scale words and both aspect words, 140 unchanged among them, because a field is sent
  // whole.
  changed.tag("RFRA").i32(5080);
  changed.tag("RSCE").i32(s->id).i32(0x2).i32(32768);
  changed.tag("RINS").i32(ship->id).i32(0x820).i32s({5555, 4444});
  changed.tag("RCAM").i32(eye->id).i32(0x1400).i32s({7, 8, 9, 140, 11});
  changed.tag("RPGE").i32(trail.id).i32(0x24).i32s({0x4000, -5, -6, -7});
  changed.tag("REND");
  // Joined in a vector of its own, so that e keeps the first frame alone and can be turned into a
  // second stream further down.
  std::vector<uint8_t> whole = e.b;
  whole.insert(whole.end(), changed.b.begin(), changed.b.end());
  EXPECT_EQ(bytes, whole);
  // On a mismatch, where it starts.
  const auto diff = std::mismatch(bytes.begin(), bytes.end(), whole.begin(), whole.end());
  EXPECT_EQ(diff.first - bytes.begin(), static_cast<std::ptrdiff_t>(whole.size()))
      << "first differing byte";
  e.tag("REND");

  // The same bytes, made here and not by the recorder, replayed into a
  // fresh engine (with one more frame start, so that the replay is still
  // running once the frame has been applied): the copies hold the values
  // at their places in the tables.
  std::vector<uint8_t> hand(e.b.begin(), e.b.end() - 4);
  Bytes tail;
  tail.tag("RFRA").i32(5080).tag("REND");
  hand.insert(hand.end(), tail.b.begin(), tail.b.end());
  ASSERT_TRUE(q7rec::WriteGzip("hand.rec", hand));
  // The originals are freed with their engine in the next step, while their ids are still needed
  // as the keys under which the replay files its copies.
  const int32_t shipId = ship->id, gunId = gun->id, lampId = lamp->id, eyeId = eye->id;
  FreshEngine();
  Page(1, 8, 8);
  Page(2, 8, 8);
  // The list of emission times follows the descriptor count of the emitter's type, so the new
  // engine has to know the same count of 2 before the chunk with two times arrives.
  engine_->particleTypes[3].descriptorCount = 2;
  ASSERT_EQ(B3D_InitReplay(*engine_, "hand", 0, 0, kOne, 0, kOne), 1);
  // The first call applies the opening frame, which holds only drawings. The objects belong to the
  // frame stamped 5040, 40 after the first, so the clock must move by 40 before the second call
  // builds them.
  B3D_ReplayFrame(*engine_);
  config_.clock.gameClock += 40;
  B3D_ReplayFrame(*engine_);
  ASSERT_EQ(engine_->flags & kEngineReplaying, kEngineReplaying);
  const auto* rs = static_cast<B3DInst*>(B3D_ReplayCreated(*engine_, RecKind::Inst, shipId));
  const auto* rg = static_cast<B3DInst*>(B3D_ReplayCreated(*engine_, RecKind::Inst, gunId));
  const auto* rl = static_cast<B3DInst*>(B3D_ReplayCreated(*engine_, RecKind::Inst, lampId));
  const auto* rc = static_cast<B3DCamera*>(B3D_ReplayCreated(*engine_, RecKind::Camera, eyeId));
  ASSERT_TRUE(rs != nullptr && rg != nullptr && rl != nullptr && rc != nullptr);
  // The three instances were filled by the same function with different bases, so one loop checks
  // them all; the base is printed to tell which copy failed.
  for (const auto& [copy, base] : {std::pair{rs, 1000}, std::pair{rg, 2000}, std::pair{rl, 3000}}) {
    EXPECT_EQ(copy->position, (foundation::Vector3{base + 1, base + 2, base + 3})) << base;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(copy->rotation.m[i], base + 10 + i) << base;
    EXPECT_EQ(copy->velocity, (foundation::Vector3{base + 20, base + 21, base + 22})) << base;
    EXPECT_EQ(copy->soundLoudness, base + 23) << base;
    EXPECT_EQ(copy->soundVolume, base + 24) << base;
    EXPECT_EQ(copy->flags2, static_cast<uint32_t>(base + 25)) << base;
    EXPECT_EQ(copy->size.value(), base + 27) << base;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(copy->scale[i].raw(), base + 28 + i) << base;
    EXPECT_EQ(copy->lod, base + 32) << base;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(copy->lightAttenuation[i], base + 36 + i) << base;
    EXPECT_EQ(copy->overrideEffect, base + 39) << base;
    EXPECT_EQ(copy->overrideEffectPar, base + 40) << base;
    EXPECT_EQ(copy->lightRange.value(), base + 41) << base;
    EXPECT_EQ(copy->flareKind, base + 42) << base;
    EXPECT_EQ(copy->flareBrightness, base + 43) << base;
  }
  EXPECT_STREQ(rs->name, "ship");
  // The chunk named the parent by its recorded id; the copy must hang under the ship's copy.
  EXPECT_EQ(rg->parent, rs);
  EXPECT_NE(rl->flags & kInstLight, 0u);
  EXPECT_EQ(rc->priority, 7);
  EXPECT_EQ(rc->roll, 0x1234);
  EXPECT_EQ(rc->fieldOfView, 0x3000);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(rc->rotation.m[i], 40 + i);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rc->background[i], 110 + i);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rc->scaleWords[i], 120 + i);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(rc->secondRotation.m[i], 130 + i);
  EXPECT_EQ(rc->aspect[0], 140);
  EXPECT_EQ(rc->aspect[1], 141);
  EXPECT_STREQ(rc->name, "eye");
  // Takes the last emitter in the list. In this engine none was added by the test, so what the
  // loop finds was made by the replay.
  const B3DEmitter* rm = nullptr;
  for (foundation::ListNode* n = engine_->emitters.head(); !foundation::ListHead::isEnd(n);
       n = n->next)
    rm = reinterpret_cast<const B3DEmitter*>(n);
  ASSERT_NE(rm, nullptr);
  EXPECT_EQ(rm->type, 3);
  EXPECT_EQ(rm->offset, (foundation::Vector3{201, 202, 203}));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(rm->rotation.m[i], 210 + i);
  EXPECT_EQ(rm->relativeSpeed, 0x8000);
  EXPECT_EQ(rm->lastPosition, (foundation::Vector3{221, 222, 223}));
  EXPECT_EQ(rm->lastVelocity, (foundation::Vector3{231, 232, 233}));
  EXPECT_EQ(rm->lastRotation, (foundation::Quat{241, 242, 243, 244}));
  B3D_ExitReplay(*engine_);
  engine_->particleTypes[3].descriptorCount = 0;
}

// --- Replay -------------------------------------------------------------------

TEST_F(RecordingTest, ScaleLadder) {
  struct Case {
    int32_t value;
    float scale;
  };
  // A value is divided by 65,536 and then moved to a power of ten: 622 is 0.0095 and becomes 0.01,
  // while 66, about 0.00101, becomes 0.001. The step from 100 to 1,000 lies between 300 and 301.
  // From 3,000 up a value is kept, so 5,000 stays, and the smallest value, 1 / 65,536, is left as
  // it is too.
  const Case cases[] = {{622, 0.01f},          {5000 * kOne, 5000.0f}, {2999 * kOne, 1000.0f},
                        {301 * kOne, 1000.0f}, {300 * kOne, 100.0f},   {31 * kOne, 100.0f},
                        {4 * kOne, 10.0f},     {kOne, 1.0f},           {kOne / 10, 0.1f},
                        {66, 0.001f},          {7, 0.0001f},           {1, 1.0f / 65536}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(RecSnapScale(c.value), c.scale) << c.value;
}

// Plays a small hand-written stream through all its stages: objects are made, a frame waits until
// it is due, an object goes and takes its child with it, and the end frees the rest.
TEST_F(RecordingTest, ReplayBuildsFitsAndEnds) {
  // New objects need not carry every field; the mask says which follow. The camera's 0x10000059 is
  // new plus scene 0x1, priority 0x8, flags 0x10 and viewport 0x40. The second scene's scale is
  // 5000 x 65,536 = 327,680,000.
  Make(
      "RECO 1 0\n"
      "RFRA 1000\n"
      "RSCE 5 0x10000007 flags=0x101 scale=622 name=\"far\"\n"
      "RSCE 6 0x10000002 scale=327680000\n"
      "RINS 9 0x1000000c scene=5 position=1,2,3\n"
      "RINS 10 0x50002004 scene=5 colour=255,128,0\n"
      "RINS 11 0x10000006 parent=9 scene=5\n"
      "RCAM 20 0x10000059 scene=5 priority=3 flags=1 viewport=0,65536,0,65536\n"
      "RFRA 1100\n"
      "RINS 9 0x8 position=4,5,6\n"
      "RFRA 1200\n"
      "RINS 9 0x20000000\n"
      "RFRA 1300\n"
      "REND\n",
      "fit");
  // The target runs from the middle to the right edge and from the top to the middle, which is the
  // top right quarter. The priority offset of 100 turns the recorded 3 into 103.
  ASSERT_EQ(B3D_InitReplay(*engine_, "fit", 100, kOne / 2, kOne, 0, kOne / 2), 1);
  EXPECT_EQ(engine_->flags & kEngineReplaying, kEngineReplaying);
  B3D_ReplayFrame(*engine_);
  auto* scene = static_cast<B3DScene*>(B3D_ReplayCreated(*engine_, RecKind::Scene, 5));
  auto* big = static_cast<B3DScene*>(B3D_ReplayCreated(*engine_, RecKind::Scene, 6));
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(big, nullptr);
  EXPECT_FLOAT_EQ(scene->systemScale, 0.01f);
  EXPECT_FLOAT_EQ(big->systemScale, 5000.0f);
  EXPECT_EQ(scene->flags, 0x101u);
  EXPECT_STREQ(scene->name, "far");
  auto* ship = static_cast<B3DInst*>(B3D_ReplayCreated(*engine_, RecKind::Inst, 9));
  auto* light = static_cast<B3DInst*>(B3D_ReplayCreated(*engine_, RecKind::Inst, 10));
  auto* child = static_cast<B3DInst*>(B3D_ReplayCreated(*engine_, RecKind::Inst, 11));
  ASSERT_NE(ship, nullptr);
  ASSERT_NE(light, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(ship->scene, scene);
  EXPECT_EQ(ship->position, (foundation::Vector3{1, 2, 3}));
  EXPECT_NE(light->flags & kInstLight, 0u);
  // The stream gives the parent as 9, an id of the recorded game; the copy has an id of its own
  // and is linked to the ship's copy.
  EXPECT_EQ(child->parent, ship);
  auto* camera = static_cast<B3DCamera*>(B3D_ReplayCreated(*engine_, RecKind::Camera, 20));
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->scene, scene);
  EXPECT_EQ(camera->priority, 103);
  EXPECT_NE(camera->cameraFlags & kCameraActive, 0u);
  // The full screen goes into the top right quarter.
  EXPECT_EQ(camera->viewport[0], 0);
  // The viewport holds its vertical pair first and its horizontal pair second: the full 0 to kOne
  // becomes 0 to kOne / 2 vertically and kOne / 2 to kOne horizontally.
  EXPECT_EQ(camera->viewport[1], kOne / 2);
  EXPECT_EQ(camera->viewport[2], kOne / 2);
  EXPECT_EQ(camera->viewport[3], kOne);

  B3D_ReplayFrame(*engine_);  // not yet due
  EXPECT_EQ(ship->position, (foundation::Vector3{1, 2, 3}));
  // Equals the distance between the frame starts at 1000 and 1100, so the next frame becomes due
  // exactly now.
  config_.clock.gameClock += 100;
  B3D_ReplayFrame(*engine_);
  EXPECT_EQ(ship->position, (foundation::Vector3{4, 5, 6}));
  config_.clock.gameClock += 100;
  // Copied while the objects still exist, since the next frame frees them. The stream marks only
  // object 9 as gone; its child 11 has no chunk of its own there and must disappear with it.
  const int32_t shipId = ship->id, childId = child->id;
  B3D_ReplayFrame(*engine_);
  EXPECT_EQ(B3D_FindObject(*engine_, shipId), nullptr) << "gone, with its child";
  EXPECT_EQ(B3D_FindObject(*engine_, childId), nullptr);
  config_.clock.gameClock += 100;
  // Saved for the same reason: the coming call reaches REND, after which the scene's copy must not
  // be touched.
  const int32_t sceneId = scene->id;
  B3D_ReplayFrame(*engine_);
  EXPECT_EQ(engine_->flags & kEngineReplaying, 0u) << "REND ends it";
  EXPECT_EQ(engine_->recording, nullptr);
  EXPECT_EQ(B3D_FindScene(*engine_, sceneId), nullptr) << "everything it made is freed";
  EXPECT_EQ(engine_->objectMemory.now, objectBaseline_);
}

// A game saved while a replay plays keeps the replay out: its scene and
// objects are not written (the game's own are), and loading the game ends
// the replay, which frees what it made and leaves the loaded game alone.
TEST_F(RecordingTest, AGameSavedDuringAReplayKeepsNoneOfIt) {
  B3DScene* own = Scene();
  B3DInst* ship = Inst(own);
  B3DCamera* eye = Camera(own);
  // The objects are freed by the reset further down and made anew by the load, so they can be
  // recognised only by id.
  const int32_t ownId = own->id, shipId = ship->id, eyeId = eye->id;
  // The frame start at 5000 lies far ahead of the clock, which keeps the replay running while the
  // game is saved.
  Make(
      "RECO 1 0\n"
      "RFRA 1000\n"
      "RSCE 5 0x10000007 flags=0x101 scale=622 name=\"far\"\n"
      "RINS 9 0x1000000c scene=5 position=1,2,3\n"
      "RINS 11 0x10000006 parent=9 scene=5\n"
      "RCAM 20 0x10000059 scene=5 priority=3 flags=1 viewport=0,65536,0,65536\n"
      "RFRA 1100\n"
      "RINS 9 0x8 position=4,5,6\n"
      "RFRA 5000\n"
      "REND\n",
      "during");
  ASSERT_EQ(B3D_InitReplay(*engine_, "during", 100, kOne / 2, kOne, 0, kOne / 2), 1);
  B3D_ReplayFrame(*engine_);
  auto* copy = static_cast<B3DScene*>(B3D_ReplayCreated(*engine_, RecKind::Scene, 5));
  auto* copied = static_cast<B3DInst*>(B3D_ReplayCreated(*engine_, RecKind::Inst, 9));
  auto* copiedEye = static_cast<B3DCamera*>(B3D_ReplayCreated(*engine_, RecKind::Camera, 20));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copied, nullptr);
  ASSERT_NE(copiedEye, nullptr);
  // A copy taken out of its scene is the replay's as well.
  B3DCamera* loose = B3D_CameraAlloc(*engine_);
  // The loose camera was allocated by the game while the replay ran and is in no scene. It has to
  // come back with the loaded game, so what is left out must be decided by what the replay made,
  // not by the time or by the scene.
  const int32_t copyId = copy->id, copiedId = copied->id, looseId = loose->id;

  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  ASSERT_EQ(B3D_SaveChunk(*engine_, out), 1);
  EXPECT_EQ(engine_->flags & kEngineReplaying, kEngineReplaying) << "saving does not stop it";

  foundation::ByteReader in(bytes);
  // The load is refused because objects of the game still exist, but it has ended the replay by
  // then; the checks below depend on both.
  ASSERT_EQ(B3D_LoadChunk(*engine_, in), 0) << "the game's own objects are still there";
  B3D_Reset(*engine_);
  EXPECT_EQ(engine_->recording, nullptr) << "the load ended the replay";
  // A second reader, because the refused load may have moved the first one on.
  foundation::ByteReader again(bytes);
  ASSERT_EQ(B3D_LoadChunk(*engine_, again), 1);
  EXPECT_NE(B3D_FindScene(*engine_, ownId), nullptr);
  EXPECT_NE(B3D_FindObject(*engine_, shipId), nullptr);
  EXPECT_NE(B3D_FindObject(*engine_, eyeId), nullptr);
  EXPECT_NE(B3D_FindObject(*engine_, looseId), nullptr) << "not the replay's";
  EXPECT_EQ(B3D_FindScene(*engine_, copyId), nullptr) << "the replay's scene stayed out";
  EXPECT_EQ(B3D_FindObject(*engine_, copiedId), nullptr);
  EXPECT_EQ(engine_->flags & kEngineReplaying, 0u);
}

// Loading a game while a replay runs ends the replay before anything of
// the game is made, so that freeing the replay's copies can take nothing
// of the game with it.
TEST_F(RecordingTest, ALoadedGameEndsTheReplayFirst) {
  B3DScene* own = Scene();
  Inst(own);
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  ASSERT_EQ(B3D_SaveChunk(*engine_, out), 1);
  // Empties the engine after saving, since a load is refused while objects are there.
  B3D_Reset(*engine_);
  Make(
      "RECO 1 0\n"
      "RFRA 1000\n"
      "RSCE 5 0x10000007 flags=0x101 scale=622 name=\"far\"\n"
      "RINS 9 0x1000000c scene=5 position=1,2,3\n"
      "RFRA 5000\n"
      "REND\n",
      "playing");
  ASSERT_EQ(B3D_InitReplay(*engine_, "playing", 100, kOne / 2, kOne, 0, kOne / 2), 1);
  B3D_ReplayFrame(*engine_);
  ASSERT_NE(B3D_ReplayCreated(*engine_, RecKind::Scene, 5), nullptr);
  foundation::ByteReader in(bytes);
  // Success is the proof of the order: the replay's scene and ship were in the engine when the
  // load began, and objects left standing would have made it answer 0 as in the test above.
  ASSERT_EQ(B3D_LoadChunk(*engine_, in), 1);
  EXPECT_EQ(engine_->recording, nullptr);
  EXPECT_EQ(engine_->flags & (kEngineReplaying | kEngineRecording), 0u);
  int scenes = 0;
  for (foundation::ListNode* n = engine_->sceneList.head(); !foundation::ListHead::isEnd(n);
       n = n->next)
    ++scenes;
  EXPECT_EQ(scenes, 2) << "the game's scene and the lens-flare scene";
  // Moves the clock past the frame that was recorded 4000 after the first, so a replay that had
  // survived the load would act on this call.
  config_.clock.gameClock += 10000;
  B3D_ReplayFrame(*engine_);  // nothing to play
}

// The pace of a replay must follow the game clock, not the number of frames drawn. The stream has
// a frame each 100 units, and frame i puts the instance at x = i, so the position tells how many
// recorded frames have been applied.
TEST_F(RecordingTest, FramesAreDueByTheGameClock) {
  std::string text =
      "RECO 1 0\nRFRA 0\nRSCE 1 0x10000000\nRINS 2 0x1000000c scene=1 position=0,0,0\n";
  for (int i = 1; i <= 40; ++i)
    text +=
        "RFRA " + std::to_string(i * 100) + "\nRINS 2 0x8 position=" + std::to_string(i) + ",0,0\n";
  text += "REND\n";
  Make(text, "pace");
  // A warp of 2 stands for a game clock running at twice the speed: forty steps of 25 give 1000
  // units and x = 10, forty steps of 50 give 2000 units and x = 20.
  for (int32_t warp : {1, 2}) {
    config_.clock.gameClock = 1000;
    ASSERT_EQ(B3D_InitReplay(*engine_, "pace", 0, 0, kOne, 0, kOne), 1);
    // Forty frames of 25 ms real time, four times the recording's rate:
    // the game clock moves 25 x warp each.
    for (int i = 0; i < 40; ++i) {
      B3D_ReplayFrame(*engine_);
      config_.clock.gameClock += 25 * warp;
    }
    // The loop moves the clock after its last call, so one more call is needed to apply the frame
    // that has just become due.
    B3D_ReplayFrame(*engine_);
    auto* o = static_cast<B3DInst*>(B3D_ReplayCreated(*engine_, RecKind::Inst, 2));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->position.x, 10 * warp) << "warp " << warp;
    // Most of the forty recorded frames are still to come, so the replay is ended by hand before
    // the next round starts one of its own.
    B3D_ExitReplay(*engine_);
  }
  EXPECT_EQ(engine_->objectMemory.now, objectBaseline_);
}

TEST_F(RecordingTest, TextureChunksReplayWithTheirOwnArgumentOrders) {
  gfx2d::Ebm* one = Page(1, 8, 8);
  gfx2d::Ebm* two = Page(2, 8, 8);
  ASSERT_EQ(B3D_InitRecording(*engine_, "draw"), 1);
  B3D_TexRectFill(*engine_, 1, 0, 0, 4, 4, 0xFF8000);
  // Copies two by two pixels of page 1 over the whole of page 2. The target page is the first
  // argument but the second value in the chunk, so a replay that mixed up the two orders would
  // draw on the wrong page.
  B3D_TexBltScaled(*engine_, 2, 1, 0, 0, 1, 1, 0, 0, 7, 7);
  ASSERT_EQ(B3D_ExitRecording(*engine_), 1);
  EXPECT_EQ(Pixel(one, 0, 0), 0xFF8000u);
  EXPECT_EQ(Pixel(two, 7, 7), 0xFF8000u);
  // Both pages are blanked, so the colours found later can only come from the replay.
  std::memset(one->pixels, 0, static_cast<size_t>(one->pitch) * one->height);
  std::memset(two->pixels, 0, static_cast<size_t>(two->pitch) * two->height);
  ASSERT_EQ(B3D_InitReplay(*engine_, "draw", 0, 0, kOne, 0, kOne), 1);
  ReplayAll(5);
  EXPECT_EQ(Pixel(one, 0, 0), 0xF88000u) << "each channel without its three low bits";
  // The rectangle covers columns and rows 0 to 3; the pixel at 4, 4 is the first one outside on
  // the diagonal.
  EXPECT_EQ(Pixel(one, 4, 4), 0u);
  EXPECT_EQ(Pixel(two, 7, 7), 0xF88000u) << "the scaled copy into page 2";
}

// A filled circle's aspect keeps only its multiples of four: drawn at
// 65,538 it replays as drawn at 65,536.
TEST_F(RecordingTest, ACircleAspectReplaysWithoutItsTwoLowBits) {
  gfx2d::Ebm* replayed = Page(1, 16, 16);
  gfx2d::Ebm* at65536 = Page(2, 16, 16);
  gfx2d::Ebm* at65538 = Page(3, 16, 16);
  auto bytes = [](const gfx2d::Ebm* e) {
    return std::vector<uint8_t>(e->pixels, e->pixels + e->pitch * e->height);
  };
  constexpr int32_t kRadius = 4;
  // The colour has no low bits to lose, so any difference between the pages comes from the aspect.
  B3D_TexCircleFill(*engine_, 2, 8, 8, kRadius, 65536, 0xF8F8F8);
  B3D_TexCircleFill(*engine_, 3, 8, 8, kRadius, 65538, 0xF8F8F8);
  // Without this the last comparison would prove nothing: if both aspects drew the same circle, a
  // replay with either of them would match.
  ASSERT_NE(bytes(at65536), bytes(at65538)) << "the two aspects draw apart";
  ASSERT_EQ(B3D_InitRecording(*engine_, "aspect"), 1);
  B3D_TexCircleFill(*engine_, 1, 8, 8, kRadius, 65538, 0xF8F8F8);
  ASSERT_EQ(B3D_ExitRecording(*engine_), 1);
  EXPECT_EQ(bytes(replayed), bytes(at65538));
  std::memset(replayed->pixels, 0, static_cast<size_t>(replayed->pitch) * replayed->height);
  ASSERT_EQ(B3D_InitReplay(*engine_, "aspect", 0, 0, kOne, 0, kOne), 1);
  ReplayAll(5);
  // 65538 / 4 = 16384 in the stream, and 16384 x 4 = 65536 when it is replayed.
  EXPECT_EQ(bytes(replayed), bytes(at65536));
}

// Broken streams end the replay cleanly, leaving nothing behind.
TEST_F(RecordingTest, BrokenStreamsEndTheReplay) {
  // Gives most cases a scene and an instance before the damage, so that a replay that stops there
  // has something to free.
  const std::string head =
      "RECO 1 0\nRFRA 0\nRSCE 1 0x10000004 name=\"s\"\nRINS 2 0x10000004 scene=1\n";
  struct Case {
    const char* what;
    std::string text;
    // What B3D_InitReplay must answer: it reads RECO and the first RFRA itself and refuses a
    // stream that lacks either, while damage further on shows only when the frames are played.
    int started;
  };
  // The len: and i16: words put a chosen length into the stream in place of the true one. The huge
  // ones ask for 2,000,000,000 bytes or values, far above the limit of 65,536, and must be refused
  // before memory is taken for them.
  const Case cases[] = {
      {"no REND", head + "RFRA 100\nRINS 2 0x8 position=1,1,1\n", 1},
      {"unknown tag", head + "RFRA 100\nXXXX 1 2 3\nRINS 2 0x8 position=1,1,1\n", 1},
      {"negative name length", head + "RFRA 100\nRINS 2 0x20000 len:-5 \"abc\"\n", 1},
      {"huge name length", head + "RFRA 100\nRINS 2 0x20000 len:2000000000 \"abc\"\n", 1},
      {"negative text length", head + "RFRA 100\nRTTX 1 0 0 0 10 0 0 i16:-3 \"ab\"\nREND\n", 1},
      {"huge descriptor count", head + "RPGE 4 0x100 len:2000000000 1 2\n", 1},
      {"cut in a field", head + "RINS 2 0x10 rotation=1,2\n", 1},
      {"no RECO", "RECX 1 0\nRFRA 0\n", 0},
      {"no RFRA", "RECO 1 0\nRSCE 1 0\n", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    Make(c.text, "bad");
    ASSERT_EQ(B3D_InitReplay(*engine_, "bad", 0, 0, kOne, 0, kOne), c.started) << c.what;
    ReplayAll(50);
    // A case that left the replay running is ended here, so that the memory checks and the next
    // case start from an idle engine.
    if ((engine_->flags & kEngineReplaying) != 0) B3D_ExitReplay(*engine_);
    EXPECT_EQ(engine_->recording, nullptr) << c.what;
    EXPECT_EQ(engine_->objectMemory.now, objectBaseline_) << c.what;
    EXPECT_EQ(engine_->recordingMemory.now, recordingBaseline_) << c.what;
  }
  EXPECT_EQ(B3D_InitReplay(*engine_, "missing", 0, 0, kOne, 0, kOne), 0);
  EXPECT_EQ(engine_->recording, nullptr);
  EXPECT_EQ(engine_->flags & kEngineReplaying, 0u);
  EXPECT_EQ(engine_->objectMemory.now, objectBaseline_);
}

// A recording cut short anywhere replays safely.
TEST_F(RecordingTest, EveryTruncationEndsCleanly) {
  // Builds a recording that has every object kind and, in each frame, every texture chunk, so that
  // the cuts further down fall inside every sort of field.
  Page(1, 8, 8);
  B3DScene* s = Scene();
  B3DInst* a = Inst(s);
  B3DInst* b = Inst(s);
  B3D_InstAddToInst(*engine_, b, a);
  B3DCamera* c = Camera(s);
  B3DEmitter m{};
  m.scene = s;
  ASSERT_TRUE(B3D_AddEmitter(*engine_, m));
  Page(2, 8, 8);
  ASSERT_EQ(B3D_InitRecording(*engine_, "whole"), 1);
  for (int i = 0; i < 3; ++i) {
    a->position.x += 10;
    c->roll += 1;
    // Every texture chunk kind.
    B3D_TexRectFill(*engine_, 1, 0, 0, 2, 2, 0x123456);
    B3D_TexSetPixel(*engine_, 1, 1, 1, 0x123456);
    B3D_TexLine(*engine_, 1, 0, 0, 7, 7, 0x123456);
    B3D_TexCircle(*engine_, 1, 4, 4, 2, 0x123456, 8);
    B3D_TexCircleFill(*engine_, 1, 4, 4, 2, kOne, 0x123456);
    B3D_RecordTexOp(*engine_, PageOp::DrawText, std::vector<int32_t>{1, 0, 0, 8, 0xFF, 0}, "ab",
                    0);
    B3D_RecordTexTextBlock(*engine_, 1, 0, 0, 0, 8, 0xFF, 0, "cd");
    B3D_TexBltBlock(*engine_, 1, 2, 0, 0, 0, 0, 3, 3);
    B3D_TexBltBlockMask(*engine_, 1, 2, 0, 0, 1, 1, 3, 3, 0);
    B3D_TexBltScaled(*engine_, 2, 1, 0, 0, 3, 3, 0, 0, 7, 7);
    ASSERT_TRUE(B3D_RecordFrame(*engine_));
  }
  ASSERT_EQ(B3D_ExitRecording(*engine_), 1);
  // The originals are removed before the baseline is taken, so afterwards the object count moves
  // only with what the replays make.
  B3D_RemoveEmitter(*engine_, m);
  B3D_SceneFree(*engine_, s);
  const std::string text = DumpText("whole");
  // Checks the recording against the table itself: a texture chunk added to the table but not
  // drawn above would fail here instead of quietly going untested. The tag is taken as four
  // characters, and the space keeps it from matching inside other text.
  for (const RecTexChunk& k : RecTexChunks())
    EXPECT_NE(text.find(std::string(k.tag, 4) + " "), std::string::npos) << k.tag << "\n" << text;
  const int32_t objects = engine_->objectMemory.now;
  std::vector<uint8_t> whole;
  ASSERT_TRUE(q7rec::ReadGzip("whole.rec", whole));
  // Runs through every length from the empty file to the whole stream, both included. Cuts inside
  // the first 20 bytes hit RECO or the first RFRA and are refused at the start; later ones must
  // end the replay within 20 frames. The clock does not move between the recorded frames, so none
  // of them has to wait.
  for (size_t n = 0; n <= whole.size(); ++n) {
    ASSERT_TRUE(
        q7rec::WriteGzip("cut.rec", std::vector<uint8_t>(whole.begin(), whole.begin() + n)));
    if (B3D_InitReplay(*engine_, "cut", 0, 0, kOne, 0, kOne) == 1) ReplayAll(20);
    ASSERT_EQ(engine_->flags & kEngineReplaying, 0u) << "ended at " << n;
    ASSERT_EQ(engine_->objectMemory.now, objects) << n;
    ASSERT_EQ(engine_->recordingMemory.now, recordingBaseline_) << n;
  }
  // The compressed file cut short: the gzip member ends early.
  const std::string packed = [] {
    std::ifstream in("whole.rec", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  // Here the compressed bytes themselves are cut, at every fifth length, so the error comes from
  // the decompression and not from a field that ends early.
  for (size_t n = 0; n < packed.size(); n += 5) {
    std::ofstream("cut.rec", std::ios::binary)
        .write(packed.data(), static_cast<std::streamsize>(n));
    if (B3D_InitReplay(*engine_, "cut", 0, 0, kOne, 0, kOne) == 1) ReplayAll(20);
    ASSERT_EQ(engine_->flags & kEngineReplaying, 0u) << "ended at packed " << n;
    ASSERT_EQ(engine_->objectMemory.now, objects) << n;
  }
}

// What a replay shows matches what was recorded, frame by frame.
TEST_F(RecordingTest, ReplayReproducesTheRecordedFrames) {
  B3DScene* s = Scene();
  s->systemScale = 1.0f;
  B3DInst* ship = Inst(s);
  B3DInst* gun = Inst(s);
  B3D_InstAddToInst(*engine_, gun, ship);
  B3DLight* light = B3D_LightAlloc(*engine_);
  B3D_InstAddToScene(*engine_, light, s);
  B3D_LightSetColor(*engine_, light, 200, 100, 50);
  B3DCamera* cam = Camera(s);
  cam->viewport[1] = kOne;
  cam->viewport[3] = kOne;
  cam->fieldOfView = 0x3000;
  // Values are copied out each frame, because the objects change in the next one and are freed
  // before the comparison starts.
  struct Snapshot {
    foundation::Vector3 ship, gun, cam;
    foundation::Matrix3 shipRot;
    uint32_t shipFlags;
    int32_t shipSize, roll, fov;
  };
  std::vector<Snapshot> recorded;
  ASSERT_EQ(B3D_InitRecording(*engine_, "flight"), 1);
  for (int f = 0; f < 60; ++f) {
    ship->position = {f * 100, -f * 3, 5000 + f};
    B3D_InstSetRot(ship, f * 300, f * 20, 0);
    gun->position = {0, f % 7, 10};
    ship->size = foundation::Units(kOne + f);
    // Flips one flag bit at every fifth frame and leaves it alone in between, so frames with and
    // without a flags field alternate.
    ship->flags ^= (f % 5 == 0) ? 0x40000000u : 0u;
    cam->position = {0, 0, -f};
    cam->roll = f * 11;
    config_.clock.realClock += 40;
    ASSERT_TRUE(B3D_RecordFrame(*engine_));
    recorded.push_back({ship->position, gun->position, cam->position, ship->rotation, ship->flags,
                        ship->size.value(), cam->roll, cam->fieldOfView});
  }
  ASSERT_EQ(B3D_ExitRecording(*engine_), 1);
  const int32_t shipId = ship->id, gunId = gun->id, camId = cam->id;
  // The originals are freed before the replay, so anything compared below can only belong to the
  // copies.
  B3D_SceneFree(*engine_, s);

  ASSERT_EQ(B3D_InitReplay(*engine_, "flight", 0, 0, kOne, 0, kOne), 1);
  B3D_ReplayFrame(*engine_);  // the chunks before the first frame start
  for (size_t f = 0; f < recorded.size(); ++f) {
    // The same 40 that separate the recorded frames, so each call makes exactly one more frame
    // due.
    config_.clock.gameClock += 40;
    B3D_ReplayFrame(*engine_);
    // After the last frame the next tag is REND, which ends the replay in the same call and frees
    // the copies. The last recorded frame can therefore be checked only by the ending and not by
    // its values.
    if (f + 1 == recorded.size()) {
      EXPECT_EQ(engine_->flags & kEngineReplaying, 0u) << "the end follows the last frame";
      break;
    }
    auto* rs = static_cast<B3DInst*>(B3D_ReplayCreated(*engine_, RecKind::Inst, shipId));
    auto* rg = static_cast<B3DInst*>(B3D_ReplayCreated(*engine_, RecKind::Inst, gunId));
    auto* rc = static_cast<B3DCamera*>(B3D_ReplayCreated(*engine_, RecKind::Camera, camId));
    ASSERT_TRUE(rs != nullptr && rg != nullptr && rc != nullptr) << f;
    EXPECT_EQ(rs->position, recorded[f].ship) << f;
    EXPECT_EQ(rs->rotation, recorded[f].shipRot) << f;
    // A replayed level of detail is fixed.
    constexpr uint32_t kOwn = kInstDeviceData | kInstFixedLod;
    // The two bits of kOwn are taken out of both sides, because a copy sets them for itself; the
    // rest of the word, with the bit flipped above, has to match.
    EXPECT_EQ(rs->flags & ~kOwn, recorded[f].shipFlags & ~kOwn) << f;
    EXPECT_EQ(rs->size.value(), recorded[f].shipSize) << f;
    EXPECT_EQ(rg->position, recorded[f].gun) << f;
    EXPECT_EQ(rg->parent, rs) << f;
    EXPECT_EQ(rc->position, recorded[f].cam) << f;
    EXPECT_EQ(rc->roll, recorded[f].roll) << f;
    EXPECT_EQ(rc->fieldOfView, recorded[f].fov) << f;
  }
  EXPECT_EQ(engine_->objectMemory.now, objectBaseline_);
}


// --- A replay against its recording -----------------------------------------

std::vector<std::string>& DrawLog() {
  // One log for the whole program, because the back end's functions capture nothing and are not
  // given a place of the test's own to write to. Whoever compares frames has to clear it before
  // each one.
  static std::vector<std::string> log;
  return log;
}

// The wide type holds signed and unsigned 32-bit values alike, so flag words and positions can
// share one list. Each number is preceded by a space, which lets the pieces be strung together.
std::string Words(std::initializer_list<int64_t> values) {
  std::string t;
  for (int64_t v : values) t += " " + std::to_string(v);
  return t;
}
std::string Words(const foundation::Vector3& v) { return Words({v.x, v.y, v.z}); }
std::string Words(const foundation::Matrix3& m) {
  std::string t;
  for (int32_t v : m.m) t += " " + std::to_string(v);
  return t;
}
// Unnamed objects are shown as a dash, so a null name can be logged and compared like any other.
std::string NameOf(const char* name) { return name != nullptr ? name : "-"; }

// The counting back end, with every drawing call logged by what it draws
// (never by ids, which a replay's copies do not share).
const RenderBackend& DrawLogBackend() {
  static const RenderBackend backend = [] {
    // Starts from the counting back end and replaces only the functions whose calls are to be
    // compared; the others go on as before.
    RenderBackend b = CountingBackend();
    b.beginFrame = [](B3DEngine&) {
      DrawLog().push_back("begin");
      return 1;
    };
    b.endFrame = [](B3DEngine&) {
      DrawLog().push_back("end");
      return 1;
    };
    // Logs the world placement and not the camera's own fields alone, so an error in how a copy is
    // attached to its scene would show as well.
    b.setupCamera = [](B3DEngine&, B3DCamera& c, B3DScene& s) {
      DrawLog().push_back("camera " + NameOf(c.name) + Words(c.worldPosition) +
                          Words(c.worldRotation) +
                          Words({c.roll, c.fieldOfView, c.priority, c.cameraFlags}) +
                          Words({c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]}) +
                          Words({c.background[0], c.background[1], c.background[2]}) +
                          " scene " + NameOf(s.name) + " " + std::to_string(s.systemScale));
      return true;
    };
    b.setObjectTransform = [](B3DEngine&, B3DInst& i, BodyMesh&, B3DCamera&) {
      DrawLog().push_back("place " + NameOf(i.name) + Words(i.worldPosition) +
                          Words(i.worldRotation) + Words({i.scale[0].raw(), i.scale[1].raw(), i.scale[2].raw()}));
    };
    b.drawBody = [](B3DEngine&, B3DInst& i, BodyPart&, B3DCamera&) {
      DrawLog().push_back("draw " + NameOf(i.name) + Words({i.bodyId, i.size.value(), i.lod}));
    };
    b.updateLightPlacement = [](B3DEngine&, B3DInst& l) {
      // The function put here replaces the counting one, so it has to keep that count itself.
      ++Counts().lightPlacements;
      DrawLog().push_back("light " + NameOf(l.name) + Words(l.worldPosition) +
                          Words({l.lightColour[0], l.lightColour[1], l.lightColour[2]}));
    };
    b.drawFadeQuad = [](B3DEngine&, B3DCamera&, uint32_t colour) {
      DrawLog().push_back("fade" + Words({colour}));
    };
    return b;
  }();
  return backend;
}

// Every object of the engine's scenes (not its lens-flare scene) and every
// emitter, with the values a recording carries for it, by name. Left out:
// what the replay's copies hold of their own (device data, their fixed
// level of detail, the engine's scene bits) and the marks that each frame's
// drawing sets anew (seen in what is drawn).
std::map<std::string, std::string> Describe(const B3DEngine& e) {
  using foundation::ListHead;
  using foundation::ListNode;
  std::map<std::string, std::string> out;
  // A std::function because the lambda calls itself for the children; a plain lambda with auto
  // could not name itself inside its own body.
  std::function<void(const B3DInst&)> inst = [&](const B3DInst& o) {
    constexpr uint32_t kOwn = kInstDeviceData | kInstFixedLod | kInstVisible | kInstMarked;
    // The name is the key, so two objects of the same name would overwrite each other. The test
    // that uses this gives each of its objects a name of its own.
    out[NameOf(o.name)] =
        "parent " + NameOf(o.parent != nullptr ? o.parent->name : nullptr) + " scene " +
        NameOf(o.scene != nullptr ? o.scene->name : nullptr) + Words(o.position) +
        Words(o.rotation) + Words(o.velocity) +
        Words({o.flags & ~kOwn, o.flags2, o.bodyId, o.size.value(), o.scale[0].raw(),
               o.scale[1].raw(), o.scale[2].raw(), o.lod, o.lightColour[0], o.lightColour[1],
               o.lightColour[2], o.lightRange.value()});
    for (const ListNode* n = o.children.head(); !ListHead::isEnd(n); n = n->next)
      inst(*reinterpret_cast<const B3DInst*>(n));
  };
  for (const ListNode* n = e.sceneList.head(); !ListHead::isEnd(n); n = n->next) {
    const auto& scene = *reinterpret_cast<const B3DScene*>(n);
    // Each engine makes this scene for itself and it is not part of the stream, so it would only
    // add differences that mean nothing.
    if (&scene == e.flareScene) continue;
    out["scene " + NameOf(scene.name)] =
        Words({scene.flags & ~(kSceneEnabled | kSceneParticleBatch)}) + " " +
        std::to_string(scene.systemScale);
    for (const ListNode* i = scene.instances.head(); !ListHead::isEnd(i); i = i->next)
      inst(*reinterpret_cast<const B3DInst*>(i));
    for (const ListNode* c = scene.cameras.head(); !ListHead::isEnd(c); c = c->next) {
      const auto& cam = *reinterpret_cast<const B3DCamera*>(c);
      out[NameOf(cam.name)] =
          "scene " + NameOf(scene.name) + Words(cam.position) + Words(cam.rotation) +
          Words({cam.priority, cam.cameraFlags, cam.roll, cam.fieldOfView}) +
          Words({cam.viewport[0], cam.viewport[1], cam.viewport[2], cam.viewport[3]}) +
          Words({cam.background[0], cam.background[1], cam.background[2], cam.aspect[0],
                 cam.aspect[1]}) +
          Words(cam.secondRotation);
    }
  }
  int emitters = 0;
  for (const ListNode* n = e.emitters.head(); !ListHead::isEnd(n); n = n->next) {
    const auto& m = *reinterpret_cast<const B3DEmitter*>(n);
    // Emitters have no name, so they are numbered by their place in the list. The comparison
    // therefore also requires that a replay makes them in the recorded order.
    out["emitter " + std::to_string(emitters++)] =
        "scene " + NameOf(m.scene != nullptr ? m.scene->name : nullptr) +
        Words({m.type, m.relativeSpeed}) + Words(m.offset) + Words(m.rotation) +
        Words(m.lastPosition) + Words(m.lastVelocity) +
        Words({m.lastRotation.w, m.lastRotation.x, m.lastRotation.y, m.lastRotation.z});
  }
  return out;
}

// A scripted flight recorded for 600 frames and replayed into a fresh
// engine: after each replayed frame the copies hold what the originals held
// a frame before, and each frame draws what the recorded one drew two
// frames before (the replay applies a frame after drawing, once it is due).
// The flight keeps to what the format carries whole: colours without low
// bits and a scale of 1.0. Of the camera's fog the format keeps only its
// bit, not the colour and range, which are left out of the comparison.
TEST_F(RecordingTest, AFlightReplaysIntoAFreshEngineAsRecorded) {
  constexpr int kFrames = 600;
  constexpr int32_t kCube = 30;
  const std::vector<uint8_t> cube = q7body::WriteBob(q7body::Cube());
  FrameWorkers workers{};
  // The recorder's answer is dropped here; a recording that failed on the way would still show,
  // because ending it must answer 1.
  workers.recordFrame = [](B3DEngine& e) { B3D_RecordFrame(e); };
  workers.replayFrame = B3D_ReplayFrame;
  // Run once for each of the two engines, so both have the same body, page and back end. None of
  // these is in the stream: a replayed instance refers to its body by id alone.
  auto prepare = [&] {
    engine_->backend = &DrawLogBackend();
    engine_->frameWorkers = &workers;
    engine_->halfWidth = 512;
    ASSERT_NE(B3D_LoadBodyBinary(*engine_, kCube, cube.data(), cube.data() + cube.size()),
              nullptr);
    Page(1, 32, 32);
    // Made before the object memory is measured for the replay, so that this scene does not count
    // as something the replay left behind.
    ASSERT_NE(B3D_GetLensflareScene(*engine_), nullptr);
  };
  prepare();
  auto named = [](auto* object, const char* name) {
    object->name = foundation::ReplaceString(object->name, name);
    return object;
  };
  B3DScene* space = named(Scene(), "space");
  space->systemScale = 1.0f;
  B3DInst* ships[3];
  for (int i = 0; i < 3; ++i) {
    ships[i] = Inst(space);
    ASSERT_EQ(B3D_InstSetBody(*engine_, ships[i], kCube), 1);
    named(ships[i], ("ship" + std::to_string(i)).c_str());
  }
  B3DInst* gun = Inst(space);
  ASSERT_EQ(B3D_InstSetBody(*engine_, gun, kCube), 1);
  named(gun, "gun");
  B3D_InstAddToInst(*engine_, gun, ships[0]);
  B3DLight* sun = named(B3D_LightAlloc(*engine_), "sun");
  B3D_InstAddToScene(*engine_, sun, space);
  B3DCamera* eye = named(Camera(space), "eye");
  eye->viewport[1] = kOne;
  eye->viewport[3] = kOne;
  eye->fieldOfView = 0x3000;
  eye->cameraFlags |= 0x10000;  // fog
  eye->fogColour = 0x404060;
  eye->fogStart = foundation::Units(1000);
  eye->fogEnd = foundation::Units(90000);
  B3DEmitter trails[2] = {};
  for (B3DEmitter& m : trails) {
    m.scene = space;
    // The emitters start zeroed, so the diagonal has to be filled in to give the identity
    // rotation.
    m.rotation.m[0] = m.rotation.m[4] = m.rotation.m[8] = kOne;
    ASSERT_TRUE(B3D_AddEmitter(*engine_, m));
  }

  std::vector<std::vector<std::string>> drawn;
  std::vector<std::map<std::string, std::string>> held;
  std::vector<std::vector<uint8_t>> pixels;
  auto page = [&] {
    const gfx2d::Ebm* e = pages_.at(1);
    return std::vector<uint8_t>(e->pixels, e->pixels + e->pitch * e->height);
  };
  ASSERT_EQ(B3D_InitRecording(*engine_, "scripted"), 1);
  for (int f = 0; f < kFrames; ++f) {
    config_.clock.realClock += 40;
    config_.clock.gameClock += 40;
    for (int i = 0; i < 3; ++i) {
      // Three ships at different speeds and distances, each value depending on the frame number,
      // so a replay that is one frame early or late cannot match.
      ships[i]->position = {f * 50 * (i + 1), (i - 1) * 3000 + f % 17, 20000 + f * 10 - i * 4000};
      ships[i]->velocity = {50 * (i + 1), 0, 10};
      B3D_InstSetRot(ships[i], f * 200 * (i + 1), f * 30, i * 1000);
    }
    ships[1]->size = foundation::Units(3 * kOne + f * 64);
    if (f % 90 == 45) ships[2]->flags ^= 0x40000000u;
    if (f % 100 == 0)
      B3D_InstSetScale(ships[0], foundation::Fixed::Raw(kOne + f * 16), foundation::Fixed::One(),
                       foundation::Fixed::One());
    // From frame 200 to 259 the third ship is in no scene, though it goes on being moved above. It
    // leaves the stream as gone and comes back as a new object with the position of that moment.
    if (f == 200) B3D_InstDeleteFromScene(*engine_, ships[2], space);
    if (f == 260) B3D_InstAddToScene(*engine_, ships[2], space);
    gun->position = {0, 300 + f % 7, 800};
    sun->position = {-50000 + f * 100, 30000, 0};
    if (f % 60 == 0) B3D_LightSetColor(*engine_, sun, 248, 200 - f / 10, 64 + f / 8);
    eye->position = {f * 40, 0, -f * 5};
    eye->roll = f * 11;
    eye->fieldOfView = 0x3000 + (f / 50) * 0x100;
    if (f % 150 == 0) eye->background[0] = f;
    for (int i = 0; i < 2; ++i) {
      B3DEmitter& m = trails[i];
      m.offset = {0, 0, -500 - i * 100};
      m.relativeSpeed = (f % 64) * 1024;
      foundation::Quat q{};
      foundation::QuatFromMatrix(ships[i]->rotation, q);
      B3D_EmitParticles(*engine_, m, ships[i]->position, q, ships[i]->velocity, 0, 0,
                        config_.clock.gameClock);
    }
    // The shift binds before the exclusive or, so only multiples of eight change the blue channel:
    // at frame 5 it is 0x40 ^ 0x28 = 0x68, giving 0xF8A068. The colour thus survives packing and
    // the pages can be compared exactly.
    B3D_TexRectFill(*engine_, 1, f % 24, (f / 24) % 24, 6, 4, 0xF8A040u ^ uint32_t(f % 32) << 3);
    if (f % 10 == 0) B3D_TexLine(*engine_, 1, 0, f % 32, 31, 31 - f % 32, 0x0008F8);
    if (f % 25 == 0) B3D_TexCircleFill(*engine_, 1, 16, 16, 1 + f % 12, kOne, 0xE0E0E0);
    // Cleared before drawing, so that what is copied afterwards belongs to this frame alone.
    DrawLog().clear();
    // Drawing runs the recording worker, so the objects are written here, behind a new frame
    // start, while the texture drawings above have already gone into the frame before it.
    B3D_RenderFrame(*engine_);
    drawn.push_back(DrawLog());
    held.push_back(Describe(*engine_));
    pixels.push_back(page());
  }
  ASSERT_EQ(B3D_ExitRecording(*engine_), 1);
  for (B3DEmitter& m : trails) B3D_RemoveEmitter(*engine_, m);
  ASSERT_NE(held[kFrames - 1].count("ship2"), 0u);
  // Makes sure that the gap really is in the recorded states, so that matching them proves that
  // the copy went and came back.
  ASSERT_EQ(held[230].count("ship2"), 0u) << "out of its scene for a while";

  // Two empty logs would also be equal. This makes sure that a recorded frame contains the camera,
  // bodies and light that the comparison is about.
  for (const char* what : {"camera eye", "draw ship0", "draw ship1", "draw gun", "light sun"}) {
    EXPECT_TRUE(std::any_of(drawn[300].begin(), drawn[300].end(),
                            [&](const std::string& l) { return l.starts_with(what); }))
        << what << " in a recorded frame";
  }

  FreshEngine();
  prepare();
  // Taken after the preparation, so it includes the body and the lens-flare scene, and the count
  // must return to it once the copies are freed.
  const int32_t objects = engine_->objectMemory.now;
  ASSERT_EQ(B3D_InitReplay(*engine_, "scripted", 0, 0, kOne, 0, kOne), 1);
  int frame = 0;
  // One round more than there are recorded frames is allowed, so that a replay that fails to end
  // leaves the loop and is caught by the check of the count below.
  for (; frame <= kFrames && (engine_->flags & kEngineReplaying) != 0; ++frame) {
    config_.clock.gameClock += 40;
    DrawLog().clear();
    B3D_RenderFrame(*engine_);
    // Objects of recorded frame 0 are applied at the end of replayed frame 1 and are first drawn
    // in frame 2, hence the distance of two.
    if (frame >= 2) {
      ASSERT_EQ(DrawLog(), drawn[static_cast<size_t>(frame - 2)]) << frame;
    }
    // The ending call has freed the copies, so there is nothing left to describe; what it drew
    // before that has been compared already.
    if ((engine_->flags & kEngineReplaying) == 0) break;
    if (frame >= 1) {
      ASSERT_EQ(Describe(*engine_), held[static_cast<size_t>(frame - 1)]) << frame;
    }
    // The pages have no delay. The drawings of step 0 were written before its frame start, so they
    // lie in the opening frame, which the very first replayed frame applies.
    ASSERT_EQ(page(), pixels[static_cast<size_t>(frame)]) << frame;
  }
  // The opening frame takes round 0 and the 600 recorded frames take rounds 1 to 600, so the
  // replay ends in round 600, and the break leaves the counter there.
  EXPECT_EQ(frame, kFrames) << "the end follows the last recorded frame";
  EXPECT_EQ(engine_->flags & kEngineReplaying, 0u);
  EXPECT_EQ(engine_->objectMemory.now, objects) << "the replay's copies are freed";
}

}  // namespace
}  // namespace b3d
