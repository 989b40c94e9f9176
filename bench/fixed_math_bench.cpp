// 16.16 matrix products against the same products in float, in one run.
// Prints the time per product of each and the ratio fixed / float (aims:
// at most 3.5 for the scalar products, at most 1.0 for the SSE one).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "foundation/fixed_math.h"
#include "foundation/math_tables.h"
#include "foundation/random.h"
#include "ratio_reporter.h"

namespace {

using foundation::Matrix3;
using foundation::Vector3;

constexpr int kCount = 1024;

struct FloatMatrix {
  float m[9];
};
struct FloatVector {
  float x, y, z;
};

struct Data {
  std::vector<Matrix3> fixedMatrices;
  std::vector<Vector3> fixedVectors;
  std::vector<FloatMatrix> floatMatrices;
  std::vector<FloatVector> floatVectors;

  Data() {
    foundation::RandomGenerator g{1};
    for (int i = 0; i < kCount; ++i) {
      Matrix3 m;
      foundation::MatrixFromAngles(m, g.next() * 2, g.next() * 2, g.next() * 2);
      fixedMatrices.push_back(m);
      FloatMatrix f;
      for (int k = 0; k < 9; ++k) f.m[k] = static_cast<float>(m[k]) / 65536.0f;
      floatMatrices.push_back(f);
      const Vector3 v{g.next() * 4, g.next() * 4 - 0x10000, g.next()};
      fixedVectors.push_back(v);
      const auto toFloat = [](int32_t c) { return static_cast<float>(c) / 65536.0f; };
      floatVectors.push_back({toFloat(v.x), toFloat(v.y), toFloat(v.z)});
    }
  }
};

const Data& TheData() {
  static const Data data;
  return data;
}

void FloatMatVec(const FloatMatrix& m, const FloatVector& v, FloatVector& out) {
  out = {m.m[0] * v.x + m.m[1] * v.y + m.m[2] * v.z, m.m[3] * v.x + m.m[4] * v.y + m.m[5] * v.z,
         m.m[6] * v.x + m.m[7] * v.y + m.m[8] * v.z};
}

void FloatMatMat(const FloatMatrix& a, const FloatMatrix& b, FloatMatrix& out) {
  FloatMatrix r;
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c)
      r.m[3 * i + c] =
          a.m[3 * i] * b.m[c] + a.m[3 * i + 1] * b.m[3 + c] + a.m[3 * i + 2] * b.m[6 + c];
  out = r;
}

void FixedMatrixTimesVector(benchmark::State& state) {
  const Data& d = TheData();
  Vector3 out;
  int i = 0;
  for (auto _ : state) {
    foundation::MatrixMulVector(d.fixedMatrices[i], d.fixedVectors[i], out);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kCount - 1);
  }
}

void FloatMatrixTimesVector(benchmark::State& state) {
  const Data& d = TheData();
  FloatVector out;
  int i = 0;
  for (auto _ : state) {
    FloatMatVec(d.floatMatrices[i], d.floatVectors[i], out);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kCount - 1);
  }
}

void FixedMatrixTimesMatrix(benchmark::State& state, bool simd) {
  foundation::SetMathSimd(simd);
  const Data& d = TheData();
  Matrix3 out;
  int i = 0;
  for (auto _ : state) {
    foundation::MatrixMultiply(d.fixedMatrices[i], d.fixedMatrices[(i + 1) & (kCount - 1)], out);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kCount - 1);
  }
  foundation::InitMathTables();
}

void FloatMatrixTimesMatrix(benchmark::State& state) {
  const Data& d = TheData();
  FloatMatrix out;
  int i = 0;
  for (auto _ : state) {
    FloatMatMat(d.floatMatrices[i], d.floatMatrices[(i + 1) & (kCount - 1)], out);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kCount - 1);
  }
}

BENCHMARK(FixedMatrixTimesVector);
BENCHMARK(FloatMatrixTimesVector);
BENCHMARK_CAPTURE(FixedMatrixTimesMatrix, scalar, false);
BENCHMARK_CAPTURE(FixedMatrixTimesMatrix, sse, true);
BENCHMARK(FloatMatrixTimesMatrix);

}  // namespace

int main(int argc, char** argv) {
  foundation::InitMathTables();
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  // Every 16.16 product is a 64-bit multiply, a rounding add and a shift
  // where float has one multiply: the scalar paths' aim is the three
  // times that costs, with a half for the sums both have. The SSE path
  // works four lanes at once, as float's vector code does.
  const auto print = [&](const char* what, const char* fixed, const char* reference,
                         const char* aim) {
    if (const auto r = reporter.ratio(fixed, reference)) {
      std::printf("%-40s %.2fx the float time\n", what, *r);
      const std::string title(what);
      reporter.row(title.substr(0, title.size() - 1), fixed, reference, "float", aim);
    }
  };
  print("16.16 matrix x vector:", "FixedMatrixTimesVector", "FloatMatrixTimesVector",
        "at most 3.5");
  print("16.16 matrix x matrix (scalar):", "FixedMatrixTimesMatrix/scalar",
        "FloatMatrixTimesMatrix", "at most 3.5");
  print("16.16 matrix x matrix (SSE):", "FixedMatrixTimesMatrix/sse", "FloatMatrixTimesMatrix",
        "at most 1.0");
  benchmark::Shutdown();
  return 0;
}
