// Vectors and rotations of the world: Y up, left-handed (X right, Z forward).
//
// Euler angles are degrees applied about z, then x, then y (so the rotation
// is Ry * Rx * Rz); reading them back gives angles in [0, 360). Rotations are
// stored as unit quaternions.
#pragma once

#include <cmath>

namespace quandelle {

struct Vec3 {
  float x = 0, y = 0, z = 0;

  constexpr Vec3() = default;
  constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

  Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
  Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
  Vec3 operator-() const { return {-x, -y, -z}; }
  Vec3& operator+=(const Vec3& o) { return *this = *this + o; }
  Vec3& operator-=(const Vec3& o) { return *this = *this - o; }
  bool operator==(const Vec3&) const = default;

  float Length() const { return std::sqrt(x * x + y * y + z * z); }
  Vec3 Normalized() const {
    float l = Length();
    return l > 1e-12f ? *this / l : Vec3{};
  }
  // Component-wise product.
  Vec3 Scaled(const Vec3& o) const { return {x * o.x, y * o.y, z * o.z}; }

  static float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  static Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  }
  static float Distance(const Vec3& a, const Vec3& b) { return (a - b).Length(); }
  // Moves `from` toward `to` by at most `maxDelta`, never past it.
  static Vec3 MoveTowards(const Vec3& from, const Vec3& to, float maxDelta);
};

struct Quat {
  float x = 0, y = 0, z = 0, w = 1;

  static Quat Identity() { return {}; }
  static Quat AngleAxis(float degrees, const Vec3& axis);
  // Rotation by Euler degrees: about z, then x, then y.
  static Quat Euler(const Vec3& degrees);
  static Quat Euler(float x, float y, float z) { return Euler(Vec3{x, y, z}); }
  // Rotation whose +Z looks along `forward`, with +Y as close to `up` as possible.
  static Quat LookRotation(const Vec3& forward, const Vec3& up = {0, 1, 0});

  // Euler degrees in [0, 360), the inverse of Euler().
  Vec3 EulerAngles() const;
  Quat Inverse() const { return {-x, -y, -z, w}; }
  Quat Normalized() const;

  Quat operator*(const Quat& o) const;
  Vec3 operator*(const Vec3& v) const;
};

// A 4x4 matrix of floats, column-major (m[column * 4 + row]), acting on
// column vectors: a point p goes to M * p. Composition reads right to left:
// (A * B) applies B first. Used for world matrices, joint matrices and the
// renderer's transforms.
struct Mat4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  static Mat4 Identity() { return {}; }
  // Scale first, then rotation, then translation.
  static Mat4 TRS(const Vec3& translation, const Quat& rotation, const Vec3& scale);
  // From 16 column-major floats (as glTF stores matrices).
  static Mat4 FromColumnMajor(const float* values);

  float& At(int row, int column) { return m[column * 4 + row]; }
  float At(int row, int column) const { return m[column * 4 + row]; }

  Mat4 operator*(const Mat4& o) const;
  bool operator==(const Mat4&) const = default;
  // The point (w = 1) and the direction (w = 0) transformed.
  Vec3 MultiplyPoint(const Vec3& p) const;
  Vec3 MultiplyVector(const Vec3& v) const;
  Vec3 Translation() const { return {m[12], m[13], m[14]}; }
  // The general inverse; the identity for a singular matrix.
  Mat4 Inverse() const;
  Mat4 Transposed() const;
};

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;
constexpr float kRadToDeg = 180.0f / 3.14159265358979323846f;

}  // namespace quandelle
