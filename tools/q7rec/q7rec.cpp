/*
 * Converts a recording's big-endian chunk stream to text and back, and moves the plain bytes in
 * and out of gzip files. Dump walks the stream with a Reader and takes the layout of object and
 * texture chunks from the tables of the b3d recording library, because a chunk's size follows from
 * its tag and contents alone. Write consults those tables only to choose the width of bare
 * numbers; it does not check a line against the chunk's layout, so it can also build streams that
 * Dump refuses.
 */
#include "q7rec.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "b3d/recording/recording.h"

namespace q7rec {

namespace {

// Cursor over the stream. The first read that does not fit clears ok for good and later reads give
// 0, so a caller can test once at the end of a chunk. The position moves only after has() agrees,
// so it cannot pass the end and the subtraction in has() cannot wrap.
struct Reader {
  const std::vector<uint8_t>& b;
  size_t at = 0;
  bool ok = true;
  bool has(size_t n) const { return ok && b.size() - at >= n; }
  int32_t i32() {
    if (!has(4)) {
      ok = false;
      return 0;
    }
    const uint32_t v = (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) |
                       (uint32_t{b[at + 2]} << 8) | b[at + 3];
    at += 4;
    return static_cast<int32_t>(v);
  }
  int32_t i16() {
    if (!has(2)) {
      ok = false;
      return 0;
    }
    // The cast to int16_t carries the sign: bytes FF FE read as -2.
    const auto v = static_cast<int16_t>(static_cast<uint16_t>((b[at] << 8) | b[at + 1]));
    at += 2;
    return v;
  }
  bool text(int32_t n, std::string& out) {
    if (n < 0 || !has(static_cast<size_t>(n))) {
      ok = false;
      return false;
    }
    out.assign(reinterpret_cast<const char*>(b.data() + at), static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    return true;
  }
};

// Control bytes become \xNN, so a line feed inside a name prints as \x0a and the chunk keeps to
// one line. Tokens undoes these escapes.
std::string Quoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
      q += buf;
    } else {
      q += c;
    }
  }
  return q + "\"";
}

bool ObjectKind(const std::string& tag, b3d::RecKind& kind) {
  for (int k = 0; k < static_cast<int>(b3d::RecKind::Count); ++k) {
    if (tag == b3d::RecTag(static_cast<b3d::RecKind>(k))) {
      kind = static_cast<b3d::RecKind>(k);
      return true;
    }
  }
  return false;
}

// Null when the tag is no texture chunk, which Write takes as the sign for 32-bit numbers.
const b3d::RecTexChunk* TexChunk(const std::string& tag) {
  for (const b3d::RecTexChunk& c : b3d::RecTexChunks())
    if (tag == c.tag) return &c;
  return nullptr;
}

}  // namespace

bool Dump(const std::vector<uint8_t>& stream, std::string& text) {
  Reader in{stream};
  std::ostringstream out;
  while (in.at < stream.size()) {
    if (!in.has(4)) {
      out << "! short tag\n";
      text = out.str();
      return false;
    }
    const std::string tag(reinterpret_cast<const char*>(stream.data() + in.at), 4);
    in.at += 4;
    // The chunk is gathered apart from out, so one that breaks off leaves no half line, only its
    // "! short" note.
    std::ostringstream line;
    line << tag;
    b3d::RecKind kind;
    if (tag == "RECO") {
      line << ' ' << in.i32();
      line << ' ' << in.i32();
    } else if (tag == "RFRA") {
      line << ' ' << in.i32();
    } else if (tag == "REND") {
    } else if (ObjectKind(tag, kind)) {
      const int32_t id = in.i32();
      const uint32_t mask = static_cast<uint32_t>(in.i32());
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%x", mask);
      line << ' ' << id << ' ' << hex;
      // With the gone bit set no fields follow the mask, whatever other bits it holds.
      if ((mask & b3d::kRecGone) == 0) {
        for (const b3d::RecField& f : b3d::RecFields(kind)) {
          if ((mask & f.bit) == 0 || !in.ok) continue;
          line << ' ' << f.name << '=';
          // A positive count is that many int32 values, zero is a text behind an int32 length, and
          // a negative one is a list that carries its own count.
          if (f.count > 0) {
            for (int i = 0; i < f.count; ++i) line << (i > 0 ? "," : "") << in.i32();
          } else if (f.count == 0) {
            std::string s;
            if (in.text(in.i32(), s)) line << Quoted(s);
          } else {
            const int32_t n = in.i32();
            line << n << ':';
            // The count comes from the stream and may be huge, so the loop also ends at the first
            // failed read.
            for (int32_t i = 0; i < n && in.ok; ++i) line << (i > 0 ? "," : "") << in.i32();
          }
        }
      }
    } else if (const b3d::RecTexChunk* c = TexChunk(tag)) {
      int32_t last = 0;
      for (int i = 0; i < c->values; ++i) {
        last = in.i16();
        line << ' ' << last;
      }
      // The last 16-bit value doubles as the text's byte length, as the 2 before "hi" in an RTTX
      // line.
      if (c->text && in.ok) {
        std::string s;
        if (in.text(last, s)) line << ' ' << Quoted(s);
      }
    } else {
      // Without a known layout the next chunk cannot be found, so the dump ends here. The tag is
      // quoted because it may hold unprintable bytes.
      out << "! unknown " << Quoted(tag) << '\n';
      text = out.str();
      return false;
    }
    if (!in.ok) {
      out << "! short " << tag << '\n';
      text = out.str();
      return false;
    }
    out << line.str() << '\n';
  }
  text = out.str();
  return true;
}

namespace {

// Keeps the low 32 bits, so -1 and 4294967295 both give FF FF FF FF.
void Put32(std::vector<uint8_t>& b, int64_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(u >> s));
}
void Put16(std::vector<uint8_t>& b, int64_t v) {
  const auto u = static_cast<uint32_t>(v);
  b.push_back(static_cast<uint8_t>(u >> 8));
  b.push_back(static_cast<uint8_t>(u));
}

bool Number(const std::string& s, int64_t& v) {
  // strtoll would take an empty string as a complete 0. Base 0 below also admits 0x10 for 16 and
  // 010 for 8.
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtoll(s.c_str(), &end, 0);
  return end != nullptr && *end == '\0';
}

// Splits a line into tokens; quoted parts (with \" \\ \xNN escapes) stay
// one token, unquoted.
bool Tokens(const std::string& line, std::vector<std::string>& tokens, std::vector<bool>& quoted) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string t;
    bool q = false;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      if (line[i] == '"') {
        q = true;
        ++i;
        // Write relies on this mark to tell name="5" (a text) from name=5 (a number).
        t += '\x01';  // marks where the quoted text starts
        while (i < line.size() && line[i] != '"') {
          if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
            // \x needs two more characters on the line; after any other backslash the next
            // character is taken as it is.
            if (line[i] == 'x' && i + 2 < line.size()) {
              t += static_cast<char>(std::strtol(line.substr(i + 1, 2).c_str(), nullptr, 16));
              i += 3;
              continue;
            }
          }
          t += line[i++];
        }
        if (i >= line.size()) return false;
        ++i;
      } else {
        t += line[i++];
      }
    }
    tokens.push_back(t);
    quoted.push_back(q);
  }
  return true;
}

}  // namespace

// Appends to stream without clearing it; on failure the bytes of the earlier lines and tokens stay
// there.
bool Write(const std::string& text, std::vector<uint8_t>& stream, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    std::vector<std::string> tokens;
    std::vector<bool> quoted;
    if (!Tokens(line, tokens, quoted)) return fail("unterminated text");
    // A token has at least one character, since even "" leaves its mark, so looking at [0] is
    // valid.
    if (tokens.empty() || tokens[0][0] == '#') continue;
    if (tokens[0].size() != 4) return fail("a tag has four characters");
    const bool wide = TexChunk(tokens[0]) == nullptr;
    stream.insert(stream.end(), tokens[0].begin(), tokens[0].end());
    for (size_t k = 1; k < tokens.size(); ++k) {
      std::string t = tokens[k];
      int64_t v = 0;
      if (quoted[k] && t[0] == '\x01') {
        // Only the mark is dropped and no length is written; the line must give one itself, as
        // RTTX does with its last number.
        stream.insert(stream.end(), t.begin() + 1, t.end());
        continue;
      }
      if (t.rfind("i32:", 0) == 0 && Number(t.substr(4), v)) {
        Put32(stream, v);
        continue;
      }
      if (t.rfind("i16:", 0) == 0 && Number(t.substr(4), v)) {
        Put16(stream, v);
        continue;
      }
      if (t.rfind("len:", 0) == 0 && Number(t.substr(4), v)) {
        Put32(stream, v);
        continue;
      }
      // The name before '=' is neither checked nor written; the order on the line alone decides
      // the layout. Values given this way are 32-bit even under a texture tag.
      const size_t eq = t.find('=');
      if (eq == std::string::npos) {
        if (!Number(t, v)) return fail("not a number: " + t);
        wide ? Put32(stream, v) : Put16(stream, v);
        continue;
      }
      std::string values = t.substr(eq + 1);
      // Tested before the search for ':' and ',', so a text may contain both. The length leaves
      // out the mark: name="ship" writes 4, then four bytes.
      if (!values.empty() && values[0] == '\x01') {
        Put32(stream, static_cast<int64_t>(values.size() - 1));
        stream.insert(stream.end(), values.begin() + 1, values.end());
        continue;
      }
      const size_t colon = values.find(':');
      if (colon != std::string::npos) {
        // The count is written as given and not compared with the values: descriptors=2:100,200
        // writes 2, 100 and 200.
        if (!Number(values.substr(0, colon), v)) return fail("bad count: " + t);
        Put32(stream, v);
        values = values.substr(colon + 1);
      }
      std::istringstream parts(values);
      std::string part;
      while (std::getline(parts, part, ',')) {
        if (part.empty()) continue;
        if (!Number(part, v)) return fail("not a number: " + part);
        Put32(stream, v);
      }
    }
  }
  return true;
}

bool ReadGzip(const std::string& path, std::vector<uint8_t>& bytes) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes.clear();
  uint8_t buf[16384];
  int n = 0;
  while ((n = gzread(f, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  // gzread gives 0 at the end of the data and a negative number on an error.
  const bool ok = n == 0;
  gzclose(f);
  return ok;
}

bool WriteGzip(const std::string& path, const std::vector<uint8_t>& bytes) {
  gzFile f = gzopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = bytes.empty() || gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                                       static_cast<int>(bytes.size());
  // gzclose flushes what is still buffered, so a failed write may show only here. It comes first
  // in the test so that the file is closed even when ok is false.
  return gzclose(f) == Z_OK && ok;
}

}  // namespace q7rec
