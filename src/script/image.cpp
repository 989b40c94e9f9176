/*
 * Turns the bytes of a compiled script into one checked image, or into a status with a message.
 * The loader fetches the bytes, the search finds the first code tag, and the parser then works in
 * two passes: run() walks the chunks in file order into raw class records, and resolve() checks,
 * sorts and links them. The second pass has to wait because the string pool that the names point
 * into comes last. A failed check leaves through refuse(), so a half-built image never reaches the
 * caller. The class and symbol lookups are binary searches and depend on the orders resolve() sets
 * up.
 */
#include "script/image.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "foundation/byte_reader.h"

namespace script {
namespace {

using foundation::ByteReader;

// Type numbers of the finished constants. A descriptor's constType is a separate numbering: it
// agrees for 1, 2, 3 and 10, but its 4 becomes an integer.
constexpr uint8_t kVarTypeUndefined = 0;
constexpr uint8_t kVarTypeInteger = 1;
constexpr uint8_t kVarTypeString = 2;
constexpr uint8_t kVarTypeArray = 3;
constexpr uint8_t kVarTypeFloat = 10;

// The attribute lets the compiler check the arguments as it does for printf. Text beyond 255
// characters is cut, still with its closing NUL.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// A class as it stands in the file, before sorting and resolution.
struct RawClass {
  // The defaults describe class 0, which has no header in the file.
  int32_t id = 0;
  int32_t fatherId = -1;
  uint32_t word = 0;
  size_t headerOffset = 0;  // file offset of the header, for messages
  std::vector<ImageSymbol> symbols;
  std::vector<ImageVarDesc> vars;
};

// Good for one run: resolve() moves the image and the raw lists out. The parser holds a view of
// the file, so the bytes must outlive it.
class ImageParser {
 public:
  ImageParser(std::span<const uint8_t> file, size_t start)
      : file_(file), start_(start), reader_(file.subspan(start)) {}

  ImageResult run();

 private:
  // The reader counts from the "STO3" tag, messages from the start of the file: after a 6-byte
  // prefix, reader offset 8 is reported as 14.
  size_t offset() const { return start_ + reader_.offset(); }

  ImageResult refuse(std::string message) {
    ImageResult result;
    result.status = ImageStatus::kMalformed;
    result.message = std::move(message);
    return result;
  }
  // Meaningful once a read has failed, since it reports the field and offset the reader kept for
  // that failure.
  std::string truncated() const {
    return Format("truncated image: %s at offset 0x%zx runs past the end of the file (%zu bytes)",
                  reader_.failField(), start_ + reader_.failOffset(), file_.size());
  }

  // Reads a counted chunk's count and checks that `recordBytes` per record
  // fit in what is left.
  bool readCount(const char* chunk, size_t recordBytes, uint32_t& count);
  bool readSymbols(RawClass& target);
  bool readVars(RawClass& target);
  bool readPatches();

  std::span<const uint8_t> file_;
  size_t start_;
  ByteReader reader_;
  std::string error_;
  ScriptImage image_;
  std::vector<RawClass> classes_;  // [0] is class 0
  size_t current_ = 0;             // the class "SYMB" and "VAR2" belong to

  ImageResult resolve();
};

// Callers reserve or resize by the count, so it is checked first: 1000 code words need 2000 bytes,
// and with 500 left the chunk is refused before memory is taken for it. On false, error_ holds the
// message.
bool ImageParser::readCount(const char* chunk, size_t recordBytes, uint32_t& count) {
  // Taken before the read, so that the message points at the count and not behind it.
  size_t at = offset();
  count = reader_.be32(chunk);
  if (reader_.failed()) {
    error_ = truncated();
    return false;
  }
  if (!reader_.countFits(count, recordBytes, chunk)) {
    error_ =
        Format("%s count %" PRIu32 " at offset 0x%zx needs %" PRIu64 " bytes, only %zu are left",
               chunk, count, at, uint64_t{count} * recordBytes, reader_.remaining());
    return false;
  }
  return true;
}

// 12 is the size of the three words read per record; the two must change together, as the loop
// relies on the check made here.
bool ImageParser::readSymbols(RawClass& target) {
  uint32_t count;
  if (!readCount("SYMB", 12, count)) return false;
  // Adds to the present size because an earlier "SYMB" of the same class may have left entries.
  target.symbols.reserve(target.symbols.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    ImageSymbol s;
    s.address = reader_.be32("symbol address");
    s.name = reader_.be32("symbol name");
    s.word = reader_.be32("symbol word");
    target.symbols.push_back(s);
  }
  return true;
}

// File order matters here: a variable's position in the list becomes its slot, counted from the
// class's first own slot.
bool ImageParser::readVars(RawClass& target) {
  uint32_t count;
  if (!readCount("VAR2", 16, count)) return false;
  target.vars.reserve(target.vars.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    ImageVarDesc d;
    d.word = reader_.be32("variable word");
    d.name = reader_.be32("variable name");
    d.value = reader_.be32("variable value");
    d.constType = reader_.be32("variable type");
    target.vars.push_back(d);
  }
  return true;
}

bool ImageParser::readPatches() {
  uint32_t count;
  // Eight bytes is the least a record can take, a time and a pair count of 0. The pairs are
  // checked separately by each record's own count.
  if (!readCount("PTCH", 8, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ImagePatch patch;
    patch.compileTime = reader_.be32("patch compile time");
    uint32_t pairs;
    if (!readCount("PTCH pair", 8, pairs)) return false;
    patch.pairs.reserve(pairs);
    for (uint32_t k = 0; k < pairs; ++k) {
      uint32_t from = reader_.be32("patch old address");
      uint32_t to = reader_.be32("patch new address");
      patch.pairs.emplace_back(from, to);
    }
    // The machine files the record of compile time 0 under 1 and lets a
    // later record of the same time replace an earlier one.
    if (patch.compileTime == 0) patch.compileTime = 1;
    // Runs after 0 has become 1, so records stored under 0 and 1 replace each other. The
    // replacement keeps the earlier one's place in the list.
    auto same =
        std::find_if(image_.patches.begin(), image_.patches.end(),
                     [&](const ImagePatch& p) { return p.compileTime == patch.compileTime; });
    if (same != image_.patches.end()) {
      *same = std::move(patch);
    } else {
      image_.patches.push_back(std::move(patch));
    }
  }
  return true;
}

// Fewer than four bytes left over end the image quietly, while a chunk cut short is refused.
// Without a pool poolSize stays 0, so resolve() then refuses an image that declares a function or
// variable.
ImageResult ImageParser::run() {
  image_.prefixBytes = start_;
  classes_.emplace_back();  // class 0, the top level
  while (reader_.ok() && reader_.remaining() >= 4) {
    if (reader_.peekTag("STO3")) {
      // A later code chunk replaces the earlier one.
      reader_.skip(4);
      uint32_t codeWords;
      if (!readCount("STO3", 2, codeWords)) return refuse(error_);
      image_.code.resize(codeWords);
      for (uint32_t i = 0; i < codeWords; ++i) image_.code[i] = reader_.be16("code");
    } else if (reader_.peekTag("CTIM")) {
      reader_.skip(4);
      // A failed read is not tested here: it ends the loop and is refused after it.
      image_.compileTime = reader_.be32("CTIM");
    } else if (reader_.peekTag("SYMB")) {
      reader_.skip(4);
      if (!readSymbols(classes_[current_])) return refuse(error_);
    } else if (reader_.peekTag("VAR2")) {
      reader_.skip(4);
      if (!readVars(classes_[current_])) return refuse(error_);
    } else if (reader_.peekTag("PTCH")) {
      reader_.skip(4);
      if (!readPatches()) return refuse(error_);
    } else if (reader_.peekTag("OBJ3")) {
      reader_.skip(4);
      uint32_t count;
      // Twelve bytes is the bare class header; the symbol and variable chunks check their own
      // counts.
      if (!readCount("OBJ3", 12, count)) return refuse(error_);
      // A later class list replaces the earlier one; class 0 stays, and
      // takes the chunks that follow until a class header comes.
      classes_.resize(1);
      // Must go with the resize, or it could still index a class just dropped.
      current_ = 0;
      classes_.reserve(size_t{count} + 1);
      // Each class header is followed by its own "SYMB" and "VAR2" chunks,
      // which the main loop attributes to the class read last.
      for (uint32_t i = 0; i < count && reader_.ok(); ++i) {
        RawClass c;
        c.headerOffset = offset();
        c.id = reader_.beI32("class id");
        c.fatherId = reader_.beI32("class father");
        c.word = reader_.be32("class word");
        classes_.push_back(std::move(c));
        // Stays set after the list ends, so a "SYMB" that follows a later "PTCH" still goes to the
        // last class.
        current_ = classes_.size() - 1;
        // Class headers carry no tag, so a class's chunks have to be consumed here for the next
        // header to be read from the right place.
        while (reader_.ok() && (reader_.peekTag("SYMB") || reader_.peekTag("VAR2"))) {
          bool symbols = reader_.peekTag("SYMB");
          reader_.skip(4);
          if (!(symbols ? readSymbols(classes_[current_]) : readVars(classes_[current_]))) {
            return refuse(error_);
          }
        }
      }
    } else if (reader_.peekTag("STRG") || reader_.peekTag("STRU")) {
      // Asked before the skip, while the tag is still at the reading position.
      image_.poolScrambled = reader_.peekTag("STRG");
      reader_.skip(4);
      std::span<const uint8_t> bytes = reader_.take(reader_.remaining(), "pool");
      // Leaves room for the added NUL, so that the pool with it still fits the 32-bit sizes and
      // offsets.
      if (bytes.size() > UINT32_MAX - 1) return refuse("string pool larger than 4 GB");
      image_.pool.assign(bytes.begin(), bytes.end());
      if (image_.poolScrambled) {
        UnscrambleStringPool(reinterpret_cast<uint8_t*>(image_.pool.data()), image_.pool.size());
      }
      // Set before the closing NUL is added, which keeps that byte out of the valid offsets.
      image_.poolSize = static_cast<uint32_t>(image_.pool.size());
      break;
    } else {
      break;  // any other tag ends the image
    }
  }
  // Catches the reads the loop does not test itself, such as the compile time and the class
  // headers.
  if (reader_.failed()) return refuse(truncated());
  image_.pool.push_back('\0');
  return resolve();
}

// Each stage relies on the one before: name offsets are checked before the sort compares texts,
// ids are sorted before findClass() searches them, fathers are linked before the cycle walk, and
// that walk gives the order in which classes inherit.
ImageResult ImageParser::resolve() {
  const uint32_t poolSize = image_.poolSize;
  // In a pool of 10 bytes offsets 1 to 9 pass; 0 and 10 do not.
  auto inPool = [&](uint32_t offset) { return offset != 0 && offset < poolSize; };

  for (size_t i = 0; i < classes_.size(); ++i) {
    const RawClass& c = classes_[i];
    if (i > 0 && c.id < 1) {
      return refuse(Format("class id %" PRId32 " at offset 0x%zx: class ids start at 1", c.id,
                           c.headerOffset));
    }
    for (const ImageSymbol& s : c.symbols) {
      if (!inPool(s.name)) {
        return refuse(Format("function name offset %" PRIu32 " of class %" PRId32
                             " lies outside the string pool (%" PRIu32 " bytes)",
                             s.name, c.id, poolSize));
      }
    }
    for (const ImageVarDesc& d : c.vars) {
      if (!inPool(d.name)) {
        return refuse(Format("variable name offset %" PRIu32 " of class %" PRId32
                             " lies outside the string pool (%" PRIu32 " bytes)",
                             d.name, c.id, poolSize));
      }
      // Type 2 is the one whose value is a pool offset; the values of other types are not looked
      // up there.
      if (d.constType == 2 && !inPool(d.value)) {
        return refuse(Format("string constant offset %" PRIu32 " of class %" PRId32
                             " lies outside the string pool (%" PRIu32 " bytes)",
                             d.value, c.id, poolSize));
      }
    }
  }

  // Sort by id; class 0 stays first because every other id is positive.
  std::vector<size_t> order(classes_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin() + 1, order.end(),
            [&](size_t a, size_t b) { return classes_[a].id < classes_[b].id; });
  // Starts at 2 because class 0's id cannot recur. Ids 5, 2, 5 sort to 2, 5, 5, which brings the
  // duplicates side by side.
  for (size_t i = 2; i < order.size(); ++i) {
    if (classes_[order[i]].id == classes_[order[i - 1]].id) {
      return refuse(Format("class id %" PRId32 " is used twice", classes_[order[i]].id));
    }
  }

  std::vector<ImageClass>& out = image_.classes;
  out.resize(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    RawClass& raw = classes_[order[i]];
    ImageClass& c = out[i];
    c.id = raw.id;
    c.fatherId = i == 0 ? -1 : raw.fatherId;
    c.father = -1;
    c.word = raw.word;
    c.ownSymbols = std::move(raw.symbols);
    c.ownVars = std::move(raw.vars);
    const char* pool = image_.pool.data();
    // Stable, so functions of equal name keep their file order and FindOwnSymbol() returns the one
    // stored first.
    std::stable_sort(c.ownSymbols.begin(), c.ownSymbols.end(),
                     [pool](const ImageSymbol& a, const ImageSymbol& b) {
                       return std::strcmp(pool + a.name, pool + b.name) < 0;
                     });
  }
  // A father id that names no class means none; one that names the top
  // level lends the class its functions.
  for (size_t i = 1; i < out.size(); ++i) {
    ImageClass& c = out[i];
    if (c.fatherId == -1) continue;
    if (const ImageClass* father = image_.findClass(c.fatherId)) {
      c.father = static_cast<int32_t>(father - out.data());
    }
  }

  // Fathers before sons, whatever the order of the file; a walk that meets
  // a class still on its own path has found a cycle.
  enum : uint8_t { kUnvisited, kOnPath, kDone };
  std::vector<uint8_t> state(out.size(), kUnvisited);
  std::vector<size_t> topo;
  topo.reserve(out.size());
  std::vector<size_t> path;
  constexpr size_t kRoot = SIZE_MAX;
  // Example: class 1 has father 2, and class 2 has none. The walk from 1 puts 1 and 2 on the path,
  // and emptying it from the back yields 2 before 1, so the full order is 0, 2, 1. A walk that
  // reaches a finished class stops, as that class and its fathers are already listed.
  for (size_t i = 0; i < out.size(); ++i) {
    size_t at = i;
    while (at != kRoot && state[at] == kUnvisited) {
      state[at] = kOnPath;
      path.push_back(at);
      at = out[at].father < 0 ? kRoot : static_cast<size_t>(out[at].father);
    }
    // A class that names itself as father is caught here too, after one step.
    if (at != kRoot && state[at] == kOnPath) {
      return refuse(Format("class %" PRId32 " is its own ancestor", out[at].id));
    }
    while (!path.empty()) {
      state[path.back()] = kDone;
      topo.push_back(path.back());
      path.pop_back();
    }
  }

  size_t variableSlots = 0;
  size_t mergedBound = 0;
  // Symbol count of each class's whole chain with duplicates included, hence an upper bound for
  // its merged list that is known before the list is built.
  std::vector<size_t> chainSymbols(out.size(), 0);
  for (size_t i : topo) {
    ImageClass& c = out[i];
    const ImageClass* father = c.father >= 0 ? &out[static_cast<size_t>(c.father)] : nullptr;
    // The top level's variables are the globals, never an object's.
    const ImageClass* varFather = father != nullptr && father->id != 0 ? father : nullptr;
    // With a father of 3 variables the class's own start at slot 3; below the top level or without
    // a father they start at 0.
    c.firstOwnVar = varFather ? varFather->varCount : 0;
    uint64_t count = uint64_t{c.firstOwnVar} + c.ownVars.size();
    chainSymbols[i] =
        c.ownSymbols.size() + (father ? chainSymbols[static_cast<size_t>(c.father)] : 0);
    variableSlots += count;
    mergedBound += chainSymbols[i];
    // Checked before this class's lists are filled. The sums run over all classes: a chain of
    // three with 10 variables each needs 10 + 20 + 30 = 60 slots.
    if (count > UINT32_MAX || variableSlots > kMaxImageVariableSlots) {
      return refuse(
          Format("the class hierarchy needs more than %zu variable slots", kMaxImageVariableSlots));
    }
    if (mergedBound > kMaxImageMergedSymbols) {
      return refuse(Format("the class hierarchy needs more than %zu function entries",
                           kMaxImageMergedSymbols));
    }
    c.varCount = static_cast<uint32_t>(count);

    c.initialValues.reserve(c.varCount);
    // The father comes earlier in topo, so his values are complete. Copying them first keeps an
    // inherited variable at the same slot in the son.
    if (varFather) c.initialValues = varFather->initialValues;
    for (const ImageVarDesc& d : c.ownVars) c.initialValues.push_back(ConstOfDescriptor(d));

    // The class's own symbols win over its fathers' of the same name
    // offset; among its own, the first in name order.
    std::unordered_set<uint32_t> taken;
    for (const ImageSymbol& s : c.ownSymbols) {
      // Names are compared by pool offset, so equal texts at two offsets remain two entries.
      if (taken.insert(s.name).second) c.mergedSymbols.push_back(s);
    }
    if (father) {
      for (const ImageSymbol& s : father->mergedSymbols) {
        // The father's list already covers his ancestors and has each offset once, so testing
        // against the class's own names is enough.
        if (!taken.count(s.name)) c.mergedSymbols.push_back(s);
      }
    }
    // FindMergedSymbol() searches by this order.
    std::stable_sort(c.mergedSymbols.begin(), c.mergedSymbols.end(),
                     [](const ImageSymbol& a, const ImageSymbol& b) { return a.name < b.name; });
  }

  ImageResult result;
  result.status = ImageStatus::kOk;
  result.image = std::make_unique<ScriptImage>(std::move(image_));
  return result;
}

}  // namespace

// Types 3, 4 and unknown ones drop the stored value: type 4 with value 99 gives integer 0.
ImageConst ConstOfDescriptor(const ImageVarDesc& desc) {
  switch (desc.constType) {
    case 1:
      return {kVarTypeInteger, desc.value};
    case 2:
      return {kVarTypeString, desc.value};
    case 3:
      return {kVarTypeArray, 0};
    case 4:
      return {kVarTypeInteger, 0};
    case 10:
      return {kVarTypeFloat, desc.value};
    default:
      return {kVarTypeUndefined, 0};
  }
}

const char* ScriptImage::text(uint32_t offset) const {
  if (offset == 0 || offset >= poolSize) return nullptr;
  return pool.data() + offset;
}

const ImageClass* ScriptImage::findClass(int32_t id) const {
  auto it = std::lower_bound(classes.begin(), classes.end(), id,
                             [](const ImageClass& c, int32_t value) { return c.id < value; });
  // lower_bound stops at the first id not below the one sought, so equality must still be tested:
  // among 0, 2, 5 a search for 3 stops at 5 and gives nullptr.
  return it != classes.end() && it->id == id ? &*it : nullptr;
}

const ImagePatch* ScriptImage::findPatch(uint32_t time) const {
  // Mirrors readPatches(), which files a stored 0 under 1.
  if (time == 0) time = 1;
  for (const ImagePatch& p : patches) {
    if (p.compileTime == time) return &p;
  }
  return nullptr;
}

// The image must be the one the class belongs to, as the symbols hold offsets into its pool.
const ImageSymbol* FindOwnSymbol(const ScriptImage& image, const ImageClass& cls,
                                 const char* name) {
  const char* pool = image.pool.data();
  auto it = std::lower_bound(cls.ownSymbols.begin(), cls.ownSymbols.end(), name,
                             [pool](const ImageSymbol& s, const char* text) {
                               return std::strcmp(pool + s.name, text) < 0;
                             });
  return it != cls.ownSymbols.end() && std::strcmp(pool + it->name, name) == 0 ? &*it : nullptr;
}

const ImageSymbol* FindMergedSymbol(const ImageClass& cls, uint32_t nameOffset) {
  auto it = std::lower_bound(cls.mergedSymbols.begin(), cls.mergedSymbols.end(), nameOffset,
                             [](const ImageSymbol& s, uint32_t offset) { return s.name < offset; });
  return it != cls.mergedSymbols.end() && it->name == nameOffset ? &*it : nullptr;
}

ImageResult ParseScriptImage(std::span<const uint8_t> bytes) {
  // The image starts at the first "STO3" at an even offset; a whole tag
  // must fit, so the search stops four bytes before the end.
  for (size_t at = 0; bytes.size() >= 4 && at <= bytes.size() - 4; at += 2) {
    if (std::memcmp(bytes.data() + at, "STO3", 4) == 0) {
      // The first match decides: if its image is refused, the search does not go on.
      return ImageParser(bytes, at).run();
    }
  }
  ImageResult result;
  result.status = ImageStatus::kNoImage;
  result.message = "no STO3 chunk at an even offset";
  return result;
}

// Replaces the first "%s" and copies the rest literally, so "L\%s.obj" with "start" gives
// "L\start.obj". A pattern without "%s" comes back unchanged.
std::string ScriptPathName(std::string_view pathPattern, std::string_view name) {
  std::string out;
  size_t at = pathPattern.find("%s");
  if (at == std::string_view::npos) return std::string(pathPattern);
  out.append(pathPattern.substr(0, at));
  out.append(name);
  out.append(pathPattern.substr(at + 2));
  return out;
}

ImageResult LoadScriptImageFile(const std::string& name, const ReadFileFn& readFile,
                                std::string_view pathPattern) {
  std::optional<std::vector<uint8_t>> bytes = readFile(name);
  // An empty file counts as missing, for the first name and the second alike.
  if (!bytes || bytes->empty()) bytes = readFile(ScriptPathName(pathPattern, name));
  if (!bytes || bytes->empty()) {
    std::fputs("File not found.\n", stdout);
    ImageResult result;
    result.status = ImageStatus::kFileNotFound;
    result.message = "no file \"" + name + "\" nor \"" + ScriptPathName(pathPattern, name) + "\"";
    return result;
  }
  ImageResult result = ParseScriptImage(*bytes);
  if (result.status == ImageStatus::kNoImage) {
    std::fputs("File not found.\n", stdout);
  } else if (result.status == ImageStatus::kMalformed) {
    std::fprintf(stderr, "Compiled script \"%s\" refused: %s\n", name.c_str(),
                 result.message.c_str());
  }
  return result;
}

void UnscrambleStringPool(uint8_t* bytes, size_t length) {
  if (length == 0) return;
  // Runs downward because each step needs the byte below still scrambled. BE FF 00 gives FF - FF =
  // 00, then 00 - BE = 42 modulo 256, and last ~BE = 41. The length test above keeps length - 1
  // from wrapping.
  for (size_t i = length - 1; i >= 1; --i) {
    bytes[i] = static_cast<uint8_t>(static_cast<uint8_t>(~bytes[i]) - bytes[i - 1]);
  }
  bytes[0] = static_cast<uint8_t>(~bytes[0]);
}

void ScrambleStringPool(uint8_t* bytes, size_t length) {
  if (length == 0) return;
  bytes[0] = static_cast<uint8_t>(~bytes[0]);
  // Runs upward because each byte builds on its scrambled neighbour. For 41 42 the first becomes
  // BE; BE + 42 = 100, whose low byte 00 inverts to FF.
  for (size_t i = 1; i < length; ++i) {
    bytes[i] = static_cast<uint8_t>(~(bytes[i - 1] + bytes[i]));
  }
}

}  // namespace script
