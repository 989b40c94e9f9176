/*
 * Writes a B3D chunk from a recipe and lists such a chunk as text. BuildB3DChunk writes the words
 * as the recipe holds them, so FillCounts has to run after the last change to the lists if the
 * counts are to match. DumpB3DChunk goes the other way: it trusts only the bytes, using flags and
 * counts in each record to decide what follows. Object entries nest, so writing, filling and
 * listing them all recurse through the children.
 */
#include "b3d_chunk.h"

#include <cstdio>

#include "chunk_dump.h"
#include "chunk_write.h"
#include "foundation/byte_reader.h"

namespace savemaker {

namespace {

template <size_t N>
void PutWords(foundation::ByteWriter& out, const std::array<int32_t, N>& words) {
  for (int32_t v : words) Put(out, v);
}

// What follows the record depends on the optional blocks the entry holds, not on the record's own
// words, so the two can disagree. Children come after the name, each with its whole subtree before
// the next.
void PutEntry(foundation::ByteWriter& out, const B3DObjectEntry& e) {
  PutWords(out, e.record);
  if (e.texAnim) PutWords(out, *e.texAnim);
  for (const auto& a : e.materialAnims) PutWords(out, a);
  if (e.camera) PutWords(out, *e.camera);
  if (e.caustic) PutWords(out, *e.caustic);
  out.bytes(e.nameBytes.data(), e.nameBytes.size());
  for (const B3DObjectEntry& child : e.children) PutEntry(out, child);
}

// Sets the words that can be derived from the entry, down through the children. The camera bit in
// the flags and word 44 of the camera block are left alone, so the caller must set them to match
// the blocks it adds.
void FillEntry(B3DObjectEntry& e) {
  using namespace b3drec;
  RecordWord(e, kChildren) = static_cast<int32_t>(e.children.size());
  RecordWord(e, kMaterialAnims) = static_cast<int32_t>(e.materialAnims.size());
  RecordWord(e, kTexAnimFollows) = e.texAnim ? 1 : 0;
  RecordWord(e, kNameLength) = static_cast<int32_t>(e.nameBytes.size());
  for (B3DObjectEntry& child : e.children) FillEntry(child);
}

// Tests the same bit that makes the dumper expect a camera block.
bool IsCamera(const B3DObjectEntry& e) {
  return (static_cast<uint32_t>(e.record[b3drec::kFlags / 4]) & 0x1) != 0;
}

// ---- the dumper ----

struct Dump : ChunkDump {
  using ChunkDump::ChunkDump;
  // Prints byte offset and value, so a 3 in word 2 appears as "8:3", in line with the offsets in
  // b3drec.
  void listNonZero(const char* what, const int32_t* w, int n, int indent) {
    std::string s = what;
    for (int i = 0; i < n; ++i) {
      if (w[i] != 0) s += " " + std::to_string(i * 4) + ":" + std::to_string(w[i]);
    }
    line(s, indent);
  }
  bool entry(int depth) {
    // Bounds the recursion, since the nesting comes from the input. Depths 0 to 64 are accepted.
    if (depth > 64) return error("entries nested too deep");
    std::array<int32_t, 108> r{};
    if (!words(r.data(), 108, "object record")) return false;
    listNonZero("object", r.data(), 108, depth + 1);
    // One buffer serves all the blocks; it has the camera's 45 words, the largest. The camera's
    // word 44 is tested before the caustic block overwrites the start.
    std::array<int32_t, 45> block{};
    if (r[208 / 4] != 0) {
      if (!words(block.data(), 8, "texture animation")) return false;
      listNonZero("texture animation", block.data(), 8, depth + 2);
    }
    const int32_t anims = r[296 / 4];
    if (anims < 0 || !in.countFits(static_cast<uint64_t>(anims), 32, "anims"))
      return error("bad material animation count");
    for (int32_t i = 0; i < anims; ++i) {
      if (!words(block.data(), 8, "material animation")) return false;
      listNonZero("material animation", block.data(), 8, depth + 2);
    }
    if ((r[188 / 4] & 1) != 0) {
      if (!words(block.data(), 45, "camera block")) return false;
      listNonZero("camera", block.data(), 45, depth + 2);
      if (block[44] != 0) {
        if (!words(block.data(), 8, "caustic animation")) return false;
        listNonZero("caustic animation", block.data(), 8, depth + 2);
      }
    }
    const int32_t name = r[308 / 4];
    // The negative test must come first, as the cast would turn -1 into a huge size.
    if (name < 0 || static_cast<size_t>(name) > in.remaining()) return error("bad name length");
    if (name > 0) {
      const auto bytes = in.take(static_cast<size_t>(name), "name");
      std::string s(bytes.begin(), bytes.end());
      if (!s.empty() && s.back() == '\0') s.pop_back();
      line("name \"" + s + "\"", depth + 2);
    }
    const int32_t children = r[8 / 4];
    // 432 bytes is the bare record of 108 words, the least a child can take, so an impossible
    // count is refused before the loop.
    if (children < 0 || !in.countFits(static_cast<uint64_t>(children), 432, "children"))
      return error("bad child count");
    for (int32_t i = 0; i < children; ++i) {
      if (!entry(depth + 1)) return false;
    }
    return true;
  }
  bool entries(int32_t n) {
    if (n < 0 || !in.countFits(static_cast<uint64_t>(n), 432, "objects"))
      return error("bad object count");
    for (int32_t i = 0; i < n; ++i) {
      if (!entry(0)) return false;
    }
    return true;
  }
  bool run() {
    if (!tag("B3D ")) return false;
    // Words 0, 1 and 9 drive the rest of the walk: free objects, scenes and takes.
    std::array<int32_t, 19> h{};
    if (!words(h.data(), 19, "header")) return false;
    listNonZero("header", h.data(), 19, 1);
    if (!tag("INST") || !entries(h[0]) || !tag("SCEN")) return false;
    // 36 bytes is the least a scene takes: 8 record words and the INST tag.
    if (h[1] < 0 || !in.countFits(static_cast<uint64_t>(h[1]), 36, "scenes"))
      return error("bad scene count");
    for (int32_t i = 0; i < h[1]; ++i) {
      std::array<int32_t, 8> s{};
      if (!words(s.data(), 8, "scene record")) return false;
      listNonZero("scene", s.data(), 8, 1);
      if (!tag("INST")) return false;
      // Word 1 counts the plain objects and word 3 the cameras after them. If an entry fails, its
      // own error line is already out and this one adds nothing, because only the first error is
      // printed.
      if (s[1] < 0 || s[3] < 0 || !entries(s[1]) || !entries(s[3])) return error("bad scene");
    }
    if (!tag("CUT ")) return false;
    const int32_t cuts = in.beI32("cut count");
    if (cuts < 0 || !in.countFits(static_cast<uint64_t>(cuts), 52, "cuts"))
      return error("bad cut count");
    for (int32_t i = 0; i < cuts; ++i) {
      std::array<int32_t, 13> c{};
      if (!words(c.data(), 13, "placed cut")) return false;
      listNonZero("cut", c.data(), 13, 1);
    }
    if (!tag("TAKE")) return false;
    for (int32_t i = 0; i < h[9]; ++i) {
      std::array<int32_t, 26> t{};
      if (!words(t.data(), 26, "take record")) return false;
      listNonZero("take", t.data(), 26, 1);
      if (t[4] < 0 || !in.countFits(static_cast<uint64_t>(t[4]), 4, "slots"))
        return error("bad slot count");
      std::string s = "slots";
      for (int32_t k = 0; k < t[4]; ++k) s += " " + std::to_string(in.beI32("slot"));
      // One test after the loop covers all the slots; the line is not printed if any of them was
      // missing.
      if (!in.ok()) return error("truncated slots");
      line(s, 2);
    }
    return tag("/B3D");
  }
};

}  // namespace

// The offset must be a multiple of 4 within the record: 188 gives word 47.
int32_t& RecordWord(B3DObjectEntry& entry, int byteOffset) {
  return entry.record[static_cast<size_t>(byteOffset / 4)];
}

B3DObjectEntry MakeObjectEntry(int32_t id, uint32_t flags, int32_t parent, int32_t scene) {
  using namespace b3drec;
  B3DObjectEntry e;
  RecordWord(e, kId) = id;
  RecordWord(e, kParent) = parent;
  RecordWord(e, kScene) = scene;
  RecordWord(e, kFlags) = static_cast<int32_t>(flags);
  // A row of the 3x3 matrix is 12 bytes, so a step of 16 goes one row down and one column right:
  // offsets 32, 48 and 64. The scale words lie side by side at 72, 76 and 80. 0x10000 is 1.0 in
  // 16.16.
  for (int i = 0; i < 3; ++i) {
    RecordWord(e, kRotation + 16 * i) = 0x10000;  // the diagonal
    RecordWord(e, kScale + 4 * i) = 0x10000;
  }
  RecordWord(e, kTotalSize) = -1;
  RecordWord(e, kBody) = -1;
  RecordWord(e, kSound) = -1;
  RecordWord(e, kChannel) = -1;
  return e;
}

void SetEntryName(B3DObjectEntry& entry, const std::string& name) {
  entry.nameBytes = name;
  entry.nameBytes.push_back('\0');
  RecordWord(entry, b3drec::kNameLength) = static_cast<int32_t>(entry.nameBytes.size());
}

// Cameras are recognised by their flag, so the flags must be set before this runs.
void FillCounts(B3DChunkRecipe& recipe) {
  recipe.header[0] = static_cast<int32_t>(recipe.freeObjects.size());
  recipe.header[1] = static_cast<int32_t>(recipe.scenes.size());
  recipe.header[9] = static_cast<int32_t>(recipe.takes.size());
  for (B3DObjectEntry& e : recipe.freeObjects) FillEntry(e);
  for (B3DSceneEntry& s : recipe.scenes) {
    int32_t cameras = 0;
    for (B3DObjectEntry& e : s.objects) {
      FillEntry(e);
      if (IsCamera(e)) ++cameras;
    }
    // Five objects with two cameras give 3 in word 1 and 2 in word 3. Nothing is reordered: the
    // list must already hold its cameras last, since the counts are read back in that order.
    s.record[1] = static_cast<int32_t>(s.objects.size()) - cameras;
    s.record[3] = cameras;
  }
  for (B3DTakeEntry& t : recipe.takes) t.record[4] = static_cast<int32_t>(t.slots.size());
}

std::vector<uint8_t> BuildB3DChunk(const B3DChunkRecipe& recipe) {
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  Tag(out, recipe.tag);
  PutWords(out, recipe.header);
  Tag(out, recipe.instTag);
  for (const B3DObjectEntry& e : recipe.freeObjects) PutEntry(out, e);
  Tag(out, recipe.sceneTag);
  for (const B3DSceneEntry& s : recipe.scenes) {
    PutWords(out, s.record);
    Tag(out, s.instTag);
    for (const B3DObjectEntry& e : s.objects) PutEntry(out, e);
  }
  Tag(out, recipe.cutTag);
  // A cutCount in the recipe wins over the real number of cuts, so the count can differ from what
  // follows.
  Put(out, recipe.cutCount.value_or(static_cast<int32_t>(recipe.cuts.size())));
  for (const auto& c : recipe.cuts) PutWords(out, c);
  Tag(out, recipe.takeTag);
  for (const B3DTakeEntry& t : recipe.takes) {
    PutWords(out, t.record);
    for (int32_t v : t.slots) Put(out, v);
  }
  Tag(out, recipe.endTag);
  return bytes;
}

std::string DumpB3DChunk(std::span<const uint8_t> bytes) {
  Dump d(bytes);
  // The result can be dropped, because a failed run has already left its error line in the text.
  d.run();
  return d.text;
}

}  // namespace savemaker
