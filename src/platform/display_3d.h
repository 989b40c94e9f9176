#pragma once
// The 3D side of the display device: the records and numbers of the fixed
// pipeline calls the render back end makes (transforms, material, lights,
// render and texture-stage states, vertex and index buffers, draws), kept
// with the device's documented values. Only what the back end uses is here;
// a state number outside these lists is stored and answered but changes
// nothing in a picture.
//
// Conventions of the original device, which both back ends keep: matrices
// multiply row vectors (v' = v x M) and are stored row by row; clip space z
// runs 0..w; screen y runs down; colours are 0xAARRGGBB words, stored in
// memory as the bytes B, G, R, A.

#include <cstdint>

namespace platform {

struct Matrix {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

struct Vector3f {
  float x = 0, y = 0, z = 0;
};

struct ColourValue {
  float r = 0, g = 0, b = 0, a = 0;
};

// 68 bytes, as the back end fills it.
struct Material {
  ColourValue diffuse, ambient, specular, emissive;
  float power = 0;
};
static_assert(sizeof(Material) == 68);

inline constexpr uint32_t kLightPoint = 1;
inline constexpr uint32_t kLightSpot = 2;
inline constexpr uint32_t kLightDirectional = 3;

// 104 bytes. Theta and phi are the full angles (radians) of the inner and
// outer spot cones; range limits point and spot lights.
struct Light {
  uint32_t type = kLightDirectional;
  ColourValue diffuse, specular, ambient;
  Vector3f position, direction;
  float range = 0, falloff = 0;
  float attenuation0 = 0, attenuation1 = 0, attenuation2 = 0;
  float theta = 0, phi = 0;
};
static_assert(sizeof(Light) == 104);

inline constexpr uint32_t kMaxLights = 8;
inline constexpr uint32_t kMaxTextureStages = 4;
// Stage-state tables reach one stage beyond the textures the device blends.
inline constexpr uint32_t kStageStateStages = 5;

// Transform kinds.
inline constexpr uint32_t kTransformView = 2;
inline constexpr uint32_t kTransformProjection = 3;
inline constexpr uint32_t kTransformWorld = 256;

// Render states, with the values the back end gives them.
namespace rs {
inline constexpr uint32_t kZEnable = 7;  // 0 off, 1 z-buffer, 2 w-buffer
inline constexpr uint32_t kFillMode = 8;
inline constexpr uint32_t kShadeMode = 9;
inline constexpr uint32_t kZWriteEnable = 14;
inline constexpr uint32_t kAlphaTestEnable = 15;
inline constexpr uint32_t kSrcBlend = 19;
inline constexpr uint32_t kDestBlend = 20;
inline constexpr uint32_t kCullMode = 22;
inline constexpr uint32_t kZFunc = 23;
inline constexpr uint32_t kAlphaRef = 24;
inline constexpr uint32_t kAlphaFunc = 25;
inline constexpr uint32_t kAlphaBlendEnable = 27;
inline constexpr uint32_t kFogEnable = 28;
inline constexpr uint32_t kSpecularEnable = 29;
inline constexpr uint32_t kFogColor = 34;
inline constexpr uint32_t kFogTableMode = 35;
inline constexpr uint32_t kFogStart = 36;  // float bits
inline constexpr uint32_t kFogEnd = 37;    // float bits
inline constexpr uint32_t kEdgeAntialias = 40;
inline constexpr uint32_t kRangeFogEnable = 48;
inline constexpr uint32_t kStencilEnable = 52;
inline constexpr uint32_t kStencilFail = 53;
inline constexpr uint32_t kStencilZFail = 54;
inline constexpr uint32_t kStencilPass = 55;
inline constexpr uint32_t kStencilFunc = 56;
inline constexpr uint32_t kStencilRef = 57;
inline constexpr uint32_t kStencilMask = 58;
inline constexpr uint32_t kStencilWriteMask = 59;
inline constexpr uint32_t kTextureFactor = 60;
inline constexpr uint32_t kWrap0 = 128;
inline constexpr uint32_t kLighting = 137;
inline constexpr uint32_t kAmbient = 139;
inline constexpr uint32_t kFogVertexMode = 140;
inline constexpr uint32_t kColorVertex = 141;
inline constexpr uint32_t kNormalizeNormals = 143;
inline constexpr uint32_t kDiffuseMaterialSource = 145;
inline constexpr uint32_t kSpecularMaterialSource = 146;
inline constexpr uint32_t kAmbientMaterialSource = 147;
inline constexpr uint32_t kSoftwareVertexProcessing = 153;
inline constexpr uint32_t kMultisampleAntialias = 161;
inline constexpr uint32_t kBlendOp = 171;
// One past the highest state number the device keeps.
inline constexpr uint32_t kCount = 200;
}  // namespace rs

// Values of render states.
inline constexpr uint32_t kFillPoint = 1, kFillWireframe = 2, kFillSolid = 3;
inline constexpr uint32_t kShadeFlat = 1, kShadeGouraud = 2;
inline constexpr uint32_t kCullNone = 1, kCullCw = 2, kCullCcw = 3;
inline constexpr uint32_t kCmpNever = 1, kCmpLess = 2, kCmpEqual = 3, kCmpLessEqual = 4,
                          kCmpGreater = 5, kCmpNotEqual = 6, kCmpGreaterEqual = 7,
                          kCmpAlways = 8;
namespace blend {
inline constexpr uint32_t kZero = 1, kOne = 2, kSrcColor = 3, kInvSrcColor = 4, kSrcAlpha = 5,
                          kInvSrcAlpha = 6, kDestAlpha = 7, kInvDestAlpha = 8, kDestColor = 9,
                          kInvDestColor = 10, kSrcAlphaSat = 11;
}  // namespace blend
inline constexpr uint32_t kBlendOpAdd = 1, kBlendOpSubtract = 2, kBlendOpRevSubtract = 3,
                          kBlendOpMin = 4, kBlendOpMax = 5;
inline constexpr uint32_t kStencilKeep = 1, kStencilZero = 2, kStencilReplace = 3,
                          kStencilIncrSat = 4, kStencilDecrSat = 5, kStencilInvert = 6,
                          kStencilIncr = 7, kStencilDecr = 8;  // 7 and 8 wrap
inline constexpr uint32_t kFogNone = 0, kFogLinear = 3;
inline constexpr uint32_t kSourceMaterial = 0, kSourceColor1 = 1, kSourceColor2 = 2;
// WRAP0 bits: cylindrical wrapping of the first coordinate set in u and v.
inline constexpr uint32_t kWrapU = 0x1, kWrapV = 0x2;

// Texture-stage states.
namespace tss {
inline constexpr uint32_t kColorOp = 1;
inline constexpr uint32_t kColorArg1 = 2;
inline constexpr uint32_t kColorArg2 = 3;
inline constexpr uint32_t kAlphaOp = 4;
inline constexpr uint32_t kAlphaArg1 = 5;
inline constexpr uint32_t kAlphaArg2 = 6;
inline constexpr uint32_t kTexCoordIndex = 11;
inline constexpr uint32_t kMagFilter = 16;
inline constexpr uint32_t kMinFilter = 17;
inline constexpr uint32_t kMipFilter = 18;
inline constexpr uint32_t kCount = 50;
}  // namespace tss

inline constexpr uint32_t kTopDisable = 1, kTopSelectArg1 = 2, kTopSelectArg2 = 3,
                          kTopModulate = 4, kTopModulate2x = 5, kTopAdd = 7,
                          kTopDotProduct3 = 24;
inline constexpr uint32_t kTaDiffuse = 0, kTaCurrent = 1, kTaTexture = 2, kTaTFactor = 3;
inline constexpr uint32_t kFilterNone = 0, kFilterPoint = 1, kFilterLinear = 2;

// Buffer usages (besides the surface usages of display_device.h).
inline constexpr uint32_t kUsageWriteOnly = 0x8;
inline constexpr uint32_t kUsageSoftwareProcessing = 0x10;
inline constexpr uint32_t kUsageDynamic = 0x200;

// Flexible vertex formats: the parts of a vertex, in this order in memory.
namespace fvf {
inline constexpr uint32_t kXyz = 0x2;      // 3 floats
inline constexpr uint32_t kXyzRhw = 0x4;   // 4 floats: pixels, depth 0..1, 1/w
inline constexpr uint32_t kNormal = 0x10;  // 3 floats
inline constexpr uint32_t kDiffuse = 0x40;   // colour word
inline constexpr uint32_t kSpecular = 0x80;  // colour word
inline constexpr uint32_t kTexCountShift = 8;  // 2 floats per set, up to 2 sets
inline constexpr uint32_t kTex1 = 0x100;
inline constexpr uint32_t kTex2 = 0x200;
}  // namespace fvf

// Vertex-shader declarations: a stream word, one word a register (its type
// and number, in the order of the vertex's bytes), the end word.
namespace decl {
inline constexpr uint32_t kStream0 = 0x20000000;
inline constexpr uint32_t kEnd = 0xFFFFFFFF;
// Types: floats, a colour word read as B, G, R, A bytes (0..1), four
// unsigned bytes, and two or four 16-bit integers read as they are.
inline constexpr uint32_t kFloat1 = 0, kFloat2 = 1, kFloat3 = 2, kFloat4 = 3, kColour = 4,
                          kUByte4 = 5, kShort2 = 6, kShort4 = 7;
constexpr uint32_t Register(uint32_t reg, uint32_t type) { return 0x40000000u | type << 16 | reg; }
}  // namespace decl

// Constant registers of vertex shaders the devices keep.
inline constexpr uint32_t kShaderConstants = 128;

// Primitive kinds.
inline constexpr uint32_t kPointList = 1, kLineList = 2, kLineStrip = 3, kTriangleList = 4,
                          kTriangleStrip = 5, kTriangleFan = 6;

// Clip flags of GetClipStatus: the planes a vertex lies beyond.
inline constexpr uint32_t kClipLeft = 0x1, kClipRight = 0x2, kClipTop = 0x4, kClipBottom = 0x8,
                          kClipFront = 0x10, kClipBack = 0x20;
struct ClipStatus {
  uint32_t clipUnion = 0;
  uint32_t clipIntersection = 0;
};

struct VertexBufferDesc {
  uint32_t length = 0;  // bytes
  uint32_t usage = 0;
  uint32_t fvf = 0;
  uint32_t pool = 0;
};

struct IndexBufferDesc {
  uint32_t length = 0;  // bytes
  uint32_t usage = 0;
  uint32_t format = 0;  // kFmtIndex16 or kFmtIndex32
  uint32_t pool = 0;
};

}  // namespace platform
