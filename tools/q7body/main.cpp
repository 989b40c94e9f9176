// q7body: writes the generated bodies as ".bob" files and prints any body
// file as text.
//
//   q7body tetrahedron|cube|sphere|strip|markers FILE [MATERIAL]
//   q7body --dump FILE
//   q7body build DESCRIPTION FILE   a body from its compact description (q7body_desc.h)
//   q7body sample FOLDER   the sample game's bodies as FOLDER/V/%05d.bob,
//                          and its text body 8 as FOLDER/V/00008.bod
//   q7body textcube FILE   the cube in text form (FILE.bod, or packed: FILE.pbd)
//   q7body glyphs FOLDER FONT CELLW CELLH   the glyph bodies of the engine's
//       glyph font table, drawn with the grid font FOLDER/F/FONT of that
//       cell size, as FOLDER/V/%05d.bob
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "b3d/scene/text3d.h"
#include "gfx2d/ebm.h"
#include "gfx2d/font.h"
#include "gfx2d/text.h"
#include "q7body.h"
#include "q7body_desc.h"
#include "q7body_dump.h"
#include "q7body_sample.h"
#include "q7body_text.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: q7body tetrahedron|cube|sphere|strip|markers FILE [MATERIAL]\n"
               "       q7body --dump FILE\n"
               "       q7body build DESCRIPTION FILE\n"
               "       q7body sample FOLDER\n"
               "       q7body textcube FILE.bod|FILE.pbd\n"
               "       q7body glyphs FOLDER FONT CELLW CELLH\n");
  return 2;
}

// A failed open leaves the stream in a failed state and makes the write do nothing, so the one
// test after the write covers both steps.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::fprintf(stderr, "q7body: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

// Every glyph body the engine's glyph table names, each character drawn
// with the font into a bitmap as wide as its advance and turned into slabs.
int Glyphs(const std::string& folder, const char* fontName, int cellWidth, int cellHeight) {
  // Made absolute before the chdir below; a relative `folder` would afterwards be looked up inside
  // itself.
  const std::string bodies = std::filesystem::absolute(folder + "/V").string();
  std::filesystem::create_directories(bodies);
  if (chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "q7body: no folder %s\n", folder.c_str());
    return 1;
  }
  gfx2d::EbmContext ebm;
  gfx2d::FontContext ctx;
  ctx.ebm = &ebm;
  ctx.blitter = &gfx2d::MemoryGlyphBlitter();
  // The font is opened by bare name, with no folder passed, so the working directory has to be the
  // game folder by now.
  gfx2d::Font* font = gfx2d::OpenFont(ctx, fontName, cellWidth, cellHeight, 0);
  if (font == nullptr || font->sheet == nullptr) {
    std::fprintf(stderr, "q7body: cannot open font %s in %s\n", fontName, folder.c_str());
    gfx2d::FreeAllFonts(ctx);
    return 1;
  }
  // At least one row and one column, here and for the width below, so that a font reporting zero
  // size still gives a bitmap that can be created.
  const int height = std::max(1, gfx2d::TextHeight(ctx, font, gfx2d::kStyleMain));
  const b3d::GlyphTable table = b3d::BuiltinGlyphTable();
  std::vector<int32_t> done;
  int status = 0;
  for (int c = 0; c < 256 && status == 0; ++c) {
    const int32_t id = table[static_cast<size_t>(c)];
    // The table may give several characters the same body id. The body is then drawn from the
    // lowest character code, and the later ones are skipped so they do not overwrite it.
    if (std::find(done.begin(), done.end(), id) != done.end()) continue;
    done.push_back(id);
    const std::string text(1, static_cast<char>(c));
    const int width = std::clamp(gfx2d::TextWidth(ctx, font, text, gfx2d::kStyleMain), 1, 256);
    gfx2d::Ebm* target = gfx2d::EbmNew(ebm, gfx2d::kEbmChunky, width, height, 8);
    if (target == nullptr) {
      status = 1;
      break;
    }
    gfx2d::DrawText(ctx, font, target, 0, 0, text, width, 0xFFFFFF, gfx2d::kStyleMain);
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
      std::string row;
      // Rows are `pitch` bytes apart, which need not equal the width. Any nonzero pixel counts as
      // ink, so the exact colour drawn does not matter.
      for (int x = 0; x < width; ++x) row += target->pixels[y * target->pitch + x] != 0 ? '#' : '.';
      rows.push_back(row);
    }
    // The rows are copies of the pixels, so the bitmap can go before the body is built, and a
    // failed write below has nothing left to free.
    gfx2d::EbmFree(ebm, target);
    q7body::Body body = q7body::GlyphBody(rows, q7body::kGlyphMaterial);
    body.name = "glyph " + text;
    char name[32];
    std::snprintf(name, sizeof name, "/%05d.bob", id);
    // A failure only sets the status; the loop condition then stops the loop, and the fonts are
    // still freed on the way out.
    if (!WriteFile(bodies + name, q7body::WriteBob(body))) status = 1;
  }
  gfx2d::FreeAllFonts(ctx);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Each mode needs its word and at least one argument, so argv[2] can be used below without
  // another check. Modes that need more test argc themselves.
  if (argc < 3) return Usage();
  const std::string what = argv[1];
  if (what == "--dump") {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "q7body: cannot read %s\n", argv[2]);
      return 1;
    }
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::string text;
    const bool ok = q7body::DumpBob(bytes, text);
    // The same string is printed either way: the dump on standard output, or on failure whatever
    // DumpBob left in it on the error stream.
    std::fputs(text.c_str(), ok ? stdout : stderr);
    return ok ? 0 : 1;
  }
  if (what == "build") {
    if (argc < 4) return Usage();
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "q7body: cannot read %s\n", argv[2]);
      return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    q7body::Body body;
    std::string error;
    // Parsed before the output file is opened, so a faulty description leaves an existing body
    // file as it was.
    if (!q7body::ParseBodyText(text, body, error)) {
      std::fprintf(stderr, "q7body: %s: %s\n", argv[2], error.c_str());
      return 1;
    }
    const std::vector<uint8_t> bytes = q7body::WriteBob(body);
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "q7body: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  if (what == "textcube") {
    const std::string file = argv[2];
    // The packed form is chosen by the ending alone and in lower case only: "cube.pbd" is packed,
    // "cube.PBD" is text. The length test also makes a file named just ".pbd" text.
    const bool packed = file.size() > 4 && file.compare(file.size() - 4, 4, ".pbd") == 0;
    const q7body::TextBody cube = q7body::TextCube(true);
    const std::string text = q7body::WriteBod(cube);
    const std::vector<uint8_t> bytes =
        packed ? q7body::WritePbd(cube) : std::vector<uint8_t>(text.begin(), text.end());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
  }
  if (what == "glyphs") {
    if (argc < 6) return Usage();
    return Glyphs(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  }
  if (what == "sample") {
    const std::string folder = std::string(argv[2]) + "/V";
    std::filesystem::create_directories(folder);
    // Ids are padded to five digits, so id 8 would give /00008.bob, the same number the text body
    // below uses with the ending .bod.
    for (const auto& [id, body] : q7body::SampleBodies()) {
      char name[32];
      std::snprintf(name, sizeof name, "/%05d.bob", id);
      const std::vector<uint8_t> bytes = q7body::WriteBob(body);
      std::ofstream out(folder + name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        std::fprintf(stderr, "q7body: cannot write %s%s\n", folder.c_str(), name);
        return 1;
      }
    }
    // Body 8 comes as a text body, on the ship's hull texture.
    std::ofstream beacon(folder + "/00008.bod", std::ios::binary);
    beacon << q7body::WriteBod(q7body::TextBeacon(300));
    if (!beacon) {
      std::fprintf(stderr, "q7body: cannot write %s/00008.bod\n", folder.c_str());
      return 1;
    }
    return 0;
  }
  // The material is optional and defaults to 2. atoi gives 0 for text that does not start with a
  // number, so a mistyped material becomes 0 instead of an error.
  const int32_t material = argc > 3 ? std::atoi(argv[3]) : 2;
  q7body::Body body;
  if (what == "tetrahedron") {
    body = q7body::Tetrahedron(material);
  } else if (what == "cube") {
    body = q7body::Cube(material);
  } else if (what == "sphere") {
    // 8 rings of 12 segments give 2 poles and 7 circles of 12 points, 86 in all, and 168
    // triangles.
    body = q7body::Sphere(8, 12, material);
  } else if (what == "strip") {
    body = q7body::TwoBoneStrip(material);
  } else if (what == "markers") {
    body = q7body::MarkerBody(material);
  } else {
    // Returns before the output is opened, so a mistyped mode does not empty an existing file.
    return Usage();
  }
  const std::vector<uint8_t> bytes = q7body::WriteBob(body);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "q7body: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
