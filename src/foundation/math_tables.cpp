#include "foundation/math_tables.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace foundation {
namespace {

// The sine wave has always been built with this rounded pi, the other
// tables with the true one. (With the rounded pi the last sine entry still
// comes out as exactly 1.0 in extended precision.)
constexpr long double kSinePi = 3.141592654L;
constexpr long double kPi = 3.141592653589793238462643383279502884L;

void BuildTables(MathTables& t) {
  for (int i = 0; i < kSineTableSize; ++i) {
    const long double radians = static_cast<long double>(i) * 2.0L * kSinePi / 65536.0L;
    t.sine[i] = static_cast<int32_t>(sinl(radians) * 65536.0L);
  }
  for (int i = 0; i < kRatioTableSize; ++i) {
    const long double x = static_cast<long double>(i) / 65536.0L;
    t.arcsine[i] = static_cast<uint16_t>(asinl(x) / (2.0L * kPi) * 65536.0L);
    t.arctangent[i] = static_cast<uint16_t>(atanl(x) / (2.0L * kPi) * 65536.0L);
    const int32_t c = static_cast<int32_t>(sqrtl(1.0L - x * x) * 65536.0L);
    t.cosineOfArcsine[i] = static_cast<uint16_t>(c > 0xFFFF ? 0xFFFF : c);
  }
}

bool ProcessorHasSse() {
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (edx & (1u << 25)) != 0;
#else
  return false;
#endif
}

// The one program-wide switch between the two matrix paths.
bool simdEnabled = false;

}  // namespace

const MathTables* BuildMathTables() {
  static MathTables storage;  // lives as long as the program
  BuildTables(storage);
  return &storage;
}

void InitMathTables() {
  GetMathTables();
  simdEnabled = ProcessorHasSse();
}

bool MathSimdEnabled() { return simdEnabled; }

void SetMathSimd(bool enabled) { simdEnabled = enabled && ProcessorHasSse(); }

bool MathSimdAvailable() { return ProcessorHasSse(); }

}  // namespace foundation
