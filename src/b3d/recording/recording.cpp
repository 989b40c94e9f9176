/*
 * Writes the engine's scenes, instances, cameras and emitters to a stream of tagged chunks, and
 * plays such a stream back by building copies of them. Both directions share the field tables,
 * which fix the order of values, and a RecState per object, held by recorded id in the record that
 * e.recording points to. While recording, WriteChunk compares an object with its state and sends
 * the changed fields. In replay, chunks are applied up to the next frame mark, which then waits
 * until its time is due. An init call must come first, and a failed write ends the recording.
 */
#include "b3d/recording/recording.h"
#include "b3d/scene/tree_walk.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "b3d/records.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/particles.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "b3d/textures/texture_page.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/file.h"
#include "foundation/hash_table.h"
#include "foundation/memory.h"

namespace b3d {

using foundation::HashTable;
using foundation::ListHead;
using foundation::ListNode;

namespace {

// Every listed record starts with its list link.
template <class T>
T* Of(ListNode* n) {
  return reinterpret_cast<T*>(n);
}

constexpr uint32_t kRecordingAlloc = foundation::MemCategory(0x05) | 0x10000u;
// Must be at least the largest sum of positive counts in the tables below: instances use 39,
// cameras 38, emitters 26 and scenes 2.
constexpr int kMaxValues = 48;
constexpr int kNameCut = 90;
constexpr int kInstBody = 21;  // where the body id sits among an instance's values

// A positive count is that many 32-bit words, 0 a string with its length in front, and -1 a list
// with its length in front. The table order, not the bit order, is the order in the stream and in
// RecState::values.
constexpr RecField kSceneFields[] = {{0x1, 1, "flags"}, {0x2, 1, "scale"}, {0x4, 0, "name"}};
// Adding up the counts gives the places that ApplyInst uses as plain numbers: parent 0, scene 1,
// position 2, rotation 5, velocity 14, flags 19, body 21, size 22, flare 37 and 38. A field put in
// the middle shifts the later places, kInstBody among them.
constexpr RecField kInstFields[] = {
    {0x2, 1, "parent"},         {0x4, 1, "scene"},       {0x8, 3, "position"},
    {0x10, 9, "rotation"},      {0x40, 3, "velocity"},   {0x80, 1, "loudness"},
    {0x100, 1, "volume"},       {0x200, 1, "flags"},     {0x100000, 1, "flags2"},
    {0x400, 1, "body"},         {0x20, 1, "size"},       {0x40000, 3, "scale"},
    {0x800, 1, "sound"},        {0x1000, 1, "lod"},      {0x2000, 3, "colour"},
    {0x4000, 3, "attenuation"}, {0x8000, 2, "override"}, {0x10000, 1, "range"},
    {0x80000, 2, "flare"},      {0x20000, 0, "name"}};
// ApplyCamera reads by place as well: priority is 13, flags 14, viewport 16 to 19, aspect 36 and
// 37. The name takes no place among the values.
constexpr RecField kCameraFields[] = {
    {0x1, 1, "scene"},        {0x2, 3, "position"},    {0x4, 9, "rotation"},
    {0x8, 1, "priority"},     {0x10, 1, "flags"},      {0x20, 1, "roll"},
    {0x40, 4, "viewport"},    {0x80, 1, "fov"},        {0x100, 3, "background"},
    {0x400, 3, "scalewords"}, {0x800, 9, "rotation2"}, {0x1000, 2, "aspect"},
    {0x200, 0, "name"}};
// Places run from type at 0 to scene at 25. The descriptor list has none and is kept in
// RecState::desc, since its length depends on the particle type.
constexpr RecField kEmitterFields[] = {
    {0x200, 1, "type"}, {0x1, 3, "offset"},        {0x2, 9, "rotation"},  {0x4, 1, "level"},
    {0x8, 1, "time"},   {0x10, 3, "position"},     {0x20, 3, "velocity"}, {0x40, 4, "orientation"},
    {0x80, 1, "scene"}, {0x100, -1, "descriptors"}};

// Tag, number of 16-bit values, and whether text follows. The counts must equal what the recording
// side writes, because ApplyTexture has no other way to find the end of a chunk. With text, the
// eighth value is its length.
constexpr RecTexChunk kTexChunks[] = {{"RTRF", 6, false}, {"RTSP", 4, false}, {"RTLI", 6, false},
                                      {"RTCI", 6, false}, {"RTCF", 6, false}, {"RTTX", 8, true},
                                      {"RTTB", 8, true},  {"RTBB", 8, false}, {"RTBM", 9, false},
                                      {"RTRS", 10, false}};

// What the engine holds per recorded object: the values last written
// (recording) or applied (replay), in the order of the kind's table.
struct RecState {
  // The object's id on the recording side, which is also the key in its table; not 0.
  int32_t id;
  int32_t created;  // replay: the id of the object made for it
  int32_t values[kMaxValues];
  char* name;  // counted, null for none
  int32_t descCount;
  int32_t* desc;        // counted, descCount entries
  B3DEmitter* emitter;  // replay: the emitter made for it
};

}  // namespace

struct B3DRecording {
  foundation::FileHandle* file;
  // Indexed by RecKind; each table leads from a recorded id to its RecState.
  HashTable* states[static_cast<int>(RecKind::Count)];
  // Also tells which memory the record came from, so it must not change after NewRecord.
  bool replay;
  // Replay: what is added to a recorded time to get a game-clock time. With the game clock at 5000
  // and a first recorded time of 1200 it is 3800, so a frame stamped 1233 falls due at 5033.
  int32_t timeOffset;
  // Replay: the game-clock time of the frame whose chunks come next in the stream.
  int32_t due;
  // Replay: added to a recorded camera priority when it is applied; the state keeps the recorded
  // number.
  int32_t priorityOffset;
  int32_t rect[4];  // left, right, top, bottom
};

// RecKind::Count gives an empty span, so loops over the fields do nothing for it.
std::span<const RecField> RecFields(RecKind kind) {
  switch (kind) {
    case RecKind::Scene:
      return kSceneFields;
    case RecKind::Inst:
      return kInstFields;
    case RecKind::Camera:
      return kCameraFields;
    case RecKind::Emitter:
      return kEmitterFields;
    case RecKind::Count:
      break;
  }
  return {};
}

// The order must follow RecKind. A kind out of range gives the empty string, which equals no
// four-character tag from a stream; Out::tag copies four bytes and so needs a real kind.
const char* RecTag(RecKind kind) {
  static const char* const tags[] = {"RSCE", "RINS", "RCAM", "RPGE"};
  const int k = static_cast<int>(kind);
  return k >= 0 && k < 4 ? tags[k] : "";
}

uint32_t RecAllBits(RecKind kind) {
  uint32_t bits = 0;
  for (const RecField& f : RecFields(kind)) bits |= f.bit;
  return bits;
}

std::span<const RecTexChunk> RecTexChunks() { return kTexChunks; }

// Keeps the top five bits of each 8-bit channel. 0xFF8040 gives red 31, green 16 and blue 8,
// packed as 0x7E08. Bit 15 stays clear, so the value survives the signed 16-bit trip through the
// stream.
int32_t RecPackColour(uint32_t c) {
  return static_cast<int32_t>(((c >> 9) & 0x7C00) | ((c >> 6) & 0x3E0) | ((c >> 3) & 0x1F));
}

// The low three bits of each channel are lost: 0x7E08, packed from 0xFF8040, comes back as
// 0xF88040.
uint32_t RecUnpackColour(int32_t packed) {
  const uint32_t p = static_cast<uint32_t>(packed) & 0x7FFF;
  return (((p >> 10) & 0x1F) << 19) | (((p >> 5) & 0x1F) << 11) | ((p & 0x1F) << 3);
}

float RecSnapScale(int32_t value) {
  const float scale = static_cast<float>(value / 65536.0);
  if (scale >= 3000.0f) return scale;
  static const float ladder[][2] = {{300.0f, 1000.0f}, {30.0f, 100.0f},    {3.0f, 10.0f},
                                    {0.3f, 1.0f},      {0.03f, 0.1f},      {0.003f, 0.01f},
                                    {0.0003f, 0.001f}, {0.00003f, 0.0001f}};
  // The thresholds fall from row to row, so the first one exceeded names the decade.
  for (const auto& step : ladder)
    if (scale > step[0]) return step[1];
  return scale;
}

namespace {

// --- Memory -----------------------------------------------------------------

void* RecAlloc(B3DEngine& e, size_t bytes) {
  void* block = foundation::MemAlloc(bytes, kRecordingAlloc);
  // Counted once the block exists, so a failed allocation leaves the total alone.
  if (block != nullptr) AddRecordingMemory(e, static_cast<int32_t>(bytes));
  return block;
}

// The size must be the one given to RecAlloc, because the engine's count of recording memory is
// lowered by it.
void RecFree(B3DEngine& e, void* block, size_t bytes) {
  if (block == nullptr) return;
  foundation::MemFree(block);
  AddRecordingMemory(e, -static_cast<int32_t>(bytes));
}

// The text need not end in a zero: length characters are copied and the terminator is added.
char* RecString(B3DEngine& e, const char* text, size_t length) {
  auto* s = static_cast<char*>(RecAlloc(e, length + 1));
  if (s == nullptr) return nullptr;
  if (length > 0) std::memcpy(s, text, length);
  s[length] = '\0';
  return s;
}

// The size is found again from the text, so a string from RecString must hold no zero inside and
// must not be shortened in place.
void RecFreeString(B3DEngine& e, char* s) {
  if (s != nullptr) RecFree(e, s, std::strlen(s) + 1);
}

HashTable* Table(B3DRecording& r, RecKind kind) { return r.states[static_cast<int>(kind)]; }

RecState* FindState(B3DRecording& r, RecKind kind, int32_t id) {
  return static_cast<RecState*>(foundation::HashGet(Table(r, kind), id));
}

// The caller must have found no state for this id, as the new one takes over its key. Null means
// id 0 or no memory.
RecState* NewState(B3DEngine& e, B3DRecording& r, RecKind kind, int32_t id) {
  // HashNextKey uses 0 as both the start and the end of a walk, so a state under key 0 could not
  // be told from the end.
  if (id == 0) return nullptr;
  auto* s = static_cast<RecState*>(RecAlloc(e, sizeof(RecState)));
  if (s == nullptr) return nullptr;
  new (s) RecState{};
  s->id = id;
  foundation::HashSet(Table(r, kind), id, s);
  return s;
}

// Replaces the list by a copy of count entries; a count of 0 just frees it. When memory runs out
// the count stays 0, so the next comparison in WriteChunk sees a difference and sends the list
// again.
void SetDescriptors(B3DEngine& e, RecState& s, const int32_t* times, int32_t count) {
  if (s.desc != nullptr) RecFree(e, s.desc, sizeof(int32_t) * static_cast<size_t>(s.descCount));
  s.desc = nullptr;
  s.descCount = 0;
  if (count <= 0) return;
  s.desc = static_cast<int32_t*>(RecAlloc(e, sizeof(int32_t) * static_cast<size_t>(count)));
  if (s.desc == nullptr) return;
  s.descCount = count;
  std::memcpy(s.desc, times, sizeof(int32_t) * static_cast<size_t>(count));
}

void FreeEmitter(B3DEngine& e, B3DEmitter* emitter);

// Ends a state with what it owns, the replay's emitter included. Scene, instance and camera copies
// are not touched: FreeCopy must run before this, since it needs the state to find them.
void DropState(B3DEngine& e, B3DRecording& r, RecKind kind, RecState* s) {
  if (s == nullptr) return;
  foundation::HashRemove(Table(r, kind), s->id);
  RecFreeString(e, s->name);
  SetDescriptors(e, *s, nullptr, 0);
  if (s->emitter != nullptr) FreeEmitter(e, s->emitter);
  RecFree(e, s, sizeof(RecState));
}

// Frees every state of every table and the tables.
void FreeTables(B3DEngine& e, B3DRecording& r) {
  for (int k = 0; k < static_cast<int>(RecKind::Count); ++k) {
    HashTable* t = r.states[k];
    // A table is missing here when NewRecord failed halfway.
    if (t == nullptr) continue;
    // Dropping a state removes its key, so the search starts again at 0 until no key is left.
    while (int32_t key = foundation::HashNextKey(t, 0))
      DropState(e, r, static_cast<RecKind>(k), FindState(r, static_cast<RecKind>(k), key));
    foundation::HashFree(t);
    r.states[k] = nullptr;
  }
}

// The two directions use different memory: a replay's record is object memory, a recording's is
// counted recording memory. Whatever frees the record must choose the same way.
B3DRecording* NewRecord(B3DEngine& e, bool replay) {
  void* block =
      replay ? AllocObjectMemory(e, sizeof(B3DRecording)) : RecAlloc(e, sizeof(B3DRecording));
  if (block == nullptr) return nullptr;
  // Value initialisation leaves the tables and the file null, which lets FreeTables undo a
  // half-made record.
  auto* r = new (block) B3DRecording{};
  r->replay = replay;
  for (HashTable*& t : r->states) {
    t = foundation::HashCreate();
    if (t == nullptr) {
      FreeTables(e, *r);
      if (replay) {
        FreeObjectMemory(e, r, sizeof(B3DRecording));
      } else {
        RecFree(e, r, sizeof(B3DRecording));
      }
      return nullptr;
    }
  }
  return r;
}

// Frees the record, its tables and stream, and detaches it.
void ReleaseRecord(B3DEngine& e) {
  B3DRecording* r = e.recording;
  // A second call finds no record and returns, so callers may release after a path that has
  // already done so.
  if (r == nullptr) return;
  // Frees the states, and emitters with them, but not the scenes, instances and cameras a replay
  // made. B3D_ExitReplay removes those first, while the states still lead to them.
  FreeTables(e, *r);
  // The file is null here when the open failed or B3D_ExitRecording has taken it out.
  foundation::FileClose(r->file);
  r->file = nullptr;
  e.recording = nullptr;
  e.flags &= ~(r->replay ? kEngineReplaying : kEngineRecording);
  if (r->replay) {
    FreeObjectMemory(e, r, sizeof(B3DRecording));
  } else {
    RecFree(e, r, sizeof(B3DRecording));
  }
}

// A name of 100 characters is cut to 90 and becomes 94 with the ending.
std::string FileName(const char* name) {
  std::string n = name != nullptr ? name : "";
  if (n.size() > static_cast<size_t>(kNameCut)) n.resize(kNameCut);
  return n + ".rec";
}

// Without a host config there is no clock, and both readers below answer 0.
const foundation::Clock* EngineClock(const B3DEngine& e) {
  return e.host.config != nullptr ? &e.host.config->clock : nullptr;
}
// Stamps the recorded frames. Replay runs on the game clock instead, and timeOffset joins the two.
int32_t RealClock(const B3DEngine& e) {
  const foundation::Clock* c = EngineClock(e);
  return c != nullptr ? c->realClock : 0;
}
int32_t GameClock(const B3DEngine& e) {
  const foundation::Clock* c = EngineClock(e);
  return c != nullptr ? c->gameClock : 0;
}

// --- Writing ------------------------------------------------------------------

// A chunk's bytes, in storage borrowed from the engine and given back with
// its room, so that recording a frame allocates nothing once the room has
// grown.
struct Out {
  // Takes the engine's buffer by move and keeps a reference for giving it back. Two of these alive
  // at once would both work, but the second may start without the grown room.
  explicit Out(B3DEngine& e) : home(e.recordBytes), bytes(std::move(e.recordBytes)) {
    bytes.clear();
  }
  ~Out() {
    bytes.clear();
    // The larger room is kept, so the engine's buffer does not shrink when a smaller one comes
    // back.
    if (bytes.capacity() > home.capacity()) home = std::move(bytes);
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  std::string& home;
  std::string bytes;
  void tag(const char* t) { bytes.append(t, 4); }
  // High byte first, whatever the machine's own order: 0x01020304 goes out as 1, 2, 3, 4.
  void i32(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                       static_cast<char>(u >> 8), static_cast<char>(u)};
    bytes.append(b, 4);
  }
  // Keeps the low 16 bits. In::i16 extends the sign, so -1 comes back whole but 40000 returns as
  // -25536.
  void i16(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const char b[2] = {static_cast<char>(u >> 8), static_cast<char>(u)};
    bytes.append(b, 2);
  }
};

// Writes the bytes; a stream that fails ends the recording. False then.
bool Flush(B3DEngine& e, Out& out) {
  B3DRecording* r = e.recording;
  if (r == nullptr || r->replay || r->file == nullptr) return false;
  if (out.bytes.empty()) return true;
  const size_t n = foundation::FileWrite(r->file, out.bytes.data(), 1, out.bytes.size());
  const bool whole = n == out.bytes.size();
  out.bytes.clear();
  if (!whole) {
    // Frees the record and its states, so after a false answer a caller must not touch pointers or
    // references into them.
    ReleaseRecord(e);
    return false;
  }
  return true;
}

// Closes the stream; false when its last data could not be written.
bool CloseChecked(foundation::FileHandle* file) {
  if (file == nullptr) return false;
  int rc = Z_OK;
  // gzclose writes the compressed data still held back, and its result tells whether that worked.
  // The handle and the flag are cleared so that FileClose does not take the gzip stream for an
  // open one.
  if ((file->flags & foundation::kFileGzip) != 0) {
    rc = gzclose(file->gz);
    file->gz = nullptr;
    file->flags &= ~foundation::kFileGzip;
  }
  foundation::FileClose(file);
  return rc == Z_OK;
}

// A recording is held while its record is; it writes while the recording
// bit is set as well (a script may clear the bit to pause it).
bool HoldsRecording(const B3DEngine& e) { return e.recording != nullptr && !e.recording->replay; }
bool Recording(const B3DEngine& e) {
  return (e.flags & kEngineRecording) != 0 && HoldsRecording(e);
}

// Null becomes 0, which stands for no object in the stream; ApplyInst and ApplyCamera skip links
// of 0.
int32_t IdOf(const B3DScene* s) { return s != nullptr ? s->id : 0; }
int32_t IdOf(const B3DInst* o) { return o != nullptr ? o->id : 0; }

// Moves the caller's cursor past what it wrote, so fields can be listed in table order without
// naming their places.
void PutVector(int32_t*& v, const foundation::Vector3& p) {
  *v++ = p.x;
  *v++ = p.y;
  *v++ = p.z;
}
void PutMatrix(int32_t*& v, const foundation::Matrix3& m) {
  for (int i = 0; i < 9; ++i) *v++ = m.m[i];
}

// The current values of an object in its table's order (names apart).
void SceneValues(const B3DScene& s, int32_t* v) {
  v[0] = static_cast<int32_t>(s.flags);
  // Truncated to 32 bits; scales beyond them (and NaN) saturate.
  const double scaled = static_cast<double>(s.systemScale) * 65536.0;
  // The range is tested before the cast, because converting a double that does not fit in int32_t
  // is undefined. A scale of 1.0 becomes 65536, and 32768 or more becomes INT32_MAX.
  v[1] = scaled != scaled          ? 0
         : scaled >= 2147483647.0  ? INT32_MAX
         : scaled <= -2147483648.0 ? INT32_MIN
                                   : static_cast<int32_t>(scaled);
}

// The order of these lines is the order of kInstFields and must change with it; a mismatch would
// send values under the wrong bits without an error.
void InstValues(const B3DInst& o, int32_t* v) {
  *v++ = IdOf(o.parent);
  *v++ = IdOf(o.scene);
  PutVector(v, o.position);
  PutMatrix(v, o.rotation);
  PutVector(v, o.velocity);
  *v++ = o.soundLoudness;
  *v++ = o.soundVolume;
  *v++ = static_cast<int32_t>(o.flags);
  *v++ = static_cast<int32_t>(o.flags2);
  *v++ = o.bodyId;
  *v++ = o.size.value();
  for (int i = 0; i < 3; ++i) *v++ = o.scale[i].raw();
  *v++ = o.soundId;
  *v++ = o.lod;
  // A negative component is written as its low 16 bits, -1 as 65535.
  for (int i = 0; i < 3; ++i) *v++ = static_cast<uint16_t>(o.lightColour[i]);
  for (int i = 0; i < 3; ++i) *v++ = o.lightAttenuation[i];
  *v++ = o.overrideEffect;
  *v++ = o.overrideEffectPar;
  *v++ = o.lightRange.value();
  *v++ = o.flareKind;
  *v++ = o.flareBrightness;
}

void CameraValues(const B3DCamera& c, int32_t* v) {
  *v++ = IdOf(c.scene);
  PutVector(v, c.position);
  PutMatrix(v, c.rotation);
  *v++ = c.priority;
  *v++ = static_cast<int32_t>(c.cameraFlags);
  *v++ = c.roll;
  for (int i = 0; i < 4; ++i) *v++ = c.viewport[i];
  *v++ = c.fieldOfView;
  for (int i = 0; i < 3; ++i) *v++ = c.background[i];
  for (int i = 0; i < 3; ++i) *v++ = c.scaleWords[i];
  PutMatrix(v, c.secondRotation);
  *v++ = c.aspect[0];
  *v++ = c.aspect[1];
}

// Fills the 26 places of kEmitterFields; the descriptor times reach WriteChunk separately. The
// orientation starts with w, and ApplyEmitter hands the four words on in the same order.
void EmitterValues(const B3DEmitter& m, int32_t* v) {
  *v++ = m.type;
  PutVector(v, m.offset);
  PutMatrix(v, m.rotation);
  *v++ = m.relativeSpeed;
  *v++ = m.lastTime;
  PutVector(v, m.lastPosition);
  PutVector(v, m.lastVelocity);
  *v++ = m.lastRotation.w;
  *v++ = m.lastRotation.x;
  *v++ = m.lastRotation.y;
  *v++ = m.lastRotation.z;
  *v++ = IdOf(m.scene);
}

// Null and empty count as equal, since a state keeps an empty name as null.
bool SameName(const char* a, const char* b) {
  return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// Compares the values with the state, sets the bits of the fields that
// differ (all of them for a new state) and writes the chunk when the mask
// is not 0 or `always`; the state then holds what was written.
bool WriteChunk(B3DEngine& e, RecKind kind, RecState* s, int32_t id, uint32_t mask,
                const int32_t* values, const char* name, const int32_t* desc, int32_t descCount,
                bool always) {
  // A new state has its fields sent even where they equal the zeros it starts with, so the replay
  // receives the whole object once.
  const bool isNew = (mask & kRecNew) != 0;
  // Without a state there is nothing to compare with, and the chunk carries the caller's mask as
  // it is.
  if (s != nullptr) {
    int at = 0;
    for (const RecField& f : RecFields(kind)) {
      bool differs = isNew;
      if (f.count > 0) {
        differs = differs || std::memcmp(values + at, s->values + at,
                                         sizeof(int32_t) * static_cast<size_t>(f.count)) != 0;
        at += f.count;
      } else if (f.count == 0) {
        differs = differs || !SameName(name, s->name);
      } else {
        // Just the length is compared, so new emission times alone do not set the bit.
        differs = differs || descCount != s->descCount;
      }
      if (differs) mask |= f.bit;
    }
  }
  // An unchanged object takes no room in the stream unless the caller asks for a chunk anyway;
  // then its id and a mask of 0 still go out.
  if (mask == 0 && !always) return true;
  Out out(e);
  out.tag(RecTag(kind));
  out.i32(id);
  out.i32(static_cast<int32_t>(mask));
  int at = 0;
  for (const RecField& f : RecFields(kind)) {
    const bool set = (mask & f.bit) != 0;
    if (f.count > 0) {
      if (set)
        for (int i = 0; i < f.count; ++i) out.i32(values[at + i]);
      // The place moves on for unsent fields too, because a value is found by its place in the
      // table and not by its position in the chunk.
      at += f.count;
    } else if (f.count == 0) {
      if (set) {
        const size_t n = name != nullptr ? std::strlen(name) : 0;
        // The length goes first and the characters follow without a terminator, as ReadFields
        // expects.
        out.i32(static_cast<int32_t>(n));
        out.bytes.append(name != nullptr ? name : "", n);
      }
    } else if (set) {
      out.i32(descCount);
      for (int32_t i = 0; i < descCount; ++i) out.i32(desc != nullptr ? desc[i] : 0);
    }
  }
  if (s != nullptr) {
    // Copies the full kMaxValues words, so values must point to an array of that size.
    std::memcpy(s->values, values, sizeof(s->values));
    if (!SameName(name, s->name)) {
      RecFreeString(e, s->name);
      s->name =
          name != nullptr && name[0] != '\0' ? RecString(e, name, std::strlen(name)) : nullptr;
    }
    if (kind == RecKind::Emitter) SetDescriptors(e, *s, desc, descCount);
  }
  // The write comes last, because on failure it frees the record and with it s.
  return Flush(e, out);
}

bool RecordOneInst(B3DEngine& e, B3DInst* o) {
  B3DRecording& r = *e.recording;
  RecState* s = FindState(r, RecKind::Inst, o->id);
  uint32_t mask = 0;
  if (s == nullptr) {
    s = NewState(e, r, RecKind::Inst, o->id);
    // kRecLight tells MakeCopy on the replay side to build a light instead of an instance.
    mask = kRecNew | ((o->flags & kInstLight) != 0 ? kRecLight : 0);
  }
  // Without memory for a state this object is left out but the recording goes on; the next frame
  // tries again.
  if (s == nullptr) return true;
  int32_t values[kMaxValues] = {};
  InstValues(*o, values);
  // A changed body changes the size with it.
  const bool newBody = (mask & kRecNew) == 0 && values[kInstBody] != s->values[kInstBody];
  // ApplyInst sets the body first and the recorded size after it, so the size bit 0x20 must travel
  // with a new body even when the size equals the last one written.
  if (newBody) mask |= 0x20;
  return WriteChunk(e, RecKind::Inst, s, o->id, mask, values, o->name, nullptr, 0, false);
}

// The tree's instances and lights, parents first; a camera in it ends its
// branch.
bool RecordInst(B3DEngine& e, B3DInst* top) {
  if (top == nullptr) return true;
  bool ok = true;
  WalkTree(top, [&](B3DInst* o) {
    // After a failed write e.recording may be null, and RecordOneInst would dereference it, so the
    // rest of the walk is refused.
    if (!ok || AsCamera(o) != nullptr) return false;
    ok = RecordOneInst(e, o);
    return ok;
  });
  return ok;
}

// Follows the steps of RecordOneInst for a camera. B3D_RecordFrame passes active cameras, so one
// that is switched off keeps its last written state and sends its changes when it is active again.
bool RecordCamera(B3DEngine& e, B3DCamera* c) {
  B3DRecording& r = *e.recording;
  RecState* s = FindState(r, RecKind::Camera, c->id);
  uint32_t mask = 0;
  if (s == nullptr) {
    s = NewState(e, r, RecKind::Camera, c->id);
    mask = kRecNew | 0x8;
  }
  if (s == nullptr) return true;
  int32_t values[kMaxValues] = {};
  CameraValues(*c, values);
  return WriteChunk(e, RecKind::Camera, s, c->id, mask, values, c->name, nullptr, 0, false);
}

// Gone chunks for every state of `kind` whose object `alive` refuses.
template <typename Alive>
bool WriteGone(B3DEngine& e, RecKind kind, Alive alive) {
  B3DRecording& r = *e.recording;
  // The ids are collected first, because DropState removes keys from the table that the walk goes
  // through.
  std::vector<int32_t> gone;
  for (int32_t key = foundation::HashNextKey(Table(r, kind), 0); key != 0;
       key = foundation::HashNextKey(Table(r, kind), key))
    if (!alive(key)) gone.push_back(key);
  for (int32_t id : gone) {
    Out out(e);
    out.tag(RecTag(kind));
    out.i32(id);
    // A gone chunk ends after its mask, and the replay returns before reading any fields for it.
    out.i32(static_cast<int32_t>(kRecGone));
    if (!Flush(e, out)) return false;
    // With the state dropped, a later object under the same id is recorded as new.
    DropState(e, *e.recording, kind, FindState(*e.recording, kind, id));
  }
  return true;
}

// --- Replay -------------------------------------------------------------------

struct In {
  foundation::FileHandle* file;
  // Stays false after the first short read, and later reads then give 0 or false. Callers can
  // therefore read several values and test once.
  bool ok = true;
  bool bytes(void* to, size_t n) {
    if (!ok) return false;
    if (n > 0 && foundation::FileRead(file, to, 1, n) != n) ok = false;
    return ok;
  }
  bool tag(char t[4]) { return bytes(t, 4); }
  int32_t i32() {
    uint8_t b[4] = {};
    if (!bytes(b, 4)) return 0;
    return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                                (uint32_t{b[2]} << 8) | b[3]);
  }
  int32_t i16() {
    uint8_t b[2] = {};
    if (!bytes(b, 2)) return 0;
    return static_cast<int16_t>(static_cast<uint16_t>((b[0] << 8) | b[1]));
  }
};

// A chunk's fields as read: the values of the set bits at their places.
struct ReadChunk {
  // Must be set before ReadFields is called, since it decides which fields are read.
  uint32_t mask = 0;
  int32_t values[kMaxValues] = {};
  bool hasName = false;
  std::string name;
  std::vector<int32_t> desc;
};

// Reads the fields of the set bits; false when the stream ends short or a
// length cannot be held.
bool ReadFields(In& in, RecKind kind, ReadChunk& c) {
  int at = 0;
  for (const RecField& f : RecFields(kind)) {
    const bool set = (c.mask & f.bit) != 0;
    if (f.count > 0) {
      // A stream that ends here yields zeros, which the return value below reports.
      if (set)
        for (int i = 0; i < f.count; ++i) c.values[at + i] = in.i32();
      at += f.count;
    } else if (set) {
      const int32_t n = in.i32();
      // Tests the length before memory is taken for it, so a damaged stream cannot ask for a huge
      // block. The same limit holds for characters of a name and entries of a list.
      if (!in.ok || n < 0 || n > kRecMaxText) return false;
      if (f.count == 0) {
        c.hasName = true;
        c.name.assign(static_cast<size_t>(n), '\0');
        if (!in.bytes(c.name.data(), c.name.size())) return false;
        // A zero inside the text ends it, so that the size RecFreeString finds later equals the
        // size allocated.
        c.name.resize(std::strlen(c.name.c_str()));
      } else {
        c.desc.resize(static_cast<size_t>(n));
        for (int32_t& t : c.desc) t = in.i32();
      }
    }
  }
  return in.ok;
}

// Keeps the read values of the set bits in the state.
void Keep(B3DEngine& e, RecKind kind, RecState& s, const ReadChunk& c) {
  // The descriptor list is not kept in the state; ApplyEmitter takes it straight from the chunk.
  int at = 0;
  for (const RecField& f : RecFields(kind)) {
    if (f.count > 0) {
      // Fields absent from the chunk keep their earlier values, so over many chunks the state
      // holds the latest of each. ApplyCamera and ApplyEmitter rely on that.
      if ((c.mask & f.bit) != 0)
        std::memcpy(s.values + at, c.values + at, sizeof(int32_t) * static_cast<size_t>(f.count));
      at += f.count;
    } else if ((c.mask & f.bit) != 0 && f.count == 0) {
      RecFreeString(e, s.name);
      s.name = c.name.empty() ? nullptr : RecString(e, c.name.data(), c.name.size());
    }
  }
}

// Works on the names that scenes, instances and cameras own. They use the general string functions
// and are not part of the recording memory count, unlike the states' names.
void SetName(char*& name, const ReadChunk& c) {
  if (c.name.empty()) {
    foundation::MemFree(name);
    name = nullptr;
  } else {
    name = foundation::ReplaceString(name, c.name.c_str());
  }
}

foundation::Vector3 V3(const int32_t* v) { return {v[0], v[1], v[2]}; }
foundation::Matrix3 M3(const int32_t* v) {
  foundation::Matrix3 m;
  for (int i = 0; i < 9; ++i) m.m[i] = v[i];
  return m;
}

// Goes from the recorded id to the state, and from its created id to the live scene. The lookup is
// made anew on each call, so no pointer to a freed scene is held.
B3DScene* ReplayScene(B3DEngine& e, int32_t recordedId) {
  if (recordedId == 0 || e.recording == nullptr) return nullptr;
  RecState* s = FindState(*e.recording, RecKind::Scene, recordedId);
  return s != nullptr ? B3D_FindScene(e, s->created) : nullptr;
}

// The replay's live copy of a recorded instance or light (never a camera).
B3DInst* ReplayInst(B3DEngine& e, RecState* s) {
  if (s == nullptr) return nullptr;
  B3DInst* o = B3D_FindObject(e, s->created);
  return o != nullptr && AsCamera(o) == nullptr ? o : nullptr;
}

B3DCamera* ReplayCamera(B3DEngine& e, RecState* s) {
  return s != nullptr ? AsCamera(B3D_FindObject(e, s->created)) : nullptr;
}

// Finds the point between from and to at a 16.16 fraction, rounded by the 0x8000. From 100 to 300
// at 0x4000 gives 0x4000 * 200 + 0x8000 = 3309568, shifted to 50, so 150. The product needs 64
// bits: a fraction of 1 times a span of 40000 already passes the int32_t limit.
int32_t Fit(int32_t from, int32_t to, int32_t fraction) {
  const int64_t span = int64_t{to} - from;
  return static_cast<int32_t>(from + ((int64_t{fraction} * span + 0x8000) >> 16));
}

// The replay's copy of a recorded scene, instance or camera; null when none.
void* ReplayCopy(B3DEngine& e, RecKind kind, RecState* s) {
  if (s == nullptr) return nullptr;
  switch (kind) {
    case RecKind::Scene:
      return B3D_FindScene(e, s->created);
    case RecKind::Inst:
      return ReplayInst(e, s);
    case RecKind::Camera:
      return ReplayCamera(e, s);
    default:
      return nullptr;
  }
}

// Frees the engine object and leaves the state in its table; the caller drops that next.
void FreeCopy(B3DEngine& e, RecKind kind, RecState* s) {
  switch (kind) {
    case RecKind::Scene:
      B3D_SceneFree(e, static_cast<B3DScene*>(ReplayCopy(e, kind, s)));
      break;
    case RecKind::Inst:
      B3D_InstFree(e, ReplayInst(e, s));
      break;
    case RecKind::Camera:
      B3D_CameraFree(e, ReplayCamera(e, s));
      break;
    default:
      break;
  }
}

// A new copy for a recorded object of `kind`; its id, 0 without memory.
int32_t MakeCopy(B3DEngine& e, RecKind kind, uint32_t mask) {
  switch (kind) {
    case RecKind::Scene: {
      B3DScene* scene = B3D_SceneAlloc(e);
      if (scene == nullptr) return 0;
      // Enabled from the start, because ApplyScene keeps the copy's own enabled bit and ignores
      // the recorded one.
      B3D_SceneEnable(e, scene);
      return scene->id;
    }
    case RecKind::Inst: {
      B3DInst* o = (mask & kRecLight) != 0 ? B3D_LightAlloc(e) : B3D_InstAlloc(e);
      return o != nullptr ? o->id : 0;
    }
    case RecKind::Camera: {
      B3DCamera* cam = B3D_CameraAlloc(e);
      return cam != nullptr ? cam->id : 0;
    }
    default:
      return 0;
  }
}

// The start every scene, instance and camera chunk shares: a gone object's
// copy is freed with its state; otherwise the fields are read into `c`, the
// state and the copy found or made, and the read values kept in the state.
// Returns the copy the fields are for, or null when there is none to apply
// them to; `ok` is false when the stream cannot be read on.
void* OpenChunk(B3DEngine& e, In& in, RecKind kind, int32_t id, uint32_t mask, ReadChunk& c,
                RecState*& s, bool& ok) {
  B3DRecording& r = *e.recording;
  ok = true;
  s = FindState(r, kind, id);
  if ((mask & kRecGone) != 0) {
    if (s != nullptr) {
      FreeCopy(e, kind, s);
      DropState(e, r, kind, s);
    }
    return nullptr;
  }
  c.mask = mask;
  // The fields are read before any step that can fail for lack of memory, so the stream stands at
  // the next chunk even when this object cannot be made.
  if (!ReadFields(in, kind, c)) {
    ok = false;
    return nullptr;
  }
  // Also null when the state is known but its object has been freed; a new copy is then made under
  // the same state.
  void* copy = ReplayCopy(e, kind, s);
  if (copy == nullptr) {
    if (s == nullptr) s = NewState(e, r, kind, id);
    if (s == nullptr) return nullptr;
    const int32_t made = MakeCopy(e, kind, mask);
    // The state stays in the table, and the object's next chunk tries again.
    if (made == 0) return nullptr;
    s->created = made;
    copy = ReplayCopy(e, kind, s);
  }
  Keep(e, kind, *s, c);
  return copy;
}

bool ApplyScene(B3DEngine& e, In& in, int32_t id, uint32_t mask) {
  ReadChunk c;
  RecState* s = nullptr;
  bool ok = true;
  auto* scene = static_cast<B3DScene*>(OpenChunk(e, in, RecKind::Scene, id, mask, c, s, ok));
  if (scene == nullptr) return ok;
  // These two bits are the running engine's own; the rest of the word comes from the recording.
  constexpr uint32_t kEngineBits = kSceneEnabled | kSceneParticleBatch;
  if ((mask & 0x1) != 0)
    scene->flags =
        (static_cast<uint32_t>(c.values[0]) & ~kEngineBits) | (scene->flags & kEngineBits);
  // Snapping undoes the loss from the fixed-point form; the state keeps the number as recorded.
  if ((mask & 0x2) != 0) scene->systemScale = RecSnapScale(c.values[1]);
  if ((mask & 0x4) != 0) SetName(scene->name, c);
  return true;
}

// The mask tests use the bits of kInstFields and the indices of v its places. The order of steps
// matters: flags go in before the level of detail, size after the body, and the links to scene and
// parent last.
bool ApplyInst(B3DEngine& e, In& in, int32_t id, uint32_t mask) {
  ReadChunk c;
  RecState* s = nullptr;
  bool ok = true;
  auto* o = static_cast<B3DInst*>(OpenChunk(e, in, RecKind::Inst, id, mask, c, s, ok));
  if (o == nullptr) return ok;
  B3DRecording& r = *e.recording;
  const int32_t* v = c.values;
  if ((mask & 0x8) != 0) o->position = V3(v + 2);
  if ((mask & 0x10) != 0) o->rotation = M3(v + 5);
  if ((mask & 0x40) != 0) o->velocity = V3(v + 14);
  if ((mask & 0x80) != 0) o->soundLoudness = v[17];
  if ((mask & 0x100) != 0) o->soundVolume = v[18];
  // Taken before the flags are replaced, since the collision box is made again according to what
  // the copy had before this chunk.
  const uint32_t hadFlags = o->flags;
  if ((mask & 0x200) != 0) {
    // Device data and the record's kind stay the copy's own.
    constexpr uint32_t kOwn = kInstDeviceData | kInstCamera | kInstLight;
    o->flags = (static_cast<uint32_t>(v[19]) & ~kOwn) | (o->flags & kOwn);
  }
  if ((mask & 0x100000) != 0) o->flags2 = static_cast<uint32_t>(v[20]);
  if ((mask & 0x400) != 0) {
    B3D_InstSetBody(e, o, v[21]);
    if ((hadFlags & kInstCollisionModel) != 0 && e.host.makeCollisionBox != nullptr)
      e.host.makeCollisionBox(e.host.user, *o, 1);
  }
  if ((mask & 0x20) != 0) o->size = foundation::Units(v[22]);
  if ((mask & 0x40000) != 0)
    B3D_InstSetScale(o, foundation::Fixed::Raw(v[23]), foundation::Fixed::Raw(v[24]),
                     foundation::Fixed::Raw(v[25]));
  if ((mask & 0x800) != 0) o->soundId = v[26];
  if ((mask & 0x1000) != 0) {
    o->lod = v[27];
    // Set after the recorded flags went in, which would otherwise overwrite the bit.
    o->flags |= kInstFixedLod;
  }
  if ((mask & 0x2000) != 0) B3D_LightSetColor(e, o, v[28], v[29], v[30]);
  if ((mask & 0x4000) != 0)
    for (int i = 0; i < 3; ++i) o->lightAttenuation[i] = v[31 + i];
  if ((mask & 0x8000) != 0) B3D_InstSetOverrideEffectPar(o, v[34], v[35]);
  if ((mask & 0x10000) != 0) o->lightRange = foundation::Units(v[36]);
  if ((mask & 0x80000) != 0) {
    o->flareKind = v[37];
    o->flareBrightness = v[38];
  }
  if ((mask & 0x20000) != 0) SetName(o->name, c);
  // Scenes are written before their instances and parents before their children, so the state
  // looked up here is normally present. A link of 0 is skipped: an object is not taken out of its
  // scene or parent by this path.
  if ((mask & 0x4) != 0 && v[1] != 0) {
    B3DScene* scene = ReplayScene(e, v[1]);
    if (scene != nullptr && o->scene != scene) B3D_InstAddToScene(e, o, scene);
  }
  if ((mask & 0x2) != 0 && v[0] != 0) {
    B3DInst* parent = ReplayInst(e, FindState(r, RecKind::Inst, v[0]));
    if (parent != nullptr && o->parent != parent) B3D_InstAddToInst(e, o, parent);
  }
  return true;
}

bool ApplyCamera(B3DEngine& e, In& in, int32_t id, uint32_t mask) {
  ReadChunk c;
  RecState* s = nullptr;
  bool ok = true;
  auto* cam = static_cast<B3DCamera*>(OpenChunk(e, in, RecKind::Camera, id, mask, c, s, ok));
  if (cam == nullptr) return ok;
  B3DRecording& r = *e.recording;
  const int32_t* v = c.values;
  if ((mask & 0x2) != 0) cam->position = V3(v + 1);
  if ((mask & 0x4) != 0) cam->rotation = M3(v + 4);
  // Summed in 64 bits, so the addition itself cannot overflow before it is cut to 32.
  if ((mask & 0x8) != 0) cam->priority = static_cast<int32_t>(int64_t{v[13]} + r.priorityOffset);
  // The recorded active bit is left out here and set at the end, after the camera has been put
  // into its scene.
  if ((mask & 0x10) != 0)
    cam->cameraFlags =
        (static_cast<uint32_t>(v[14]) & ~kCameraActive) | (cam->cameraFlags & kCameraActive);
  if ((mask & 0x20) != 0) cam->roll = v[15];
  if ((mask & 0x40) != 0) {
    // The recorded viewport words are 16.16 fractions that Fit stretches over the caller's
    // rectangle, 0 and 1 from top to bottom, 2 and 3 from left to right.
    const int32_t left = r.rect[0], right = r.rect[1], top = r.rect[2], bottom = r.rect[3];
    cam->viewport[0] = Fit(top, bottom, v[16]);
    cam->viewport[1] = Fit(top, bottom, v[17]);
    cam->viewport[2] = Fit(left, right, v[18]);
    cam->viewport[3] = Fit(left, right, v[19]);
  }
  if ((mask & 0x80) != 0) cam->fieldOfView = v[20];
  if ((mask & 0x100) != 0)
    for (int i = 0; i < 3; ++i) cam->background[i] = v[21 + i];
  if ((mask & 0x400) != 0)
    for (int i = 0; i < 3; ++i) cam->scaleWords[i] = v[24 + i];
  if ((mask & 0x800) != 0) cam->secondRotation = M3(v + 27);
  if ((mask & 0x1000) != 0) {
    cam->aspect[0] = v[36];
    cam->aspect[1] = v[37];
  }
  if ((mask & 0x200) != 0) SetName(cam->name, c);
  if ((mask & 0x1) != 0 && v[0] != 0) {
    B3DScene* scene = ReplayScene(e, v[0]);
    if (scene != nullptr && cam->scene != scene) B3D_CameraAddToScene(e, scene, cam);
  }
  // Read from the state, not the chunk, because this chunk may carry no flags. The bit is turned
  // on here but not off.
  if ((static_cast<uint32_t>(s->values[14]) & kCameraActive) != 0)
    cam->cameraFlags |= kCameraActive;
  return true;
}

// Takes the emitter out of the engine before its memory goes, so the engine's list holds no freed
// entry. stateCount must still match the allocated list, as the freed size comes from it.
void FreeEmitter(B3DEngine& e, B3DEmitter* m) {
  if (m == nullptr) return;
  B3D_RemoveEmitter(e, *m);
  if (m->states != nullptr)
    RecFree(e, m->states, sizeof(EmitterState) * static_cast<size_t>(m->stateCount));
  RecFree(e, m, sizeof(B3DEmitter));
}

// The emitter's descriptor list for its type, every entry emitted `now`.
void RebuildDescriptors(B3DEngine& e, B3DEmitter& m, int32_t now) {
  if (m.states != nullptr)
    RecFree(e, m.states, sizeof(EmitterState) * static_cast<size_t>(m.stateCount));
  m.states = nullptr;
  m.stateCount = 0;
  // A type out of range leaves the emitter with no list; the old one is already freed.
  if (m.type < 0 || m.type >= kParticleTypeCount) return;
  const int32_t n = e.particleTypes[static_cast<size_t>(m.type)].descriptorCount;
  if (n <= 0) return;
  m.states = static_cast<EmitterState*>(RecAlloc(e, sizeof(EmitterState) * static_cast<size_t>(n)));
  if (m.states == nullptr) return;
  m.stateCount = n;
  for (int32_t i = 0; i < n; ++i) m.states[i] = {i, now};
}

// Emitters do not pass through OpenChunk: the copy is held by pointer in the state instead of
// being looked up by its created id. A chunk also makes the emitter emit once, which is why the
// recorder writes one per frame.
bool ApplyEmitter(B3DEngine& e, In& in, int32_t id, uint32_t mask) {
  B3DRecording& r = *e.recording;
  RecState* s = FindState(r, RecKind::Emitter, id);
  if ((mask & kRecGone) != 0) {
    DropState(e, r, RecKind::Emitter, s);
    return true;
  }
  ReadChunk c;
  c.mask = mask;
  if (!ReadFields(in, RecKind::Emitter, c)) return false;
  // The frame's recorded time on the game clock, not the clock's present reading, so particle
  // times follow the recording when a frame is applied late.
  const int32_t now = r.due;
  if (s == nullptr) {
    s = NewState(e, r, RecKind::Emitter, id);
    if (s == nullptr) return true;
    auto* m = static_cast<B3DEmitter*>(RecAlloc(e, sizeof(B3DEmitter)));
    if (m == nullptr) return true;
    new (m) B3DEmitter{};
    // i * 4 picks entries 0, 4 and 8, the diagonal, so the rotation starts as the identity and
    // lastRotation is derived from it.
    for (int i = 0; i < 3; ++i) m->rotation.m[i * 4] = foundation::kFixOne;
    m->lastTime = now;
    foundation::QuatFromMatrix(m->rotation, m->lastRotation);
    if (!B3D_AddEmitter(e, *m)) {
      // The emitter did not get into the engine's list, so the block is freed directly and not
      // through FreeEmitter.
      RecFree(e, m, sizeof(B3DEmitter));
      return true;
    }
    s->emitter = m;
  }
  B3DEmitter* m = s->emitter;
  Keep(e, RecKind::Emitter, *s, c);
  // Null when an earlier chunk could not make the emitter; the state is kept up to date but
  // nothing is emitted.
  if (m == nullptr) return true;
  const int32_t* v = c.values;
  if ((mask & 0x200) != 0) {
    m->type = v[0];
    // Must come before the descriptor times below, which are written into the list made here.
    RebuildDescriptors(e, *m, now);
  }
  if ((mask & 0x1) != 0) m->offset = V3(v + 1);
  if ((mask & 0x2) != 0) m->rotation = M3(v + 4);
  if ((mask & 0x4) != 0) m->relativeSpeed = v[13];
  if ((mask & 0x80) != 0) m->scene = ReplayScene(e, v[25]);
  if ((mask & 0x100) != 0) {
    // The recorded list and the list of this engine's particle type can differ in length, so just
    // the entries both have are set.
    const size_t n = std::min(c.desc.size(), static_cast<size_t>(std::max(m->stateCount, 0)));
    for (size_t i = 0; i < n; ++i)
      m->states[i].lastTime = foundation::TimeAdd(r.timeOffset, c.desc[i]);
  }
  // Position, velocity and orientation are needed for each emission but are sent only when they
  // change, so they are read from the state and not from the chunk.
  const int32_t* sv = s->values;
  const foundation::Vector3 position = V3(sv + 15), velocity = V3(sv + 18);
  const foundation::Quat orientation{sv[21], sv[22], sv[23], sv[24]};
  // The length is taken in double because the squares pass 32 bits, and it is capped below: three
  // components near the int32_t limit give about 3.7e9. A velocity of 3, 4, 0 gives 5.
  const double speed = std::sqrt(double(velocity.x) * velocity.x + double(velocity.y) * velocity.y +
                                 double(velocity.z) * velocity.z);
  B3D_EmitParticles(e, *m, position, orientation, velocity,
                    static_cast<int32_t>(std::min(speed, 2147483647.0)), 0, now);
  return true;
}

void ApplyTexture(B3DEngine& e, In& in, const RecTexChunk& chunk) {
  // Ten is the largest count in kTexChunks; a longer chunk needs a larger array.
  int32_t v[10] = {};
  for (int i = 0; i < chunk.values; ++i) v[i] = in.i16();
  std::string text;
  if (chunk.text) {
    const int32_t n = v[7];
    if (n < 0) {
      // Marks the stream as failed, which makes B3D_ReplayFrame end the replay.
      in.ok = false;
      return;
    }
    text.assign(static_cast<size_t>(n), '\0');
    if (!in.bytes(text.data(), text.size())) return;
  }
  if (!in.ok) return;
  const std::string tag(chunk.tag, 4);
  if (tag == "RTRF") {
    B3D_TexRectFill(e, v[0], v[1], v[2], v[3], v[4], RecUnpackColour(v[5]));
  } else if (tag == "RTSP") {
    B3D_TexSetPixel(e, v[0], v[1], v[2], RecUnpackColour(v[3]));
  } else if (tag == "RTLI") {
    B3D_TexLine(e, v[0], v[1], v[2], v[3], v[4], RecUnpackColour(v[5]));
  } else if (tag == "RTCI") {
    // Place 4 holds the last argument divided by 4, so 1023 went out as 255 and comes back as
    // 1020.
    B3D_TexCircle(e, v[0], v[1], v[2], v[3], RecUnpackColour(v[5]), v[4] * 4);
  } else if (tag == "RTCF") {
    B3D_TexCircleFill(e, v[0], v[1], v[2], v[3], v[4] * 4, RecUnpackColour(v[5]));
  } else if (tag == "RTTX") {
    B3D_TexDrawText(e, v[0], text.c_str(), v[1], v[2], v[3], v[4], RecUnpackColour(v[5]),
                    static_cast<uint32_t>(v[6]));
  } else if (tag == "RTTB") {
    B3D_TexTextBlock(e, v[0], text.c_str(), v[1], v[2], v[3], v[4], RecUnpackColour(v[5]),
                     static_cast<uint32_t>(v[6]));
  } else if (tag == "RTBB") {
    B3D_TexBltBlock(e, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  } else if (tag == "RTBM") {
    B3D_TexBltBlockMask(e, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
  } else if (tag == "RTRS") {
    // The first two values were stored in swapped order, and swapping them again restores the
    // drawing call's order.
    B3D_TexBltScaled(e, v[1], v[0], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
  }
}

}  // namespace

// --- Recording natives ------------------------------------------------------------

int32_t B3D_InitRecording(B3DEngine& e, const char* name) {
  // One session at a time. The flags alone do not show it, because a paused recording has its bit
  // cleared but still holds e.recording.
  if ((e.flags & (kEngineRecording | kEngineReplaying)) != 0 || e.recording != nullptr) return 0;
  if (name == nullptr) return 0;
  B3DRecording* r = NewRecord(e, false);
  if (r == nullptr) return 0;
  r->file = foundation::FileOpenCompressed(FileName(name), "wb");
  // Attached before the file is tested, so that ReleaseRecord can undo everything when the open
  // failed.
  e.recording = r;
  if (r->file == nullptr) {
    ReleaseRecord(e);
    return 0;
  }
  e.flags |= kEngineRecording;
  Out out(e);
  out.tag("RECO");
  out.i32(kRecVersion);
  out.i32(static_cast<int32_t>(std::time(nullptr)));
  out.tag("RFRA");
  // B3D_InitReplay takes this first stamp as the start of recorded time. Texture operations drawn
  // before the first B3D_RecordFrame follow it in the stream.
  out.i32(RealClock(e));
  return Flush(e, out) ? 1 : 0;
}

bool B3D_RecordFrame(B3DEngine& e) {
  if (!Recording(e)) return false;
  {
    // Held in a block of its own, so the buffer goes back to the engine before the chunks below
    // borrow it.
    Out out(e);
    out.tag("RFRA");
    out.i32(RealClock(e));
    if (!Flush(e, out)) return false;
  }
  B3DRecording& r = *e.recording;
  for (ListNode* n = e.sceneList.head(); !ListHead::isEnd(n); n = n->next) {
    B3DScene* scene = Of<B3DScene>(n);
    // A disabled scene is passed over while its state stays, so enabling it again sends just what
    // changed.
    if ((scene->flags & kSceneEnabled) == 0 || scene == e.flareScene) continue;
    RecState* s = FindState(r, RecKind::Scene, scene->id);
    uint32_t mask = 0;
    if (s == nullptr) {
      s = NewState(e, r, RecKind::Scene, scene->id);
      mask = kRecNew;
    }
    int32_t values[kMaxValues] = {};
    SceneValues(*scene, values);
    if (!WriteChunk(e, RecKind::Scene, s, scene->id, mask, values, scene->name, nullptr, 0, true))
      return false;
    for (ListNode* i = scene->instances.head(); !ListHead::isEnd(i); i = i->next)
      if (!RecordInst(e, Of<B3DInst>(i))) return false;
    for (ListNode* c = scene->cameras.head(); !ListHead::isEnd(c); c = c->next) {
      B3DCamera* camera = Of<B3DCamera>(c);
      if ((camera->cameraFlags & kCameraActive) != 0 && !RecordCamera(e, camera)) return false;
    }
  }
  if (!WriteGone(e, RecKind::Scene, [&](int32_t id) { return B3D_FindScene(e, id) != nullptr; }))
    return false;
  // An instance that still exists but has no scene counts as gone; when it returns to one, it is
  // recorded as new.
  if (!WriteGone(e, RecKind::Inst, [&](int32_t id) {
        const B3DInst* o = B3D_FindObject(e, id);
        return o != nullptr && o->scene != nullptr;
      }))
    return false;
  if (!WriteGone(e, RecKind::Camera, [&](int32_t id) { return B3D_FindObject(e, id) != nullptr; }))
    return false;
  for (ListNode* n = e.emitters.head(); !ListHead::isEnd(n); n = n->next) {
    B3DEmitter* m = Of<B3DEmitter>(n);
    RecState* s = FindState(*e.recording, RecKind::Emitter, m->id);
    uint32_t mask = 0;
    if (s == nullptr) {
      s = NewState(e, *e.recording, RecKind::Emitter, m->id);
      mask = kRecNew;
    }
    if (s == nullptr) continue;
    int32_t values[kMaxValues] = {};
    EmitterValues(*m, values);
    // The list sent has the length the particle type calls for; entries the emitter does not have
    // go out as 0.
    int32_t count = 0;
    if (m->type >= 0 && m->type < kParticleTypeCount)
      count = std::max(e.particleTypes[static_cast<size_t>(m->type)].descriptorCount, 0);
    std::vector<int32_t> times(static_cast<size_t>(count), 0);
    for (int32_t i = 0; i < count && i < m->stateCount && m->states != nullptr; ++i)
      times[static_cast<size_t>(i)] = m->states[i].lastTime;
    if (!WriteChunk(e, RecKind::Emitter, s, m->id, mask, values, nullptr, times.data(), count,
                    true))
      return false;
  }
  return WriteGone(e, RecKind::Emitter,
                   [&](int32_t id) { return foundation::HashGet(e.emitterTable, id) != nullptr; });
}

int32_t B3D_ExitRecording(B3DEngine& e) {
  // A paused recording ends too, with its stream whole.
  if (!HoldsRecording(e)) return 0;
  Out out(e);
  out.tag("REND");
  if (!Flush(e, out)) return 0;
  // The end of the stream is only written when it is closed.
  B3DRecording* r = e.recording;
  FreeTables(e, *r);
  foundation::FileHandle* file = r->file;
  // Taken out of the record so that ReleaseRecord does not close it; CloseChecked can then report
  // whether the last data was written.
  r->file = nullptr;
  ReleaseRecord(e);
  return CloseChecked(file) ? 1 : 0;
}

// Turns one drawing call into a chunk of 16-bit values. The number and order of values in each
// case must match kTexChunks and the matching call in ApplyTexture; slot is used for text alone.
void B3D_RecordTexOp(B3DEngine& e, PageOp op, std::span<const int32_t> a, const char* text,
                     int32_t slot) {
  if (!Recording(e)) return;
  // Arguments beyond the end of the span read as 0, so a short list still gives a chunk of full
  // length.
  auto at = [&](size_t i) { return i < a.size() ? a[i] : 0; };
  auto colour = [&](size_t i) { return RecPackColour(static_cast<uint32_t>(at(i))); };
  Out out(e);
  switch (op) {
    case PageOp::RectFill:
      out.tag("RTRF");
      for (size_t i = 0; i < 5; ++i) out.i16(at(i));
      out.i16(colour(5));
      break;
    case PageOp::SetPixel:
      out.tag("RTSP");
      for (size_t i = 0; i < 3; ++i) out.i16(at(i));
      out.i16(colour(3));
      break;
    case PageOp::Line:
      out.tag("RTLI");
      for (size_t i = 0; i < 5; ++i) out.i16(at(i));
      out.i16(colour(5));
      break;
    case PageOp::Circle:  // page, x, y, radius, colour, spare
      out.tag("RTCI");
      for (size_t i = 0; i < 4; ++i) out.i16(at(i));
      // Divided by 4 to fit 16 bits, which drops the remainder; ApplyTexture multiplies it back.
      out.i16(at(5) / 4);
      out.i16(colour(4));
      break;
    case PageOp::CircleFill:  // page, x, y, radius, aspect, colour
      out.tag("RTCF");
      for (size_t i = 0; i < 4; ++i) out.i16(at(i));
      out.i16(at(4) / 4);
      out.i16(colour(5));
      break;
    case PageOp::DrawText: {  // page, x, y, right, colour, style
      // 32767 is the longest length a signed 16-bit value can carry. A greater one would come back
      // negative and end the replay.
      const size_t n = std::min<size_t>(text != nullptr ? std::strlen(text) : 0, 32767);
      out.tag("RTTX");
      out.i16(at(0));
      out.i16(slot);
      for (size_t i = 1; i < 4; ++i) out.i16(at(i));
      out.i16(colour(4));
      out.i16(at(5));
      out.i16(static_cast<int32_t>(n));
      out.bytes.append(text != nullptr ? text : "", n);
      break;
    }
    case PageOp::BltBlock:  // eight block arguments, mask
      // A negative ninth argument means no mask and selects the shorter chunk of eight values.
      out.tag(at(8) < 0 ? "RTBB" : "RTBM");
      for (size_t i = 0; i < 8; ++i) out.i16(at(i));
      if (at(8) >= 0) out.i16(at(8));
      break;
    case PageOp::BltScaled:  // destination, source, then eight
      out.tag("RTRS");
      out.i16(at(1));
      out.i16(at(0));
      for (size_t i = 2; i < 10; ++i) out.i16(at(i));
      break;
  }
  // The result can be ignored, since Flush has already ended the recording if the write failed.
  Flush(e, out);
}

// Writes the same eight-value layout as the RTTX case, with the text after it, under its own tag.
// The style is cut to its low 16 bits.
void B3D_RecordTexTextBlock(B3DEngine& e, int32_t page, int32_t slot, int32_t x, int32_t y,
                            int32_t right, uint32_t colour, uint32_t style, const char* text) {
  if (!Recording(e)) return;
  const size_t n = std::min<size_t>(text != nullptr ? std::strlen(text) : 0, 32767);
  Out out(e);
  out.tag("RTTB");
  for (int32_t v : {page, slot, x, y, right, RecPackColour(colour), static_cast<int32_t>(style),
                    static_cast<int32_t>(n)})
    out.i16(v);
  out.bytes.append(text != nullptr ? text : "", n);
  Flush(e, out);
}

// --- Replay natives ---------------------------------------------------------------

int32_t B3D_InitReplay(B3DEngine& e, const char* name, int32_t priorityOffset, int32_t left,
                       int32_t right, int32_t top, int32_t bottom) {
  if ((e.flags & (kEngineRecording | kEngineReplaying)) != 0 || e.recording != nullptr) return 0;
  if (name == nullptr) return 0;
  B3DRecording* r = NewRecord(e, true);
  if (r == nullptr) return 0;
  r->priorityOffset = priorityOffset;
  r->rect[0] = left;
  r->rect[1] = right;
  r->rect[2] = top;
  r->rect[3] = bottom;
  // Attached early so that ReleaseRecord and B3D_ExitReplay can undo the start on the paths below.
  e.recording = r;
  r->file = foundation::FileOpenCompressed(FileName(name), "rb");
  if (r->file == nullptr) {
    ReleaseRecord(e);
    return 0;
  }
  e.flags |= kEngineReplaying;
  In in{r->file};
  char tag[4] = {};
  in.tag(tag);
  const bool header = in.ok && std::memcmp(tag, "RECO", 4) == 0;
  // The version and the wall-clock time are read past and not compared. The test below covers
  // these reads too, because In keeps its failure.
  in.i32();
  in.i32();
  in.tag(tag);
  const bool frame = in.ok && std::memcmp(tag, "RFRA", 4) == 0;
  const int32_t t0 = in.i32();
  if (!header || !frame || !in.ok) {
    B3D_ExitReplay(e);
    return 0;
  }
  // Chosen so that the first frame is due at once: due becomes the present game clock. Later
  // stamps keep their recorded distance from it.
  r->timeOffset = foundation::TimeDiff(GameClock(e), t0);
  r->due = foundation::TimeAdd(r->timeOffset, t0);
  return 1;
}

// Applies at most one recorded frame per call: chunks are read until the next RFRA, whose time
// becomes the new due time. A replay that has fallen behind catches up by one frame per call and
// skips none, since the chunks hold differences and each is needed.
void B3D_ReplayFrame(B3DEngine& e) {
  B3DRecording* r = e.recording;
  if ((e.flags & kEngineReplaying) == 0 || r == nullptr || !r->replay) return;
  const int32_t now = GameClock(e);
  if (foundation::TimeDiff(now, r->due) < 0) return;
  In in{r->file};
  for (;;) {
    char tag[4] = {};
    if (!in.tag(tag)) break;
    const std::string t(tag, 4);
    if (t == "RFRA") {
      const int32_t time = in.i32();
      if (!in.ok) break;
      // The chunks after this stamp belong to the new time and wait in the stream for a later
      // call.
      r->due = foundation::TimeAdd(r->timeOffset, time);
      B3D_AgeParticles(e, now);
      return;
    }
    if (t == "REND") break;
    RecKind kind = RecKind::Count;
    // No match leaves kind at Count, and the tag is then looked for among the texture chunks.
    for (int k = 0; k < static_cast<int>(RecKind::Count); ++k)
      if (t == RecTag(static_cast<RecKind>(k))) kind = static_cast<RecKind>(k);
    if (kind != RecKind::Count) {
      const int32_t id = in.i32();
      const uint32_t mask = static_cast<uint32_t>(in.i32());
      if (!in.ok) break;
      bool ok = true;
      switch (kind) {
        case RecKind::Scene:
          ok = ApplyScene(e, in, id, mask);
          break;
        case RecKind::Inst:
          ok = ApplyInst(e, in, id, mask);
          break;
        case RecKind::Camera:
          ok = ApplyCamera(e, in, id, mask);
          break;
        case RecKind::Emitter:
          ok = ApplyEmitter(e, in, id, mask);
          break;
        case RecKind::Count:
          break;
      }
      // The breaks inside the switch leave just the switch; this one leaves the reading loop and
      // so ends the replay.
      if (!ok || !in.ok) break;
      continue;
    }
    const RecTexChunk* chunk = nullptr;
    for (const RecTexChunk& c : kTexChunks)
      if (t == std::string(c.tag, 4)) chunk = &c;
    if (chunk == nullptr) {
      // An unknown chunk cannot be passed over: the frame ends here.
      B3D_AgeParticles(e, now);
      return;
    }
    ApplyTexture(e, in, *chunk);
    if (!in.ok) break;
  }
  // Reached by each break of the loop: the REND mark, a stream that ends short or a chunk that
  // cannot be read. The copies are removed in all these cases.
  B3D_ExitReplay(e);
}

void B3D_ExitReplay(B3DEngine& e) {
  B3DRecording* r = e.recording;
  if (r == nullptr || !r->replay) return;
  // The objects go before the scenes that hold them.
  for (RecKind kind : {RecKind::Inst, RecKind::Camera, RecKind::Scene}) {
    for (int32_t key; (key = foundation::HashNextKey(Table(*r, kind), 0)) != 0;) {
      RecState* s = FindState(*r, kind, key);
      // The copy goes before the state, which holds the id needed to find it.
      FreeCopy(e, kind, s);
      DropState(e, *r, kind, s);
    }
  }
  // The emitter states are still in their table; releasing the record drops them and takes their
  // emitters out of the engine.
  ReleaseRecord(e);
}

void B3D_EndRecordingOrReplay(B3DEngine& e) {
  if (e.recording == nullptr) {
    // Without a record the bits have nothing behind them, and a left-over bit would make both init
    // calls refuse.
    e.flags &= ~(kEngineRecording | kEngineReplaying);
    return;
  }
  if (e.recording->replay) {
    B3D_ExitReplay(e);
  } else {
    B3D_ExitRecording(e);
    // Finds nothing when B3D_ExitRecording has released the record, and covers the path on which
    // it returned early.
    ReleaseRecord(e);
  }
}

// The pointer's type depends on kind: a scene, an emitter, or for the other two an engine object.
// The kind must be a real one, because it indexes the tables before the switch is reached.
void* B3D_ReplayCreated(const B3DEngine& e, RecKind kind, int32_t recordedId) {
  B3DRecording* r = e.recording;
  if (r == nullptr || !r->replay) return nullptr;
  RecState* s = FindState(*r, kind, recordedId);
  if (s == nullptr) return nullptr;
  switch (kind) {
    case RecKind::Scene:
      return B3D_FindScene(e, s->created);
    case RecKind::Emitter:
      return s->emitter;
    default:
      return B3D_FindObject(e, s->created);
  }
}

std::vector<int32_t> B3D_ReplayCopies(const B3DEngine& e, RecKind kind) {
  std::vector<int32_t> ids;
  const B3DRecording* r = e.recording;
  // Emitter copies are held by pointer and have no created id, so there is nothing to list for
  // them.
  if (r == nullptr || !r->replay || kind == RecKind::Emitter) return ids;
  HashTable* states = r->states[static_cast<int>(kind)];
  for (int32_t key = foundation::HashNextKey(states, 0); key != 0;
       key = foundation::HashNextKey(states, key)) {
    const auto* s = static_cast<const RecState*>(foundation::HashGet(states, key));
    // A created id of 0 belongs to a state whose copy could not be made.
    if (s != nullptr && s->created != 0) ids.push_back(s->created);
  }
  // Sorted so that the result does not depend on the hash table's order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace b3d
