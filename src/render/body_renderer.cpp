/*
 * Draws one part of a body instance as a series of passes over its face groups. DrawBody chooses
 * the passes from the instance, the device options, the bump light and the camera, and runs each
 * through DrawSkinnedBody, whose effect bits say which pass it is. That function sets the shader
 * or vertex format and the pass constants once, then for each group resolves the material, sets
 * texture stages, lighting, stencil and blending, and draws. The passes share the device's state,
 * so their order counts: the main pass lays down the surface and the bump, environment and caustic
 * passes blend over it. The world, view and projection transforms must be on the device
 * beforehand, because the shader constants are read back from them.
 */
#include "render/body_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/cuts/cut.h"
#include "b3d/records.h"
#include "b3d/textures/materials.h"
#include "b3d/textures/tex_anim.h"
#include "devices/adapters.h"
#include "foundation/math_tables.h"
#include "foundation/memory.h"
#include "foundation/random.h"
#include "platform/device_3d.h"
#include "platform/display_device.h"
#include "render/camera_transforms.h"
#include "render/render_resources.h"

namespace render {
namespace {

using namespace platform;
using b3d::B3DInst;

// VideoD3DFlags bits read here.
constexpr uint32_t kD3DGouraud = 0x8;
constexpr uint32_t kD3DTexturesOn = 0x100;
constexpr uint32_t kD3DStencil = 0x200;
constexpr uint32_t kD3DBump = 0x20000;
constexpr uint32_t kD3DMipmaps = 0x2000000;

// Material flags read here.
constexpr uint32_t kMatAlphaTest = 0x1;
constexpr uint32_t kMatAdditive = 0x2;
constexpr uint32_t kMatTranslucent = 0x4;
constexpr uint32_t kMatWireframe = 0x8;
constexpr uint32_t kMatTwoSided = 0x10;
constexpr uint32_t kMatDoubleMultiply = 0x40;
constexpr uint32_t kMatMultiply = 0x80;
constexpr uint32_t kMatPointFilter = 0x100;
// Chooses blend mode 4, which turns blending on but leaves the source and destination factors as
// the last draw set them.
constexpr uint32_t kMatAsLeft = 0x200;
constexpr uint32_t kMatSourceColour = 0x400;
constexpr uint32_t kMatTinted = 0x2000;
// Read from the second texture's record, not the group's own: it turns the fixed pipeline's
// lighting off for the whole group.
constexpr uint32_t kMatSecondLightingOff = 0x100000;
constexpr uint32_t kMatTextureAlpha = 0x200000;

// This record is skipped only for instances that carry kInst2HideMaterial160; others draw it like
// any material.
constexpr int32_t kHiddenMaterial = 160;
// The record whose emissive colour does not mark a part self-lit.
constexpr int32_t kNotSelfLitRecord = 69;
// Serves as both the stencil reference and the write mask, so marking a part leaves the other
// stencil bits alone.
constexpr uint32_t kSelfLitStencil = 32;

// Passes drawn with a vertex shader. A pass with none of these bits uses the fixed vertex format
// and the device's own lights.
constexpr uint32_t kShaderPasses = kEffectEnvironment | kEffectBump | kEffectBumpSpecular |
                                   kEffectSkin4 | kEffectSkin8 | kEffectCaustic;

uint32_t VideoFlags(const RenderContext& ctx) {
  return ctx.host.config != nullptr ? ctx.host.config->videoD3DFlags : 0;
}

// The factor from world units to render units; an instance without a scene gets 0.01.
float ScaleOf(const b3d::B3DScene* scene) { return scene != nullptr ? scene->systemScale : 0.01f; }


// Record 0 passes this test. Where 0 means "no texture" or "no sub-material", the caller has to
// test for it as well.
bool ValidRecord(int32_t r) { return r >= 0 && r < b3d::kMaterialCount; }

// The index is not checked here, so it must have passed ValidRecord before.
const b3d::MaterialRecord& Record(int32_t r) {
  return b3d::TextureRegistryInstance().records[static_cast<size_t>(r)];
}

// Matrices here keep their translation in row 3, for row vectors. A vertex shader takes dot
// products with whole registers, so each register has to hold a column, and matrices are
// transposed before upload.
Matrix Transpose(const Matrix& a) {
  Matrix out;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out.m[i][j] = a.m[j][i];
  return out;
}

// Without a device the result is a default Matrix.
Matrix Transform(DisplayDevice* d, uint32_t kind) {
  Matrix m;
  if (d != nullptr) d->getTransform(kind, &m);
  return m;
}

void Constant(DisplayDevice* d, uint32_t reg, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  d->setVertexShaderConstant(reg, v, 1);
}

// Each row fills one register from `reg` on. Three rows are enough for a transposed affine matrix,
// whose fourth row is always 0, 0, 0, 1.
void Constants(DisplayDevice* d, uint32_t reg, const Matrix& m, uint32_t rows) {
  d->setVertexShaderConstant(reg, m.m, rows);
}

// A light with the spot flag is neither point nor directional by these two tests, even when the
// point flag is set too.
bool IsPoint(const B3DInst& l) { return (l.flags & b3d::kInstPointLight) && !(l.flags & b3d::kInstSpotLight); }
bool IsDirectional(const B3DInst& l) {
  return (l.flags & (b3d::kInstPointLight | b3d::kInstSpotLight)) == 0;
}

// Null both for a null light and for one without device data, so callers need a single test.
DeviceLight* LightRecord(B3DInst* light) {
  return light != nullptr ? static_cast<DeviceLight*>(light->deviceData) : nullptr;
}

// The texture number of the instance's state of animation n; false when
// it has none.
bool AnimTexture(const B3DInst& inst, int32_t n, int32_t* texture) {
  // The first matching state wins. Without a match *texture keeps its old value, so callers must
  // not go on with it.
  for (int32_t i = 0; i < inst.materialAnimCount; ++i) {
    const b3d::TexAnimState* s = inst.materialAnims[i];
    if (s != nullptr && s->animation == n) {
      *texture = s->texture;
      return true;
    }
  }
  return false;
}

// The rotation of a 16.16 matrix scaled per axis on its diagonal only, as
// the skinned set-up scales (see DrawSkinnedBody).
Matrix Placement(const foundation::Matrix3& r, const float diagonal[3], const float t[3]) {
  Matrix m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m.m[i][j] = r[3 * i + j] / 65536.0f;
    // Must follow the inner loop, which writes m[i][i] afresh. A raw 65536 is 1.0, so with a
    // diagonal of 2 the element becomes 2.0 while the rest of the row stays unscaled.
    m.m[i][i] *= diagonal[i];
    m.m[3][i] = t[i];
  }
  return m;
}

// Per face group: what it is drawn with.
struct GroupLook {
  int32_t material = 0;  // the working record m
  // The group material's record, before a pass puts a sub-material in its
  // place: the bump specular pass's choice and blend mode 7's tint read
  // its colours (a body material's, when the body has its own table).
  int32_t group = 0;
  int32_t stage0 = 0;    // stage 0's record
  int32_t second = 0;    // stage 1's record in the other passes; 0 none
  // Set when the group's colours come from the body's own table; its values then take the place of
  // the record's. Null means the record is used.
  const b3d::BodyMaterial* bodyMaterial = nullptr;
  bool bumpReplaced = false;  // the fixed main pass of a bump-mapped body
  // The environment map's strength in percent: the parameter of the group
  // material's first sub-material (value 19 of a body material), read
  // before the environment pass puts the sub-material in its place.
  int32_t environmentStrength = 0;
};

// Resolves the working material of group `g`; false skips the group.
bool ResolveGroup(const RenderContext& ctx, const b3d::B3DBody& body, const B3DInst& inst,
                  const b3d::B3DCamera& camera, const PartGroup& g, uint32_t f, GroupLook& out) {
  const bool table = (body.flags & b3d::kBodyMaterialTable) != 0;
  // The caustic pass paints every group with the camera's animated texture, so the group's own
  // material is not looked at.
  if (f & kEffectCaustic) {
    if (camera.causticAnim == nullptr) return false;
    out.material = out.stage0 = camera.causticAnim->texture;
    return ValidRecord(out.material);
  }
  int32_t r = g.material;
  bool useTable = table;
  // An animation on the instance replaces the materials of all groups, the body's table included.
  // The frame offset travels in eight bits of the effect word: DrawBody passes 3, so a texture of
  // 40 gives record 43.
  if (inst.texAnim != nullptr) {
    r = inst.texAnim->texture + static_cast<int32_t>((f >> kEffectFrameShift) & 0xFF);
    useTable = false;
  }
  // A negative number names an animation: -3 looks up animation 3 and takes its current texture.
  // The number is passed by value, so r can receive the result as well.
  if (r < 0 && !AnimTexture(inst, -r, &r)) return false;
  if (useTable) {
    if (body.materials == nullptr || r >= body.materialCount) return false;
    out.bodyMaterial = &body.materials[r];
    int32_t m = out.bodyMaterial->v[b3d::kBmTexture];
    if (m < 0 && !AnimTexture(inst, -m, &m)) return false;
    out.material = m;
    // A table entry names its texture record directly, while a plain material goes through its
    // record's texture field below.
    out.stage0 = m;
  } else {
    out.material = r;
    if (!ValidRecord(r)) return false;
    out.stage0 = Record(r).texture;
  }
  // Needed for the table path, where m has not been range-checked yet.
  if (!ValidRecord(out.material)) return false;
  if (out.material == kHiddenMaterial && (inst.flags2 & kInst2HideMaterial160)) return false;
  // Kept before a sub-material can replace out.material, since Tint and GroupSpecular need the
  // original record.
  out.group = out.material;
  const b3d::BodyMaterial* bm = out.bodyMaterial;
  const b3d::MaterialRecord& rec = Record(out.material);
  const int32_t environment = bm != nullptr ? bm->v[b3d::kBmSub1] : rec.subMaterial1[0];
  const int32_t bump = bm != nullptr ? bm->v[b3d::kBmSub2] : rec.subMaterial2[0];
  out.environmentStrength = bm != nullptr ? bm->v[b3d::kBmSub1Parameter] : rec.subMaterial1[1];
  // These passes draw the sub-material instead of the material. A group without one, number 0, has
  // nothing to add and is skipped.
  if (f & (kEffectEnvironment | kEffectBump | kEffectBumpSpecular)) {
    const int32_t sub = (f & kEffectEnvironment) ? environment : bump;
    if (!ValidRecord(sub) || sub == 0) return false;
    out.material = sub;
    out.stage0 = bm != nullptr ? sub : Record(sub).texture;
    return true;
  }
  // Only the unskinned main pass gets here, because the skin bits belong to kShaderPasses. The
  // group is marked even when it has no environment sub-material, as DrawSkinnedBody darkens the
  // bump light for it either way.
  if ((f & kEffectBumpMain) && !(f & kShaderPasses) && bump != 0) {
    out.bumpReplaced = true;
    if (ValidRecord(environment) && environment != 0) {
      out.material = environment;
      out.stage0 = Record(environment).texture;
      if (bm != nullptr && bm->v[b3d::kBmSub1] != 0) out.stage0 = bm->v[b3d::kBmSub1];
    }
  }
  // rec still refers to the group's own record, so the second texture is not affected by the
  // environment replacement above.
  int32_t second = bm != nullptr ? bm->v[b3d::kBmSecondTexture] : rec.secondTexture;
  if (second < 0 && !AnimTexture(inst, -second, &second)) return false;
  const devices::RenderDevice* rd = Device(ctx);
  // With a single texture stage the second texture is dropped and the group is still drawn with
  // its first.
  if (second != 0 && ValidRecord(second) && rd != nullptr && rd->maxSimultaneousTextures >= 2)
    out.second = second;
  return true;
}

// Binds stage `stage` to record `record`'s texture (none for record 0) and
// sets its filtering.
void BindStage(RenderContext& ctx, uint32_t stage, int32_t record) {
  // With textures switched off nothing is loaded, and the stage gets whatever the record's slot
  // already holds.
  DisplayDevice* d = D3D(ctx);
  DisplayTexture* texture = nullptr;
  if (record != 0 && ValidRecord(record)) {
    b3d::TextureRegistry& reg = b3d::TextureRegistryInstance();
    if (VideoFlags(ctx) & kD3DTexturesOn) b3d::LoadTexture(reg, record, Record(record).texture);
    texture = EbmTexture(reg.slots[static_cast<size_t>(record)].ebm);
  }
  d->setTexture(stage, texture);
  const devices::RenderDevice* rd = Device(ctx);
  // Point filtering needs the record's flag and can be overruled by a device option. Both branches
  // set all three filters, so nothing carries over from the texture bound before.
  const bool point = ValidRecord(record) && (Record(record).flags & kMatPointFilter) &&
                     !(rd->optionFlags & kOptionNoPointFilter);
  if (point) {
    SetStageState(ctx, stage, tss::kMagFilter, kFilterPoint);
    SetStageState(ctx, stage, tss::kMinFilter, kFilterPoint);
    SetStageState(ctx, stage, tss::kMipFilter, kFilterNone);
  } else {
    SetStageState(ctx, stage, tss::kMagFilter, kFilterLinear);
    SetStageState(ctx, stage, tss::kMinFilter, kFilterLinear);
    SetStageState(ctx, stage, tss::kMipFilter,
                  (VideoFlags(ctx) & kD3DMipmaps) ? kFilterLinear : kFilterNone);
  }
}

// The colour operation and its two arguments come first, then the same three for alpha.
void StageOps(RenderContext& ctx, uint32_t stage, uint32_t colourOp, uint32_t c1, uint32_t c2,
              uint32_t alphaOp, uint32_t a1, uint32_t a2) {
  SetStageState(ctx, stage, tss::kColorOp, colourOp);
  SetStageState(ctx, stage, tss::kColorArg1, c1);
  SetStageState(ctx, stage, tss::kColorArg2, c2);
  SetStageState(ctx, stage, tss::kAlphaOp, alphaOp);
  SetStageState(ctx, stage, tss::kAlphaArg1, a1);
  SetStageState(ctx, stage, tss::kAlphaArg2, a2);
}

// The device material of a group: the record's, or a body material's
// colours; faded or made the pair override's.
Material GroupMaterial(const GroupLook& look, int32_t fade) {
  // A copy, so that the body material's values can be written over it without touching the shared
  // registry.
  b3d::MaterialRecord rec = Record(look.material);
  if (const b3d::BodyMaterial* bm = look.bodyMaterial) {
    for (int i = 0; i < 3; ++i) {
      rec.ambient[i] = static_cast<uint8_t>(bm->v[b3d::kBmAmbient + i]);
      rec.diffuse[i] = static_cast<uint8_t>(bm->v[b3d::kBmDiffuse + i]);
      // The parameter is a percentage and may exceed 100: 200 at 150 percent gives 300, which is
      // clamped to 255 before it is cut to a byte.
      rec.specular[i] = static_cast<uint8_t>(
          std::clamp(bm->v[b3d::kBmSpecular + i] * bm->v[b3d::kBmParameter] / 100, 0, 255));
      rec.emissive[i] = 0;
    }
    // Transparency is in percent and opacity in 0..255: 25 percent transparent gives 75 * 255 /
    // 100 = 191.
    rec.opacity = static_cast<uint8_t>(
        std::clamp((100 - bm->v[b3d::kBmTransparency]) * 255 / 100, 0, 255));
    rec.power = bm->v[b3d::kBmPower];
    rec.selfIllumination = bm->v[b3d::kBmSelfIllumination];
  }
  Material out;
  b3d::SetMaterialFromTable(rec, out);
  // A fade of 0 means no fade, so it cannot make a group fully invisible; the faintest is 1. A
  // fade of 128 sets the four alphas to about 0.5.
  if (fade != 0) {
    const float a = static_cast<float>(fade) / 255.0f;
    out.diffuse.a = out.ambient.a = out.specular.a = out.emissive.a = a;
    // One 255 scales the colour byte and the other the fade: emissive 255 at fade 51 gives 0.2.
    // For a body material rec.emissive was zeroed above, so a faded one has no emissive colour.
    out.emissive.r = rec.emissive[0] * static_cast<float>(fade) / (255.0f * 255.0f);
    out.emissive.g = rec.emissive[1] * static_cast<float>(fade) / (255.0f * 255.0f);
    out.emissive.b = rec.emissive[2] * static_cast<float>(fade) / (255.0f * 255.0f);
  }
  return out;
}

// Cuts the fraction off rather than rounding: 0.5 gives 127. Attenuated colours may exceed 1.0 and
// are clamped to 255.
uint32_t Channel(float v) {
  return static_cast<uint32_t>(std::clamp(static_cast<int32_t>(v * 255.0f), 0, 255));
}

struct PassSetup {
  uint32_t lightFactor = 0xFFFF00FF;  // the bump light's colour; this when none was computed
  // Stays false when the pass has no bump light with a device record; Tint is then given the
  // default colour.
  bool bumpLightComputed = false;
};

// The bump light's colour for the pass, with a point light's attenuation
// at the instance.
uint32_t BumpLightColour(const B3DInst& inst, const B3DInst& light, const DeviceLight& dl,
                         bool specular) {
  ColourValue c = specular ? dl.light.specular : dl.light.diffuse;
  float k = 1.0f;
  if (IsPoint(light)) {
    // Both positions are in world units; the scale brings the distance to the units the
    // attenuation factors are used with.
    const float s = ScaleOf(inst.scene);
    const float dx = (light.worldPosition.x - static_cast<float>(inst.worldPosition.x)) * s;
    const float dy = (light.worldPosition.y - static_cast<float>(inst.worldPosition.y)) * s;
    const float dz = (light.worldPosition.z - static_cast<float>(inst.worldPosition.z)) * s;
    const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float att = dl.light.attenuation0 + dl.light.attenuation1 * dist +
                      dl.light.attenuation2 * dist * dist;
    // An attenuation of 4 leaves a quarter of the colour. A sum of 0 would divide by zero, so the
    // colour then stays as it is.
    if (att > 0.0f) k = 1.0f / att;
  }
  // Packed as alpha, red, green, blue: (1.0, 0.5, 0) becomes 0xFFFF7F00.
  return 0xFF000000u | Channel(c.r * k) << 16 | Channel(c.g * k) << 8 | Channel(c.b * k);
}

// The light blocks of the skinned main pass, c6..c21.
void SkinLightBlocks(RenderContext& ctx, b3d::B3DEngine& engine, const B3DInst& inst,
                     const GroupLook& look, B3DInst* bumpLight) {
  // Material colours are multiplied by light colours here, so each block holds finished products.
  // That is why the blocks are written again for each group and not once per pass.
  DisplayDevice* d = D3D(ctx);
  const b3d::MaterialRecord& rec = Record(look.material);
  float ambient[3], diffuse[3], specular[3], power;
  const b3d::BodyMaterial* bm = look.bodyMaterial;
  for (int i = 0; i < 3; ++i) {
    ambient[i] = (bm ? bm->v[b3d::kBmAmbient + i] : rec.ambient[i]) / 255.0f;
    diffuse[i] = (bm ? bm->v[b3d::kBmDiffuse + i] : rec.diffuse[i]) / 255.0f;
    specular[i] = (bm ? bm->v[b3d::kBmSpecular + i] * bm->v[b3d::kBmParameter] / 100.0f
                      : rec.specular[i]) /
                  255.0f;
  }
  // Without a power of its own a body material, like any record, derives it from the average
  // specular: 255, 255, 255 sums to 3.0 and gives a power of 100, while 51, 51, 51 gives 20.
  if (bm != nullptr && bm->v[b3d::kBmPower] != 0) {
    power = bm->v[b3d::kBmPower];
  } else {
    const float s = bm ? (bm->v[b3d::kBmSpecular] + bm->v[b3d::kBmSpecular + 1] +
                          bm->v[b3d::kBmSpecular + 2]) / 255.0f
                       : (rec.specular[0] + rec.specular[1] + rec.specular[2]) / 255.0f;
    power = s * 100.0f / 3.0f;
  }
  int block = 0;
  const int32_t slots = std::min<int32_t>(engine.lightSlotCount, b3d::kLightSlots);
  // Slots that are empty, not on the device or hold the excluded light use up no block, so the
  // lights in use stay packed from c6 on. Lights beyond the fourth are dropped.
  for (int32_t i = 0; i < slots && block < 4; ++i) {
    const int32_t c = engine.lightSlots[i].candidate;
    B3DInst* light = c >= 0 && c < b3d::kLightCandidates ? engine.lightCandidates[c] : nullptr;
    DeviceLight* dl = LightRecord(light);
    // The bump light is left out of the main pass because the bump passes add its share.
    if (dl == nullptr || light == bumpLight) continue;
    float v[3];
    if (IsDirectional(*light)) {
      // Negated so that the vector points towards the light, as it does for placed lights below.
      v[0] = -dl->light.direction.x;
      v[1] = -dl->light.direction.y;
      v[2] = -dl->light.direction.z;
    } else {
      v[0] = static_cast<float>(light->worldPosition.x) - static_cast<float>(inst.worldPosition.x);
      v[1] = static_cast<float>(light->worldPosition.y) - static_cast<float>(inst.worldPosition.y);
      v[2] = static_cast<float>(light->worldPosition.z) - static_cast<float>(inst.worldPosition.z);
      // A light exactly at the instance has no direction, and a zero vector cannot be normalised,
      // so z is used.
      if (v[0] == 0 && v[1] == 0 && v[2] == 0) v[2] = 1.0f;
      foundation::NormalizeFloat3(v[0], v[1], v[2], 1.0f);
    }
    // Block 0 takes c6..c9 and block 3 takes c18..c21. The increment here is what counts the
    // lights used.
    const uint32_t reg = 6 + 4 * static_cast<uint32_t>(block++);
    const ColourValue& la = dl->light.ambient;
    const ColourValue& ld = dl->light.diffuse;
    const ColourValue& ls = dl->light.specular;
    Constant(d, reg, v[0], v[1], v[2], power);
    Constant(d, reg + 1, ambient[0] * la.r, ambient[1] * la.g, ambient[2] * la.b, la.a);
    Constant(d, reg + 2, diffuse[0] * ld.r, diffuse[1] * ld.g, diffuse[2] * ld.b, ld.a);
    Constant(d, reg + 3, specular[0] * ls.r, specular[1] * ls.g, specular[2] * ls.b, ls.a);
  }
  // Shader constants keep their values between draws, so unused blocks are made black; otherwise
  // lights of an earlier group or body would still shine. The direction stays a unit vector.
  for (; block < 4; ++block) {
    const uint32_t reg = 6 + 4 * static_cast<uint32_t>(block);
    Constant(d, reg, 0, 0, 1, 1.0f);
    for (uint32_t k = 1; k < 4; ++k) Constant(d, reg + k, 0, 0, 0, 0);
  }
}

// The child instance carrying bone `bone`: the hook's, else the direct
// child named as the bone.
const B3DInst* BoneChild(const RenderContext& ctx, const B3DInst& inst, const b3d::BodyMesh& mesh,
                         int32_t bone) {
  // A hook decides alone: when it returns null, the children are not searched by name.
  if (ctx.bodyHooks != nullptr && ctx.bodyHooks->boneChild != nullptr)
    return ctx.bodyHooks->boneChild(ctx.bodyHooks->user, inst, bone);
  if (mesh.boneNames == nullptr || mesh.boneNames[bone] == nullptr) return nullptr;
  for (const foundation::ListNode* n = inst.children.head(); !foundation::ListHead::isEnd(n);
       n = n->next) {
    // The list links children by a node that is read as the instance itself, so the node must stay
    // at the very start of B3DInst.
    const auto* child = reinterpret_cast<const B3DInst*>(n);
    if (child->name != nullptr && std::strcmp(child->name, mesh.boneNames[bone]) == 0) return child;
  }
  return nullptr;
}

// Also the size of the arrays on the callers' stacks, so whatever fills a chain must stop at this
// count.
constexpr int32_t kMaxRestChain = 64;

// The first keys of a loaded cut's path: rotation (from the quaternion
// for axis-angle keys, else from the three angles) and position.
CutRestKey FirstKeys(const b3d::J3DPath& path) {
  // A path without rotation keys yields the identity rotation.
  CutRestKey key;
  foundation::MatrixIdentity(key.rotation);
  if (path.rotationCount > 0 && path.rotations != nullptr) {
    const b3d::J3DRotationKey& r = path.rotations[0];
    if (r.flags & b3d::kKeyAxisAngle) {
      foundation::MatrixFromQuat(r.q, key.rotation);
    } else {
      foundation::MatrixFromAngles(key.rotation, r.angle, r.axis[0], r.axis[1]);
    }
  }
  if (path.positionCount > 0 && path.positions != nullptr)
    key.position = {path.positions[0].x, path.positions[0].y, path.positions[0].z};
  return key;
}

// The path `object`'s job follows and its fathers: a father is found by
// its serial among the cut's paths from the last down; the chain ends at a
// path without father or whose father is missing (or after kMaxRestChain,
// so that paths naming each other end too).
int32_t CutChain(const b3d::B3DEngine& engine, const B3DInst& object, CutRestKey* out) {
  // `out` needs room for kMaxRestChain keys. Element 0 is the object's own path and each later one
  // the father of the one before. An object whose cut is not found gives an empty chain.
  const b3d::J3DCut* cut = b3d::B3D_FindCut(engine, object.job.cutId);
  if (cut == nullptr || cut->paths == nullptr) return 0;
  int32_t index = object.job.pathIndex;
  int32_t n = 0;
  while (index >= 0 && index < cut->pathCount && n < kMaxRestChain) {
    const b3d::J3DPath& path = cut->paths[index];
    out[n++] = FirstKeys(path);
    if (path.father < 0) break;
    int32_t father = -1;
    for (int32_t k = cut->pathCount - 1; k >= 0 && father < 0; --k)
      if (cut->paths[k].serial == path.father) father = k;
    // Stays -1 when no path has the serial, which ends the loop with the keys gathered so far.
    index = father;
  }
  return n;
}

// The chain comes from the hook when there is one, else from the loaded cut. Either way the count
// returned is within 0..kMaxRestChain.
int32_t RestChain(const RenderContext& ctx, const b3d::B3DEngine& engine, const B3DInst& object,
                  CutRestKey* out) {
  if (ctx.bodyHooks == nullptr || ctx.bodyHooks->restChain == nullptr)
    return CutChain(engine, object, out);
  return std::clamp(ctx.bodyHooks->restChain(ctx.bodyHooks->user, object, out, kMaxRestChain), 0,
                    kMaxRestChain);
}

// The rest matrices of every bone, computed once for the first instance
// drawn with the record: T x Q x (so far) along the bone child's path and
// its fathers.
void ComputeRestMatrices(const RenderContext& ctx, const b3d::B3DEngine& engine,
                         PartBuffers& record, const B3DInst& inst, const b3d::BodyMesh& mesh,
                         float scale) {
  // Marks the record as done: DrawSkinnedBody calls this only while restInstance is null, so later
  // instances drawn with the same buffers reuse these matrices.
  record.restInstance = &inst;
  CutRestKey chain[kMaxRestChain];
  for (int32_t b = 0; b < record.boneCount; ++b) {
    Matrix m;
    const B3DInst* child = BoneChild(ctx, inst, mesh, b);
    // A bone without a child instance gets an empty chain and keeps a default Matrix.
    const int32_t n = child != nullptr ? RestChain(ctx, engine, *child, chain) : 0;
    for (int32_t k = 0; k < n; ++k) {
      const float one[3] = {1, 1, 1};
      const float zero[3] = {0, 0, 0};
      Matrix q = Placement(chain[k].rotation, one, zero);
      Matrix t;
      // Only the translation row is filled in, which relies on a default Matrix being the
      // identity. The position is negated to take the vertex back from where the key placed it.
      t.m[3][0] = -chain[k].position.x * scale;
      t.m[3][1] = -chain[k].position.y * scale;
      t.m[3][2] = -chain[k].position.z * scale;
      // Each father is multiplied in front, so a vertex passes the outermost father first and the
      // bone's own path last. For two paths the result is T1 x Q1 x T0 x Q0.
      m = Multiply(Multiply(t, q), m);
    }
    record.boneMatrices[b] = m;
  }
}

// The instance rest matrix S: the rotation of the first key of its own
// path, scaled on the diagonal by the mesh size x the instance's scale x
// the system scale, placed at that key's position.
Matrix InstanceRest(const RenderContext& ctx, const b3d::B3DEngine& engine, const B3DInst& inst,
                    const b3d::BodyMesh& mesh, float scale) {
  CutRestKey chain[kMaxRestChain];
  CutRestKey key;
  foundation::MatrixIdentity(key.rotation);
  // Only the instance's own path is used, not its fathers. Without one the rotation is the
  // identity.
  if (RestChain(ctx, engine, inst, chain) > 0) key = chain[0];
  float diagonal[3], t[3];
  const int32_t pos[3] = {key.position.x, key.position.y, key.position.z};
  for (int i = 0; i < 3; ++i) {
    diagonal[i] = static_cast<float>((mesh.radius * inst.scale[i]).value()) * scale;
    t[i] = static_cast<float>(pos[i]) * scale;
  }
  return Placement(key.rotation, diagonal, t);
}

// Uploads one matrix for each bone the group uses: the instance's rest placement, then the bone's
// rest matrix, then where the bone stands now. It is called per group because each group has its
// own map from bones to slots.
void BoneRegisters(const RenderContext& ctx, const PartBuffers& record, const B3DInst& inst,
                   const b3d::BodyMesh& mesh, const PartGroup& g, const Matrix& s, float scale) {
  DisplayDevice* d = D3D(ctx);
  if (g.boneMap == nullptr || record.boneMatrices == nullptr) return;
  for (int32_t b = 0; b < record.boneCount && b < mesh.boneCount; ++b) {
    const int32_t slot = g.boneMap[b];
    // A bone without a slot in this group's map is skipped. The upper limit keeps the upload
    // within the bone registers.
    if (slot < 0 || slot >= kMaxBoneSlots) continue;
    const B3DInst* child = BoneChild(ctx, inst, mesh, b);
    // A bone without a child instance follows the body itself.
    const B3DInst& placed = child != nullptr ? *child : inst;
    float diagonal[3], t[3];
    const int32_t pos[3] = {placed.worldPosition.x, placed.worldPosition.y, placed.worldPosition.z};
    for (int i = 0; i < 3; ++i) {
      // The scale is always the body instance's, even where position and rotation come from the
      // child.
      diagonal[i] = inst.scale[i].raw() / 65536.0f;
      t[i] = static_cast<float>(pos[i]) * scale;
    }
    const Matrix w = Placement(placed.worldRotation, diagonal, t);
    const Matrix m = Transpose(Multiply(Multiply(s, record.boneMatrices[b]), w));
    // Three registers per slot: slot 2 starts at kFirstBoneRegister + 6. The fourth row of the
    // transposed matrix is constant and is not sent.
    Constants(d, static_cast<uint32_t>(kFirstBoneRegister + 3 * slot), m, 3);
  }
}

// The shader constants of a pass that do not change per group.
void PassConstants(RenderContext& ctx, const b3d::B3DEngine& engine, const PartBuffers& record,
                   const B3DInst& inst,
                   const b3d::B3DCamera& camera, uint32_t f, B3DInst* light,
                   const b3d::BodyMesh& mesh, Matrix* instanceRest, PassSetup& setup) {
  DisplayDevice* d = D3D(ctx);
  const float scale = ScaleOf(inst.scene);
  // Read back from the device, so the caller must have set this instance's transforms before the
  // pass.
  const Matrix world = Transform(d, kTransformWorld);
  const Matrix view = Transform(d, kTransformView);
  const Matrix projection = Transform(d, kTransformProjection);
  const Matrix wv = Multiply(world, view);
  const Matrix wvp = Multiply(wv, projection);
  const bool skinned = (f & (kEffectSkin4 | kEffectSkin8)) != 0;
  const float fogEnd = static_cast<float>(camera.fogEnd.value()) * scale;
  const float fogRange = static_cast<float>((camera.fogEnd - camera.fogStart).value()) * scale;
  // Linear fog needs the end and the reciprocal of the range; a range of 50 gives 0.02. Equal
  // start and end give 0 instead of a division by zero.
  const float fogScale = fogRange != 0.0f ? 1.0f / fogRange : 0.0f;
  if (skinned) {
    *instanceRest = InstanceRest(ctx, engine, inst, mesh, scale);
    // The bone matrices already take vertices to world space, so only view and projection are left
    // to apply here.
    Constants(d, 0, Transpose(Multiply(view, projection)), 4);
  }
  const bool bump = (f & (kEffectBump | kEffectBumpSpecular)) != 0;
  if (bump && !skinned) {
    Constants(d, 0, Transpose(wvp), 4);
    Constants(d, 11, Transpose(wv), 3);
    Constant(d, 10, 0, 1.0f, fogEnd, fogScale);
  }
  DeviceLight* dl = LightRecord(light);
  // Without a light on the device none of the bump constants below are written and lightFactor
  // keeps its default.
  if (bump && dl != nullptr) {
    const bool specular = (f & kEffectBumpSpecular) != 0;
    setup.lightFactor = BumpLightColour(inst, *light, *dl, specular);
    setup.bumpLightComputed = true;
    // The bump texture stages multiply by this factor to colour the result.
    SetState(ctx, rs::kTextureFactor, setup.lightFactor);
    // The light in the instance's own space: its offset turned back by the
    // instance's rotation.
    const foundation::Matrix3& r = inst.worldRotation;
    float offset[3] = {(light->worldPosition.x - static_cast<float>(inst.worldPosition.x)) * scale,
                       (light->worldPosition.y - static_cast<float>(inst.worldPosition.y)) * scale,
                       (light->worldPosition.z - static_cast<float>(inst.worldPosition.z)) * scale};
    auto toObject = [&](const float v[3], float out[3]) {
      // Multiplies by the transposed rotation, which for a pure rotation is its inverse, and so
      // turns a world vector into the instance's space. The 65536 removes the 16.16 scale.
      for (int i = 0; i < 3; ++i)
        out[i] = (r[3 * i] * v[0] + r[3 * i + 1] * v[1] + r[3 * i + 2] * v[2]) / 65536.0f;
    };
    float local[3];
    if (skinned) {
      // Skinned vertices are in world space when lit, so the direction is only normalised and not
      // turned into the instance's space.
      float v[3] = {offset[0], offset[1], offset[2]};
      foundation::NormalizeFloat3(v[0], v[1], v[2], 1.0f);
      Constant(d, 4, -v[0], -v[1], -v[2], 0);
    } else if (IsPoint(*light)) {
      // Not normalised, unlike the other two cases: the length keeps the distance to the light.
      toObject(offset, local);
      Constant(d, 4, -local[0], -local[1], -local[2], 0);
      const float size = static_cast<float>(inst.size.value()) * scale;
      // The specular pass writes c8 again below with the eye position, so it gets the size in c9
      // as well.
      Constant(d, 8, size, size, size, 0);
      if (specular) Constant(d, 9, size, size, size, 0);
    } else {
      // The light's position itself is taken as its direction, not its offset from the instance,
      // so moving the instance changes nothing. A spot light takes this branch too.
      float p[3] = {light->worldPosition.x * 1.0f, light->worldPosition.y * 1.0f,
                    light->worldPosition.z * 1.0f};
      toObject(p, local);
      foundation::NormalizeFloat3(local[0], local[1], local[2], 1.0f);
      Constant(d, 4, -local[0], -local[1], -local[2], 0);
    }
    if (specular) {
      float eye[3] = {(camera.worldPosition.x - static_cast<float>(inst.worldPosition.x)) * scale,
                      (camera.worldPosition.y - static_cast<float>(inst.worldPosition.y)) * scale,
                      (camera.worldPosition.z - static_cast<float>(inst.worldPosition.z)) * scale};
      if (!skinned) {
        // The eye must be in the same space as the light vector: the instance's own for rigid
        // bodies, world axes for skinned ones.
        toObject(eye, local);
        std::copy(local, local + 3, eye);
      }
      Constant(d, 8, -eye[0], -eye[1], -eye[2], 0);
    }
    Constant(d, 5, -0.5f, -0.5f, -0.5f, 0);
    Constant(d, 6, 0.5f, 0.5f, 0.5f, 0);
    Constant(d, 7, 0, 0, -0.002f, 0);
    // Stage 1 takes the second set of texture coordinates; DrawSkinnedBody puts the index back to
    // 0 after its last group.
    SetStageState(ctx, 1, tss::kTexCoordIndex, 1);
  }
  if (skinned && !bump) {
    // The skinned main pass uses c4 and c5 for other things than the bump passes do, so the two
    // sets must not be written in one pass.
    Constant(d, 4, camera.worldPosition.x * scale, camera.worldPosition.y * scale,
             camera.worldPosition.z * scale, 1.0f);
    // These are the first registers of SkinLightBlocks' four blocks, 6 + 4 * block, so the layout
    // there and these numbers have to change together.
    Constant(d, 5, 6.0f, 10.0f, 14.0f, 18.0f);
  }
  if (f & kEffectEnvironment) {
    Constants(d, 0, Transpose(wvp), 4);
    // When no object rotation has been recorded, a default Matrix stands in and only the view
    // turns the vectors.
    const Matrix rotation = ctx.matrices.objectRotation != nullptr ? *ctx.matrices.objectRotation
                                                                   : Matrix{};
    Constants(d, 4, Transpose(Multiply(rotation, view)), 4);
    Constant(d, 8, 0.5f, -0.5f, 0, 0);
    Constant(d, 9, 0.5f, 0.5f, 0, 0);
    Constant(d, 10, 0, 0, -0.002f, 0);
  }
  if (f & kEffectCaustic) {
    Constants(d, 4, Transpose(world), 4);
    Constants(d, 0, Transpose(wvp), 4);
    Constant(d, 8, 0, 0, 0, 0.0001f);
    Constant(d, 10, 0, 0, -0.1f, 0);
    Constant(d, 12, 0, 1.0f, 0, 0);
    Constant(d, 13, 1.0f, 1.0f, 1.0f, 0);
    Constants(d, 15, Transpose(wv), 3);
    Constant(d, 14, 0, 1.0f, fogEnd, fogScale);
    Constant(d, 18, 1.0f, 0, 0, 0);
  }
  if (skinned) SetState(ctx, rs::kFogEnable, 0);
  (void)record;
}

// Sets where vertex colours and lighting come from. Bump is tested before skin because a skinned
// bump pass carries both bits and needs the bump states.
void LightingStates(RenderContext& ctx, uint32_t f, bool lightingOff) {
  const bool skinned = (f & (kEffectSkin4 | kEffectSkin8)) != 0;
  if (f & (kEffectEnvironment | kEffectCaustic)) {
    SetState(ctx, rs::kLighting, 0);
    SetState(ctx, rs::kColorVertex, 0);
    SetState(ctx, rs::kDiffuseMaterialSource, kSourceMaterial);
    SetState(ctx, rs::kSpecularMaterialSource, kSourceMaterial);
    SetState(ctx, rs::kSpecularEnable, 0);
    if (f & kEffectEnvironment) SetState(ctx, rs::kFogEnable, 0);
  } else if (f & (kEffectBump | kEffectBumpSpecular)) {
    // The shader does the work that device lights would do. The diffuse vertex colour is passed
    // through, as the bump stages use it as an operand of the dot product.
    SetState(ctx, rs::kLighting, 0);
    SetState(ctx, rs::kColorVertex, 1);
    SetState(ctx, rs::kDiffuseMaterialSource, kSourceColor1);
    SetState(ctx, rs::kSpecularEnable, 0);
  } else if (skinned) {
    // The shader has already lit the vertices, so device lighting is off and its two output
    // colours are taken as diffuse and specular.
    SetState(ctx, rs::kLighting, 0);
    SetState(ctx, rs::kColorVertex, 1);
    SetState(ctx, rs::kDiffuseMaterialSource, kSourceColor1);
    SetState(ctx, rs::kSpecularMaterialSource, kSourceColor2);
    SetState(ctx, rs::kSpecularEnable, 1);
  } else {
    // The fixed pipeline is the only case lit by the device's lights, unless the second texture's
    // record has switched lighting off.
    SetState(ctx, rs::kLighting, lightingOff ? 0 : 1);
    SetState(ctx, rs::kColorVertex, 0);
    SetState(ctx, rs::kDiffuseMaterialSource, kSourceMaterial);
    SetState(ctx, rs::kSpecularMaterialSource, kSourceMaterial);
    SetState(ctx, rs::kSpecularEnable, 1);
    SetStageState(ctx, 1, tss::kTexCoordIndex, 1);
  }
}

// The blend states of a mode.
void ApplyBlend(RenderContext& ctx, int32_t mode, const b3d::MaterialRecord& m, uint32_t f,
                bool fade, bool pairMaterial, const b3d::B3DCamera& camera, uint32_t tint) {
  const auto fog = static_cast<uint32_t>(camera.fogColour);
  // Opaque drawing writes depth and returns early; the modes below all blend with what is already
  // drawn.
  if (mode == 0) {
    SetState(ctx, rs::kAlphaBlendEnable, 0);
    SetState(ctx, rs::kZWriteEnable, 1);
    SetState(ctx, rs::kSrcBlend, blend::kOne);
    SetState(ctx, rs::kDestBlend, blend::kZero);
    SetState(ctx, rs::kEdgeAntialias, 0);
    SetState(ctx, rs::kFogColor, fog);
    return;
  }
  SetState(ctx, rs::kAlphaBlendEnable, 1);
  // Alpha-tested materials still write depth, since texels below 128 are rejected and the rest
  // count as solid. Other blended groups leave depth alone so that they don't hide what is drawn
  // behind them later.
  if (m.flags & kMatAlphaTest) {
    SetState(ctx, rs::kZWriteEnable, 1);
    SetState(ctx, rs::kAlphaRef, 128);
    SetState(ctx, rs::kAlphaTestEnable, 1);
    SetState(ctx, rs::kAlphaFunc, kCmpGreaterEqual);
  } else {
    SetState(ctx, rs::kZWriteEnable, 0);
    SetState(ctx, rs::kAlphaTestEnable, 0);
  }
  SetState(ctx, rs::kBlendOp, kBlendOpAdd);
  switch (mode) {
    case 1: {
      SetState(ctx, rs::kDestBlend, blend::kOne);
      uint32_t source = blend::kOne;
      const DeviceCaps* caps = nullptr;
      if (const devices::VideoAdapter* a = ActiveAdapter(ctx)) caps = &a->caps;
      const bool canSrcAlpha = caps != nullptr && (caps->srcBlendCaps & caps::kBlendSrcAlpha) &&
                               (caps->destBlendCaps & caps::kBlendOne);
      if (f & kEffectEnvironment) {
        source = blend::kSrcAlpha;
      } else if (f & kEffectCaustic) {
        source = blend::kOne;
      } else if ((m.opacity < 255 || fade || pairMaterial) && canSrcAlpha) {
        source = blend::kSrcAlpha;
      }
      SetState(ctx, rs::kSrcBlend, source);
      // Fog fades towards its colour. For light that is added this must be black, so that a fully
      // fogged surface adds nothing.
      SetState(ctx, rs::kFogColor, 0);
      break;
    }
    case 2:
    case 3:
      SetState(ctx, rs::kSrcBlend, blend::kSrcAlpha);
      SetState(ctx, rs::kDestBlend, blend::kInvSrcAlpha);
      SetState(ctx, rs::kFogColor, fog);
      break;
    case 4:
      // No factors are set, so the ones already on the device apply.
      SetState(ctx, rs::kFogColor, fog);
      break;
    case 5:
      SetState(ctx, rs::kSrcBlend, blend::kDestColor);
      SetState(ctx, rs::kDestBlend, blend::kZero);
      // The result is source times destination, so white fog makes a distant surface leave the
      // picture unchanged.
      SetState(ctx, rs::kFogColor, 0x00FFFFFF);
      break;
    case 6:
      // Destination times (1 - source) plus source squared. Black, also the fog colour here,
      // leaves the picture as it is.
      SetState(ctx, rs::kSrcBlend, blend::kSrcColor);
      SetState(ctx, rs::kDestBlend, blend::kInvSrcColor);
      SetState(ctx, rs::kFogColor, 0);
      break;
    case 7:
      // The texture factor carries the tint. It is written here, after DrawSkinnedBody may have
      // put the opacity into the same state.
      SetState(ctx, rs::kTextureFactor, tint);
      SetState(ctx, rs::kSrcBlend, blend::kSrcAlpha);
      SetState(ctx, rs::kDestBlend, blend::kOne);
      SetState(ctx, rs::kFogColor, 0);
      break;
    case 8:
      // Source times destination is counted twice: a source of one half leaves the picture as it
      // is, darker ones dim it and brighter ones lighten it, up to double.
      SetState(ctx, rs::kSrcBlend, blend::kDestColor);
      SetState(ctx, rs::kDestBlend, blend::kSrcColor);
      SetState(ctx, rs::kFogColor, 0x00FFFFFF);
      break;
    default:
      break;
  }
  SetState(ctx, rs::kEdgeAntialias, 0);
}

// The specular colour of the group material (0..255 as given).
int32_t GroupSpecular(const GroupLook& look, int channel) {
  // The body material's value is returned without its percentage parameter; Tint applies that
  // itself.
  if (const b3d::BodyMaterial* bm = look.bodyMaterial) return bm->v[b3d::kBmSpecular + channel];
  return Record(look.group).specular[channel];
}

// The tint of blend mode 7: the group material's diffuse (specular in the
// bump specular pass) times the light colour.
uint32_t Tint(const GroupLook& look, uint32_t f, uint32_t light) {
  const b3d::BodyMaterial* bm = look.bodyMaterial;
  const bool specular = (f & kEffectBumpSpecular) != 0;
  uint32_t out = 0xFF000000u;
  for (int i = 0; i < 3; ++i) {
    int32_t c;
    if (specular) {
      c = GroupSpecular(look, i);
      if (bm != nullptr) c = c * bm->v[b3d::kBmParameter] / 100;
    } else {
      c = bm != nullptr ? bm->v[b3d::kBmDiffuse + i] : Record(look.group).diffuse[i];
    }
    // The shift takes red, green and blue from bits 16, 8 and 0, and the result goes back to the
    // same place.
    const int32_t l = static_cast<int32_t>((light >> (16 - 8 * i)) & 0xFF);
    // Dividing by 256 rather than 255 loses a little: 255 * 255 / 256 = 254. A parameter above 100
    // percent can push the product over 255, hence the clamp.
    out |= static_cast<uint32_t>(std::clamp(c * l / 256, 0, 255)) << (16 - 8 * i);
  }
  return out;
}

// Zero stands for "no fade" throughout, in the blend choice as in GroupMaterial.
int32_t Fade(const B3DInst& inst) { return std::clamp(inst.alphaOverride, 0, 255); }

}  // namespace

// Turns material flags into the mode ApplyBlend understands. The order of the tests is the
// priority: a material with both the multiply and the additive flag gets mode 5. Without any of
// these flags it is opaque, mode 0, unless a fade calls for alpha blending.
int32_t BlendModeFor(uint32_t materialFlags, bool fade, bool pairMaterial, const BlendCaps& caps) {
  int32_t mode;
  if (materialFlags & kMatMultiply) {
    mode = 5;
  } else if (materialFlags & kMatDoubleMultiply) {
    mode = 8;
  } else if (materialFlags & kMatSourceColour) {
    mode = 6;
  } else if (materialFlags & kMatAsLeft) {
    mode = 4;
  } else if (materialFlags & kMatTinted) {
    mode = 7;
  } else if (materialFlags & kMatAdditive) {
    mode = 1;
  } else if (materialFlags & kMatTranslucent) {
    mode = 2;
  } else {
    mode = fade ? 2 : 0;
  }
  if ((mode == 1 && !caps.additive) || mode == 2 || pairMaterial) {
    // Translucent groups, groups of the pair override and additive ones the device cannot add end
    // here. They get alpha blending if available, else mode 3, else mode 4. The pair override wins
    // over every mode chosen above, even opaque.
    mode = caps.alpha ? 2 : caps.shadeCaps != 0 ? 3 : 4;
  }
  return mode;
}

// The first light marked as preferred wins at once. Otherwise any directional light beats any
// point light, and among equals the last in slot order is taken. A spot light counts only when
// preferred, and null means no light is suitable.
B3DInst* PickBumpLight(const b3d::B3DEngine& engine) {
  B3DInst* directional = nullptr;
  B3DInst* point = nullptr;
  const int32_t slots = std::min<int32_t>(engine.lightSlotCount, b3d::kLightSlots);
  for (int32_t i = 0; i < slots; ++i) {
    const int32_t c = engine.lightSlots[i].candidate;
    B3DInst* light = c >= 0 && c < b3d::kLightCandidates ? engine.lightCandidates[c] : nullptr;
    if (light == nullptr) continue;
    if (light->flags & kLightBumpPreferred) return light;
    if (IsDirectional(*light)) {
      directional = light;
    } else if (IsPoint(*light)) {
      point = light;
    }
  }
  return directional != nullptr ? directional : point;
}

bool BumpWorthDrawing(foundation::Units size, int32_t depth, int32_t quality) {
  // An instance the camera stands in (depth at most its size) is seen at
  // full size rather than divided by a depth that may be 0.
  const int64_t ratio = depth <= 0 || depth <= size.value()
                            ? 0x10000
                            : std::min<int64_t>(0x10000, int64_t{size.value()} * 0x10000 / depth);
  // The ratio is size over depth in 16.16, capped at 1.0, and quality lowers the bar. At quality
  // 0, size 100 at depth 1000 gives 6553 * 10 / 100 = 655 and is drawn; at depth 1001 it gives 654
  // and is not. At quality 90 a ratio of 655, about one percent, suffices.
  return ratio * (int64_t{quality} + 10) / 100 >= 655;
}

int32_t PulseFactor(const b3d::TexAnimState& state, int32_t now, int32_t random) {
  const int32_t period =
      b3d::TexAnimValid(state.animation) ? b3d::TexAnimRecord(state.animation).period : 0;
  // Movies and composite pages have no period: a steady glow.
  if (period <= 0) return 0x10000;
  // The double remainder keeps the phase in 0..65535 even if the time lies before the start: -250
  // in a period of 1000 becomes 750, a phase of 49152.
  const int64_t elapsed = foundation::TimeDiff(now, state.start);
  const int32_t phase = static_cast<int32_t>(((elapsed % period + period) % period) * 65536 / period);
  // The random number, 0..32767, gives the swing a strength from 0.4 to 1.0, so the glow flickers
  // from draw to draw.
  const int32_t m = static_cast<int32_t>(0.4 * 65536 + int64_t{random} * (0.6 * 65536) / 32767);
  // One part cosine to six parts steady light: a cosine term of 1.0 gives 65536, a term of 0 gives
  // 56173, so the glow never swings far from full.
  int64_t u = (foundation::FixMul(foundation::FixCos(phase & 0xFFFF), m) + 6 * 65536) / 7;
  if (state.flags & b3d::kTexAnimMarkReached) {
    const int64_t since = foundation::TimeDiff(now, state.markTime);
    // Once the mark is reached the glow dies away over one period: a quarter of it later three
    // quarters are left, and after the whole period 0.
    u = u * std::max<int64_t>(0, period - since) / period;
  }
  return static_cast<int32_t>(u);
}

// Draws one pass over all face groups of a part, rigid as well as skinned. `f` selects the pass
// and `light` is the bump light or null. The vertices in `record` must have the layout that the
// pass's shader, or the fixed format, expects.
void DrawSkinnedBody(RenderContext& ctx, b3d::B3DEngine& engine, PartBuffers& record,
                     B3DInst& inst, b3d::B3DCamera& camera, uint32_t f, B3DInst* light) {
  DisplayDevice* d = D3D(ctx);
  devices::RenderDevice* rd = Device(ctx);
  if (d == nullptr || rd == nullptr || record.part == nullptr || record.part->mesh == nullptr ||
      record.part->mesh->body == nullptr || record.vertices == nullptr || record.indices == nullptr)
    return;
  // Called before the shader is looked up, so the hook also hears of passes that then turn out to
  // have none.
  if (ctx.bodyHooks != nullptr && ctx.bodyHooks->onPass != nullptr)
    ctx.bodyHooks->onPass(ctx.bodyHooks->user, f, record);
  const b3d::BodyMesh& mesh = *record.part->mesh;
  const b3d::B3DBody& body = *mesh.body;
  const b3d::BodyPart& part = *record.part;
  const uint32_t video = VideoFlags(ctx);
  const devices::VideoAdapter* adapter = ActiveAdapter(ctx);
  const bool shaderMode2 = adapter != nullptr && adapter->vertexShaderMode == kShadersSoftware;
  const bool skinned = (f & (kEffectSkin4 | kEffectSkin8)) != 0;
  const bool bumpPass = (f & (kEffectBump | kEffectBumpSpecular)) != 0;

  d->setIndices(record.indices, 0);
  if (f & kShaderPasses) {
    const int shader = ShaderForEffect(f, light != nullptr && IsDirectional(*light));
    const uint32_t handle = shader >= 0 ? rd->shaders[static_cast<size_t>(shader)] : 0;
    // Without the pass's shader there is nothing to draw it with.
    if (handle == 0) return;
    // Switched off again after the last group; the early return for a missing shader therefore has
    // to stay above this line.
    if (shaderMode2) SetState(ctx, rs::kSoftwareVertexProcessing, 1);
    d->setStreamSource(0, record.vertices, ShaderStride(shader));
    d->setVertexShader(handle);
  } else {
    // 40 bytes match the format: position 12, normal 12 and two texture coordinate pairs of 8
    // each.
    d->setStreamSource(0, record.vertices, 40);
    d->setVertexShader(fvf::kXyz | fvf::kNormal | fvf::kTex2);
  }
  const float scale = ScaleOf(inst.scene);
  if (skinned && record.restInstance == nullptr && record.boneMatrices != nullptr)
    ComputeRestMatrices(ctx, engine, record, inst, mesh, scale);
  Matrix instanceRest;
  PassSetup setup;
  PassConstants(ctx, engine, record, inst, camera, f, light, mesh, &instanceRest, setup);

  const BlendCaps caps{CanAdditiveBlend(ctx) != 0, CanAlphaBlend(ctx) != 0, ShadeCaps(ctx)};
  const int32_t fade = Fade(inst);
  const bool twoTextures = rd->maxSimultaneousTextures >= 2;
  DeviceLight* bumpLight = LightRecord(light);
  for (int32_t gi = 0; gi < record.groupCount; ++gi) {
    const PartGroup& g = record.groups[gi];
    GroupLook look;
    // A group that can't be resolved is left out on its own; the others are still drawn.
    if (!ResolveGroup(ctx, body, inst, camera, g, f, look)) continue;
    // The specular pass leaves out groups whose material shines little.
    if ((f & kEffectBumpSpecular) && GroupSpecular(look, 0) <= 75 &&
        GroupSpecular(look, 1) <= 75 && GroupSpecular(look, 2) <= 60)
      continue;

    // Texture stages.
    uint32_t usedStages = 1;
    bool lightingOff = false;
    BindStage(ctx, 0, look.stage0);
    if (bumpPass) {
      // Dot product of the bump texture's normal and the vector the shader passes in the diffuse
      // colour.
      StageOps(ctx, 0, kTopDotProduct3, kTaTexture, kTaDiffuse, kTopSelectArg1, kTaTexture,
               kTaDiffuse);
      if (twoTextures && (f & kEffectBump)) {
        // The group material's colour texture: its environment
        // sub-material's when it has one.
        GroupLook base;
        // Resolved again without the bump bits, because `look` now holds the bump sub-material.
        // The result needs no check: the first call already accepted the material, and only the
        // second texture, not used here, could still fail.
        ResolveGroup(ctx, body, inst, camera, g, f & ~(kEffectBump | kEffectBumpSpecular), base);
        const b3d::BodyMaterial* bm = base.bodyMaterial;
        int32_t colour = bm != nullptr ? (bm->v[b3d::kBmSub1] != 0 ? bm->v[b3d::kBmSub1]
                                                                   : bm->v[b3d::kBmTexture])
                                       : (Record(base.material).subMaterial1[0] != 0
                                              ? Record(Record(base.material).subMaterial1[0]).texture
                                              : Record(base.material).texture);
        BindStage(ctx, 1, ValidRecord(colour) ? colour : 0);
        StageOps(ctx, 1, kTopModulate, kTaTFactor, kTaTexture, kTopSelectArg1, kTaCurrent,
                 kTaCurrent);
        usedStages = 2;
      } else if (twoTextures) {
        if (adapter != nullptr && adapter->dot3Probe == 4) {
          // Stages 1 and 2 each square the value, raising the dot product to the fourth power for
          // a tighter highlight: 0.5 drops to 0.0625 while 1.0 stays. Stage 3 then multiplies by
          // the light's colour.
          StageOps(ctx, 1, kTopModulate, kTaCurrent, kTaCurrent, kTopSelectArg1, kTaCurrent,
                   kTaCurrent);
          StageOps(ctx, 2, kTopModulate, kTaCurrent, kTaCurrent, kTopSelectArg1, kTaCurrent,
                   kTaCurrent);
          StageOps(ctx, 3, kTopModulate, kTaTFactor, kTaCurrent, kTopSelectArg1, kTaCurrent,
                   kTaCurrent);
          usedStages = 4;
        } else {
          StageOps(ctx, 1, kTopModulate, kTaTFactor, kTaCurrent, kTopSelectArg1, kTaCurrent,
                   kTaCurrent);
          usedStages = 2;
        }
        // These stages read only the previous result and the texture factor, so textures left from
        // other groups are taken off.
        for (uint32_t s = 1; s < usedStages; ++s) d->setTexture(s, nullptr);
      }
    } else if (f & kEffectEnvironment) {
      StageOps(ctx, 0, kTopModulate, kTaTexture, kTaDiffuse, kTopSelectArg2, kTaTexture,
               kTaDiffuse);
    } else {
      const b3d::MaterialRecord* s0 = ValidRecord(look.stage0) ? &Record(look.stage0) : nullptr;
      if (s0 != nullptr && (s0->flags & kMatTranslucent)) {
        // Alpha comes from the texture only if its record says so, else from the lit vertex
        // colour, which carries the material's opacity.
        StageOps(ctx, 0, kTopModulate, kTaTexture, kTaDiffuse, kTopSelectArg1,
                 (s0->flags & kMatTextureAlpha) ? kTaTexture : kTaDiffuse, kTaDiffuse);
      } else {
        // Without a texture there is nothing to multiply by, so the diffuse colour is passed
        // through as it is.
        StageOps(ctx, 0, look.stage0 == 0 ? kTopSelectArg2 : kTopModulate, kTaTexture, kTaDiffuse,
                 kTopSelectArg2, kTaTexture, kTaDiffuse);
      }
      if (look.second != 0) {
        const b3d::MaterialRecord& sr = Record(look.second);
        // The second record's flags choose how it is laid over the first; with none of the three
        // it is added.
        const uint32_t op = (sr.flags & kMatAdditive)       ? kTopAdd
                            : (sr.flags & kMatMultiply)       ? kTopModulate
                            : (sr.flags & kMatDoubleMultiply) ? kTopModulate2x
                                                              : kTopAdd;
        BindStage(ctx, 1, look.second);
        StageOps(ctx, 1, op, kTaTexture, kTaCurrent, kTopSelectArg2, kTaTexture, kTaCurrent);
        lightingOff = (sr.flags & kMatSecondLightingOff) != 0;
        usedStages = 2;
      }
    }
    // The first stage after those in use is disabled, which ends the chain there. Otherwise stages
    // set up by an earlier group would still apply.
    if (usedStages < kMaxTextureStages) {
      SetStageState(ctx, usedStages, tss::kColorOp, kTopDisable);
      SetStageState(ctx, usedStages, tss::kAlphaOp, kTopDisable);
    }

    // The bump light's colours, left out of this group of the fixed main
    // pass.
    bool restoreLight = false;
    Light savedLight;
    if (look.bumpReplaced && !skinned && bumpLight != nullptr && bumpLight->slot >= 0) {
      // The bump passes add this light's diffuse and specular share, so the main pass must not
      // count it as well. Its ambient part stays, as no bump pass supplies that.
      savedLight = bumpLight->light;
      Light dark = savedLight;
      dark.diffuse = dark.specular = ColourValue{};
      d->setLight(static_cast<uint32_t>(bumpLight->slot), dark);
      restoreLight = true;
    }
    if (skinned && !bumpPass)
      SkinLightBlocks(ctx, engine, inst, look, (f & kEffectBumpMain) ? light : nullptr);
    if (skinned) BoneRegisters(ctx, record, inst, mesh, g, instanceRest, scale);
    // Percent to a fraction in w: a strength of 50 gives 0.5.
    if (f & kEffectEnvironment) Constant(d, 11, 0, 1.0f, 0, look.environmentStrength * 0.01f);

    LightingStates(ctx, f, lightingOff);

    // Self-lit parts are marked so that shadows leave them.
    if (video & kD3DStencil) {
      bool selfLit = false;
      if (!bumpPass && inst.texAnim == nullptr) {
        for (int32_t s : {look.stage0, look.second}) {
          if (s == 0 || s == kNotSelfLitRecord || !ValidRecord(s)) continue;
          const uint8_t* e = Record(s).emissive;
          selfLit |= (e[0] | e[1] | e[2]) != 0;
        }
      }
      SetState(ctx, rs::kStencilEnable, 1);
      SetState(ctx, rs::kStencilFunc, kCmpAlways);
      SetState(ctx, rs::kStencilPass, kStencilReplace);
      // Limits the writes to the one bit, so other uses of the stencil buffer survive.
      SetState(ctx, rs::kStencilWriteMask, kSelfLitStencil);
      // Parts that are not self-lit write 0 and so clear the mark where they cover a self-lit part
      // drawn before.
      SetState(ctx, rs::kStencilRef, selfLit ? kSelfLitStencil : 0);
    }

    if (rd->optionFlags & kOptionMaterialOverride) {
      if (ValidRecord(rd->materialOverride)) {
        // Comes after the stages are bound, so the override changes colours and blending but not
        // the textures. Dropping the body material makes GroupMaterial read the override's record.
        look.material = rd->materialOverride;
        look.bodyMaterial = nullptr;
      }
    }
    const b3d::MaterialRecord& m = Record(look.material);
    const bool pairMaterial = (rd->optionFlags & kOptionPairOverride) && rd->pairValue != 0 &&
                              look.material == rd->pairMaterial;
    // Puts the opacity into the factor's alpha byte: 128 becomes 0x80000000.
    if (m.opacity < 255) SetState(ctx, rs::kTextureFactor, static_cast<uint32_t>(m.opacity) << 24);
    // When blending is forced, the states the caller has set are kept for every group.
    if (!(rd->optionFlags & kOptionBlendForced)) {
      const int32_t mode = BlendModeFor(m.flags, fade != 0, pairMaterial, caps);
      const uint32_t tint =
          mode == 7 ? Tint(look, f, setup.bumpLightComputed ? setup.lightFactor : 0xFFFF00FF) : 0;
      ApplyBlend(ctx, mode, m, f, fade != 0, pairMaterial, camera, tint);
    }
    const b3d::MaterialRecord* s0 = ValidRecord(look.stage0) ? &Record(look.stage0) : nullptr;
    const uint32_t s0Flags = s0 != nullptr ? s0->flags : 0;
    // Wireframe and two-sidedness follow stage 0's record, not the material that sets the
    // blending.
    SetState(ctx, rs::kFillMode, (s0Flags & kMatWireframe) ? kFillWireframe : kFillSolid);
    SetState(ctx, rs::kCullMode, (s0Flags & kMatTwoSided) ? kCullNone : kCullCcw);
    SetState(ctx, rs::kShadeMode,
             (video & kD3DGouraud) && (part.flags & kPartSmooth) ? kShadeGouraud : kShadeFlat);
    SetState(ctx, rs::kWrap0, (part.flags & kPartWrap) ? (kWrapU | kWrapV) : 0);

    // DrawBody has already put its glow material on the device for such a pass; setting the
    // group's would wipe it out.
    if (!(f & kEffectKeepMaterial)) {
      // For the pair override pairValue takes the place of the instance's fade. It cannot be 0
      // here, so it always acts as a fade.
      const int32_t materialFade =
          pairMaterial ? static_cast<int32_t>(std::min<uint32_t>(rd->pairValue, 255)) : fade;
      d->setMaterial(GroupMaterial(look, materialFade));
    }
    // firstFace counts triangles and the device wants an index position: face 10 starts at index
    // 30.
    d->drawIndexedPrimitive(kTriangleList, 0, static_cast<uint32_t>(record.vertexCount),
                            static_cast<uint32_t>(3 * g.firstFace),
                            static_cast<uint32_t>(g.faceCount));
    // Put back straight after the draw, so that groups without bump mapping and later bodies get
    // the full light.
    if (restoreLight) d->setLight(static_cast<uint32_t>(bumpLight->slot), savedLight);
    if (video & kD3DStencil) {
      SetState(ctx, rs::kStencilEnable, 0);
      SetState(ctx, rs::kStencilPass, kStencilKeep);
    }
  }
  // Counted once per pass, however many groups were drawn.
  ++ctx.counters.prts;
  if (shaderMode2 && (f & kShaderPasses)) SetState(ctx, rs::kSoftwareVertexProcessing, 0);
  SetStageState(ctx, 0, tss::kTexCoordIndex, 0);
  SetStageState(ctx, 1, tss::kTexCoordIndex, 0);
}

// Returns 0 when the part has no buffers or its body is not available, and 1 otherwise, hidden
// parts included. All returns but the last come before the depth function is changed, so that
// state is always put back.
int DrawBody(RenderContext& ctx, b3d::B3DEngine& engine, B3DInst& inst, b3d::BodyPart& part,
             b3d::B3DCamera& camera) {
  b3d::BodyMesh* mesh = part.mesh;
  PartBuffers* main = PartRecord(part, kSlotMain);
  if (main == nullptr && mesh != nullptr && mesh->deviceBuffers != nullptr) {
    // A part whose build failed is tried again rather than left unseen.
    const auto* mb = static_cast<const MeshBuffers*>(mesh->deviceBuffers);
    BuildPartRecords(ctx, *mesh, mb->meshIndex, part);
    main = PartRecord(part, kSlotMain);
  }
  if (main == nullptr) return 0;
  if (part.flags & kPartReload) {
    if (b3d::B3D_GetBody(engine, inst.bodyId) == nullptr) return 0;
    // Cleared only once the body is there; until then each draw asks again.
    part.flags &= ~kPartReload;
  }
  if (part.flags & kPartHidden) return 1;
  const bool noDepth = (inst.flags2 & kInst2NoDepthTest) != 0;
  if (noDepth) SetState(ctx, rs::kZFunc, kCmpAlways);
  const bool skinned = main->kind == kBuffersSkinned;
  const uint32_t skin = skinned ? kEffectSkin4 : 0;
  const devices::RenderDevice* rd = Device(ctx);
  if (inst.texAnim != nullptr) {
    // An animated instance glows with the pulse and gets the main pass alone, with no bump,
    // environment or caustic passes. The glow material must be set before the call, which is told
    // to keep it.
    const int32_t u = PulseFactor(*inst.texAnim, b3d::TexAnimNow(), foundation::Rand());
    Material glow;
    glow.emissive = {u / 65536.0f, u / 65536.0f, u / 65536.0f, 1.0f};
    if (DisplayDevice* d = D3D(ctx)) d->setMaterial(glow);
    DrawSkinnedBody(ctx, engine, *main, inst, camera,
                    (3u << kEffectFrameShift) | kEffectKeepMaterial | skin, nullptr);
  } else if (rd != nullptr && (rd->optionFlags & kOptionMaterialOverride)) {
    // Under a device-wide material override only the plain main pass is drawn.
    DrawSkinnedBody(ctx, engine, *main, inst, camera, skin, nullptr);
  } else {
    PartBuffers* bump = PartRecord(part, kSlotBump);
    const int32_t quality = ctx.host.config != nullptr ? ctx.host.config->qualityLevel : 0;
    // Bump mapping needs buffers built for it, the video option and an instance that is large
    // enough on screen for the quality level.
    const bool bumpWanted = bump != nullptr && (VideoFlags(ctx) & kD3DBump) &&
                            BumpWorthDrawing(inst.size, inst.cameraPosition.z, quality);
    B3DInst* light = bumpWanted || skinned ? PickBumpLight(engine) : nullptr;
    if (light != nullptr && bumpWanted) {
      // The main pass goes first because it is told to leave out the bump light's share, which the
      // next two passes blend over it. Each of them can be switched off by an engine flag.
      DrawSkinnedBody(ctx, engine, *main, inst, camera, kEffectBumpMain | skin, light);
      if (!(engine.flags & kEngineNoBumpDiffuse))
        DrawSkinnedBody(ctx, engine, *bump, inst, camera, kEffectBump | skin, light);
      if (!(engine.flags & kEngineNoBumpSpecular))
        DrawSkinnedBody(ctx, engine, *bump, inst, camera, kEffectBumpSpecular | skin, light);
    } else {
      DrawSkinnedBody(ctx, engine, *main, inst, camera, skin, nullptr);
    }
    // Drawn after the bump passes as a layer on top. The skin bit is not passed on, so the rigid
    // environment shader is used.
    if (PartBuffers* env = PartRecord(part, kSlotEnvironment))
      DrawSkinnedBody(ctx, engine, *env, inst, camera, kEffectEnvironment, nullptr);
    if ((camera.cameraFlags & kCameraCaustics) && !(part.flags & b3d::kPartTranslucent) &&
        !skinned && mesh != nullptr) {
      PartBuffers* caustic = PartRecord(part, kSlotCaustic);
      // Caustic buffers are built the first time the part is drawn under a caustic camera and then
      // kept in the part's slot.
      if (caustic == nullptr) {
        caustic = static_cast<PartBuffers*>(
            foundation::MemAlloc(sizeof(PartBuffers), foundation::kMemClear));
        // A failed build is released and freed and the slot stays null, so the next draw tries
        // again. The record is allocated cleared so that a half-built one can be released.
        if (caustic != nullptr && !BuildBodyBuffers(ctx, *mesh, part, *caustic, kBuffersCaustic)) {
          ReleasePartBuffers(ctx, *caustic);
          foundation::MemFree(caustic);
          caustic = nullptr;
        }
        part.deviceBuffers[kSlotCaustic] = caustic;
      }
      if (caustic != nullptr)
        DrawSkinnedBody(ctx, engine, *caustic, inst, camera, kEffectCaustic, nullptr);
    }
  }
  // Puts back the usual depth test, which the next instance relies on.
  if (noDepth) SetState(ctx, rs::kZFunc, kCmpLessEqual);
  return 1;
}

}  // namespace render
