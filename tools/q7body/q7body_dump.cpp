/*
 * Turns the bytes of a binary body into readable text by loading them with the engine's reader.
 * DumpBob sets up an engine for the one call, loads the body into it, has Body print the result
 * and then takes everything down again. Body walks the loaded records from the header through
 * meshes, parts and face groups to the markers, and each piece of text goes through Add onto the
 * end of the caller's string.
 */
#include "q7body_dump.h"

#include <cstdarg>
#include <cstdio>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "foundation/hash_table.h"
#include "foundation/list.h"

namespace q7body {
namespace {

// Formats into a fixed buffer and appends, so one call adds at most 511 characters and a longer
// result is cut there. The arguments are variadic: their types must match the conversions in the
// format.
void Add(std::string& text, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  text += line;
}

// Turns 16.16 into a real number: 0x18000 gives 1.5. At the four decimals printed below, a raw 1
// (about 0.000015) shows as 0.0000.
double F(int32_t v) { return v / 65536.0; }

void Body(const b3d::B3DBody& body, std::string& text) {
  Add(text, "body \"%s\" flags 0x%x materials %d meshes %d\n", body.name ? body.name : "",
      body.flags, body.materialCount, body.meshCount);
  for (int i = 0; i < body.materialCount; ++i) {
    Add(text, "  material %d:", i);
    // One Add per value keeps a long row of material values clear of the length limit of a single
    // call.
    for (int16_t v : body.materials[i].v) Add(text, " %d", v);
    text += "\n";
  }
  for (int m = 0; m < body.meshCount; ++m) {
    const b3d::BodyMesh& mesh = *body.meshes[m];
    Add(text, "mesh %d: radius %d threshold %d flags 0x%x points %d parts %d bones %d\n", m,
        mesh.radius.value(), mesh.threshold, mesh.flags, mesh.pointCount, mesh.partCount,
        mesh.boneCount);
    for (int b = 0; b < mesh.boneCount; ++b) Add(text, "  bone %d \"%s\"\n", b, mesh.boneNames[b]);
    for (int q = 0; q < mesh.partCount; ++q) {
      const b3d::BodyPart& part = *mesh.parts[q];
      Add(text,
          "  part %d: flags 0x%x groups %d centre (%.4f %.4f %.4f) radius %.4f box (%.4f %.4f "
          "%.4f) +- (%.4f %.4f %.4f)\n",
          q, part.flags, part.groupCount, F(part.centroid[0]), F(part.centroid[1]),
          F(part.centroid[2]), F(part.radius), F(part.boxCentre[0]), F(part.boxCentre[1]),
          F(part.boxCentre[2]), F(part.boxHalf[0]), F(part.boxHalf[1]), F(part.boxHalf[2]));
      for (int g = 0; g < part.groupCount; ++g) {
        const b3d::FaceGroup& group = part.groups[g];
        Add(text, "    group %d: material %d faces %d translucent %d bones used %d\n", g,
            group.material, group.faceCount, group.translucent, group.bonesUsed);
      }
    }
  }
  const b3d::BodyMarkers& k = body.markers;
  Add(text, "markers: direction1 %d direction2 %d points %d sized dots %d dots %d\n",
      k.direction1Count, k.direction2Count, k.pointCount, k.sizedDotCount, k.dotCount);
  for (int i = 0; i < k.direction1Count; ++i)
    Add(text, "  direction1 (%.4f %.4f %.4f) toward (%.4f %.4f %.4f)\n",
        F(k.direction1[i].position[0]), F(k.direction1[i].position[1]),
        F(k.direction1[i].position[2]), F(k.direction1[i].direction[0]),
        F(k.direction1[i].direction[1]), F(k.direction1[i].direction[2]));
  for (int i = 0; i < k.direction2Count; ++i)
    Add(text, "  direction2 (%.4f %.4f %.4f) toward (%.4f %.4f %.4f)\n",
        F(k.direction2[i].position[0]), F(k.direction2[i].position[1]),
        F(k.direction2[i].position[2]), F(k.direction2[i].direction[0]),
        F(k.direction2[i].direction[1]), F(k.direction2[i].direction[2]));
  for (int i = 0; i < k.pointCount; ++i)
    Add(text, "  point (%.4f %.4f %.4f)\n", F(k.points[i].position[0]),
        F(k.points[i].position[1]), F(k.points[i].position[2]));
  for (int i = 0; i < k.sizedDotCount; ++i)
    Add(text, "  sized dot (%.4f %.4f %.4f) size %.4f\n", F(k.sizedDots[i].position[0]),
        F(k.sizedDots[i].position[1]), F(k.sizedDots[i].position[2]), F(k.sizedDots[i].size));
  for (int i = 0; i < k.dotCount; ++i)
    Add(text, "  dot (%.4f %.4f %.4f)\n", F(k.dots[i].position[0]), F(k.dots[i].position[1]),
        F(k.dots[i].position[2]));
}

}  // namespace

bool DumpBob(const std::vector<uint8_t>& bytes, std::string& text) {
  auto* owned = new b3d::B3DEngine{};
  b3d::B3DEngine& engine = *owned;
  // From here on each way out passes through B3D_FreeTables, and the engine is not used after it.
  if (!b3d::B3D_Init(engine, b3d::B3DHost{})) {
    text = "q7body: no memory\n";
    b3d::B3D_FreeTables(owned);
    return false;
  }
  b3d::BodyReadError error;
  b3d::B3DBody* body = b3d::B3D_LoadBodyBinary(engine, 0, bytes.data(),
                                               bytes.data() + bytes.size(), nullptr, &error);
  if (body == nullptr) {
    // A null field name must not reach %s, so it is shown as a question mark.
    Add(text, "q7body: not a body: %s at offset %zu\n", error.field ? error.field : "?",
        error.offset);
  } else {
    // The body is printed while its records still exist, then taken out of the list and the table,
    // and freed last, because both removals use fields of the body.
    Body(*body, text);
    foundation::ListRemove(&body->link);
    foundation::HashRemove(engine.bodyTable, body->id + 1);
    b3d::FreeBodyRecords(engine, body);
  }
  b3d::B3D_FreeTables(owned);
  return body != nullptr;
}

}  // namespace q7body
