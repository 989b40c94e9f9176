#pragma once
// The OpenGL side of the 3D draws: programs generated from the fixed
// pipeline's key and cached, the numbers of every draw as each program's
// plain uniforms and one uniform block (fixed_pipeline_glsl.h), vertex and
// index buffers sent to the GPU when their bytes change, samplers per
// stage, and the depth, stencil, blend, cull and fill states set from the
// render states. What changes from draw to draw in buffers (the uniform
// block, shader constants, vertices from memory) is appended to streaming
// buffers, so no draw waits for the draws before it. Made by the OpenGL
// device once it has a context; every call needs that context current.

#include <cstdint>
#include <memory>

#include "platform/device_3d.h"

namespace platform {

class GlPipeline {
 public:
  virtual ~GlPipeline() = default;
  // Null when the context lacks what the pipeline needs.
  static std::unique_ptr<GlPipeline> Create();

  // Draws a checked batch into the framebuffer `framebuffer`, whose
  // stencil exists when `hasStencil`. `textureName` gives a bound
  // texture's OpenGL name.
  virtual DisplayResult draw(const DrawBatch& batch, const PipelineState& state,
                             const Viewport& viewport, uint32_t targetWidth, uint32_t targetHeight,
                             uint32_t framebuffer, bool hasStencil,
                             uint32_t (*textureName)(DisplayTexture*)) = 0;
  // The buffer's bytes went: free its OpenGL copy.
  virtual void dropBuffer(BufferRecord& buffer) = 0;
  // The device changed OpenGL state behind the pipeline's back (clears,
  // copies, presents): set everything again at the next draw.
  virtual void forgetState() = 0;
  // Programs made so far.
  virtual size_t programCount() const = 0;
};

}  // namespace platform
