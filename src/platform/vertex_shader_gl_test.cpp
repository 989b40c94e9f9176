// Translated vertex shaders on a real OpenGL context (Mesa's software
// renderer through SDL's offscreen driver) against the CPU interpreter:
// every instruction, run on random vertices with transform feedback, gives
// the interpreter's output registers. The tests skip, saying why, where no
// context can be made.

#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/display_gl.h"
#include "platform/fixed_pipeline_glsl.h"
#include "platform/gl_function_table.h"
#include "platform/gl_test_support.h"
#include "platform/vertex_shader.h"
#include "platform/vertex_shader_glsl.h"

namespace platform {
namespace {

// Each X entry names one GL entry point, and the table built from the list supplies it as a member
// of the same name. Compile and Compare make their GL calls through gl_, so a new call there needs
// its function added here first.
#define Q7_FEEDBACK_FUNCTIONS(X)                                                                  \
  X(glCreateShader) X(glShaderSource) X(glCompileShader) X(glGetShaderiv) X(glGetShaderInfoLog)   \
  X(glDeleteShader) X(glCreateProgram) X(glAttachShader) X(glTransformFeedbackVaryings)         \
  X(glLinkProgram) X(glGetProgramiv) X(glGetProgramInfoLog) X(glDeleteProgram) X(glUseProgram)  \
  X(glGenBuffers) X(glDeleteBuffers) X(glBindBuffer) X(glBufferData) X(glBindBufferBase)        \
  X(glGetUniformBlockIndex) X(glUniformBlockBinding) X(glGenVertexArrays)                      \
  X(glBindVertexArray) X(glDeleteVertexArrays) X(glVertexAttribPointer)                        \
  X(glEnableVertexAttribArray) X(glBeginTransformFeedback) X(glEndTransformFeedback)            \
  X(glDrawArrays) X(glEnable) X(glDisable) X(glGetBufferSubData) X(glGetError)

Q7_GL_FUNCTION_TABLE(FeedbackFunctions, Q7_FEEDBACK_FUNCTIONS)

constexpr int kVertices = 1000;
// The order is fixed in three places: the names in Compare, the want array beside them and this
// count. xfMisc must stay last because it is compared apart from the others. One captured vertex
// is 12 x 4 = 48 floats.
constexpr int kCaptured = 12;  // xfPos, xfD0, xfD1, xfT0-xfT7, xfMisc

// The classic 15-bit generator, so that the inputs are the same everywhere.
struct Random {
  uint32_t state = 12345;
  // Unsigned arithmetic wraps, so the sequence is the same on every platform. From the seed 12345
  // the state becomes 2644521496, whose bits 16-30 are 7584; in the range -2..2 that gives about
  // -1.074. Dividing by 32767 lets both ends of the range occur.
  float Next(float lo, float hi) {
    state = state * 214013u + 2531011u;
    return lo + (hi - lo) * static_cast<float>((state >> 16) & 0x7FFF) / 32767.0f;
  }
};

// Relative to the value, or to 1 for values below it.
testing::AssertionResult Close(float got, float want, float tolerance) {
  // Equality is tested first because two equal infinities differ by NaN, which no tolerance
  // accepts. Two NaNs count as a match.
  if (got == want || (std::isnan(got) && std::isnan(want))) return testing::AssertionSuccess();
  // An infinite expected value must not get here: its tolerance would be infinite too and would
  // accept any finite result. With 1e-5, an expected 200 allows 0.002 and an expected 0.01 allows
  // 0.00001.
  if (std::isfinite(want) && std::fabs(got - want) <= tolerance * std::max(1.0f, std::fabs(want))) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << got << ", expected " << want;
}

// Holds a hidden window, a device whose context the raw GL calls share, and one set of random
// vertices and constants that both the GPU and the interpreter read. A test may overwrite inputs_
// and constants_ before it calls Compare.
class ShaderFeedbackTest : public testing::Test {
 protected:
  // A missing video driver, window or context skips the test, while a missing display object or GL
  // function fails it. The skip macro returns from here and the test body is not run, but TearDown
  // still is.
  void SetUp() override {
    if (const std::string why = gltest::StartOffscreenVideo(); !why.empty()) {
      gltest::NoContext(why);
      GTEST_SKIP() << why;
    }
    window_ = SDL_CreateWindow("vs", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window_) {
      gltest::NoContext("no OpenGL window");
      GTEST_SKIP() << "no OpenGL window: " << SDL_GetError();
    }
    display_ = CreateGlDisplay();
    ASSERT_NE(display_, nullptr);
    PresentParameters p;
    p.backBufferWidth = p.backBufferHeight = 16;
    p.backBufferFormat = kFmtA8R8G8B8;
    p.backBufferCount = 1;
    p.windowed = true;
    p.deviceWindow = window_;
    if (display_->createDevice(0, kDeviceHal, window_, 0x80, p, &device_) != kDisplayOk) {
      gltest::NoContext("no OpenGL 3.3 core context");
      GTEST_SKIP() << "no OpenGL 3.3 core context: " << SDL_GetError();
    }
    // Loading waits until the device has been created, since only then is a context known to
    // exist.
    ASSERT_TRUE(gl_.load());
    // Random inputs in -2..2, with exact zeros and ones in every tenth
    // vertex so that rcp, rsq, log and logp meet them; v15.x names
    // constants from before the first to past the last.
    Random random;
    inputs_.resize(kVertices);
    for (int i = 0; i < kVertices; ++i) {
      for (int r = 0; r < 16; ++r) {
        for (int k = 0; k < 4; ++k) inputs_[i].v[r][k] = random.Next(-2, 2);
      }
      if (i % 10 == 0) {
        // Vertices 0, 20, 40 and so on get w = 0, and 10, 30, 50 get w = 1, which makes 50 of
        // each. The random w is drawn first and then replaced, so the generator's sequence does
        // not depend on this step. v15 is left out.
        for (int r = 0; r < 15; ++r) inputs_[i].v[r][3] = (i / 10) % 2 == 0 ? 0.0f : 1.0f;
      }
      // As an address this floors to -8 or more, so c[a0.x + 10] starts at c2 while plain c[a0.x]
      // also meets negative indices.
      inputs_[i].v[15][0] = random.Next(-8, 140);
    }
    for (auto& c : constants_) {
      for (float& f : c) f = random.Next(-2, 2);
    }
  }
  // SetUp may have stopped at any step, hence the null tests. The window goes last because the
  // device was created on it.
  void TearDown() override {
    if (device_) device_->release();
    if (display_) display_->release();
    if (window_) SDL_DestroyWindow(window_);
  }

  // A compile error is reported with the log and the full source but does not stop the caller. The
  // shader is returned all the same, and Compare then leaves at its link check.
  GLuint Compile(GLenum kind, const std::string& source) {
    const GLuint shader = gl_.glCreateShader(kind);
    const char* text = source.c_str();
    gl_.glShaderSource(shader, 1, &text, nullptr);
    gl_.glCompileShader(shader);
    GLint ok = 0;
    gl_.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[2048] = {};
      gl_.glGetShaderInfoLog(shader, sizeof log, nullptr, log);
      ADD_FAILURE() << log << "\n" << source;
    }
    return shader;
  }

  // Runs the program on every input vertex on the GPU and on the CPU and
  // compares all output registers.
  // One instruction is within 1e-5; a whole shader's chains of them within
  // 1e-4.
  void Compare(const std::string& text, float tolerance = 1e-5f) {
    std::vector<uint32_t> tokens;
    std::string errors;
    ASSERT_TRUE(vs::Assemble(text.data(), text.size(), &tokens, &errors)) << text << errors;
    vs::Program program;
    ASSERT_TRUE(vs::Validate(tokens, &program, &errors)) << errors;
    const GLuint shader = Compile(GL_VERTEX_SHADER, TranslateShader(program, false, true));
    const GLuint glProgram = gl_.glCreateProgram();
    gl_.glAttachShader(glProgram, shader);
    const char* names[kCaptured] = {"xfPos", "xfD0", "xfD1", "xfT0", "xfT1", "xfT2",
                                    "xfT3",  "xfT4", "xfT5", "xfT6", "xfT7", "xfMisc"};
    // The captured names take effect at link time, so they must be set before glLinkProgram.
    // Interleaving writes the twelve vec4 outputs of a vertex side by side in the order of names,
    // which is the layout the comparison indexes.
    gl_.glTransformFeedbackVaryings(glProgram, kCaptured, names, GL_INTERLEAVED_ATTRIBS);
    gl_.glLinkProgram(glProgram);
    // The shader is still attached, so GL only marks it and frees it together with the program.
    gl_.glDeleteShader(shader);
    GLint linked = 0;
    gl_.glGetProgramiv(glProgram, GL_LINK_STATUS, &linked);
    if (!linked) {
      char log[2048] = {};
      gl_.glGetProgramInfoLog(glProgram, sizeof log, nullptr, log);
      ADD_FAILURE() << log;
      gl_.glDeleteProgram(glProgram);
      return;
    }
    gl_.glUseProgram(glProgram);
    // In order: the fixed pipeline uniforms, the shader constants, the vertices and the captured
    // outputs. They are made after the link check so that its early return has only the program to
    // delete.
    GLuint buffers[4], vao = 0;
    gl_.glGenBuffers(4, buffers);
    gl_.glGenVertexArrays(1, &vao);
    gl_.glBindVertexArray(vao);
    FixedPipelineUniforms fixed{};
    // The translated shader divides by viewport.x and viewport.y for gl_Position, so they must not
    // be zero. The captured position is taken before that adjustment and does not depend on the
    // size.
    fixed.viewport[0] = fixed.viewport[1] = fixed.viewport[2] = fixed.viewport[3] = 16;
    gl_.glBindBuffer(GL_UNIFORM_BUFFER, buffers[0]);
    gl_.glBufferData(GL_UNIFORM_BUFFER, sizeof fixed, &fixed, GL_STATIC_DRAW);
    gl_.glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffers[0]);
    gl_.glBindBuffer(GL_UNIFORM_BUFFER, buffers[1]);
    // A std140 array of vec4 has a stride of 16 bytes, the same as float[4], so the array is
    // uploaded without repacking.
    gl_.glBufferData(GL_UNIFORM_BUFFER, sizeof constants_, constants_, GL_STATIC_DRAW);
    gl_.glBindBufferBase(GL_UNIFORM_BUFFER, 1, buffers[1]);
    const GLuint fixedBlock = gl_.glGetUniformBlockIndex(glProgram, "FixedPipeline");
    // Binding a block that has no index would raise a GL error and trip the glGetError check
    // further down.
    if (fixedBlock != GL_INVALID_INDEX) gl_.glUniformBlockBinding(glProgram, fixedBlock, 0);
    const GLuint constBlock = gl_.glGetUniformBlockIndex(glProgram, "VertexShaderConstants");
    if (constBlock != GL_INVALID_INDEX) gl_.glUniformBlockBinding(glProgram, constBlock, 1);
    gl_.glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
    gl_.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(inputs_.size() * sizeof(Vertex)),
                     inputs_.data(), GL_STATIC_DRAW);
    for (GLuint r = 0; r < 16; ++r) {
      gl_.glEnableVertexAttribArray(r);
      // The pointer call records the buffer bound to GL_ARRAY_BUFFER, so the vertices must be
      // bound by now. Attribute r is register v<r> at byte r * 16, for example 240 for v15, in a
      // vertex of 256 bytes.
      gl_.glVertexAttribPointer(r, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                                reinterpret_cast<const void*>(uintptr_t{r} * 16));
    }
    const GLsizeiptr capturedBytes = GLsizeiptr{kVertices} * kCaptured * 16;
    gl_.glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffers[3]);
    gl_.glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, capturedBytes, nullptr, GL_STATIC_READ);
    gl_.glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffers[3]);
    // Only the vertex stage matters here, so rasterization is off and no fragment shader is
    // needed. Drawing points yields exactly one record for each vertex, in order, which lets
    // record i be compared with input i.
    gl_.glEnable(GL_RASTERIZER_DISCARD);
    gl_.glBeginTransformFeedback(GL_POINTS);
    gl_.glDrawArrays(GL_POINTS, 0, kVertices);
    gl_.glEndTransformFeedback();
    gl_.glDisable(GL_RASTERIZER_DISCARD);
    std::vector<float> captured(static_cast<size_t>(kVertices) * kCaptured * 4);
    // The read waits for the draw to finish, so no separate synchronisation is needed.
    gl_.glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, capturedBytes, captured.data());
    EXPECT_EQ(gl_.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    gl_.glBindVertexArray(0);
    gl_.glDeleteVertexArrays(1, &vao);
    gl_.glDeleteBuffers(4, buffers);
    gl_.glUseProgram(0);
    gl_.glDeleteProgram(glProgram);

    int failures = 0;
    // The limit is tested between vertices, so one bad vertex still reports all its mismatches, at
    // most 11 x 4 + 2 = 46.
    for (int i = 0; i < kVertices && failures < 5; ++i) {
      vs::Outputs out;
      // A fresh Outputs for each vertex gives unwritten registers their defaults, which the
      // translated shader has to reproduce.
      vs::Run(program, inputs_[i].v, constants_, kShaderConstants, &out);
      // Vertex 2, xfT0 (r = 3), component y is float 2 * 48 + 3 * 4 + 1 = 109 of the capture.
      const float* got = &captured[static_cast<size_t>(i) * kCaptured * 4];
      const float* want[kCaptured - 1] = {out.position,    out.colour[0],   out.colour[1],
                                          out.texCoord[0], out.texCoord[1], out.texCoord[2],
                                          out.texCoord[3], out.texCoord[4], out.texCoord[5],
                                          out.texCoord[6], out.texCoord[7]};
      for (int r = 0; r < kCaptured - 1; ++r) {
        for (int k = 0; k < 4; ++k) {
          const testing::AssertionResult close = Close(got[r * 4 + k], want[r][k], tolerance);
          if (!close) {
            ++failures;
            ADD_FAILURE() << text << "vertex " << i << " " << names[r] << "[" << k << "]: "
                          << close.message();
          }
        }
      }
      // xfMisc carries oFog in x and oPts in y; its z and w are constant zeros and are not
      // compared.
      const float misc[2] = {out.fog, out.pointSize};
      for (int k = 0; k < 2; ++k) {
        const testing::AssertionResult close = Close(got[(kCaptured - 1) * 4 + k], misc[k], tolerance);
        if (!close) {
          ++failures;
          ADD_FAILURE() << text << "vertex " << i << " oFog/oPts: " << close.message();
        }
      }
    }
  }

  // Sixteen registers of four floats with no padding, so one layout serves both as the GL vertex
  // buffer and as the interpreter's input array.
  struct Vertex {
    float v[16][4];
  };
  FeedbackFunctions gl_;
  SDL_Window* window_ = nullptr;
  Display* display_ = nullptr;
  DisplayDevice* device_ = nullptr;
  std::vector<Vertex> inputs_;
  float constants_[kShaderConstants][4];
};

TEST_F(ShaderFeedbackTest, EveryInstructionMatchesTheInterpreter) {
  // Adjacent literals without a comma form one body, as in the matrix entry. Some bodies read
  // registers they never write, such as r0 and r5, to check that these start at zero. The def body
  // reads c20 both directly and relatively, so a0.x = 0 in c[a0.x + 20] must find the defined
  // value.
  const char* bodies[] = {
      "mov oT0, v1.wzyx\nmov oT1, -v2\nmov oD0, c3.y\nmov oD1.xw, v3\n",
      "add oT0, v1, -v2.yzxw\nsub oT1.xyz, v3, c7\n",
      "mul oT0, v1, c4\nmad oT1, v2, -v3.x, v4\nmad oT2.yw, c9, v5, r0\n",
      "dp3 oT0, v1, v2\ndp4 oT1, v3, c5\ndp3 oT2.z, -v4.wzyx, v4\n",
      "min oT0, v1, v2\nmax oT1, v3, -c6\n",
      "slt oT0, v1, v2\nsge oT1, v3, c2.x\nslt oT2, v4, v4\nsge oT3, v4, v4\n",
      "rcp oT0, v1\nrcp oT1, v2.x\nrcp oT2.yz, -v3.w\n",
      "rsq oT0, v1\nrsq oT1, -v2.y\nrsq oT2.w, v3.w\n",
      "exp oT0, v1\nlog oT1, v2\nlog oT2, v3.z\n",
      "expp oT0, v1\nexpp oT1, -v2.x\nlogp oT2, v3\nlogp oT3, v4.z\n",
      "lit oT0, v1\nmul r0, v2, c0\nlit oT1, r0.xyzz\nlit oT2, v3.xyxw\n",
      "dst oT0, v1, v2\ndst oT1, c1, -v3\n",
      "frc oT0.xy, v1\nmul r1, v2, c8\nfrc oT1.x, r1.wzyx\n",
      "m4x4 oT0, v1, c10\nm4x3 oT1.xyz, v2, c14\nm3x4 oT2, v3, c20\n"
      "m3x3 oT3.xyz, v4, c24\nm3x2 oT4.xy, v5, c27\nm4x4 oT5, c0, v6\n",
      "mov r0, v1\nmov r1, v2\nmov r2, v3\nmov r3, v4\nm4x4 oT0, v5, r0\nm3x3 oT1.xyz, c0, r1\n",
      "mov a0.x, v15.x\nmov oT0, c[a0.x]\nmov oT1, c[a0.x + 10].wzyx\n"
      "m4x4 oT2, v1, c[a0.x + 3]\nmad oT3, -c[a0.x + 95], v2, v3\n",
      "def c20, 1.5, -2, 0.25, 8\nmov a0.x, v15.x\nmov oT0, c20\n"
      "add oT1, c[a0.x + 0], v1\nmul oT2, c[a0.x + 20], v1\n",
      "mov oFog.x, v1.y\nmov oPts.x, v2.w\nmul r4, v3, v3\nadd oT0, r4, r5\n",
  };
  for (const char* body : bodies) {
    // Validation requires a write to oPos, so each body gets one in front.
    Compare(std::string("vs.1.1\nmov oPos, v0\n") + body);
  }
}

// The sample's twelve shaders on vertices of their kind (positions and
// vectors within 1, weights adding up to 1, bone register offsets naming
// bone slots 22 + 3s) and constants of the kind the renderers load
// (matrices and vectors within 1, light blocks from c6, c10, c14 and c18
// with specular powers of 2 to 16).
TEST_F(ShaderFeedbackTest, TheSampleShadersMatchTheInterpreter) {
  const char* names[] = {"particle3d", "particle2d", "envmap", "bumpmap", "bumpmapp", "bumpmaps",
                         "bumpmapps", "skin4", "skin8", "skin4bm", "skin4bms", "caustic"};
  Random random;
  for (Vertex& v : inputs_) {
    for (int r = 0; r < 16; ++r) {
      for (int k = 0; k < 3; ++k) v.v[r][k] = random.Next(-1, 1);
      // Replaces the random w that SetUp left in every register; the weights and bone offsets
      // below then overwrite v3 to v6 whole.
      v.v[r][3] = 1;  // declared registers end in w 1
    }
    for (int k = 0; k < 4; ++k) {
      v.v[3][k] = 0.25f;                          // weights
      // Truncating 0..24.99 gives a slot s from 0 to 24, so the offsets are 22, 25 and so on up to
      // 94, stored as whole floats.
      v.v[4][k] = static_cast<float>(22 + 3 * (static_cast<int>(random.Next(0, 24.99f))));
      v.v[5][k] = static_cast<float>(22 + 3 * (static_cast<int>(random.Next(0, 24.99f))));
      v.v[6][k] = static_cast<float>(22 + 3 * (static_cast<int>(random.Next(0, 24.99f))));
    }
  }
  // The random fill has to come first, since the specular powers and the block numbers in c5
  // replace parts of it.
  for (auto& c : constants_) {
    for (float& f : c) f = random.Next(-1, 1);
  }
  for (int block : {6, 10, 14, 18}) constants_[block][3] = random.Next(2, 16);
  // The light blocks' first registers, as the renderer loads them.
  constants_[5][0] = 6;
  constants_[5][1] = 10;
  constants_[5][2] = 14;
  constants_[5][3] = 18;
  for (const char* name : names) {
    std::ifstream in(std::string(Q7_SAMPLE_SHADER_DIR) + "/" + name + ".vsh", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Adds the file's name to every failure reported inside Compare, which otherwise shows just
    // the shader text.
    SCOPED_TRACE(name);
    Compare(text.str(), 1e-4f);
  }
}

// Through the device: colour words read as B, G, R, A, short integers read
// as they are, oFog as the fog factor, and the stages after the shader.
TEST_F(ShaderFeedbackTest, DrawsThroughTheDeviceAndTheTextureStages) {
  const std::string text =
      "vs.1.1\n"
      "m4x4 oPos, v0, c0   ; c0-c3: the transposed transform\n"
      "mul r0, v2, c5      ; short integers scaled to 0..1\n"
      "mad oD0, v1, c4.y, r0\n"
      "mov oFog.x, c4.x\n";
  std::vector<uint32_t> tokens;
  std::string errors;
  ASSERT_TRUE(vs::Assemble(text.data(), text.size(), &tokens, &errors)) << errors;
  // The declared elements take 12 + 4 + 8 = 24 bytes, tightly packed in the order of the Vertex
  // fields below.
  const uint32_t declaration[] = {decl::kStream0, decl::Register(0, decl::kFloat3),
                                  decl::Register(1, decl::kColour),
                                  decl::Register(2, decl::kShort4), decl::kEnd};
  uint32_t handle = 0;
  ASSERT_EQ(device_->createVertexShader(declaration, tokens, &handle, kUsageSoftwareProcessing),
            kDisplayOk);
  EXPECT_EQ(handle & 1, 1u);
  // c0-c3 are the identity, c4 holds the fog factor 0.25 and the colour scale 0.5, and c5 turns
  // the short 127 into 127 / 254 = 0.5.
  const float constants[6][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                                 {0.25f, 0.5f, 0, 0}, {1 / 254.0f, 1 / 254.0f, 1 / 254.0f, 0}};
  ASSERT_EQ(device_->setVertexShaderConstant(0, constants, 6), kDisplayOk);
  // The factor 0.25 is the share of the shader's colour that remains: red and green become 0.5 x
  // 0.25 = 0.125, and blue becomes 1 x 0.75.
  ASSERT_EQ(device_->setRenderState(rs::kFogEnable, 1), kDisplayOk);
  ASSERT_EQ(device_->setRenderState(rs::kFogColor, 0xFF0000FF), kDisplayOk);
  ASSERT_EQ(device_->setRenderState(rs::kZEnable, 0), kDisplayOk);
  // With culling off the triangle is drawn whatever its winding.
  ASSERT_EQ(device_->setRenderState(rs::kCullMode, kCullNone), kDisplayOk);
  // 28 bytes: the 24 that the declaration reads and one float more, so the stride exceeds the
  // declared size.
  struct Vertex {
    float x, y, z;
    uint8_t bgra[4];
    int16_t s[4];
    float unread;  // vertices may carry more than the declaration reads
  };
  // Colour (red 1.0) x 0.5 + (0, 127, 0) / 254: (0.5, 0.5, 0); fogged a
  // quarter towards blue: (0.125, 0.125, 0.75).
  const Vertex v[3] = {{-1, 1, 0.5f, {0, 0, 255, 255}, {0, 127, 0, 0}, 0},
                       {3, 1, 0.5f, {0, 0, 255, 255}, {0, 127, 0, 0}, 0},
                       {-1, -3, 0.5f, {0, 0, 255, 255}, {0, 127, 0, 0}, 0}};
  ASSERT_EQ(device_->beginScene(), kDisplayOk);
  ASSERT_EQ(device_->setVertexShader(handle), kDisplayOk);
  // The three corners reach past clip space far enough for one triangle to cover the whole target,
  // so any pixel can be sampled.
  ASSERT_EQ(device_->drawPrimitiveUP(kTriangleList, 1, v, sizeof(Vertex)), kDisplayOk);
  // A stride of 16 cannot hold the 24 declared bytes, so the call has to be refused; the pixels
  // read below come from the draw before it.
  EXPECT_EQ(device_->drawPrimitiveUP(kTriangleList, 1, v, 16), kErrInvalidCall)
      << "a stride below the declaration's";
  ASSERT_EQ(device_->endScene(), kDisplayOk);
  DisplaySurface* back = nullptr;
  ASSERT_EQ(device_->getBackBuffer(0, &back), kDisplayOk);
  LockedRect lr;
  ASSERT_EQ(back->lockRect(&lr, nullptr, kLockReadOnly), kDisplayOk);
  uint32_t pixel;
  // Pixel (8, 8) of the 16 x 16 back buffer, at four bytes a pixel; rows are stepped by the pitch,
  // which may be wider than 64 bytes.
  std::memcpy(&pixel, lr.bits + 8 * lr.pitch + 8 * 4, 4);
  back->unlockRect();
  back->release();
  const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  // 0.125 x 255 is about 32 and 0.75 x 255 about 191; the margin of 2 leaves room for rounding in
  // the blend and the conversion to bytes.
  EXPECT_NEAR(r, 32, 2);
  EXPECT_NEAR(g, 32, 2);
  EXPECT_NEAR(b, 191, 2);
}

}  // namespace
}  // namespace platform
