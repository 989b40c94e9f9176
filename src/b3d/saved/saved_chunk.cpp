/*
 * Writes the 3D engine's objects, scenes, cut placements and takes as one tagged chunk of
 * big-endian words, and builds them again from such a chunk. Saving stores pointers as ids, with 0
 * for none, and puts each object's children straight after it. Loading first makes the objects and
 * scenes under their stored ids and keeps the parent and scene ids aside in a Loader; LinkObjects
 * joins them once they all exist, and cuts, takes and the header's references are resolved after
 * that. The write and read routines form pairs with no field names in the stream, so a change of
 * order or size on one side must be made on the other.
 */
#include "b3d/saved/saved_chunk.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/cuts/cut.h"
#include "b3d/frame/frame.h"
#include "b3d/cuts/job.h"
#include "b3d/frame/lens_flares.h"
#include "b3d/recording/recording.h"
#include "b3d/scene/scene.h"
#include "b3d/textures/tex_anim.h"
#include "b3d/scene/tree_walk.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/frame/inst_sounds.h"
#include "foundation/memory.h"

namespace b3d {

namespace {

using foundation::ByteReader;
using foundation::ByteWriter;
using foundation::ListHead;
using foundation::ListNode;

using ObjectWords = std::array<int32_t, kObjectRecordWords>;

// Turns a byte offset in the object record into a word index: 188 gives 47. Offsets must be
// multiples of 4, as the division drops the rest and 190 would also give 47.
constexpr int W(int byteOffset) { return byteOffset / 4; }

// Copies the list's nodes into a vector, in list order, so that callers can filter and count
// before writing. The cast takes a node's address as the object's own, so T must have its list
// node at its very start.
template <class T>
std::vector<T*> ListItems(const ListHead& list) {
  std::vector<T*> items;
  for (ListNode* n = list.head(); !ListHead::isEnd(n); n = n->next)
    items.push_back(reinterpret_cast<T*>(n));
  return items;
}

// HashNextKey both starts and ends at 0, so a key of 0 could not be listed. Sorting makes the
// order in the stream depend on the ids alone and not on the layout of the table.
std::vector<int32_t> SortedKeys(const foundation::HashTable* table) {
  std::vector<int32_t> keys;
  for (int32_t k = foundation::HashNextKey(table, 0); k != 0; k = foundation::HashNextKey(table, k))
    keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The cast keeps the bit pattern, so -1 is written as FFFFFFFF and beI32 gives -1 back.
void Put(ByteWriter& out, int32_t v) { out.be32(static_cast<uint32_t>(v)); }

void PutVector(int32_t* w, const foundation::Vector3& v) {
  w[0] = v.x;
  w[1] = v.y;
  w[2] = v.z;
}
// Fills nine words in a row: the rotation at byte 32 ends at byte 68, where the size begins.
// GetMatrix takes the same nine in the same order.
void PutMatrix(int32_t* w, const foundation::Matrix3& m) { std::copy(m.m, m.m + 9, w); }
foundation::Vector3 GetVector(const int32_t* w) { return {w[0], w[1], w[2]}; }
foundation::Matrix3 GetMatrix(const int32_t* w) {
  foundation::Matrix3 m;
  std::copy(w, w + 9, m.m);
  return m;
}

// Maps a null pointer to id 0, the stored form of "none". This is unambiguous because the load
// refuses an object whose own id is 0.
int32_t IdOf(const B3DInst* object) { return object != nullptr ? object->id : 0; }

// A slot without a state has no record: the stored count is that of the
// states, so that a load makes no animation the object did not run.
int32_t MaterialAnimStates(const B3DInst& o) {
  int32_t n = 0;
  for (int32_t i = 0; o.materialAnims != nullptr && i < o.materialAnimCount; ++i)
    n += o.materialAnims[i] != nullptr ? 1 : 0;
  return n;
}

// Counts the direct members only. As an object's child count this leaves grandchildren to their
// own parent's record, which is how LoadInst expects them.
int32_t CountList(const ListHead& list) {
  int32_t n = 0;
  for (ListNode* node = list.head(); !ListHead::isEnd(node); node = node->next) ++n;
  return n;
}

// ---- writing ----

void PutAnim(ByteWriter& out, const TexAnimState& a) {
  Put(out, a.animation);
  for (int32_t v : {a.start, a.texture, static_cast<int32_t>(a.flags), a.frame, a.accumulated,
                    a.markTime, a.movie}) {
    Put(out, v);
  }
}

// Builds the fixed part of an object's entry; ApplyRecord is its counterpart and uses the same
// offsets. The array starts zeroed, so words that get no value here, such as those at bytes 244
// and 248, are written as 0. Counts and presence words in it tell the reader which variable parts
// follow.
ObjectWords RecordOf(const B3DInst& o) {
  ObjectWords w{};
  w[W(0)] = o.id;
  w[W(4)] = o.ownerWord;
  w[W(8)] = CountList(o.children);
  w[W(12)] = IdOf(o.parent);
  w[W(16)] = o.scene != nullptr ? o.scene->id : 0;
  PutVector(&w[W(20)], o.position);
  PutMatrix(&w[W(32)], o.rotation);
  w[W(68)] = o.size.value();
  for (int i = 0; i < 3; ++i) w[W(72) + i] = o.scale[i].raw();
  w[W(84)] = o.radius.value();
  w[W(88)] = o.totalSize.value();
  PutVector(&w[W(92)], o.worldPosition);
  PutMatrix(&w[W(104)], o.worldRotation);
  PutVector(&w[W(140)], o.cameraPosition);
  PutVector(&w[W(152)], o.velocity);
  PutVector(&w[W(164)], o.cameraVelocity);
  w[W(176)] = o.soundLoudness;
  w[W(180)] = o.soundVolume;
  w[W(184)] = o.volumeSent;
  // The device bits are dropped here and again in ApplyRecord, so a stream that carries them
  // cannot set them on a loaded object. The looping bit in flags3 is treated likewise.
  w[W(188)] = static_cast<int32_t>(o.flags & ~kInstDeviceData);
  w[W(192)] = static_cast<int32_t>(o.flags2);
  w[W(196)] = static_cast<int32_t>(o.flags3 & ~kSoundLooping);
  w[W(kRecordSoundDistanceOffset)] = o.soundDistanceOffset.value();
  w[W(204)] = o.texAnimValue;
  // Only the presence of a state is stored here; its record follows the 108 words when this is 1.
  w[W(208)] = o.texAnim != nullptr ? 1 : 0;
  w[W(212)] = o.alphaOverride;
  w[W(216)] = o.bodyId;
  w[W(220)] = o.soundId;
  w[W(kRecordSoundChannel)] = -1;  // channels belong to the run that saved
  w[W(228)] = o.lod;
  for (int i = 0; i < 3; ++i) w[W(232) + i] = o.lightColour[i];
  w[W(252)] = o.lightRange.value();
  std::copy(o.lightAttenuation, o.lightAttenuation + 3, &w[W(256)]);
  w[W(268)] = o.shadowRange.raw();
  w[W(272)] = o.markerBody;
  w[W(276)] = o.markerSpare;
  w[W(kRecordUnusedWord)] = 0;
  w[W(284)] = o.flareKind;
  w[W(288)] = o.overrideEffect;
  w[W(292)] = o.overrideEffectPar;
  w[W(296)] = MaterialAnimStates(o);
  w[W(300)] = o.flareBrightness;
  w[W(304)] = o.collisionMesh;
  // The length includes the NUL: "cam" gives 4 and an empty name gives 1, so 0 is left to mean
  // that there is no name at all.
  w[W(308)] = o.name != nullptr ? static_cast<int32_t>(std::strlen(o.name) + 1) : 0;
  w[W(312)] = o.job.startTime;
  w[W(316)] = o.job.times[0];
  w[W(320)] = o.job.times[1];
  w[W(324)] = o.job.scriptObject;
  w[W(328)] = static_cast<int32_t>(o.job.flags);
  w[W(332)] = o.job.cutCamera;
  std::copy(o.job.rotation, o.job.rotation + 4, &w[W(336)]);
  std::copy(o.job.spare, o.job.spare + 14, &w[W(352)]);
  w[W(408)] = o.ownerEngine;
  w[W(412)] = o.ownerHandle;
  w[W(416)] = o.job.cutId;
  w[W(420)] = o.job.pathIndex;
  w[W(424)] = o.job.custom;
  w[W(428)] = o.job.loopMarker;
  return w;
}

// Writes the camera's own fields as one run of words without offsets. ReadCameraBlock walks the
// same run with a pointer, so a new field needs the same place in both and a new
// kCameraBlockWords.
void PutCameraBlock(ByteWriter& out, const B3DCamera& c) {
  Put(out, static_cast<int32_t>(c.cameraFlags));
  Put(out, c.roll);
  for (int32_t v : c.viewport) Put(out, v);
  Put(out, c.fieldOfView);
  Put(out, c.priority);
  for (int32_t v : c.background) Put(out, v);
  for (int32_t v : c.scaleWords) Put(out, v);
  for (int32_t v : c.secondRotation.m) Put(out, v);
  for (int32_t v : c.aspect) Put(out, v);
  Put(out, c.motionTime);
  for (int32_t v : {c.motionPosition.x, c.motionPosition.y, c.motionPosition.z}) Put(out, v);
  for (int32_t v : c.motionRotation.m) Put(out, v);
  for (int32_t v : {c.forwardRate.x, c.forwardRate.y, c.forwardRate.z}) Put(out, v);
  for (int32_t v : {c.fogColour, c.fogStart.value(), c.fogEnd.value()}) Put(out, v);
  // Without a state the camera runs no caustic animation, and its value
  // would make the load read a record for one.
  Put(out, c.causticAnim != nullptr ? c.causticValue : 0);
}

// ---- reading ----

// The stored ids of a loaded object's parent and scene, kept until the
// link pass (the records hold pointers).
struct StoredLinks {
  int32_t parent;
  int32_t scene;
};

// State shared by the routines that read one chunk. Entry i of `links` belongs to entry i of
// `loaded`, so the two must grow together; LinkObjects indexes both with one number. The object
// pointers are borrowed: the engine's tables hold the objects.
struct Loader {
  B3DEngine& engine;
  ByteReader& in;
  // Every object this load made, in the order read (the free-object list's
  // order for them), and their stored links.
  std::vector<B3DInst*> loaded;
  std::vector<StoredLinks> links;
};

// Fails the reader and returns false, so that a bool routine can record the reason and leave in
// one statement.
bool Refuse(ByteReader& in, const char* what) {
  in.fail(what);
  return false;
}

// The reader's state is tested once, after the last word. When this returns false the array must
// not be used, since some of its words were not read from the stream.
bool ReadWords(ByteReader& in, int32_t* words, int count, const char* field) {
  for (int i = 0; i < count; ++i) words[i] = in.beI32(field);
  return in.ok();
}

// Returns null with the reader failed when the stream ends early, the animation number is not
// valid or memory runs out. The number is checked as a full 32-bit word before it is narrowed to
// 16 bits, since narrowing first could turn a bad number into a valid one.
TexAnimState* ReadAnim(ByteReader& in) {
  std::array<int32_t, kAnimRecordWords> w{};
  if (!ReadWords(in, w.data(), kAnimRecordWords, "animation record")) return nullptr;
  if (!TexAnimValid(w[0])) {
    in.fail("animation number");
    return nullptr;
  }
  void* block = foundation::MemAlloc(sizeof(TexAnimState), foundation::kMemClear);
  if (block == nullptr) {
    in.fail("animation memory");
    return nullptr;
  }
  auto* a = new (block) TexAnimState{};
  a->animation = static_cast<int16_t>(w[0]);
  a->start = w[1];
  a->texture = w[2];
  a->flags = static_cast<uint32_t>(w[3]);
  a->frame = w[4];
  a->accumulated = w[5];
  a->markTime = w[6];
  a->movie = w[7];
  return a;
}

// Guards the narrowing casts in ApplyRecord: 40000 does not fit and would become -25536 there, so
// LoadOneInst refuses it beforehand.
bool FitsInt16(int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

// Copies the plain values of a record whose 16-bit words LoadOneInst has already checked. The id
// is given at allocation, parent and scene wait for LinkObjects, and the animations and name come
// from LoadInstParts.
void ApplyRecord(B3DInst& o, const ObjectWords& w) {
  o.ownerWord = w[W(4)];
  o.position = GetVector(&w[W(20)]);
  o.rotation = GetMatrix(&w[W(32)]);
  o.size = foundation::Units(w[W(68)]);
  for (int i = 0; i < 3; ++i) o.scale[i] = foundation::Fixed::Raw(w[W(72) + i]);
  o.radius = foundation::Units(w[W(84)]);
  o.totalSize = foundation::Units(w[W(88)]);
  o.worldPosition = GetVector(&w[W(92)]);
  o.worldRotation = GetMatrix(&w[W(104)]);
  o.cameraPosition = GetVector(&w[W(140)]);
  o.velocity = GetVector(&w[W(152)]);
  o.cameraVelocity = GetVector(&w[W(164)]);
  o.soundLoudness = w[W(176)];
  o.soundVolume = w[W(180)];
  o.volumeSent = w[W(184)];
  o.flags = static_cast<uint32_t>(w[W(188)]) & ~kInstDeviceData;
  // A stored claim says nothing about this load, so it is cleared and the object starts out
  // pending. Claim sets the bit again once something links to the object; without the clearing, an
  // object nobody uses would pass for claimed.
  o.flags2 = (static_cast<uint32_t>(w[W(192)]) & ~kInst2Claimed) | kInst2Pending;
  o.flags3 = static_cast<uint32_t>(w[W(196)]) & ~kSoundLooping;
  o.soundDistanceOffset = foundation::Units(w[W(kRecordSoundDistanceOffset)]);
  o.texAnimValue = w[W(204)];
  o.alphaOverride = w[W(212)];
  o.bodyId = w[W(216)];
  o.soundId = w[W(220)];
  // The stored word is not even looked at: a channel number from another run could belong to a
  // different sound in this one.
  o.soundChannel = -1;
  o.lod = w[W(228)];
  for (int i = 0; i < 3; ++i) o.lightColour[i] = static_cast<int16_t>(w[W(232) + i]);
  o.lightRange = foundation::Units(w[W(252)]);
  std::copy(&w[W(256)], &w[W(256)] + 3, o.lightAttenuation);
  o.shadowRange = foundation::Fixed::Raw(w[W(268)]);
  o.markerBody = static_cast<int16_t>(w[W(272)]);
  o.markerSpare = static_cast<int16_t>(w[W(276)]);
  o.flareKind = w[W(284)];
  o.overrideEffect = w[W(288)];
  o.overrideEffectPar = w[W(292)];
  o.flareBrightness = w[W(300)];
  o.collisionMesh = w[W(304)];
  o.job.startTime = w[W(312)];
  o.job.times[0] = w[W(316)];
  o.job.times[1] = w[W(320)];
  o.job.scriptObject = w[W(324)];
  o.job.flags = static_cast<uint32_t>(w[W(328)]);
  o.job.cutCamera = w[W(332)];
  std::copy(&w[W(336)], &w[W(336)] + 4, o.job.rotation);
  std::copy(&w[W(352)], &w[W(352)] + 14, o.job.spare);
  o.ownerEngine = w[W(408)];
  o.ownerHandle = w[W(412)];
  o.job.cutId = w[W(416)];
  o.job.pathIndex = w[W(420)];
  o.job.custom = w[W(424)];
  o.job.loopMarker = w[W(428)];
}

// Takes the whole block before it touches the camera, so a stream that ends early leaves the
// camera's fields as they were. The steps of `p` must add up to kCameraBlockWords.
bool ReadCameraBlock(ByteReader& in, B3DCamera& c) {
  std::array<int32_t, kCameraBlockWords> w{};
  if (!ReadWords(in, w.data(), kCameraBlockWords, "camera block")) return false;
  const int32_t* p = w.data();
  c.cameraFlags = static_cast<uint32_t>(*p++);
  c.roll = *p++;
  for (int32_t& v : c.viewport) v = *p++;
  c.fieldOfView = *p++;
  c.priority = *p++;
  for (int32_t& v : c.background) v = *p++;
  for (int32_t& v : c.scaleWords) v = *p++;
  c.secondRotation = GetMatrix(p);
  p += 9;
  for (int32_t& v : c.aspect) v = *p++;
  c.motionTime = *p++;
  c.motionPosition = GetVector(p);
  p += 3;
  c.motionRotation = GetMatrix(p);
  p += 9;
  c.forwardRate = GetVector(p);
  p += 3;
  c.fogColour = *p++;
  c.fogStart = foundation::Units(*p++);
  c.fogEnd = foundation::Units(*p++);
  c.causticValue = *p++;
  return true;
}

// Reads what follows the record but the children, into the object already
// entered in the engine (so that a failure half way leaves nothing
// unowned).
bool LoadInstParts(Loader& l, B3DInst& o, const ObjectWords& w) {
  ByteReader& in = l.in;
  if (w[W(208)] != 0) {
    o.texAnim = ReadAnim(in);
    if (o.texAnim == nullptr) return false;
  }
  // Every count is held to what the rest of the stream can hold, so that
  // whatever a game could be saved with, it loads.
  const int32_t animCount = w[W(296)];
  if (animCount < 0 ||
      !in.countFits(static_cast<uint64_t>(animCount), kAnimRecordWords * 4, "material animations"))
    return Refuse(in, "material animation count");
  if (animCount > 0) {
    const auto bytes = static_cast<uint32_t>(animCount) * sizeof(TexAnimState*);
    auto** anims = static_cast<TexAnimState**>(AllocObjectMemory(l.engine, bytes));
    if (anims == nullptr) return Refuse(in, "material animation memory");
    // The array is hung on the object before it is filled, so that when a later record is bad,
    // those already read still have an owner.
    o.materialAnims = anims;
    o.materialAnimCount = animCount;
    for (int32_t i = 0; i < animCount; ++i) {
      anims[i] = ReadAnim(in);
      if (anims[i] == nullptr) return false;
    }
  }
  if (B3DCamera* camera = AsCamera(&o)) {
    if (!ReadCameraBlock(in, *camera)) return false;
    // PutCameraBlock writes 0 when there is no animation state, so any other value promises a
    // record right after the block.
    if (camera->causticValue != 0) {
      camera->causticAnim = ReadAnim(in);
      if (camera->causticAnim == nullptr) return false;
    }
  }
  const int32_t nameBytes = w[W(308)];
  if (nameBytes < 0) return Refuse(in, "name length");
  if (nameBytes > 0) {
    const std::span<const uint8_t> text = in.take(static_cast<size_t>(nameBytes), "name");
    if (text.empty()) return false;
    // The name ends at its NUL, which must be the last byte of its length.
    if (std::find(text.begin(), text.end(), uint8_t{0}) != text.end() - 1)
      return Refuse(in, "name without its NUL");
    o.name = foundation::ReplaceString(nullptr, reinterpret_cast<const char*>(text.data()));
    if (o.name == nullptr) return Refuse(in, "name memory");
  }
  if ((o.flags & kInstCollisionModel) != 0 && l.engine.host.makeCollisionBox != nullptr)
    l.engine.host.makeCollisionBox(l.engine.host.user, o, o.collisionMesh);
  // Objects ask for their cuts while they are being read, which is before ReadCuts looks for
  // loaded cuts to place.
  if (o.job.cutId != 0) J3D_GetCut(l.engine, o.job.cutId);
  return true;
}

// One object's record and parts; its child count in `children`.
B3DInst* LoadOneInst(Loader& l, int32_t& children) {
  ByteReader& in = l.in;
  ObjectWords w{};
  if (!ReadWords(in, w.data(), kObjectRecordWords, "object record")) return nullptr;
  // Taken from the raw record because the allocation needs to know whether to make a camera, and
  // the object's flags are set only later.
  const bool camera = (static_cast<uint32_t>(w[W(188)]) & kInstCamera) != 0;
  // The table is the engine's, so an id is refused when this chunk used it before and also when
  // the engine held it before the load.
  if (w[W(0)] == 0 || foundation::HashContains(l.engine.objects, w[W(0)])) {
    in.fail("object id 0 or used twice");
    return nullptr;
  }
  for (int i = 0; i < 3; ++i) {
    if (!FitsInt16(w[W(232) + i])) {
      in.fail("light colour");
      return nullptr;
    }
  }
  if (!FitsInt16(w[W(272)]) || !FitsInt16(w[W(276)])) {
    in.fail("marker words");
    return nullptr;
  }
  // A child's entry takes at least its 432-byte record, so the count is held to the number of such
  // records that still fit in the stream.
  children = w[W(8)];
  if (children < 0 ||
      !in.countFits(static_cast<uint64_t>(children), kObjectRecordWords * 4, "child count")) {
    in.fail("child count");
    return nullptr;
  }
  B3DInst* o = B3D_ObjectAllocWithId(l.engine, w[W(0)], camera);
  if (o == nullptr) {
    in.fail("object memory");
    return nullptr;
  }
  ApplyRecord(*o, w);
  // Entered before the parts are read, together with its links, so that the two vectors stay in
  // step.
  l.loaded.push_back(o);
  l.links.push_back({w[W(12)], w[W(16)]});
  // The body takes its sound again: bodies are loaded afresh in a new
  // run, and only the instance kept the id.
  if (o->soundId > 0 && o->bodyId >= 0 && (o->flags & (kInstCamera | kInstLight)) == 0 &&
      B3D_GetBody(l.engine, o->bodyId) != nullptr) {
    // The stored volume is put back after the call, so that it stands whatever setting the sound
    // does to the field.
    const int32_t volume = o->soundVolume;
    B3D_InstSetBodySound(l.engine, o, o->soundId);
    o->soundVolume = volume;
  }
  if (!LoadInstParts(l, *o, w)) return nullptr;
  return o;
}

// One object entry and the entries of its whole tree, level after level
// without recursion: a tree as deep as any the engine holds loads.
bool LoadInst(Loader& l) {
  std::vector<int32_t> childrenLeft;  // per open level, the entries still to read
  int32_t children = 0;
  if (LoadOneInst(l, children) == nullptr) return false;
  childrenLeft.push_back(children);
  while (!childrenLeft.empty()) {
    if (childrenLeft.back() == 0) {
      childrenLeft.pop_back();
      continue;
    }
    // Counted down before the push, because back() then means the child's level.
    --childrenLeft.back();
    if (LoadOneInst(l, children) == nullptr) return false;
    childrenLeft.push_back(children);
  }
  return true;
}

void Claim(B3DInst* object) {
  if (object != nullptr) object->flags2 |= kInst2Claimed;
}

// Sets the scene on the object and everything below it, so the parent links must be complete
// before it is called.
void SetTreeScene(B3DInst* object, B3DScene* scene) {
  ForEachInTree(object, [scene](B3DInst* o) { o->scene = scene; });
}

// Checks the stored parent ids first and changes nothing when they are
// bad, so that a refused chunk leaves every object it made in the
// free-object list, in no scene, for the engine's reset to free.
bool LinkObjects(Loader& l) {
  B3DEngine& engine = l.engine;
  std::unordered_map<int32_t, size_t> index;  // id -> position in l.loaded
  for (size_t i = 0; i < l.loaded.size(); ++i) index.emplace(l.loaded[i]->id, i);
  // Links go only to what this load made.
  auto loadedAt = [&](int32_t id) -> std::optional<size_t> {
    auto it = id != 0 ? index.find(id) : index.end();
    return it != index.end() ? std::optional<size_t>(it->second) : std::nullopt;
  };
  std::vector<std::optional<size_t>> parentOf(l.loaded.size());
  // A parent id of 0, or one this load did not make, gives an empty entry, and the object is then
  // treated as a top.
  for (size_t i = 0; i < l.loaded.size(); ++i) parentOf[i] = loadedAt(l.links[i].parent);
  // Each chain of parents is followed up once: to a top, to an object
  // already known to lead to one, or back into the chain being followed,
  // which is a cycle.
  enum : uint8_t { kUnknown, kOnPath, kLeadsToTop };
  std::vector<uint8_t> state(l.loaded.size(), kUnknown);
  std::vector<size_t> chain;
  for (size_t i = 0; i < l.loaded.size(); ++i) {
    chain.clear();
    std::optional<size_t> at = i;
    // If A names B as its parent and B names A, the walk marks A and B and comes back to A while
    // it is still kOnPath. Stopping at any marked object keeps the work linear in the number of
    // objects, even for long chains.
    for (; at && state[*at] == kUnknown; at = parentOf[*at]) {
      state[*at] = kOnPath;
      chain.push_back(*at);
    }
    if (at && state[*at] == kOnPath) return Refuse(l.in, "parent inside its own tree");
    // This must be done before the next start, or a later chain that joins this one would be taken
    // for a cycle.
    for (size_t c : chain) state[c] = kLeadsToTop;
  }

  for (size_t i = 0; i < l.loaded.size(); ++i) {
    B3DInst* o = l.loaded[i];
    if (parentOf[i]) {
      B3DInst* parent = l.loaded[*parentOf[i]];
      // The object has a single list node, so it has to leave the free-object list before it can
      // join another. Adding at the tail in the order read keeps the saved order of siblings.
      foundation::ListRemove(&o->link);
      foundation::ListAddTail(&parent->children, &o->link);
      o->parent = parent;
      Claim(o);
      continue;  // a child keeps its place in its parent's list
    }
    // A top whose scene id is 0 or names no scene stays in the free-object list with a null scene
    // and is not claimed here.
    B3DScene* scene = l.links[i].scene != 0 ? B3D_FindScene(engine, l.links[i].scene) : nullptr;
    if (scene != nullptr) {
      foundation::ListRemove(&o->link);
      // The object's own flag picks the list; its position among the scene's entries is not used.
      foundation::ListAddTail((o->flags & kInstCamera) != 0 ? &scene->cameras : &scene->instances,
                              &o->link);
      Claim(o);
    }
    o->scene = scene;
  }
  for (B3DInst* o : l.loaded) {
    // Every object of a tree carries its top's scene, whatever its record
    // said.
    if (o->parent == nullptr) SetTreeScene(o, o->scene);
    if (o->job.cutCamera != 0) {
      std::optional<size_t> at = loadedAt(o->job.cutCamera);
      B3DInst* camera = at ? AsCamera(l.loaded[*at]) : nullptr;
      // An id that was not loaded, or that belongs to something other than a camera, becomes 0, so
      // no stale id is left in the job.
      o->job.cutCamera = IdOf(camera);
      Claim(camera);
    }
  }
  return true;
}

// `count` is the number of top entries, not of objects: each one brings its whole tree with it.
bool ReadObjectEntries(Loader& l, int32_t count) {
  ByteReader& in = l.in;
  if (count < 0 || !in.countFits(static_cast<uint64_t>(count), kObjectRecordWords * 4, "objects"))
    return Refuse(in, "object count");
  for (int32_t i = 0; i < count; ++i) {
    if (!LoadInst(l)) return false;
  }
  return true;
}

bool ReadCuts(ByteReader& in, B3DEngine& engine) {
  if (!in.tag("CUT ")) return false;
  const int32_t count = in.beI32("placed cut count");
  if (count < 0 || !in.countFits(static_cast<uint64_t>(count), kCutRecordWords * 4, "placed cuts"))
    return Refuse(in, "placed cut count");
  for (int32_t i = 0; i < count; ++i) {
    std::array<int32_t, kCutRecordWords> r{};
    if (!ReadWords(in, r.data(), kCutRecordWords, "placed cut")) return false;
    // A cut that is not loaded has no placement to take.
    J3DCut* cut = B3D_FindCut(engine, r[0]);
    // The record has been taken in full by now, so skipping it leaves the reader at the next one.
    if (cut == nullptr) continue;
    cut->position = GetVector(&r[1]);
    cut->rotation = GetMatrix(&r[4]);
    cut->flags |= kCutPlaced;
  }
  return true;
}

// Runs after the objects and scenes exist, because a take refers to them by id. References that
// find nothing become 0, and the objects found are claimed so that they outlive the freeing of
// unclaimed ones. The count comes from the header, as the section has none of its own.
bool ReadTakes(Loader& l, int32_t count) {
  ByteReader& in = l.in;
  B3DEngine& engine = l.engine;
  if (!in.tag("TAKE")) return false;
  if (count < 0 || !in.countFits(static_cast<uint64_t>(count), kTakeRecordWords * 4, "takes"))
    return Refuse(in, "take count");
  for (int32_t i = 0; i < count; ++i) {
    std::array<int32_t, kTakeRecordWords> r{};
    if (!ReadWords(in, r.data(), kTakeRecordWords, "take record")) return false;
    const int32_t slots = r[4];
    if (slots < 0 || !in.countFits(static_cast<uint64_t>(slots), 4, "take slots"))
      return Refuse(in, "take slot count");
    if (r[0] == 0 || foundation::HashContains(engine.takes, r[0]))
      return Refuse(in, "take id 0 or used twice");
    J3DTake* take = jobs::J3D_TakeAllocWithId(engine, r[0]);
    if (take == nullptr) return Refuse(in, "take memory");
    take->cutId = r[1];
    take->ownerEngine = r[2];
    take->ownerHandle = r[3];
    take->sceneId = B3D_FindScene(engine, r[7]) != nullptr ? r[7] : 0;
    B3DInst* supplied = r[8] != 0 ? B3D_FindObject(engine, r[8]) : nullptr;
    take->suppliedId = IdOf(supplied);
    Claim(supplied);
    take->placementPosition = GetVector(&r[9]);
    take->placementRotation = GetMatrix(&r[12]);
    take->placementVelocity = GetVector(&r[21]);
    take->spare = r[24];
    take->state = r[25];
    if (take->cutId != 0) J3D_GetCut(engine, take->cutId);
    if (jobs::J3D_TakeMakeInstanceArray(engine, *take, slots) == 0) return Refuse(in, "take memory");
    for (int32_t s = 0; s < slots; ++s) {
      const int32_t id = in.beI32("take slot");
      B3DInst* object = id != 0 ? B3D_FindObject(engine, id) : nullptr;
      // An id that finds no object leaves 0 in its slot and the later slots keep their numbers.
      // The reader's state is tested once after the loop.
      take->instances[s] = IdOf(object);
      Claim(object);
    }
    if (!in.ok()) return false;
  }
  return true;
}

}  // namespace

namespace {

// One object's entry without its children's.
void SaveOneInst(ByteWriter& out, const B3DInst& object) {
  const ObjectWords w = RecordOf(object);
  for (int32_t v : w) Put(out, v);
  if (object.texAnim != nullptr) PutAnim(out, *object.texAnim);
  for (int32_t i = 0; object.materialAnims != nullptr && i < object.materialAnimCount; ++i) {
    if (object.materialAnims[i] != nullptr) PutAnim(out, *object.materialAnims[i]);
  }
  if ((object.flags & kInstCamera) != 0) {
    const auto& camera = static_cast<const B3DCamera&>(object);
    PutCameraBlock(out, camera);
    if (camera.causticValue != 0 && camera.causticAnim != nullptr) PutAnim(out, *camera.causticAnim);
  }
  if (object.name != nullptr) out.bytes(object.name, std::strlen(object.name) + 1);
}

}  // namespace

int B3D_SaveInst(B3DEngine& engine, ByteWriter& out, const B3DInst& object) {
  (void)engine;
  // An entry is followed by its children's entries, each with its own
  // children first: the order of a walk that visits parents first.
  ForEachInTree(const_cast<B3DInst*>(&object), [&out](B3DInst* o) { SaveOneInst(out, *o); });
  return 1;
}

int B3D_SaveChunk(B3DEngine& engine, ByteWriter& out) {
  out.tag("B3D ");
  B3D_FreeAllFlareEntries(engine);
  // What a running replay made belongs to the replay, which no game keeps:
  // its scenes and objects are left out.
  std::unordered_set<int32_t> replayScenes, replayObjects;
  for (int32_t id : B3D_ReplayCopies(engine, RecKind::Scene)) replayScenes.insert(id);
  for (RecKind kind : {RecKind::Inst, RecKind::Camera})
    for (int32_t id : B3D_ReplayCopies(engine, kind)) replayObjects.insert(id);
  // Takes the list by value and returns it filtered. The counts in the header and scene records
  // are made from filtered lists, so they match the entries written later.
  auto kept = [&replayObjects](std::vector<B3DInst*> objects) {
    std::erase_if(objects, [&](const B3DInst* o) { return replayObjects.count(o->id) != 0; });
    return objects;
  };
  const std::vector<B3DInst*> freeObjects = kept(ListItems<B3DInst>(engine.freeObjects));
  std::vector<B3DScene*> scenes = ListItems<B3DScene>(engine.sceneList);
  std::erase_if(scenes, [&](const B3DScene* s) { return replayScenes.count(s->id) != 0; });
  const std::vector<int32_t> takes = SortedKeys(engine.takes);
  std::array<int32_t, kB3DHeaderWords> header{};
  header[0] = static_cast<int32_t>(freeObjects.size());
  header[1] = static_cast<int32_t>(scenes.size());
  header[2] = static_cast<int32_t>(engine.flags);
  header[3] = engine.halfWidth;
  header[4] = engine.halfWidthScaled;
  header[5] = engine.flareScene != nullptr ? engine.flareScene->id : 0;
  header[6] = IdOf(engine.reservedObject);
  header[7] = IdOf(engine.rayInstance);
  header[9] = static_cast<int32_t>(takes.size());
  header[18] = engine.fadeValue;
  for (int32_t v : header) Put(out, v);

  out.tag("INST");
  for (B3DInst* o : freeObjects) B3D_SaveInst(engine, out, *o);

  out.tag("SCEN");
  for (B3DScene* s : scenes) {
    const std::vector<B3DInst*> tops = kept(ListItems<B3DInst>(s->instances));
    const std::vector<B3DInst*> cameras = kept(ListItems<B3DInst>(s->cameras));
    // Scales beyond the word's range are stored at its ends.
    const double scaled = std::trunc(static_cast<double>(s->systemScale) * 65536.0);
    const int32_t scale = std::isnan(scaled) ? 0
                          : scaled >= 2147483647.0 ? INT32_MAX
                          : scaled <= -2147483648.0 ? INT32_MIN
                                                    : static_cast<int32_t>(scaled);
    for (int32_t v : {s->id, static_cast<int32_t>(tops.size()), static_cast<int32_t>(s->flags),
                      static_cast<int32_t>(cameras.size()), scale, s->ambient[0], s->ambient[1],
                      s->ambient[2]}) {
      Put(out, v);
    }
    out.tag("INST");
    for (B3DInst* o : tops) B3D_SaveInst(engine, out, *o);
    for (B3DInst* o : cameras) B3D_SaveInst(engine, out, *o);
  }

  out.tag("CUT ");
  std::vector<J3DCut*> placed;
  for (int32_t id : SortedKeys(engine.cuts)) {
    J3DCut* cut = B3D_FindCut(engine, id);
    if (cut != nullptr && (cut->flags & kCutPlaced) != 0) placed.push_back(cut);
  }
  // Only placed cuts are written, so their number is known here and not in the header; it stands
  // in front of the records.
  Put(out, static_cast<int32_t>(placed.size()));
  for (J3DCut* cut : placed) {
    Put(out, cut->id);
    for (int32_t v : {cut->position.x, cut->position.y, cut->position.z}) Put(out, v);
    for (int32_t v : cut->rotation.m) Put(out, v);
  }

  out.tag("TAKE");
  for (int32_t id : takes) {
    // The dereference relies on the id still naming a take: the ids were collected from
    // engine.takes earlier in this call.
    const J3DTake& t = *jobs::J3D_FindTake(engine, id);
    // A take without an array is written with no slots, whatever its instanceCount says.
    const int32_t count = t.instances != nullptr ? t.instanceCount : 0;
    std::array<int32_t, kTakeRecordWords> r{};
    r[0] = t.id;
    r[1] = t.cutId;
    r[2] = t.ownerEngine;
    r[3] = t.ownerHandle;
    r[4] = count;
    r[7] = t.sceneId;
    r[8] = t.suppliedId;
    PutVector(&r[9], t.placementPosition);
    PutMatrix(&r[12], t.placementRotation);
    PutVector(&r[21], t.placementVelocity);
    r[24] = t.spare;
    r[25] = t.state;
    for (int32_t v : r) Put(out, v);
    for (int32_t i = 0; i < count; ++i) Put(out, t.instances[i]);
  }
  out.tag("/B3D");
  return 1;
}

int B3D_LoadChunk(B3DEngine& engine, ByteReader& in) {
  // A load replaces what the engine shows: a running recording or replay
  // ends first, so that its bit and its record never disagree.
  B3D_EndRecordingOrReplay(engine);
  if (!in.tag("B3D ")) return 0;
  std::array<int32_t, kB3DHeaderWords> header{};
  if (!ReadWords(in, header.data(), kB3DHeaderWords, "B3D header")) return 0;
  // The recording and replay bits belong to the session, not to the game.
  const uint32_t session = kEngineRecording | kEngineReplaying;
  // Flags and fade value are replaced before the objects are read, so they stay changed even when
  // a later section makes the load fail.
  engine.flags = (static_cast<uint32_t>(header[2]) & ~session) | (engine.flags & session);
  engine.fadeValue = header[18];

  Loader l{engine, in, {}, {}};
  if (!in.tag("INST")) return 0;
  if (!ReadObjectEntries(l, header[0])) return 0;

  if (!in.tag("SCEN")) return 0;
  const int32_t sceneCount = header[1];
  // The smallest scene is its 32-byte record and the 4-byte "INST" tag, so each one needs at least
  // 36 bytes of stream.
  if (sceneCount < 0 ||
      !in.countFits(static_cast<uint64_t>(sceneCount), kSceneRecordWords * 4 + 4, "scene count")) {
    in.fail("scene count");
    return 0;
  }
  for (int32_t i = 0; i < sceneCount; ++i) {
    std::array<int32_t, kSceneRecordWords> r{};
    if (!ReadWords(in, r.data(), kSceneRecordWords, "scene record")) return 0;
    if (r[0] == 0 || foundation::HashContains(engine.scenes, r[0]) || r[1] < 0 || r[3] < 0) {
      in.fail("scene id or counts");
      return 0;
    }
    B3DScene* scene = B3D_SceneAllocWithId(engine, r[0]);
    if (scene == nullptr) {
      in.fail("scene memory");
      return 0;
    }
    // The particle batch is made again when the scene next draws particles.
    scene->flags = static_cast<uint32_t>(r[2]) & ~kSceneParticleBatch;
    scene->systemScale = static_cast<float>(r[4]) / 65536.0f;
    for (int c = 0; c < 3; ++c) scene->ambient[c] = r[5 + c];
    if (!in.tag("INST")) return 0;
    // Added in 64 bits: both counts are at least 0 but may each be near INT32_MAX, and their sum
    // would overflow 32 bits.
    const int64_t objects = int64_t{r[1]} + r[3];
    if (objects > INT32_MAX) {
      in.fail("scene object count");
      return 0;
    }
    if (!ReadObjectEntries(l, static_cast<int32_t>(objects))) return 0;
  }
  if (!LinkObjects(l)) return 0;

  B3DScene* flareScene = header[5] != 0 ? B3D_FindScene(engine, header[5]) : nullptr;
  // When the stored id finds no scene the engine keeps the flare scene it has, whereas the
  // reserved object and the ray instance below become null in that case.
  if (flareScene != nullptr) engine.flareScene = flareScene;
  B3DInst* reserved = header[6] != 0 ? B3D_FindObject(engine, header[6]) : nullptr;
  B3DInst* ray = header[7] != 0 ? B3D_FindObject(engine, header[7]) : nullptr;
  engine.reservedObject = reserved;
  engine.rayInstance = ray;
  Claim(reserved);
  Claim(ray);

  if (!ReadCuts(in, engine)) return 0;
  if (!ReadTakes(l, header[9])) return 0;

  B3D_EnableAllObjects3D(engine);
  B3D_GetLensflareScene(engine);
  // The closing tag is tested last, so a wrong one gives 0 although the objects are already
  // linked.
  return in.tag("/B3D") ? 1 : 0;
}

// Gives 104 bytes: six 4-byte tags, 19 header words and the cut count. The section order is that
// of B3D_SaveChunk, so B3D_LoadChunk can read it too.
void WriteEmptyB3DChunk(ByteWriter& out) {
  out.tag("B3D ");
  for (int i = 0; i < kB3DHeaderWords; ++i) Put(out, 0);
  out.tag("INST");
  out.tag("SCEN");
  out.tag("CUT ");
  Put(out, 0);
  out.tag("TAKE");
  out.tag("/B3D");
}

int SkipEmptyB3DChunk(ByteReader& in) {
  if (!in.tag("B3D ")) return 0;
  std::array<int32_t, kB3DHeaderWords> header{};
  if (!ReadWords(in, header.data(), kB3DHeaderWords, "B3D header")) return 0;
  // Only the counts of free objects, scenes and takes must be 0. Other header words, such as flags
  // or fade value, are ignored, so a chunk saved by an engine that held nothing is accepted as
  // well.
  if (header[0] != 0 || header[1] != 0 || header[9] != 0) {
    in.fail("3D objects without a 3D engine");
    return 0;
  }
  if (!in.tag("INST") || !in.tag("SCEN") || !in.tag("CUT ")) return 0;
  if (in.beI32("placed cut count") != 0) {
    in.fail("placed cuts without a 3D engine");
    return 0;
  }
  return in.tag("TAKE") && in.tag("/B3D") ? 1 : 0;
}

}  // namespace b3d
