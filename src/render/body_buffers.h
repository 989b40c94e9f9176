#pragma once
// The device copies of loaded bodies: per part of a mesh up to four pairs
// of vertex and index buffers (the main pass, and where the materials ask
// for them the environment, bump and caustic passes of the body renderer),
// shared by every instance of the body through use counts kept per mesh
// and per part.
//
// A mesh's MeshBuffers hangs on BodyMesh::deviceBuffers, a part's records
// on BodyPart::deviceBuffers[slot]. Buffers are built when an instance of
// the body is realised in an enabled scene and released by the last
// instance that lets the body go (unless the body keeps its buffers) or
// around a display reset. Every buffer's bytes are added to the device's
// byte count while it exists.
//
// Main thread only.

#include <cstdint>

#include "platform/display_3d.h"
#include "render/render_device.h"

namespace platform {
class DisplayVertexBuffer;
class DisplayIndexBuffer;
}  // namespace platform

namespace b3d {
struct B3DEngine;
struct B3DBody;
struct B3DInst;
struct BodyMesh;
struct BodyPart;
}  // namespace b3d

namespace render {

// Buffer kinds: the vertex layout and the face groups a record takes.
inline constexpr int32_t kBuffersMain = 0;          // 40 B: position, normal, two coordinate pairs
inline constexpr int32_t kBuffersEnvironment = 1;   // 24 B: position, normal
inline constexpr int32_t kBuffersBump = 2;          // 56 B: position, tangent, binormal, normal, uv
inline constexpr int32_t kBuffersSkinned = 64;      // 56 B: the skin-4 layout
inline constexpr int32_t kBuffersSkinnedBump = 66;  // 80 B: the skin-bump layout
inline constexpr int32_t kBuffersCaustic = 256;     // 24 B: position, normal

// The slots of a part's records.
enum PartSlot : int { kSlotMain, kSlotEnvironment, kSlotBump, kSlotCaustic, kPartSlots };

// Bytes of one vertex of a kind; 0 for an unknown kind.
uint32_t BufferVertexBytes(int32_t kind);

// Part flags read by the buffers and the renderer.
inline constexpr uint32_t kPartSmooth = 0x1;
inline constexpr uint32_t kPartWrap = 0x2;
inline constexpr uint32_t kPartReload = 0x40;
inline constexpr uint32_t kPartHidden = 0x10000;

// The most points one part may use: its indices are 16-bit.
inline constexpr int32_t kMaxPartVertices = 65535;
// Bone slots a face group can give the shaders (registers 22 to 96).
inline constexpr int32_t kMaxBoneSlots = 25;
inline constexpr int32_t kFirstBoneRegister = 22;

// One face group as a record draws it.
struct PartGroup {
  int32_t material;  // the group's reference as stored
  int32_t faceCount;
  int32_t firstFace;  // counted over the record's groups in order
  const int32_t* boneMap;
};

struct MeshBuffers {
  int16_t meshIndex;
  int16_t partCount;
  int16_t useCount;  // instances that asked for the body since it was built
};

struct PartBuffers {
  b3d::BodyPart* part;
  platform::DisplayVertexBuffer* vertices;
  platform::DisplayIndexBuffer* indices;
  int32_t vertexCount;
  int32_t kind;
  int32_t vertexBytes;
  int32_t indexBytes;
  int16_t useCount;  // main record only: meshes sharing the part
  int16_t groupCount;
  PartGroup* groups;
  // Skinned kinds: one matrix per bone of the mesh; the bump record shares
  // the main record's (ownsBones false).
  platform::Matrix* boneMatrices;
  int32_t boneCount;
  bool ownsBones;
  // The instance the rest matrices were computed for; null until the
  // first skinned draw.
  const b3d::B3DInst* restInstance;
};

// The part's record in `slot`, or null.
PartBuffers* PartRecord(const b3d::BodyPart& part, int slot);

// Fills `record` (zeroed by the caller, `part` set) with the buffers of
// `kind` for part `part` of `mesh`. False when the part uses more points
// than 16-bit indices reach or a buffer cannot be made or locked; what was
// made stays in the record for ReleasePartBuffers.
bool BuildBodyBuffers(RenderContext& ctx, b3d::BodyMesh& mesh, b3d::BodyPart& part,
                      PartBuffers& record, int32_t kind);
// Makes or re-uses the buffers of every mesh of the body. False for a null
// body or when a part cannot be built: the meshes this call counted up are
// counted down again, and the parts left without records are built again
// on the next request or draw.
bool BuildInstBuffers(RenderContext& ctx, b3d::B3DBody* body);
// The records of one part of a mesh with MeshBuffers (main, and on the
// first mesh environment and bump) that it lacks. False when one fails.
bool BuildPartRecords(RenderContext& ctx, b3d::BodyMesh& mesh, int32_t meshIndex,
                      b3d::BodyPart& part);
// B3D_GetBody of the instance's body, then BuildInstBuffers.
bool PrepareInstBuffers(RenderContext& ctx, b3d::B3DEngine& engine, b3d::B3DInst& inst);
// Counts the instance's body down, releasing meshes no instance uses (unless
// the body keeps its buffers). False when the body is not loaded.
bool ReleaseInstBuffers(RenderContext& ctx, b3d::B3DEngine& engine, const b3d::B3DInst& inst);
// Releases every record of the mesh's parts (shared parts only count
// down) and the MeshBuffers.
void ReleaseMeshBuffers(RenderContext& ctx, b3d::BodyMesh& mesh);
// Every mesh of the body, whatever its use count (display reset, body
// freed).
void ReleaseBodyBuffers(RenderContext& ctx, b3d::B3DBody& body);
// Releases the record's buffers and texture uses and frees its groups (and
// its bone matrices when it owns them); the record itself stays.
void ReleasePartBuffers(RenderContext& ctx, PartBuffers& record);

// A new zeroed counted block the size of a device material, or null.
platform::Material* NewDeviceMaterial();

}  // namespace render
