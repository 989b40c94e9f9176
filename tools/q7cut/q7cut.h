#pragma once
// Writes cut files from one description held in memory, in both forms:
// the binary "CUT1" file and the "VER:" text file (each may carry an
// embedded body: binary bytes in the first, body text in the second). The
// writer emits exactly what the description holds, so tests can describe
// broken files too; `counts` tells where each count of a binary file sits.
//
// Values are as the files hold them: roll a 16-bit angle (the reader
// negates it), rotation angle 65,536 a turn, axis, TCB, colour, constraint
// values 16.16, field of view 16.16 radians. The text form has no target
// TCB, no 0x40000 and no angles without an axis in the binary form; a
// description meant to load equally from both avoids them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace q7cut {

inline constexpr int32_t kOne = 0x10000;

struct Record {
  uint32_t flags = 0;
  int32_t pos[3] = {};
  int32_t posTcb[5] = {};
  int32_t target[3] = {};
  int32_t targetTcb[5] = {};
  int32_t roll = 0;
  int32_t angle = 0;
  int32_t axis[3] = {};
  int32_t rotTcb[5] = {};
  int32_t euler[3] = {};  // the text form's rotation without an axis
  int32_t rgb[3] = {};
  int32_t fov = 0;
  int32_t duration = 0;
  int32_t spare = 0;
};

struct Note {
  int32_t time = 0;
  std::string text;
};

struct Path {
  int32_t serial = 0;
  int32_t body = -1;
  int32_t custom = 0;
  int32_t father = -1;
  int32_t flags = 0;  // the text form keeps bits 0-4
  std::string name;   // written when not empty
  std::vector<std::pair<int32_t, int32_t>> constraints;
  std::vector<uint8_t> bob;  // embedded binary body, written when not empty
  std::string bodyText;      // embedded text body, written when not empty
  std::vector<Note> notes;
  std::vector<Record> records;
};

struct Cut {
  std::string info;  // binary form, written when not empty
  int32_t version = 2;
  std::vector<Path> paths;
};

struct CountField {
  std::string what;
  size_t offset;
};

std::vector<uint8_t> WriteCutBinary(const Cut& cut, std::vector<CountField>* counts = nullptr);
// Ends with a spare line feed (the loader takes the last byte as the end).
std::string WriteCutText(const Cut& cut);


}  // namespace q7cut
