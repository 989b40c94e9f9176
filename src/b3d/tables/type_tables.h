#pragma once
// The five small text tables that tune the 3D engine, read once when the
// engine is made and kept in its record for the whole program:
//
//   "Shadows", "Collisions", "MRUValues"  one value per body number
//   "LightTypes"                           up to 1,000 light types
//   "Particles3"                           up to 100 particle types
//
// Each is "types\<name>.txt", or its packed twin "types\<name>.pck" tried
// first when the run flags ask for packed resources (a damaged packed file
// falls back to the text). The loader puts a NUL on the file's last byte,
// so every file ends with a spare byte (a line feed). Every file begins
// with one integer that is read and ignored; then, values each ended by ';'
// (blanks, line breaks and '/' comments anywhere, see tokenizer.h):
//
//   id table     { body number; value; }
//   LightTypes   { type (0..999); kind; red; green; blue; v6; v7; v8; v9; }
//   Particles3   { type (0..99); descriptor count; flag field;
//                  count x { v1; v2..v8 as fractions; two ignored fractions;
//                            v11..v15; [keyword; value;]... } }
//
// A value that cannot be read ends the file and what was stored stays;
// entries out of range change nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace b3d {

// Id tables: entry i (0..999) for body i, entry 1000 + j for body 10000 + j.
inline constexpr int kIdTableSize = 2000;
inline constexpr int32_t kIdNoValue = -2;  // every entry before its file is read
using IdTable = std::array<int32_t, kIdTableSize>;

// The entry of a body number, or -1 when the number has none.
int IdTableIndex(int32_t body);
// The entry's value, or `fallback` for a body number without an entry
// (the shadow passes use -1, the collision models 0).
int32_t IdTableLookup(const IdTable& table, int32_t body, int32_t fallback);

// Light types: before the file is read, kind 1 with the colour of the
// number's decimal digits (digit x 255 / 9: hundreds red, tens green, units
// blue). The lights read the kind (1, 2 or 3) and values 6 and 7.
inline constexpr int kLightTypeCount = 1000;
struct LightType {
  int16_t kind;
  int16_t red, green, blue;
  int32_t values[4];  // values 6 to 9 of the file line
};
using LightTypeTable = std::array<LightType, kLightTypeCount>;

// Particle types: descriptors of 27 words, zero-filled, laid out as
//   0 v1 | 1-4 v2..v5 | 5 = 0 | 6 = 0x4000 | 7-9 = 0 | 10-12 v8 three times |
//   13, 14 v6, v7 | 15-19 v11..v15 | 20 lifetimevariation | 21 spreadx |
//   22 spready | 23 growduration | 24 fadeduration | 25 rotspeed |
//   26 randomrotspeed
// v2..v8 and the spread, rotation keywords are 16.16, the rest integers.
inline constexpr int kParticleTypeCount = 100;
inline constexpr int kDescriptorWords = 27;
struct ParticleType {
  uint32_t flags;           // always 0: the file's flag field is passed over
  int32_t descriptorCount;  // descriptors in `descriptors`
  int32_t* descriptors;     // counted block of count x 27 words; null when none
  int32_t spare;
};
using ParticleTypeTable = std::array<ParticleType, kParticleTypeCount>;

// Each parser first writes the table's defaults, then reads `text`
// (NUL-terminated). Particle types free the descriptors they replace.
void ParseIdTable(const char* text, IdTable& table);
void ParseLightTypes(const char* text, LightTypeTable& table);
void ParseParticleTypes(const char* text, ParticleTypeTable& table);
void ResetIdTable(IdTable& table);
void ResetLightTypes(LightTypeTable& table);
// Frees every descriptor block and leaves every type empty.
void FreeParticleTypes(ParticleTypeTable& table);

// A keyword flag field: reads the next field (at most 200 characters) and
// ORs in the bit of every keyword found anywhere in it (plain substring
// test, case as given). Null when no field is left (the cursor is at the
// NUL or null); `*flags` is then 0.
struct KeywordBit {
  const char* keyword;
  uint32_t bit;
};
const char* B3D_ReadKeywordFlags(const char* cursor, uint32_t* flags,
                                 std::span<const KeywordBit> keywords);

// Where a table came from; Missing (0) leaves the defaults in place.
enum class TableSource : int { Missing = 0, Text = 1, Packed = 2 };
const char* TableSourceName(TableSource source);  // "missing", "txt", "pck"

// Loads "types\<name>" in its packed form first when `packedFirst`, then
// as text, and hands the NUL-ended text to `parse`. The name patterns are
// the configuration's, or the defaults without one.
using TableParser = void (*)(const char* text, void* target);
TableSource LoadTypeTable(const char* name, bool packedFirst, TableParser parse, void* target);

}  // namespace b3d
