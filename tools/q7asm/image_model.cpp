/*
 * Converts between image bytes and an ImageModel in both directions. ReadImageModel finds the
 * "STO3" tag, reads the code and then the optional chunks in the very order WriteImage puts them
 * out. Each chunk reader works on a copy of the reader and assigns it back only on success, so a
 * chunk that does not fit stays unread. Reading stops there and the rest becomes the tail, which
 * WriteImage appends unchanged.
 */
#include "q7asm/image_model.h"

#include <cstring>
#include <set>

#include "foundation/byte_reader.h"
#include "script/image.h"

namespace q7asm {
namespace {

using foundation::ByteReader;
using foundation::ByteWriter;

void WriteClassChunks(ByteWriter& w, const ModelClass& c) {
  if (c.symb.write) {
    w.tag("SYMB");
    // A stored count replaces only the number in the file; the entries written are still those in
    // the vector.
    w.be32(c.symb.count.value_or(static_cast<uint32_t>(c.symbols.size())));
    for (const ModelSymbol& s : c.symbols) {
      w.be32(s.address);
      w.be32(s.name);
      w.be32(s.word);
    }
  }
  if (c.var2.write) {
    w.tag("VAR2");
    w.be32(c.var2.count.value_or(static_cast<uint32_t>(c.vars.size())));
    for (const ModelVar& v : c.vars) {
      // The order word, name, value, type must match ReadVar2.
      w.be32(v.word);
      w.be32(v.name);
      w.be32(v.value);
      w.be32(v.type);
    }
  }
}

// Reads a "SYMB" or "VAR2" chunk when one is next and whole. Returns false
// (reader untouched) when the next bytes are that tag but the chunk does
// not fit; true otherwise.
bool ReadSymb(ByteReader& r, ModelClass& c) {
  if (!r.peekTag("SYMB")) {
    // An absent chunk is a success, but it must be recorded, or writing the model could add a
    // chunk the file never had.
    c.symb.write = false;
    return true;
  }
  ByteReader probe = r;
  probe.skip(4);
  uint32_t n = probe.be32();
  // Checked before the resize, so a count the remaining bytes cannot hold never sets the vector's
  // size. An entry is three 32-bit fields, 12 bytes.
  if (!probe.countFits(n, 12, "SYMB")) return false;
  c.symb.write = true;
  c.symbols.resize(n);
  for (ModelSymbol& s : c.symbols) {
    s.address = probe.be32();
    s.name = probe.be32();
    s.word = probe.be32();
  }
  r = probe;
  return probe.ok();
}

bool ReadVar2(ByteReader& r, ModelClass& c) {
  if (!r.peekTag("VAR2")) {
    c.var2.write = false;
    return true;
  }
  ByteReader probe = r;
  probe.skip(4);
  uint32_t n = probe.be32();
  if (!probe.countFits(n, 16, "VAR2")) return false;
  c.var2.write = true;
  c.vars.resize(n);
  for (ModelVar& v : c.vars) {
    v.word = probe.be32();
    v.name = probe.be32();
    v.value = probe.be32();
    v.type = probe.be32();
  }
  r = probe;
  return probe.ok();
}

// The caller has already seen the tag. The patches are built aside and moved into the model only
// when all of them were read, so a broken list goes to the tail whole. The 8 is a patch's smallest
// size: compile time and pair count.
bool ReadPatches(ByteReader& r, ImageModel& m) {
  ByteReader probe = r;
  probe.skip(4);
  uint32_t n = probe.be32();
  if (!probe.countFits(n, 8, "PTCH")) return false;
  std::vector<ModelPatch> patches(n);
  for (ModelPatch& p : patches) {
    p.compileTime = probe.be32();
    uint32_t k = probe.be32();
    if (!probe.countFits(k, 8, "PTCH pairs")) return false;
    p.pairs.resize(k);
    for (auto& [from, to] : p.pairs) {
      from = probe.be32();
      to = probe.be32();
    }
  }
  if (!probe.ok()) return false;
  m.ptch.write = true;
  m.patches = std::move(patches);
  r = probe;
  return true;
}

bool ReadClasses(ByteReader& r, ImageModel& m) {
  ByteReader probe = r;
  probe.skip(4);
  uint32_t n = probe.be32();
  // 12 bytes is the smallest class: id, father and word, with neither chunk.
  if (!probe.countFits(n, 12, "OBJ3")) return false;
  std::vector<ModelClass> classes(n);
  std::set<int32_t> ids;
  for (ModelClass& c : classes) {
    c.id = probe.beI32();
    // The language names a class by its id, and 0 is the top level: a list
    // with id 0 or a repeated id stays raw bytes.
    if (c.id == 0 || !ids.insert(c.id).second) return false;
    c.father = probe.beI32();
    c.word = probe.be32();
    if (!probe.ok() || !ReadSymb(probe, c) || !ReadVar2(probe, c)) return false;
  }
  m.obj3.write = true;
  m.classes = std::move(classes);
  r = probe;
  return true;
}

}  // namespace

std::vector<uint8_t> WriteImage(const ImageModel& m) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.bytes(m.prefix);
  if (m.sto3.write) {
    w.tag("STO3");
    // For a file that claims more words than it holds, the claimed count is written before the
    // words that are there.
    w.be32(m.sto3.count.value_or(static_cast<uint32_t>(m.code.size())));
    for (uint16_t word : m.code) w.be16(word);
  }
  if (m.compileTime) {
    w.tag("CTIM");
    w.be32(*m.compileTime);
  }
  WriteClassChunks(w, m.top);
  if (m.ptch.write) {
    w.tag("PTCH");
    w.be32(m.ptch.count.value_or(static_cast<uint32_t>(m.patches.size())));
    for (const ModelPatch& p : m.patches) {
      w.be32(p.compileTime);
      w.be32(static_cast<uint32_t>(p.pairs.size()));
      for (auto [from, to] : p.pairs) {
        w.be32(from);
        w.be32(to);
      }
    }
  }
  if (m.obj3.write) {
    w.tag("OBJ3");
    w.be32(m.obj3.count.value_or(static_cast<uint32_t>(m.classes.size())));
    for (const ModelClass& c : m.classes) {
      w.be32(static_cast<uint32_t>(c.id));
      w.be32(static_cast<uint32_t>(c.father));
      w.be32(c.word);
      WriteClassChunks(w, c);
    }
  }
  if (m.poolKind != PoolKind::kNone) {
    w.tag(m.poolKind == PoolKind::kScrambled ? "STRG" : "STRU");
    // The model is const and keeps its pool readable, so the scrambling is done on a copy.
    std::vector<uint8_t> pool = m.pool;
    if (m.poolKind == PoolKind::kScrambled) script::ScrambleStringPool(pool.data(), pool.size());
    w.bytes(pool);
  }
  w.bytes(m.tail);
  return out;
}

std::optional<ImageModel> ReadImageModel(std::span<const uint8_t> bytes, std::string& error) {
  size_t start = SIZE_MAX;
  // The size is tested first because size() - 4 would wrap around for fewer than 4 bytes.
  for (size_t at = 0; bytes.size() >= 4 && at <= bytes.size() - 4; at += 2) {
    if (std::memcmp(bytes.data() + at, "STO3", 4) == 0) {
      start = at;
      break;
    }
  }
  if (start == SIZE_MAX) {
    error = "no STO3 chunk at an even offset";
    return std::nullopt;
  }

  ImageModel m;
  m.prefix.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(start));
  // Everything starts switched off and the readers switch on what they find, so the paths that
  // stop early do not leave chunks the file lacks.
  m.ptch.write = false;
  m.obj3.write = false;
  m.top.symb.write = false;
  m.top.var2.write = false;
  m.poolKind = PoolKind::kNone;

  ByteReader r(bytes.subspan(start));
  r.skip(4);
  uint32_t n = r.be32();
  if (!r.ok()) {
    // Not even a whole count: the tag alone, the rest is tail.
    m.sto3.write = false;
    m.tail.assign(bytes.begin() + static_cast<ptrdiff_t>(start), bytes.end());
    return m;
  }
  // A count of 10 with 7 bytes left gives fit = 3; the 10 is kept as the stored count and the odd
  // byte ends up in the tail.
  uint32_t fit = static_cast<uint32_t>(std::min<size_t>(n, r.remaining() / 2));
  if (fit != n) m.sto3.count = n;
  m.code.resize(fit);
  for (uint16_t& word : m.code) word = r.be16();

  // The canonical order, each step optional; the first step that fails to
  // read leaves the reader at its tag.
  if (fit == n) {
    // A "CTIM" tag without its full value stays unread; no later step matches that tag, so it
    // falls to the tail.
    if (r.peekTag("CTIM") && r.remaining() >= 8) {
      r.skip(4);
      m.compileTime = r.be32();
    }
    // If "SYMB" reads but "VAR2" does not fit, the symbols stay in the model and the tail begins
    // at the "VAR2" tag.
    bool ok = ReadSymb(r, m.top) && ReadVar2(r, m.top);
    if (ok && r.peekTag("PTCH")) ok = ReadPatches(r, m);
    if (ok && r.peekTag("OBJ3")) ok = ReadClasses(r, m);
    if (ok && (r.peekTag("STRU") || r.peekTag("STRG"))) {
      m.poolKind = r.peekTag("STRG") ? PoolKind::kScrambled : PoolKind::kPlain;
      r.skip(4);
      // The pool stores no length and runs to the end of the file, so the tail is empty whenever
      // there is a pool.
      auto pool = r.take(r.remaining());
      m.pool.assign(pool.begin(), pool.end());
      if (m.poolKind == PoolKind::kScrambled) {
        script::UnscrambleStringPool(m.pool.data(), m.pool.size());
      }
    }
  }
  auto rest = r.take(r.remaining());
  m.tail.assign(rest.begin(), rest.end());
  return m;
}

}  // namespace q7asm
