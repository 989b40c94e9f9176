/*
 * Loads fonts from disk, keeps opened ones in a fixed set of slots and releases them. OpenFont
 * looks a name up in the slots and on a miss calls LoadFont, which tries an .img glyph grid with
 * optional .siz widths first, then a .bmp sheet with .abc metrics. The grid path can also draw a
 * second sheet with the shadow passes already applied. The file readers check sizes before copying
 * and leave their target alone when they refuse the data. A font that finds no files is still
 * returned, without a sheet, so a non-null font does not prove that there are glyphs.
 */
#include "gfx2d/font.h"
#include "gfx2d/picture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>

#include "foundation/byte_reader.h"
#include "foundation/file.h"
#include "foundation/memory.h"
#include "gfx2d/palette.h"
#include "gfx2d/text.h"

namespace gfx2d {

using foundation::kMemClear;
using foundation::MemAlloc;
using foundation::MemFree;

// Each row holds a style bit, a pass count and then three lists with one value per pass. The 0x2
// row goes round the glyph's eight neighbours, from (0, -1) to (-1, -1), and the rows 0x40 to
// 0x2000 offer the same eight offsets one at a time.
const TextStyleEntry kTextStyles[kStyleTableEntries] = {
    {0x2, 8, {0, 1, 1, 1, 0, -1, -1, -1}, {-1, -1, 0, 1, 1, 1, 0, -1}, {0, 0, 0, 0, 0, 0, 0, 0}},
    {0x40, 1, {0}, {-1}, {0}},
    {0x80, 1, {1}, {-1}, {0}},
    {0x100, 1, {1}, {0}, {0}},
    {0x200, 1, {1}, {1}, {0}},
    {0x400, 1, {0}, {1}, {0}},
    {0x800, 1, {-1}, {1}, {0}},
    {0x1000, 1, {-1}, {0}, {0}},
    {0x2000, 1, {-1}, {-1}, {0}},
    {0x1, 1, {0}, {0}, {1}},
    {0x4, 1, {1}, {0}, {1}},
};

// Returns a copy, so that OpenFont can scale the context's table while the constants keep their
// values.
std::array<TextStyleEntry, kStyleTableEntries> DefaultTextStyles() {
  std::array<TextStyleEntry, kStyleTableEntries> table;
  std::copy(std::begin(kTextStyles), std::end(kTextStyles), table.begin());
  return table;
}

namespace {

// The bitmap flags a shadow sheet may take over from its glyph sheet.
constexpr uint32_t kShadowSheetFlags =
    kEbmInterleaved | kEbmChunky | kEbmNoMask | kEbmDepthFlags | kEbmOwnsPalette;

// Puts the name in place of the first "%s", so the default pattern turns "main" into "F\main". The
// extension is left for the caller to append. Other percent signs stay literal, and a pattern
// without "%s" gives the same path for any name.
std::string FontBase(const FontContext& ctx, std::string_view name) {
  std::string base(FontPattern(ctx));
  size_t at = base.find("%s");
  if (at != std::string::npos) base.replace(at, 2, name);
  return base;
}

// The whole file, freed with the guard.
struct LoadedFile {
  uint8_t* data = nullptr;
  size_t size = 0;
  explicit LoadedFile(const std::string& name) {
    data = static_cast<uint8_t*>(foundation::LoadFile(name, 0));
    // LoadFileSize takes no argument, so it is asked straight after the load, before another file
    // can be read.
    if (data != nullptr) size = static_cast<size_t>(foundation::LoadFileSize());
  }
  ~LoadedFile() { MemFree(data); }
  LoadedFile(const LoadedFile&) = delete;
  LoadedFile& operator=(const LoadedFile&) = delete;
  std::span<const uint8_t> bytes() const { return {data, size}; }
  // Hands the buffer to the caller, who must free it. Clearing data keeps the destructor from
  // freeing it too.
  uint8_t* release() {
    uint8_t* d = data;
    data = nullptr;
    return d;
  }
};

// An edge fraction as a position on a sheet `extent` pixels long.
int EdgePosition(float fraction, int extent) {
  // NaN is handled apart because clamp would pass it through, and converting it to int is
  // undefined. On a 256-pixel sheet 0.5 gives 128, and 1.0 gives 256, one past the last pixel.
  double f = std::isnan(fraction) ? 0.0 : std::clamp<double>(fraction, 0.0, 1.0);
  return static_cast<int>(extent * f);
}

// Draws each glyph with its style passes into a sheet of its own. It expects the sheet, columns,
// last and the widths to be set, and cellHeight to be at least 1 because it divides by it. If no
// sheet can be made, the font simply loses the shadow flag.
void MakeShadowSheet(FontContext& ctx, Font& font, int cellWidth, int cellHeight, uint32_t style) {
  const Ebm& sheet = *font.sheet;
  int widest = 0;
  char text[4];
  for (uint32_t c = 32; c < font.last; ++c) {
    *Utf8Encode(c, text) = 0;
    widest = std::max(widest, TextWidth(ctx, &font, text, style));
  }
  // Rounds the widest styled glyph up to a multiple of 16, so 17 becomes 32. The 64-bit sums let
  // the range check below see the true size before it is narrowed to int.
  int64_t cellW = (int64_t{widest} + 15) / 16 * 16;
  int64_t cellH = int64_t{cellHeight} + 2;
  int64_t width = cellW * font.columns;
  int64_t height = int64_t{sheet.height / cellHeight} * cellH;
  Ebm* shadow = nullptr;
  if (width > 0 && width <= INT16_MAX && height > 0 && height <= INT16_MAX) {
    shadow = EbmNew(*ctx.ebm, sheet.flags & kShadowSheetFlags, static_cast<int>(width),
                    static_cast<int>(height), sheet.depth);
  }
  // A chunky result is refused as well, so the glyphs are drawn into planar sheets only.
  if (shadow == nullptr || (shadow->flags & kEbmChunky) != 0) {
    if (shadow != nullptr) EbmFree(*ctx.ebm, shadow);
    font.flags &= ~kStyleShadowSheet;
    return;
  }
  font.shadowSheet = shadow;
  font.shadowCellWidth = static_cast<int16_t>(cellW);
  font.shadowCellHeight = static_cast<int16_t>(cellH);
  // The flag is cleared while the cells are being drawn and set again after the loop, so the font
  // does not claim a shadow sheet that is still incomplete.
  font.flags &= ~kStyleShadowSheet;
  int x = 0;
  // Starting one row down leaves room above the glyph for a pass with an offset of -1. The two
  // extra rows in cellH cover that one and one below.
  int y = 1;
  for (uint32_t c = 32; c < font.last; ++c) {
    *Utf8Encode(c, text) = 0;
    DrawText(ctx, &font, shadow, x, y, text, x + cellWidth + 2, 1, style & ~kStyleShadowSheet);
    x += static_cast<int>(cellW);
    // Wraps when another whole cell would not fit. With 16 columns of 16 pixels, x reaches 256
    // after the last column and the next glyph starts a new row.
    if (x + cellW > shadow->width) {
      x = 0;
      y += static_cast<int>(cellH);
    }
  }
  // Remembers which passes are baked into the sheet, as it shows this combination of styles and no
  // other.
  font.shadowStyle = static_cast<int16_t>(style & kStylePassMask);
  font.flags |= kStyleShadowSheet;
}

void LoadGridMetrics(FontContext& ctx, Font& font, const std::string& base, int cellWidth,
                     int cellHeight, uint32_t style) {
  LoadedFile siz(base + ".siz");
  if (siz.data != nullptr) {
    font.widthsSize = static_cast<int32_t>(siz.size);
    // The table moves from the file guard to the font, and FreeFont releases it later.
    font.widths = siz.release();
    font.flags |= kStyleProportional;
  }
  const Ebm& sheet = *font.sheet;
  if (sheet.depth > 1) font.flags |= kStyleColourGlyphs;
  font.spacing = 1;
  font.shadowColour = 0;
  if (cellWidth < 1 || cellHeight < 1 || cellWidth > INT16_MAX || cellHeight > INT16_MAX) {
    return;  // no cells: the font has no glyphs
  }
  font.cellWidth = static_cast<int16_t>(cellWidth);
  font.cellHeight = static_cast<int16_t>(cellHeight);
  // Columns round up, so a partly visible last column counts, while rows round down. A 100 x 50
  // sheet with 16 x 16 cells has 7 columns and 3 rows, 21 cells, and last becomes 53, one past the
  // final code 52.
  font.columns = static_cast<int16_t>((sheet.width + cellWidth - 1) / cellWidth);
  font.first = 32;
  int64_t cells = int64_t{sheet.height / cellHeight} * font.columns;
  font.last = static_cast<uint32_t>(std::min<int64_t>(cells + 32, 255));
  // Has to come last, because the shadow sheet is sized from the cell, column and width values set
  // above.
  if (style & kStyleShadowSheet) MakeShadowSheet(ctx, font, cellWidth, cellHeight, style);
}

}  // namespace

// The view points into the configuration or at a literal, so it must not be kept longer than the
// configuration lives.
std::string_view FontPattern(const FontContext& ctx) {
  const foundation::GeneralConfig* config = ctx.config;
  if (config != nullptr && config->description != nullptr &&
      config->description->fontPattern != nullptr) {
    return config->description->fontPattern;
  }
  return "F\\%s";
}

int32_t FontScale(const FontContext& ctx) {
  return ctx.config != nullptr ? ctx.config->fontScale : 1;
}

bool ShadowsOff(const FontContext& ctx) {
  return ctx.config != nullptr && (ctx.config->videoD3DFlags2 & 1) != 0;
}

uint32_t FontSheetFlags(const FontContext& ctx) {
  // The second default word: planar bitmaps that own their palette.
  return ctx.config != nullptr ? ctx.config->defaultBitmapFlags[1] : kEbmOwnsPalette;
}

// The slot lookup compares names alone: asking again for an open font returns it as it is and
// ignores the new cell size and style. Returns null when the name is null, the slots are full or
// memory runs out.
Font* OpenFont(FontContext& ctx, const char* name, int cellWidth, int cellHeight, uint32_t style) {
  if (name == nullptr) return nullptr;
  // The table is rebuilt on each call, found font or not. Scaling starts from the defaults, so an
  // offset of 1 becomes 2 and does not grow to 4 on the next call.
  ctx.styles = DefaultTextStyles();
  if (FontScale(ctx) > 1) {
    for (TextStyleEntry& entry : ctx.styles) {
      if (entry.mask == kStyleMain || entry.mask == kStyleBold) continue;
      for (int k = 0; k < kMaxStylePasses; ++k) {
        entry.dx[k] = static_cast<int16_t>(entry.dx[k] * 2);
        entry.dy[k] = static_cast<int16_t>(entry.dy[k] * 2);
        entry.layer[k] = static_cast<int16_t>(entry.layer[k] * 2);
      }
    }
  }
  // The pass list was built from the old table.
  ctx.passes.valid = false;

  for (Font* font : ctx.slots) {
    if (font != nullptr && font->name != nullptr && std::strcmp(font->name, name) == 0) {
      return font;
    }
  }
  auto empty = std::find(ctx.slots.begin(), ctx.slots.end(), nullptr);
  if (empty == ctx.slots.end()) return nullptr;
  Font* font = LoadFont(ctx, name, cellWidth, cellHeight, style);
  if (font == nullptr) return nullptr;
  size_t length = std::strlen(name);
  font->name = static_cast<char*>(MemAlloc(length + 1, 0));
  if (font->name == nullptr) {
    // The slot number is still -1 here, so FreeFont releases the font without touching the slots.
    FreeFont(ctx, font);
    return nullptr;
  }
  std::memcpy(font->name, name, length + 1);
  font->slot = static_cast<int32_t>(empty - ctx.slots.begin());
  *empty = font;
  return font;
}

Font* LoadFont(FontContext& ctx, const char* name, int cellWidth, int cellHeight, uint32_t style) {
  auto* font = static_cast<Font*>(MemAlloc(sizeof(Font), kMemClear));
  if (font == nullptr) return nullptr;
  // The record is cleared to zero, and 0 is a valid slot, so a font outside the slots needs -1.
  font->slot = -1;
  font->style = static_cast<int32_t>(style);
  font->flags = style & ~kStylePassMask;
  if (ctx.ebm == nullptr || name == nullptr) return font;
  const std::string base = FontBase(ctx, name);

  {
    LoadedFile img(base + ".img");
    if (img.data != nullptr)
      font->sheet = ReadIlbmSheet(*ctx.ebm, img.bytes(), FontSheetFlags(ctx));
  }
  if (font->sheet != nullptr) {
    LoadGridMetrics(ctx, *font, base, cellWidth, cellHeight, style);
    return font;
  }

  // Reached when the .img file is missing or could not be decoded. Without usable .abc metrics the
  // font keeps this sheet but has no glyph tables.
  font->sheet = LoadBmpMask(*ctx.ebm, (base + ".bmp").c_str());
  if (font->sheet == nullptr) return font;
  LoadedFile abc(base + ".abc");
  if (abc.data == nullptr) return font;
  // The cell width starts from the request and grows to the widest glyph.
  font->cellWidth = static_cast<int16_t>(std::clamp(cellWidth, 0, int{INT16_MAX}));
  if (ReadAbcMetrics(*font, abc.bytes(), font->sheet->width, font->sheet->height)) {
    font->flags |= kStyleAbcMetrics | kStyleProportional;
    // The .abc records carry no bottom edge, so the height comes from the request.
    font->cellHeight = static_cast<int16_t>(std::clamp(cellHeight, 0, int{INT16_MAX}));
  } else {
    font->cellWidth = 0;  // refused: like a missing file
  }
  return font;
}

void FreeFont(FontContext& ctx, Font* font) {
  if (font == nullptr) return;
  MemFree(font->widths);
  MemFree(font->sourceX);
  MemFree(font->sourceY);
  MemFree(font->advance);
  MemFree(font->offset);
  if (ctx.ebm != nullptr) {
    if (font->sheet != nullptr) EbmFree(*ctx.ebm, font->sheet);
    if (font->shadowSheet != nullptr) EbmFree(*ctx.ebm, font->shadowSheet);
  }
  MemFree(font->name);
  // Comparing the pointer as well as the range keeps a font from clearing a slot that holds
  // another one.
  if (font->slot >= 0 && font->slot < kFontSlots && ctx.slots[font->slot] == font) {
    ctx.slots[font->slot] = nullptr;
  }
  MemFree(font);
}

void FreeAllFonts(FontContext& ctx) {
  // FreeFont empties the slot while the loop runs, which is harmless because the loop works on a
  // copy of the pointer.
  for (Font* font : ctx.slots) FreeFont(ctx, font);
}

Ebm* LoadBmpMask(EbmContext& ctx, const char* fileName) {
  if (fileName == nullptr) return nullptr;
  LoadedFile file(fileName);
  if (file.data == nullptr) return nullptr;
  // The rows are copied into the bitmap, so the file buffer can go when this returns.
  return ReadBmpMask(ctx, file.bytes());
}

// BMP, as far as a glyph sheet needs it (little-endian):
//   0  "BM"
//   10 uint32 offset of the pixel rows
//   18 int32 width, 22 int32 height (bottom row first), 28 uint16 bits per pixel = 1
//   rows of ((width + 31) / 32) * 4 bytes from the pixel offset
Ebm* ReadBmpMask(EbmContext& ctx, std::span<const uint8_t> bytes) {
  foundation::ByteReader r(bytes);
  if (r.u8() != 'B' || r.u8() != 'M') return nullptr;
  r.skip(8);
  uint32_t pixelOffset = r.le32("pixel offset");
  r.skip(4);
  auto width = static_cast<int32_t>(r.le32("width"));
  auto height = static_cast<int32_t>(r.le32("height"));
  r.skip(2);
  uint16_t bits = r.le16("bits per pixel");
  // One check covers all the reads above, since the reader remembers a failure. Files that store
  // the top row first have a negative height and are refused here.
  if (r.failed() || bits != 1 || width < 1 || height < 1 || width > INT16_MAX ||
      height > INT16_MAX) {
    return nullptr;
  }
  const uint64_t stride = (uint64_t(width) + 31) / 32 * 4;
  // The offset is tested first so that the subtraction cannot wrap below zero.
  if (pixelOffset > bytes.size() || stride * uint64_t(height) > bytes.size() - pixelOffset) {
    return nullptr;
  }
  Ebm* ebm = EbmNew(ctx, kEbmNoMask, width, height, 1);
  if (ebm == nullptr) return nullptr;
  // File rows are padded to 4 bytes and bitmap rows to 2. A width of 33 gives 8 and 6 bytes, and
  // the smaller count keeps the copy inside both rows.
  const size_t rowBytes = static_cast<size_t>(std::min<int64_t>(ebm->rowBytes, int64_t(stride)));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = bytes.data() + pixelOffset + stride * uint64_t(height - 1 - y);
    std::memcpy(ebm->pixels + int64_t{y} * ebm->pitch, src, rowBytes);
  }
  return ebm;
}

Ebm* ReadIlbmSheet(EbmContext& ctx, std::span<const uint8_t> bytes, uint32_t flags) {
  // Drops flags that would change the layout, depth or pixel storage, so the sheet comes out
  // planar with pixels in memory. Interleaving and palette ownership pass through.
  flags &= ~(kEbmChunky | kEbmDepthFlags | kEbmLight | kEbmDevice | kEbmExternalPixels);
  return DecodeIlbm(ctx, bytes, flags, {});
}

// ".abc" (little-endian):
//   20 uint16 first code point, 22 uint16 last code point
//   28 one 24-byte record per code point: float32 left, top, right edges as
//      fractions of the sheet; 16 int8 offset; 18 uint8 width; 20 int8 advance
bool ReadAbcMetrics(Font& font, std::span<const uint8_t> bytes, int sheetWidth, int sheetHeight) {
  foundation::ByteReader r(bytes);
  r.skip(20);
  uint32_t first = r.le16("first code point");
  uint32_t last = r.le16("last code point");
  r.skip(4);
  if (r.failed() || last < first) return false;
  // Here last is inclusive: codes 32 to 126 make 95 records, or 2280 bytes. The check below runs
  // before the allocations, so a count larger than the file can hold allocates nothing.
  const uint32_t count = last - first + 1;
  if (!r.countFits(count, 24, "ABC records")) return false;
  auto* widths = static_cast<uint8_t*>(MemAlloc(count, 0));
  auto* sourceX = static_cast<uint16_t*>(MemAlloc(count * sizeof(uint16_t), 0));
  auto* sourceY = static_cast<uint16_t*>(MemAlloc(count * sizeof(uint16_t), 0));
  auto* advance = static_cast<int8_t*>(MemAlloc(count, 0));
  auto* offset = static_cast<int8_t*>(MemAlloc(count, 0));
  if (!widths || !sourceX || !sourceY || !advance || !offset) {
    MemFree(widths);
    MemFree(sourceX);
    MemFree(sourceY);
    MemFree(advance);
    MemFree(offset);
    return false;
  }
  auto f32 = [&r]() {
    uint32_t bits = r.le32("edge");
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  };
  // Starts from the width the caller stored, so the cell can grow to fit the glyphs but does not
  // shrink. On a 256-pixel sheet, edges at 0.25 and 0.3125 give 64 and 80, a glyph 16 wide.
  int widest = font.cellWidth;
  for (uint32_t i = 0; i < count; ++i) {
    int left = EdgePosition(f32(), sheetWidth);
    int top = EdgePosition(f32(), sheetHeight);
    int right = EdgePosition(f32(), sheetWidth);
    r.skip(4);
    offset[i] = static_cast<int8_t>(r.u8());
    r.skip(1);
    widths[i] = r.u8();
    r.skip(1);
    advance[i] = static_cast<int8_t>(r.u8());
    r.skip(3);
    sourceX[i] = static_cast<uint16_t>(left);
    sourceY[i] = static_cast<uint16_t>(top);
    widest = std::max(widest, right - left);
  }
  // The old tables go only after all records are decoded, so each refusal above leaves the font
  // unchanged.
  MemFree(font.widths);
  MemFree(font.sourceX);
  MemFree(font.sourceY);
  MemFree(font.advance);
  MemFree(font.offset);
  font.widths = widths;
  font.sourceX = sourceX;
  font.sourceY = sourceY;
  font.advance = advance;
  font.offset = offset;
  font.widthsSize = static_cast<int32_t>(count);
  font.first = first;
  font.last = last;
  font.cellWidth = static_cast<int16_t>(std::min(widest, int{INT16_MAX}));
  return true;
}

}  // namespace gfx2d
