#pragma once
// Writers of picture files for fixtures and the sample game's pictures:
// IFF ILBM (plain or ByteRun1, FORM or LIST), packed ("PACK") and raw bitmap
// files, TGA in every form the reader takes, and JPEG through the engine's
// own encoder. Each returns the file's bytes; the broken variants tests need
// are made by editing those bytes or through the options below.

#include <cstdint>
#include <string>
#include <vector>

#include "gfx2d/ebm.h"

namespace pictures {

using Bytes = std::vector<uint8_t>;

struct Rgb {
  uint8_t r, g, b;
};

// One ILBM picture. `pixels` holds one value per pixel, row after row
// (`width` per row): palette indexes for up to 8 planes, 0xRRGGBB for 24
// planes, 16-bit values for 16 planes; plane p carries bit p.
struct IlbmPicture {
  int width = 0, height = 0, planes = 1;
  std::vector<uint32_t> pixels;
  std::vector<Rgb> palette;  // CMAP; none when empty
  int compression = 1;       // 0 plain, 1 ByteRun1, others: a body left as it is
  bool camg = false;
  // When not empty, written as the BODY instead of the coded rows.
  Bytes body;
};

// The plane rows of a picture: for each row, each plane's W2 bytes.
Bytes PlanarRows(const IlbmPicture& picture);
// ByteRun1 of one plane row, as encoders have always written it.
Bytes ByteRun1(const uint8_t* data, size_t size);

// A "FORM" of one picture, or a "LIST" of several.
Bytes WriteIlbm(const IlbmPicture& picture);
Bytes WriteIlbmList(const std::vector<IlbmPicture>& pictures);

// A packed ("PACK") or raw file of the chain starting at `head`, records
// stored as 52 (light) or 108 bytes.
Bytes WritePackedBitmaps(const gfx2d::Ebm* head, bool packed);

// A TGA of `width` x `height` pixels given as 0xAARRGGBB, top row first.
struct TgaPicture {
  int width = 0, height = 0;
  int imageType = 2;   // 2, 3, 10, 11 (or any other, for refused files)
  int depth = 24;      // 8 (grey), 16, 24, 32
  int alphaBits = -1;  // descriptor's low bits; -1: 8 for 32-bit, else 0
  int colourMapType = 0;
  bool topLeft = true;
  std::vector<uint32_t> pixels;
};
Bytes WriteTga(const TgaPicture& picture);

// A memory bitmap (24-bit chunky) filled from 0xRRGGBB values, for the
// JPEG and packed writers. Owned by the caller (gfx2d::EbmFree).
gfx2d::Ebm* NewRgbBitmap(gfx2d::EbmContext& ctx, int width, int height,
                         const std::vector<uint32_t>& rgb);

// A JPEG of 0xRRGGBB values (empty on failure).
Bytes WriteJpeg(int width, int height, const std::vector<uint32_t>& rgb);
// A grey (1 component) or CMYK (4, stored inverted as most programs do)
// JPEG of `components` bytes per pixel, straight through libjpeg.
Bytes WriteJpegComponents(int width, int height, int components, const Bytes& samples);

// The sample game's pictures, drawn procedurally: the start pictures at
// 640, 800 and 1024 wide, the border, the loading-screen default and its
// strips, and a few loading screens, all JPEG, written under `dir` as
// "L/true/...", "loadscr/...", the textures of the sample's bodies
// as "tex/true/<texture number>.jpg", and the cockpit's instrument
// pictures (cockpit_pictures.h). False when a file could not be written.
bool WriteSamplePictures(const std::string& dir);

bool WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace pictures
