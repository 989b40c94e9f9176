#pragma once
// Bodies: the shared 3D models that instances show, and the reader of the
// binary body file "%05d.bob".
//
// A body is one or more meshes (levels of detail, the first the most
// detailed), each with its points in a unit cube (16.16), optional bones
// and per-point weights, and parts made of face groups; beside them the
// body's own materials, sound description and marker lists. Every block
// of a body is a counted allocation whose size is added to the engine's
// body memory; FreeBodyRecords takes it all back off.
//
// The reader trusts nothing: it is always given the end of its bytes, every
// count is checked against the bytes left before anything is allocated,
// and every point and bone index before it is used. A body that does not
// read gives null and nothing is registered.

#include <cstddef>
#include <cstdint>
#include <string>

#include "b3d/records.h"
#include "b3d/textures/materials.h"

namespace b3d {

// Engine flag: the readers note every file they load in the engine's name
// tables (body_cache.h).
inline constexpr uint32_t kEngineRecordFiles = 0x20;

struct B3DEngine;
struct BodyMesh;

struct BodyPoint {
  int32_t x, y, z;    // 16.16
  int32_t u, v;       // texture coordinates
  int32_t u2, v2;     // second texture coordinates (a copy of the first when not given)
  int32_t nx, ny, nz; // 16.16 normal
  int32_t shade;
  int32_t spare[2];
};

struct BodyWeight {
  int32_t bone;
  int32_t weight;
};

struct BodyFace {
  int32_t p[3];
  uint32_t flags;  // 0x20, 0x40: the face whose normal gives a marker's direction
};

struct FaceGroup {
  int32_t faceCount;
  BodyFace* faces;
  int32_t material;     // registry record, or the body table's index (body flag 0x10); < 0 none
  int32_t translucent;  // 1 when the record has any of kMatBlended
  int32_t bonesUsed;
  int32_t* boneMap;  // per bone of the mesh: its palette index, -1 unused; null without bones
};

// Part flags.
inline constexpr uint32_t kPartTranslucent = 0x20;
inline constexpr uint32_t kPartDirection1 = 0x200;
inline constexpr uint32_t kPartPointMarker = 0x1000;
inline constexpr uint32_t kPartSizedDot = 0x2000;
inline constexpr uint32_t kPartLightDot = 0x4000;
inline constexpr uint32_t kPartDirection2 = 0x8000;
inline constexpr uint32_t kPartUntextured = 0x40000;
// Face flags of the faces giving marker directions.
inline constexpr uint32_t kFaceDirection1 = 0x20;
inline constexpr uint32_t kFaceDirection2 = 0x40;

struct BodyPart {
  int16_t groupCount;
  FaceGroup* groups;
  int32_t centroid[3];
  int32_t radius;
  int32_t boxCentre[3];
  int32_t boxHalf[3];
  uint32_t flags;
  int16_t shareCount;
  BodyMesh* mesh;
  // The render back end's buffer records (main, environment, bump,
  // caustic); null without.
  void* deviceBuffers[4];
  // Set by the back end when the part can never be put on the device
  // (more points than 16-bit indices reach): it is not tried again while
  // the body is loaded.
  bool deviceRefused;
};

// Mesh flags.
inline constexpr uint32_t kMeshUntextured = 0x1;
inline constexpr uint32_t kMeshWeights = 0x4;
inline constexpr uint32_t kMeshCollisionBox = 0x10;

inline constexpr int32_t kFirstMeshThreshold = 100000;

struct BodyMesh {
  int32_t pointCount;
  int16_t partCount;
  BodyPoint* points;
  BodyPart** parts;
  // The body's radius in world units, the first mesh's header as the file
  // holds it, in every mesh; an instance given the body takes it as its
  // size.
  foundation::Units radius;
  uint32_t flags;
  int32_t threshold;
  int16_t shareCount;
  void* deviceBuffers;
  int32_t extents[3];
  int32_t boneCount;
  char** boneNames;
  int16_t* weightCounts;  // null without weights
  int32_t mostWeights;
  BodyWeight** weights;
  B3DBody* body;
};

// Body flags.
inline constexpr uint32_t kBodyUntextured = 0x1;
inline constexpr uint32_t kBodySubMaterial1 = 0x2;
inline constexpr uint32_t kBodySubMaterial2 = 0x4;
inline constexpr uint32_t kBodyBones = 0x8;
inline constexpr uint32_t kBodyMaterialTable = 0x10;
inline constexpr uint32_t kBodyKeepBuffers = 0x20;

// Marker entries (B3D_CollectBodyMarkers).
struct DirectionMarker {
  int32_t position[3];
  int32_t direction[3];
  int32_t flags;  // bit 0: a direction was found
};
struct PointMarker {
  int32_t position[3];
};
struct SizedDot {
  int32_t position[3];
  int32_t size;
};
inline constexpr int kMaxDirectionMarkers = 50;
inline constexpr int kMaxOtherMarkers = 49;

// Where a byte span came from, for the failure message.
struct BodyReadError {
  size_t offset = 0;
  const char* field = nullptr;
};

// Loads "V\%05d.bob" through the file layer (recording the path when the
// engine records loaded files) and registers the body. Null when the file
// is missing or does not read.
B3DBody* B3D_LoadBodyBinary(B3DEngine& engine, int32_t id);
// Reads a body from a caller's block [data, end) (a cut's embedded body),
// which stays the caller's. On success *bodyEnd (when given) is the first
// byte after "/BOB". Null, with nothing registered, when the bytes do not
// read; `error` (when given) then says where.
B3DBody* B3D_LoadBodyBinary(B3DEngine& engine, int32_t id, const uint8_t* data,
                            const uint8_t* end, const uint8_t** bodyEnd = nullptr,
                            BodyReadError* error = nullptr);

// The registered body of a number, or null.
B3DBody* B3D_FindBody(const B3DEngine& engine, int32_t id);

// A new body record of a number with the sound description's defaults,
// counted in the engine's body memory and in no table yet; the fatal exit
// with code 3 when no memory is left.
B3DBody* NewBody(B3DEngine& engine, int32_t id);
// Enters a body that read whole in the list and the table and builds its
// markers. A body read again under a number already taken (a cut loaded
// twice) replaces the old one, which lets go of everything it holds.
void RegisterBody(B3DEngine& engine, B3DBody* body);
// Frees one body: its device buffers, meshes, markers, material references,
// name and collision model; it leaves the table and the list.
void B3D_FreeBody(B3DEngine& engine, B3DBody* body);

// Builds the body's marker lists from its first mesh. Too many markers end
// the program through the fatal exit with code 1.
void B3D_CollectBodyMarkers(B3DEngine& engine, B3DBody& body);
// The centre (mean of every face corner) and radius of a part.
// The angle at corner `a` between its edges toward `b` and `c`, as a 16-bit
// angle (a quarter turn is 16,384); 0 for an edge of no length. The
// normals of both body forms are weighted by it.
int32_t CornerAngle(const BodyPoint& a, const BodyPoint& b, const BodyPoint& c);
void B3D_PartCentre(const BodyPart& part, int32_t out[3]);
int32_t B3D_PartRadius(const BodyPart& part, const int32_t centre[3]);
// The box (from the corners its faces use) and the radius of a part about
// its centroid, which must be set.
void B3D_PartBox(BodyPart& part);

// A folder pattern's "%s" filled with the numbered file "NNNNN.extension".
std::string NumberedFileName(const char* pattern, int32_t id, const char* extension);
// The file of a body under the description's body pattern ("V\%s" by
// default), with the given extension.
std::string BodyFileName(int32_t id, const char* extension);

// A block of the body's memory (zeroed, counted in the body and the
// engine); the fatal exit with code 3 when none is left.
void* BodyAlloc(B3DEngine& engine, B3DBody& body, size_t bytes);
// Frees everything the body owns and the record itself, taking its bytes
// off the engine's body memory; does not touch the body list or table.
void FreeBodyRecords(B3DEngine& engine, B3DBody* body);

}  // namespace b3d
