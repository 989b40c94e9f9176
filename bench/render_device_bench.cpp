// The cost of the Direct3D-shaped layer: 10,000 small batches (two
// triangles each from one vertex buffer, with the blend, the texture factor
// and the world transform changing from batch to batch) drawn through the
// OpenGL display device, and the same batches drawn with plain OpenGL calls
// (one hand-written program, uniforms and blend set directly) in the same
// run on the same context. Prints the ratio of the fastest runs at the end
// (1.0: no cost; aim: at most 1.2). Runs on whatever OpenGL SDL gives:
// Mesa's software renderer headless (SDL_VIDEODRIVER=offscreen).

#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/device_3d.h"
#include "platform/display_gl.h"
#include "platform/gl_function_table.h"
#include "ratio_reporter.h"

namespace {

using namespace platform;

constexpr int kBatches = 10000;
constexpr int kQuads = 64;  // distinct quads in the vertex buffer
constexpr int kSize = 256;

#define Q7_BENCH_GL(X)                                                                           \
  X(glCreateShader) X(glShaderSource) X(glCompileShader) X(glCreateProgram) X(glAttachShader)    \
  X(glLinkProgram) X(glUseProgram) X(glGetUniformLocation) X(glUniform4f) X(glUniformMatrix4fv)  \
  X(glGenBuffers) X(glBindBuffer) X(glBufferData) X(glGenVertexArrays) X(glBindVertexArray)      \
  X(glVertexAttribPointer) X(glEnableVertexAttribArray) X(glDrawArrays) X(glEnable) X(glDisable) \
  X(glBlendFunc) X(glFinish) X(glViewport)

Q7_GL_FUNCTION_TABLE(Gl, Q7_BENCH_GL)

struct Vertex {
  float x, y, z;
};

struct World {
  SDL_Window* window = nullptr;
  Display* display = nullptr;
  DisplayDevice* device = nullptr;
  DisplayVertexBuffer* buffer = nullptr;
  Gl gl;
  GLuint program = 0, vao = 0, vbo = 0;
  GLint colourAt = -1, worldAt = -1;
  std::vector<Vertex> vertices;
  bool ready = false;
};

World& TheWorld() {
  static World w;
  return w;
}

bool Setup() {
  World& w = TheWorld();
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  w.window = SDL_CreateWindow("bench", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  w.display = CreateGlDisplay();
  if (w.window == nullptr || w.display == nullptr) return false;
  PresentParameters p;
  p.backBufferWidth = p.backBufferHeight = kSize;
  p.backBufferFormat = kFmtX8R8G8B8;
  p.windowed = true;
  p.enableAutoDepthStencil = true;
  p.autoDepthStencilFormat = kFmtD24S8;
  p.deviceWindow = w.window;
  if (w.display->createDevice(0, kDeviceHal, w.window, 0x80, p, &w.device) != kDisplayOk) {
    return false;
  }
  // Small quads in clip space, as two triangles each.
  for (int q = 0; q < kQuads; ++q) {
    const float x = -1.0f + 2.0f * static_cast<float>(q % 8) / 8, y = -1.0f + 2.0f * (q / 8) / 8.0f;
    const float s = 0.2f;
    const Vertex quad[6] = {{x, y + s, 0.5f}, {x + s, y + s, 0.5f}, {x, y, 0.5f},
                            {x, y, 0.5f},     {x + s, y + s, 0.5f}, {x + s, y, 0.5f}};
    w.vertices.insert(w.vertices.end(), quad, quad + 6);
  }
  const uint32_t bytes = static_cast<uint32_t>(w.vertices.size() * sizeof(Vertex));
  if (w.device->createVertexBuffer(bytes, kUsageWriteOnly, fvf::kXyz, kPoolManaged, &w.buffer) !=
      kDisplayOk) {
    return false;
  }
  uint8_t* data = nullptr;
  w.buffer->lock(0, 0, &data, 0);
  std::memcpy(data, w.vertices.data(), bytes);
  w.buffer->unlock();

  // The plain path: one program doing what the batches need.
  Gl& gl = w.gl;
  if (!gl.load()) return false;
  const char* vs =
      "#version 330 core\nlayout(location = 0) in vec3 p;\nuniform mat4 world;\n"
      "void main() { gl_Position = world * vec4(p, 1.0); }\n";
  const char* fs =
      "#version 330 core\nuniform vec4 colour;\nout vec4 o;\nvoid main() { o = colour; }\n";
  const GLuint v = gl.glCreateShader(GL_VERTEX_SHADER), f = gl.glCreateShader(GL_FRAGMENT_SHADER);
  gl.glShaderSource(v, 1, &vs, nullptr);
  gl.glShaderSource(f, 1, &fs, nullptr);
  gl.glCompileShader(v);
  gl.glCompileShader(f);
  w.program = gl.glCreateProgram();
  gl.glAttachShader(w.program, v);
  gl.glAttachShader(w.program, f);
  gl.glLinkProgram(w.program);
  w.colourAt = gl.glGetUniformLocation(w.program, "colour");
  w.worldAt = gl.glGetUniformLocation(w.program, "world");
  gl.glGenVertexArrays(1, &w.vao);
  gl.glGenBuffers(1, &w.vbo);
  gl.glBindVertexArray(w.vao);
  gl.glBindBuffer(GL_ARRAY_BUFFER, w.vbo);
  gl.glBufferData(GL_ARRAY_BUFFER, bytes, w.vertices.data(), GL_STATIC_DRAW);
  gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
  gl.glEnableVertexAttribArray(0);
  w.ready = true;
  return true;
}

Matrix Translation(int i) {
  Matrix m;
  m.m[3][0] = static_cast<float>(i % 3) * 0.01f;
  m.m[3][1] = static_cast<float>(i % 5) * 0.01f;
  return m;
}

// One frame of the batches through the device.
void DeviceFrame(World& w) {
  DisplayDevice* d = w.device;
  d->clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
  d->beginScene();
  d->setRenderState(rs::kLighting, 0);
  d->setRenderState(rs::kZEnable, 0);
  d->setRenderState(rs::kCullMode, kCullNone);
  d->setTextureStageState(0, tss::kColorOp, kTopSelectArg1);
  d->setTextureStageState(0, tss::kColorArg1, kTaTFactor);
  d->setTextureStageState(0, tss::kAlphaOp, kTopSelectArg1);
  d->setTextureStageState(0, tss::kAlphaArg1, kTaTFactor);
  d->setRenderState(rs::kSrcBlend, blend::kSrcAlpha);
  d->setRenderState(rs::kDestBlend, blend::kInvSrcAlpha);
  d->setVertexShader(fvf::kXyz);
  d->setStreamSource(0, w.buffer, sizeof(Vertex));
  for (int i = 0; i < kBatches; ++i) {
    d->setRenderState(rs::kAlphaBlendEnable, i & 1);
    d->setRenderState(rs::kTextureFactor, 0x80000000u | static_cast<uint32_t>(i * 2654435761u >> 8));
    d->setTransform(kTransformWorld, Translation(i));
    d->drawPrimitive(kTriangleList, static_cast<uint32_t>(i % kQuads) * 6, 2);
  }
  d->endScene();
  w.gl.glFinish();
}

// The same frame in plain OpenGL.
void PlainFrame(World& w) {
  Gl& gl = w.gl;
  // The device's clear of the same target, so that both runs clear alike.
  w.device->clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
  gl.glUseProgram(w.program);
  gl.glBindVertexArray(w.vao);
  gl.glDisable(GL_DEPTH_TEST);
  gl.glDisable(GL_CULL_FACE);
  gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl.glViewport(0, 0, kSize, kSize);
  for (int i = 0; i < kBatches; ++i) {
    (i & 1) ? gl.glEnable(GL_BLEND) : gl.glDisable(GL_BLEND);
    const uint32_t c = 0x80000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    gl.glUniform4f(w.colourAt, static_cast<float>((c >> 16) & 0xFF) / 255.0f,
                   static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                   static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>(c >> 24) / 255.0f);
    const Matrix m = Translation(i);
    gl.glUniformMatrix4fv(w.worldAt, 1, GL_FALSE, &m.m[0][0]);
    gl.glDrawArrays(GL_TRIANGLES, (i % kQuads) * 6, 6);
  }
  gl.glFinish();
}

// A frame of each, untimed: the renderer compiles its programs and the
// variants of them each state needs at their first draws, which is no
// cost of a batch. Timed, that first frame of up to seconds on a busy
// machine is longer than the benchmark's least running time, and the
// benchmark then takes it as the only one.
void WarmUp() {
  World& w = TheWorld();
  if (!w.ready) return;
  auto time = [&w](void (*frame)(World&)) {
    const auto start = std::chrono::steady_clock::now();
    frame(w);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  const double device = time(DeviceFrame), plain = time(PlainFrame);
  std::printf("first frames, untimed (programs compiled): device %.0f ms, plain OpenGL %.0f ms\n",
              device, plain);
}

void ThroughDevice(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  for (auto _ : state) DeviceFrame(w);
  state.SetItemsProcessed(state.iterations() * kBatches);
}

void PlainOpenGl(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  for (auto _ : state) PlainFrame(w);
  state.SetItemsProcessed(state.iterations() * kBatches);
}

}  // namespace

int main(int argc, char** argv) {
  if (!Setup()) std::fprintf(stderr, "render_device_bench: no OpenGL context: %s\n", SDL_GetError());
  WarmUp();
  // The fastest of ten short runs each, the runs of both sides in a
  // shuffled order.
  bench::FastestOfShuffled(benchmark::RegisterBenchmark("batches/device", ThroughDevice)
                               ->Unit(benchmark::kMillisecond)
                               ->MinTime(0.2));
  bench::FastestOfShuffled(benchmark::RegisterBenchmark("batches/plain_gl", PlainOpenGl)
                               ->Unit(benchmark::kMillisecond)
                               ->MinTime(0.2));
  bench::InitializeShuffled(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto r = reporter.ratio("batches/device", "batches/plain_gl")) {
    std::printf("\n%d batches: the device takes %.2fx the time of plain OpenGL\n", kBatches, *r);
    reporter.row("display device, " + std::to_string(kBatches) + " batches", "batches/device",
                 "batches/plain_gl", "plain OpenGL", "at most 1.2");
  }
  benchmark::Shutdown();
  World& w = TheWorld();
  if (w.buffer) w.buffer->release();
  if (w.device) w.device->release();
  if (w.display) w.display->release();
  return 0;
}
