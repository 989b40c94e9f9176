#pragma once
// Setting the render back end up on a freshly made device: the state
// caches marked unknown, the display's two texture formats in the engine's
// loaded-texture table, the four transform matrices, the light slots, the
// vertex-processing mode, the twelve effect vertex shaders assembled from
// their files and made on the device, and the multi-texture probe. Also
// the vertex layouts (declarations) of those shaders and the effect flags
// with which the scene drawer asks the body renderer for one of them.
// Main thread only.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/display_3d.h"
#include "render/render_device.h"

namespace b3d {
struct B3DEngine;
}  // namespace b3d

namespace render {

// The effect shaders, in the order of their handles.
enum ShaderIndex : int {
  kShaderParticle3d, kShaderParticle2d, kShaderEnvmap, kShaderBumpmap, kShaderBumpmapp,
  kShaderBumpmaps, kShaderBumpmapps, kShaderSkin4, kShaderSkin8, kShaderSkin4bm,
  kShaderSkin4bms, kShaderCaustic,
};
inline constexpr int kShaderCount = devices::kEffectShaders;
// "particle3d" ... "caustic": the names of their files.
const char* ShaderName(int shader);
// The declaration a shader is made with, and the bytes of its vertex.
std::span<const uint32_t> ShaderDeclaration(int shader);
uint32_t ShaderStride(int shader);

// Effect flags of the body renderer.
inline constexpr uint32_t kEffectEnvironment = 0x1;
inline constexpr uint32_t kEffectBump = 0x2;
inline constexpr uint32_t kEffectBumpMain = 0x4;
inline constexpr uint32_t kEffectKeepMaterial = 0x10;
inline constexpr uint32_t kEffectBumpSpecular = 0x20;
inline constexpr uint32_t kEffectSkin4 = 0x40;
inline constexpr uint32_t kEffectSkin8 = 0x80;
inline constexpr uint32_t kEffectCaustic = 0x100;
inline constexpr int kEffectFrameShift = 16;  // bits 16-23: texture frame offset

// The shader the flags choose (directional: the light passed in is a
// directional one), or -1 for the fixed pipeline on 40-byte vertices.
int ShaderForEffect(uint32_t flags, bool directional);

// Vertex-shader modes (VideoAdapter::vertexShaderMode).
inline constexpr int32_t kShadersNone = 0;
inline constexpr int32_t kShadersHardware = 1;
inline constexpr int32_t kShadersSoftware = 2;

// Vertex processing of device creation.
inline constexpr uint32_t kCreateHardwareVertexProcessing = 0x40;

// Row-vector perspective: every element 0 except (1,1) = cot(fov / 2) / ax,
// (2,2) = cot(fov / 2) / ay, (3,3) = 1, (3,4) = 1 and (4,3) = -5.0000005
// (SetDepthRange replaces (3,3) and (4,3) later).
platform::Matrix PerspectiveMatrix(float fieldOfView, float ax, float ay);

// The shader's text ("shader\<name>.pck" first when the configuration
// reads packed resources, else or then "shader\<name>.vsh"), its last byte
// dropped, assembled into `tokens`. False when no file is found or the
// text does not assemble.
bool LoadVertexShader(const RenderContext& ctx, const char* name, std::vector<uint32_t>* tokens);

// Sets the back end up on the current device (see above). 1 (also without
// a device, when there is nothing to set up), or 0 when a matrix cannot be
// had (nothing further is done then). `engine` may be null (no texture
// table or light slots to fill).
int InitRenderResources(RenderContext& ctx, b3d::B3DEngine* engine);
// Frees the four matrices and clears their pointers.
void FreeRenderMatrices(RenderContext& ctx);
// Which multi-texture combinations the device validates: the DOT3 result
// (4, 2 or 0) and the DOT3-with-texture result (2 or 0), stored in the
// active adapter.
void ProbeMultiTexture(RenderContext& ctx);

// The active adapter of the device, or null.
devices::VideoAdapter* ActiveAdapter(const RenderContext& ctx);

}  // namespace render
