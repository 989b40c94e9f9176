#pragma once
// The lookup tables behind the 16-bit angles, and the processor flag that
// picks the single-precision vector path of the matrix products.
//
// Angles are integers taken modulo 65536: 65536 is one turn, 0x4000 a
// quarter. Sines and cosines are 16.16 values (0x10000 = 1.0) read from a
// quarter wave, so the per-frame paths never call the C library's
// trigonometry. The tables are built once, on first use or by
// InitMathTables, and never change; every entry is truncated from an
// extended-precision (long double) result, so they are identical on every
// x86-64 machine.

#include <cstdint>

namespace foundation {

inline constexpr int32_t kAngleTurn = 0x10000;
inline constexpr int32_t kAngleQuarter = 0x4000;
inline constexpr int32_t kAngleHalf = 0x8000;

inline constexpr int kSineTableSize = 0x4001;    // angles 0..0x4000
inline constexpr int kRatioTableSize = 0x10001;  // ratios 0..0x10000 (0..1.0)

struct MathTables {
  // sin(i x 2 pi / 65536) x 65536, truncated, with pi taken as 3.141592654;
  // entry 0x4000 is 65536.
  int32_t sine[kSineTableSize];
  // The angle whose sine is i / 65536, 0..0x4000.
  uint16_t arcsine[kRatioTableSize];
  // The angle whose tangent is i / 65536, 0..0x2000.
  uint16_t arctangent[kRatioTableSize];
  // sqrt(1 - (i / 65536)^2) x 65536: the cosine belonging to an arcsine
  // entry. Entry 0 would be 65536 and is stored as 65535.
  uint16_t cosineOfArcsine[kRatioTableSize];
};

// Fills the program's one set of tables; call it only through
// GetMathTables, which does so once.
const MathTables* BuildMathTables();

// The tables, built on the first call. Safe to call from anywhere, any time;
// inline so that the table lookups below cost no call.
inline const MathTables& GetMathTables() {
  static const MathTables* const tables = BuildMathTables();
  return *tables;
}

// Builds the tables (if not yet built) and sets the vector-path flag from
// the processor's features (CPUID leaf 1, EDX bit 25). Calling it again
// only re-reads the processor flag, which undoes SetMathSimd.
void InitMathTables();

// Whether the matrix products (and the collision kernels) take their
// single-precision vector path. False before InitMathTables.
bool MathSimdEnabled();
// Forces the flag; tests use it to run both paths. Asking for the vector
// path on a processor or build without it leaves the flag false.
void SetMathSimd(bool enabled);
// Whether this build and processor have the vector path at all.
bool MathSimdAvailable();

// Table sine and cosine of an angle (any integer; only the low 16 bits
// count), 16.16 in -65536..65536.
inline int32_t FixSin(int32_t angle) {
  const int32_t* t = GetMathTables().sine;
  const int32_t a = angle & 0xFFFF;
  if (a <= 0x4000) return t[a];
  if (a <= 0x8000) return t[0x8000 - a];
  if (a <= 0xC000) return -t[a - 0x8000];
  return -t[0x10000 - a];
}

inline int32_t FixCos(int32_t angle) {
  const int32_t* t = GetMathTables().sine;
  const int32_t a = angle & 0xFFFF;
  if (a <= 0x4000) return t[0x4000 - a];
  if (a <= 0x8000) return -t[a - 0x4000];
  if (a <= 0xC000) return -t[0xC000 - a];
  return t[a - 0xC000];
}

}  // namespace foundation
