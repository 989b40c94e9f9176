#pragma once
// A stand-in for the 3D engine's instances, bodies and "Collisions" table,
// for the collision tests and fuzzing: plain records behind the view the
// collision layer asks for, with counters of what was asked.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "collision/instance_collision.h"

namespace collision::fake_world {

using foundation::Matrix3;
using foundation::Vector3;

inline constexpr int32_t kOne = 0x10000;
inline const Matrix3 kIdentity{{kOne, 0, 0, 0, kOne, 0, 0, 0, kOne}};
// Row-vector rotation taking the instance's x axis to world y (and y to -x).
inline const Matrix3 kQuarterTurn{{0, kOne, 0, -kOne, 0, 0, 0, 0, kOne}};

struct FakeBody {
  struct Group {
    bool translucent = false;
    std::vector<std::array<int32_t, 3>> faces;
  };
  struct Part {
    uint32_t flags = 0;
    std::vector<Group> groups;
  };
  struct Mesh {
    std::vector<Vector3> points;
    std::vector<Part> parts;
  };
  std::vector<Mesh> meshes;
  CollisionModelPtr model;
};

struct FakeInst {
  uint32_t flags = 0;
  int32_t size = kOne;
  int32_t totalSize = kOne;
  Vector3 worldPosition, localPosition;
  Matrix3 worldRotation = kIdentity, localRotation = kIdentity;
  FakeInst* firstChild = nullptr;
  FakeInst* next = nullptr;
  Vector3 contact;
  FakeInst* partner = nullptr;
  int32_t collisionMesh = -1;
  int32_t bodyNumber = -1;

  void add(FakeInst& child) {
    FakeInst** link = &firstChild;
    while (*link != nullptr) link = &(*link)->next;
    *link = &child;
  }
};

// The engine as the collision layer sees it: instances, a body cache and
// the "Collisions" table, with counters of what was asked.
struct FakeWorld {
  using Inst = FakeInst;
  using Body = FakeBody;

  std::map<int32_t, FakeBody*> bodies;
  std::map<int32_t, int32_t> collisions;
  int bodyRequests = 0;
  int partCountCalls = 0;
  std::vector<std::pair<int32_t, int32_t>> entryStores;

  uint32_t flags(const Inst& i) { return i.flags; }
  void setFlags(Inst& i, uint32_t f) { i.flags = f; }
  foundation::Units size(const Inst& i) { return foundation::Units(i.size); }
  foundation::Units totalSize(Inst& i) { return foundation::Units(i.totalSize); }
  Vector3 worldPosition(const Inst& i) { return i.worldPosition; }
  Matrix3 worldRotation(const Inst& i) { return i.worldRotation; }
  Vector3 localPosition(const Inst& i) { return i.localPosition; }
  Matrix3 localRotation(const Inst& i) { return i.localRotation; }
  Inst* firstChild(Inst& i) { return i.firstChild; }
  Inst* nextSibling(Inst& i) { return i.next; }
  Vector3& contactPoint(Inst& i) { return i.contact; }
  Inst*& contactPartner(Inst& i) { return i.partner; }
  void setCollisionMesh(Inst& i, int32_t mesh) { i.collisionMesh = mesh; }
  int32_t bodyNumber(const Inst& i) { return i.bodyNumber; }
  Body* body(Inst& i) {
    ++bodyRequests;
    const auto it = bodies.find(i.bodyNumber);
    return it == bodies.end() ? nullptr : it->second;
  }
  CollisionModelPtr& collisionModel(Body& b) { return b.model; }
  int32_t meshCount(Body& b) { return int32_t(b.meshes.size()); }
  int32_t pointCount(Body& b, int32_t m) { return int32_t(b.meshes[m].points.size()); }
  Vector3 point(Body& b, int32_t m, int32_t p) { return b.meshes[m].points[p]; }
  int32_t partCount(Body& b, int32_t m) {
    ++partCountCalls;
    return int32_t(b.meshes[m].parts.size());
  }
  uint32_t partFlags(Body& b, int32_t m, int32_t p) { return b.meshes[m].parts[p].flags; }
  int32_t groupCount(Body& b, int32_t m, int32_t p) {
    return int32_t(b.meshes[m].parts[p].groups.size());
  }
  bool groupTranslucent(Body& b, int32_t m, int32_t p, int32_t g) {
    return b.meshes[m].parts[p].groups[g].translucent;
  }
  int32_t faceCount(Body& b, int32_t m, int32_t p, int32_t g) {
    return int32_t(b.meshes[m].parts[p].groups[g].faces.size());
  }
  std::array<int32_t, 3> face(Body& b, int32_t m, int32_t p, int32_t g, int32_t f) {
    return b.meshes[m].parts[p].groups[g].faces[f];
  }
  // Unset entries: -2 within the table, 0 outside it (the builder's lookup).
  int32_t collisionsEntry(int32_t n) {
    const auto it = collisions.find(n);
    if (it != collisions.end()) return it->second;
    return InCollisionsTable(n) ? kCollisionsNoEntry : 0;
  }
  void setCollisionsEntry(int32_t n, int32_t v) {
    entryStores.emplace_back(n, v);
    collisions[n] = v;
  }
};
static_assert(InstanceWorld<FakeWorld>);

// An axis-aligned box mesh of half sizes in 16.16 unit coordinates, as
// one part of one opaque group of twelve faces.
inline FakeBody::Mesh BoxMesh(int32_t hx, int32_t hy, int32_t hz) {
  FakeBody::Mesh mesh;
  for (int i = 0; i < 8; ++i)
    mesh.points.push_back({(i & 1) ? hx : -hx, (i & 2) ? hy : -hy, (i & 4) ? hz : -hz});
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                           {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  FakeBody::Group group;
  for (const auto& f : faces) {
    group.faces.push_back({f[0], f[1], f[2]});
    group.faces.push_back({f[0], f[2], f[3]});
  }
  mesh.parts.push_back({0, {group}});
  return mesh;
}

// A square of half size h in the instance's x-y plane, facing z.
inline FakeBody::Mesh SquareMesh(int32_t h) {
  FakeBody::Mesh mesh;
  mesh.points = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
  mesh.parts.push_back({0, {{false, {{0, 1, 2}, {0, 2, 3}}}}});
  return mesh;
}

inline FakeBody MakeBody(std::vector<FakeBody::Mesh> meshes) {
  FakeBody b;
  b.meshes = std::move(meshes);
  return b;
}

inline FakeInst MakeInst(int32_t bodyNumber, int32_t size, Vector3 position,
                         const Matrix3& rotation = kIdentity) {
  FakeInst i;
  i.bodyNumber = bodyNumber;
  i.size = size;
  // Enough for a unit box's corners.
  i.totalSize = static_cast<int32_t>(std::clamp<int64_t>(int64_t{size} * 2, INT32_MIN, INT32_MAX));
  i.worldPosition = position;
  i.worldRotation = rotation;
  return i;
}

}  // namespace collision::fake_world
