/*
 * Builds the text of a GLSL 3.30 vertex shader from a validated program, with string work alone
 * and no GL calls. The constants set by def are collected first, because every later read has to
 * know whether a register is inlined or comes from the uniform block. The body then gives each
 * instruction its own block, in which one step computes a vec4 t and the next copies its masked
 * components to the destination. Register numbers are used as array indices unchecked, so the
 * program must have passed validation.
 */
#include "platform/vertex_shader_glsl.h"

#include <cstdio>
#include <cstring>

#include "platform/fixed_pipeline_glsl.h"

namespace platform {
namespace {

using vs::Instruction;
using vs::Source;

std::string Num(int i) { return std::to_string(i); }

// A float as its exact bits, so that every value (infinities included)
// reaches the program unchanged.
std::string Literal(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  char text[40];
  // 1.0 becomes uintBitsToFloat(0x3F800000u); a decimal literal could round, and GLSL has none for
  // infinity or NaN.
  std::snprintf(text, sizeof text, "uintBitsToFloat(0x%08Xu)", bits);
  return text;
}

const char kLetters[] = "xyzw";

// 0xB gives "xyw". An empty mask would leave a bare dot in the generated text, so at least one bit
// must be set.
std::string Mask(uint8_t mask) {
  std::string s;
  for (int k = 0; k < 4; ++k) {
    if (mask & (1u << k)) s += kLetters[k];
  }
  return s;
}

class Translator {
 public:
  explicit Translator(const vs::Program& p) : program_(p) {
    // This pass runs before any instruction is translated, so a def holds for the whole shader,
    // and the last of several for one register wins.
    for (const Instruction& in : p.code) {
      if (in.opcode == vs::op::kDef) {
        defined_[in.dst.index] = true;
        std::memcpy(values_[in.dst.index], in.value, sizeof in.value);
      }
    }
  }

  // The offset selects the row of a matrix operand. A relative constant is settled first because
  // its register is known only at run time, and its index may lie past the end of defined_: c[a0.x
  // + 95] with row 3 gives 98.
  std::string Register(const Source& s, int offset) const {
    const int index = s.index + offset;
    switch (s.type) {
      case vs::reg::kTemp: return "r" + Num(index);
      case vs::reg::kInput: return "v" + Num(index);
      default:
        if (s.relative) return "cr(a0 + " + Num(index) + ")";
        if (defined_[index]) return "d" + Num(index);
        return "c[" + Num(index) + "]";
    }
  }

  std::string Read(const Source& s, int offset = 0) const {
    std::string r = Register(s, offset);
    // 0xE4 is the identity swizzle and needs no suffix. 0xC9 holds 1, 2, 0, 3 from the low bits up
    // and gives ".yzxw".
    if (s.swizzle != 0xE4) {
      r += ".";
      for (int k = 0; k < 4; ++k) r += kLetters[(s.swizzle >> (2 * k)) & 3];
    }
    // The parentheses keep a negated operand from joining a preceding minus into "--".
    return s.negate ? "(-" + r + ")" : r;
  }

  // The instruction's value as a vec4 named t.
  std::string Value(const Instruction& in) const {
    const std::string a = in.sourceCount > 0 ? Read(in.src[0]) : "";
    const std::string b = in.sourceCount > 1 ? Read(in.src[1]) : "";
    const std::string c = in.sourceCount > 2 ? Read(in.src[2]) : "";
    using namespace vs::op;
    switch (in.opcode) {
      case kMov: return "vec4 t = " + a + ";";
      case kAdd: return "vec4 t = " + a + " + " + b + ";";
      case kSub: return "vec4 t = " + a + " - " + b + ";";
      case kMul: return "vec4 t = " + a + " * " + b + ";";
      case kMad: return "vec4 t = " + a + " * " + b + " + " + c + ";";
      // mix with a boolean vector selects without blending: a where the test holds, otherwise b. A
      // NaN in either operand makes the test false and so gives b.
      case kMin: return "vec4 a = " + a + ", b = " + b + "; vec4 t = mix(b, a, lessThan(a, b));";
      case kMax:
        return "vec4 a = " + a + ", b = " + b + "; vec4 t = mix(b, a, greaterThanEqual(a, b));";
      case kSlt: return "vec4 t = vec4(lessThan(" + a + ", " + b + "));";
      case kSge: return "vec4 t = vec4(greaterThanEqual(" + a + ", " + b + "));";
      case kDp3: return "vec4 t = vec4(dot((" + a + ").xyz, (" + b + ").xyz));";
      case kDp4: return "vec4 t = vec4(dot(" + a + ", " + b + "));";
      case kRcp:
        // GLSL leaves division by zero undefined, so zero is tested explicitly; -0.0 compares
        // equal to it and gives +infinity too.
        return "float w = (" + a + ").w; vec4 t = vec4(w == 1.0 ? 1.0 : (w == 0.0 ? INF : 1.0 / w));";
      case kRsq:
        return "float w = abs((" + a + ").w); vec4 t = vec4(w == 1.0 ? 1.0 : (w == 0.0 ? INF : "
               "inversesqrt(w)));";
      case kExp: return "vec4 t = vec4(exp2((" + a + ").w));";
      case kLog:
        return "float w = abs((" + a + ").w); vec4 t = vec4(w == 0.0 ? -MAXF : log2(w));";
      case kExpp:
        // For w = 2.5 this gives (4, 0.5, 5.657, 1).
        return "float w = (" + a + ").w, f = floor(w); vec4 t = vec4(exp2(f), w - f, exp2(w), 1.0);";
      case kLogp: return "vec4 t = logp((" + a + ").w);";
      case kLit: return "vec4 t = lit(" + a + ");";
      case kDst:
        return "vec4 a = " + a + ", b = " + b + "; vec4 t = vec4(1.0, a.y * b.y, a.z, b.w);";
      case kFrc: return "vec4 a = " + a + "; vec4 t = a - floor(a);";
      default: break;
    }
    // Matrix macros: one dot product a row.
    int rows = 4, width = 4;
    switch (in.opcode) {
      case kM4x3: rows = 3; break;
      case kM3x4: width = 3; break;
      case kM3x3: rows = 3; width = 3; break;
      case kM3x2: rows = 2; width = 3; break;
      default: break;
    }
    std::string t = "vec4 t = vec4(0.0);";
    // Row k reads the register k after the matrix operand, so m3x2 with c27 uses c27 and c28.
    // Components without a row stay 0.
    for (int k = 0; k < rows; ++k) {
      t += std::string(" t.") + kLetters[k] + " = dot(";
      t += width == 4 ? "(" + a + "), " + Read(in.src[1], k)
                      : "(" + a + ").xyz, (" + Read(in.src[1], k) + ").xyz";
      t += ");";
    }
    return t;
  }

  // Copying from t after the whole value is computed lets a destination also be a source, as in
  // m4x4 r0, r0, c0.
  std::string Store(const Instruction& in) const {
    const std::string m = Mask(in.dst.mask);
    switch (in.dst.type) {
      case vs::reg::kTemp: return "r" + Num(in.dst.index) + "." + m + " = t." + m + ";";
      case vs::reg::kAddress: return "a0 = address(t.x);";
      case vs::reg::kRastOut:
        if (in.dst.index == vs::kOutPosition) return "oPos." + m + " = t." + m + ";";
        // oFog and oPts are single floats here, so a write whose mask lacks x has no effect.
        if ((in.dst.mask & 1) == 0) return "";
        return (in.dst.index == vs::kOutFog ? "oFog" : "oPts") + std::string(" = t.x;");
      case vs::reg::kAttrOut: return "oD" + Num(in.dst.index) + "." + m + " = t." + m + ";";
      default: return "oT" + Num(in.dst.index) + "." + m + " = t." + m + ";";
    }
  }

  std::string Text(bool flat, bool feedback) const {
    const std::string q = flat ? "flat " : "";
    std::string s = "#version 330 core\n";
    s += FixedPipelineBlockGlsl();
    s += "layout(std140) uniform VertexShaderConstants {\n  vec4 c[" + Num(kShaderConstants) +
         "];\n};\n";
    for (uint32_t i = 0; i < vs::kInputRegisters; ++i) {
      // The location equals the register number, so vertex arrays can be set up by register
      // without asking the program.
      if (program_.inputsRead & (1u << i)) {
        s += "layout(location = " + Num(static_cast<int>(i)) + ") in vec4 v" +
             Num(static_cast<int>(i)) + ";\n";
      }
    }
    s += q + "out vec4 vDiffuse;\n" + q + "out vec4 vSpecular;\n";
    s += "out float vFog;\nout vec2 vTex0;\nout vec2 vTex1;\nout vec2 vTex2;\nout vec2 vTex3;\n";
    if (feedback) {
      s += "out vec4 xfPos, xfD0, xfD1, xfT0, xfT1, xfT2, xfT3, xfT4, xfT5, xfT6, xfT7, xfMisc;\n";
    }
    s += "const float INF = uintBitsToFloat(0x7F800000u);\n"
         "const float MAXF = uintBitsToFloat(0x7F7FFFFFu);\n";
    for (uint32_t i = 0; i < vs::kConstRegisters; ++i) {
      if (!defined_[i]) continue;
      s += "const vec4 d" + Num(static_cast<int>(i)) + " = vec4(" + Literal(values_[i][0]) + ", " +
           Literal(values_[i][1]) + ", " + Literal(values_[i][2]) + ", " + Literal(values_[i][3]) +
           ");\n";
    }
    // Relative reads: constants the shader defines first, then the
    // device's, and zeros outside them.
    s += "vec4 cr(int i) {\n";
    for (uint32_t i = 0; i < vs::kConstRegisters; ++i) {
      if (defined_[i]) s += "  if (i == " + Num(static_cast<int>(i)) + ") return d" + Num(static_cast<int>(i)) + ";\n";
    }
    // The clamp repeats the range test so that the index stays within the array even where a
    // driver evaluates both sides of the choice.
    s += "  return (i >= 0 && i < " + Num(kShaderConstants) + ") ? c[clamp(i, 0, " +
         Num(kShaderConstants - 1) + ")] : vec4(0.0);\n}\n";
    // Converting NaN or a huge float to int is undefined in GLSL. The limits lie far outside the
    // constants, so clamped addresses still read zeros, and adding an offset cannot overflow. -0.5
    // gives -1.
    s += "int address(float f) {\n"
         "  return isnan(f) ? 0 : int(clamp(floor(f), -65536.0, 65536.0));\n}\n";
    // For 10 the bits are 0x41200000: exponent 130 - 127 = 3, mantissa 1.25, log2 about 3.32. Zero
    // and infinity return early because their exponent bits are not real exponents.
    s += "vec4 logp(float w) {\n"
         "  float m = abs(w);\n"
         "  if (m == 0.0) return vec4(-MAXF, 1.0, -MAXF, 1.0);\n"
         "  if (isinf(m)) return vec4(MAXF, 1.0, MAXF, 1.0);\n"
         "  uint bits = floatBitsToUint(m);\n"
         "  return vec4(float(int(bits >> 23) - 127), uintBitsToFloat((bits & 0x7FFFFFu) | "
         "0x3F800000u), log2(m), 1.0);\n}\n";
    // pow is undefined for a negative base, so it runs only when a.y is positive; a.x at or below
    // zero leaves (1, 0, 0, 1).
    s += "vec4 lit(vec4 a) {\n"
         "  vec4 t = vec4(1.0, 0.0, 0.0, 1.0);\n"
         "  float p = clamp(a.w, -127.9961, 127.9961);\n"
         "  if (a.x > 0.0) {\n    t.y = a.x;\n    if (a.y > 0.0) t.z = pow(a.y, p);\n  }\n"
         "  return t;\n}\n";
    s += "void main() {\n";
    for (uint32_t i = 0; i < vs::kTempRegisters; ++i) {
      s += "  vec4 r" + Num(static_cast<int>(i)) + " = vec4(0.0);\n";
    }
    // The outputs are locals so that masked writes can build them up before the final clamping.
    // Their starting values match the defaults in vs::Outputs.
    s += "  int a0 = 0;\n"
         "  vec4 oPos = vec4(0.0), oD0 = vec4(1.0), oD1 = vec4(0.0);\n"
         "  vec4 oT0 = vec4(0.0), oT1 = vec4(0.0), oT2 = vec4(0.0), oT3 = vec4(0.0);\n"
         "  vec4 oT4 = vec4(0.0), oT5 = vec4(0.0), oT6 = vec4(0.0), oT7 = vec4(0.0);\n"
         "  float oFog = 1.0, oPts = 1.0;\n";
    for (const Instruction& in : program_.code) {
      if (in.opcode == vs::op::kDef || in.opcode == vs::op::kNop) continue;
      // The braces give each instruction its own t, a, b and w, which would otherwise be declared
      // twice.
      s += "  { " + Value(in) + " " + Store(in) + " }\n";
    }
    // The original device's clip position: screen y runs down, clip z runs
    // 0..w, and pixel centres sit half a pixel further on than OpenGL's.
    s += "  gl_Position = vec4(oPos.x + oPos.w / viewport.x, -oPos.y + oPos.w / viewport.y,\n"
         "                     2.0 * oPos.z - oPos.w, oPos.w);\n"
         "  vDiffuse = clamp(oD0, 0.0, 1.0);\n"
         "  vSpecular = clamp(oD1, 0.0, 1.0);\n"
         "  vFog = clamp(oFog, 0.0, 1.0);\n"
         "  vTex0 = oT0.xy; vTex1 = oT1.xy; vTex2 = oT2.xy; vTex3 = oT3.xy;\n";
    if (feedback) {
      // These copies carry the registers as the shader left them, without the clamping or the
      // position change above.
      s += "  xfPos = oPos; xfD0 = oD0; xfD1 = oD1; xfT0 = oT0; xfT1 = oT1; xfT2 = oT2;\n"
           "  xfT3 = oT3; xfT4 = oT4; xfT5 = oT5; xfT6 = oT6; xfT7 = oT7;\n"
           "  xfMisc = vec4(oFog, oPts, 0.0, 0.0);\n";
    }
    s += "}\n";
    return s;
  }

 private:
  // Held by reference, so the program must outlive the translator; TranslateShader uses it within
  // a single expression.
  const vs::Program& program_;
  bool defined_[vs::kConstRegisters] = {};
  float values_[vs::kConstRegisters][4] = {};
};

}  // namespace

std::string TranslateShader(const vs::Program& program, bool flat, bool feedback) {
  return Translator(program).Text(flat, feedback);
}

}  // namespace platform
