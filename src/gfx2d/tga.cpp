// TGA pictures: the reader of true-colour and grey pictures and the writer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/byte_reader.h"
#include "gfx2d/palette.h"
#include "gfx2d/picture.h"
#include "gfx2d/picture_detail.h"

namespace gfx2d {

using foundation::ByteReader;
using foundation::ByteWriter;

namespace {

// The run-length kinds are the plain ones plus 8. WriteTGA produces kind 1, but DecodeTga refuses
// it.
enum TgaImageType : uint8_t {
  kTgaColourMapped = 1,
  kTgaTrueColour = 2,
  kTgaGrey = 3,
  kTgaTrueColourRle = 10,
  kTgaGreyRle = 11,
};
// When this descriptor bit is clear, the first stored row is the bottom one.
constexpr uint8_t kTgaTopLeft = 0x20;

// Writes one stored pixel as blue, green, red (and alpha).
inline void StorePixel(const uint8_t* in, int bytes, uint8_t* out, int outBytes) {
  // Cases 1 and 2 leave out[3] alone: DecodeTga asks for a 32-bit record only at depth 32, and
  // those pixels take the default case.
  switch (bytes) {
    case 1:
      out[0] = out[1] = out[2] = in[0];
      break;
    case 2: {
      const unsigned v = in[0] | unsigned(in[1]) << 8;  // X1R5G5B5
      const unsigned b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
      // Copying the top bits into the low ones stretches 0-31 over the whole 0-255: 31 gives 248 |
      // 7 = 255, and 16 gives 128 | 4 = 132.
      out[0] = static_cast<uint8_t>(b << 3 | b >> 2);
      out[1] = static_cast<uint8_t>(g << 3 | g >> 2);
      out[2] = static_cast<uint8_t>(r << 3 | r >> 2);
      break;
    }
    default:
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      if (outBytes == 4) out[3] = bytes == 4 ? in[3] : 0xFF;
      break;
  }
}

}  // namespace

// Reads the header, refuses what it cannot decode, then stores the pixels one by one in file order
// through target(), which turns the picture top-down. Returns null on refusal; a record already
// made is freed first when the data ends early.
Ebm* DecodeTga(EbmContext& ctx, std::span<const uint8_t> file, uint32_t flags) {
  ByteReader r(file);
  const uint8_t idLength = r.u8();
  const uint8_t colourMapType = r.u8();
  const uint8_t imageType = r.u8();
  r.le16();  // colour-map first index
  const uint16_t mapLength = r.le16();
  const uint8_t mapEntryBits = r.u8();
  r.le16();  // x origin
  r.le16();  // y origin
  const uint16_t width = r.le16();
  const uint16_t height = r.le16();
  const uint8_t depth = r.u8();
  const uint8_t descriptor = r.u8();
  if (!r.ok() || colourMapType != 0) return nullptr;
  const bool grey = imageType == kTgaGrey || imageType == kTgaGreyRle;
  const bool rle = imageType == kTgaTrueColourRle || imageType == kTgaGreyRle;
  // Grey pictures are taken only when the caller passes some flag; with flags 0 they are refused.
  if (imageType != kTgaTrueColour && imageType != kTgaTrueColourRle && !(grey && flags != 0)) {
    return nullptr;
  }
  if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return nullptr;
  const int alphaBits = descriptor & 0x0F;
  if (alphaBits != 0 && alphaBits != 8) return nullptr;
  r.skip(idLength, "image id");
  // A map may be declared even with map type 0, so its bytes are stepped over. Entry bits round up
  // to whole bytes: 256 entries of 15 bits skip 512 bytes.
  r.skip(size_t(mapLength) * ((mapEntryBits + 7) / 8), "colour map");
  if (!r.ok()) return nullptr;

  const int inBytes = depth / 8;
  const uint64_t count = uint64_t(width) * height;
  // Refuse before allocating when the data cannot hold the picture (a
  // run-length packet codes at most 128 pixels).
  const uint64_t available = r.remaining();
  // Only a lower bound for run-length data, so the loop below still checks each read. The products
  // need 64 bits: 65535 x 65535 pixels of 3 bytes pass 32 bits.
  if (rle ? available * 128 < count : available < count * inBytes) return nullptr;

  const bool alpha = depth == 32;
  // Depths 8, 16 and 24 all become 24-bit pictures; only depth 32 keeps an alpha byte.
  Ebm* e = detail::NewPictureRecord(kEbmChunky | kEbmNoMask | (alpha ? kEbm32Bit : kEbm24Bit),
                                    width, height, 0);
  if (e == nullptr) return nullptr;
  const int outBytes = e->bytesPerPixel;
  const bool topDown = (descriptor & kTgaTopLeft) != 0;
  // Address of the i-th stored pixel. For a bottom-up picture 23 wide and 7 high, pixel 24 is row
  // 1, column 1, and lands in y = 5. It is called only with i < count, so width is not 0 in the
  // division.
  auto target = [&](uint64_t i) {
    const uint64_t row = i / width, column = i % width;
    const uint64_t y = topDown ? row : height - 1 - row;
    return e->pixels + y * uint64_t(e->pitch) + column * uint64_t(outBytes);
  };

  bool ok = true;
  // The loop has no step of its own: i moves on with each pixel stored.
  for (uint64_t i = 0; i < count && ok;) {
    if (!rle) {
      std::span<const uint8_t> in = r.take(size_t(inBytes), "pixel");
      if (!(ok = r.ok())) break;
      StorePixel(in.data(), inBytes, target(i++), outBytes);
      continue;
    }
    const uint8_t packet = r.u8("packet");
    // The low seven bits hold the length less one, so 0x83 is a run of 4. The clamp keeps a packet
    // that is longer than the rest of the picture from writing past its end. Packets may cross
    // rows, since target() works from i alone.
    const uint64_t n = std::min<uint64_t>((packet & 0x7F) + 1, count - i);
    if ((packet & 0x80) != 0) {
      std::span<const uint8_t> in = r.take(size_t(inBytes), "run pixel");
      if (!(ok = r.ok())) break;
      for (uint64_t k = 0; k < n; ++k) StorePixel(in.data(), inBytes, target(i++), outBytes);
    } else {
      // The whole packet must be present in the file, even the pixels the clamp then leaves out.
      std::span<const uint8_t> in = r.take(size_t(inBytes) * ((packet & 0x7F) + 1), "raw pixels");
      if (!(ok = r.ok())) break;
      for (uint64_t k = 0; k < n; ++k) {
        StorePixel(in.data() + k * inBytes, inBytes, target(i++), outBytes);
      }
    }
  }
  if (!ok) {
    EbmFree(ctx, e);
    return nullptr;
  }
  return detail::FinishPicture(ctx, e, flags);
}

// Builds the whole file in memory, top row first and uncompressed, and saves it only at the end.
// Depths up to 8 go out with a colour map, the others as true colour. Returns 1 when saved,
// otherwise 0.
int WriteTGA(EbmContext& ctx, std::string_view name, Ebm* bitmap) {
  if (bitmap == nullptr) return 0;
  // A memory bitmap has no surface and is refused, as the lock says.
  if (EbmLock(ctx, bitmap, nullptr) != 1 || bitmap->pixels == nullptr) {
    EbmUnlock(ctx, bitmap, nullptr);
    return 0;
  }
  std::vector<uint8_t> out;
  ByteWriter w(out);
  const bool mapped = bitmap->depth <= 8;
  const int entries = mapped ? bitmap->paletteCount : 0;
  w.u8(0);
  w.u8(mapped ? 1 : 0);
  w.u8(mapped ? kTgaColourMapped : kTgaTrueColour);
  w.le16(0);
  w.le16(static_cast<uint16_t>(entries));
  w.u8(24);
  w.le16(0);
  w.le16(0);
  w.le16(static_cast<uint16_t>(bitmap->width));
  w.le16(static_cast<uint16_t>(bitmap->height));
  w.u8(static_cast<uint8_t>(bitmap->depth));
  w.u8(kTgaTopLeft);
  const EbmPalette* palette = bitmap->palette;
  for (int i = 0; i < entries; ++i) {
    EbmPaletteEntry c{};
    // Entries beyond the palette, or all of them without one, are written black, so that the map
    // keeps the length given in the header.
    if (palette != nullptr && i < palette->count()) c = palette->entries()[i];
    // The entry's channels are 32 bits wide and the file takes their top byte, blue first.
    w.u8(static_cast<uint8_t>(c.blue >> 24));
    w.u8(static_cast<uint8_t>(c.green >> 24));
    w.u8(static_cast<uint8_t>(c.red >> 24));
  }
  // 16-bit pixels leave in X1R5G5B5 whatever the device's layout; the
  // bitmap itself is not changed.
  const Screen* s = ctx.screen;
  const bool deviceLayout = s != nullptr && s->redBits > 0;
  // Each row holds exactly `width` pixels: the padding a device adds to its
  // rows is not part of the picture, and the last row may have none.
  const size_t rowPixels = size_t(bitmap->width);
  // A pixel size of 0 counts as one byte.
  const size_t pixelBytes = size_t(std::max<int16_t>(bitmap->bytesPerPixel, 1));
  if (size_t(bitmap->pitch) < rowPixels * pixelBytes) {
    EbmUnlock(ctx, bitmap, nullptr);
    return 0;
  }
  for (int y = 0; y < bitmap->height; ++y) {
    const uint8_t* row = bitmap->pixels + size_t(y) * size_t(bitmap->pitch);
    if (bitmap->depth != 16) {
      w.bytes(row, rowPixels * pixelBytes);
      continue;
    }
    for (size_t x = 0; x < rowPixels; ++x) {
      const unsigned v = row[2 * x] | unsigned(row[2 * x + 1]) << 8;
      // Takes one channel out of v and brings it to five bits, dropping low bits or shifting up.
      // Without a device layout the R5G6B5 positions given last are used: 0x07E0 has green 63,
      // which becomes 31 and is written as 0x03E0.
      auto channel = [&](int shift, int bits, int canonShift, int canonBits) {
        if (!deviceLayout) {
          shift = canonShift;
          bits = canonBits;
        }
        const unsigned value = (v >> shift) & ((1u << bits) - 1);
        return bits >= 5 ? value >> (bits - 5) : value << (5 - bits);
      };
      const unsigned r = channel(s ? s->redShift : 0, s ? s->redBits : 0, 11, 5);
      const unsigned g = channel(s ? s->greenShift : 0, s ? s->greenBits : 0, 5, 6);
      const unsigned b = channel(s ? s->blueShift : 0, s ? s->blueBits : 0, 0, 5);
      w.le16(static_cast<uint16_t>(r << 10 | g << 5 | b));
    }
  }
  // The pixels are already copied into out, so the lock need not last through the file write.
  EbmUnlock(ctx, bitmap, nullptr);
  return SavePictureFile(name, out) ? 1 : 0;
}

}  // namespace gfx2d
