#pragma once
// The text form of a body, "%05d.bod" (or packed, "%05d.pbd"), and the
// same text embedded in a text cut. It describes the body for modelling:
// integer points of any scale (brought into the unit cube on loading),
// polygons of two to four corners with their texture coordinates,
// materials by their colours (matched to the registry) and smoothing by
// polygon flag words. The reader welds corners that agree into shared
// points and computes angle-weighted normals.
//
// The reader's work areas are bounded; a body beyond them ends the program
// through the fatal exit, with code 1 (99 materials, 49,999 polygons of a
// part and welded points of a mesh, 100 face groups of a part with 50,000
// triangles each, 9 weights of a point, a polygon of more than four corners,
// an unknown material, a point, centroid or bone index outside the mesh, a
// syntax error) or code 3 (49,999 raw points, 199 parts of a mesh). A mesh
// whose points are all 0 gives null.

#include <cstddef>
#include <cstdint>

namespace b3d {

struct B3DEngine;
struct B3DBody;

// Reads "V\%05d.pbd" (packed resources) or "V\%05d.bod" and registers the
// body, replacing one registered under the same number; null when no file
// reads.
B3DBody* B3D_LoadBodyText(B3DEngine& engine, int32_t id);
// The same from a caller's text (a cut's embedded body), read up to `size`
// or its first NUL; the text stays the caller's.
B3DBody* B3D_LoadBodyText(B3DEngine& engine, int32_t id, const char* text, size_t size);

inline constexpr int kTextBodyMaterials = 99;
inline constexpr int32_t kTextBodyPoints = 49999;
inline constexpr int32_t kTextBodyPolygons = 49999;
inline constexpr int32_t kTextBodyParts = 199;
inline constexpr int32_t kTextBodyGroups = 100;
inline constexpr int32_t kTextBodyGroupFaces = 50000;
inline constexpr int32_t kTextBodyWeights = 9;

}  // namespace b3d
