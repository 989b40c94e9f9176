/*
 * Loads cuts, which are sets of animated paths with key tracks, notes, constraints and embedded
 * bodies, and keeps them in the engine's table by id. J3D_GetCut looks in the table first, then
 * tries the binary file and then the text file. The binary reader here fills a CutBuilder path by
 * path, and finish() copies the result into cleared, counted blocks and registers the cut. A
 * builder dropped before finish() frees the bodies it had loaded. Embedded bodies live in the
 * shared body table under numbers shifted by the cut's id, which is how J3D_FreeCut and
 * J3D_CutOwnsBody recognise them.
 */
#include "b3d/cuts/cut.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/cuts/cut_build.h"
#include "foundation/byte_reader.h"
#include "foundation/config.h"
#include "foundation/exit_hook.h"
#include "foundation/file.h"
#include "foundation/hash_table.h"
#include "foundation/memory.h"
#include "foundation/packed_file.h"

namespace b3d {
namespace {

using foundation::ByteReader;

// Blocks come cleared, and the code relies on it: CopyText leaves its terminator to the clearing,
// and names and note texts that are not set stay null.
constexpr uint32_t kCutAllocFlags = foundation::kMemClear | foundation::MemCategory(0x04);
constexpr int kExitNoMemory = 3;
// 2 pi in 16.16: field-of-view words are radians.
constexpr int64_t kTwoPiFixed = 411774;
// The smallest encodings, bounding counts by the bytes left.
constexpr size_t kMinPathBytes = 4 + 5 * 4 + 4 + 4 + 4;  // PATH, words, two counts, /PAT
// A serial and a value, four bytes each.
constexpr size_t kMinConstraintBytes = 8;
// A time word and the terminator of an empty text.
constexpr size_t kMinNoteBytes = 5;
// Flags, duration and the spare word, for a record that carries no keys.
constexpr size_t kMinRecordBytes = 12;
constexpr int32_t kMaxPreloadCut = 6600;

void ReadTcb(ByteReader& in, int32_t tcb[kTcbCount]) {
  for (int i = 0; i < kTcbCount; ++i) tcb[i] = in.beI32("TCB value");
}

// Reads one record: a flag word, then the values those flags announce in a fixed order, then the
// duration. Each value becomes a key on its own track, with the time left at 0 for endRecord to
// fill in. Failed reads are not checked one by one but at the end, so a broken record may leave
// meaningless keys in a builder that the caller then drops.
bool ReadRecord(ByteReader& in, PathBuilder& path, bool first) {
  const uint32_t f = in.be32("record flags");
  // Keys made from one record share its whole flag word, so a position key also carries the bits
  // about rotation or colour.
  const uint32_t keyFlags = f | kKeyLoaded;
  if ((f & kKeyNoPosition) == 0) {
    J3DVectorKey key{};
    key.flags = keyFlags;
    key.x = in.beI32("x");
    key.y = in.beI32("y");
    key.z = in.beI32("z");
    if (f & kKeyPositionTcb) ReadTcb(in, key.tcb);
    path.positions.push_back(key);
  }
  // A camera record carries a target and a roll where other records carry a rotation.
  if (f & kKeyCamera) {
    if ((f & kKeyNoTarget) == 0) {
      J3DVectorKey key{};
      key.flags = keyFlags;
      key.x = in.beI32("target x");
      key.y = in.beI32("target y");
      key.z = in.beI32("target z");
      if (f & kKeyTargetTcb) ReadTcb(in, key.tcb);
      path.targets.push_back(key);
    }
    // Negated in 64 bits, because the negative of INT32_MIN does not fit 32.
    if ((f & kKeyNoRotation) == 0)
      path.rolls.push_back({0, keyFlags, foundation::Wrap32(-int64_t{in.beI32("roll")})});
  } else if ((f & kKeyNoRotation) == 0) {
    J3DRotationKey key{};
    key.flags = keyFlags;
    // Without an axis the record gives no angles: the key stays unturned.
    if (f & kKeyAxisAngle) {
      key.angle = in.beI32("angle");
      for (int32_t& a : key.axis) a = foundation::Wrap32(-int64_t{in.beI32("axis")});
    }
    if (f & kKeyRotationTcb) ReadTcb(in, key.tcb);
    // This comes after the TCB words are read, since words present in the record must be consumed
    // even when they are then replaced by zeros. Setting the TCB flag makes the key count as a
    // spline key.
    if (f & kKeyZeroTcb) {
      for (int32_t& v : key.tcb) v = 0;
      key.flags |= kKeyRotationTcb;
    }
    path.rotations.push_back(key);
  } else if ((f & kKeyAxisAngle) != 0 && first) {
    // The first record declares a rotation but gives none, so the track starts with an unturned
    // key at time 0. Later records without a rotation simply add no key.
    path.rotations.push_back(IdentityRotationKey(keyFlags));
  }
  if ((f & kKeyColour) != 0 && (f & kKeyNoColour) == 0) {
    J3DColourKey key{};
    key.flags = keyFlags;
    for (int32_t& c : key.rgb) c = in.beI32("colour");
    path.colours.push_back(key);
  }
  if ((f & kKeyFov) != 0 && (f & kKeyNoFov) == 0)
    path.fovs.push_back({0, keyFlags, FovAngle(in.beI32("field of view"))});
  const int32_t duration = in.beI32("duration");
  // Read to move past it; the value is not used.
  in.be32("spare word");
  if (in.failed()) return false;
  return path.endRecord(duration);
}

// Reads one path; false on failure. The optional sections are looked for in the order name,
// constraints, body, so they are accepted in that order only. `base` is the start of the whole
// cut, needed because the embedded body is read through raw pointers and not through `in`.
bool ReadPath(ByteReader& in, const uint8_t* base, CutBuilder& cut) {
  if (!in.tag("PATH")) return false;
  PathBuilder& path = cut.addPath();
  path.serial = in.beI32("serial");
  path.bodyId = in.beI32("body");
  path.custom = in.beI32("custom value");
  path.father = in.beI32("father");
  path.flags = in.beI32("path flags");
  if (in.peekTag("NAME")) {
    in.tag("NAME");
    std::string_view name;
    if (!in.cstring(name, "path name") || !in.tag("/NAM")) return false;
    path.name.assign(name);
    // Kept apart from the text, so that an empty name still differs from no name.
    path.hasName = true;
  }
  if (in.peekTag("CONS")) {
    in.tag("CONS");
    const uint32_t n = in.be32("constraint count");
    // Checked before the loop, so a damaged count such as 0xFFFFFFFF is refused at once and not
    // worked through entry by entry.
    if (!in.countFits(n, kMinConstraintBytes, "constraint count")) return false;
    for (uint32_t i = 0; i < n; ++i) {
      J3DConstraint c{};
      c.serial = in.beI32("constraint serial");
      c.value = in.beI32("constraint value");
      path.constraints.push_back(c);
    }
    if (!in.tag("/CON")) return false;
  }
  if (in.peekTag("BOB1")) {
    // The body's own reader tells where it ends; the bytes after it are
    // the path's, whatever "/BOB" bytes the body holds.
    const int64_t id = int64_t{path.bodyId} + (int64_t{cut.id} - 1) * kCutBodyStride;
    // Body numbers in the file are local to the cut: body 3 of cut 2 becomes kCutBodyStride + 3.
    // The sum is made in 64 bits, so a number too large is refused here and does not wrap.
    if (id < 0 || id >= INT32_MAX) {
      in.fail("embedded body id");
      return false;
    }
    // The path keeps the shifted number, by which the body is found in the table and later freed
    // with the cut.
    path.bodyId = static_cast<int32_t>(id);
    const uint8_t* end = base + in.size();
    const uint8_t* bodyEnd = nullptr;
    B3DBody* body =
        B3D_LoadBodyBinary(cut.engine, path.bodyId, base + in.offset(), end, &bodyEnd);
    if (body == nullptr) {
      in.fail("embedded body");
      return false;
    }
    // Handed to the builder before anything else can fail, so that an error further on in the cut
    // frees the body too.
    cut.ownBody(body);
    if (path.hasName) RenameBody(cut.engine, *body, path.name.c_str());
    // The body's reader worked on the memory directly and left `in` standing at "BOB1", so the
    // distance to skip is measured from there.
    in.skip(static_cast<size_t>(bodyEnd - (base + in.offset())), "embedded body");
  }
  const uint32_t notes = in.be32("note count");
  // The NOTE and /NOT tags are present only when the count is not 0; the records and their STAT
  // tag follow the same rule.
  if (notes != 0) {
    if (!in.tag("NOTE") || !in.countFits(notes, kMinNoteBytes, "note count")) return false;
    for (uint32_t i = 0; i < notes; ++i) {
      const int32_t time = in.beI32("note time");
      std::string_view text;
      if (!in.cstring(text, "note text")) return false;
      // A note read here counts as having text even when the text is empty, so finish() gives it
      // an empty string and not null.
      path.notes.push_back({time, std::string(text), true});
    }
    if (!in.tag("/NOT")) return false;
  }
  const uint32_t records = in.be32("record count");
  if (records != 0) {
    if (!in.tag("STAT") || !in.countFits(records, kMinRecordBytes, "record count")) return false;
    for (uint32_t i = 0; i < records; ++i) {
      // The first record is marked because it alone may start the rotation track with an identity
      // key.
      if (!ReadRecord(in, path, i == 0)) {
        in.fail("key record");
        return false;
      }
    }
    if (!in.tag("/STA")) return false;
  }
  return in.tag("/PAT");
}

// The configured pattern replaces the built-in one when there is one; a null at any step on the
// way to it keeps the default.
std::string CutFileName(int32_t id, const char* extension) {
  const foundation::GeneralConfig* config = foundation::Config();
  const char* pattern = "cut\\%s";
  if (config != nullptr && config->description != nullptr &&
      config->description->cutPattern != nullptr)
    pattern = config->description->cutPattern;
  return NumberedFileName(pattern, id, extension);
}

}  // namespace

// --- Shared building --------------------------------------------------------

int32_t FovAngle(int32_t radians) {
  // Converts radians in 16.16 to angle units of 65536 to a turn. 1.0 radian is 65536 * 65536 /
  // 411774 = 10430. The product needs 64 bits.
  return static_cast<int32_t>(int64_t{radians} * 65536 / kTwoPiFixed);
}

// The angle stays 0, so the axis only has to be something other than zero. kKeyNoRotation is
// cleared because PrepareRotations passes over keys that carry it.
J3DRotationKey IdentityRotationKey(uint32_t flags) {
  J3DRotationKey key{};
  key.flags = flags & ~kKeyNoRotation;
  key.axis[0] = -foundation::kFixOne;
  return key;
}

// Closes a record: the keys added since the last call get the current time, which then moves on by
// the duration. Records lasting 10 and 20 put their keys at 0 and 10, and the next record's at 30.
bool PathBuilder::endRecord(int32_t duration) {
  // A negative duration would make key times descend.
  if (duration < 0) return false;
  // Each track has a slot in `stamped` with the number of its keys already timed. Slots are given
  // out by the order of the stamp calls below, so that order must be the same for every record.
  size_t slot = 0;
  bool fits = true;
  auto stamp = [&](auto& track) {
    for (size_t i = stamped[slot]; i < track.size(); ++i) track[i].time = static_cast<int32_t>(time);
    stamped[slot++] = track.size();
    // A track that is too long is noted and not returned from at once, because the return has to
    // come from endRecord.
    if (track.size() > static_cast<size_t>(kMaxTrackKeys)) fits = false;
  };
  stamp(positions);
  stamp(rotations);
  stamp(targets);
  stamp(rolls);
  stamp(colours);
  stamp(fovs);
  time += duration;
  // The running time becomes the next record's key time, so it must still fit 32 bits.
  return fits && time <= INT32_MAX;
}

PathBuilder& CutBuilder::addPath() {
  paths.emplace_back();
  return paths.back();
}

// The id is stored beside the pointer so that the destructor can ask the table about a body
// without reading through a pointer that may be stale.
void CutBuilder::ownBody(B3DBody* body) { bodies.emplace_back(body->id, body); }

CutBuilder::~CutBuilder() {
  // A cut that did not read leaves none of its bodies behind.
  if (!done) {
    for (const auto& [bodyId, body] : bodies) {
      // Freed only if the table still holds this very body. If another has taken its number, the
      // pointer is just compared and not followed.
      if (B3D_FindBody(engine, bodyId) == body) B3D_FreeBody(engine, body);
    }
  }
}

// Swaps the name and takes the old one off the body's and the engine's byte counts. The old name
// is freed first, so `name` must not point into it.
void RenameBody(B3DEngine& engine, B3DBody& body, const char* name) {
  if (body.name != nullptr) {
    const auto old = static_cast<uint32_t>(std::strlen(body.name) + 1);
    foundation::MemFree(body.name);
    body.bytes -= old;
    AddBodyMemory(engine, -static_cast<int32_t>(old));
  }
  const size_t n = std::strlen(name);
  body.name = static_cast<char*>(BodyAlloc(engine, body, n + 1));
  // Copies the characters without the terminator, which has to come from BodyAlloc handing out a
  // cleared block.
  std::memcpy(body.name, name, n);
}

namespace {

// Adds each block to the cut's own count and to the engine's total, which lets J3D_FreeCut
// subtract cut->bytes in one step. A request for 0 bytes gives null and counts nothing, so an
// empty track is a null pointer with count 0. Running out of memory does not return to the caller
// with null but goes to the fatal exit.
void* CutAlloc(B3DEngine& engine, J3DCut& cut, size_t bytes) {
  if (bytes == 0) return nullptr;
  void* block = foundation::MemAlloc(bytes, kCutAllocFlags);
  if (block == nullptr) foundation::FatalExit(kExitNoMemory);
  cut.bytes += static_cast<uint32_t>(bytes);
  AddCutMemory(engine, static_cast<int32_t>(bytes));
  return block;
}

// Copies a vector byte by byte, so T must be a plain structure that owns nothing.
template <typename T>
T* CopyTrack(B3DEngine& engine, J3DCut& cut, const std::vector<T>& keys, int32_t& count) {
  count = static_cast<int32_t>(keys.size());
  auto* out = static_cast<T*>(CutAlloc(engine, cut, sizeof(T) * keys.size()));
  if (!keys.empty()) std::memcpy(static_cast<void*>(out), keys.data(), sizeof(T) * keys.size());
  return out;
}

// The extra byte is left as cleared and ends the string.
char* CopyText(B3DEngine& engine, J3DCut& cut, const std::string& text) {
  auto* out = static_cast<char*>(CutAlloc(engine, cut, text.size() + 1));
  std::memcpy(out, text.data(), text.size());
  return out;
}

// Quaternions of the axis-angle keys, each relative to the one before
// unless it is absolute.
void PrepareRotations(std::vector<J3DRotationKey>& keys) {
  // Holds the orientation reached so far. Relative turns of 1000 and then 500 about one axis give
  // a second key turned by 1500, while an absolute key restarts the chain from its own value.
  foundation::Quat running;
  for (J3DRotationKey& key : keys) {
    // Keys that already have a quaternion or carry no rotation are passed over and do not change
    // the running orientation.
    if ((key.flags & kKeyAxisAngle) != 0 && (key.flags & (kKeyQuatReady | kKeyNoRotation)) == 0) {
      foundation::Quat q;
      // The mask drops whole turns, keeping the angle in 0 to 65535.
      foundation::QuatFromAxisAngle(key.angle & 0xFFFF, key.axis[0], key.axis[1], key.axis[2], q);
      if ((key.flags & kKeyAbsolute) == 0) {
        foundation::Quat combined;
        foundation::QuatMultiply(running, q, combined);
        q = combined;
      }
      key.q = q;
      running = q;
    }
    // Set on the skipped keys too, so a second pass over the track would not multiply the turns
    // again.
    key.flags |= kKeyQuatReady;
  }
}

}  // namespace

// Turns the collected paths into one J3DCut, registers it under the id and hands the embedded
// bodies over to it.
J3DCut* CutBuilder::finish() {
  auto* cut = static_cast<J3DCut*>(foundation::MemAlloc(sizeof(J3DCut), kCutAllocFlags));
  if (cut == nullptr) foundation::FatalExit(kExitNoMemory);
  // The cut counts its own structure too, so that cut->bytes covers what J3D_FreeCut gives back.
  cut->bytes = sizeof(J3DCut);
  AddCutMemory(engine, static_cast<int32_t>(sizeof(J3DCut)));
  cut->id = id;
  foundation::MatrixIdentity(cut->rotation);
  cut->pathCount = static_cast<int32_t>(paths.size());
  cut->paths = static_cast<J3DPath*>(CutAlloc(engine, *cut, sizeof(J3DPath) * paths.size()));
  for (size_t i = 0; i < paths.size(); ++i) {
    PathBuilder& from = paths[i];
    J3DPath& to = cut->paths[i];
    // Has to come before the rotations are copied, since the copy takes the keys as they are at
    // that moment.
    PrepareRotations(from.rotations);
    to.positions = CopyTrack(engine, *cut, from.positions, to.positionCount);
    to.rotations = CopyTrack(engine, *cut, from.rotations, to.rotationCount);
    to.targets = CopyTrack(engine, *cut, from.targets, to.targetCount);
    to.rolls = CopyTrack(engine, *cut, from.rolls, to.rollCount);
    to.colours = CopyTrack(engine, *cut, from.colours, to.colourCount);
    to.fovs = CopyTrack(engine, *cut, from.fovs, to.fovCount);
    to.bodyId = from.bodyId;
    to.serial = from.serial;
    to.custom = from.custom;
    to.father = from.father;
    to.flags = from.flags;
    if (from.hasName) to.name = CopyText(engine, *cut, from.name);
    to.constraints = CopyTrack(engine, *cut, from.constraints, to.constraintCount);
    to.noteCount = static_cast<int32_t>(from.notes.size());
    to.notes = static_cast<J3DNote*>(CutAlloc(engine, *cut, sizeof(J3DNote) * from.notes.size()));
    // Notes keep their file order; this only records whether that order is also by time. Times 10,
    // 10, 20 keep the 1, while 10, 5 clears it.
    to.notesInTimeOrder = 1;
    for (size_t n = 0; n < from.notes.size(); ++n) {
      to.notes[n].time = from.notes[n].time;
      if (from.notes[n].hasText) to.notes[n].text = CopyText(engine, *cut, from.notes[n].text);
      if (n > 0 && from.notes[n].time < from.notes[n - 1].time) to.notesInTimeOrder = 0;
    }
  }
  foundation::HashSet(engine.cuts, id, cut);
  // From here the destructor leaves the bodies alone, because the registered cut answers for them.
  done = true;
  return cut;
}

// --- Readers ----------------------------------------------------------------

J3DCut* J3D_ReadCutBinary(B3DEngine& engine, int32_t id, const uint8_t* data, size_t size) {
  // Id 0 means no cut to B3D_FindCut, so a cut stored under it could not be found again.
  if (data == nullptr || id == 0) return nullptr;
  ByteReader in(std::span<const uint8_t>(data, size));
  // Data without the opening tag is refused before the old cut is touched. After this point a
  // failure leaves no cut under the id.
  if (!in.tag("CUT1")) return nullptr;
  // Read again, the cut replaces the one under its id (and its bodies).
  J3D_FreeCut(engine, B3D_FindCut(engine, id));
  // The old cut had to go first: the new bodies take the same shifted numbers, and J3D_FreeCut
  // frees bodies by number. From here an early return runs the builder's destructor, which frees
  // the bodies read so far.
  CutBuilder cut(engine, id);
  if (in.peekTag("INFO")) {
    // The info text is checked for form and then dropped.
    in.tag("INFO");
    std::string_view info;
    if (!in.cstring(info, "info") || !in.tag("/INF")) return nullptr;
  }
  in.be32("spare word");
  const uint32_t count = in.be32("path count");
  if (!in.countFits(count, kMinPathBytes, "path count")) return nullptr;
  for (uint32_t p = 0; p < count; ++p) {
    if (!ReadPath(in, data, cut)) return nullptr;
  }
  if (!in.tag("/CUT")) return nullptr;
  return cut.finish();
}

namespace {

// Notes which file a cut came from, when the engine is set to record files. The table owns its
// copy of the path, so the string stored before it is freed.
void RecordCutPath(B3DEngine& engine, int32_t id, const std::string& path) {
  foundation::HashTable* table = engine.loadedFiles[2];
  if ((engine.flags & kEngineRecordFiles) == 0 || table == nullptr) return;
  char* copy = foundation::ReplaceString(nullptr, path.c_str());
  if (copy == nullptr) return;
  foundation::MemFree(foundation::HashRemove(table, id));
  foundation::HashSet(table, id, copy);
}

}  // namespace

J3DCut* J3D_LoadCutBinary(B3DEngine& engine, int32_t id) {
  const std::string path = CutFileName(id, "bob");
  void* file = foundation::LoadFile(path, 0);
  if (file == nullptr) return nullptr;
  // The size call names no file and speaks of the latest load, so it has to come before anything
  // else is loaded.
  const auto size = static_cast<size_t>(foundation::LoadFileSize());
  // Recorded before parsing, so a file that is found but does not read is listed as well.
  RecordCutPath(engine, id, path);
  J3DCut* cut = J3D_ReadCutBinary(engine, id, static_cast<const uint8_t*>(file), size);
  foundation::MemFree(file);
  return cut;
}

// Prefers the packed text when the host has packed tables and falls back to the plain file when
// that gives nothing.
J3DCut* J3D_LoadCutText(B3DEngine& engine, int32_t id) {
  std::string path;
  void* file = nullptr;
  if (engine.host.packedTables) {
    path = CutFileName(id, "pbd");
    file = foundation::LoadPackedFile(path);
  }
  if (file == nullptr) {
    path = CutFileName(id, "bod");
    file = foundation::LoadFile(path, 0);
  }
  if (file == nullptr) return nullptr;
  const auto size = static_cast<size_t>(foundation::LoadFileSize());
  RecordCutPath(engine, id, path);
  // The last byte of the file is its terminator; the writers end every
  // file with a spare line feed for it.
  auto* text = static_cast<char*>(file);
  if (size > 0) text[size - 1] = '\0';
  J3DCut* cut = J3D_ReadCutText(engine, id, text, size > 0 ? size - 1 : 0);
  foundation::MemFree(file);
  return cut;
}

// Returns the registered cut or loads it, binary before text. A failed load is not remembered, so
// the next call tries the files again.
J3DCut* J3D_GetCut(B3DEngine& engine, int32_t id) {
  if (J3DCut* cut = B3D_FindCut(engine, id)) return cut;
  J3DCut* cut = J3D_LoadCutBinary(engine, id);
  if (cut == nullptr) cut = J3D_LoadCutText(engine, id);
  if (cut == nullptr) return nullptr;
  // Long loads must not starve the movies that are playing.
  if (engine.host.afterBodyLoad != nullptr) engine.host.afterBodyLoad(engine.host.user);
  return cut;
}

J3DCut* B3D_FindCut(const B3DEngine& engine, int32_t id) {
  if (engine.cuts == nullptr || id == 0) return nullptr;
  return static_cast<J3DCut*>(foundation::HashGet(engine.cuts, id));
}

// Frees the cut with its embedded bodies; null is accepted. The table entry is removed only if it
// still points at this cut, so another one under the same id stays registered.
void J3D_FreeCut(B3DEngine& engine, J3DCut* cut) {
  if (cut == nullptr) return;
  if (B3D_FindCut(engine, cut->id) == cut) foundation::HashRemove(engine.cuts, cut->id);
  using foundation::MemFree;
  for (int32_t i = 0; i < cut->pathCount; ++i) {
    J3DPath& path = cut->paths[i];
    MemFree(path.name);
    MemFree(path.positions);
    MemFree(path.rotations);
    MemFree(path.targets);
    MemFree(path.rolls);
    MemFree(path.colours);
    MemFree(path.fovs);
    // Numbers below kCutBodyStride stay in the body table when the cut goes.
    if (path.bodyId >= kCutBodyStride) B3D_FreeBody(engine, B3D_FindBody(engine, path.bodyId));
    for (int32_t n = 0; n < path.noteCount; ++n) MemFree(path.notes[n].text);
    MemFree(path.notes);
    MemFree(path.constraints);
  }
  MemFree(cut->paths);
  // The count is read before the cut's own block is freed.
  AddCutMemory(engine, -static_cast<int32_t>(cut->bytes));
  MemFree(cut);
}

// Works the owner out from the number, the reverse of the shift in ReadPath: body 2 *
// kCutBodyStride + 7 belongs to cut 3. The cut must be loaded and one of its paths must use the
// body.
bool J3D_CutOwnsBody(const B3DEngine& engine, int32_t bodyId) {
  if (bodyId < kCutBodyStride) return false;
  const J3DCut* cut = B3D_FindCut(engine, static_cast<int32_t>(bodyId / kCutBodyStride + 1));
  if (cut == nullptr) return false;
  for (int32_t i = 0; i < cut->pathCount; ++i) {
    if (cut->paths[i].bodyId == bodyId) return true;
  }
  return false;
}

// Gives the time of the latest key. Times do not descend within a track, so its last key is
// enough. The last record's duration is not included: records lasting 10, 20 and 30 have keys at
// 0, 10 and 30, and the length is 30.
int32_t J3D_GetPathLength(const J3DPath& path) {
  int32_t length = 0;
  auto last = [&](int32_t count, auto* keys) {
    if (count > 0) length = std::max(length, keys[count - 1].time);
  };
  last(path.positionCount, path.positions);
  last(path.rotationCount, path.rotations);
  last(path.targetCount, path.targets);
  last(path.rollCount, path.rolls);
  last(path.colourCount, path.colours);
  last(path.fovCount, path.fovs);
  return length;
}

std::vector<int32_t> ParseCutList(const uint8_t* text, size_t size) {
  std::vector<int32_t> out;
  size_t i = 0;
  while (i < size) {
    size_t j = i;
    while (j < size && text[j] != '\r' && text[j] != '\n') ++j;
    // Copied into a string because sscanf needs a terminator, which the file data does not have.
    const std::string line(reinterpret_cast<const char*>(text) + i, j - i);
    int32_t number = 0;
    // Lines of another form are skipped, and text after the number is ignored. Numbers from 1 to
    // 6599 are taken.
    if (!line.empty() && std::sscanf(line.c_str(), "cut\\%d", &number) == 1 && number > 0 &&
        number < kMaxPreloadCut)
      out.push_back(number);
    // Steps over one line-end character. A carriage return with a line feed therefore yields an
    // empty line in between, which is skipped.
    i = j + 1;
  }
  return out;
}

// Returns 1 once the list itself was read, even if some of its cuts do not load, and 0 when there
// is no list.
int J3D_PreloadCuts(B3DEngine& engine, std::string_view listFile) {
  void* file = foundation::LoadFile(listFile, 0);
  if (file == nullptr) return 0;
  const auto size = static_cast<size_t>(foundation::LoadFileSize());
  const std::vector<int32_t> ids = ParseCutList(static_cast<const uint8_t*>(file), size);
  foundation::MemFree(file);
  for (int32_t id : ids) J3D_GetCut(engine, id);
  return 1;
}

void B3D_CutSetPos(J3DCut& cut, const foundation::Vector3& position) {
  // The first placement sets the part not given here, the rotation, to zero angles. Once
  // kCutPlaced is set that part is left alone, so position and rotation can be set in either order
  // without one undoing the other.
  if ((cut.flags & kCutPlaced) == 0) {
    foundation::MatrixFromAngles(cut.rotation, 0, 0, 0);
    cut.flags |= kCutPlaced;
  }
  cut.position = position;
}

void B3D_CutSetRot(J3DCut& cut, const foundation::Matrix3& rotation) {
  // The counterpart of B3D_CutSetPos: a cut first placed by its rotation starts at the origin.
  if ((cut.flags & kCutPlaced) == 0) {
    cut.position = foundation::Vector3{};
    cut.flags |= kCutPlaced;
  }
  cut.rotation = rotation;
}

}  // namespace b3d
