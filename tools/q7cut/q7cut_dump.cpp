/*
 * Reads a cut with the engine's own readers and prints what they made of it, so the text shows the
 * loaded keys rather than the file's records. DumpCut sets up an engine for the one call, picks
 * the reader by the first four bytes and hands the paths on to Path, which adds one line per key
 * through Add. The cut is printed before the engine's tables are freed and is not touched
 * afterwards.
 */
#include "q7cut_dump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/cuts/cut.h"

namespace q7cut {
namespace {

// One call adds at most 511 characters; a longer line loses its end, line feed included.
void Add(std::string& text, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  text += line;
}

// 16.16 to a real number: 32768 gives 0.5.
double F(int32_t v) { return v / 65536.0; }

// Keys come out grouped by kind, not merged by time. Missing names and texts print as empty, since
// %s must not be given a null pointer.
void Path(const b3d::J3DPath& p, int index, std::string& text) {
  Add(text, "path %d: serial %d body %d custom %d father %d flags 0x%x name \"%s\" length %d\n",
      index, p.serial, p.bodyId, p.custom, p.father, p.flags, p.name ? p.name : "",
      b3d::J3D_GetPathLength(p));
  for (int i = 0; i < p.constraintCount; ++i)
    Add(text, "  constraint %d %.4f\n", p.constraints[i].serial, F(p.constraints[i].value));
  for (int i = 0; i < p.noteCount; ++i)
    Add(text, "  note %d \"%s\"\n", p.notes[i].time, p.notes[i].text ? p.notes[i].text : "");
  for (int i = 0; i < p.positionCount; ++i) {
    const b3d::J3DVectorKey& k = p.positions[i];
    Add(text, "  position %d flags 0x%x (%d %d %d) tcb %.4f %.4f %.4f %.4f %.4f\n", k.time, k.flags,
        k.x, k.y, k.z, F(k.tcb[0]), F(k.tcb[1]), F(k.tcb[2]), F(k.tcb[3]), F(k.tcb[4]));
  }
  for (int i = 0; i < p.rotationCount; ++i) {
    const b3d::J3DRotationKey& k = p.rotations[i];
    Add(text, "  rotation %d flags 0x%x angle %d axis (%.4f %.4f %.4f) q (%.4f %.4f %.4f %.4f)\n",
        k.time, k.flags, k.angle, F(k.axis[0]), F(k.axis[1]), F(k.axis[2]), F(k.q.w), F(k.q.x),
        F(k.q.y), F(k.q.z));
  }
  for (int i = 0; i < p.targetCount; ++i)
    Add(text, "  target %d (%d %d %d)\n", p.targets[i].time, p.targets[i].x, p.targets[i].y,
        p.targets[i].z);
  // Roll and field of view are printed as stored: a field of view of 70000 stays 70000, not
  // 1.0681.
  for (int i = 0; i < p.rollCount; ++i) Add(text, "  roll %d %d\n", p.rolls[i].time, p.rolls[i].value);
  for (int i = 0; i < p.colourCount; ++i)
    Add(text, "  colour %d (%.4f %.4f %.4f)\n", p.colours[i].time, F(p.colours[i].rgb[0]),
        F(p.colours[i].rgb[1]), F(p.colours[i].rgb[2]));
  for (int i = 0; i < p.fovCount; ++i) Add(text, "  fov %d %d\n", p.fovs[i].time, p.fovs[i].value);
}

}  // namespace

bool DumpCut(const std::vector<uint8_t>& bytes, std::string& text) {
  auto* owned = new b3d::B3DEngine{};
  b3d::B3DEngine& engine = *owned;
  if (!b3d::B3D_Init(engine, b3d::B3DHost{})) {
    text = "q7cut: no memory\n";
    b3d::B3D_FreeTables(owned);
    return false;
  }
  // The size is tested first so that memcmp never reads past a short file; anything under four
  // bytes goes to the text reader.
  const bool binary = bytes.size() >= 4 && std::memcmp(bytes.data(), "CUT1", 4) == 0;
  b3d::J3DCut* cut =
      binary ? b3d::J3D_ReadCutBinary(engine, 1, bytes.data(), bytes.size())
             : b3d::J3D_ReadCutText(engine, 1, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  bool ok = cut != nullptr;
  if (!ok) {
    // A refusal replaces what `text` held, while the lines of a readable cut are added to it.
    text = binary ? "not a readable binary cut\n" : "not a readable text cut\n";
  } else {
    Add(text, "cut (%s form): %d paths\n", binary ? "binary" : "text", cut->pathCount);
    for (int i = 0; i < cut->pathCount; ++i) Path(cut->paths[i], i, text);
  }
  b3d::B3D_FreeTables(owned);
  return ok;
}

}  // namespace q7cut
