// A body of 49,000 points read from its text form (welding corners into
// shared points, normals from the faces) against the same body read from
// its binary form, in the same run; prints text time over binary time
// (aim: at most 30).
//
// And what a body that cannot be read costs the frames that show it: the
// body cache remembers no failure, so every frame asks the files again for
// each instance naming it. A frame of 100 such instances, the body folder
// as full as the sample game's, against the bare file lookups of its
// requests (aim: at most 1.5); the same frame with the body loaded is
// printed beside it.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/bodies/text_body.h"
#include "b3d/frame/frame.h"
#include "b3d/scene/scene.h"
#include "foundation/scratch_dir.h"
#include "foundation/hash_table.h"
#include "foundation/list.h"
#include "q7body.h"
#include "q7body_text.h"
#include "ratio_reporter.h"

namespace {

constexpr int kAcross = 245, kDown = 200;  // 49,000 points

// A rolling landscape of smooth quads with texture coordinates, in two
// parts (a face group holds at most 50,000 triangles).
q7body::TextBody Landscape() {
  q7body::TextBody body;
  body.name = "landscape";
  q7body::TextMesh mesh;
  mesh.header = 1000;
  for (int j = 0; j < kDown; ++j) {
    for (int i = 0; i < kAcross; ++i)
      mesh.points.push_back({i * 100 - 12000, ((i * 7 + j * 13) % 50) * 10, j * 100 - 10000});
  }
  for (int half = 0; half < 2; ++half) {
    q7body::TextPart part;
    for (int j = half * (kDown / 2); j < (half + 1) * (kDown / 2) - (half == 1 ? 1 : 0); ++j) {
      for (int i = 0; i + 1 < kAcross; ++i) {
        q7body::TextPolygon poly;
        const int32_t a = j * kAcross + i;
        poly.corners = {a, a + kAcross, a + kAcross + 1, a + 1};
        poly.flags = 0x8 | 0x4;
        for (int32_t c : poly.corners)
          poly.uv.push_back({(c % kAcross) * 256, (c / kAcross) * 256});
        part.polygons.push_back(poly);
      }
    }
    mesh.parts.push_back(part);
  }
  body.meshes.push_back(mesh);
  return body;
}

b3d::B3DEngine& Engine() {
  static b3d::B3DEngine* engine = [] {
    auto* e = new b3d::B3DEngine{};
    if (!b3d::B3D_Init(*e, b3d::B3DHost{})) std::abort();
    return e;
  }();
  return *engine;
}

// The loaded body written back in binary form.
std::vector<uint8_t> BinaryOf(const b3d::B3DBody& loaded) {
  q7body::Body body;
  body.name = loaded.name != nullptr ? loaded.name : "";
  const b3d::BodyMesh& from = *loaded.meshes[0];
  q7body::Mesh mesh;
  mesh.header = static_cast<uint32_t>(from.radius.value());
  for (int32_t i = 0; i < from.pointCount; ++i) {
    const b3d::BodyPoint& p = from.points[i];
    q7body::Point q;
    q.mask = q7body::kPosition | q7body::kUv | q7body::kNormal | q7body::kShade;
    q.x = p.x, q.y = p.y, q.z = p.z, q.u = p.u, q.v = p.v;
    q.nx = p.nx, q.ny = p.ny, q.nz = p.nz, q.shade = p.shade;
    mesh.points.push_back(q);
  }
  for (int16_t k = 0; k < from.partCount; ++k) {
    q7body::Part part;
    for (int16_t g = 0; g < from.parts[k]->groupCount; ++g) {
      const b3d::FaceGroup& group = from.parts[k]->groups[g];
      q7body::Group out;
      out.material = group.material;
      for (int32_t f = 0; f < group.faceCount; ++f) {
        const b3d::BodyFace& face = group.faces[f];
        out.faces.push_back({{static_cast<uint32_t>(face.p[0]), static_cast<uint32_t>(face.p[1]),
                              static_cast<uint32_t>(face.p[2])}});
      }
      part.groups.push_back(out);
    }
    mesh.parts.push_back(part);
  }
  body.meshes.push_back(mesh);
  return q7body::WriteBob(body);
}

void Drop(b3d::B3DBody* body) { b3d::B3D_FreeBody(Engine(), body); }

const std::string& Text() {
  static const std::string text = q7body::WriteBod(Landscape());
  return text;
}

const std::vector<uint8_t>& Binary() {
  static const std::vector<uint8_t> bytes = [] {
    b3d::B3DBody* body = b3d::B3D_LoadBodyText(Engine(), 1, Text().c_str(), Text().size());
    if (body == nullptr) std::abort();
    std::vector<uint8_t> out = BinaryOf(*body);
    Drop(body);
    return out;
  }();
  return bytes;
}

void BM_TextBody(benchmark::State& state) {
  for (auto _ : state) {
    b3d::B3DBody* body = b3d::B3D_LoadBodyText(Engine(), 1, Text().c_str(), Text().size());
    if (body == nullptr) state.SkipWithError("the text body does not read");
    Drop(body);
  }
}
BENCHMARK(BM_TextBody)->Unit(benchmark::kMillisecond);

void BM_BinaryBody(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Binary();
  for (auto _ : state) {
    b3d::B3DBody* body =
        b3d::B3D_LoadBodyBinary(Engine(), 1, bytes.data(), bytes.data() + bytes.size());
    if (body == nullptr) state.SkipWithError("the binary body does not read");
    Drop(body);
  }
}
BENCHMARK(BM_BinaryBody)->Unit(benchmark::kMillisecond);

// The frame scene: 100 instances in view of one camera, in an enabled
// scene, in a folder whose "V" holds as many body files as the sample
// game's (164), body 2 among them; body 77 is not there. The engine looks
// for packed text bodies as the game does by default.
constexpr int kFrameInstances = 100;
constexpr int kBodyFiles = 164;
constexpr int32_t kPresentBody = 2;  // 1 is the text benchmarks'
constexpr int32_t kMissingBody = 77;

struct FrameScene {
  foundation::ScratchDir dir;
  b3d::B3DScene* scene = nullptr;
  std::vector<b3d::B3DInst*> instances;

  FrameScene() {
    const std::vector<uint8_t> cube = q7body::WriteBob(q7body::Cube());
    for (int n = 0, written = 0; written < kBodyFiles; ++n) {
      if (n == kMissingBody) continue;
      char name[32];
      std::snprintf(name, sizeof name, "V/%05d.bob", n);
      foundation::ScratchDir::write(name, cube);
      ++written;
    }
    b3d::B3DEngine& e = Engine();
    e.host.packedTables = true;
    b3d::B3D_SetTarget(e, nullptr, 1024);
    scene = b3d::B3D_SceneAlloc(e);
    b3d::B3D_SceneEnable(e, scene);
    b3d::B3D_CameraAddToScene(e, scene, b3d::B3D_CameraAlloc(e));
    for (int i = 0; i < kFrameInstances; ++i) {
      b3d::B3DInst* inst = b3d::B3D_InstAlloc(e);
      inst->size = inst->radius = foundation::Units(200);
      inst->position = {(i % 10 - 5) * 600, (i / 10 - 5) * 600, 20000};
      b3d::B3D_InstAddToScene(e, inst, scene);
      instances.push_back(inst);
    }
  }

  void show(int32_t body) {
    for (b3d::B3DInst* inst : instances) inst->bodyId = body;
  }
};

FrameScene& Frames() {
  static FrameScene frames;
  return frames;
}

void FrameOf(benchmark::State& state, int32_t body) {
  FrameScene& frames = Frames();
  frames.show(body);
  b3d::B3D_RenderFrame(Engine());  // the present body is loaded here
  if ((b3d::B3D_FindBody(Engine(), body) != nullptr) != (body == kPresentBody))
    state.SkipWithError("the body folder is not as the frame needs it");
  for (auto _ : state) b3d::B3D_RenderFrame(Engine());
}

void BM_FrameMissingBody(benchmark::State& state) { FrameOf(state, kMissingBody); }
BENCHMARK(BM_FrameMissingBody)->Unit(benchmark::kMicrosecond);

void BM_FrameLoadedBody(benchmark::State& state) { FrameOf(state, kPresentBody); }
BENCHMARK(BM_FrameLoadedBody)->Unit(benchmark::kMicrosecond);

// What the files alone cost the frame's requests: each visible instance
// asks for its body twice a frame (to choose its level of detail, and to
// draw), each request asks for the three names a body may have, and none
// of them lies on the disk as written, so each is looked for under
// another case in a listing of the folder.
void BM_FolderLookups(benchmark::State& state) {
  Frames();
  const char* const names[] = {"00077.bob", "00077.pbd", "00077.bod"};
  for (auto _ : state) {
    int found = 0;
    for (int i = 0; i < 2 * kFrameInstances; ++i) {
      for (const char* name : names) {
        struct stat st;
        if (::stat((std::string("V/") + name).c_str(), &st) == 0) ++found;
        DIR* dir = ::opendir("V");
        if (dir == nullptr) continue;
        while (const dirent* e = ::readdir(dir)) found += strcasecmp(e->d_name, name) == 0;
        ::closedir(dir);
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FolderLookups)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto r = reporter.ratio("BM_TextBody", "BM_BinaryBody")) {
    std::printf("\ntext body / binary body (49,000 points): %.2fx the binary form's time\n", *r);
    // A number read from text costs some ten to twenty times one read in
    // binary; welding the corners and making the normals may cost as much
    // again.
    reporter.row("text body 49,000 points", "BM_TextBody", "BM_BinaryBody", "binary form",
                 "at most 30");
  }
  if (const auto loaded = reporter.nanoseconds("BM_FrameLoadedBody")) {
    std::printf("\nthe same frame with the body loaded: %s\n",
                bench::FormatTime(*loaded).c_str());
  }
  // Nothing is remembered of a failed request, so that a body file written
  // after it is found by the next: each request of a missing body looks
  // up its three file names, and each name that is not on the disk as
  // written is looked for under another case in a listing of the body
  // folder, some 30 us with the sample's 164 files. Two requests a visible
  // instance a frame make 100 instances of a missing body cost a frame
  // some 18 ms on an 8-core machine, thousands of times the frame with the
  // body loaded: the price of that rule, which the engine cannot lower
  // without remembering. The aim holds it to the lookups themselves.
  reporter.row("frame of 100 instances of a missing body", "BM_FrameMissingBody",
               "BM_FolderLookups", "their folder lookups", "at most 1.5");
  benchmark::Shutdown();
  return 0;
}
