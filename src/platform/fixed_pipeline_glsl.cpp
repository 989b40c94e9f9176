/*
 * Turns render state into GLSL text in two steps, and separately into the numbers that text reads.
 * MakeProgramKey packs the state that changes the text into words, and GenerateProgram writes the
 * stages from those words alone, so both must agree on every bit position. Draws through a vertex
 * shader take the same path with word 0 holding the shader's handle, and keep only the generated
 * fragment stage. FillUniforms uses no key; it fills two structs whose fields have to match the
 * uniform declarations held here as strings.
 */
#include "platform/fixed_pipeline_glsl.h"

#include <cmath>
#include <cstring>

#include "platform/vertex_shader_glsl.h"

namespace platform {
namespace {

// Key word 1 bits.
constexpr uint32_t kKeyLighting = 1u << 0;
constexpr uint32_t kKeyNormalize = 1u << 1;
constexpr uint32_t kKeyColorVertex = 1u << 2;
// Fields two bits wide, so each colour source takes its shift and the next bit: 3-4, 5-6 and 7-8.
// The fog mode (11-12) and wrap (15-16) fields are as wide, and the alpha function takes four
// bits, 18-21. A new flag has to start at bit 22.
constexpr int kKeyDiffuseSourceShift = 3;
constexpr int kKeySpecularSourceShift = 5;
constexpr int kKeyAmbientSourceShift = 7;
constexpr uint32_t kKeySpecular = 1u << 9;
constexpr uint32_t kKeyFog = 1u << 10;
constexpr int kKeyFogModeShift = 11;
constexpr uint32_t kKeyRangeFog = 1u << 13;
constexpr uint32_t kKeyFlat = 1u << 14;
constexpr int kKeyWrapShift = 15;
constexpr uint32_t kKeyAlphaTest = 1u << 17;
constexpr int kKeyAlphaFuncShift = 18;

// The operations the generator can write. In a colour slot any other value ends the chain of
// stages; in an alpha slot it becomes kTopDisable.
bool OpBlends(uint32_t op) {
  return op == kTopSelectArg1 || op == kTopSelectArg2 || op == kTopModulate ||
         op == kTopModulate2x || op == kTopAdd || op == kTopDotProduct3;
}

std::string Num(int i) { return std::to_string(i); }

// The value of a stage argument.
std::string Arg(uint32_t arg, int stage) {
  // The whole byte is compared, so any value but these three reads the running colour, which is
  // vDiffuse at stage 0.
  switch (arg) {
    case kTaDiffuse: return "vDiffuse";
    case kTaTexture: return "t" + Num(stage);
    case kTaTFactor: return "textureFactor";
    default: return "current";
  }
}

// Works on text: the caller has already added .rgb or .a, so one expression serves as vec3 or
// float. A product of two values in 0..1 stays there, while doubling and adding can pass 1 and are
// clamped. Dot products are written by GenerateProgram before it gets here.
std::string Op(uint32_t op, const std::string& a1, const std::string& a2) {
  switch (op) {
    case kTopSelectArg1: return a1;
    case kTopSelectArg2: return a2;
    case kTopModulate: return a1 + " * " + a2;
    case kTopModulate2x: return "clamp(2.0 * " + a1 + " * " + a2 + ", 0.0, 1.0)";
    case kTopAdd: return "clamp(" + a1 + " + " + a2 + ", 0.0, 1.0)";
    default: return a1;
  }
}

// Has to match FixedPipelineUniforms member by member and in order. With only vec4 and vec4
// arrays, std140 puts 16 bytes between elements, just like float[4], so no padding is needed. The
// 8 must equal kMaxLights.
const char* kUniformBlock = R"(layout(std140) uniform FixedPipeline {
  vec4 materialDiffuse, materialAmbient, materialSpecular, materialEmissive;
  vec4 ambient;
  vec4 fog;
  vec4 viewport;
  vec4 misc;
  vec4 lightDiffuse[8];
  vec4 lightSpecular[8];
  vec4 lightAmbient[8];
  vec4 lightPosition[8];
  vec4 lightDirection[8];
  vec4 lightCone[8];
  vec4 lightOuter[8];
};
)";

// The row-major matrices are uploaded untransposed and GLSL reads them as columns, so `matrix *
// vector` here gives the engine's row vector times matrix.
const char* kVertexDrawUniforms =
    "uniform mat4 worldView;\nuniform mat4 worldViewProjection;\nuniform mat4 normalMatrix;\n";
const char* kFragmentDrawUniforms =
    "uniform vec4 textureFactor;\nuniform vec4 fogColour;\nuniform float alphaReference;\n";

// Inverse of the upper 3x3 of a row-major matrix, transposed, into a 4x4
// row-major matrix; the identity when it has no inverse.
void NormalMatrix(const Matrix& m, float out[16]) {
  // A, B and C are the signed cofactors of the first row, and expanding along that row gives the
  // determinant. For a scale of (2, 1, 1) the determinant is 2 and the cofactor diagonal (1, 2,
  // 2), so the result is (0.5, 1, 1): normals shrink where positions stretch.
  const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
  const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
  const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
  const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const float det = a * A + b * B + c * C;
  std::memset(out, 0, 16 * sizeof(float));
  out[15] = 1;
  // A NaN determinant is not equal to 0, so the finite test is needed to catch it too. Dividing by
  // either would spread NaN or infinity into every normal.
  if (det == 0 || !std::isfinite(det)) {
    out[0] = out[5] = out[10] = 1;
    return;
  }
  const float s = 1.0f / det;
  // The inverse's transpose is the cofactor matrix over the determinant.
  const float cof[3][3] = {{A, B, C},
                           {-(b * i - c * h), a * i - c * g, -(a * h - b * g)},
                           {b * f - c * e, -(a * f - c * d), a * e - b * d}};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) out[r * 4 + k] = cof[r][k] * s;
  }
}

void Colour(const ColourValue& c, float out[4]) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = c.a;
}

// Alpha is in the top byte: 0x80FF0000 gives red 1, green 0, blue 0 and alpha 128 / 255, about
// 0.5.
void ColourWord(uint32_t argb, float out[4]) {
  out[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(argb & 0xFF) / 255.0f;
  out[3] = static_cast<float>(argb >> 24) / 255.0f;
}

void Store(const Matrix& m, float out[16]) { std::memcpy(out, m.m, 16 * sizeof(float)); }

}  // namespace

// The same string the vertex stage embeds, so other programs cannot drift from its layout.
const char* FixedPipelineBlockGlsl() { return kUniformBlock; }

// State that cannot affect the text is left out of the key, such as colour sources while lighting
// is off. Otherwise draws needing the same program would get different keys.
ProgramKey MakeProgramKey(const PipelineState& s, const VertexLayout& layout, bool triangles) {
  ProgramKey key;
  const uint32_t* r = s.renderStates;
  key.words[0] = layout.fvf;
  uint32_t w = 0;
  // Pretransformed vertices have no camera-space position to light, so their colours are used as
  // given.
  const bool lighting = r[rs::kLighting] != 0 && !layout.pretransformed;
  if (lighting) {
    w |= kKeyLighting;
    if (r[rs::kNormalizeNormals]) w |= kKeyNormalize;
    if (r[rs::kColorVertex]) {
      w |= kKeyColorVertex;
      w |= (r[rs::kDiffuseMaterialSource] & 3) << kKeyDiffuseSourceShift;
      w |= (r[rs::kSpecularMaterialSource] & 3) << kKeySpecularSourceShift;
      w |= (r[rs::kAmbientMaterialSource] & 3) << kKeyAmbientSourceShift;
    }
    uint32_t lights = 0;
    // Two bits per light, so light 2 sits in bits 4 and 5. A disabled light leaves 0, which the
    // generator skips.
    for (uint32_t i = 0; i < kMaxLights; ++i) {
      if (s.lightEnabled[i]) lights |= (s.lights[i].type & 3) << (2 * i);
    }
    key.words[2] = lights;
  }
  if (r[rs::kSpecularEnable]) w |= kKeySpecular;
  if (r[rs::kFogEnable]) {
    w |= kKeyFog;
    // The generator compares this field with kFogLinear, so the literal 3 has to equal it. Any
    // other vertex mode is stored as 0 and takes its factor from the specular alpha.
    w |= (r[rs::kFogVertexMode] == kFogLinear ? 3u : 0u) << kKeyFogModeShift;
    if (r[rs::kRangeFogEnable]) w |= kKeyRangeFog;
  }
  if (r[rs::kShadeMode] == kShadeFlat) w |= kKeyFlat;
  // A set wrap field brings in a geometry stage that accepts only triangles, so it must stay 0 for
  // points and lines. Only the first coordinate set's wrap state is read.
  if (triangles && layout.texSets > 0) w |= (r[rs::kWrap0] & 3) << kKeyWrapShift;
  if (r[rs::kAlphaTestEnable]) {
    w |= kKeyAlphaTest;
    w |= (r[rs::kAlphaFunc] & 0xF) << kKeyAlphaFuncShift;
  }
  key.words[1] = w;
  // Stops at the first colour operation the generator cannot write. Words of later stages stay 0,
  // which is how the generator finds the end, and leftover state in them does not split the key.
  for (uint32_t stage = 0; stage < kMaxTextureStages; ++stage) {
    const uint32_t* t = s.stageStates[stage];
    if (!OpBlends(t[tss::kColorOp])) break;
    const uint32_t bound = s.textures[stage] != nullptr ? 1u : 0u;
    // Operation in bits 0-7, arguments in 8-15 and 16-23, coordinate set in 24-26, and whether a
    // texture is bound in 31. A bound texture using set 1 has the top byte 0x81. Which texture it
    // is stays out of the key.
    key.words[3 + 2 * stage] = t[tss::kColorOp] | (t[tss::kColorArg1] & 0xFF) << 8 |
                               (t[tss::kColorArg2] & 0xFF) << 16 |
                               (t[tss::kTexCoordIndex] & 7) << 24 | bound << 31;
    const uint32_t alphaOp = OpBlends(t[tss::kAlphaOp]) ? t[tss::kAlphaOp] : kTopDisable;
    key.words[4 + 2 * stage] =
        alphaOp | (t[tss::kAlphaArg1] & 0xFF) << 8 | (t[tss::kAlphaArg2] & 0xFF) << 16;
  }
  return key;
}

// Word 0 ends up as a handle, not a vertex format, so this key must go to GenerateShaderProgram;
// GenerateProgram would decode the handle as a format. The state is copied so that turning
// lighting off leaves the caller's untouched.
ProgramKey MakeShaderProgramKey(const PipelineState& state, uint32_t handle) {
  VertexLayout plain;
  DescribeFvf(fvf::kXyz, &plain);
  // Lighting, its colour sources and the lights are the shader's business.
  PipelineState unlit = state;
  unlit.renderStates[rs::kLighting] = 0;
  ProgramKey key = MakeProgramKey(unlit, plain, false);
  key.words[0] = handle;
  return key;
}

// Puts a plain position format back in word 0 so that GenerateProgram can decode the key, then
// keeps its fragment stage and replaces the vertex stage.
ProgramSources GenerateShaderProgram(const ProgramKey& key, const vs::Program& shader) {
  ProgramKey fixed = key;
  fixed.words[0] = fvf::kXyz;
  ProgramSources out = GenerateProgram(fixed);
  // The flat bit is passed on because GLSL 3.30 wants the same interpolation qualifier on both
  // sides of a varying, and the fragment stage has already chosen its own from this bit.
  out.vertex = TranslateShader(shader, (key.words[1] & kKeyFlat) != 0, false);
  out.geometry.clear();
  return out;
}

// Reads nothing but the key, so equal keys give equal text and a program can be reused for any
// state with the same key.
ProgramSources GenerateProgram(const ProgramKey& key) {
  VertexLayout layout;
  DescribeFvf(key.words[0], &layout);
  const uint32_t w = key.words[1];
  const bool lighting = (w & kKeyLighting) != 0;
  const bool flat = (w & kKeyFlat) != 0;
  const uint32_t wrap = (w >> kKeyWrapShift) & 3;
  const bool fog = (w & kKeyFog) != 0;
  // Goes before the two colours in every stage; a stage that left it out would not match its
  // neighbour.
  const std::string q = flat ? "flat " : "";

  ProgramSources out;
  std::string& v = out.vertex;
  v = "#version 330 core\n";
  v += kUniformBlock;
  v += kVertexDrawUniforms;
  v += "layout(location = 0) in vec4 inPosition;\n";
  // Inputs are declared only when the format has them, at the kAttrib locations of the header.
  // Later code must test the same layout fields before naming one.
  if (layout.normal >= 0) v += "layout(location = 1) in vec3 inNormal;\n";
  if (layout.diffuse >= 0) v += "layout(location = 2) in vec4 inDiffuse;\n";
  if (layout.specular >= 0) v += "layout(location = 3) in vec4 inSpecular;\n";
  if (layout.texSets > 0) v += "layout(location = 4) in vec2 inTex0;\n";
  if (layout.texSets > 1) v += "layout(location = 5) in vec2 inTex1;\n";
  // With a geometry stage in between, the vertex outputs get a "g" prefix, because that stage
  // needs different names for its inputs and outputs. The fragment stage reads the plain names
  // either way.
  const std::string stageOut = wrap ? "g" : "";
  v += q + "out vec4 " + stageOut + "vDiffuse;\n" + q + "out vec4 " + stageOut + "vSpecular;\n";
  v += "out float " + stageOut + "vFog;\nout vec2 " + stageOut + "vTex0;\nout vec2 " + stageOut +
       "vTex1;\nout vec2 " + stageOut + "vTex2;\nout vec2 " + stageOut + "vTex3;\n";
  v += "void main() {\n";
  // A missing diffuse colour becomes white, which is neutral when multiplied; a missing specular
  // colour becomes zero, neutral when added.
  v += std::string("  vec4 diffuseIn = ") + (layout.diffuse >= 0 ? "inDiffuse" : "vec4(1.0)") +
       ";\n";
  v += std::string("  vec4 specularIn = ") + (layout.specular >= 0 ? "inSpecular" : "vec4(0.0)") +
       ";\n";
  v += std::string("  ") + stageOut + "vTex0 = " + (layout.texSets > 0 ? "inTex0" : "vec2(0.0)") +
       ";\n";
  v += std::string("  ") + stageOut + "vTex1 = " + (layout.texSets > 1 ? "inTex1" : "vec2(0.0)") +
       ";\n";
  // Coordinates 2 and 3 come only from vertex shaders.
  v += "  " + stageOut + "vTex2 = vec2(0.0);\n  " + stageOut + "vTex3 = vec2(0.0);\n";
  if (layout.pretransformed) {
    // Pixels of the whole target, pixel centres on whole coordinates; the
    // target's row 0 is the framebuffer's row 0.
    v += "  float w = inPosition.w != 0.0 ? 1.0 / inPosition.w : 1.0;\n"
         "  vec2 ndc = (inPosition.xy + 0.5) / viewport.zw * 2.0 - 1.0;\n"
         "  gl_Position = vec4(ndc * w, (2.0 * inPosition.z - 1.0) * w, w);\n"
         "  vec3 eye = vec3(0.0);\n";
  } else {
    // The viewport spans 2 units after the divide, so half a pixel is 1 / width; it is scaled by
    // clip.w to survive that divide. For z, 0 becomes -w and w stays w.
    v += "  vec4 clip = worldViewProjection * vec4(inPosition.xyz, 1.0);\n"
         "  vec3 eye = (worldView * vec4(inPosition.xyz, 1.0)).xyz;\n"
         // Screen y runs down, clip z runs 0..w, and pixel centres sit half
         // a pixel further on than OpenGL's.
         "  gl_Position = vec4(clip.x + clip.w / viewport.x, -clip.y + clip.w / viewport.y,\n"
         "                     2.0 * clip.z - clip.w, clip.w);\n";
  }
  if (lighting) {
    const bool colourVertex = (w & kKeyColorVertex) != 0;
    // Falls back to the material when the vertex format lacks the colour asked for, as well as
    // when vertex colours are off.
    auto source = [&](int shift, const char* material) -> std::string {
      const uint32_t s = colourVertex ? (w >> shift) & 3 : kSourceMaterial;
      if (s == kSourceColor1 && layout.diffuse >= 0) return "diffuseIn";
      if (s == kSourceColor2 && layout.specular >= 0) return "specularIn";
      return material;
    };
    v += "  vec4 cd = " + source(kKeyDiffuseSourceShift, "materialDiffuse") + ";\n";
    v += "  vec4 cs = " + source(kKeySpecularSourceShift, "materialSpecular") + ";\n";
    v += "  vec4 ca = " + source(kKeyAmbientSourceShift, "materialAmbient") + ";\n";
    // Without normals n is zero, so no light passes the nl test and only ambient and emissive
    // remain. The length check below matters because normalising a zero vector is undefined.
    v += layout.normal >= 0 ? "  vec3 n = mat3(normalMatrix) * inNormal;\n" : "  vec3 n = vec3(0.0);\n";
    if (w & kKeyNormalize) v += "  if (dot(n, n) > 0.0) n = normalize(n);\n";
    v += "  vec3 toEye = dot(eye, eye) > 0.0 ? normalize(-eye) : vec3(0.0, 0.0, -1.0);\n"
         "  vec3 amb = ambient.rgb, dif = vec3(0.0), spe = vec3(0.0);\n";
    // Lights are unrolled, each in its own braces so that L, k and the other locals can be
    // declared again.
    for (int i = 0; i < static_cast<int>(kMaxLights); ++i) {
      const uint32_t type = (key.words[2] >> (2 * i)) & 3;
      if (type == 0) continue;
      const std::string I = "[" + Num(i) + "]";
      v += "  {\n    vec3 L; float k = 1.0;\n";
      if (type == kLightDirectional) {
        v += "    L = -lightDirection" + I + ".xyz;\n";
      } else {
        // Constants (1, 0, 0.25) at distance 2 give att = 2 and k = 0.5. Beyond the range k is 0,
        // and an att of 0 or less gives 1 instead of a division by zero.
        v += "    vec3 d = lightPosition" + I + ".xyz - eye;\n"
             "    float dist = length(d);\n"
             "    L = dist > 0.0 ? d / dist : vec3(0.0, 0.0, 1.0);\n"
             "    float att = lightCone" + I + ".x + lightCone" + I + ".y * dist + lightCone" + I +
             ".z * dist * dist;\n"
             "    k = dist > lightPosition" + I + ".w ? 0.0 : (att > 0.0 ? 1.0 / att : 1.0);\n";
        if (type == kLightSpot) {
          // rho is the cosine of the angle off the cone's axis, so larger means nearer the centre.
          // With inner 0.9, outer 0.7, rho 0.8 and falloff 1, k is halved. If inner equals outer,
          // one of the first two tests catches every rho and the division is not reached.
          v += "    float rho = dot(lightDirection" + I + ".xyz, -L);\n"
               "    float inner = lightCone" + I + ".w, outer = lightOuter" + I + ".x;\n"
               "    k *= rho > inner ? 1.0 : (rho <= outer ? 0.0 :\n"
               "         pow((rho - outer) / (inner - outer), lightDirection" + I + ".w));\n";
        }
      }
      // Ambient is added whichever way the surface faces, but still fades with k. Diffuse and
      // specular need the light in front.
      v += "    amb += k * lightAmbient" + I + ".rgb;\n"
           "    float nl = dot(n, L);\n"
           "    if (nl > 0.0) {\n"
           "      dif += k * nl * lightDiffuse" + I + ".rgb;\n";
      if (w & kKeySpecular) {
        v += "      float nh = dot(n, normalize(L + toEye));\n"
             "      if (nh > 0.0) spe += k * pow(nh, misc.y) * lightSpecular" + I + ".rgb;\n";
      }
      v += "    }\n  }\n";
    }
    // Alpha comes from the diffuse source alone; lights do not change it.
    v += "  " + stageOut + "vDiffuse = vec4(clamp(materialEmissive.rgb + ca.rgb * amb + cd.rgb * dif, 0.0, 1.0), clamp(cd.a, 0.0, 1.0));\n";
    v += "  " + stageOut + "vSpecular = vec4(clamp(cs.rgb * spe, 0.0, 1.0), clamp(cs.a, 0.0, 1.0));\n";
  } else {
    v += "  " + stageOut + "vDiffuse = diffuseIn;\n  " + stageOut + "vSpecular = specularIn;\n";
  }
  // Start 10 and end 50 make fog.z 0.025, so depth 20 gives (50 - 20) * 0.025 = 0.75: three
  // quarters of the colour is kept. Pretransformed vertices have no depth in camera space and take
  // the other branch.
  if (fog && ((w >> kKeyFogModeShift) & 3) == kFogLinear && !layout.pretransformed) {
    v += std::string("  float depth = ") + ((w & kKeyRangeFog) ? "length(eye)" : "eye.z") + ";\n";
    v += "  " + stageOut + "vFog = clamp((fog.y - depth) * fog.z, 0.0, 1.0);\n";
  } else {
    // Without a vertex fog mode the factor is the specular alpha.
    v += "  " + stageOut + "vFog = " + (layout.specular >= 0 ? "specularIn.a" : "1.0") + ";\n";
  }
  v += "}\n";

  if (wrap) {
    std::string& g = out.geometry;
    g = "#version 330 core\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n";
    g += q + "in vec4 gvDiffuse[];\n" + q + "in vec4 gvSpecular[];\nin float gvFog[];\n"
         "in vec2 gvTex0[];\nin vec2 gvTex1[];\nin vec2 gvTex2[];\nin vec2 gvTex3[];\n";
    g += q + "out vec4 vDiffuse;\n" + q + "out vec4 vSpecular;\nout float vFog;\n"
         "out vec2 vTex0;\nout vec2 vTex1;\nout vec2 vTex2;\nout vec2 vTex3;\n";
    // Corner 0 is the reference, so the loops start at 1. With u = 0.9 there and 0.1 at another
    // corner, floor(0.1 - 0.9 + 0.5) is -1 and 0.1 becomes 1.1, a step of 0.2 across the seam
    // instead of 0.8 back.
    g += "void main() {\n  vec2 t[3] = vec2[3](gvTex0[0], gvTex0[1], gvTex0[2]);\n";
    // The short way round: each corner within half a turn of the first.
    if (wrap & kWrapU) g += "  for (int i = 1; i < 3; ++i) t[i].x -= floor(t[i].x - t[0].x + 0.5);\n";
    if (wrap & kWrapV) g += "  for (int i = 1; i < 3; ++i) t[i].y -= floor(t[i].y - t[0].y + 0.5);\n";
    g += "  for (int i = 0; i < 3; ++i) {\n"
         "    gl_Position = gl_in[i].gl_Position;\n"
         "    vDiffuse = gvDiffuse[i]; vSpecular = gvSpecular[i]; vFog = gvFog[i];\n"
         "    vTex0 = t[i]; vTex1 = gvTex1[i]; vTex2 = gvTex2[i]; vTex3 = gvTex3[i];\n"
         "    EmitVertex();\n  }\n  EndPrimitive();\n}\n";
  }

  std::string& f = out.fragment;
  f = "#version 330 core\n";
  f += kFragmentDrawUniforms;
  f += q + "in vec4 vDiffuse;\n" + q + "in vec4 vSpecular;\nin float vFog;\nin vec2 vTex0;\n"
       "in vec2 vTex1;\nin vec2 vTex2;\nin vec2 vTex3;\n";
  for (int s = 0; s < static_cast<int>(kMaxTextureStages); ++s) {
    f += "uniform sampler2D texture" + Num(s) + ";\n";
  }
  f += "layout(location = 0) out vec4 fragColour;\nvoid main() {\n  vec4 current = vDiffuse;\n";
  for (int s = 0; s < static_cast<int>(kMaxTextureStages); ++s) {
    const uint32_t c = key.words[3 + 2 * s];
    const uint32_t a = key.words[4 + 2 * s];
    const uint32_t colourOp = c & 0xFF;
    // An operation of 0 marks the first stage the key left empty.
    if (colourOp == 0) break;
    const uint32_t index = (c >> 24) & 7;
    // Four coordinate sets are passed along, but the index can reach 7; the higher ones read (0,
    // 0).
    const std::string coords = index < 4 ? "vTex" + Num(static_cast<int>(index)) : "vec2(0.0)";
    // A stage without a texture reads white, so that untextured draws show
    // their vertex colours through the default modulation.
    f += "  {\n    vec4 t" + Num(s) + " = " +
         ((c >> 31) ? "texture(texture" + Num(s) + ", " + coords + ")" : "vec4(1.0)") + ";\n";
    const std::string c1 = Arg((c >> 8) & 0xFF, s), c2 = Arg((c >> 16) & 0xFF, s);
    // The dot product fills alpha as well, so this stage's alpha operation is ignored. Inputs are
    // unpacked from 0..1 around 0.5: (0.5, 0.5, 1) with itself gives 4 * 0.25 = 1.
    if (colourOp == kTopDotProduct3) {
      f += "    current = vec4(clamp(4.0 * dot(" + c1 + ".rgb - 0.5, " + c2 +
           ".rgb - 0.5), 0.0, 1.0));\n  }\n";
      continue;
    }
    // Colour goes into a local first, because the alpha expression may still read `current` and
    // must see the previous stage's result.
    f += "    vec3 rgb = (" + Op(colourOp, c1 + ".rgb", c2 + ".rgb") + ");\n";
    const uint32_t alphaOp = a & 0xFF;
    if (alphaOp == kTopDotProduct3) {
      const std::string a1 = Arg((a >> 8) & 0xFF, s), a2 = Arg((a >> 16) & 0xFF, s);
      f += "    float alpha = clamp(4.0 * dot(" + a1 + ".rgb - 0.5, " + a2 +
           ".rgb - 0.5), 0.0, 1.0);\n";
    } else if (alphaOp == kTopDisable) {
      f += "    float alpha = current.a;\n";
    } else {
      const std::string a1 = Arg((a >> 8) & 0xFF, s), a2 = Arg((a >> 16) & 0xFF, s);
      f += "    float alpha = (" + Op(alphaOp, a1 + ".a", a2 + ".a") + ");\n";
    }
    f += "    current = vec4(rgb, alpha);\n  }\n";
  }
  // Added after the last stage and before fog, so textures do not tint highlights but fog covers
  // them. Alpha is left alone.
  if (w & kKeySpecular) f += "  current.rgb = min(current.rgb + vSpecular.rgb, 1.0);\n";
  if (w & kKeyAlphaTest) {
    const uint32_t func = (w >> kKeyAlphaFuncShift) & 0xF;
    // A function not listed below keeps "true", so nothing is discarded.
    const char* test = "true";
    switch (func) {
      case kCmpNever: test = "false"; break;
      case kCmpLess: test = "a < ref"; break;
      case kCmpEqual: test = "a == ref"; break;
      case kCmpLessEqual: test = "a <= ref"; break;
      case kCmpGreater: test = "a > ref"; break;
      case kCmpNotEqual: test = "a != ref"; break;
      case kCmpGreaterEqual: test = "a >= ref"; break;
      default: break;
    }
    // The original device compares the alpha as the 8-bit value it stores.
    f += "  float a = floor(clamp(current.a, 0.0, 1.0) * 255.0 + 0.5), ref = alphaReference;\n";
    // Both sides are whole numbers from 0 to 255, which makes the equality tests exact. An alpha
    // of 0.5 becomes floor(128.0) = 128.
    f += std::string("  if (!(") + test + ")) discard;\n";
  }
  // vFog is the share of the pixel's own colour: 1 is clear, 0 is all fog. Alpha is not fogged.
  if (fog) f += "  current.rgb = mix(fogColour.rgb, current.rgb, vFog);\n";
  f += "  fragColour = current;\n}\n";
  return out;
}

void FillUniforms(const PipelineState& s, const Viewport& viewport, uint32_t targetWidth,
                  uint32_t targetHeight, FixedPipelineUniforms* u,
                  FixedPipelineDrawUniforms* d) {
  // Clearing first gives unused components and disabled lights a fixed value, so nothing is left
  // over from an earlier fill.
  std::memset(u, 0, sizeof *u);
  std::memset(d, 0, sizeof *d);
  // Row vectors multiply from the left, so the transform applied first is written first: world,
  // view, projection.
  const Matrix worldView = Multiply(s.world, s.view);
  Store(worldView, d->worldView);
  Store(Multiply(worldView, s.projection), d->worldViewProjection);
  NormalMatrix(worldView, d->normalMatrix);
  Colour(s.material.diffuse, u->materialDiffuse);
  Colour(s.material.ambient, u->materialAmbient);
  Colour(s.material.specular, u->materialSpecular);
  Colour(s.material.emissive, u->materialEmissive);
  const uint32_t* r = s.renderStates;
  ColourWord(r[rs::kAmbient], u->ambient);
  // Render states are 32-bit words; these two hold the bits of a float and need reinterpreting,
  // not converting.
  const float start = BitsFloat(r[rs::kFogStart]), end = BitsFloat(r[rs::kFogEnd]);
  u->fog[0] = start;
  u->fog[1] = end;
  // Equal start and end: everything beyond is fogged, nothing before.
  u->fog[2] = end != start ? 1.0f / (end - start) : 1e30f;
  ColourWord(r[rs::kFogColor], d->fogColour);
  ColourWord(r[rs::kTextureFactor], d->textureFactor);
  // Kept at 0..255 to match the scaled alpha in the fragment stage.
  d->alphaReference = static_cast<float>(r[rs::kAlphaRef] & 0xFF);
  u->viewport[0] = static_cast<float>(viewport.width);
  u->viewport[1] = static_cast<float>(viewport.height);
  u->viewport[2] = static_cast<float>(targetWidth);
  u->viewport[3] = static_cast<float>(targetHeight);
  u->misc[1] = s.material.power;
  for (uint32_t i = 0; i < kMaxLights; ++i) {
    if (!s.lightEnabled[i]) continue;
    const Light& l = s.lights[i];
    Colour(l.diffuse, u->lightDiffuse[i]);
    Colour(l.specular, u->lightSpecular[i]);
    Colour(l.ambient, u->lightAmbient[i]);
    // Lights are given in world space, so only the view matrix applies; the world matrix would
    // move them with each object.
    const Matrix& v = s.view;
    const Vector3f& p = l.position;
    for (int k = 0; k < 3; ++k) {
      u->lightPosition[i][k] = p.x * v.m[0][k] + p.y * v.m[1][k] + p.z * v.m[2][k] + v.m[3][k];
    }
    u->lightPosition[i][3] = l.range;
    // From here to the end of the loop body, d is the light's direction and hides the parameter d.
    const Vector3f& d = l.direction;
    float dir[3];
    // Leaves out row 3, the translation, which moves points but not directions.
    for (int k = 0; k < 3; ++k) dir[k] = d.x * v.m[0][k] + d.y * v.m[1][k] + d.z * v.m[2][k];
    const float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    // The spot test reads a dot product as a cosine, so the direction must have length 1 even if
    // the view matrix scales. A zero direction stays zero instead of becoming NaN.
    for (int k = 0; k < 3; ++k) u->lightDirection[i][k] = len > 0 ? dir[k] / len : 0.0f;
    u->lightDirection[i][3] = l.falloff;
    u->lightCone[i][0] = l.attenuation0;
    u->lightCone[i][1] = l.attenuation1;
    u->lightCone[i][2] = l.attenuation2;
    // theta and phi are full cone angles in radians, hence the halves: a theta of pi / 3 gives
    // cos(pi / 6), about 0.866. Taking cosines here spares the shader from computing them per
    // vertex.
    u->lightCone[i][3] = std::cos(l.theta * 0.5f);
    u->lightOuter[i][0] = std::cos(l.phi * 0.5f);
  }
}

}  // namespace platform
