// The collision trees against the plain loop over every triangle pair and,
// when the build found it, against FCL's oriented-box hierarchy on the same
// triangles and placements: a 5,000-triangle ship and a 50,000-triangle
// station, placed across the station's hull (close) and in the hole of its
// ring (far), asking for the first contact or for all of them. Prints the
// build and query time of ours over each reference (aims: at most FCL's
// time, and a hundredth of the loop's).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "collision/collision_model.h"
#include "collision/test_shapes.h"
#include "foundation/math_tables.h"
#include "ratio_reporter.h"

#if defined(Q7_HAVE_FCL)
#include <fcl/fcl.h>
#endif

namespace {

using namespace collision;

constexpr float kPi = 3.14159265358979f;

// An ellipsoid of nu segments around and nv rings, closed by two fans:
// 2 nu (nv - 2) + 2 nu triangles.
std::vector<CollisionTriangle> Ellipsoid(int nu, int nv, const Vec3& radii) {
  const auto at = [&](int i, int j) {
    const float u = 2 * kPi * float(i % nu) / float(nu), v = kPi * float(j) / float(nv - 1);
    return Vec3{radii[0] * std::sin(v) * std::cos(u), radii[1] * std::sin(v) * std::sin(u),
                radii[2] * std::cos(v)};
  };
  std::vector<CollisionTriangle> out;
  int32_t id = 0;
  const Vec3 top{0, 0, radii[2]}, bottom{0, 0, -radii[2]};
  for (int i = 0; i < nu; ++i) {
    out.push_back({id++, top, at(i, 1), at(i + 1, 1)});
    out.push_back({id++, bottom, at(i + 1, nv - 2), at(i, nv - 2)});
    for (int j = 1; j < nv - 2; ++j) {
      out.push_back({id++, at(i, j), at(i, j + 1), at(i + 1, j + 1)});
      out.push_back({id++, at(i, j), at(i + 1, j + 1), at(i + 1, j)});
    }
  }
  return out;
}

// A ring of major radius 1 and tube radius r: 2 nu nv triangles.
std::vector<CollisionTriangle> Torus(int nu, int nv, float r) {
  const auto at = [&](int i, int j) {
    const float u = 2 * kPi * float(i % nu) / float(nu), v = 2 * kPi * float(j % nv) / float(nv);
    return Vec3{(1 + r * std::cos(v)) * std::cos(u), (1 + r * std::cos(v)) * std::sin(u),
                r * std::sin(v)};
  };
  std::vector<CollisionTriangle> out;
  int32_t id = 0;
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      out.push_back({id++, at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      out.push_back({id++, at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return out;
}

struct Placed {
  Mat3 R;
  Vec3 T;
  float s;
};

struct Scene {
  std::vector<CollisionTriangle> ship = Ellipsoid(50, 51, {0.5f, 0.2f, 1.0f});
  std::vector<CollisionTriangle> station = Torus(250, 100, 0.15f);
  Placed stationAt{kIdentity3, {0, 0, 0}, 1000};
  // Straddling the outer hull of the ring, and in the ring's hole.
  Placed close{{}, {1150, 0, 0}, 60};
  Placed far{{}, {0, 0, 0}, 60};
  CollisionContext context;
  CollisionModelPtr shipModel, stationModel;

  Scene() {
    foundation::RandomGenerator g{42};
    close.R = far.R = test_shapes::RandomRotation(g);
    shipModel = test_shapes::Build(context, ship);
    stationModel = test_shapes::Build(context, station);
  }
  const Placed& placement(bool isClose) const { return isClose ? close : far; }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BuildOurs(benchmark::State& state, bool station) {
  Scene& s = TheScene();
  const auto& tris = station ? s.station : s.ship;
  for (auto _ : state) {
    CollisionContext context;
    CollisionModelPtr model = test_shapes::Build(context, tris);
    benchmark::DoNotOptimize(model.get());
  }
}

void QueryOurs(benchmark::State& state, bool isClose, bool first) {
  Scene& s = TheScene();
  const Placed& p = s.placement(isClose);
  for (auto _ : state) {
    CollideModels(s.context, p.R, p.T, p.s, *s.shipModel, s.stationAt.R, s.stationAt.T,
                  s.stationAt.s, *s.stationModel, first ? kFirstContact : 0);
    benchmark::DoNotOptimize(s.context.contacts);
  }
  state.counters["contacts"] = s.context.contacts;
  state.counters["boxTests"] = s.context.boxTests;
  state.counters["triangleTests"] = s.context.triangleTests;
}

// Every pair with the same triangle test, the ship carried into the
// station's frame as the query carries it.
void QueryBruteForce(benchmark::State& state, bool isClose, bool first) {
  Scene& s = TheScene();
  const Placed& p = s.placement(isClose);
  const Placed& q = s.stationAt;
  const Mat3 mR = MulMatrix3(q.R, p.R);
  const Vec3 mT = ScaledMulTransposedVector(1.0f / q.s, q.R, Sub(p.T, q.T));
  const float ms = p.s / q.s;
  int32_t contacts = 0;
  for (auto _ : state) {
    contacts = 0;
    for (const CollisionTriangle& t : s.ship) {
      const Vec3 a = ScaledMulVectorAdd(ms, mR, t.p1, mT), b = ScaledMulVectorAdd(ms, mR, t.p2, mT),
                 c = ScaledMulVectorAdd(ms, mR, t.p3, mT);
      Vec3 n;
      for (const CollisionTriangle& u : s.station)
        contacts += TriangleContact(a, b, c, u.p1, u.p2, u.p3, n);
      if (first && contacts > 0) break;
    }
    benchmark::DoNotOptimize(contacts);
  }
  state.counters["contacts"] = contacts;
}

#if defined(Q7_HAVE_FCL)
using FclModel = fcl::BVHModel<fcl::OBBd>;

// FCL has no scale of its own: the vertices are scaled as they are given.
std::shared_ptr<FclModel> FclBuild(const std::vector<CollisionTriangle>& tris, float scale) {
  std::vector<fcl::Vector3d> points;
  std::vector<fcl::Triangle> faces;
  points.reserve(tris.size() * 3);
  for (const CollisionTriangle& t : tris) {
    const size_t at = points.size();
    for (const Vec3* v : {&t.p1, &t.p2, &t.p3})
      points.emplace_back(double(scale * (*v)[0]), double(scale * (*v)[1]),
                          double(scale * (*v)[2]));
    faces.emplace_back(at, at + 1, at + 2);
  }
  auto model = std::make_shared<FclModel>();
  model->beginModel(int(faces.size()), int(points.size()));
  model->addSubModel(points, faces);
  model->endModel();
  return model;
}

fcl::Transform3d FclPlacement(const Placed& p) {
  fcl::Matrix3d r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = p.R[i][j];
  fcl::Transform3d t = fcl::Transform3d::Identity();
  t.linear() = r;
  t.translation() = fcl::Vector3d(p.T[0], p.T[1], p.T[2]);
  return t;
}

struct FclScene {
  std::shared_ptr<FclModel> ship, station;
  FclScene() {
    Scene& s = TheScene();
    ship = FclBuild(s.ship, s.close.s);
    station = FclBuild(s.station, s.stationAt.s);
  }
};

FclScene& TheFclScene() {
  static FclScene scene;
  return scene;
}

void BuildFcl(benchmark::State& state, bool station) {
  Scene& s = TheScene();
  for (auto _ : state) {
    auto model = FclBuild(station ? s.station : s.ship, station ? s.stationAt.s : s.close.s);
    benchmark::DoNotOptimize(model.get());
  }
}

void QueryFcl(benchmark::State& state, bool isClose, bool first) {
  Scene& s = TheScene();
  FclScene& f = TheFclScene();
  fcl::CollisionObjectd ship(f.ship, FclPlacement(s.placement(isClose)));
  fcl::CollisionObjectd station(f.station, FclPlacement(s.stationAt));
  fcl::CollisionRequestd request(first ? 1 : 1000000, false);
  size_t contacts = 0;
  for (auto _ : state) {
    fcl::CollisionResultd result;
    fcl::collide(&ship, &station, request, result);
    contacts = result.numContacts();
    benchmark::DoNotOptimize(contacts);
  }
  state.counters["contacts"] = double(contacts);
}
#endif

void Register() {
  // The rows take the fastest of short runs of ours and FCL shuffled,
  // after untimed ones; the loop over every pair runs once.
  bench::ShortShuffledRuns(benchmark::RegisterBenchmark("Build/ours/ship", BuildOurs, false));
  bench::ShortShuffledRuns(benchmark::RegisterBenchmark("Build/ours/station", BuildOurs, true));
#if defined(Q7_HAVE_FCL)
  bench::ShortShuffledRuns(benchmark::RegisterBenchmark("Build/fcl/ship", BuildFcl, false));
  bench::ShortShuffledRuns(benchmark::RegisterBenchmark("Build/fcl/station", BuildFcl, true));
#endif
  for (const bool isClose : {true, false}) {
    for (const bool first : {true, false}) {
      const std::string tail =
          std::string(isClose ? "/close" : "/far") + (first ? "/first" : "/all");
      bench::ShortShuffledRuns(
          benchmark::RegisterBenchmark(("Query/ours" + tail).c_str(), QueryOurs, isClose, first));
#if defined(Q7_HAVE_FCL)
      bench::ShortShuffledRuns(
          benchmark::RegisterBenchmark(("Query/fcl" + tail).c_str(), QueryFcl, isClose, first));
#endif
      benchmark::RegisterBenchmark(("Query/brute" + tail).c_str(), QueryBruteForce, isClose, first)
          ->Iterations(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  foundation::InitMathTables();
  Register();
  bench::InitializeShuffled(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  const auto print = [&](const std::string& what, const std::string& ours,
                         const std::string& reference) {
    if (const auto r = reporter.ratio(ours, reference)) {
      std::printf("%-36s %10.4gx the reference's time\n", what.c_str(), *r);
      const bool fcl = reference.find("/fcl") != std::string::npos;
      // Builds and every query kind at most FCL's time; a query at most a
      // hundredth of the loop over every triangle pair.
      reporter.row("collision " + what.substr(0, what.find(" /")), ours, reference,
                   fcl ? "FCL" : "brute force", fcl ? "at most 1.0" : "at most 0.01");
    }
  };
  for (const char* body : {"ship", "station"})
    print(std::string("build ") + body + " / fcl:", std::string("Build/ours/") + body,
          std::string("Build/fcl/") + body);
  for (const char* place : {"close", "far"})
    for (const char* mode : {"first", "all"}) {
      const std::string tail = std::string("/") + place + "/" + mode;
      print("query" + tail + " / brute force:", "Query/ours" + tail, "Query/brute" + tail);
      print("query" + tail + " / fcl:", "Query/ours" + tail, "Query/fcl" + tail);
    }
  benchmark::Shutdown();
  return 0;
}
