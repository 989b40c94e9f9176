/*
 * Reads a body description line by line into a Body. ParseBodyText cuts off the comment, takes the
 * first word as the verb and hands the rest to Statement, which adds to the last mesh, part or
 * group so far, so the order of lines decides what belongs to what. One Reader serves the whole
 * text and keeps the line number and the first fault; helpers report failure by returning false,
 * and the parse stops there.
 */
#include "q7body_desc.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace q7body {
namespace {

struct Reader {
  std::istringstream words;
  int line = 0;
  std::string fault;

  // Keeps the first fault only and always returns false, so that a caller can report and leave in
  // one return statement.
  bool fail(const std::string& what) {
    if (fault.empty()) fault = "line " + std::to_string(line) + ": " + what;
    return false;
  }
  // A number: 16.16 when written with a point or an exponent.
  bool number(int64_t& out, const char* what) {
    std::string w;
    if (!(words >> w)) return fail(std::string("missing ") + what);
    char* end = nullptr;
    // The digits of a hexadecimal number include e, so words starting with 0x stay out of this
    // branch: 0x1e is 30, not an exponent.
    if (w.find_first_of(".eE") != std::string::npos && w.rfind("0x", 0) != 0) {
      const double d = std::strtod(w.c_str(), &end);
      // 32768.0 times kOne is 2^31, one more than an int32_t holds, so it is refused; 1.5 passes
      // and becomes 98304.
      if (*end != '\0' || !std::isfinite(d) || std::fabs(d) >= 32768.0)
        return fail(std::string("bad ") + what + " \"" + w + "\"");
      out = static_cast<int64_t>(std::llround(d * kOne));
      return true;
    }
    // Base 0 lets strtoll take the 0x prefix itself. Nothing is scaled here: 1 stays 1, while 1.0
    // becomes 65536.
    out = std::strtoll(w.c_str(), &end, 0);
    if (w.empty() || *end != '\0') return fail(std::string("bad ") + what + " \"" + w + "\"");
    return true;
  }
  template <class T>
  bool value(T& out, const char* what) {
    int64_t v = 0;
    if (!number(v, what)) return false;
    out = static_cast<T>(v);
    return true;
  }
  // Whether the line holds another word.
  bool more() {
    // Skipping blanks first makes trailing spaces count as the end of the line; otherwise an
    // optional field would be looked for there and reported missing.
    words >> std::ws;
    return !words.eof();
  }
  // Takes the remainder of the line, inner spaces included, and gives an empty string when nothing
  // follows the verb.
  std::string rest() {
    std::string r;
    std::getline(words, r);
    const size_t start = r.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : r.substr(start);
  }
};

// Reads fields in whatever order they come until the line runs out. A repeated uv, normal or shade
// replaces the earlier values, while each weight adds an entry and sets no mask bit.
bool ReadPoint(Reader& r, Point& p) {
  p.mask = kPosition;
  if (!r.value(p.x, "x") || !r.value(p.y, "y") || !r.value(p.z, "z")) return false;
  std::string field;
  while (r.words >> field) {
    if (field == "uv") {
      p.mask |= kUv;
      if (!r.value(p.u, "u") || !r.value(p.v, "v")) return false;
    } else if (field == "uv2") {
      p.mask |= kUv2;
      if (!r.value(p.u2, "u2") || !r.value(p.v2, "v2")) return false;
    } else if (field == "normal") {
      p.mask |= kNormal;
      if (!r.value(p.nx, "normal x") || !r.value(p.ny, "normal y") || !r.value(p.nz, "normal z"))
        return false;
    } else if (field == "shade") {
      p.mask |= kShade;
      if (!r.value(p.shade, "shade")) return false;
    } else if (field == "weight") {
      uint16_t bone = 0;
      int32_t weight = 0;
      if (!r.value(bone, "bone") || !r.value(weight, "weight")) return false;
      p.weights.emplace_back(bone, weight);
    } else {
      return r.fail("unknown point field \"" + field + "\"");
    }
  }
  return true;
}

bool Statement(Reader& r, const std::string& verb, Body& body) {
  // The pointer leads into a vector, so it holds only until the next mesh is added; each branch
  // fetches it anew.
  auto needMesh = [&]() -> Mesh* {
    if (body.meshes.empty()) {
      r.fail("\"" + verb + "\" before the first \"mesh\"");
      return nullptr;
    }
    return &body.meshes.back();
  };
  auto needPart = [&]() -> Part* {
    Mesh* m = needMesh();
    if (m == nullptr) return nullptr;
    if (m->parts.empty()) {
      r.fail("\"" + verb + "\" before the mesh's first \"part\"");
      return nullptr;
    }
    return &m->parts.back();
  };
  if (verb == "name") {
    body.name = r.rest();
  } else if (verb == "info") {
    body.info = r.rest();
  } else if (verb == "version") {
    body.version = true;
    return r.value(body.versionValue, "version");
  } else if (verb == "sound") {
    body.sound = true;
    return r.value(body.soundValue, "sound");
  } else if (verb == "materials") {
    body.materialTable = true;
  } else if (verb == "material") {
    int16_t record = 0;
    if (!r.value(record, "record")) return false;
    body.materialTable = true;
    body.materials.push_back(TableMaterial(record));
  } else if (verb == "mesh") {
    Mesh m;
    if (!r.value(m.header, "header")) return false;
    if (r.more() && !r.value(m.flags, "mesh flags")) return false;
    body.meshes.push_back(std::move(m));
  } else if (verb == "bone") {
    Mesh* m = needMesh();
    if (m == nullptr) return false;
    m->bones = true;
    m->boneNames.push_back(r.rest());
  } else if (verb == "weights") {
    Mesh* m = needMesh();
    if (m == nullptr) return false;
    m->weights = true;
  } else if (verb == "point") {
    Mesh* m = needMesh();
    if (m == nullptr) return false;
    Point p;
    if (!ReadPoint(r, p)) return false;
    m->points.push_back(std::move(p));
  } else if (verb == "part") {
    Mesh* m = needMesh();
    if (m == nullptr) return false;
    Part part;
    if (r.more() && !r.value(part.flags, "part flags")) return false;
    m->parts.push_back(std::move(part));
  } else if (verb == "group") {
    Part* part = needPart();
    if (part == nullptr) return false;
    Group g;
    if (!r.value(g.material, "material")) return false;
    part->groups.push_back(std::move(g));
  } else if (verb == "face") {
    Part* part = needPart();
    if (part == nullptr) return false;
    if (part->groups.empty()) return r.fail("\"face\" before the part's first \"group\"");
    Face f{};
    if (!r.value(f.p[0], "point") || !r.value(f.p[1], "point") || !r.value(f.p[2], "point"))
      return false;
    if (r.more() && !r.value(f.flags, "face flags")) return false;
    part->groups.back().faces.push_back(f);
  } else {
    return r.fail("unknown statement \"" + verb + "\"");
  }
  return true;
}

}  // namespace

bool ParseBodyText(const std::string& text, Body& body, std::string& error) {
  body = Body{};
  std::istringstream lines(text);
  std::string line;
  Reader r;
  while (std::getline(lines, line)) {
    ++r.line;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    // Reaching the end of a line leaves the stream's state flags set, and str() does not reset
    // them; without clear() reads from the next line would fail.
    r.words.clear();
    r.words.str(line);
    std::string verb;
    // Blank and comment lines are skipped but already counted, so reported line numbers match the
    // text.
    if (!(r.words >> verb)) continue;
    if (!Statement(r, verb, body)) {
      error = r.fault;
      return false;
    }
    std::string extra;
    // Statement leaves words it has no use for: the 7 in "mesh 1.0 0x10 7" is refused here.
    if (r.words >> extra) {
      error = "line " + std::to_string(r.line) + ": unexpected \"" + extra + "\"";
      return false;
    }
  }
  if (body.meshes.empty()) {
    error = "no \"mesh\"";
    return false;
  }
  return true;
}

}  // namespace q7body
