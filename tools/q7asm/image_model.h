#pragma once
// A compiled-script image as the file lays it out: chunks in file order,
// classes in "OBJ3" order, symbols and variables as stored, the pool as
// bytes. The assembler fills it and writes it; the disassembler reads it
// back. Unlike the engine's loader nothing is sorted, resolved or checked
// beyond what reading needs, and every count can be made to lie, so tests
// can describe broken images as easily as good ones.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace q7asm {

struct ModelSymbol {
  uint32_t address = 0;
  uint32_t name = 0;
  uint32_t word = 0;
};

struct ModelVar {
  uint32_t word = 0;
  uint32_t name = 0;
  uint32_t value = 0;
  uint32_t type = 0;
};

// A chunk written or omitted, with an optional false count.
struct ChunkControl {
  bool write = true;
  std::optional<uint32_t> count;  // written in place of the true count
};

struct ModelClass {
  int32_t id = 0;
  int32_t father = -1;
  uint32_t word = 0;
  std::vector<ModelSymbol> symbols;
  std::vector<ModelVar> vars;
  ChunkControl symb;  // "SYMB"
  ChunkControl var2;  // "VAR2"
};

struct ModelPatch {
  uint32_t compileTime = 0;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
};

enum class PoolKind { kNone, kPlain, kScrambled };

// Chunk order: prefix, "STO3", "CTIM", class 0's "SYMB" and "VAR2", "PTCH",
// "OBJ3" with each class's "SYMB" and "VAR2", the pool, then the tail.
struct ImageModel {
  std::vector<uint8_t> prefix;
  ChunkControl sto3;
  std::vector<uint16_t> code;
  std::optional<uint32_t> compileTime;
  ModelClass top;  // class 0; id, father and word are not stored
  ChunkControl ptch{false, {}};
  std::vector<ModelPatch> patches;
  ChunkControl obj3;
  std::vector<ModelClass> classes;
  PoolKind poolKind = PoolKind::kPlain;
  std::vector<uint8_t> pool;  // plain bytes; scrambled on writing for kScrambled
  std::vector<uint8_t> tail;  // raw bytes after everything else
};

std::vector<uint8_t> WriteImage(const ImageModel& model);

// Reads an image in the order WriteImage writes it. The first point where
// the file leaves that order (an unexpected tag, a count that does not fit,
// a class list with id 0 or an id twice) ends the structured part: from there on every byte goes to
// the tail, so writing the model back gives the same bytes. Fails (nullopt, `error` set) only when
// the file holds no "STO3" at an even offset.
std::optional<ImageModel> ReadImageModel(std::span<const uint8_t> bytes, std::string& error);

}  // namespace q7asm
