// A body from the input (meshes, points, parts, face groups and faces with
// any indices, a "Collisions" entry) given a collision model and queried
// against itself and a cube at a placement from the input: building and
// querying must stay in bounds and end, and every byte the models held
// must be given back.
//
// Input, read front to back (missing bytes read as 0):
//   u8 entry selector: < 64 no entry, < 96 -1, else the mesh (low 5 bits)
//      with every face when bit 0x20 is set
//   i8 requested mesh index, u8 mesh count (taken modulo 4, plus 1)
//   per mesh: u8 point count, u8 part count (modulo 4), the points as
//      three big-endian i32 each, then per part: u8 flags (bit 0 gives
//      part flag 0x20, bit 1 0x80), u8 group count (modulo 4), per group:
//      u8 translucent (bit 0), u8 face count, three i8 indices per face
//   the cube instance: three big-endian i32 position, i32 size, u8 turn
#include <cstdint>
#include <cstring>

#include "collision/fake_world.h"

namespace {

using namespace collision;
using namespace collision::fake_world;

struct Cursor {
  const uint8_t* data;
  size_t size, at = 0;
  uint8_t u8() { return at < size ? data[at++] : 0; }
  int32_t i32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | u8();
    return static_cast<int32_t>(v);
  }
};

FakeBody ReadBody(Cursor& in, int32_t meshCount) {
  FakeBody body;
  for (int32_t m = 0; m < meshCount; ++m) {
    FakeBody::Mesh mesh;
    const int points = in.u8(), parts = in.u8() % 4;
    for (int p = 0; p < points; ++p) {
      const int32_t x = in.i32(), y = in.i32(), z = in.i32();
      mesh.points.push_back({x, y, z});
    }
    for (int p = 0; p < parts; ++p) {
      FakeBody::Part part;
      const uint8_t flags = in.u8();
      part.flags = ((flags & 1) ? 0x20u : 0u) | ((flags & 2) ? 0x80u : 0u);
      const int groups = in.u8() % 4;
      for (int g = 0; g < groups; ++g) {
        FakeBody::Group group;
        group.translucent = (in.u8() & 1) != 0;
        const int faces = in.u8();
        for (int f = 0; f < faces; ++f) {
          const auto a = static_cast<int8_t>(in.u8()), b = static_cast<int8_t>(in.u8()),
                     c = static_cast<int8_t>(in.u8());
          group.faces.push_back({a, b, c});
        }
        part.groups.push_back(group);
      }
      mesh.parts.push_back(part);
    }
    body.meshes.push_back(mesh);
  }
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Cursor in{data, size};
  const uint8_t selector = in.u8();
  const int32_t requested = static_cast<int8_t>(in.u8());
  const int32_t meshCount = in.u8() % 4 + 1;
  FakeBody body = ReadBody(in, meshCount);
  const Vector3 cubePosition{in.i32(), in.i32(), in.i32()};
  const int32_t cubeSize = in.i32();
  const Matrix3& turn = (in.u8() & 1) ? kQuarterTurn : kIdentity;

  CollisionContext context;
  {
    FakeWorld w;
    FakeBody cube = MakeBody({BoxMesh(kOne, kOne, kOne)});
    w.bodies = {{7, &body}, {8, &cube}};
    if (selector >= 64)
      w.collisions[7] = selector < 96 ? -1 : (selector & 0x1F) | ((selector & 0x20) ? 0x100 : 0);
    FakeInst a = MakeInst(7, kOne, {});
    FakeInst b = MakeInst(8, cubeSize, cubePosition, turn);
    b.totalSize = 0x7FFFFFFF;
    InstMakeRapidBox(context, w, a, requested);
    InstMakeRapidBox(context, w, b, 0);
    InstMakeRapidCross(context, w, b, cubeSize, cubeSize, cubeSize, cubePosition.x);
    a.add(b);
    CollideInsts(context, w, a, b);
    CollideInstWithTree(context, w, b, a, foundation::Units(cubeSize), foundation::Units(0));
    CollideInstWithTree(context, w, a, b, foundation::Units(cubePosition.z),
                        foundation::Units(cubePosition.y));
    if (body.model) {
      const Mat3 r = ToCollisionRotation(turn);
      const Vec3 t = ToCollisionPosition(cubePosition);
      float best = 0.0f;
      std::memcpy(&best, data, size < sizeof best ? size : sizeof best);
      CollideModelsEx(context, kIdentity3, {0, 0, 0}, 1.0f, *body.model, r, t,
                      static_cast<float>(cubeSize) / kOne, *body.model, kProbeMode, 8, best, &best);
    }
    body.model.reset();
  }
  if (context.bytesHeld != 0) __builtin_trap();
  return 0;
}
