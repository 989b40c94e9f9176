/*
 * Turns NUL-ended text into fixed-size arrays indexed by body, light type or particle type number,
 * and loads that text from disk. LoadTypeTable fetches a packed or plain file, terminates it and
 * passes it to a parser given as a function pointer. Each parser resets its table, discards one
 * integer, then loops over records, chaining tokenizer reads and testing the cursor for null
 * afterwards. Only particle types own heap memory, so their table must be zeroed before its first
 * parse and freed after its last.
 */
#include "b3d/tables/type_tables.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "b3d/tables/tokenizer.h"
#include "foundation/config.h"
#include "foundation/file.h"
#include "foundation/memory.h"
#include "foundation/packed_file.h"

namespace b3d {
namespace {

constexpr int kFirstHighBody = 10000;
constexpr int kBodiesPerRange = 1000;
// The clearing matters: ReadDescriptor does not write words 7 to 9 or the slots of absent
// keywords, so their zeros come from the allocation.
constexpr uint32_t kDescriptorAlloc = foundation::MemCategory(0x02) | foundation::kMemClear;

// A descriptor holds 15 values of at least one digit each, so no
// descriptor fits in fewer bytes than this.
constexpr size_t kMinDescriptorBytes = 15;

// The words 5 and 6 every descriptor starts with, and where the file's
// values go.
constexpr int kWordSix = 0x4000;
constexpr int kValue8Slots[] = {10, 11, 12};

enum class KeywordKind { Int, Fixed };
struct DescriptorKeyword {
  const char* name;
  int slot;
  KeywordKind kind;
};
// The kind picks the reader: "spreadx;0.5;" stores 32768, while "fadeduration;300;" stores 300.
constexpr DescriptorKeyword kDescriptorKeywords[] = {
    {"lifetimevariation", 20, KeywordKind::Int}, {"spreadx", 21, KeywordKind::Fixed},
    {"spready", 22, KeywordKind::Fixed},         {"growduration", 23, KeywordKind::Int},
    {"fadeduration", 24, KeywordKind::Int},      {"rotspeed", 25, KeywordKind::Fixed},
    {"randomrotspeed", 26, KeywordKind::Fixed},
};
// The longest keyword has 17 letters, so a longer word cut to 19 still cannot match one.
constexpr size_t kKeywordCapacity = 20;  // 19 letters and the NUL
constexpr size_t kFlagFieldCapacity = 201;

// One descriptor into `d`; null when a value cannot be read.
const char* ReadDescriptor(const char* p, int32_t* d) {
  d[5] = 0;
  d[6] = kWordSix;
  p = TokReadInt(&d[0], p);
  for (int slot = 1; slot <= 4; ++slot) p = TokReadFixed(p, &d[slot]);  // v2..v5
  p = TokReadFixed(p, &d[13]);                                          // v6
  p = TokReadFixed(p, &d[14]);                                          // v7
  int32_t v8 = 0;
  p = TokReadFixed(p, &v8);
  for (int slot : kValue8Slots) d[slot] = v8;
  // Both fractions must still parse, or the cursor would not reach v11; only their values are
  // dropped.
  int32_t ignored = 0;
  p = TokReadFixed(p, &ignored);
  p = TokReadFixed(p, &ignored);
  for (int slot = 15; slot <= 19; ++slot) p = TokReadInt(&d[slot], p);  // v11..v15
  // The keyword list has no count. A digit gives an empty word and stays unconsumed, so the next
  // descriptor or type record starts on it.
  while (p != nullptr) {
    char word[kKeywordCapacity];
    p = TokReadWord(word, p, sizeof word);
    if (word[0] == '\0') break;  // a number, a lone ';' or the end
    for (const DescriptorKeyword& k : kDescriptorKeywords) {
      if (strcasecmp(word, k.name) != 0) continue;
      p = k.kind == KeywordKind::Int ? TokReadInt(&d[k.slot], p) : TokReadFixed(p, &d[k.slot]);
      break;
    }
  }
  return p;
}

}  // namespace

int IdTableIndex(int32_t body) {
  if (body >= 0 && body < kBodiesPerRange) return body;
  if (body >= kFirstHighBody && body < kFirstHighBody + kBodiesPerRange)
    return body - kFirstHighBody + kBodiesPerRange;
  return -1;
}

// The fallback covers only numbers outside both ranges. A body in range that the file did not set
// gives kIdNoValue instead.
int32_t IdTableLookup(const IdTable& table, int32_t body, int32_t fallback) {
  const int index = IdTableIndex(body);
  return index < 0 ? fallback : table[static_cast<size_t>(index)];
}

void ResetIdTable(IdTable& table) { table.fill(kIdNoValue); }

void ParseIdTable(const char* text, IdTable& table) {
  ResetIdTable(table);
  int32_t leading = 0;
  const char* p = TokReadInt(&leading, text);
  for (;;) {
    int32_t body = 0, value = 0;
    p = TokReadInt(&body, p);
    p = TokReadInt(&value, p);
    // The end of the text fails like a syntax error, because TokReadInt needs a digit, so this one
    // test also ends a well-formed file. For a body listed twice, the later value wins.
    if (p == nullptr) return;
    const int index = IdTableIndex(body);
    if (index >= 0) table[static_cast<size_t>(index)] = value;
  }
}

void ResetLightTypes(LightTypeTable& table) {
  for (int i = 0; i < kLightTypeCount; ++i) {
    LightType& t = table[static_cast<size_t>(i)];
    t = LightType{};
    t.kind = 1;
    // Multiplying before dividing lets digit 9 reach 255; 255 / 9 first would give 28, and 9 x 28
    // is only 252.
    t.red = static_cast<int16_t>(i / 100 * 255 / 9);
    t.green = static_cast<int16_t>(i / 10 % 10 * 255 / 9);
    t.blue = static_cast<int16_t>(i % 10 * 255 / 9);
  }
}

void ParseLightTypes(const char* text, LightTypeTable& table) {
  ResetLightTypes(table);
  int32_t leading = 0;
  const char* p = TokReadInt(&leading, text);
  for (;;) {
    int32_t number = 0;
    p = TokReadInt(&number, p);
    if (p == nullptr || number < 0 || number >= kLightTypeCount) return;
    // The eight values wait here until all are read, so a line cut short leaves the entry's
    // defaults whole.
    int32_t v[8] = {};
    for (int32_t& value : v) p = TokReadInt(&value, p);
    if (p == nullptr) return;
    LightType& t = table[static_cast<size_t>(number)];
    t.kind = static_cast<int16_t>(v[0]);
    t.red = static_cast<int16_t>(v[1]);
    t.green = static_cast<int16_t>(v[2]);
    t.blue = static_cast<int16_t>(v[3]);
    for (int i = 0; i < 4; ++i) t.values[i] = v[4 + i];
  }
}

void FreeParticleTypes(ParticleTypeTable& table) {
  for (ParticleType& t : table) {
    foundation::MemFree(t.descriptors);
    // Clearing the pointer makes a repeated call harmless to blocks already freed.
    t = ParticleType{};
  }
}

void ParseParticleTypes(const char* text, ParticleTypeTable& table) {
  FreeParticleTypes(table);
  int32_t leading = 0;
  const char* p = TokReadInt(&leading, text);
  for (;;) {
    int32_t number = 0, count = 0;
    p = TokReadInt(&number, p);
    if (p == nullptr || number < 0 || number >= kParticleTypeCount) return;
    p = TokReadInt(&count, p);
    uint32_t flags = 0;
    // With no keywords the call only moves the cursor past the field.
    p = B3D_ReadKeywordFlags(p, &flags, {});
    if (p == nullptr || count < 0) return;
    // Refuse a count the rest of the text could never hold before making
    // room for it.
    const size_t left = std::strlen(p);
    // Dividing the remaining length, rather than multiplying the count, cannot overflow, and it
    // also bounds the allocation below.
    if (static_cast<size_t>(count) > left / kMinDescriptorBytes) return;
    ParticleType& t = table[static_cast<size_t>(number)];
    foundation::MemFree(t.descriptors);
    t = ParticleType{};
    if (count > 0) {
      const size_t words = static_cast<size_t>(count) * kDescriptorWords;
      t.descriptors = static_cast<int32_t*>(foundation::MemAlloc(words * 4, kDescriptorAlloc));
      if (t.descriptors == nullptr) return;
    }
    // Set before the descriptors are read: if one fails, the count still matches the block, whose
    // unread descriptors are zero.
    t.descriptorCount = count;
    for (int32_t i = 0; i < count; ++i) {
      p = ReadDescriptor(p, t.descriptors + static_cast<size_t>(i) * kDescriptorWords);
      if (p == nullptr) return;
    }
  }
}

const char* B3D_ReadKeywordFlags(const char* cursor, uint32_t* flags,
                                 std::span<const KeywordBit> keywords) {
  *flags = 0;
  // TokReadField cannot fail, so the end of the text has to be caught here for the caller to stop.
  if (cursor == nullptr || *cursor == '\0') return nullptr;
  char field[kFlagFieldCapacity];
  const char* p = TokReadField(cursor, field, sizeof field);
  uint32_t result = 0;
  for (const KeywordBit& k : keywords) {
    if (std::strstr(field, k.keyword) != nullptr) result |= k.bit;
  }
  *flags = result;
  return p;
}

const char* TableSourceName(TableSource source) {
  switch (source) {
    case TableSource::Text:
      return "txt";
    case TableSource::Packed:
      return "pck";
    case TableSource::Missing:
      break;
  }
  return "missing";
}

TableSource LoadTypeTable(const char* name, bool packedFirst, TableParser parse, void* target) {
  const foundation::GeneralConfig* config = foundation::Config();
  const foundation::ProgramDescription* d = config != nullptr ? config->description : nullptr;
  // A pattern serves as the snprintf format for one string argument, so it may hold a single %s
  // and no other conversion.
  const char* textPattern =
      d != nullptr && d->typeTablePattern ? d->typeTablePattern : "types\\%s.txt";
  const char* packedPattern =
      d != nullptr && d->packedTypeTablePattern ? d->packedTypeTablePattern : "types\\%s.pck";
  char path[256];
  void* data = nullptr;
  TableSource source = TableSource::Missing;
  if (packedFirst) {
    std::snprintf(path, sizeof path, packedPattern, name);
    data = foundation::LoadPackedFile(path);
    if (data != nullptr) source = TableSource::Packed;
  }
  if (data == nullptr) {
    std::snprintf(path, sizeof path, textPattern, name);
    data = foundation::LoadFile(path, 0);
    // Returns before the parser runs, so the target is not reset; the caller must have set its
    // defaults.
    if (data == nullptr) return TableSource::Missing;
    source = TableSource::Text;
  }
  // The files end with a spare byte, which becomes the terminator; the
  // loaders' hidden zero after it ends an empty text.
  auto* text = static_cast<char*>(data);
  const int32_t size = foundation::LoadFileSize();
  // This overwrites the last byte and adds none; the size test keeps an empty text from writing at
  // index -1.
  if (size > 0) text[size - 1] = '\0';
  parse(text, target);
  // The text dies here, so a parser must copy what it needs and keep no pointer into it.
  foundation::MemFree(data);
  return source;
}

}  // namespace b3d
