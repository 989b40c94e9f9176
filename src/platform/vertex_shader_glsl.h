#pragma once
// A validated version 1.x vertex shader as a GLSL 3.30 vertex program with
// the interpreter's semantics (vertex_shader.h). Its input v<n> is the
// attribute at location n; the constants are the uniform block
// "VertexShaderConstants" (vec4 c[kShaderConstants], std140); registers
// are vec4 locals starting at zero. What it hands on is what the fixed
// pipeline's vertex part hands to the texture stages (fixed_pipeline_glsl.h):
// oD0 and oD1 clamped to 0..1, oFog clamped as the fog factor, oT0-oT3 as
// the stages' coordinates, and oPos as the original device's clip position
// turned into OpenGL's (y down, z 0..w, pixel centres), for which it reads
// the viewport of the fixed pipeline's block.

#include <cstdint>
#include <string>

#include "platform/display_3d.h"
#include "platform/vertex_shader.h"

namespace platform {

// `flat` gives the colours flat shading. With `feedback`, the raw output
// registers are also written to xfPos, xfD0, xfD1, xfT0-xfT7 and xfMisc
// (oFog, oPts) for transform feedback.
std::string TranslateShader(const vs::Program& program, bool flat, bool feedback);

}  // namespace platform
