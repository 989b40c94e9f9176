#pragma once
// The render back end's table for the 3D engine: the device's frame, the
// render options and the override effects on the render context that the
// engine carries (B3DHost::backendState). The device data of objects
// (viewports, lights, buffers, shadow volumes, particle batches) are
// placeholders like the null back end's until the parts that build them
// arrive.

#include "b3d/render_backend.h"
#include "render/render_device.h"

namespace render {

const b3d::RenderBackend& DeviceRenderBackend();

}  // namespace render
