// The text form of a cut: "VER:" and a version, then paths, each opened by
// 'P' with its serial and 'B' with its body, optional items in any order
// and key records in braces. Every number ends with ';'.
#include <cstring>
#include <string>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/text_body.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/cut_build.h"
#include "b3d/tables/tokenizer.h"

namespace b3d {
namespace {

constexpr size_t kNameCapacity = 100;
constexpr size_t kNoteCapacity = 200;
// 'M' is followed by nine numbers that are read and dropped; a wrong count here would leave the
// reader in the middle of them.
constexpr int kIgnoredPlacement = 9;

// Once Int or Fix fails, ok stays false and p is null: later numbers come back as 0 and Char as
// false. A caller may therefore read a run of numbers and test ok once, but must test it before
// using p.
struct TextReader {
  const char* p;
  bool ok = true;

  int32_t Int() {
    int32_t v = 0;
    if (ok) p = TokReadInt(&v, p);
    if (p == nullptr) ok = false;
    return ok ? v : 0;
  }
  int32_t Fix() {
    int32_t v = 0;
    if (ok) p = TokReadFixed(p, &v);
    if (p == nullptr) ok = false;
    return ok ? v : 0;
  }
  // A missing character is no error: p and ok stay as they were, so callers can ask for optional
  // items.
  bool Char(char c) {
    if (!ok) return false;
    int found = 0;
    const char* next = TokExpectChar(p, c, &found);
    if (found) p = next;
    return found != 0;
  }
  std::string Field(size_t capacity) {
    std::string out(capacity, '\0');
    if (ok) p = TokReadField(p, out.data(), capacity);
    out.resize(std::strlen(out.c_str()));
    return out;
  }
};

bool ReadRecord(TextReader& r, PathBuilder& path, int32_t version) {
  // Up to version 1 a record has no flag number. The 1 sets none of the bits tested below, so such
  // a record is a position, three angles, a duration and a last number.
  const uint32_t f = version > 1 ? static_cast<uint32_t>(r.Int()) : 1u;
  const uint32_t keyFlags = version > 1 ? f | kKeyLoaded : f;
  if ((f & kKeyNoPosition) == 0) {
    J3DVectorKey key{};
    key.flags = keyFlags;
    key.x = r.Int();
    key.y = r.Int();
    key.z = r.Int();
    if (f & kKeyPositionTcb)
      for (int32_t& v : key.tcb) v = r.Fix();
    path.positions.push_back(key);
  }
  if (f & kKeyCamera) {
    if ((f & kKeyNoTarget) == 0) {
      J3DVectorKey key{};
      key.flags = keyFlags;
      key.x = r.Int();
      key.y = r.Int();
      key.z = r.Int();
      path.targets.push_back(key);
    }
    // Negated in 64 bits, as the negative of -2^31 does not fit in 32.
    if ((f & kKeyNoRotation) == 0) path.rolls.push_back({0, keyFlags, foundation::Wrap32(-int64_t{r.Fix()})});
  } else if ((f & kKeyNoRotation) == 0) {
    J3DRotationKey key{};
    key.flags = keyFlags;
    if (f & kKeyAxisAngle) {
      key.angle = r.Fix();
      for (int32_t& a : key.axis) a = foundation::Wrap32(-int64_t{r.Fix()});
      if (f & kKeyRotationTcb)
        for (int32_t& v : key.tcb) v = r.Fix();
      path.rotations.push_back(key);
    } else if ((f & kKeyColour) == 0) {
      // A colour record without kKeyAxisAngle does not come here: it has no rotation numbers in
      // the text.
      key.angle = r.Fix();
      key.axis[0] = r.Fix();
      key.axis[1] = r.Fix();
      path.rotations.push_back(key);
    }
  } else if (f & kKeyAxisAngle) {
    // There are no rotation numbers to read, but the track still gets a key for this record.
    path.rotations.push_back(IdentityRotationKey(keyFlags));
  }
  // kKeyNoColour wins over kKeyColour, and no colour numbers are read then; the field of view
  // below works alike.
  if ((f & kKeyColour) != 0 && (f & kKeyNoColour) == 0) {
    J3DColourKey key{};
    key.flags = keyFlags;
    for (int32_t& c : key.rgb) c = r.Fix();
    path.colours.push_back(key);
  }
  if ((f & kKeyFov) != 0 && (f & kKeyNoFov) == 0)
    path.fovs.push_back({0, keyFlags, FovAngle(r.Fix())});
  // The keys above went in with time 0; the duration goes to endRecord only once all numbers and
  // the '}' have been read.
  const int32_t duration = r.Int();
  r.Int();
  if (!r.ok || !r.Char('}')) return false;
  return path.endRecord(duration);
}

// An embedded body: up to the next '}' when a '{' follows, else up to the
// next '{', which then opens the first key record.
bool ReadBody(TextReader& r, CutBuilder& cut, const char* end, int32_t bodyId) {
  const char* from;
  const char* to;
  if (r.Char('{')) {
    from = r.p;
    to = static_cast<const char*>(std::memchr(from, '}', static_cast<size_t>(end - from)));
    if (to == nullptr) return false;
    r.p = to + 1;
  } else {
    from = r.p;
    to = static_cast<const char*>(std::memchr(from, '{', static_cast<size_t>(end - from)));
    if (to == nullptr) return false;
    r.p = to;
  }
  const std::string text(from, to);
  // A body that does not load does not fail the cut: reading goes on behind its text.
  if (B3DBody* body = B3D_LoadBodyText(cut.engine, bodyId, text.c_str(), text.size()))
    cut.ownBody(body);
  return true;
}

bool ReadPath(TextReader& r, CutBuilder& cut, const char* end, int32_t version) {
  if (cut.paths.size() >= static_cast<size_t>(kMaxTextPaths)) return false;
  PathBuilder& path = cut.addPath();
  path.serial = r.Int();
  if (!r.Char('B')) return false;
  path.bodyId = r.Int();
  while (r.ok) {
    const char* at = TokSkipBlanks(r.p);
    const char c = *at;
    // NUL is tested first because strchr also finds the terminator. A letter not in the list is
    // left unread for the '{' or 'P' test that follows.
    if (c == '\0' || std::strchr("CFNKMLTcl", c) == nullptr) break;
    r.p = at + 1;
    switch (c) {
      case 'C':
        path.custom = r.Int();
        break;
      case 'F':
        path.father = r.Int();
        break;
      case 'N':
        path.name = r.Field(kNameCapacity);
        path.hasName = true;
        break;
      case 'K': {
        // The count is held against the text that is left before the loop starts: 40 characters
        // allow at most 10 pairs.
        const int32_t n = r.Int();
        // Each pair takes at least four characters.
        if (n < 0 || static_cast<size_t>(n) > static_cast<size_t>(end - r.p) / 4) return false;
        for (int32_t i = 0; i < n && r.ok; ++i) {
          J3DConstraint k{};
          k.serial = r.Int();
          k.value = r.Fix();
          path.constraints.push_back(k);
        }
        break;
      }
      case 'M':
        for (int i = 0; i < kIgnoredPlacement; ++i) r.Fix();
        break;
      case 'L':
        if (!ReadBody(r, cut, end, path.bodyId)) return false;
        break;
      case 'T':
        for (;;) {
          // The list has no count; time -1 ends it. Text that stops before the -1 makes Int fail,
          // and the path is refused.
          const int32_t time = r.Int();
          if (!r.ok) return false;
          if (time == -1) break;
          // Tested after the -1, so 100 notes and the end mark pass and a further note fails,
          // counted over all 'T' items of the path.
          if (path.notes.size() >= static_cast<size_t>(kMaxTextNotes)) return false;
          std::string text = r.Field(kNoteCapacity);
          // Taken before the text is moved away.
          const bool hasText = !text.empty();
          path.notes.push_back({time, std::move(text), hasText});
        }
        break;
      case 'c':
        path.flags |= 1;
        break;
      case 'l': {
        path.flags |= 2;
        // The second letter is optional: "l d" gives 2 | 4 = 6, "ls" gives 0x12, and a lone 'l'
        // stays 2 with r.p unmoved.
        const char* next = TokSkipBlanks(r.p);
        if (*next == 'd' || *next == 'p' || *next == 's') {
          path.flags |= *next == 'd' ? 4 : (*next == 'p' ? 8 : 0x10);
          r.p = next + 1;
        }
        break;
      }
      default:
        break;
    }
  }
  while (r.ok && r.Char('{')) {
    if (!ReadRecord(r, path, version)) return false;
  }
  return r.ok;
}

}  // namespace

J3DCut* J3D_ReadCutText(B3DEngine& engine, int32_t id, const char* text, size_t size) {
  if (text == nullptr || id == 0) return nullptr;
  // The readers stop at a NUL; the text may not carry one.
  const std::string copy(text, strnlen(text, size));
  const char* start = TokSkipBlanks(copy.c_str());
  if (std::strncmp(start, "VER:", 4) != 0) return nullptr;
  // The reader points into copy, which has to outlive it.
  TextReader r{start + 4};
  const int32_t version = r.Int();
  if (!r.ok) return nullptr;
  // An old cut with this id is freed only now, after the header has passed; when a path fails
  // later, the old cut is gone all the same.
  J3D_FreeCut(engine, B3D_FindCut(engine, id));
  CutBuilder cut(engine, id);
  const char* end = copy.c_str() + copy.size();
  // The first character that is not a 'P' ends the cut without an error, and what follows it is
  // ignored.
  while (r.Char('P')) {
    if (!ReadPath(r, cut, end, version)) return nullptr;
  }
  if (!r.ok) return nullptr;
  return cut.finish();
}

}  // namespace b3d
