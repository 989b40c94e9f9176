#pragma once
// The compiled-script image: the reader that turns the bytes of a compiled
// script into a checked ScriptImage record, ready for the script machine to
// take over.
//
// File layout (all integers big-endian, tags four ASCII bytes, no closing
// tags; each chunk starts right after the previous one):
//
//   [prefix: any even number of bytes, ignored]
//   "STO3" u32 n, n code words (u16)
//   "CTIM" u32 compile time
//   "SYMB" u32 n, n x { u32 code address, u32 name offset, u32 word }
//   "VAR2" u32 n, n x { u32 word, u32 name offset, u32 value, u32 type }
//   "PTCH" u32 n, n x { u32 compile time, u32 k, k x { u32 old, u32 new } }
//   "OBJ3" u32 n, n x { u32 id, u32 father id (-1 none), u32 word,
//                       then the class's own "SYMB" and "VAR2" chunks }
//   "STRU" plain string pool  | "STRG" scrambled string pool
//                               (either runs to the end of the file)
//
// "SYMB" and "VAR2" belong to the class whose header came last, class 0
// (the top level: global functions and variables) before any; several of
// one class add up. A later "STO3" replaces the code and a later "OBJ3"
// the classes read so far. The pool, any other tag or the end of the file
// ends the image. An image without "OBJ3" has the top level only.
//
// A father id that names no class means no father; one that names class 0
// gives the class the top level's functions but not its variables (those
// are the globals). Function addresses are kept as stored: a call outside
// the code fails when it is made.
//
// Everything read is checked before use: counts against the bytes left,
// name offsets against the pool, class ids for uniqueness, fathers for
// cycles. A file that fails a check is refused as a whole, with a message
// naming the offset, field and value.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace script {

// A function entry: where its code starts and its name in the pool.
struct ImageSymbol {
  uint32_t address;  // word index into the code, as stored (may lie outside it)
  uint32_t name;     // pool offset of the name, 0 < name < pool size
  uint32_t word;     // the compiler's symbol word, kept as stored
};

// A variable as declared: its name and its initial constant.
struct ImageVarDesc {
  uint32_t word;       // the compiler's descriptor word, kept as stored
  uint32_t name;       // pool offset, 0 < name < pool size
  uint32_t value;      // constant bits, meaning by `constType`
  uint32_t constType;  // 1 integer, 2 string, 3 null array, 4 zero, 10 float, else undefined
};

// An initial variable value as the script machine should build it: a
// VARTYPE_ number and a 32-bit payload.
//   INTEGER (1): the integer        STRING (2): a pool offset < pool size
//   ARRAY (3):   0, a null array    FLOAT (10): the bits of a 32-bit IEEE float
//   UNDEFINED (0): 0
// The float stays in its 32-bit form so that the machine decides how a
// FLOAT is kept; it widens exactly to a double.
struct ImageConst {
  uint8_t type;
  uint32_t payload;
};

// The value a variable descriptor initialises its variable to.
ImageConst ConstOfDescriptor(const ImageVarDesc& desc);

struct ImageClass {
  int32_t id;                           // 0 for the top level, >= 1 for classes
  int32_t fatherId;                     // as stored; -1 none
  int32_t father;                       // index of the father in ScriptImage::classes, -1 none;
                                        // 0 (the top level) lends functions, not variables
  uint32_t word;                        // the class word of "OBJ3", kept as stored
  uint32_t firstOwnVar;                 // the father chain's variable count (class 0's not counted)
  uint32_t varCount;                    // firstOwnVar + ownVars.size()
  std::vector<ImageSymbol> ownSymbols;  // sorted by name text (bytes, unsigned)
  std::vector<ImageVarDesc> ownVars;    // in file order
  // Every function callable on the class, the father chain's included,
  // one per name offset, the class nearest the object winning; sorted by
  // name offset. Empty when the chain declares no function.
  std::vector<ImageSymbol> mergedSymbols;
  // varCount initial values: the root ancestor's variables first, the
  // class's own last, each set by the class that declares it.
  std::vector<ImageConst> initialValues;
};

// Code-address translation from an older compilation of the script.
struct ImagePatch {
  uint32_t compileTime;                              // never 0: a stored 0 reads as 1
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // (old address, new address), as stored
};

struct ScriptImage {
  size_t prefixBytes = 0;      // bytes before "STO3" (always even)
  std::vector<uint16_t> code;  // the code words
  uint32_t compileTime = 0;    // "CTIM", 0 when absent
  // The pool as plain text, followed by one NUL byte of our own so that a
  // text running to the end of the pool still ends. poolSize excludes it.
  std::vector<char> pool;
  uint32_t poolSize = 0;
  bool poolScrambled = false;  // stored as "STRG"
  // Class 0 first, then the classes of "OBJ3" by ascending id; fathers
  // resolved, no cycles.
  std::vector<ImageClass> classes;
  // One record per compile time (a later record replaces an earlier one),
  // in the order first stored.
  std::vector<ImagePatch> patches;

  // The pool text at a checked offset (0 < offset < poolSize), else nullptr.
  const char* text(uint32_t offset) const;
  // The class with that id by binary search, or nullptr.
  const ImageClass* findClass(int32_t id) const;
  // The patch record for a compile time (0 looks up 1), or nullptr.
  const ImagePatch* findPatch(uint32_t compileTime) const;
};

// The lookups the two symbol orders serve. Own symbols by name text (bytes
// compared unsigned, as strcmp), for calls that come with a name: the first
// of equal names. Merged symbols by name offset, for method calls by name,
// whose names the compiler gives one pool offset each. nullptr when absent.
const ImageSymbol* FindOwnSymbol(const ScriptImage& image, const ImageClass& cls, const char* name);
const ImageSymbol* FindMergedSymbol(const ImageClass& cls, uint32_t nameOffset);

enum class ImageStatus {
  kOk,
  kFileNotFound,  // neither name gave a file
  kNoImage,       // the file holds no "STO3" at an even offset
  kMalformed,     // the image failed a check; `message` says which
};

struct ImageResult {
  ImageStatus status = ImageStatus::kMalformed;
  std::string message;                 // empty when kOk
  std::unique_ptr<ScriptImage> image;  // set only when kOk
};

// Reads an image from the bytes of a whole file.
ImageResult ParseScriptImage(std::span<const uint8_t> bytes);

// The whole file by name, or nullopt when it is missing or empty (the file
// layer's LoadFile: catalogs first, then the disk).
using ReadFileFn = std::function<std::optional<std::vector<uint8_t>>(const std::string& name)>;

// The script path pattern of the program description; "%s" is the name.
inline constexpr std::string_view kScriptPathPattern = "L\\%s.obj";

// Loads a compiled script: the file `name` as given, else `pathPattern`
// with "%s" replaced by the name. A missing file and a file without an
// image print "File not found.\n" on the standard output; a refused image
// prints its reason on the standard error. The caller resets its machine
// on kNoImage and kMalformed and leaves it as it was on kFileNotFound.
ImageResult LoadScriptImageFile(const std::string& name, const ReadFileFn& readFile,
                                std::string_view pathPattern = kScriptPathPattern);

// The second name a script is looked up under.
std::string ScriptPathName(std::string_view pathPattern, std::string_view name);

// The pool's scrambling, applied and undone in place. Scrambling: b[0] =
// ~b[0], then from byte 1 upward b[i] = ~(b[i-1] + b[i]) with b[i-1]
// already scrambled ("AB" and its NUL become BE FF 00). Unscrambling, from
// the last byte down to byte 1: b[i] = ~b[i] - b[i-1] with b[i-1] still as
// stored; then b[0] = ~b[0].
void UnscrambleStringPool(uint8_t* bytes, size_t length);
void ScrambleStringPool(uint8_t* bytes, size_t length);

// Limits on what one image may make the machine allocate: variable slots
// and merged-symbol entries summed over all classes (each class holds its
// whole father chain's, so a deep hierarchy multiplies them).
inline constexpr size_t kMaxImageVariableSlots = size_t{1} << 22;
inline constexpr size_t kMaxImageMergedSymbols = size_t{1} << 22;

}  // namespace script
