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
    w.Tag("SYMB");
    w.Be32(c.symb.count.value_or(static_cast<uint32_t>(c.symbols.size())));
    for (const ModelSymbol& s : c.symbols) {
      w.Be32(s.address);
      w.Be32(s.name);
      w.Be32(s.word);
    }
  }
  if (c.var2.write) {
    w.Tag("VAR2");
    w.Be32(c.var2.count.value_or(static_cast<uint32_t>(c.vars.size())));
    for (const ModelVar& v : c.vars) {
      w.Be32(v.word);
      w.Be32(v.name);
      w.Be32(v.value);
      w.Be32(v.type);
    }
  }
}

// Reads a "SYMB" or "VAR2" chunk when one is next and whole. Returns false
// (reader untouched) when the next bytes are that tag but the chunk does
// not fit; true otherwise.
bool ReadSymb(ByteReader& r, ModelClass& c) {
  if (!r.PeekTag("SYMB")) {
    c.symb.write = false;
    return true;
  }
  ByteReader probe = r;
  probe.Skip(4);
  uint32_t n = probe.Be32();
  if (!probe.CountFits(n, 12, "SYMB")) return false;
  c.symb.write = true;
  c.symbols.resize(n);
  for (ModelSymbol& s : c.symbols) {
    s.address = probe.Be32();
    s.name = probe.Be32();
    s.word = probe.Be32();
  }
  r = probe;
  return probe.Ok();
}

bool ReadVar2(ByteReader& r, ModelClass& c) {
  if (!r.PeekTag("VAR2")) {
    c.var2.write = false;
    return true;
  }
  ByteReader probe = r;
  probe.Skip(4);
  uint32_t n = probe.Be32();
  if (!probe.CountFits(n, 16, "VAR2")) return false;
  c.var2.write = true;
  c.vars.resize(n);
  for (ModelVar& v : c.vars) {
    v.word = probe.Be32();
    v.name = probe.Be32();
    v.value = probe.Be32();
    v.type = probe.Be32();
  }
  r = probe;
  return probe.Ok();
}

bool ReadPatches(ByteReader& r, ImageModel& m) {
  ByteReader probe = r;
  probe.Skip(4);
  uint32_t n = probe.Be32();
  if (!probe.CountFits(n, 8, "PTCH")) return false;
  std::vector<ModelPatch> patches(n);
  for (ModelPatch& p : patches) {
    p.compileTime = probe.Be32();
    uint32_t k = probe.Be32();
    if (!probe.CountFits(k, 8, "PTCH pairs")) return false;
    p.pairs.resize(k);
    for (auto& [from, to] : p.pairs) {
      from = probe.Be32();
      to = probe.Be32();
    }
  }
  if (!probe.Ok()) return false;
  m.ptch.write = true;
  m.patches = std::move(patches);
  r = probe;
  return true;
}

bool ReadClasses(ByteReader& r, ImageModel& m) {
  ByteReader probe = r;
  probe.Skip(4);
  uint32_t n = probe.Be32();
  if (!probe.CountFits(n, 12, "OBJ3")) return false;
  std::vector<ModelClass> classes(n);
  std::set<int32_t> ids;
  for (ModelClass& c : classes) {
    c.id = probe.BeI32();
    // The language names a class by its id, and 0 is the top level: a list
    // with id 0 or a repeated id stays raw bytes.
    if (c.id == 0 || !ids.insert(c.id).second) return false;
    c.father = probe.BeI32();
    c.word = probe.Be32();
    if (!probe.Ok() || !ReadSymb(probe, c) || !ReadVar2(probe, c)) return false;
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
  w.Bytes(m.prefix);
  if (m.sto3.write) {
    w.Tag("STO3");
    w.Be32(m.sto3.count.value_or(static_cast<uint32_t>(m.code.size())));
    for (uint16_t word : m.code) w.Be16(word);
  }
  if (m.compileTime) {
    w.Tag("CTIM");
    w.Be32(*m.compileTime);
  }
  WriteClassChunks(w, m.top);
  if (m.ptch.write) {
    w.Tag("PTCH");
    w.Be32(m.ptch.count.value_or(static_cast<uint32_t>(m.patches.size())));
    for (const ModelPatch& p : m.patches) {
      w.Be32(p.compileTime);
      w.Be32(static_cast<uint32_t>(p.pairs.size()));
      for (auto [from, to] : p.pairs) {
        w.Be32(from);
        w.Be32(to);
      }
    }
  }
  if (m.obj3.write) {
    w.Tag("OBJ3");
    w.Be32(m.obj3.count.value_or(static_cast<uint32_t>(m.classes.size())));
    for (const ModelClass& c : m.classes) {
      w.Be32(static_cast<uint32_t>(c.id));
      w.Be32(static_cast<uint32_t>(c.father));
      w.Be32(c.word);
      WriteClassChunks(w, c);
    }
  }
  if (m.poolKind != PoolKind::kNone) {
    w.Tag(m.poolKind == PoolKind::kScrambled ? "STRG" : "STRU");
    std::vector<uint8_t> pool = m.pool;
    if (m.poolKind == PoolKind::kScrambled) script::ScrambleStringPool(pool.data(), pool.size());
    w.Bytes(pool);
  }
  w.Bytes(m.tail);
  return out;
}

std::optional<ImageModel> ReadImageModel(std::span<const uint8_t> bytes, std::string& error) {
  size_t start = SIZE_MAX;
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
  m.ptch.write = false;
  m.obj3.write = false;
  m.top.symb.write = false;
  m.top.var2.write = false;
  m.poolKind = PoolKind::kNone;

  ByteReader r(bytes.subspan(start));
  r.Skip(4);
  uint32_t n = r.Be32();
  if (!r.Ok()) {
    // Not even a whole count: the tag alone, the rest is tail.
    m.sto3.write = false;
    m.tail.assign(bytes.begin() + static_cast<ptrdiff_t>(start), bytes.end());
    return m;
  }
  uint32_t fit = static_cast<uint32_t>(std::min<size_t>(n, r.Remaining() / 2));
  if (fit != n) m.sto3.count = n;
  m.code.resize(fit);
  for (uint16_t& word : m.code) word = r.Be16();

  // The canonical order, each step optional; the first step that fails to
  // read leaves the reader at its tag.
  if (fit == n) {
    if (r.PeekTag("CTIM") && r.Remaining() >= 8) {
      r.Skip(4);
      m.compileTime = r.Be32();
    }
    bool ok = ReadSymb(r, m.top) && ReadVar2(r, m.top);
    if (ok && r.PeekTag("PTCH")) ok = ReadPatches(r, m);
    if (ok && r.PeekTag("OBJ3")) ok = ReadClasses(r, m);
    if (ok && (r.PeekTag("STRU") || r.PeekTag("STRG"))) {
      m.poolKind = r.PeekTag("STRG") ? PoolKind::kScrambled : PoolKind::kPlain;
      r.Skip(4);
      auto pool = r.Take(r.Remaining());
      m.pool.assign(pool.begin(), pool.end());
      if (m.poolKind == PoolKind::kScrambled) {
        script::UnscrambleStringPool(m.pool.data(), m.pool.size());
      }
    }
  }
  auto rest = r.Take(r.Remaining());
  m.tail.assign(rest.begin(), rest.end());
  return m;
}

}  // namespace q7asm
