/*
 * Builds a space group from a recipe of plain word lists, and lists such a group's bytes as text.
 * A recipe is made object by object, its counts are filled in from the real list sizes, and it is
 * then serialised; nothing in the serialiser checks that lengths, counts and data agree. The named
 * cases use this: they change a small consistent group before the counts are filled, or overwrite
 * a count afterwards when it has to be false. The dumper reads the same layout back, so a change
 * to the order of fields in one must be made in the other.
 */
#include "space_chunk.h"

#include <cstdio>
#include <string_view>

#include "chunk_write.h"
#include "foundation/byte_reader.h"

namespace savemaker {

namespace {

// The part for this main type is 176 bytes, or 44 words, so the turret count at word 43 is its
// last word.
constexpr int32_t kShipMain = 7;

// Gives the part length in bytes for a main type. Types without an entry, negative ones included,
// get 0 and so an empty part. The results are multiples of 4 because the caller divides by 4 to
// size a word vector.
int32_t PartBytes(int32_t main) {
  switch (main) {
    case 0:
      return 120;
    case 1:
      return 28;
    case 3:
      return 4;
    case 4:
      return 12;
    case 5:
    case 6:
      return 56;
    case 7:
      return 176;
    case 8:
      return 20;
    case 9:
      return 12;
    case 10:
      return 32;
    case 18:
      return 100;
    case 19:
      return 24;
    case 20:
      return 4;
    case 22:
      return 40;
    default:
      return main >= 11 && main <= 16 ? 4 : 0;
  }
}

void PutAll(foundation::ByteWriter& out, const std::vector<int32_t>& words) {
  for (int32_t v : words) Put(out, v);
}
int32_t Bytes(const std::vector<int32_t>& words) { return static_cast<int32_t>(words.size() * 4); }

// Yields index=value pairs, each with a leading space so that the result can follow a colon
// directly: {0, 5, 0, -2} gives " 1=5 3=-2", and all zeros give an empty string.
std::string NonZero(std::span<const int32_t> words) {
  std::string s;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] != 0) s += " " + std::to_string(i) + "=" + std::to_string(words[i]);
  }
  return s;
}

// Reads `length` bytes as words (a partial last word padded with zeros).
std::vector<int32_t> Words(foundation::ByteReader& in, int32_t length, const char* field) {
  std::vector<int32_t> words;
  // Must come before the cast to size_t, which would turn -1 into an enormous length.
  if (length < 0) {
    in.fail(field);
    return words;
  }
  std::span<const uint8_t> bytes = in.take(static_cast<size_t>(length), field);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t v = 0;
    // The first byte becomes the highest, and missing bytes count as zero at the low end: a last
    // pair 01 02 gives 0x01020000.
    for (size_t k = 0; k < 4; ++k) v = (v << 8) | (i + k < bytes.size() ? bytes[i + k] : 0);
    words.push_back(static_cast<int32_t>(v));
  }
  return words;
}

}  // namespace

SpaceObjectEntry MakeSpaceObject(int32_t id, int32_t main, int32_t sub, int32_t container) {
  SpaceObjectEntry e;
  e.id = id;
  // Main 7 with sub 1 gives 0x00070001. The mask keeps a negative subtype from overwriting the
  // main type's half.
  e.typeWord = (static_cast<uint32_t>(main) << 16) | (static_cast<uint32_t>(sub) & 0xFFFF);
  e.common[spacerec::kContainer] = container;
  e.common[spacerec::kGroup] = -2;
  e.common[22] = 0x4000;  // view scale
  e.part.assign(static_cast<size_t>(PartBytes(main) / 4), 0);
  return e;
}

void SetSpaceObjectName(SpaceObjectEntry& entry, const std::string& name) {
  entry.nameBytes = name;
  entry.nameBytes.push_back('\0');
  entry.common[spacerec::kNameLength] = static_cast<int32_t>(entry.nameBytes.size());
}

// Call this after the last change to names, turrets or path lists, since it overwrites whatever
// the count words held. It indexes without checks, so the state needs at least 4 words, each
// common record 42 and each take record 5.
void FillSpaceCounts(SpaceChunkRecipe& recipe) {
  recipe.state[2] = static_cast<int32_t>(recipe.objects.size());
  recipe.state[3] = static_cast<int32_t>(recipe.takes.size());
  for (SpaceObjectEntry& e : recipe.objects) {
    e.common[spacerec::kNameLength] = static_cast<int32_t>(e.nameBytes.size());
    // The size test leaves alone a ship whose part is too short to hold the count word.
    if (static_cast<int32_t>((e.typeWord >> 16) & 0xFF) == kShipMain &&
        e.part.size() > spacerec::kShipTurretCount)
      e.part[spacerec::kShipTurretCount] = static_cast<int32_t>(e.turrets.size());
  }
  for (SpaceTakeEntry& t : recipe.takes) t.record[4] = static_cast<int32_t>(t.objects.size());
}

std::vector<uint8_t> BuildSpaceChunk(const SpaceChunkRecipe& recipe) {
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  Tag(out, recipe.tag);
  // An explicit length replaces just the number written; the record's words still follow in full,
  // so the two can disagree.
  Put(out, recipe.stateLength.value_or(Bytes(recipe.state)));
  PutAll(out, recipe.state);
  for (const SpaceObjectEntry& e : recipe.objects) {
    Tag(out, e.tag);
    Put(out, e.id);
    Put(out, static_cast<int32_t>(e.typeWord));
    Put(out, e.commonLength.value_or(Bytes(e.common)));
    PutAll(out, e.common);
    // The name has no length prefix here: its size is in the last word of the common record,
    // already written. Turrets likewise depend on the count inside the part.
    out.bytes(e.nameBytes.data(), e.nameBytes.size());
    Put(out, e.partLength.value_or(Bytes(e.part)));
    PutAll(out, e.part);
    for (const auto& t : e.turrets) {
      for (int32_t v : t) Put(out, v);
    }
  }
  for (const SpaceTakeEntry& t : recipe.takes) {
    Tag(out, t.tag);
    Put(out, t.length.value_or(Bytes(t.record)));
    PutAll(out, t.record);
    PutAll(out, t.objects);
  }
  Tag(out, recipe.endTag);
  return bytes;
}

std::string DumpSpaceChunk(std::span<const uint8_t> bytes) {
  foundation::ByteReader in(bytes);
  std::string text;
  // Keeps what was listed before the fault and appends the reader's offset at that point.
  auto error = [&](const std::string& what) {
    return text + "error: " + what + " at byte " + std::to_string(in.offset()) + "\n";
  };
  if (!in.tag("SECT")) return error("no \"SECT\"");
  const std::vector<int32_t> state = Words(in, in.beI32(), "state record");
  if (!in.ok() || state.size() < 4) return error("state record");
  text += "SECT " + std::to_string(state.size() * 4) + ":" + NonZero(state) + "\n";
  // The count is not checked against the remaining bytes first; a count that is too large ends at
  // the first missing tag. With 1000000000 claimed and four objects present, the fifth round meets
  // "STAK" and returns.
  for (int32_t i = 0; i < state[2]; ++i) {
    if (!in.tag("SOBJ")) return error("no \"SOBJ\"");
    const int32_t id = in.beI32();
    const uint32_t type = in.be32();
    const std::vector<int32_t> common = Words(in, in.beI32(), "common record");
    if (!in.ok() || common.size() < 42) return error("common record");
    const int32_t nameLength = common[spacerec::kNameLength];
    // Checked before the cast and the read. The "long-name" case, 5001 bytes with its NUL, stops
    // here.
    if (nameLength < 0 || nameLength > 4096) return error("name length");
    std::span<const uint8_t> name = in.take(static_cast<size_t>(nameLength), "name");
    const std::vector<int32_t> part = Words(in, in.beI32(), "part");
    if (!in.ok()) return error("object " + std::to_string(id));
    const int32_t main = static_cast<int32_t>((type >> 16) & 0xFF);
    text += "SOBJ " + std::to_string(id) + " main " + std::to_string(main) + " sub " +
            std::to_string(type & 0xFFFF) + ":" + NonZero(common);
    // The last byte is dropped without being looked at, so "Fighter!" without a NUL is listed as
    // "Fighter". The emptiness test keeps size() - 1 from wrapping around.
    if (!name.empty())
      text += " name \"" +
              std::string(reinterpret_cast<const char*>(name.data()), name.size() - 1) + "\"";
    text += " part " + std::to_string(part.size() * 4) + ":" + NonZero(part) + "\n";
    if (main == kShipMain && part.size() > spacerec::kShipTurretCount) {
      const int32_t turrets = part[spacerec::kShipTurretCount];
      // A turret record is 22 words, or 88 bytes. The count is tested before the loop, so a huge
      // one is refused before any record is read.
      if (turrets < 0 || !in.countFits(static_cast<uint64_t>(turrets), 88, "turrets"))
        return error("turret count");
      for (int32_t t = 0; t < turrets; ++t) {
        const std::vector<int32_t> w = Words(in, 88, "turret");
        text += "  turret " + std::to_string(t) + ":" + NonZero(w) + "\n";
      }
    }
  }
  for (int32_t i = 0; i < state[3]; ++i) {
    if (!in.tag("STAK")) return error("no \"STAK\"");
    const std::vector<int32_t> r = Words(in, in.beI32(), "take record");
    if (!in.ok() || r.size() < 5) return error("take record");
    if (r[4] < 0 || !in.countFits(static_cast<uint64_t>(r[4]), 4, "take paths"))
      return error("take path count");
    text += "STAK " + std::to_string(r[0]) + " 3D take " + std::to_string(r[1]) + " sector " +
            std::to_string(r[2]) + " spare " + std::to_string(r[3]) + " paths";
    for (int32_t k = 0; k < r[4]; ++k) text += " " + std::to_string(in.beI32());
    text += "\n";
  }
  if (!in.tag("/SEC")) return error("no \"/SEC\"");
  return text + "/SEC\n";
}

// Objects are indexed from 0 but have ids from 2, so objects[2] is the fighter with id 4.
// Container, carrier and take words hold ids, not indexes.
std::optional<SpaceChunkRecipe> SpaceChunkCase(const std::string& name) {
  SpaceChunkRecipe r;
  r.state[0] = r.state[1] = 1;
  r.objects.push_back(MakeSpaceObject(2, 1, 1, 0));          // the sector
  r.objects.push_back(MakeSpaceObject(3, kShipMain, 1, 2));  // a carrier in it
  r.objects.push_back(MakeSpaceObject(4, kShipMain, 0, 3));  // a fighter aboard
  r.objects.push_back(MakeSpaceObject(5, 8, 0, 4));          // the fighter's laser
  SetSpaceObjectName(r.objects[0], "Sector");
  SetSpaceObjectName(r.objects[2], "Fighter");
  r.objects[2].part[spacerec::kShipCommandTarget] = 3;
  r.objects[1].common[spacerec::kFlags] = 0x100000;  // a container
  SpaceTakeEntry take;
  take.record = {7, 0, 2, 0, 0};
  r.takes.push_back(take);
  // The empty branches, here and for "huge-object-count", keep valid names from reaching the
  // nullopt at the end.
  if (name == "good") {
  } else if (name == "wrong-tag") {
    r.objects[1].tag = "SOBX";
  } else if (name == "duplicate-id") {
    r.objects[3].id = 4;
  } else if (name == "container-cycle") {
    // The carrier (3) now lies in the fighter (4), which still lies in the carrier.
    r.objects[1].common[spacerec::kContainer] = 4;
  } else if (name == "self-container") {
    r.objects[2].common[spacerec::kContainer] = 4;
  } else if (name == "not-a-container") {
    r.objects[2].common[spacerec::kContainer] = 5;
    // The laser moves to the sector; left in the fighter, it would form a container cycle with it
    // and blur the case.
    r.objects[3].common[spacerec::kContainer] = 2;
  } else if (name == "carrier-cycle") {
    r.objects[1].common[spacerec::kCarrier] = 4;
    r.objects[2].common[spacerec::kCarrier] = 3;
  } else if (name == "name-without-nul") {
    // Eight bytes, the same as "Fighter" with its NUL, so the length word is right and just the
    // terminator is absent.
    r.objects[2].nameBytes = "Fighter!";
  } else if (name == "long-name") {
    SetSpaceObjectName(r.objects[2], std::string(5000, 'x'));
  } else if (name == "negative-turrets") {
    r.objects[2].turrets.resize(1);
  } else if (name == "huge-turrets") {
    r.objects[2].turrets.resize(1);
  } else if (name == "obstacles-6") {
    r.objects[2].part[spacerec::kShipObstacleCount] = 6;
  } else if (name == "huge-object-count") {
  } else if (name == "take-paths") {
    r.takes[0].objects = {4};
  } else if (name == "main-type-40") {
    // The part keeps the 20 bytes made for main type 8.
    r.objects[3].typeWord = 40u << 16;
  } else {
    return std::nullopt;
  }
  FillSpaceCounts(r);
  // These overrides must follow FillSpaceCounts, which would otherwise restore the true counts,
  // here 1 turret and 4 objects.
  if (name == "negative-turrets") r.objects[2].part[spacerec::kShipTurretCount] = -1;
  if (name == "huge-turrets") r.objects[2].part[spacerec::kShipTurretCount] = 1000000000;
  if (name == "huge-object-count") r.state[2] = 1000000000;
  return r;
}

// Kept in step by hand with the branches of SpaceChunkCase; a name without a branch there gives
// nullopt.
std::vector<std::string> SpaceChunkCaseNames() {
  return {"good",
          "wrong-tag",
          "duplicate-id",
          "container-cycle",
          "self-container",
          "not-a-container",
          "carrier-cycle",
          "name-without-nul",
          "long-name",
          "negative-turrets",
          "huge-turrets",
          "obstacles-6",
          "huge-object-count",
          "take-paths",
          "main-type-40"};
}

}  // namespace savemaker
