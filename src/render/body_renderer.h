#pragma once
// Drawing one part of a body for one instance through one camera: the
// passes (pulsing texture animation, material override, main, bump, bump
// specular, environment map, caustic), the vertex-shader constants or the
// fixed-function lighting of each, the bone matrices of skinned bodies, and
// per face group the material, up to four texture stages, blending, fog,
// fill and cull modes and the device material, with one indexed draw per
// group.
//
// The scene drawer calls DrawBody for each visible part after
// SetObjectTransform has placed the instance and ApplyLightSlots has
// turned its lights on, inside the device scene. Main thread only.

#include <cstdint>

#include "foundation/fixed_math.h"
#include "foundation/units.h"
#include "render/body_buffers.h"
#include "render/render_device.h"

namespace b3d {
struct B3DEngine;
struct B3DInst;
struct B3DCamera;
struct BodyPart;
struct TexAnimState;
}  // namespace b3d

namespace render {

// The first keys of a cut path: its rest rotation (16.16) and position.
struct CutRestKey {
  foundation::Matrix3 rotation;
  foundation::Vector3 position;
};

// What skinned bodies need from the cut engine and what tests watch.
// Every entry may be null.
struct BodyDrawHooks {
  // The instance carrying bone `bone` of the instance's body; null: the
  // child named as the bone is taken.
  const b3d::B3DInst* (*boneChild)(void* user, const b3d::B3DInst& inst, int32_t bone) = nullptr;
  // The first keys of the cut path `object` follows, then of each father
  // path in turn, into `out` (at most `max`); the number written, 0 when
  // it follows none. Null: the path of the object's job in its loaded cut.
  int32_t (*restChain)(void* user, const b3d::B3DInst& object, CutRestKey* out,
                       int32_t max) = nullptr;
  // Told every pass DrawSkinnedBody makes, with its flags.
  void (*onPass)(void* user, uint32_t flags, const PartBuffers& record) = nullptr;
  void* user = nullptr;
};

// Engine flags that drop the bump passes.
inline constexpr uint32_t kEngineNoBumpDiffuse = 0x8;
inline constexpr uint32_t kEngineNoBumpSpecular = 0x10;
// Second instance flags read here.
inline constexpr uint32_t kInst2NoDepthTest = 0x8;
inline constexpr uint32_t kInst2HideMaterial160 = 0x40;
// Camera flag: caustics on what it sees.
inline constexpr uint32_t kCameraCaustics = 0x20000;
// Light flag: preferred for the bump passes.
inline constexpr uint32_t kLightBumpPreferred = 0x80000;

// Draws part `part` of the instance's current mesh. 1 when it drew or had
// nothing to draw; 0 when the part has no main buffers (and they cannot be
// built now) or its body cannot be reloaded.
int DrawBody(RenderContext& ctx, b3d::B3DEngine& engine, b3d::B3DInst& inst, b3d::BodyPart& part,
             b3d::B3DCamera& camera);
// Draws every face group of `record` with the pass `flags` (kEffect...,
// frame offset in bits 16-23) and the bump light `light` (or null); adds
// one to the frame's part counter.
void DrawSkinnedBody(RenderContext& ctx, b3d::B3DEngine& engine, PartBuffers& record,
                     b3d::B3DInst& inst, b3d::B3DCamera& camera, uint32_t flags,
                     b3d::B3DInst* light);

// The light the bump passes use among the instance's light slots: the
// first with kLightBumpPreferred, else the last directional one, else the
// last point light; null when none.
b3d::B3DInst* PickBumpLight(const b3d::B3DEngine& engine);
// Whether the bump passes are worth drawing for an instance of `size` at
// camera-space depth `depth` with quality level `quality`.
bool BumpWorthDrawing(foundation::Units size, int32_t depth, int32_t quality);
// The pulse factor of an instance's own texture animation at game time
// `now`, 16.16 (5/7 to 1); `random` is a draw of the 15-bit generator.
int32_t PulseFactor(const b3d::TexAnimState& state, int32_t now, int32_t random);

// Blend modes of a face group: 0 opaque, 1 additive, 2 and 3 alpha, 4 as
// left, 5 multiply, 6 source colour, 7 tinted additive, 8 double
// multiply.
struct BlendCaps {
  bool additive = true;  // ONE/ONE
  bool alpha = true;     // SRCALPHA/INVSRCALPHA with alpha textures
  uint32_t shadeCaps = 1;
};
int32_t BlendModeFor(uint32_t materialFlags, bool fade, bool pairMaterial, const BlendCaps& caps);

}  // namespace render
