/*
 * Fills the render back end's function table so that the engine can run without a device. Make and
 * Drop work on the device fields by reference: making viewport, light or instance data allocates,
 * the matching release frees and nulls the field, and the remaining entries free what they are
 * handed, do nothing or return a fixed number.
 */
#include <new>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "b3d/render_backend.h"

namespace b3d {
namespace {

// A placeholder for device data: nothing is drawn, but every make and
// release is a real allocation, so that an unbalanced one shows.
struct Placeholder {
  int unused = 0;
};

// Making twice keeps the first block. False comes back just when the allocation fails, since
// nothrow new yields null instead of throwing.
bool Make(void*& field) {
  if (field == nullptr) field = new (std::nothrow) Placeholder;
  return field != nullptr;
}

void Drop(void*& field) {
  delete static_cast<Placeholder*>(field);
  field = nullptr;
}

const RenderBackend kNullBackend = {
    [](B3DEngine&, B3DCamera& c) { return Make(c.deviceViewport); },
    [](B3DEngine&, B3DCamera& c) { Drop(c.deviceViewport); },
    [](B3DEngine&, B3DCamera&) {},
    [](B3DEngine&, B3DInst& light) { return Make(light.deviceData); },
    [](B3DEngine&, B3DInst&) {},
    [](B3DEngine&, B3DInst& light) { Drop(light.deviceData); },
    [](B3DEngine&, B3DInst& inst) { return Make(inst.deviceData); },
    [](B3DEngine&, B3DInst& inst) { Drop(inst.deviceData); },
    [](B3DEngine&, B3DBody&) {},
    [](B3DEngine&, B3DInst& inst) { Drop(inst.shadowData); },
    [](B3DEngine&, B3DScene& scene) { Drop(scene.particleBatch); },
    [](B3DEngine&, void* entry) {
      // Drop nulls the pointer it is handed, so it gets a local copy; the caller's own pointer
      // stays as it was.
      void* owned = entry;
      Drop(owned);
    },
    [](B3DEngine&) {},
    [](B3DEngine&) { return 1; },
    [](B3DEngine&) { return 1; },
    [](B3DEngine&, int32_t, int32_t, uint32_t) { return 0; },
    [](B3DEngine&, int32_t, uint32_t, bool) {},
    [](B3DEngine&, B3DInst&) {},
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

}  // namespace

const RenderBackend& NullRenderBackend() { return kNullBackend; }

}  // namespace b3d
