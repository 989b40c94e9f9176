// The 3D engine's frame against plain OpenGL: the standard scene
// (render/standard_scene.h) with 200 instances of a 2,000-triangle sphere,
// drawn at 1024 x 768 by B3D_RenderFrame through the device back end, and
// the same triangles (each instance whose bounding sphere meets a camera's
// view, in both viewports) drawn in the same run on the same context by a
// minimal renderer: one vertex buffer per body, one program with a
// directional light and linear fog per vertex. Prints their frame-time ratio, and the
// engine's CPU time per frame on the recording device, where nothing is
// drawn. Runs on Mesa's software renderer headless
// (SDL_VIDEODRIVER=offscreen). The plain renderer changes OpenGL state
// behind the device's caches: a clear of the device's after its runs makes
// the device forget what it knew.

#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/frame/frame.h"
#include "b3d/textures/materials.h"
#include "b3d/scene/scene.h"
#include "devices/adapters.h"
#include "devices/render_device.h"
#include "foundation/config.h"
#include "foundation/scratch_dir.h"
#include "platform/display_gl.h"
#include "platform/display_recording.h"
#include "platform/gl_function_table.h"
#include "bench_engine.h"
#include "ratio_reporter.h"
#include "render/device_backend.h"
#include "render/render_device.h"
#include "render/render_resources.h"
#include "render/standard_scene.h"

namespace {

using namespace platform;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kInstances = 200;
constexpr int kCpuRuns = 5;
// 2 x 40 cap triangles and 2 x 40 x 24 between the rings: 2,000.
constexpr int kRings = 26;
constexpr int kSegments = 40;

#define Q7_BENCH_GL(X)                                                                          \
  X(glCreateShader) X(glShaderSource) X(glCompileShader) X(glCreateProgram) X(glAttachShader)   \
  X(glLinkProgram) X(glUseProgram) X(glGetUniformLocation) X(glUniform3f) X(glUniform4f)        \
  X(glUniform2f) X(glUniformMatrix4fv) X(glUniformMatrix3fv) X(glGenBuffers) X(glBindBuffer)    \
  X(glBufferData) X(glGenVertexArrays) X(glBindVertexArray) X(glVertexAttribPointer)            \
  X(glEnableVertexAttribArray) X(glDrawArrays) X(glEnable) X(glDisable) X(glBlendFunc)          \
  X(glFinish) X(glViewport) X(glScissor) X(glClear) X(glClearColor) X(glDepthMask)              \
  X(glDepthFunc) X(glCullFace) X(glDeleteBuffers) X(glDeleteVertexArrays) X(glDeleteProgram)    \
  X(glDeleteShader) X(glClearDepth)

Q7_GL_FUNCTION_TABLE(Gl, Q7_BENCH_GL)

// An engine on a device, with its standard scene.
struct EngineRig : BenchEngine {
  render::StandardScene scene;

  bool open(DisplayDevice* device, const PresentParameters& p, const DeviceCaps& caps) {
    // Depth, Gouraud, filtering.
    if (!openEngine(device, p, caps, 0x400 | 0x8 | 0x2, kWidth)) return false;
    if (!render::LoadStandardBodies(*engine, render::StandardSphere(kRings, kSegments))) return false;
    scene = render::BuildStandardScene(*engine, kInstances);
    return scene.inset != nullptr && static_cast<int>(scene.opaque.size()) == kInstances;
  }
  void close() { closeEngine(); }
};

struct Matrix4 {
  float m[4][4] = {};
};

Matrix4 Multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

// The transforms the back end sends, in its row-vector convention.
Matrix4 WorldOf(const b3d::B3DInst& inst) {
  const float scale = inst.scene->systemScale;
  Matrix4 w;
  const float size = static_cast<float>(inst.size.value());  // world units
  for (int row = 0; row < 3; ++row) {
    const float axis = size * static_cast<float>(inst.scale[row].raw() / 65536.0);
    for (int k = 0; k < 3; ++k)
      w.m[row][k] = static_cast<float>(inst.worldRotation[3 * row + k] / 65536.0) * axis * scale;
  }
  w.m[3][0] = static_cast<float>(inst.worldPosition.x) * scale;
  w.m[3][1] = static_cast<float>(inst.worldPosition.y) * scale;
  w.m[3][2] = static_cast<float>(inst.worldPosition.z) * scale;
  w.m[3][3] = 1;
  return w;
}

Matrix4 ViewOf(const b3d::B3DCamera& camera) {
  const float scale = camera.scene->systemScale;
  Matrix4 v;
  const foundation::Matrix3& r = camera.worldRotation;
  const foundation::Vector3& p = camera.worldPosition;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) v.m[k][i] = static_cast<float>(r[3 * i + k] / 65536.0);
    const double along = (double(r[3 * i]) * p.x + double(r[3 * i + 1]) * p.y + double(r[3 * i + 2]) * p.z) / 65536.0;
    v.m[3][i] = static_cast<float>(-along * scale);
  }
  v.m[3][3] = 1;
  return v;
}

Matrix4 ProjectionOf(const b3d::B3DCamera& camera) {
  const Matrix p = render::PerspectiveMatrix(
      static_cast<float>(camera.fieldOfView / 65536.0 * 2 * 3.14159265358979), 1.0f, 0.75f);
  Matrix4 out;
  std::memcpy(out.m, p.m, sizeof out.m);
  // Depth from -1 at the near plane, as OpenGL clips it.
  for (int row = 0; row < 4; ++row) out.m[row][2] = 2 * out.m[row][2] - out.m[row][3];
  return out;
}

// What the plain renderer draws, taken from the engine's scene after its
// first frame, so that it runs without the engine.
struct PlainInstance {
  int32_t body;
  Matrix4 world;
  float normal[9];
  float scale;  // of body units into scaled world units, the largest axis
};
struct PlainCameraData {
  int left, right, top, bottom;  // pixels
  Matrix4 view, projection;
  float fogStart, fogEnd, fogColour[3], background[3];
  bool clearPicture;
};

struct PlainBody {
  GLuint vao = 0, vbo = 0;
  int vertices = 0;
  float bound = 0;  // the farthest point from the body's origin
  float colour[4] = {1, 1, 1, 1};
  bool translucent = false;
};

struct World {
  SDL_Window* window = nullptr;
  Display* display = nullptr;
  EngineRig gl;  // on the OpenGL device
  Gl api;
  GLuint program = 0, vs = 0, fs = 0;
  GLint mvpAt = -1, normalAt = -1, colourAt = -1, lightAt = -1, fogAt = -1, fogColourAt = -1,
        viewAt = -1;
  std::map<int32_t, PlainBody> bodies;
  std::vector<PlainInstance> instances;  // in drawing order
  std::vector<PlainCameraData> cameras;  // in priority order
  bool ready = false;

  RecordingDisplay* recording = nullptr;
  Recorder recorder;
  EngineRig cpu;  // on the recording device
  bool cpuReady = false;
};

World& TheWorld() {
  static World w;
  return w;
}

bool MakePlainBodies(World& w) {
  Gl& gl = w.api;
  if (!gl.load()) return false;
  // Lit and fogged per vertex, as the device's fixed pipeline does with
  // Gouraud shading.
  const char* vs =
      "#version 330 core\n"
      "layout(location = 0) in vec3 p;\nlayout(location = 1) in vec3 n;\n"
      "uniform mat4 mvp;\nuniform mat4 worldView;\nuniform mat3 normalWorld;\n"
      "uniform vec4 colour;\nuniform vec3 light;\nuniform vec2 fog;\n"
      "out vec4 shade;\nout float fogged;\n"
      "void main() {\n"
      "  gl_Position = mvp * vec4(p, 1.0);\n"
      "  float lit = 0.25 + max(dot(normalize(normalWorld * n), -light), 0.0);\n"
      "  shade = vec4(colour.rgb * lit, colour.a);\n"
      "  float z = (worldView * vec4(p, 1.0)).z;\n"
      "  fogged = clamp((fog.y - z) / (fog.y - fog.x), 0.0, 1.0);\n"
      "}\n";
  const char* fs =
      "#version 330 core\n"
      "in vec4 shade;\nin float fogged;\nuniform vec3 fogColour;\nout vec4 o;\n"
      "void main() { o = vec4(mix(fogColour, shade.rgb, fogged), shade.a); }\n";
  w.vs = gl.glCreateShader(GL_VERTEX_SHADER);
  w.fs = gl.glCreateShader(GL_FRAGMENT_SHADER);
  gl.glShaderSource(w.vs, 1, &vs, nullptr);
  gl.glShaderSource(w.fs, 1, &fs, nullptr);
  gl.glCompileShader(w.vs);
  gl.glCompileShader(w.fs);
  w.program = gl.glCreateProgram();
  gl.glAttachShader(w.program, w.vs);
  gl.glAttachShader(w.program, w.fs);
  gl.glLinkProgram(w.program);
  w.mvpAt = gl.glGetUniformLocation(w.program, "mvp");
  w.viewAt = gl.glGetUniformLocation(w.program, "worldView");
  w.normalAt = gl.glGetUniformLocation(w.program, "normalWorld");
  w.colourAt = gl.glGetUniformLocation(w.program, "colour");
  w.lightAt = gl.glGetUniformLocation(w.program, "light");
  w.fogAt = gl.glGetUniformLocation(w.program, "fog");
  w.fogColourAt = gl.glGetUniformLocation(w.program, "fogColour");

  // One buffer per body of the scene: its first mesh's triangles with
  // their normals, as the engine holds them.
  const b3d::TextureRegistry& reg = b3d::TextureRegistryInstance();
  for (int32_t id : {render::kStandardOpaqueBody, render::kStandardPlanetBody,
                     render::kStandardPaneBody, render::kStandardPaneBody + 1}) {
    const b3d::B3DBody* body = b3d::B3D_FindBody(*w.gl.engine, id);
    if (body == nullptr || body->meshCount < 1) return false;
    const b3d::BodyMesh& mesh = *body->meshes[0];
    std::vector<float> data;
    PlainBody plain;
    for (int p = 0; p < mesh.partCount; ++p) {
      const b3d::BodyPart& part = *mesh.parts[p];
      for (int g = 0; g < part.groupCount; ++g) {
        const b3d::FaceGroup& group = part.groups[g];
        if (group.material >= 0 && group.material < b3d::kMaterialCount) {
          const b3d::MaterialRecord& m = reg.records[static_cast<size_t>(group.material)];
          for (int c = 0; c < 3; ++c) plain.colour[c] = m.diffuse[c] / 255.0f;
          plain.colour[3] = m.opacity / 255.0f;
          plain.translucent = group.translucent != 0;
        }
        for (int f = 0; f < group.faceCount; ++f) {
          for (int corner : group.faces[f].p) {
            const b3d::BodyPoint& q = mesh.points[corner];
            for (int32_t v : {q.x, q.y, q.z, q.nx, q.ny, q.nz}) data.push_back(v / 65536.0f);
            const float x = q.x / 65536.0f, y = q.y / 65536.0f, z = q.z / 65536.0f;
            plain.bound = std::max(plain.bound, std::sqrt(x * x + y * y + z * z));
          }
        }
      }
    }
    plain.vertices = static_cast<int>(data.size() / 6);
    gl.glGenVertexArrays(1, &plain.vao);
    gl.glGenBuffers(1, &plain.vbo);
    gl.glBindVertexArray(plain.vao);
    gl.glBindBuffer(GL_ARRAY_BUFFER, plain.vbo);
    gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)),
                    data.data(), GL_STATIC_DRAW);
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
    gl.glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                             reinterpret_cast<void*>(3 * sizeof(float)));
    gl.glEnableVertexAttribArray(0);
    gl.glEnableVertexAttribArray(1);
    w.bodies[id] = plain;
  }
  gl.glBindVertexArray(0);
  return true;
}

PlainCameraData CameraData(const b3d::B3DCamera& camera, bool clearPicture) {
  PlainCameraData c;
  c.left = static_cast<int>(camera.viewport[2] * int64_t{kWidth} >> 16);
  c.right = static_cast<int>(camera.viewport[3] * int64_t{kWidth} >> 16);
  c.top = static_cast<int>(camera.viewport[0] * int64_t{kHeight} >> 16);
  c.bottom = static_cast<int>(camera.viewport[1] * int64_t{kHeight} >> 16);
  c.view = ViewOf(camera);
  c.projection = ProjectionOf(camera);
  const float scale = camera.scene->systemScale;
  c.fogStart = static_cast<float>(camera.fogStart.value()) * scale;
  c.fogEnd = static_cast<float>(camera.fogEnd.value()) * scale;
  for (int i = 0; i < 3; ++i) {
    c.fogColour[i] = ((camera.fogColour >> (16 - 8 * i)) & 0xFF) / 255.0f;
    c.background[i] = camera.background[i] / 255.0f;
  }
  c.clearPicture = clearPicture;
  return c;
}

// The planet, the grid, then the panes far to near, as the engine's draw
// list orders them.
void TakeScene(World& w) {
  const render::StandardScene& s = w.gl.scene;
  std::vector<const b3d::B3DInst*> order{s.planet};
  order.insert(order.end(), s.opaque.begin(), s.opaque.end());
  order.insert(order.end(), s.panes.rbegin(), s.panes.rend());
  for (const b3d::B3DInst* inst : order) {
    PlainInstance p;
    p.body = inst->bodyId;
    p.world = WorldOf(*inst);
    for (int i = 0; i < 9; ++i) p.normal[i] = inst->worldRotation[i] / 65536.0f;
    p.scale = static_cast<float>(inst->size.value() * inst->scene->systemScale *
                                 std::max({inst->scale[0], inst->scale[1], inst->scale[2]}).raw() /
                                 65536.0);
    w.instances.push_back(p);
  }
  w.cameras.push_back(CameraData(*s.main, true));
  w.cameras.push_back(CameraData(*s.inset, false));
}

bool Setup() {
  World& w = TheWorld();
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  w.window = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  w.display = CreateGlDisplay();
  if (w.window == nullptr || w.display == nullptr) return false;
  PresentParameters p;
  p.backBufferWidth = kWidth;
  p.backBufferHeight = kHeight;
  p.backBufferFormat = kFmtX8R8G8B8;
  p.windowed = true;
  p.enableAutoDepthStencil = true;
  p.autoDepthStencilFormat = kFmtD24S8;
  p.deviceWindow = w.window;
  DisplayDevice* device = nullptr;
  if (w.display->createDevice(0, kDeviceHal, w.window, kCreateMixedVertexProcessing, p, &device) !=
      kDisplayOk) {
    return false;
  }
  if (!w.gl.open(device, p, GlDeviceCaps())) return false;
  // One frame first: device buffers are made when first drawn.
  b3d::B3D_RenderFrame(*w.gl.engine);
  TakeScene(w);
  w.ready = MakePlainBodies(w);
  return w.ready;
}

bool SetupRecording() {
  World& w = TheWorld();
  w.recording = new RecordingDisplay({StandardRecordingAdapter("bench adapter", kWidth, kHeight)},
                                     &w.recorder);
  PresentParameters p;
  p.backBufferWidth = kWidth;
  p.backBufferHeight = kHeight;
  p.backBufferFormat = kFmtX8R8G8B8;
  p.enableAutoDepthStencil = true;
  p.autoDepthStencilFormat = kFmtD24S8;
  DisplayDevice* device = nullptr;
  if (w.recording->createDevice(0, kDeviceHal, nullptr, kCreateMixedVertexProcessing, p, &device) !=
      kDisplayOk) {
    return false;
  }
  if (!w.cpu.open(device, p, DeviceCaps{})) return false;
  b3d::B3D_RenderFrame(*w.cpu.engine);
  w.recorder.clear();
  // The engine's work is timed, not the text of the device's log.
  w.recorder.quiet = true;
  w.cpuReady = true;
  return true;
}

void EngineFrame(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  for (auto _ : state) {
    b3d::B3D_RenderFrame(*w.gl.engine);
    w.api.glFinish();
  }
  state.SetItemsProcessed(state.iterations());
}

void PlainCamera(World& w, const PlainCameraData& camera) {
  Gl& gl = w.api;
  const int width = camera.right - camera.left, height = camera.bottom - camera.top;
  gl.glViewport(camera.left, kHeight - camera.bottom, width, height);
  gl.glScissor(camera.left, kHeight - camera.bottom, width, height);
  gl.glEnable(GL_SCISSOR_TEST);
  gl.glDepthMask(GL_TRUE);
  gl.glClearColor(camera.background[0], camera.background[1], camera.background[2], 1.0f);
  gl.glClear(GL_DEPTH_BUFFER_BIT | (camera.clearPicture ? GL_COLOR_BUFFER_BIT : 0));
  gl.glDisable(GL_SCISSOR_TEST);
  const Matrix4 viewProjection = Multiply(camera.view, camera.projection);
  gl.glUniform2f(w.fogAt, camera.fogStart, camera.fogEnd);
  gl.glUniform3f(w.fogColourAt, camera.fogColour[0], camera.fogColour[1], camera.fogColour[2]);
  const float mx = camera.projection.m[0][0], my = camera.projection.m[1][1];
  const float kx = std::sqrt(1 + mx * mx), ky = std::sqrt(1 + my * my);
  for (const PlainInstance& inst : w.instances) {
    const PlainBody& body = w.bodies[inst.body];
    const Matrix4 worldView = Multiply(inst.world, camera.view);
    // The bounding sphere against the view's four sides and the near side:
    // what lies wholly outside is not sent, as the engine does not send it.
    const float x = worldView.m[3][0], y = worldView.m[3][1], z = worldView.m[3][2];
    const float r = body.bound * inst.scale;
    if (z < -r || x * mx - r * kx > z || -x * mx - r * kx > z || y * my - r * ky > z ||
        -y * my - r * ky > z)
      continue;
    const Matrix4 mvp = Multiply(inst.world, viewProjection);
    gl.glUniformMatrix4fv(w.mvpAt, 1, GL_FALSE, &mvp.m[0][0]);
    gl.glUniformMatrix4fv(w.viewAt, 1, GL_FALSE, &worldView.m[0][0]);
    gl.glUniformMatrix3fv(w.normalAt, 1, GL_FALSE, inst.normal);
    gl.glUniform4f(w.colourAt, body.colour[0], body.colour[1], body.colour[2], body.colour[3]);
    if (body.translucent) {
      gl.glEnable(GL_BLEND);
      gl.glDepthMask(GL_FALSE);
    } else {
      gl.glDisable(GL_BLEND);
      gl.glDepthMask(GL_TRUE);
    }
    gl.glBindVertexArray(body.vao);
    gl.glDrawArrays(GL_TRIANGLES, 0, body.vertices);
  }
}

void PlainOpenGl(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  Gl& gl = w.api;
  for (auto _ : state) {
    gl.glUseProgram(w.program);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LEQUAL);
    gl.glEnable(GL_CULL_FACE);
    gl.glCullFace(GL_BACK);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glUniform3f(w.lightAt, -0.4f, -0.5f, 0.77f);
    for (const PlainCameraData& camera : w.cameras) PlainCamera(w, camera);
    gl.glFinish();
  }
  state.SetItemsProcessed(state.iterations());
  // The device forgets the OpenGL state it knew, which these frames
  // changed behind it, as a clear makes it forget.
  w.gl.record.device->clear(0, nullptr, kClearZBuffer, 0, 1.0f, 0);
}

// The plain renderer's objects and the OpenGL engine, while the context
// is still there.
void CloseGl(World& w) {
  if (w.ready) {
    Gl& gl = w.api;
    for (auto& [id, body] : w.bodies) {
      gl.glDeleteBuffers(1, &body.vbo);
      gl.glDeleteVertexArrays(1, &body.vao);
    }
    gl.glDeleteProgram(w.program);
    gl.glDeleteShader(w.vs);
    gl.glDeleteShader(w.fs);
    w.bodies.clear();
    w.ready = false;
  }
  w.gl.close();
}

void EngineCpuFrame(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.cpuReady) {
    state.SkipWithError("no recording device");
    return;
  }
  for (auto _ : state) {
    b3d::B3D_RenderFrame(*w.cpu.engine);
    w.recorder.clear();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  if (!Setup()) std::fprintf(stderr, "render_scene_bench: no OpenGL scene: %s\n", SDL_GetError());
  // The engine's frames and the plain renderer's: the fastest of runs of
  // the two shuffled, after untimed ones that compile the programs.
  using Run = void (*)(benchmark::State&);
  const std::pair<const char*, Run> onOpenGl[] = {{"scene/engine", EngineFrame},
                                                  {"scene/plain_gl", PlainOpenGl}};
  for (const auto& [name, run] : onOpenGl) {
    bench::FastestOfShuffled(benchmark::RegisterBenchmark(name, run)
                                 ->Unit(benchmark::kMillisecond)
                                 ->MinWarmUpTime(0.1)
                                 ->MinTime(0.3));
  }
  bench::InitializeShuffled(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Then the engine on the recording device. The engine and the texture
  // registry are one a program: the OpenGL engine goes before this one is
  // made.
  World& w = TheWorld();
  CloseGl(w);
  if (!SetupRecording()) std::fprintf(stderr, "render_scene_bench: no recording device\n");
  benchmark::ClearRegisteredBenchmarks();
  bench::FastestOfShuffled(benchmark::RegisterBenchmark("scene/engine_cpu", EngineCpuFrame)
                               ->Unit(benchmark::kMillisecond)
                               ->MinWarmUpTime(0.05)
                               ->MinTime(0.1),
                           kCpuRuns);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string what = std::to_string(kInstances) + " x 2,000 triangles at 1024x768";
  const std::string engine = "scene/engine", plain = "scene/plain_gl", cpu = "scene/engine_cpu";
  if (const auto r = reporter.ratio(engine, plain)) {
    std::printf("\nstandard scene, %s: the engine's frame takes %.2fx the time of plain OpenGL\n",
                what.c_str(), *r);
    reporter.row("3D frame, " + what, engine, plain, "plain OpenGL", "at most 1.3");
  }
  if (const auto r = reporter.ratio(cpu, engine)) {
    std::printf("the engine's CPU time per frame on the recording device is %.2fx its frame on Mesa\n",
                *r);
    reporter.row("3D frame CPU (recording device), " + what, cpu, engine, "frame on Mesa",
                 "at most 0.25, under 2 ms");
  }
  benchmark::Shutdown();
  w.cpu.close();
  if (w.recording != nullptr) w.recording->release();
  CloseGl(w);
  if (w.display != nullptr) w.display->release();
  if (w.window != nullptr) SDL_DestroyWindow(w.window);
  return 0;
}
