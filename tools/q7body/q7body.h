#pragma once
// Writes binary body files ("BOB1") from a description held in memory, and
// makes a few bodies of known shape for tests and for the sample game.
// Coordinates, normals and texture coordinates are 16.16; the writer
// emits exactly what the description holds, so tests can also describe
// broken files (wrong counts, missing closers) through `Tweaks`.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace q7body {

inline constexpr int32_t kOne = 0x10000;

// Point field mask bits.
inline constexpr uint16_t kPosition = 0x01;
inline constexpr uint16_t kUv = 0x02;
inline constexpr uint16_t kUv2 = 0x04;
inline constexpr uint16_t kNormal = 0x08;
inline constexpr uint16_t kShade = 0x10;

struct Point {
  uint16_t mask = kPosition;
  int32_t x = 0, y = 0, z = 0;
  int32_t u = 0, v = 0, u2 = 0, v2 = 0;
  int32_t nx = 0, ny = 0, nz = 0;
  int32_t shade = 0;
  std::vector<std::pair<uint16_t, int32_t>> weights;  // bone, weight
};

struct Face {
  uint32_t p[3];
  uint32_t flags = 0;
};

struct Group {
  int32_t material = 0;
  std::vector<Face> faces;
};

struct Part {
  uint32_t flags = 0;
  std::vector<Group> groups;
};

struct Mesh {
  // The first mesh: the body's radius in world units (an instance given
  // the body takes it as its size); later meshes: their detail threshold.
  uint32_t header = 1;
  uint32_t flags = 0;
  bool bones = false;
  std::vector<std::string> boneNames;
  bool weights = false;
  std::vector<Point> points;
  std::vector<Part> parts;
};

using Material = std::array<int16_t, 24>;

struct Body {
  std::string info;  // written when not empty
  std::string name;  // written when not empty
  bool version = false;
  uint32_t versionValue = 0;
  bool sound = false;
  uint32_t soundValue = 0;
  bool materialTable = false;  // writes "MAT5" (also with no entries)
  std::vector<Material> materials;
  std::vector<Mesh> meshes;
};

// Where each count of a written file sits, so tests can change one.
struct CountField {
  std::string what;
  size_t offset;
  int bytes;  // 2 or 4
};

std::vector<uint8_t> WriteBob(const Body& body, std::vector<CountField>* counts = nullptr);

// A material of a body material table naming registry record `record`.
Material TableMaterial(int16_t record);

// Generators. Every face is wound so that (p1 - p0) x (p2 - p0) points out
// of the body. The engine's space is left-handed (x right, y up, z away
// from the viewer), so such a face runs clockwise on the screen when seen
// from outside, which is the side the renderer's default cull mode (cull
// counter-clockwise) keeps: generated bodies are seen from outside and
// their insides are culled. Flat bodies (the strip) face -z, toward a
// camera looking along +z. Radii are world units.
Body Tetrahedron(int32_t material = 2);
Body Cube(int32_t material = 2);  // the cube -0.5 .. 0.5, one part, 8 points, 12 faces, radius 200
Body Sphere(int rings, int segments, int32_t material = 2);
Body TwoBoneStrip(int32_t material = 2);
// A body with a plain light dot, a sized light dot, a point marker and
// direction markers of both kinds, after a hull part.
Body MarkerBody(int32_t material = 2);

}  // namespace q7body
