// The memory implementation of the glyph seam, for memory bitmaps and tests:
// the raster workers of the target's format, called as the drawing front
// end calls them (the text code clips glyphs to the target first).
#include "gfx2d/blit.h"
#include "gfx2d/raster.h"
#include "gfx2d/text.h"

namespace gfx2d {
namespace {

void MemoryGlyph(void*, Ebm* target, const Ebm* sheet, int sourceX, int sourceY, int width,
                 int height, int x, int y, uint32_t colour) {
  const GlyphFn glyph = WorkerFor(kGlyphWorkers, GetBlitType(nullptr, target));
  if (glyph == nullptr) return;
  RasterState rs;  // the glyph workers read nothing from it
  glyph(rs, *target, *sheet, sourceX, sourceY, width, height, x, y, colour);
}

void MemoryKeyed(void*, Ebm* target, const Ebm* sheet, int sourceX, int sourceY, int width,
                 int height, int x, int y, uint8_t key) {
  // Only a sheet of the target's own format: the other keyed copies convert
  // through colour tables that memory bitmaps need not have.
  const BlitType type = GetBlitType(sheet, target);
  if (type != GetBlitType(nullptr, target)) return;
  const KeyedCopyFn keyed = WorkerFor(kKeyedCopyWorkers, type);
  if (keyed == nullptr) return;
  RasterState rs;  // the same-format keyed copies read nothing from it
  keyed(rs, *target, *sheet, sourceX, sourceY, width, height, x, y, key);
}

const GlyphBlitter kMemoryBlitter = {MemoryGlyph, MemoryKeyed, nullptr};

}  // namespace

const GlyphBlitter& MemoryGlyphBlitter() { return kMemoryBlitter; }

}  // namespace gfx2d
