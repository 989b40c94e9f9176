// Work that a single frame may have to do at once, against its quadratic
// form: the silhouette of a shadow volume's rebuild (16,000 faces of a
// sphere in ring order and shuffled, and 65,000) found through the edge
// index against searching the edge list for each edge, and the wrap of
// page text holding one 16,000-character word against measuring every
// candidate line anew (aim: at most a tenth). And the collision model of a
// big body, built when it first appears: 160,000 triangles against the
// plain recursion that builds the same tree.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "b3d/bodies/body.h"
#include "collision/collision_model.h"
#include "collision/tree_build_reference.h"
#include "foundation/math_tables.h"
#include "gfx2d/font.h"
#include "gfx2d/text.h"
#include "gfx2d/text_wrap_reference.h"
#include "ratio_reporter.h"
#include "render/shadow_volumes.h"
#include "render/silhouette_edges.h"

namespace {

// A unit sphere of `rings` x `segments` quads, its lit half's faces (the
// rings down to the equator) in ring order, or shuffled.
struct Sphere {
  std::vector<b3d::BodyPoint> points;
  std::vector<int32_t> faces;  // triples
  b3d::BodyMesh mesh{};

  Sphere(int rings, int segments, bool shuffled) {
    for (int r = 0; r <= rings; ++r)
      for (int s = 0; s <= segments; ++s) {
        const double a = 3.14159265358979 * r / rings;
        const double b = 2 * 3.14159265358979 * (s % segments) / segments;
        b3d::BodyPoint p{};
        p.x = static_cast<int32_t>(65536 * std::sin(a) * std::cos(b));
        p.y = static_cast<int32_t>(65536 * std::cos(a));
        p.z = static_cast<int32_t>(65536 * std::sin(a) * std::sin(b));
        points.push_back(p);
      }
    auto at = [&](int r, int s) { return r * (segments + 1) + s; };
    for (int r = 0; r < rings / 2 + 1; ++r)
      for (int s = 0; s < segments; ++s) {
        for (int32_t k : {at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1),
                          at(r, s + 1)})
          faces.push_back(k);
      }
    if (shuffled) {
      uint32_t seed = 3;
      for (size_t i = faces.size() / 3; i > 1; --i) {
        seed = seed * 1664525u + 1013904223u;
        const size_t j = (seed >> 8) % i;
        for (size_t k = 0; k < 3; ++k) std::swap(faces[3 * (i - 1) + k], faces[3 * j + k]);
      }
    }
    mesh.pointCount = static_cast<int32_t>(points.size());
    mesh.points = points.data();
  }
  int32_t faceCount() const { return static_cast<int32_t>(faces.size() / 3); }
};

struct SphereCase {
  const char* name;
  int rings, segments;
  bool shuffled;
};
// 2 x segments x (rings / 2 + 1) lit faces.
constexpr SphereCase kSpheres[] = {
    {"16000 faces in ring order", 158, 100, false},
    {"16000 faces shuffled", 158, 100, true},
    {"65000 faces in ring order", 258, 250, false},
};

void SilhouetteIndexed(benchmark::State& s) {
  const SphereCase& c = kSpheres[s.range(0)];
  Sphere sphere(c.rings, c.segments, c.shuffled);
  std::vector<int32_t> edges(static_cast<size_t>(6 * sphere.faceCount() + 2));
  render::SilhouetteEdges index;
  for (auto _ : s) {
    index.reset(sphere.mesh, 3 * sphere.faceCount());
    int32_t count = 0;
    for (size_t f = 0; f < sphere.faces.size(); f += 3) {
      const int32_t* k = &sphere.faces[f];
      count = index.add(edges.data(), count, k[0], k[1]);
      count = index.add(edges.data(), count, k[1], k[2]);
      count = index.add(edges.data(), count, k[2], k[0]);
    }
    benchmark::DoNotOptimize(count);
  }
}

void SilhouetteSearched(benchmark::State& s) {
  const SphereCase& c = kSpheres[s.range(0)];
  Sphere sphere(c.rings, c.segments, c.shuffled);
  std::vector<int32_t> edges(static_cast<size_t>(6 * sphere.faceCount() + 2));
  for (auto _ : s) {
    int32_t count = 0;
    for (size_t f = 0; f < sphere.faces.size(); f += 3) {
      const int32_t* k = &sphere.faces[f];
      count = render::AddOrCancelEdge(edges.data(), count, k[0], k[1], sphere.mesh);
      count = render::AddOrCancelEdge(edges.data(), count, k[1], k[2], sphere.mesh);
      count = render::AddOrCancelEdge(edges.data(), count, k[2], k[0], sphere.mesh);
    }
    benchmark::DoNotOptimize(count);
  }
}

// A grid font of 8-pixel glyphs for the code points 32 to 126, and a text
// of one 16,000-character word wrapped to 400 pixels.
struct LongWord {
  gfx2d::FontContext ctx;
  gfx2d::Font font{};
  std::string text = std::string(16000, 'w');
  LongWord() {
    font.cellWidth = 8;
    font.cellHeight = 10;
    font.columns = 16;
    font.spacing = 1;
    font.first = 32;
    font.last = 126;
  }
};

template <bool kRemeasure>
void WrapLongWord(benchmark::State& s) {
  LongWord w;
  std::vector<char> buffer;
  char* starts[100];
  for (auto _ : s) {
    buffer.assign(w.text.begin(), w.text.end());
    buffer.push_back(0);
    int widest = 0, height = 0;
    const int lines =
        kRemeasure ? gfx2d::WrapTextWordsByRemeasuring(w.ctx, &w.font, buffer.data(), starts, 100,
                                                        400, &widest, &height, 0)
                   : gfx2d::WrapTextWords(w.ctx, &w.font, buffer.data(), starts, 100, 400, &widest,
                                          &height, 0);
    benchmark::DoNotOptimize(lines);
  }
}

// An ellipsoid of about `triangles` triangles, its poles collapsed.
std::vector<collision::CollisionTriangle> Ellipsoid(int64_t triangles) {
  const int nu = static_cast<int>(std::sqrt(static_cast<double>(triangles) / 2));
  const int nv = nu;
  std::vector<collision::CollisionTriangle> tris;
  auto at = [&](int i, int j) {
    const double u = 2 * 3.14159265358979 * (i % nu) / nu, v = 3.14159265358979 * j / nv;
    return collision::Vec3{static_cast<float>(std::sin(v) * std::cos(u)),
                           static_cast<float>(0.4 * std::sin(v) * std::sin(u)),
                           static_cast<float>(2.0 * std::cos(v))};
  };
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      tris.push_back({0, at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      tris.push_back({0, at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return tris;
}

// The model of a body as its first appearance makes it: created, given
// its triangles and built.
void BuildCollisionModel(benchmark::State& s) {
  const std::vector<collision::CollisionTriangle> tris = Ellipsoid(s.range(0));
  collision::CollisionContext context;
  for (auto _ : s) {
    collision::CollisionModelPtr model = collision::CreateCollisionModel(context);
    int32_t id = 0;
    for (const auto& t : tris) collision::AddCollisionTriangle(*model, t.p1, t.p2, t.p3, id++);
    collision::EndCollisionModel(*model);
    benchmark::DoNotOptimize(model.get());
  }
  s.counters["triangles"] = static_cast<double>(tris.size());
}

// The same tree from the plain recursion over index lists.
void BuildCollisionTreePlainly(benchmark::State& s) {
  const std::vector<collision::CollisionTriangle> tris = Ellipsoid(s.range(0));
  for (auto _ : s) {
    const std::vector<collision::CollisionBox> boxes =
        collision::PlainTreeBuild::Build(tris.data(), static_cast<int32_t>(tris.size()));
    benchmark::DoNotOptimize(boxes.data());
  }
  s.counters["triangles"] = static_cast<double>(tris.size());
}

constexpr int64_t kBigBody = 160'000;

}  // namespace

int main(int argc, char** argv) {
  foundation::InitMathTables();
  // Every row the fastest of runs of all of them shuffled, after an untimed
  // one.
  const auto add = [](const std::string& name, void (*run)(benchmark::State&)) {
    return bench::FastestOfShuffled(
        bench::ShortRuns(benchmark::RegisterBenchmark(name.c_str(), run)));
  };
  for (int i = 0; i < static_cast<int>(std::size(kSpheres)); ++i) {
    const std::string name = kSpheres[i].name;
    add("Silhouette/indexed/" + name, SilhouetteIndexed)->Arg(i);
    add("Silhouette/searched/" + name, SilhouetteSearched)->Arg(i);
  }
  add("Wrap/ours", WrapLongWord<false>);
  add("Wrap/remeasuring", WrapLongWord<true>);
  // The faults of a big block's first touch and the machine's load vary
  // from one build to the next: each run is one build.
  struct Build {
    const char* name;
    void (*run)(benchmark::State&);
  };
  for (const Build& build : {Build{"Collision/ours", BuildCollisionModel},
                             Build{"Collision/plain", BuildCollisionTreePlainly}})
    bench::FastestOfShuffled(benchmark::RegisterBenchmark(build.name, build.run)
                                 ->Arg(kBigBody)
                                 ->Unit(benchmark::kMillisecond)
                                 ->Iterations(1));
  bench::InitializeShuffled(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int i = 0; i < static_cast<int>(std::size(kSpheres)); ++i) {
    const std::string name = kSpheres[i].name, arg = "/" + std::to_string(i);
    reporter.row("shadow silhouette, " + name, "Silhouette/indexed/" + name + arg,
                 "Silhouette/searched/" + name + arg, "edge list searched", "at most 0.1");
  }
  reporter.row("page text wrap of one 16000-character word", "Wrap/ours", "Wrap/remeasuring",
               "every line measured anew", "at most 0.1");
  const std::string big = "/" + std::to_string(kBigBody);
  reporter.row("collision model of 160000 triangles", "Collision/ours" + big,
               "Collision/plain" + big, "plain recursion", "at most 0.3, under 50 ms");
  benchmark::Shutdown();
  return 0;
}
