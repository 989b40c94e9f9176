/*
 * Serialises a recipe into the flat big-endian stream of a saved game, compresses it and writes it
 * to disk. Faults inside the stream come from recipe fields that replace a derived length or
 * count. A cut file instead needs the size that CorruptCase hands back through keepCompressed,
 * which the caller must pass on to WriteSavedGameFile.
 */
#include "saved_game_writer.h"

#include <zlib.h>

#include <cstdio>

#include "chunk_write.h"
#include "foundation/byte_reader.h"

namespace savemaker {

namespace {

// The length word excludes the closing zero byte: "Saved" gives 5, five characters, then 0. An
// override changes only that word, so the text itself is still written whole.
void Text(foundation::ByteWriter& out, const std::string& text, std::optional<int32_t> length) {
  out.be32(static_cast<uint32_t>(length.value_or(static_cast<int32_t>(text.size()))));
  out.bytes(text.data(), text.size());
  out.u8(0);
}

}  // namespace

std::vector<uint8_t> BuildSavedGame(const SavedGameRecipe& recipe) {
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  Tag(out, recipe.tag);
  Text(out, recipe.name, recipe.nameLength);
  Text(out, recipe.description, recipe.descriptionLength);
  Text(out, recipe.story, recipe.storyLength);
  out.be32(recipe.compileTime);
  out.be32(static_cast<uint32_t>(recipe.value));
  out.be32(static_cast<uint32_t>(recipe.runClass));
  out.be32(static_cast<uint32_t>(recipe.runParameter));
  Tag(out, recipe.sysbTag);
  out.be32(static_cast<uint32_t>(recipe.sysbCount.value_or(static_cast<int32_t>(recipe.sysb.size()))));
  for (int32_t v : recipe.sysb) out.be32(static_cast<uint32_t>(v));
  Tag(out, recipe.timeTag);
  out.be32(recipe.waitCount.value_or(static_cast<uint32_t>(recipe.waits.size())));
  for (const auto& w : recipe.waits) {
    for (int32_t v : w) out.be32(static_cast<uint32_t>(v));
  }
  out.bytes(recipe.chunks);
  Tag(out, recipe.endTag);
  return bytes;
}

std::vector<uint8_t> Gzip(const std::vector<uint8_t>& bytes) {
  z_stream z{};
  // windowBits 15 + 16: a gzip wrapper, as gzopen writes.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflate is called just once, so the buffer must hold the whole result; otherwise the return is
  // not Z_STREAM_END and the caller gets an empty vector.
  std::vector<uint8_t> out(deflateBound(&z, bytes.size()) + 32);
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::vector<uint8_t>{};
}

bool WriteSavedGameFile(const std::string& path, const std::vector<uint8_t>& bytes,
                        std::optional<size_t> keepCompressed) {
  std::vector<uint8_t> gz = Gzip(bytes);
  // Even empty input compresses to a non-empty gzip stream, so empty means failure.
  if (gz.empty()) return false;
  if (keepCompressed && *keepCompressed < gz.size()) gz.resize(*keepCompressed);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(gz.data(), 1, gz.size(), f) == gz.size();
  // Closing comes first so that the file is closed even after a short write.
  return std::fclose(f) == 0 && ok;
}

std::optional<std::vector<uint8_t>> CorruptCase(const std::string& name, SavedGameRecipe good,
                                                std::optional<size_t>& keepCompressed) {
  keepCompressed.reset();
  if (name == "wrong-tag") {
    good.tag = "QSA2";
  } else if (name == "long-name") {
    good.nameLength = 1001;
    good.name.assign(1001, 'n');
  } else if (name == "negative-engine") {
    good.waits.push_back({-3, 0, 5, 1000, 0});
  } else if (name == "truncated-gzip") {
    const std::vector<uint8_t> bytes = BuildSavedGame(good);
    // Compressed here only to measure it; the returned stream is whole and uncompressed.
    keepCompressed = Gzip(bytes).size() / 2;
    return bytes;
  } else if (name == "bad-count") {
    // Announces 1,073,741,824 waits of 20 bytes each, while only those in the recipe follow.
    good.waitCount = 0x40000000;
  } else {
    return std::nullopt;
  }
  return BuildSavedGame(good);
}

}  // namespace savemaker
