#pragma once
// Writes text body files (".bod", and packed ".pbd") from a description
// held in memory, as the modelling tools write them: integer points of any
// scale, polygons of two to four corners ending with their negated flag
// word, materials by their colours. The writer emits exactly what the
// description holds, so tests can describe bodies beyond the reader's
// limits too.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace q7body {

struct TextPolygon {
  int32_t material = -1;  // negative: untextured
  std::vector<int32_t> corners;
  uint32_t flags = 0;  // written as -(flags | 1)
  int32_t value = 0;   // with flag 0x10
  std::vector<std::pair<int32_t, int32_t>> uv;   // with flag 8, 16.16
  std::vector<std::pair<int32_t, int32_t>> uv2;  // with flag 0x80
};

struct TextPart {
  bool hasOffset = false;
  int32_t indexOffset = 0;
  std::vector<TextPolygon> polygons;
  uint32_t flags = 0;
  int32_t centroid = 0;  // with part flag 4
};

struct TextMesh {
  int32_t header = 100;  // radius of the first mesh, threshold of later ones
  std::vector<std::string> bones;
  std::vector<std::array<int32_t, 3>> points;
  bool weights = false;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> pointWeights;  // bone, 16.16 weight
  std::vector<TextPart> parts;
  uint32_t flags = 0;
};

struct TextBody {
  std::string name;  // written when not empty
  bool sound = false;
  std::array<int32_t, 11> soundValues = {};  // in file order
  int materialVersion = 1;                   // 1, 2, 3 or 5
  std::vector<std::vector<int32_t>> materials;  // the values of a line, in file order
  std::vector<TextMesh> meshes;
};

// Ends with a spare line feed (the loader takes the last byte as the end).
std::string WriteBod(const TextBody& body);
std::vector<uint8_t> WritePbd(const TextBody& body);

// The cube -1 .. 1 (points +-100) as six quads of flag word 0, wound
// counter-clockwise seen from outside, one material line of number 1
// (diffuse white) or untextured.
TextBody TextCube(bool textured);

// The sample's text body (body 8): a beacon, a square pyramid of radius
// 120 on registry record `record`'s texture, its corners' u coordinates
// beyond 1.0 (1.0 to 2.5), which the part's flag word 2 takes modulo 1.0.
// Faces point outward as the renderer keeps them.
TextBody TextBeacon(int32_t record);

}  // namespace q7body
