// The words of an uncompressed saved game that link records: the ids of
// 3D objects, scenes, space objects and cockpits wherever a record names
// one (its own id, its parent, its scene, its container, its instances, a
// cockpit's camera and slots ...), the counts that say how many records or
// children follow, and the timer waits' engines and cookies. Each word is
// listed with its byte offset, what it links to, what it is (its role)
// and whose record it belongs to, so that a test can bend one link of a
// real game and a fuzz target can mutate games at the level of records.
//
// The map follows the chunk layouts as far as the bytes let it; what it
// cannot follow any more it leaves unmapped. The chunks are found by their
// tags; the script state before them is not followed.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace savemaker {

enum LinkKind : int { kObject3D, kScene, kSpaceObject, kCockpit, kCount, kEngine, kTask, kLinkKinds };

struct LinkWord {
  size_t offset;
  LinkKind kind;
  std::string_view role;  // "sobj instance", "b3d parent", "icoc slot" ...
  int32_t record;         // the id of the record the word belongs to (0: a header's)
  int32_t main;           // a space object's main type, else -1
  int32_t index;          // the word's index in a part, a slot's number, else -1
};

struct LinkMap {
  std::vector<LinkWord> words;
  std::array<std::vector<int32_t>, kLinkKinds> ids;  // the values seen, by kind

  // The words of a role (and of a record's main type, unless -1).
  std::vector<LinkWord> of(std::string_view role, int32_t main = -1) const {
    std::vector<LinkWord> out;
    for (const LinkWord& w : words)
      if (w.role == role && (main < 0 || w.main == main)) out.push_back(w);
    return out;
  }
};

class LinkWalker {
 public:
  LinkWalker(std::span<const uint8_t> bytes, LinkMap& map) : b_(bytes), map_(map) {}

  bool ok() const { return ok_; }
  size_t at() const { return at_; }
  void seek(size_t at) {
    at_ = at;
    ok_ = at <= b_.size();
  }
  int32_t word(size_t offset) const {
    if (offset + 4 > b_.size()) return 0;
    return static_cast<int32_t>(uint32_t{b_[offset]} << 24 | uint32_t{b_[offset + 1]} << 16 |
                                uint32_t{b_[offset + 2]} << 8 | uint32_t{b_[offset + 3]});
  }
  int32_t next() {
    if (!ok_ || at_ + 4 > b_.size()) {
      ok_ = false;
      return 0;
    }
    const int32_t v = word(at_);
    at_ += 4;
    return v;
  }
  // The word at the cursor, noted as a link, then skipped.
  int32_t link(LinkKind kind, std::string_view role, int32_t index = -1) {
    if (!ok_ || at_ + 4 > b_.size()) {
      ok_ = false;
      return 0;
    }
    map_.words.push_back({at_, kind, role, record, main, index});
    const int32_t v = next();
    if (v != 0 && kind < kCount) map_.ids[static_cast<size_t>(kind)].push_back(v);
    return v;
  }
  bool tag(const char* t) {
    if (!ok_ || at_ + 4 > b_.size() || std::memcmp(&b_[at_], t, 4) != 0) return ok_ = false;
    at_ += 4;
    return true;
  }
  void skip(int64_t bytes) {
    if (!ok_ || bytes < 0 || static_cast<uint64_t>(bytes) > b_.size() - at_) {
      ok_ = false;
      return;
    }
    at_ += static_cast<size_t>(bytes);
  }
  // The first place of `t` from `from` on; the end when there is none.
  size_t find(const char* t, size_t from) const {
    if (from > b_.size()) return b_.size();
    const auto it = std::search(b_.begin() + static_cast<ptrdiff_t>(from), b_.end(), t, t + 4);
    return static_cast<size_t>(it - b_.begin());
  }

  int32_t record = 0;  // whose words are being listed
  int32_t main = -1;

 private:
  std::span<const uint8_t> b_;
  LinkMap& map_;
  size_t at_ = 0;
  bool ok_ = true;
};

namespace link_map_detail {

// The links of one 108-word object record at `r`; its child count.
inline int32_t ObjectRecord(LinkWalker& w, size_t r) {
  w.record = w.word(r);
  w.main = -1;
  w.seek(r);
  w.link(kObject3D, "b3d id");
  w.skip(4);
  const int32_t children = w.link(kCount, "b3d children");
  w.link(kObject3D, "b3d parent");
  w.link(kScene, "b3d scene");
  w.seek(r + 332);
  w.link(kObject3D, "b3d cut camera");
  w.seek(r + 432);
  return children;
}

// An object entry and its children's, without recursion.
inline void ObjectEntries(LinkWalker& w, int64_t count) {
  std::vector<int64_t> left{count};
  while (w.ok() && !left.empty()) {
    if (left.back() <= 0) {
      left.pop_back();
      continue;
    }
    --left.back();
    const size_t r = w.at();
    const int32_t children = ObjectRecord(w, r);
    if (!w.ok()) return;
    const bool camera = (w.word(r + 188) & 1) != 0;
    int64_t extra = 0;
    if (w.word(r + 208) != 0) extra += 32;
    extra += int64_t{w.word(r + 296)} * 32;
    w.skip(extra);
    if (camera) {
      const size_t block = w.at();
      w.skip(45 * 4);
      if (w.ok() && w.word(block + 44 * 4) != 0) w.skip(32);
    }
    w.skip(w.word(r + 308));
    left.push_back(children);
  }
}

inline void B3DChunk(LinkWalker& w) {
  if (!w.tag("B3D ")) return;
  const size_t h = w.at();
  const int32_t freeCount = w.word(h);
  const int32_t scenes = w.word(h + 4);
  const int32_t takes = w.word(h + 36);
  w.record = 0;
  w.main = -1;
  w.seek(h + 20);
  w.link(kScene, "b3d flare scene");
  w.link(kObject3D, "b3d reserved object");
  w.link(kObject3D, "b3d ray instance");
  w.seek(h + 76);
  if (!w.tag("INST")) return;
  ObjectEntries(w, freeCount);
  if (!w.tag("SCEN")) return;
  for (int32_t s = 0; s < scenes && w.ok(); ++s) {
    const size_t r = w.at();
    w.record = w.word(r);
    w.main = -1;
    w.link(kScene, "scene id");
    const int32_t tops = w.link(kCount, "scene tops");
    w.next();
    const int32_t cameras = w.link(kCount, "scene cameras");
    w.seek(r + 32);
    if (!w.tag("INST")) return;
    ObjectEntries(w, int64_t{tops} + cameras);
  }
  if (!w.tag("CUT ")) return;
  w.skip(int64_t{w.next()} * 52);
  if (!w.tag("TAKE")) return;
  for (int32_t t = 0; t < takes && w.ok(); ++t) {
    const size_t r = w.at();
    w.record = w.word(r);
    w.main = -1;
    w.skip(16);
    const int32_t slots = w.link(kCount, "take slots");
    w.seek(r + 28);
    w.link(kScene, "take scene");
    w.link(kObject3D, "take supplied");
    w.seek(r + 104);
    for (int32_t i = 0; i < slots && w.ok(); ++i) w.link(kObject3D, "take slot", i);
  }
}

// The words of a main type's part that link.
inline void PartLinks(LinkWalker& w, size_t part, int32_t length, int32_t main) {
  auto at = [&](int index, LinkKind kind) {
    if ((index + 1) * 4 > length) return;
    w.seek(part + static_cast<size_t>(index) * 4);
    w.link(kind, "part", index);
  };
  switch (main) {
    case 0:  // bullet: shooter, light, laser, hit object
      at(2, kSpaceObject), at(4, kObject3D), at(23, kSpaceObject), at(26, kSpaceObject);
      break;
    case 1:  // sector: space, galaxy and dust scenes
      at(0, kScene), at(1, kScene), at(2, kScene);
      break;
    case 3:  // sun: light
      at(0, kObject3D);
      break;
    case 4:  // planet: light
      at(2, kObject3D);
      break;
    case 7:  // ship: obstacles, command target, player light, turrets
      at(10, kCount);
      for (int i = 11; i <= 15; ++i) at(i, kSpaceObject);
      at(23, kSpaceObject), at(35, kObject3D), at(43, kCount);
      break;
    case 8:  // laser: last bullet
      at(4, kSpaceObject);
      break;
    case 10:  // missile: shooter, target
      at(3, kSpaceObject), at(4, kSpaceObject);
      break;
    case 18:  // gate: slot objects
      for (int i = 18; i <= 24; ++i) at(i, kSpaceObject);
      break;
    case 19:  // camera object: default and followed object, camera
      at(0, kSpaceObject), at(1, kSpaceObject), at(5, kObject3D);
      break;
    default:
      break;
  }
  w.seek(part + static_cast<size_t>(std::max(length, 0)));
}

inline void SpaceGroup(LinkWalker& w) {
  if (!w.tag("SECT")) return;
  const int32_t length = w.next();
  const size_t s = w.at();
  const int32_t objects = w.word(s + 8);
  const int32_t takes = w.word(s + 12);
  w.record = 0;
  w.main = -1;
  w.seek(s + 8);
  w.link(kCount, "sect objects");
  w.link(kCount, "sect takes");
  w.seek(s + 36);
  w.link(kSpaceObject, "sect player");
  w.seek(s);
  w.skip(length);
  for (int32_t i = 0; i < objects && w.ok(); ++i) {
    if (!w.tag("SOBJ")) return;
    w.record = w.word(w.at());
    w.main = (w.word(w.at() + 4) >> 16) & 0xFF;
    const int32_t main = w.main;
    w.link(kSpaceObject, "sobj id");
    w.next();
    const int32_t common = w.next();
    const size_t c = w.at();
    w.seek(c + 56);
    w.link(kSpaceObject, "sobj container");
    w.seek(c + 72);
    w.link(kObject3D, "sobj instance");
    w.seek(c + 156);
    w.link(kSpaceObject, "sobj carrier");
    w.link(kObject3D, "sobj second instance");
    const int32_t name = w.word(c + 164);
    w.seek(c);
    w.skip(common);
    w.skip(name);
    const int32_t partLength = w.next();
    const size_t part = w.at();
    if (!w.ok()) return;
    PartLinks(w, part, partLength, main);
    if (main == 7 && partLength >= 176) {
      const int32_t turrets = w.word(part + 172);
      for (int32_t t = 0; t < turrets && w.ok(); ++t) {
        const size_t r = w.at();
        w.seek(r + 84);
        w.link(kSpaceObject, "turret target", t);
        w.seek(r + 88);
      }
    }
  }
  for (int32_t i = 0; i < takes && w.ok(); ++i) {
    if (!w.tag("STAK")) return;
    const int32_t recordLength = w.next();
    const size_t r = w.at();
    w.record = w.word(r);
    w.main = -1;
    w.seek(r + 8);
    w.link(kSpaceObject, "stak sector");
    const int32_t paths = w.word(r + 16);
    w.seek(r + 16);
    w.link(kCount, "stak paths");
    w.seek(r);
    w.skip(recordLength);
    for (int32_t p = 0; p < paths && w.ok(); ++p) w.link(kSpaceObject, "stak object", p);
  }
}

inline void CockpitChunk(LinkWalker& w) {
  if (!w.tag("INS ")) return;
  w.next();
  const size_t h = w.at();
  w.record = 0;
  w.main = -1;
  const int32_t count = w.link(kCount, "ins cockpits");
  w.seek(h + 20);
  w.link(kCockpit, "ins active cockpit");
  w.seek(h + 40);
  for (int32_t i = 0; i < count && w.ok(); ++i) {
    if (!w.tag("ICOC")) return;
    w.next();
    const size_t b = w.at();
    w.record = w.word(b);
    w.link(kCockpit, "icoc id");
    w.link(kScene, "icoc scene");
    w.link(kObject3D, "icoc camera");
    w.link(kSpaceObject, "icoc reference");
    w.link(kSpaceObject, "icoc own ship");
    w.next();
    w.link(kSpaceObject, "icoc sector");
    w.link(kObject3D, "icoc sector camera");
    w.link(kObject3D, "icoc galaxy camera");
    w.link(kObject3D, "icoc dust camera");
    w.seek(b + 172);
    w.link(kSpaceObject, "icoc tracked");
    w.seek(b + 188);
    w.link(kSpaceObject, "icoc scanner object");
    // The HUD slots {shown, instance, body, word}: grid, six bodies, camera
    // message, 30 markers, 4 guide arrows, message and map panels.
    std::vector<size_t> slots{288};
    for (size_t k = 0; k < 6; ++k) slots.push_back(376 + 16 * k);
    slots.push_back(480);
    for (size_t k = 0; k < 30; ++k) slots.push_back(500 + 16 * k);
    for (size_t k = 0; k < 4; ++k) slots.push_back(1008 + 16 * k);
    for (size_t k = 0; k < 3; ++k) slots.push_back(1076 + 16 * k);
    for (size_t k = 0; k < 3; ++k) slots.push_back(1136 + 16 * k);
    for (size_t k = 0; k < slots.size(); ++k) {
      w.seek(b + slots[k] + 4);
      w.link(kObject3D, "icoc slot", static_cast<int32_t>(k));
    }
    const int32_t bodies = w.word(b + 308);
    w.seek(b + 308);
    w.link(kCount, "icoc bodies");
    w.seek(b + 1192);
    for (int32_t k = 0; k < bodies && w.ok(); ++k) {
      if (w.next() != 1) continue;
      w.next();
      w.link(kObject3D, "icoc body slot", k);
      w.skip(8);
    }
    for (int k = 0; k < 16; ++k) w.link(kObject3D, "icoc light", k);
    if (!w.tag("/ICO")) return;
  }
}

inline void TimeChunk(LinkWalker& w) {
  w.seek(w.find("TIME", 0));
  if (!w.tag("TIME")) return;
  w.record = 0;
  w.main = -1;
  const int32_t waits = w.link(kCount, "time waits");
  for (int32_t i = 0; i < waits && w.ok(); ++i) {
    w.link(kEngine, "time engine", i);
    w.next();
    w.link(kTask, "time cookie", i);
    w.skip(8);
  }
}

}  // namespace link_map_detail

inline LinkMap MapLinks(std::span<const uint8_t> game) {
  using namespace link_map_detail;
  LinkMap map;
  LinkWalker w(game, map);
  TimeChunk(w);
  w.seek(w.find("B3D ", 4));
  B3DChunk(w);
  w.seek(w.find("SECT", w.ok() ? w.at() : 4));
  SpaceGroup(w);
  w.seek(w.find("INS ", w.ok() ? w.at() : 4));
  CockpitChunk(w);
  return map;
}

// Writes a big-endian word into a game.
inline void PutWord(std::span<uint8_t> game, size_t offset, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) game[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (24 - 8 * i));
}

}  // namespace savemaker
