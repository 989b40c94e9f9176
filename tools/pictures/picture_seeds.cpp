/*
 * Writes small fixtures for four picture families under one directory: ILBM, TGA, JPEG and packed
 * bitmaps. Pixel values come from plain index arithmetic, so a run repeats the same input without
 * a random source. Each picture is built in memory, encoded by the writer functions and handed to
 * a local save step, which folds the result into one flag.
 */
#include "picture_seeds.h"

#include <vector>

#include "gfx2d/palette.h"
#include "picture_writer.h"

namespace pictures {

bool WriteSeeds(const std::string& dir) {
  bool ok = true;
  auto save = [&](const std::string& name, const Bytes& bytes) {
    // WriteFile stands left of &&, so it still runs once ok is false; swapped, the first failure
    // would skip the files after it.
    ok = WriteFile(dir + "/" + name, bytes) && ok;
  };
  std::vector<uint32_t> rgb;
  // The largest value, 59 * 0x040302 = 0xECB176, stays within 24 bits, so the top byte holds only
  // the alpha: 0xFF on every third pixel, 0 on the rest.
  for (int i = 0; i < 12 * 5; ++i)
    rgb.push_back(uint32_t(i * 0x040302) | (i % 3 == 0 ? 0xFF000000 : 0));

  IlbmPicture ilbm;
  ilbm.width = 12;
  ilbm.height = 5;
  ilbm.planes = 3;
  // Runs of seven equal indices cross the 12-pixel rows; % 8 keeps them within three planes and
  // eight palette colours.
  for (int i = 0; i < 60; ++i) ilbm.pixels.push_back(uint32_t(i / 7 % 8));
  ilbm.palette = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                  {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}};
  ilbm.camg = true;
  save("ilbm/byterun.iff", WriteIlbm(ilbm));
  IlbmPicture plain = ilbm;
  plain.compression = 0;
  save("ilbm/list.iff", WriteIlbmList({ilbm, plain}));
  IlbmPicture deep;
  deep.width = 12;
  deep.height = 5;
  deep.planes = 24;
  deep.pixels = rgb;
  save("ilbm/deep24.iff", WriteIlbm(deep));

  TgaPicture tga;
  tga.width = 12;
  tga.height = 5;
  tga.pixels = rgb;
  save("tga/true24.tga", WriteTga(tga));
  // The same TgaPicture is changed step by step, so topLeft = false below also holds for the two
  // files after it.
  tga.imageType = 10;
  tga.depth = 32;
  tga.topLeft = false;
  save("tga/rle32.tga", WriteTga(tga));
  tga.imageType = 11;
  tga.depth = 8;
  save("tga/grey_rle.tga", WriteTga(tga));
  tga.imageType = 2;
  tga.depth = 16;
  save("tga/true16.tga", WriteTga(tga));

  save("jpeg/colour.jpg", WriteJpeg(12, 5, rgb));
  std::vector<uint32_t> odd(17 * 3);
  // From i = 24 the product passes 24 bits; NewRgbBitmap drops that top byte.
  for (size_t i = 0; i < odd.size(); ++i) odd[i] = uint32_t(i * 0x0B1D07);
  save("jpeg/odd_width.jpg", WriteJpeg(17, 3, odd));
  Bytes grey(9 * 4), cmyk(9 * 4 * 4);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 29);
  for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = uint8_t(255 - i * 5);
  save("jpeg/grey.jpg", WriteJpegComponents(9, 4, 1, grey));
  save("jpeg/cmyk.jpg", WriteJpegComponents(9, 4, 4, cmyk));

  gfx2d::EbmContext ctx;
  gfx2d::Ebm* head = NewRgbBitmap(ctx, 12, 5, rgb);
  gfx2d::Ebm* indexed = gfx2d::EbmNew(ctx, gfx2d::kEbmChunky | gfx2d::kEbmOwnsPalette, 12, 5, 8);
  if (head != nullptr && indexed != nullptr) {
    for (int i = 0; i < indexed->rowBytes * 5; ++i) indexed->pixels[i] = uint8_t(i * 7);
    save("packed_bitmap/rgb24.pck", WritePackedBitmaps(head, true));
    save("packed_bitmap/indexed.raw", WritePackedBitmaps(indexed, false));
    save("packed_bitmap/indexed.pck", WritePackedBitmaps(indexed, true));
    // A planar interleaved picture and a light one, as the other requests
    // of the harness ask.
    gfx2d::Ebm* planar = gfx2d::EbmNew(ctx, gfx2d::kEbmInterleaved | gfx2d::kEbmOwnsPalette, 20, 3, 4);
    gfx2d::Ebm* light = gfx2d::EbmNew(ctx, gfx2d::kEbmChunky | gfx2d::kEbmLight, 9, 4, 8);
    if (planar != nullptr && light != nullptr) {
      for (int i = 0; i < planar->pitch * 3; ++i) planar->pixels[i] = uint8_t(i * 13);
      for (int i = 0; i < light->rowBytes * 4; ++i) light->pixels[i] = uint8_t(i * 3);
      save("packed_bitmap/planar.pck", WritePackedBitmaps(planar, true));
      save("packed_bitmap/light.raw", WritePackedBitmaps(light, false));
    } else {
      ok = false;
    }
    gfx2d::EbmFree(ctx, planar);
    gfx2d::EbmFree(ctx, light);
  } else {
    ok = false;
  }
  gfx2d::EbmFree(ctx, head);
  gfx2d::EbmFree(ctx, indexed);
  return ok;
}

}  // namespace pictures
