// One frame of a location like the sample game's, in the game's frame
// order, on the recording display device (where nothing is drawn, so the
// frame's CPU time is the engines' own): the cut jobs and takes, the
// sector step with its purge, the effects, the cockpits and the 3D render.
//
// The location: a sector of 2,000 objects (ships flying from point to
// point with their engine flames, a dock, a sun that casts stencil
// shadows and a planet), the player's ship with its cockpit seen from
// inside (radar on the navigation map, scanner, gauges, target panel, a
// tracked target, messages, dust), and a take of a looping cut of 40
// paths. The frames are rendered while the 3D engine records them, then
// replayed. The ships keep one density whatever their number: a sector
// that holds more ships is a bigger one (in a fixed volume the pairs of
// ships near enough to steer round each other grow with the square of
// the ships, whatever finds them).
//
// Prints the time of each part of the frame and the heap allocations per
// steady frame of each (every operator new and every counted allocation),
// for 2,000 and 4,000 objects; the rows give the allocations per frame
// (aim 0) and the frame's growth when the objects double (aim: at most
// 2.1, linear growth and the caches' share).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/cuts/cut.h"
#include "b3d/frame/frame.h"
#include "b3d/cuts/job.h"
#include "b3d/scene/light_select.h"
#include "b3d/textures/materials.h"
#include "b3d/recording/recording.h"
#include "b3d/scene/scene.h"
#include "b3d/frame/shadow_casters.h"
#include "b3d/tables/type_tables.h"
#include "render/camera_transforms.h"
#include "cockpit/cockpit_engine.h"
#include "cockpit/cockpit_hud.h"
#include "devices/adapters.h"
#include "devices/render_device.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/math_tables.h"
#include "foundation/memory.h"
#include "foundation/random.h"
#include "foundation/scratch_dir.h"
#include "gfx2d/blit.h"
#include "gfx2d/ebm.h"
#include "gfx2d/font.h"
#include "platform/display_recording.h"
#include "q7cut.h"
#include "bench_engine.h"
#include "ratio_reporter.h"
#include "render/device_backend.h"
#include "render/render_device.h"
#include "render/render_resources.h"
#include "render/standard_scene.h"
#include "script/heap.h"
#include "script/value_ops.h"
#include "shell/native_call.h"
#include "space/objects/containers.h"
#include "space/effects/effects.h"
#include "space/objects/object_queries.h"
#include "space/step/sector_step.h"
#include "space/record/small_type_tables.h"
#include "space/space_engine.h"
#include "space/objects/space_objects.h"

// Every allocation through operator new is counted.
namespace {
std::atomic<uint64_t> gNews{0};
}  // namespace
void* operator new(size_t n) {
  gNews.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  gNews.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n != 0 ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// gcc takes the replaced operators for a mismatch of new and free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace platform;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int32_t kFrameMs = 20;
constexpr int32_t kShipBody = render::kStandardOpaqueBody;
constexpr int32_t kCutPaths = 40;
constexpr int32_t kCutId = 77;
constexpr int32_t kDustBody = 135;
constexpr int kRuns = 5;  // runs of each size; each builds its location first

uint64_t Allocations() { return gNews.load() + foundation::MemAllocCount(); }

// The ships of the location: a fighter type of the standard sphere body,
// with an engine flame; a dock, a sun, a planet.
space::SpaceTypeTables LocationTables() {
  space::TypeRecord ship = space::SmallShipType(kShipBody);
  ship.ship.engineEffect = 1;
  space::SpaceTypeTables t = space::SmallTypeTables(ship);
  t.records[space::kMainDock][0].body = kShipBody;
  t.records[space::kMainSun][0].body = kShipBody;
  t.records[space::kMainPlanet][0].body = render::kStandardPlanetBody;
  return t;
}

struct Location : BenchEngine {
  Recorder recorder;
  RecordingDisplay* display = nullptr;
  gfx2d::EbmContext ebm;
  gfx2d::Blitter blitter;
  gfx2d::FontContext fonts;
  std::map<int32_t, gfx2d::Ebm*> pages;
  space::SpaceTypeTables tables = LocationTables();
  space::SAState state;
  cockpit::CockpitManager manager;
  cockpit::CockpitManager* current = nullptr;
  script::ScriptHeap heap{};
  space::SectorObject* sector = nullptr;
  space::SpaceObject* player = nullptr;
  b3d::J3DTake* take = nullptr;
  std::vector<space::SpaceObject*> ships;
  bool ready = false;

  explicit Location(int objects) { ready = open(objects); }
  ~Location() { close(); }

  bool openDevice() {
    recorder.quiet = true;  // the engines' work, not the log's
    display = new RecordingDisplay({StandardRecordingAdapter("bench adapter", kWidth, kHeight)},
                                   &recorder);
    PresentParameters p;
    p.backBufferWidth = kWidth;
    p.backBufferHeight = kHeight;
    p.backBufferFormat = kFmtX8R8G8B8;
    p.enableAutoDepthStencil = true;
    p.autoDepthStencilFormat = kFmtD24S8;
    DisplayDevice* device = nullptr;
    if (display->createDevice(0, kDeviceHal, nullptr, kCreateMixedVertexProcessing, p, &device) !=
        kDisplayOk)
      return false;
    config.clock.gameClock = 100'000;
    config.fontScale = 1;
    // Depth, Gouraud, filtering and stencil shadows.
    return openEngine(device, p, DeviceCaps{}, 0x400 | 0x8 | 0x2 | b3d::kD3DStencilShadows, kWidth);
  }

  // Memory pages for the cockpit's instruments, made when first asked for.
  void openPages() {
    gfx2d::BlitterInit(blitter, ebm);
    fonts.ebm = &ebm;
    fonts.blitter = &gfx2d::MemoryGlyphBlitter();
    fonts.config = &config;
    engine->host.blitter = &blitter;
    engine->host.fonts = &fonts;
    b3d::TexturePages source;
    source.user = this;
    source.bitmap = [](void* user, int32_t page) -> gfx2d::Ebm* {
      auto* self = static_cast<Location*>(user);
      gfx2d::Ebm*& e = self->pages[page];
      if (e == nullptr)
        e = gfx2d::EbmNew(self->ebm, gfx2d::kEbmChunky | gfx2d::kEbm32Bit, 256, 256, 32);
      return e;
    };
    engine->pages = source;
  }

  space::SpaceObject* make(int32_t main, int32_t x, int32_t y, int32_t z, int32_t radius) {
    space::SpaceObject* o =
        space::SA_GetObjectByID(state, space::SA_AllocObject(state, main, 0));
    space::SA_PutIntoSector(state, o, sector);
    o->inst->position = {x, y, z};
    o->lastPos = space::SA_ObjectPos(o);
    o->radius = o->mass = foundation::Units(radius);
    return o;
  }

  // The sector's reach grows with the cube root of its ships.
  double spread = 1.0;
  int32_t Scatter(int32_t reach) const {
    const auto r = static_cast<int32_t>(reach * spread);
    return foundation::Random(2 * r) - r;
  }

  void flyOn(space::SpaceObject* o) {
    auto* ship = space::ExtAs<space::ShipExt>(o);
    if (ship == nullptr) return;
    ship->courseType = space::kCourseMoveToPos;
    ship->targetPoint = {Scatter(3'000'000), Scatter(600'000), Scatter(3'000'000)};
  }

  bool openSpace(int objects) {
    spread = std::cbrt(objects / 2000.0);
    space::SA_InitEngine(state, &heap);
    state.types = &tables;
    state.clock = &config.clock;
    state.running = state.effectsOn = 1;
    space::EffectDef& flame = space::ProgramEffectTables().rows[1];
    flame = space::EffectDef{};
    space::SubEffectDef sub{};
    sub.flags = space::kEffTimeout;
    sub.duration = 500;
    sub.sizeA = sub.sizeB = 0x10000;
    flame.subs.push_back(sub);
    space::Effects().linksMade = true;
    sector = static_cast<space::SectorObject*>(
        space::SA_GetObjectByID(state, space::SA_AllocObject(state, space::kMainSector, 0)));
    sector->spaceScene = b3d::B3D_SceneAlloc(*engine);
    b3d::B3DScene* scene = sector->spaceScene;
    for (int i = 0; i < 3; ++i) scene->ambient[i] = 0x30;
    b3d::B3D_SceneEnable(*engine, scene);
    // The sun casts the shadows of the ships' bodies near the camera.
    b3d::B3DLight* sun = b3d::B3D_LightAlloc(*engine);
    b3d::B3D_LightSetColor(*engine, sun, 255, 244, 220);
    sun->position = {-3'000'000, 4'000'000, -5'000'000};
    sun->flags |= 0x20000;
    sun->shadowRange = foundation::Fixed::Whole(40);
    b3d::B3D_InstAddToScene(*engine, sun, scene);
    b3d::ResetIdTable(engine->shadows);
    engine->shadows[static_cast<size_t>(b3d::IdTableIndex(kShipBody))] = 0;
    foundation::SeedRandom(7);
    make(space::kMainDock, 200'000, 0, 400'000, 60'000);
    make(space::kMainPlanet, 0, -2'000'000, 40'000'000, 4'000'000);
    player = make(space::kMainShip, 0, 0, 0, 1500);
    for (int i = 4; i < objects; ++i) {
      space::SpaceObject* o = make(space::kMainShip, Scatter(3'000'000), Scatter(600'000),
                                   Scatter(3'000'000), 1500);
      o->flags |= space::kObjectAutopilot;
      o->speed = o->desiredSpeed = 8000;
      // Its engine jet.
      b3d::B3DInst* jet = b3d::B3D_InstAlloc(*engine);
      jet->flags2 |= b3d::kInst2EngineJet;
      jet->position = {0, 0, -0x10000};
      b3d::B3D_InstAddToInst(*engine, jet, o->inst);
      flyOn(o);
      ships.push_back(o);
    }
    return true;
  }

  int native(const char* name, std::vector<script::ScriptValue> args) {
    int index = -1;
    for (int i = 0; i < cockpit::kINSNativeCount; ++i)
      if (std::strcmp(cockpit::kINSNames[static_cast<size_t>(i)], name) == 0) index = i;
    if (index < 0) return 0;
    shell::NativeCall call(heap, 1, args);
    cockpit::INS_Dispatch(&manager, index, call, 0);
    return script::GetValueInt(&call.result());
  }

  bool openCockpit() {
    cockpit::CockpitEnv env;
    env.b3d = engine;
    env.space = &state;
    env.clock = &config.clock;
    if (cockpit::CockpitManagerNew(manager, env) != &manager) return false;
    current = &manager;
    cockpit::ConnectSpaceHooks(state, &current);
    using script::MakeInt;
    const int32_t c = native("INS_CockpitAlloc", {});
    if (c == 0) return false;
    b3d::B3DCamera* camera = b3d::B3D_CameraAlloc(*engine);
    camera->cameraFlags |= b3d::kCameraShadows | render::kCameraDepthTest |
                           render::kCameraClearTarget | render::kCameraClearDepth;
    b3d::B3D_CameraAddToScene(*engine, sector->spaceScene, camera);
    native("INS_CockpitSetSectorSpace", {MakeInt(c), MakeInt(sector->id)});
    native("INS_CockpitSetRefObject", {MakeInt(c), MakeInt(player->id)});
    native("INS_CockpitSetCockpitRefObject", {MakeInt(c), MakeInt(player->id)});
    native("INS_CockpitSetViewMode", {MakeInt(c), MakeInt(1)});
    native("INS_SetActiveControlCockpit", {MakeInt(c)});
    native("INS_CockpitSetSectorCamera", {MakeInt(c), MakeInt(camera->id)});
    // The dust that streaks past the view.
    sector->dustScene = b3d::B3D_SceneAlloc(*engine);
    cockpit::InitDustScene(manager, sector->dustScene);
    b3d::B3D_SceneEnable(*engine, sector->dustScene);
    b3d::B3DCamera* dust = b3d::B3D_CameraAlloc(*engine);
    dust->cameraFlags |= render::kCameraDepthTest;
    b3d::B3D_CameraAddToScene(*engine, sector->dustScene, dust);
    native("INS_CockpitSetDustCamera", {MakeInt(c), MakeInt(dust->id)});
    native("INS_CockpitEnableRadarBody", {MakeInt(c), MakeInt(1)});
    native("INS_CockpitEnableDisplayBody", {MakeInt(c), MakeInt(1)});
    native("INS_CockpitSetRadarMode", {MakeInt(c), MakeInt(1), MakeInt(5000)});
    native("INS_CockpitEnableCockpitBody", {MakeInt(c), MakeInt(1)});
    native("INS_CockpitEnableTargetBodies", {MakeInt(c), MakeInt(1)});
    native("INS_CockpitSetTracking", {MakeInt(c), MakeInt(ships.front()->id)});
    native("INS_CockpitSetNavMap", {MakeInt(c), MakeInt(1)});
    return true;
  }

  // A take of a cut whose 40 paths fly circles, looping.
  bool openTake() {
    q7cut::Cut cut;
    for (int32_t p = 0; p < kCutPaths; ++p) {
      q7cut::Path path;
      path.serial = p + 1;
      path.body = kShipBody;
      path.name = "path" + std::to_string(p);
      for (int k = 0; k <= 8; ++k) {
        q7cut::Record r;
        r.flags = 0x20;
        r.pos[0] = static_cast<int32_t>(20'000 * (p + 1) * ((k % 4) < 2 ? 1 : -1));
        r.pos[1] = 1000 * p;
        r.pos[2] = static_cast<int32_t>(20'000 * (p + 1) * ((k % 4) == 1 || (k % 4) == 2 ? 1 : -1));
        r.duration = k < 8 ? 1000 : 0;
        path.records.push_back(r);
      }
      path.notes = {{2000, "event pass"}, {6000, "event again"}};
      cut.paths.push_back(path);
    }
    const std::vector<uint8_t> bytes = q7cut::WriteCutBinary(cut);
    b3d::J3DCut* loaded = b3d::J3D_ReadCutBinary(*engine, kCutId, bytes.data(), bytes.size());
    take = b3d::jobs::J3D_TakeAlloc(*engine);
    if (loaded == nullptr || take == nullptr) return false;
    if (b3d::jobs::J3D_TakeStart(*engine, *take, *loaded, *sector->spaceScene, nullptr) == 0)
      return false;
    for (int32_t i = 0; i < take->instanceCount; ++i)
      if (b3d::B3DInst* o = b3d::B3D_FindObject(*engine, take->instances[i]))
        o->job.flags |= b3d::jobs::kJobLoops;
    return true;
  }

  bool open(int objects) {
    foundation::InitMathTables();
    if (!openDevice()) return false;
    if (!render::LoadStandardBodies(*engine, render::StandardSphere(6, 10))) return false;
    // The dust's body.
    const std::vector<uint8_t> dust = q7body::WriteBob(render::StandardSphere(3, 4));
    if (b3d::B3D_LoadBodyBinary(*engine, kDustBody, dust.data(), dust.data() + dust.size()) ==
        nullptr)
      return false;
    openPages();
    return openSpace(objects) && openCockpit() && openTake();
  }

  void close() {
    if (engine != nullptr) b3d::B3D_EndRecordingOrReplay(*engine);
    if (manager.cockpits != nullptr) cockpit::CockpitManagerFree(manager, &heap);
    space::SA_FreeState(state, &heap);
    space::FreeAllEffects();
    closeEngine();
    for (auto& [page, e] : pages) gfx2d::EbmFree(ebm, e);
    pages.clear();
    delete display;
    display = nullptr;
  }

  // The parts of one frame, timed and counted.
  struct Part {
    double ns = 0;
    uint64_t allocations = 0;
  };
  enum { kJobs, kStep, kEffects, kCockpits, kRender, kParts };
  Part parts[kParts];
  int frames = 0;

  template <typename F>
  void part(int which, F work) {
    const uint64_t before = Allocations();
    const auto t0 = std::chrono::steady_clock::now();
    work();
    const auto t1 = std::chrono::steady_clock::now();
    parts[which].ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    parts[which].allocations += Allocations() - before;
  }

  void frame() {
    config.clock.gameClock = foundation::TimeAdd(kFrameMs, config.clock.gameClock);
    config.clock.frameDelay = kFrameMs;
    for (space::SpaceObject* o : ships) {
      auto* ship = space::ExtAs<space::ShipExt>(o);
      if (ship != nullptr && ship->courseType != space::kCourseMoveToPos) flyOn(o);
    }
    part(kJobs, [&] { b3d::jobs::J3D_UpdateJobs(*engine); });
    part(kStep, [&] {
      space::SA_StepAllSectors(state);
      space::SA_PurgeDeadObjects(state, *sector);
    });
    part(kEffects, [&] { space::UpdateEffects(); });
    part(kCockpits, [&] { cockpit::UpdateCockpits(manager); });
    part(kRender, [&] { b3d::B3D_RenderFrame(*engine); });
    recorder.clear();
    ++frames;
  }
  void resetCounts() {
    for (Part& p : parts) p = Part{};
    frames = 0;
  }
};

// What each run found, for the rows.
struct Found {
  double allocationsPerFrame = 0;
};
std::map<std::string, Found>& Results() {
  static std::map<std::string, Found> results;
  return results;
}

const char* const kPartNames[] = {"jobs and takes", "sector step", "effects", "cockpits",
                                  "3D render"};

// Frames while the engine records (`replay` false) or replays what it
// recorded first (true).
void Frames(benchmark::State& s, bool replay) {
  foundation::ScratchDir dir;
  Location world(static_cast<int>(s.range(0)));
  if (!world.ready) {
    s.SkipWithError("the location could not be made");
    return;
  }
  if (replay) {
    b3d::B3D_InitRecording(*world.engine, "frames");
    for (int i = 0; i < 150; ++i) world.frame();
    b3d::B3D_ExitRecording(*world.engine);
    b3d::B3D_InitReplay(*world.engine, "frames", 10, 0, 0x10000, 0, 0x10000);
  } else {
    b3d::B3D_InitRecording(*world.engine, "frames");
  }
  // Everything made that is made once, and the fight's pools and lists at
  // the most they hold: shots and kills come and go, so the high-water
  // marks take a few hundred frames to settle.
  for (int i = 0; i < 300; ++i) world.frame();
  world.resetCounts();
  for (auto _ : s) world.frame();
  double total = 0;
  uint64_t allocations = 0;
  for (int p = 0; p < Location::kParts; ++p) {
    const Location::Part& part = world.parts[p];
    total += part.ns;
    allocations += part.allocations;
    s.counters[std::string(kPartNames[p]) + " us"] = part.ns / 1000 / std::max(world.frames, 1);
    s.counters[std::string(kPartNames[p]) + " allocs"] =
        static_cast<double>(part.allocations) / std::max(world.frames, 1);
  }
  s.counters["allocs/frame"] = static_cast<double>(allocations) / std::max(world.frames, 1);
  Results()[std::string(replay ? "replaying " : "recording ") + std::to_string(s.range(0))] = {
      static_cast<double>(allocations) / std::max(world.frames, 1)};
  s.counters["frame us"] = total / 1000 / std::max(world.frames, 1);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("LP_NUM_THREADS", "0", 0);
  // The fastest of runs of the sizes shuffled; the frames that fill the
  // pools are each run's untimed start.
  bench::FastestOfShuffled(benchmark::RegisterBenchmark("Frame/recording", Frames, false)
                               ->Arg(2000)
                               ->Arg(4000)
                               ->Unit(benchmark::kMillisecond)
                               ->Iterations(100),
                           kRuns);
  bench::FastestOfShuffled(benchmark::RegisterBenchmark("Frame/replaying", Frames, true)
                               ->Arg(2000)
                               ->Unit(benchmark::kMillisecond)
                               ->Iterations(100),
                           kRuns);
  bench::InitializeShuffled(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Callgrind counts 1.77 times the instructions for twice the objects
  // (the sector step 2.01, the cockpits 1.65, the 3D render 1.54), but
  // each part's time grows about a tenth more than its instructions, as
  // twice the records fit the caches worse (the sector step, a third of
  // the frame, 2.2 times: its benchmark's rows say why), and the frame
  // took 1.84 to 2.02 times as long from run to run. The aim is linear
  // growth and that tenth.
  reporter.row("location frame 4000 objects, growth from 2000", "Frame/recording/4000",
               "Frame/recording/2000", "frame of 2000", "at most 2.1");
  for (const auto& [run, found] : Results()) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", found.allocationsPerFrame);
    bench::PrintRow("location frame heap allocations per frame, " + run + " objects", text, "-",
                    found.allocationsPerFrame, "at most 0");
  }
  benchmark::Shutdown();
  return 0;
}
