/*
 * Builds the INS chunk from a recipe, lists one as text, and makes damaged copies of a good one.
 * BuildInsChunk writes lengths and counts as given, so FillInsCounts should run first when they
 * must match the lists. The dumper checks each length, count, id and tag as it goes and stops at
 * the first fault. CorruptInsChunk works on finished bytes: it measures the first cockpit record,
 * then changes one thing for the named case.
 */
#include "ins_chunk.h"

#include <algorithm>

#include "chunk_dump.h"
#include "chunk_write.h"
#include "foundation/byte_reader.h"

namespace savemaker {

namespace {

// Each body starts with a presence word, and its values follow only when that word is 1. An absent
// body therefore takes 4 bytes and still keeps its place in the list.
void PutCockpit(foundation::ByteWriter& out, const InsCockpitEntry& c) {
  Tag(out, c.tag);
  Put(out, c.length);
  for (int32_t v : c.block) Put(out, v);
  for (const auto& entry : c.bodies) {
    Put(out, entry ? 1 : 0);
    if (entry) {
      for (int32_t v : *entry) Put(out, v);
    }
  }
  for (int32_t v : c.lights) Put(out, v);
  Tag(out, c.endTag);
}

struct Dump : ChunkDump {
  using ChunkDump::ChunkDump;
  // Ids of the cockpits read so far, kept across calls of cockpit() so that a repeated id is
  // found.
  std::vector<int32_t> ids;
  // With nonZeroOnly a value is shown after its byte offset, as in "28:5"; otherwise the values
  // stand in order without offsets, zeros included.
  std::string list(const char* what, const int32_t* w, int n, bool nonZeroOnly) {
    std::string s = what;
    for (int i = 0; i < n; ++i) {
      if (!nonZeroOnly) {
        s += " " + std::to_string(w[i]);
      } else if (w[i] != 0) {
        s += " " + std::to_string(i * 4) + ":" + std::to_string(w[i]);
      }
    }
    return s;
  }
  bool cockpit() {
    if (!tag("ICOC")) return false;
    if (in.beI32("record length") != kInsBlockWords * 4) return error("record length not 1192");
    std::array<int32_t, kInsBlockWords> b{};
    if (!words(b.data(), kInsBlockWords, "cockpit block")) return false;
    line(list("block", b.data(), kInsBlockWords, true), 1);
    const int32_t id = b[insblock::kId / 4];
    if (id == 0 || std::find(ids.begin(), ids.end(), id) != ids.end())
      return error("cockpit id 0 or used twice");
    ids.push_back(id);
    const int32_t bodies = b[insblock::kBodyCount / 4];
    // 4 bytes is the least a body takes, the presence word of an absent one. The cap of 4096 holds
    // however long the input is.
    if (bodies < 0 || bodies > 4096 || !in.countFits(static_cast<uint64_t>(bodies), 4, "bodies"))
      return error("bad cockpit-body count");
    for (int32_t i = 0; i < bodies; ++i) {
      const int32_t present = in.beI32("presence");
      if (!in.ok()) return error("truncated body entries");
      if (present == 0) {
        line("body none", 2);
        continue;
      }
      if (present != 1) return error("bad presence word");
      std::array<int32_t, 4> e{};
      if (!words(e.data(), 4, "body entry")) return false;
      line(list("body", e.data(), 4, false), 2);
    }
    const int32_t lights = b[insblock::kLightCount / 4];
    // The limit is also the size of the array below, so it must be checked before the ids are read
    // into it.
    if (lights < 0 || lights > 16) return error("bad light count");
    std::array<int32_t, 16> l{};
    if (!words(l.data(), lights, "light ids")) return false;
    line(list("lights", l.data(), lights, false), 2);
    return tag("/ICO");
  }
  bool run() {
    if (!tag("INS ")) return false;
    if (in.beI32("header length") != kInsHeaderLength) return error("header length not 40");
    std::array<int32_t, 10> h{};
    if (!words(h.data(), 10, "header")) return false;
    // The HUD font slot (word 6) is the saving process's own.
    line(list("header", h.data(), 10, false), 1);
    if (h[0] < 0 || !in.countFits(static_cast<uint64_t>(h[0]), 1264, "cockpits"))
      return error("bad cockpit count");
    for (int32_t i = 0; i < h[0]; ++i) {
      if (!cockpit()) return false;
    }
    return tag("/INS");
  }
};

}  // namespace

// Each name here has a branch in CorruptInsChunk, matched by its exact text, so a new case needs
// both.
const std::array<const char*, 10> kInsCorruptCases = {
    "ins-wrong-tag",    "ins-header-41",    "ins-record-1193",   "ins-lights-17",
    "ins-bodies-negative", "ins-bodies-huge", "ins-cockpit-id-0", "ins-duplicate-ids",
    "ins-wrong-end-tag", "ins-truncated"};

// Takes a byte offset, a multiple of 4 inside the block, as the insblock constants give it.
int32_t& BlockWord(InsCockpitEntry& entry, int byteOffset) {
  return entry.block[static_cast<size_t>(byteOffset / 4)];
}

InsCockpitEntry MakeInsCockpit(int32_t id) {
  InsCockpitEntry c;
  BlockWord(c, insblock::kId) = id;
  BlockWord(c, insblock::kLightCount) = 16;
  // The diagonal of a 3x3 matrix lies 16 bytes apart, at 76, 92 and 108; 0x10000 is 1.0 in 16.16.
  for (int i = 0; i < 3; ++i) BlockWord(c, 76 + 16 * i) = 0x10000;  // the view matrix
  BlockWord(c, 168) = -1;                                              // monitor
  BlockWord(c, 180) = 1;                                               // further tracking int
  BlockWord(c, 216) = 1;                                               // radar mode
  BlockWord(c, 220) = BlockWord(c, 224) = 10'000'000;                  // ranges
  BlockWord(c, insblock::kMissile) = -1;
  BlockWord(c, 260) = 0x4000;  // field of view
  BlockWord(c, insblock::kZoom) = 0x10000;
  BlockWord(c, 372) = -1;  // cockpit cut: the own ship type's
  BlockWord(c, 980) = 1;   // marker bodies
  BlockWord(c, 1072) = 1;  // guide arrows
  return c;
}

// Ids are not touched: they must be non-zero and differ between cockpits for the dumper to accept
// the chunk.
void FillInsCounts(InsChunkRecipe& recipe) {
  recipe.header[0] = static_cast<int32_t>(recipe.cockpits.size());
  for (InsCockpitEntry& c : recipe.cockpits) {
    BlockWord(c, insblock::kBodyCount) = static_cast<int32_t>(c.bodies.size());
    BlockWord(c, insblock::kLightCount) = static_cast<int32_t>(c.lights.size());
  }
}

std::vector<uint8_t> BuildInsChunk(const InsChunkRecipe& recipe) {
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  Tag(out, recipe.tag);
  Put(out, recipe.headerLength);
  for (int32_t v : recipe.header) Put(out, v);
  for (const InsCockpitEntry& c : recipe.cockpits) PutCockpit(out, c);
  Tag(out, recipe.endTag);
  return bytes;
}

namespace {

// Overwrites four bytes in place, high byte first: 1193 becomes 00 00 04 A9. All four must already
// exist in the vector.
void SetWord(std::vector<uint8_t>& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (24 - 8 * i));
}

// The length of the first cockpit record of a chunk; 0 when there is none
// or it does not hold together.
size_t FirstRecordLength(std::span<const uint8_t> chunk) {
  foundation::ByteReader in(chunk);
  // 48 bytes come before the first record: tag, length word and the 40-byte header.
  in.skip(48);
  if (!in.tag("ICOC") || !in.skip(4)) return 0;
  std::array<int32_t, kInsBlockWords> b{};
  for (int32_t& v : b) v = in.beI32();
  const int32_t bodies = b[insblock::kBodyCount / 4];
  if (bodies < 0 || bodies > 4096) return 0;
  for (int32_t i = 0; i < bodies; ++i) {
    // A present body has four more words to pass over; an absent one ends with its presence word.
    if (in.beI32() != 0) in.skip(16);
  }
  // The light count is clamped to 0 to 16 before the cast, so a negative one skips nothing.
  in.skip(4 * static_cast<size_t>(std::max(0, std::min(16, b[insblock::kLightCount / 4]))));
  // Finding the end tag here confirms that the counts led to the right place. A record with no
  // bodies and 16 lights measures 8 + 1192 + 64 + 4 = 1268 bytes.
  if (!in.tag("/ICO")) return 0;
  return in.offset() - 48;
}

}  // namespace

std::optional<std::vector<uint8_t>> CorruptInsChunk(const std::string& name,
                                                    std::span<const uint8_t> chunk) {
  // The block of the first cockpit starts after the 48 bytes and the record's own tag and length
  // word.
  constexpr size_t kBlock = 56;
  const size_t record = FirstRecordLength(chunk);
  // A chunk without a whole first record is refused for any name, so the fixed offsets used below
  // lie inside the copy.
  if (record == 0) return std::nullopt;
  std::vector<uint8_t> b(chunk.begin(), chunk.end());
  if (name == "ins-wrong-tag") {
    b[3] = '2';
  } else if (name == "ins-header-41") {
    SetWord(b, 4, 41);
  } else if (name == "ins-record-1193") {
    SetWord(b, 52, 1193);
  } else if (name == "ins-lights-17") {
    // Only the count changes and the light ids stay as they are; 17 is one over the limit.
    SetWord(b, kBlock + insblock::kLightCount, 17);
  } else if (name == "ins-bodies-negative") {
    SetWord(b, kBlock + insblock::kBodyCount, -1);
  } else if (name == "ins-bodies-huge") {
    SetWord(b, kBlock + insblock::kBodyCount, 1'000'000'000);
  } else if (name == "ins-cockpit-id-0") {
    SetWord(b, kBlock + insblock::kId, 0);
  } else if (name == "ins-duplicate-ids") {
    // Header word 0, the cockpit count, read from its four bytes.
    const int32_t count = static_cast<int32_t>((uint32_t{b[8]} << 24) | (uint32_t{b[9]} << 16) |
                                               (uint32_t{b[10]} << 8) | b[11]);
    // The copy comes from the untouched input, because a vector must not insert a range of itself.
    // It goes right behind the original, so the same id appears twice.
    b.insert(b.begin() + 48 + static_cast<ptrdiff_t>(record), chunk.begin() + 48,
             chunk.begin() + 48 + static_cast<ptrdiff_t>(record));
    // With the count raised by one, a reader goes on to the second copy instead of expecting the
    // closing tag there.
    SetWord(b, 8, count + 1);
  } else if (name == "ins-wrong-end-tag") {
    // The last byte of the record is the last letter of its end tag.
    b[48 + record - 1] = 'X';
  } else if (name == "ins-truncated") {
    // Cuts the chunk halfway through the first record: with 1268 bytes, 48 + 634 = 682 remain.
    b.resize(48 + record / 2);
  } else {
    return std::nullopt;
  }
  return b;
}

std::optional<size_t> FindInsChunk(std::span<const uint8_t> game) {
  return FindChunk(game, "INS ", kInsHeaderLength);
}

std::string DumpInsChunk(std::span<const uint8_t> bytes) {
  Dump d(bytes);
  d.run();
  return d.text;
}

}  // namespace savemaker
