#pragma once
// 16.16 fixed-point arithmetic shared by the 3D engine, the space simulation
// and the cockpit.
//
// Number formats:
// - 16.16: signed 32-bit, 0x10000 = 1.0.
// - Angle: an integer taken modulo 65536, 65536 = one turn (0x4000 = 90
//   degrees); see math_tables.h for the table sine and cosine.
// Rounding conventions, which results depend on bit for bit:
// - The rounded product (FixMul) is a x b in 64 bits, plus 0x8000, shifted
//   right by 16 (arithmetic). Every integer product below uses it.
// - Results computed in floating point truncate toward zero on the way back
//   (TruncToInt32), except the vector matrix path, which rounds to nearest.
// - Sums that leave the 32-bit range wrap (two's complement); they never
//   do for rotations and unit vectors.
// Every operation reads all of its inputs before writing its outputs, so an
// output may be one of the inputs.

#include <cstdint>

namespace foundation {

inline constexpr int32_t kFixOne = 0x10000;

struct Vector3 {
  int32_t x = 0, y = 0, z = 0;
  friend bool operator==(const Vector3&, const Vector3&) = default;
};

// Row-major: element (row r, column c) is m[3r + c]. A rotation made by
// MatrixFromAngles has the right vector as row 0, up as row 1 and forward
// as row 2.
struct Matrix3 {
  int32_t m[9] = {};
  int32_t& operator[](int i) { return m[i]; }
  int32_t operator[](int i) const { return m[i]; }
  friend bool operator==(const Matrix3&, const Matrix3&) = default;
};

// Row-major 4 x 4, element (r, c) at m[4r + c].
struct Matrix4 {
  int32_t m[16] = {};
  friend bool operator==(const Matrix4&, const Matrix4&) = default;
};

// Unit length is 0x10000; a default Quat is the identity rotation.
struct Quat {
  int32_t w = kFixOne, x = 0, y = 0, z = 0;
  friend bool operator==(const Quat&, const Quat&) = default;
};

// Yaw, pitch and roll of an orientation, as angles.
struct Angles {
  int32_t yaw = 0, pitch = 0, roll = 0;
  friend bool operator==(const Angles&, const Angles&) = default;
};

// --- Scalars ---------------------------------------------------------------

// Wraps a 64-bit intermediate into 32 bits (two's complement).
constexpr int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The rounded 16.16 product: (a x b + 0x8000) >> 16 on 64 bits.
constexpr int32_t FixMul(int32_t a, int32_t b) { return Wrap32((int64_t{a} * b + 0x8000) >> 16); }
// The clock's name for the same product.
constexpr int32_t FixMulRound(int32_t a, int32_t b) { return FixMul(a, b); }

// a x 0x10000 / b on 64 bits, truncated toward zero; a quotient beyond 32
// bits wraps. A zero divisor gives 0x7FFFFFFF for a > 0, -0x80000000 for
// a < 0 and 0 for a = 0.
int32_t FixDiv(int32_t a, int32_t b);
// a x b / c on 64 bits, truncated toward zero; wraps and zero divisor as
// FixDiv (the sign of a x b decides).
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

// Floor of the square root, bit by bit. Of a 16.16 value it gives the root
// in 8.8.
uint32_t IntSqrt(uint32_t value);

// Floating point to integer: truncated toward zero, or rounded to nearest
// (ties to even). NaN and results outside the 32-bit range give
// -0x80000000, the value the processor's own conversions produce.
int32_t TruncToInt32(double value);
int32_t RoundToInt32(double value);

// --- Angles ------------------------------------------------------------------

// The angle of the 2-D vector (x, y): atan2(y, x) as 0..65535, truncated.
// (0, 0) gives 0.
int32_t FixAtan2(int32_t x, int32_t y);

// The point (x, y) turned by the angle (counter-clockwise when y is up:
// the turn adds `angle` to FixAtan2 of the point), in floating point.
void Rotate2D(int32_t angle, int32_t& x, int32_t& y);

// --- Vectors -----------------------------------------------------------------

// Scales (x, y, z) to `length` (16.16) in floating point, truncating; a
// zero vector is left alone. Returns the length before scaling, truncated
// (0 for a zero vector).
int32_t VectorScaleTo(int32_t& x, int32_t& y, int32_t& z, int32_t length);
// VectorScaleTo with length 0x10000.
int32_t VectorNormalize3(int32_t& x, int32_t& y, int32_t& z);
// The same for two components.
int32_t VectorNormalize2(int32_t& x, int32_t& y);
void VectorNormalize(Vector3& v);

// Floor of the length of an integer vector (exact for any components).
int32_t FixLength3(int32_t x, int32_t y, int32_t z);
// The largest of the three absolute coordinate differences, saturated at
// 0x7FFFFFFF.
int32_t ChebyshevDistance(const Vector3& a, const Vector3& b);
// Scales a float vector to `length`; a zero vector stays zero.
void NormalizeFloat3(float& x, float& y, float& z, float length);

// The names the 3D back end uses for the integer normalisations.
inline int32_t NormalizeFix3(int32_t& x, int32_t& y, int32_t& z, int32_t length) {
  return VectorScaleTo(x, y, z, length);
}
inline int32_t NormalizeFixUnit(int32_t& x, int32_t& y, int32_t& z) {
  return VectorNormalize3(x, y, z);
}

// --- Matrices ----------------------------------------------------------------

void MatrixIdentity(Matrix3& m);

// The rotation of yaw a, pitch b and roll c (floating-point sines and
// cosines of (angle AND 0xFFFF) / 65536 x 2 pi, elements truncated):
//   row 0 = (sa sb sc + ca cc, sc cb, sa cc - sc sb ca)
//   row 1 = (sa sb cc - ca sc, cc cb, -sa sc - ca sb cc)
//   row 2 = (-sa cb, sb, ca cb)
void MatrixFromAngles(Matrix3& m, int32_t yaw, int32_t pitch, int32_t roll);

// The angles of a rotation matrix, through the tables. The pitch is
// 0..0x4000 for an upward forward vector and 0xC000..0x10000 for a
// downward one, except straight down, which gives -0x4000; at the poles
// the roll is 0 and the yaw takes the whole turn. A matrix whose element 7
// has drifted past +-1.0 is read as exactly +-1.0.
Angles MatrixToAngles(const Matrix3& m);

// Yaw and pitch of a direction (roll 0). A vertical vector (x = z = 0)
// gives yaw 0 and pitch 16,318 upward, 49,217 downward or for the zero
// vector.
Angles VectorToAngles(const Vector3& v);

// out = A x B. With the vector path, in single precision rounded to
// nearest; otherwise each element is the sum of three rounded products.
// The two paths differ by at most 2 per element.
void MatrixMultiply(const Matrix3& a, const Matrix3& b, Matrix3& out);
// out = A x B transposed, with the same two paths.
void MatrixMultiplyTransposed(const Matrix3& a, const Matrix3& b, Matrix3& out);
// The scalar paths alone, whatever the flag says.
void MatrixMultiplyScalar(const Matrix3& a, const Matrix3& b, Matrix3& out);
void MatrixMultiplyTransposedScalar(const Matrix3& a, const Matrix3& b, Matrix3& out);

// out = M v (each row dotted with v, rounded products).
void MatrixMulVector(const Matrix3& m, const Vector3& v, Vector3& out);
// out = v M (each column dotted with v): the inverse rotation.
void VectorMulMatrix(const Matrix3& m, const Vector3& v, Vector3& out);

// 4 x 4 product of rounded products.
void Matrix4Multiply(const Matrix4& a, const Matrix4& b, Matrix4& out);

// Rebuilds a rotation whose rows have drifted: normalise row 2, row 1 =
// row 2 x row 0, normalise, row 0 = row 1 x row 2, normalise.
void MatrixOrthonormalize(Matrix3& m);
// The same on the columns.
void MatrixOrthonormalizeColumns(Matrix3& m);

// Turns a set of angles about the object's own up axis (yaw) or right axis
// (pitch) by `delta`: the rotation of the delta times the rotation of the
// angles, read back as angles.
void TurnAnglesYaw(Angles& angles, int32_t delta);
void TurnAnglesPitch(Angles& angles, int32_t delta);

// --- Quaternions -------------------------------------------------------------

// Rotation by `angle` about (x, y, z), taken as given (not normalised): w =
// table cosine of half the angle, the axis times its table sine. A zero
// axis gives the identity.
void QuatFromAxisAngle(int32_t angle, int32_t x, int32_t y, int32_t z, Quat& out);
// The product a b, renormalised to length 0x10000.
void QuatMultiply(const Quat& a, const Quat& b, Quat& out);
// Scales (w, x, y, z) to length 0x10000 in floating point; zero stays zero.
void QuatNormalize(int32_t& w, int32_t& x, int32_t& y, int32_t& z);
// The rotation of a matrix, through integer square roots (so w comes in
// steps of 128). A matrix that has drifted slightly off the rotations
// still gives a finite quaternion: negative square-root arguments count
// as 0.
void QuatFromMatrix(const Matrix3& m, Quat& out);
// The rotation matrix of a unit quaternion.
void MatrixFromQuat(const Quat& q, Matrix3& m);
// A rotation vector: the angle is the fractional part of its length in
// turns (8 bits of it), w its table cosine and the vector part the vector
// times sine / length; when the sine is below 65 in size the vector part is
// the vector unchanged.
void QuatFromRotationVector(const Vector3& v, Quat& out);

// Spherical interpolation at t (16.16): t < 0 gives `from`, t > 1.0 gives
// `to`, exactly; in between through the shorter arc, in floating point.
void QuatSlerp(const Quat& from, const Quat& to, Quat& out, int32_t t);

// --- Curves ------------------------------------------------------------------

// Cubic Hermite curve through p0 (s = 0) and p1 (s = 1.0) with tangents m0
// and m1, and its derivative, all in rounded products.
void HermiteInterpolate(const Vector3& p0, const Vector3& p1, const Vector3& m0, const Vector3& m1,
                        int32_t s, Vector3& out, Vector3& derivative);
// Cubic Bezier curve of four control points at s (16.16).
void BezierInterpolate(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3,
                       int32_t s, Vector3& out);

}  // namespace foundation
