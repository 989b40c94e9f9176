/*
 * Pairs material records with texture slots under one shared index: a slot holds a platform
 * material, a bitmap loaded on first request and a use count. The host must be set before
 * InitTextureTable, which turns the records into platform materials. GetTexture and AddTextureUse
 * then go through LoadTexture, which asks DescribeTextureLoad what to make or load and keeps the
 * result in the slot. ReleaseTextureUse and FreeTextureTable give bitmaps back. Beside that, body
 * materials are matched to their nearest record, and the same records can be written out as
 * texture bundler scripts.
 */
#include "b3d/textures/materials.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/config.h"
#include "foundation/file.h"
#include "foundation/memory.h"
#include "gfx2d/ebm.h"
#include "gfx2d/hsv.h"
#include "gfx2d/palette.h"
#include "gfx2d/picture.h"
#include "platform/display_3d.h"

namespace b3d {
namespace {

using foundation::MemAlloc;
using foundation::MemFree;

// VideoD3DFlags bits the registry reads.
constexpr uint32_t kD3DTextures = 0x100;
// While this bit is set, Translucent answers false whatever the opacity, so textures share the
// host's opaque format and one fallback palette.
constexpr uint32_t kD3DOneTextureFormat = 0x1000000;
constexpr uint32_t kD3DMipLevels = 0x2000000;

// Request flags of a texture: texture, device, chunky, no mask, plus the
// display's compression; the device's texture memory on hardware.
constexpr uint32_t kTexturePlain = 0x402C;
constexpr uint32_t kTextureCompressed = 0x4000402C;
constexpr uint32_t kTextureHardware = 0x4000000;

constexpr int kLogoNameMax = 99;
// Sub-materials name further records; data could name a record's own
// chain back to it, so the walk stops after a few links.
constexpr int kSubMaterialDepth = 4;

// Built on the first call, with a writable copy of the default records. Flags and records may
// change here while the default table stays intact, which is what the test reset relies on.
TextureRegistry& Program() {
  static TextureRegistry reg = [] {
    TextureRegistry r;
    r.records = DefaultMaterialRecords();
    return r;
  }();
  return reg;
}

bool Valid(int32_t index) { return index >= 0 && index < kMaterialCount; }

// Without a configuration the answer is 0, so the texture bit reads as off and LoadTexture refuses
// to load.
uint32_t D3DFlags(const TextureRegistry& reg) {
  return reg.host.config != nullptr ? reg.host.config->videoD3DFlags : 0;
}

// The callers test for a scale above 1, so the 0 given without a configuration means no scaling.
int32_t FontScale(const TextureRegistry& reg) {
  return reg.host.config != nullptr ? reg.host.config->fontScale : 0;
}

// The run flags choose between the packed and the loose pattern; a missing configuration,
// description or pattern falls back to the default.
const char* TexturePattern(const TextureRegistry& reg) {
  const foundation::GeneralConfig* config = reg.host.config;
  const foundation::ProgramDescription* d = config != nullptr ? config->description : nullptr;
  const char* pattern = nullptr;
  if (d != nullptr) {
    pattern = (config->runFlags & foundation::kRunPackedResources) != 0 ? d->packedTexturePattern
                                                                        : d->texturePattern;
  }
  return pattern != nullptr ? pattern : "tex\\%s";
}

// Replaces "%s" only; other percent signs are copied as they stand, so a pattern from the
// configuration never reaches printf. The inserted value is not scanned again. The look at p[1]
// reads the terminator at worst.
std::string Format(const char* pattern, const std::string& value) {
  std::string out;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += value;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Bitmaps the context cannot put on a device are made in memory: the bits
// that only a device texture understands are dropped.
uint32_t UsableFlags(const gfx2d::EbmContext& ctx, uint32_t flags) {
  if (ctx.device != nullptr && ctx.device->createSurface != nullptr) return flags;
  return flags & ~(gfx2d::kEbmDevice | gfx2d::kEbmCompressed | gfx2d::kEbmMipmapped |
                   gfx2d::kEbmAlphaFormat);
}

// Used when the host gives no loader. It filters the flags itself, while a loader from the host
// receives the request's flags unfiltered.
gfx2d::Ebm* DefaultLoadImage(void*, gfx2d::EbmContext& ctx, uint32_t flags,
                             std::string_view name) {
  return gfx2d::EbmLoadImage(ctx, UsableFlags(ctx, flags), name);
}

// Goes by the opacity, not by the record's translucent flag. Both the texture format and the
// fallback palette are chosen with this test, so the two stay in step.
bool Translucent(const TextureRegistry& reg, const MaterialRecord& m) {
  return m.opacity < 255 && (D3DFlags(reg) & kD3DOneTextureFormat) == 0;
}

// Bits per pixel for a format kind; 0 marks a kind that cannot be used, and DescribeTextureLoad
// then refuses the request.
int32_t FormatDepth(const TextureFormat& f) {
  switch (f.kind) {
    case 1:
      return 8;
    case 2:
      return 4;
    case 4:
      return f.depth;
    default:
      return 0;
  }
}

gfx2d::Ebm* ScreenBitmap(const gfx2d::EbmContext& ctx) {
  return ctx.screen != nullptr ? ctx.screen->videoEbm : nullptr;
}

// The palette-only bitmap whose palette and colour table the true-colour
// textures of one kind share; made on first use from the screen's palette.
gfx2d::Ebm* FallbackPalette(TextureRegistry& reg, bool translucent, int32_t depth) {
  // A reference into the registry, so the assignment at the end is the caching. Once the slot is
  // filled, depth no longer matters.
  gfx2d::Ebm*& slot = reg.fallbackPalette[translucent ? 1 : 0];
  if (slot != nullptr) return slot;
  gfx2d::EbmContext& ctx = *reg.host.ebm;
  // The 16-bit limit here must match the one that picks the conversion below, or the bitmap would
  // carry one kind of table and be converted to another.
  const uint32_t table = depth > 16 ? gfx2d::kEbmColourTable24 : gfx2d::kEbmColourTable16;
  gfx2d::Ebm* e =
      gfx2d::EbmNew(ctx, gfx2d::kEbmChunky | gfx2d::kEbmNoMask | gfx2d::kEbmOwnsPalette | table,
                    1, 1, 8);
  if (e == nullptr) return nullptr;
  // The copy comes before the conversion, so that the colour table is made from the screen's
  // colours.
  if (gfx2d::Ebm* screen = ScreenBitmap(ctx)) gfx2d::CopyEbmPalette(ctx, e, screen, 0, 0, 256);
  if (depth > 16) {
    gfx2d::PaletteTo24Bit(ctx, e);
  } else {
    gfx2d::PaletteTo16Bit(ctx, e);
  }
  // Stored only on success: after a failed allocation the slot is still null and the next texture
  // tries again.
  slot = e;
  return e;
}

void FreeBitmap(TextureRegistry& reg, gfx2d::Ebm*& e) {
  if (e == nullptr) return;
  if (reg.host.ebm != nullptr) gfx2d::EbmFree(*reg.host.ebm, e);
  e = nullptr;
}

float Unit(uint8_t c) { return static_cast<float>(c) / 255.0f; }

// The sub-materials go first, because clearing the record would wipe the links to them. Depth
// starts at 0, so one chain reaches at most five records.
void ReleaseMaterialAt(TextureRegistry& reg, int32_t index, int depth) {
  if (!Valid(index) || depth > kSubMaterialDepth) return;
  MaterialRecord& m = reg.records[static_cast<size_t>(index)];
  if (m.subMaterial1[0] > 0) ReleaseMaterialAt(reg, m.subMaterial1[0], depth + 1);
  if (m.subMaterial2[0] > 0) ReleaseMaterialAt(reg, m.subMaterial2[0], depth + 1);
  // Table records carry a count of -1 and pass through untouched; only a positive count is
  // lowered, and the record is wiped when it reaches 0.
  if (m.refCount > 0 && --m.refCount == 0) m = MaterialRecord{};
}

}  // namespace

TextureRegistry& TextureRegistryInstance() { return Program(); }
void SetRegistryHost(const RegistryHost& host) { Program().host = host; }

std::array<TextureEntry, kTextureCount>& TextureTable() { return Program().slots; }
int32_t& MaterialRecordCount() { return Program().count; }

void SetMaterialFromTable(const MaterialRecord& m, platform::Material& out) {
  const float alpha = Unit(m.opacity);
  out.diffuse = {Unit(m.diffuse[0]), Unit(m.diffuse[1]), Unit(m.diffuse[2]), alpha};
  out.ambient = {Unit(m.ambient[0]), Unit(m.ambient[1]), Unit(m.ambient[2]), alpha};
  out.specular = {Unit(m.specular[0]), Unit(m.specular[1]), Unit(m.specular[2]), alpha};
  out.emissive = {Unit(m.emissive[0]), Unit(m.emissive[1]), Unit(m.emissive[2]), 1.0f};
  // Power 0 means derive it from the specular colour. Grey 76 gives a sum of 228, and 228 * 100 /
  // 768 = 29.6875; white gives about 99.6.
  if (m.power != 0) {
    out.power = m.power;
  } else {
    const int sum = m.specular[0] + m.specular[1] + m.specular[2];
    out.power = static_cast<float>(sum) * 100.0f / 768.0f;
  }
  // A percentage of the diffuse colour that replaces the emissive colour set above, so it has to
  // come after it. Record 911 has 100 percent and diffuse 255, 255, 128, which gives 0.996, 0.996,
  // 0.5.
  if (m.selfIllumination != 0) {
    const float p = static_cast<float>(m.selfIllumination) / 100.0f;
    out.emissive.r = static_cast<float>(m.diffuse[0]) / 256.0f * p;
    out.emissive.g = static_cast<float>(m.diffuse[1]) / 256.0f * p;
    out.emissive.b = static_cast<float>(m.diffuse[2]) / 256.0f * p;
  }
}

// Returns 0 without a bitmap context or when memory runs out. Calling it again is allowed:
// materials already made are kept and filled afresh from the records.
int InitTextureTable(TextureRegistry& reg) {
  if (reg.host.ebm == nullptr) return 0;
  const foundation::GeneralConfig* config = reg.host.config;
  const bool wide = config != nullptr && config->videoWidth > 640;
  if (wide || FontScale(reg) > 1) {
    // This changes the registry's own records, so the flag stays off for later calls even if the
    // screen gets smaller, until the records are restored.
    for (MaterialRecord& m : reg.records) m.flags &= ~kMatLowResolution;
  }
  for (int i = 0; i < kMaterialCount; ++i) {
    TextureEntry& slot = reg.slots[static_cast<size_t>(i)];
    if (slot.material == nullptr) {
      void* block = MemAlloc(sizeof(platform::Material), foundation::kMemClear);
      if (block == nullptr) return 0;
      // MemAlloc gives raw memory, so the object is constructed in place. FreeTextureTable hands
      // the block to MemFree without running a destructor, so the type must not come to need one.
      slot.material = new (block) platform::Material{};
    }
    SetMaterialFromTable(reg.records[static_cast<size_t>(i)], *slot.material);
  }
  // The result is ignored: failing to write the scripts does not fail the start-up.
  if (config != nullptr && (config->developerFlags & foundation::kDevGenerateRdf) != 0) {
    GenerateTextureBundles(reg);
  }
  return 1;
}

int InitTextureTable(int) { return InitTextureTable(Program()); }

// Needs the context the bitmaps were made with, so call it before the host is replaced or cleared.
void FreeTextureTable(TextureRegistry& reg) {
  if (reg.host.ebm != nullptr) {
    for (TextureEntry& slot : reg.slots) {
      FreeBitmap(reg, slot.ebm);
      MemFree(slot.material);
      slot.material = nullptr;
      slot.uses = 0;
      slot.missing.clear();
    }
    // The shared palettes go after the slots, whose textures may still refer to them.
    FreeBitmap(reg, reg.fallbackPalette[0]);
    FreeBitmap(reg, reg.fallbackPalette[1]);
  }
  for (MaterialRecord& m : reg.records) {
    // Only records with a positive count are wiped; table records, at -1, survive and can be used
    // to initialise the slots again.
    if (m.refCount > 0) m = MaterialRecord{};
  }
  reg.count = kMaterialCount;
}

// Overwrites the slots without freeing anything, so it is meant for slots that own nothing, such
// as after FreeTextureTable.
void ClearTextureTable(TextureRegistry& reg) {
  reg.slots.fill(TextureEntry{});
  reg.count = kMaterialCount;
}

// The factor 257 spreads 8 bits over 16, so that 255 becomes 65535. Hue differences are scaled
// down by 180 and brightness counts double. The sums are 64-bit, so the differences cannot
// overflow on the way.
int32_t ColourDistance(const uint8_t a[3], const uint8_t b[3]) {
  const gfx2d::FixHsv x = gfx2d::FixRgbToHsv(a[0] * 257, a[1] * 257, a[2] * 257);
  const gfx2d::FixHsv y = gfx2d::FixRgbToHsv(b[0] * 257, b[1] * 257, b[2] * 257);
  const int64_t hue = std::llabs(static_cast<long long>(x.hue) - y.hue) / 180;
  const int64_t saturation = std::llabs(static_cast<long long>(x.saturation) - y.saturation);
  const int64_t value = std::llabs(static_cast<long long>(x.value) - y.value);
  return static_cast<int32_t>(hue + saturation + 2 * value);
}

namespace {

// Turns percent of transparency into opacity, rounding down: 0 gives 255, 50 gives 127, 100 gives
// 0.
int32_t BodyOpacity(const BodyMaterial& material) {
  return (100 - material.v[kBmTransparency]) * 255 / 100;
}

void Colour(const BodyMaterial& material, int first, uint8_t out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(material.v[first + i]);
}

}  // namespace

// Lower is better. A different texture number rules the record out with a score far above what
// colours and opacity can add up to. The index is not checked here.
double MaterialScore(const TextureRegistry& reg, const BodyMaterial& material, int index) {
  const MaterialRecord& m = reg.records[static_cast<size_t>(index)];
  if (m.texture != material.v[kBmTexture]) return 2147483647.0;
  uint8_t specular[3], diffuse[3], ambient[3];
  Colour(material, kBmSpecular, specular);
  Colour(material, kBmDiffuse, diffuse);
  Colour(material, kBmAmbient, ambient);
  // Diffuse weighs three times and ambient twice as much as specular.
  const double colours = static_cast<double>(ColourDistance(specular, m.specular)) +
                         3.0 * ColourDistance(diffuse, m.diffuse) +
                         2.0 * ColourDistance(ambient, m.ambient);
  const int32_t opacity = BodyOpacity(material);
  // The opacity term runs from 0 to 5. At 50 percent transparency (127), a record of opacity 128
  // costs about 0.02 and an opaque one about 2.51, so opacity easily outweighs small colour
  // differences.
  return colours * 0.0000030517578125 + 5.0 * std::abs(int32_t(m.opacity) - opacity) / 255.0;
}

// Chooses among the existing records and writes two things back into the caller's material: the
// translucent flag and the chosen index. Equal scores keep the lowest index. If no record has the
// texture number, all scores tie and the result is 0.
int32_t FindOrAddMaterial(TextureRegistry& reg, BodyMaterial& material) {
  if (BodyOpacity(material) < 255) material.v[kBmFlags] |= static_cast<int16_t>(kMatTranslucent);
  int32_t best = 0;
  double bestScore = MaterialScore(reg, material, 0);
  for (int i = 1; i < kMaterialCount; ++i) {
    const double score = MaterialScore(reg, material, i);
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  }
  material.v[kBmRegistry] = static_cast<int16_t>(best);
  return best;
}

void ReleaseMaterial(TextureRegistry& reg, int32_t index) { ReleaseMaterialAt(reg, index, 0); }

// The lowest matching index wins. A result of 0 can mean record 0 or no match, so callers cannot
// tell the two apart.
int32_t FindMaterialByTexture(const TextureRegistry& reg, int32_t texture) {
  for (int i = 0; i < kMaterialCount; ++i) {
    if (reg.records[static_cast<size_t>(i)].texture == texture) return i;
  }
  return 0;
}

// Works out a load without doing it. A request with an empty name is a page to create at the given
// size; one with a name is an image to load. False means there is nothing to load.
bool DescribeTextureLoad(const TextureRegistry& reg, int32_t index, int32_t texture,
                         TextureRequest& out) {
  if (!Valid(index)) return false;
  const MaterialRecord& m = reg.records[static_cast<size_t>(index)];
  const uint32_t d3d = D3DFlags(reg);
  uint32_t flags;
  if ((m.flags & kMatPlain) != 0) {
    flags = kTexturePlain;
  } else {
    flags = kTextureCompressed;
    if ((d3d & kD3DMipLevels) != 0) flags |= gfx2d::kEbmMipmapped;
  }
  if ((m.flags & kMatUncompressed) != 0) flags &= ~gfx2d::kEbmCompressed;
  if (reg.host.ebm != nullptr && reg.host.ebm->screen != nullptr && reg.host.hardwareDevice)
    flags |= kTextureHardware;

  out = TextureRequest{};
  out.format = Translucent(reg, m) ? reg.host.translucent : reg.host.opaque;
  const int32_t depth = FormatDepth(out.format);
  const bool scaled = FontScale(reg) > 1 && (m.flags & kMatHighResolution) != 0;
  if (m.pageWidth != 0 && m.pageHeight != 0) {
    // A page is created rather than read from an image, so its depth must be known from the
    // format.
    if (depth == 0) return false;
    // At font scale 2, a page of 160 by 120 with the high-resolution flag becomes 320 by 240.
    const int32_t scale = scaled ? FontScale(reg) : 1;
    out.width = m.pageWidth * scale;
    out.height = m.pageHeight * scale;
    // Drawing reaches the top level only: lower levels would keep their
    // first, empty picture, which shows wherever the page is seen small.
    out.flags = flags & ~gfx2d::kEbmMipmapped;
    return true;
  }
  // Changes the local copy only: texture 800 is requested as 1800, and the record keeps 800.
  if (scaled) texture += 1000;
  char number[16];
  std::snprintf(number, sizeof number, "%d", texture);
  switch (out.format.kind) {
    case 1:
      out.name = Format(TexturePattern(reg), std::string("h256/") + number);
      break;
    case 2:
      out.name = Format(TexturePattern(reg), std::string("h16/") + number);
      break;
    case 4:
      if (depth <= 16) {
        flags |= 0x100100;
      } else if (depth <= 24) {
        flags |= 0x80200;
      } else {
        flags |= 0x82000;
      }
      // The logo's name comes from the host and bypasses the path pattern. Without a hook or a
      // name the request fails and the slot stays empty. Names longer than the limit are cut.
      if ((m.flags & kMatPlayerLogo) != 0) {
        const char* logo = reg.host.logoName != nullptr ? reg.host.logoName(reg.host.user) : nullptr;
        if (logo == nullptr || logo[0] == '\0') return false;
        out.name.assign(logo, strnlen(logo, kLogoNameMax));
      } else {
        // With the default pattern, texture 22 becomes "tex\true\22".
        out.name = Format(TexturePattern(reg), std::string("true\\") + number);
      }
      break;
    default:
      return false;
  }
  out.flags = flags;
  return true;
}

// Returns 1 when the slot holds a bitmap afterwards, 0 otherwise.
int LoadTexture(TextureRegistry& reg, int32_t index, int32_t texture) {
  if ((D3DFlags(reg) & kD3DTextures) == 0) return 0;
  if (reg.host.ebm == nullptr || !Valid(index)) return 0;
  TextureEntry& slot = reg.slots[static_cast<size_t>(index)];
  // A loaded slot is kept as it is, even if a different texture number is passed; it must be freed
  // before another picture can take its place.
  if (slot.ebm != nullptr) return 1;
  TextureRequest request;
  if (!DescribeTextureLoad(reg, index, texture, request)) return 0;
  gfx2d::EbmContext& ctx = *reg.host.ebm;
  const int32_t depth = FormatDepth(request.format);
  gfx2d::Ebm* e;
  if (request.name.empty()) {
    e = gfx2d::EbmNew(ctx, UsableFlags(ctx, request.flags), request.width, request.height, depth);
    if (e == nullptr) return 0;
    if (gfx2d::Ebm* screen = ScreenBitmap(ctx)) gfx2d::CopyEbmPalette(ctx, e, screen, 0, 0, 256);
  } else {
    // The name that failed last is remembered, so repeated GetTexture calls do not go back to the
    // loader for it. A different name, say after the font scale or the logo changed, is tried
    // again.
    if (request.name == slot.missing) return 0;
    auto load = reg.host.loadImage != nullptr ? reg.host.loadImage : DefaultLoadImage;
    e = load(reg.host.user, ctx, request.flags, request.name);
    if (e == nullptr) {
      slot.missing = std::move(request.name);
      return 0;
    }
    slot.missing.clear();
  }
  if (request.format.kind == 4) {
    const MaterialRecord& m = reg.records[static_cast<size_t>(index)];
    // If no donor can be made, the texture keeps the palette it has and still counts as loaded.
    if (gfx2d::Ebm* donor = FallbackPalette(reg, Translucent(reg, m), depth))
      gfx2d::ShareEbmPalette(ctx, e, donor);
  }
  slot.ebm = e;
  return 1;
}

// Loads on first request without counting a use. The registry keeps ownership: the pointer holds
// only until the slot is freed, and callers must not free it.
gfx2d::Ebm* GetTexture(TextureRegistry& reg, int32_t index) {
  if (!Valid(index)) return nullptr;
  TextureEntry& slot = reg.slots[static_cast<size_t>(index)];
  if (slot.ebm == nullptr) LoadTexture(reg, index, reg.records[static_cast<size_t>(index)].texture);
  return slot.ebm;
}

gfx2d::Ebm* GetTexture(int32_t index) { return GetTexture(Program(), index); }

gfx2d::Ebm* AddTextureUse(TextureRegistry& reg, int32_t index) {
  if (!Valid(index)) return nullptr;
  // Counted before the texture is looked at, so the use stands even when null is returned. Callers
  // must pair each call that has a valid index with ReleaseTextureUse, whatever came back.
  ++reg.slots[static_cast<size_t>(index)].uses;
  if (reg.records[static_cast<size_t>(index)].texture == 0) return nullptr;
  return GetTexture(reg, index);
}

void ReleaseTextureUse(TextureRegistry& reg, int32_t index) {
  if (!Valid(index)) return;
  TextureEntry& slot = reg.slots[static_cast<size_t>(index)];
  // Never below zero: a release without its use would otherwise free a
  // texture that a later user still counts on.
  if (slot.uses <= 0) return;
  if (--slot.uses != 0) return;
  const MaterialRecord& m = reg.records[static_cast<size_t>(index)];
  // Other bitmaps stay cached at zero uses until the table is freed. A freed one is loaded again
  // by the next GetTexture.
  if (m.texture != 0 && (m.flags & kMatFreeWhenUnused) != 0) FreeBitmap(reg, slot.ebm);
}

namespace {

// The plain flag is tested first and wins over the other two. In Direct3D "Levels 1" means no
// smaller mip levels and "Levels 0" the full chain.
const char* BundleFormat(uint32_t flags) {
  if ((flags & kMatPlain) != 0) {
    return (flags & kMatTranslucent) != 0 ? "D3DFMT_LIN_A8R8G8B8 Levels 1"
                                          : "D3DFMT_LIN_X8R8G8B8 Levels 1";
  }
  if ((flags & kMatUncompressed) != 0 && (flags & kMatTranslucent) != 0)
    return "D3DFMT_DXT2 Levels 0";
  return "D3DFMT_DXT1 Levels 0";
}

void Put(foundation::FileHandle* f, const std::string& text) {
  foundation::FileWrite(f, text.data(), 1, text.size());
}

// Cuts the text at 255 characters, so it serves short names and headers; the texture lines, which
// hold a whole path, are joined as strings instead. Patterns may use up to three integers.
std::string Printf(const char* pattern, int a, int b = 0, int c = 0) {
  char line[256];
  std::snprintf(line, sizeof line, pattern, a, b, c);
  return line;
}

std::string BundlerLine(const std::string& description) { return "bundler " + description + "\n"; }

}  // namespace

int GenerateTextureBundles(const TextureRegistry& reg) {
  foundation::FileHandle* rdf = foundation::FileOpen(kBundleDescriptionFile, "w");
  foundation::FileHandle* bat = foundation::FileOpen(kBundleBatchFile, "w");
  if (rdf == nullptr || bat == nullptr) {
    foundation::FileClose(rdf);
    foundation::FileClose(bat);
    return 0;
  }
  Put(bat, "REM *** This file autogenerated by Q7 Debug Version with option -generaterdf\n");
  for (const char* d : {"load640.rdf", "border.rdf", "LoadScrDefault.rdf", "LoadScrOverlay.rdf"})
    Put(bat, BundlerLine(d));
  Put(rdf, "out_header tex.h\nout_packedresource tex.xpr\nout_error tex.err\n");
  for (int i = 0; i < kMaterialCount; ++i) {
    const MaterialRecord& m = reg.records[static_cast<size_t>(i)];
    // Untextured records and run-time pages have no source picture to bundle.
    if (m.texture == 0 || m.pageWidth != 0 || m.pageHeight != 0) continue;
    foundation::FileHandle* out = rdf;
    // Textures freed when unused get a bundle of their own, apart from the shared one. Index 600
    // would give 600.rdf, naming tex600.h, 600.xpr and 600.err. If its file cannot be opened, only
    // this record is skipped.
    if ((m.flags & kMatFreeWhenUnused) != 0) {
      const std::string own = Printf("%d.rdf", i);
      out = foundation::FileOpen(own, "w");
      if (out == nullptr) continue;
      Put(out, Printf("out_header tex%d.h\nout_packedresource %d.xpr\nout_error %d.err\n", i, i, i));
      Put(bat, BundlerLine(own));
    }
    std::string source = Format(TexturePattern(reg), Printf("true\\%d.jpg", m.texture));
    // A missing or empty .jpg switches the source to .tga. The last four characters are taken to
    // be the extension, so the path pattern has to end with its "%s".
    if (foundation::FileSize(source) < 1) source.replace(source.size() - 4, 4, ".tga");
    Put(out, "Texture tex" + std::to_string(m.texture) + " { Source " + source + " Format " +
                 BundleFormat(m.flags) + " }\n");
    // The shared description stays open for the records still to come.
    if (out != rdf) foundation::FileClose(out);
  }
  Put(bat, BundlerLine(kBundleDescriptionFile));
  foundation::FileClose(rdf);
  foundation::FileClose(bat);
  return 1;
}

// Frees first, while the host still has its bitmap context, and clears the host last. The records
// are copied anew because freeing may have wiped some and InitTextureTable may have changed their
// flags.
void ResetTextureRegistryForTests() {
  TextureRegistry& reg = Program();
  FreeTextureTable(reg);
  reg.slots.fill(TextureEntry{});
  reg.records = DefaultMaterialRecords();
  reg.count = kMaterialCount;
  reg.host = RegistryHost{};
}

}  // namespace b3d
