#include "picture_seeds.h"

#include "gfx2d/palette.h"
#include "picture_writer.h"

namespace pictures {

bool WriteSeeds(const std::string& dir) {
  bool ok = true;
  auto save = [&](const std::string& name, const Bytes& bytes) {
    ok = WriteFile(dir + "/" + name, bytes) && ok;
  };
  std::vector<uint32_t> rgb;
  for (int i = 0; i < 12 * 5; ++i)
    rgb.push_back(uint32_t(i * 0x040302) | (i % 3 == 0 ? 0xFF000000 : 0));

  IlbmPicture ilbm;
  ilbm.width = 12;
  ilbm.height = 5;
  ilbm.planes = 3;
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

  gfx2d::EbmContext ctx;
  gfx2d::Ebm* head = NewRgbBitmap(ctx, 12, 5, rgb);
  gfx2d::Ebm* indexed = gfx2d::EbmNew(ctx, gfx2d::kEbmChunky | gfx2d::kEbmOwnsPalette, 12, 5, 8);
  if (head != nullptr && indexed != nullptr) {
    for (int i = 0; i < indexed->rowBytes * 5; ++i) indexed->pixels[i] = uint8_t(i * 7);
    save("packed_bitmap/rgb24.pck", WritePackedBitmaps(head, true));
    save("packed_bitmap/indexed.raw", WritePackedBitmaps(indexed, false));
    save("packed_bitmap/indexed.pck", WritePackedBitmaps(indexed, true));
  } else {
    ok = false;
  }
  gfx2d::EbmFree(ctx, head);
  gfx2d::EbmFree(ctx, indexed);
  return ok;
}

}  // namespace pictures
