#pragma once
// What both cut readers share: the work areas a cut is collected in before
// it is copied into counted blocks of the exact size, and the conversions
// of the file values.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "b3d/cuts/cut_records.h"

namespace b3d {

struct PathBuilder {
  int32_t serial = 0;
  int32_t bodyId = 0;
  int32_t custom = 0;
  int32_t father = -1;
  int32_t flags = 0;
  bool hasName = false;
  std::string name;
  struct Note {
    int32_t time;
    std::string text;
    bool hasText;
  };
  std::vector<Note> notes;
  std::vector<J3DConstraint> constraints;
  std::vector<J3DVectorKey> positions;
  std::vector<J3DRotationKey> rotations;
  std::vector<J3DVectorKey> targets;
  std::vector<J3DScalarKey> rolls;
  std::vector<J3DColourKey> colours;
  std::vector<J3DScalarKey> fovs;
  int64_t time = 0;  // of the record being read
  std::array<size_t, 6> stamped{};

  // Gives the keys of the record just read its time and moves the time
  // on; false for a negative duration, a full track or a time past 32 bits.
  bool endRecord(int32_t duration);
};

// Collects one cut; the bodies it registers on the way are freed again
// unless finish() entered the cut in the table.
struct CutBuilder {
  CutBuilder(B3DEngine& e, int32_t cutId) : engine(e), id(cutId) {}
  ~CutBuilder();
  CutBuilder(const CutBuilder&) = delete;
  CutBuilder& operator=(const CutBuilder&) = delete;

  PathBuilder& addPath();
  void ownBody(B3DBody* body);
  // Copies the work areas into the cut, prepares the rotation keys and
  // enters the cut in the table.
  J3DCut* finish();

  B3DEngine& engine;
  int32_t id;
  std::vector<PathBuilder> paths;
  std::vector<std::pair<int32_t, B3DBody*>> bodies;  // never dereferenced: may be replaced
  bool done = false;
};

// A field-of-view value in 16.16 radians as a 16-bit angle.
int32_t FovAngle(int32_t radians);
// The unturned key a record without a rotation but with an axis adds.
J3DRotationKey IdentityRotationKey(uint32_t flags);
// Gives a body a counted copy of `name` in place of its own.
void RenameBody(B3DEngine& engine, B3DBody& body, const char* name);

}  // namespace b3d
