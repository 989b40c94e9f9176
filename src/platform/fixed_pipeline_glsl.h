#pragma once
// The fixed pipeline as GLSL: a key of the states that shape a program
// (the vertex format, which lights of which kind are on, the colour
// sources, fog, shading, wrapping and the texture stages) and the sources
// generated from it. Everything that only changes numbers travels in
// uniforms shared by every program, so state changes that keep the key
// need no new program: what changes with nearly every draw (the world
// transform and what follows from it, the texture factor, the fog colour,
// the alpha reference) as plain uniforms of each program, the rest (the
// material, the lights, fog distances, the viewport) in one uniform block.
// A draw that changes a few numbers then costs the renderer what a plain
// OpenGL program's draw costs, not a copy of the lights.
//
// Conventions carried over from the original device: row-vector matrices,
// clip z 0..w, screen y down, pixel centres on whole coordinates, flat
// shading from a triangle's first vertex, colours read as B, G, R, A bytes.
// Lighting follows the original fixed pipeline: camera-space lights with a
// local viewer, range cut-off, 1/(a0 + a1 d + a2 d^2) attenuation, spot
// cones with falloff, colour sources, specular added after the texture
// stages, linear vertex fog on camera-space depth.

#include <array>
#include <cstdint>
#include <string>

#include "platform/device_3d.h"
#include "platform/vertex_shader.h"

namespace platform {

struct ProgramKey {
  std::array<uint32_t, 12> words{};
  bool operator==(const ProgramKey& o) const { return words == o.words; }
};
struct ProgramKeyHash {
  size_t operator()(const ProgramKey& k) const {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t w : k.words) h = (h ^ w) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};

// The key of a draw; `triangles` tells whether the primitive is made of
// triangles (only they are wrapped).
ProgramKey MakeProgramKey(const PipelineState& state, const VertexLayout& layout, bool triangles);

// The key of a draw through the vertex shader `handle`: only what the
// texture stages and the fragment need.
ProgramKey MakeShaderProgramKey(const PipelineState& state, uint32_t handle);

struct ProgramSources {
  std::string vertex;
  std::string geometry;  // empty without cylindrical wrapping
  std::string fragment;
};
ProgramSources GenerateProgram(const ProgramKey& key);
// The translated vertex shader with the texture stages of the key.
ProgramSources GenerateShaderProgram(const ProgramKey& key, const vs::Program& shader);

// The declaration of the uniform block "FixedPipeline" in GLSL, for other
// programs that read it.
const char* FixedPipelineBlockGlsl();

// Attribute locations the programs read.
inline constexpr uint32_t kAttribPosition = 0, kAttribNormal = 1, kAttribDiffuse = 2,
                          kAttribSpecular = 3, kAttribTex0 = 4, kAttribTex1 = 5;

// std140 layout of the uniform block "FixedPipeline".
struct FixedPipelineUniforms {
  float materialDiffuse[4], materialAmbient[4], materialSpecular[4], materialEmissive[4];
  float ambient[4];
  float fog[4];        // start, end, 1 / (end - start), unused
  float viewport[4];   // width, height of the viewport; width, height of the target
  float misc[4];       // unused, material power
  float lightDiffuse[kMaxLights][4];
  float lightSpecular[kMaxLights][4];
  float lightAmbient[kMaxLights][4];
  float lightPosition[kMaxLights][4];   // camera space, range in w
  float lightDirection[kMaxLights][4];  // camera space, unit; falloff in w
  float lightCone[kMaxLights][4];       // attenuation 0, 1, 2; cos(theta / 2)
  float lightOuter[kMaxLights][4];      // cos(phi / 2)
};

// The plain uniforms of every program, by their GLSL names: matrices as
// glUniformMatrix4fv takes them untransposed.
struct FixedPipelineDrawUniforms {
  float worldView[16];            // "worldView"
  float worldViewProjection[16];  // "worldViewProjection"
  float normalMatrix[16];         // "normalMatrix": inverse transpose of worldView, 3x3 used
  float textureFactor[4];         // "textureFactor"
  float fogColour[4];             // "fogColour"
  float alphaReference;           // "alphaReference", 0..255
};

// Fills the block and the plain uniforms from the state and the viewport.
void FillUniforms(const PipelineState& state, const Viewport& viewport, uint32_t targetWidth,
                  uint32_t targetHeight, FixedPipelineUniforms* out,
                  FixedPipelineDrawUniforms* draw);

}  // namespace platform
