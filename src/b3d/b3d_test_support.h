/*
 * Stands in for a graphics device while engine tests run. SetUp resets the shared tallies, makes a
 * script VM, creates the engine with CountingBackend and the fixture as its host, then registers
 * an owner row whose callback writes to Notices. The engine works through the back end's function
 * table, which puts small heap blocks in the device fields and moves the numbers in Counts.
 * TearDown frees the engine first and compares afterwards, so a viewport, light or instance buffer
 * left behind fails the test. Tallies and notices are process-wide statics, which is why SetUp
 * must clear them.
 */
#pragma once
// Test support for the 3D engine: a render back end that counts the device
// data it holds (each a real allocation, so the address checker sees an
// unbalanced release), a script machine whose row 3 records the owner
// notices it hears, and a fixture that makes and frees the program's
// engine around each test.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/natives/stand_in.h"
#include "b3d/scene/scene.h"
#include "foundation/memory.h"
#include "script/engine.h"
#include "script/vm.h"
#include "shell/exit_game.h"

namespace b3d {

// Two kinds of number live here. viewports, lights and instBuffers rise on a make and fall on a
// release, so they show what is still held; lightUpdates, viewportClears, meshReleases,
// matrixFrees and lightPlacements just count calls. batches and textures are lowered by the back
// end but not raised by it, so one texture release from zero leaves -1.
struct DeviceCounts {
  int viewports = 0;
  int lights = 0;
  int instBuffers = 0;
  int lightUpdates = 0;
  int viewportClears = 0;
  int meshReleases = 0;
  int batches = 0;
  int textures = 0;
  int matrixFrees = 0;
  int lightPlacements = 0;
  bool failBuilds = false;  // buildInstBuffers refuses
};

inline DeviceCounts& Counts() {
  static DeviceCounts counts;
  return counts;
}

// A field that is already filled counts as made and leaves the tally alone, so the tally follows
// filled fields, not calls.
inline bool TestMake(void*& field, int& count) {
  if (field != nullptr) return true;
  field = new int(0);
  ++count;
  return true;
}
inline void TestDrop(void*& field, int& count) {
  if (field == nullptr) return;
  delete static_cast<int*>(field);
  field = nullptr;
  --count;
}

inline const RenderBackend& CountingBackend() {
  static const RenderBackend backend = {
      [](B3DEngine&, B3DCamera& c) { return TestMake(c.deviceViewport, Counts().viewports); },
      [](B3DEngine&, B3DCamera& c) { TestDrop(c.deviceViewport, Counts().viewports); },
      [](B3DEngine&, B3DCamera&) { ++Counts().viewportClears; },
      [](B3DEngine&, B3DInst& l) { return TestMake(l.deviceData, Counts().lights); },
      [](B3DEngine&, B3DInst&) { ++Counts().lightUpdates; },
      [](B3DEngine&, B3DInst& l) { TestDrop(l.deviceData, Counts().lights); },
      [](B3DEngine&, B3DInst& i) {
        // The refusal is tested first, so with failBuilds set even an instance that already holds
        // buffers reports failure, and neither field nor tally changes.
        return !Counts().failBuilds && TestMake(i.deviceData, Counts().instBuffers);
      },
      [](B3DEngine&, B3DInst& i) { TestDrop(i.deviceData, Counts().instBuffers); },
      [](B3DEngine&, B3DBody&) { ++Counts().meshReleases; },
      [](B3DEngine&, B3DInst& i) {
        delete static_cast<int*>(i.shadowData);
        i.shadowData = nullptr;
      },
      [](B3DEngine&, B3DScene& s) { TestDrop(s.particleBatch, Counts().batches); },
      [](B3DEngine&, void* entry) {
        // The entry comes by value, so the pointer its holder keeps is not cleared here.
        delete static_cast<int*>(entry);
        --Counts().textures;
      },
      [](B3DEngine&) { ++Counts().matrixFrees; },
      [](B3DEngine&) { return 1; },
      [](B3DEngine&) { return 1; },
      [](B3DEngine&, int32_t, int32_t, uint32_t) { return 0; },
      [](B3DEngine&, int32_t, uint32_t, bool) {},
      [](B3DEngine&, B3DInst&) { ++Counts().lightPlacements; },
      [](B3DEngine&) { return 1; },
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return backend;
}

// What the owner rows heard: (row, handle, code).
struct Notice {
  int32_t row, handle, code;
  friend bool operator==(const Notice&, const Notice&) = default;
};
inline std::vector<Notice>& Notices() {
  static std::vector<Notice> notices;
  return notices;
}

class B3DFixture : public ::testing::Test {
 protected:
  // Row 2 is the engine's; row 3 stands for an owner engine.
  static constexpr int32_t kOwnerRow = 3;

  void SetUp() override {
    shell::ResetExitState();
    Counts() = DeviceCounts{};
    Notices().clear();
    vm_ = script::CreateScriptVM();
    ASSERT_NE(vm_, nullptr);
    B3DHost host;
    host.vm = vm_;
    host.backend = &CountingBackend();
    host.stopChannel = [](void* user, int32_t channel, int32_t sound) {
      static_cast<B3DFixture*>(user)->stopped_.emplace_back(channel, sound);
    };
    host.user = this;
    engine_ = B3D_Create(host);
    ASSERT_NE(engine_, nullptr);
    script::EngineEntry owner{};
    owner.intResult = [](void*, int32_t handle, int32_t code) {
      Notices().push_back({kOwnerRow, handle, code});
    };
    // Getting row 3 depends on the engine having taken its own row first, so this must follow
    // B3D_Create.
    ASSERT_EQ(script::RegisterEngine(vm_, owner), kOwnerRow);
    objectBaseline_ = engine_->objectMemory.now;
    statBaseline_ = foundation::MemCategoryCounter(foundation::MemStat::B3D1);
  }

  void TearDown() override {
    // The engine goes while the VM still exists, and the tallies are read once its releases have
    // run.
    B3D_FreeTables(engine_);
    EXPECT_EQ(B3DEngineInstance(), nullptr);
    EXPECT_EQ(Counts().viewports, 0) << "every viewport released";
    EXPECT_EQ(Counts().lights, 0);
    EXPECT_EQ(Counts().instBuffers, 0);
    EXPECT_EQ(foundation::MemCategoryCounter(foundation::MemStat::B3D1), statBaseline_);
    script::FreeScriptVM(vm_);
    shell::ResetExitState();
  }

  // An object that tells the owner row of its end under `handle`.
  void Own(B3DInst* object, int32_t handle) {
    object->ownerEngine = kOwnerRow;
    object->ownerHandle = handle;
    object->job.flags |= kJobOwnerNotices;
  }

  script::ScriptVM* vm_ = nullptr;
  B3DEngine* engine_ = nullptr;
  int32_t objectBaseline_ = 0;
  int32_t statBaseline_ = 0;
  std::vector<std::pair<int32_t, int32_t>> stopped_;
};

}  // namespace b3d
