// Script calls into the 3D engine: each input is a bounded run of native
// calls, each a native index, an argument count and arguments that are
// ids of the live scene's records, small numbers, raw words or texts,
// on a scene with instances, a light and cameras made afresh per input.
// Every run ends with the engine reset, so what a call left behind is
// freed and checked by the address checker.

#include <cstdint>
#include <cstring>
#include <vector>

#include "native_call_fuzz.h"
#include "b3d/b3d_engine.h"
#include "b3d/natives/natives.h"
#include "b3d/recording/recording.h"
#include "b3d/scene/scene.h"
#include "b3d/natives/stand_in.h"
#include "script/heap.h"
#include "script/value_ops.h"
#include "shell/native_call.h"

namespace {

constexpr size_t kMaxCalls = 64;

using fuzzing::Reader;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static b3d::B3DEngine* engine = b3d::B3D_Create(b3d::B3DHost{});
  script::ScriptHeap& heap = fuzzing::ArgumentHeap();
  if (engine == nullptr) return 0;

  b3d::B3DScene* scene = b3d::B3D_SceneAlloc(*engine);
  std::vector<int32_t> ids;
  if (scene != nullptr) {
    ids.push_back(scene->id);
    for (int i = 0; i < 3; ++i) {
      b3d::B3DInst* inst = b3d::B3D_InstAlloc(*engine);
      if (inst == nullptr) continue;
      b3d::B3D_InstAddToScene(*engine, inst, scene);
      ids.push_back(inst->id);
    }
    if (b3d::B3DInst* light = b3d::B3D_LightAlloc(*engine)) {
      b3d::B3D_InstAddToScene(*engine, light, scene);
      ids.push_back(light->id);
    }
    for (int i = 0; i < 2; ++i) {
      if (b3d::B3DCamera* camera = b3d::B3D_CameraAlloc(*engine)) {
        b3d::B3D_CameraAddToScene(*engine, scene, camera);
        ids.push_back(camera->id);
      }
    }
    b3d::B3D_SceneEnable(*engine, scene);
  }

  Reader in{data, size};
  for (size_t n = 0; n < kMaxCalls && !in.done(); ++n) {
    const int index = in.byte() % 120;
    const int count = in.byte() % 10;
    // Rows 67-70 start and stop recordings and replays, which name files on
    // the disk; their reader has its own target (b3d_replay).
    if (index >= 67 && index <= 70) continue;
    std::vector<script::ScriptValue> args =
        fuzzing::ReadArguments(heap, in, ids, count, false);
    {
      shell::NativeCall call(heap, 1, args);
      b3d::B3D_Dispatch(*engine, index, call, 7);
    }
    for (script::ScriptValue& v : args) script::ReleaseValue(heap, &v);
    b3d::B3D_RenderFrame();
  }
  b3d::B3D_EndRecordingOrReplay(*engine);
  b3d::B3D_Reset(*engine);
  engine->flags = 0;
  return 0;
}
