/*
 * Writes one cut description as a big-endian binary file or as a text file. Both writers walk the
 * paths and, within them, the records, and a record's flag word decides which of its values
 * follow. The flag tests run in the order the values are laid out, so a change to one of them
 * shifts everything after it. The two forms differ in places: info and target TCB values appear
 * only in the binary one, Euler angles only in the text.
 */
#include "q7cut.h"

#include <cstring>

#include "q7tab.h"

namespace q7cut {
namespace {

// The kNo flags win over their partners: a record with both kColour and kNoColour writes no
// colour.
constexpr uint32_t kAxisAngle = 0x2, kCamera = 0x8, kNoPosition = 0x10, kNoRotation = 0x20,
                   kNoTarget = 0x40, kColour = 0x200, kNoColour = 0x400, kFov = 0x800,
                   kNoFov = 0x1000, kPositionTcb = 0x4000, kRotationTcb = 0x8000,
                   kTargetTcb = 0x20000;

// Appends to a vector it only refers to, which must outlive it.
struct Out {
  std::vector<uint8_t>& bytes;
  // Highest byte first: 0x10000 becomes 00 01 00 00.
  void word(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(v >> s));
  }
  // Copies exactly four characters and no closing zero, so `t` must have at least four.
  void tag(const char* t) { bytes.insert(bytes.end(), t, t + 4); }
  void text(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
  }
  void count(uint32_t v, std::vector<CountField>* counts, std::string what) {
    // Noted before the word is written, so the offset is that of the count's first byte.
    if (counts != nullptr) counts->push_back({std::move(what), bytes.size()});
    word(v);
  }
};

void Words(Out& o, const int32_t* v, int n) {
  for (int i = 0; i < n; ++i) o.word(static_cast<uint32_t>(v[i]));
}

std::string Int(int32_t v) { return std::to_string(v) + ";"; }
std::string Fix(int32_t v) { return q7tab::FixedText(v) + ";"; }

}  // namespace

std::vector<uint8_t> WriteCutBinary(const Cut& cut, std::vector<CountField>* counts) {
  std::vector<uint8_t> bytes;
  Out o{bytes};
  o.tag("CUT1");
  if (!cut.info.empty()) {
    o.tag("INFO");
    o.text(cut.info);
    o.tag("/INF");
  }
  o.word(0);
  o.count(static_cast<uint32_t>(cut.paths.size()), counts, "paths");
  for (size_t p = 0; p < cut.paths.size(); ++p) {
    const Path& path = cut.paths[p];
    const std::string at = "path " + std::to_string(p) + " ";
    o.tag("PATH");
    const int32_t head[5] = {path.serial, path.body, path.custom, path.father, path.flags};
    Words(o, head, 5);
    if (!path.name.empty()) {
      o.tag("NAME");
      o.text(path.name);
      o.tag("/NAM");
    }
    if (!path.constraints.empty()) {
      o.tag("CONS");
      o.count(static_cast<uint32_t>(path.constraints.size()), counts, at + "constraints");
      for (const auto& [serial, value] : path.constraints) {
        o.word(static_cast<uint32_t>(serial));
        o.word(static_cast<uint32_t>(value));
      }
      o.tag("/CON");
    }
    // The embedded body goes in as it is, with no tag or length of its own.
    bytes.insert(bytes.end(), path.bob.begin(), path.bob.end());
    // Written even when it is 0, as is the records' count; only the tagged block after it is left
    // out. The constraints' count, by contrast, sits inside their block and vanishes with it.
    o.count(static_cast<uint32_t>(path.notes.size()), counts, at + "notes");
    if (!path.notes.empty()) {
      o.tag("NOTE");
      for (const Note& n : path.notes) {
        o.word(static_cast<uint32_t>(n.time));
        o.text(n.text);
      }
      o.tag("/NOT");
    }
    o.count(static_cast<uint32_t>(path.records.size()), counts, at + "records");
    if (!path.records.empty()) {
      o.tag("STAT");
      for (const Record& r : path.records) {
        const uint32_t f = r.flags;
        // A camera record with flags 0x4808 takes 16 words: flags, position 3, its TCB 5, target
        // 3, roll, field of view, duration and spare, 64 bytes in all.
        o.word(f);
        if ((f & kNoPosition) == 0) {
          Words(o, r.pos, 3);
          if (f & kPositionTcb) Words(o, r.posTcb, 5);
        }
        // Camera records hold a target and a roll in place of angle and axis, and here kNoRotation
        // leaves out the roll.
        if (f & kCamera) {
          if ((f & kNoTarget) == 0) {
            Words(o, r.target, 3);
            if (f & kTargetTcb) Words(o, r.targetTcb, 5);
          }
          if ((f & kNoRotation) == 0) o.word(static_cast<uint32_t>(r.roll));
        } else if ((f & kNoRotation) == 0) {
          if (f & kAxisAngle) {
            o.word(static_cast<uint32_t>(r.angle));
            Words(o, r.axis, 3);
          }
          if (f & kRotationTcb) Words(o, r.rotTcb, 5);
        }
        if ((f & kColour) && !(f & kNoColour)) Words(o, r.rgb, 3);
        if ((f & kFov) && !(f & kNoFov)) o.word(static_cast<uint32_t>(r.fov));
        o.word(static_cast<uint32_t>(r.duration));
        o.word(static_cast<uint32_t>(r.spare));
      }
      o.tag("/STA");
    }
    o.tag("/PAT");
  }
  o.tag("/CUT");
  return bytes;
}

std::string WriteCutText(const Cut& cut) {
  std::string t = "VER:" + Int(cut.version) + "\n";
  for (const Path& path : cut.paths) {
    t += "P" + Int(path.serial) + "B" + Int(path.body) + "\n";
    // A custom of 0 and a father of -1 are the defaults of Path, so they are left out.
    if (path.custom != 0) t += "C" + Int(path.custom);
    if (path.father != -1) t += "F" + Int(path.father);
    if (!path.name.empty()) t += "N" + path.name + ";";
    if (!path.constraints.empty()) {
      t += "K" + Int(static_cast<int32_t>(path.constraints.size()));
      for (const auto& [serial, value] : path.constraints) t += Int(serial) + Fix(value);
    }
    if (!path.bodyText.empty()) t += "\nL{\n" + path.bodyText + "}\n";
    if (!path.notes.empty()) {
      t += "T";
      for (const Note& n : path.notes) t += Int(n.time) + n.text + ";";
      // Stands where the next note's time would be and so ends the list.
      t += "-1;";
    }
    if (path.flags & 1) t += "c";
    // Bits 4, 8 and 0x10 count only together with bit 2, and the lowest one set wins: flags 6 give
    // "ld".
    if (path.flags & 2) {
      t += "l";
      if (path.flags & 4) {
        t += "d";
      } else if (path.flags & 8) {
        t += "p";
      } else if (path.flags & 0x10) {
        t += "s";
      }
    }
    t += "\n";
    for (const Record& r : path.records) {
      const uint32_t f = cut.version > 1 ? r.flags : 1;
      t += "{";
      if (cut.version > 1) t += Int(static_cast<int32_t>(f));
      if ((f & kNoPosition) == 0) {
        for (int32_t v : r.pos) t += Int(v);
        if (f & kPositionTcb)
          for (int32_t v : r.posTcb) t += Fix(v);
      }
      if (f & kCamera) {
        if ((f & kNoTarget) == 0)
          for (int32_t v : r.target) t += Int(v);
        if ((f & kNoRotation) == 0) t += Fix(r.roll);
      } else if ((f & kNoRotation) == 0) {
        if (f & kAxisAngle) {
          t += Fix(r.angle);
          for (int32_t v : r.axis) t += Fix(v);
          // The rotation's TCB values need an axis here, while the binary form writes them without
          // one too.
          if (f & kRotationTcb)
            for (int32_t v : r.rotTcb) t += Fix(v);
        } else if ((f & kColour) == 0) {
          // Reached only without kColour: a record that has that flag but no axis writes no
          // rotation.
          for (int32_t v : r.euler) t += Fix(v);
        }
      }
      if ((f & kColour) && !(f & kNoColour))
        for (int32_t v : r.rgb) t += Fix(v);
      if ((f & kFov) && !(f & kNoFov)) t += Fix(r.fov);
      t += Int(r.duration) + Int(r.spare) + "}\n";
    }
  }
  t += "\n";
  return t;
}

}  // namespace q7cut
