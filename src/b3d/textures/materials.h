#pragma once
// The material and texture registry: the program's 922 material records
// (material_table.cpp), one texture slot per record, the matching of a
// body's own materials to the nearest record, and the loading of texture
// pictures on demand in the variant that suits the current texture format.
//
// Records are permanent program data (reference count -1). A slot holds the
// record's texture bitmap (null until first asked for), its device material
// (made by InitTextureTable) and a use count. Textures are memory bitmaps
// when the bitmap context cannot make device bitmaps (the headless screen,
// tests); the flag word asked for is the same either way.
//
// The registry is one record per program, reached through
// TextureRegistryInstance(); every operation also has a form that takes it
// explicitly. Main thread only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace foundation {
struct GeneralConfig;
}  // namespace foundation
namespace gfx2d {
struct Ebm;
struct EbmContext;
}  // namespace gfx2d
namespace platform {
struct Material;
}  // namespace platform

namespace b3d {

inline constexpr int kMaterialCount = 922;
inline constexpr int kTextureCount = kMaterialCount;

// Material flags the registry reads.
inline constexpr uint32_t kMatTranslucentSet = 0x2;
inline constexpr uint32_t kMatTranslucent = 0x4;
inline constexpr uint32_t kMatLowResolution = 0x100;  // cleared on wide screens and scaled fonts
inline constexpr uint32_t kMatUncompressed = 0x8000;  // and, with 0x4, the DXT2 bundle
inline constexpr uint32_t kMatHighResolution = 0x10000;
inline constexpr uint32_t kMatPlain = 0x60000;         // uncompressed, no mip levels
inline constexpr uint32_t kMatFreeWhenUnused = 0x80000;
inline constexpr uint32_t kMatPlayerLogo = 0x400000;
// A face group of a material with any of these is drawn with blending.
inline constexpr uint32_t kMatBlended = 0x486;

struct MaterialRecord {
  uint8_t emissive[3];
  uint8_t specular[3];
  uint8_t ambient[3];
  uint8_t diffuse[3];
  int16_t texture;  // 0 untextured
  uint8_t opacity;
  int16_t refCount;  // negative: permanent
  uint32_t flags;
  int16_t pageWidth, pageHeight;  // a run-time page; 0: the texture is a picture
  int16_t secondTexture;          // record for a second stage; -n texture animation n
  int16_t power;                  // 0: from the specular colour
  int16_t parameter;
  int16_t selfIllumination;  // percent of the diffuse colour; 0: the emissive colour
  int16_t subMaterial1[2];   // environment map: record and parameter
  int16_t subMaterial2[2];   // bump map: record and parameter
};

// The program's records, as they are before start-up changes them.
const std::array<MaterialRecord, kMaterialCount>& DefaultMaterialRecords();

// A body's own material: 24 values, kept as the file gives them.
inline constexpr int kBodyMaterialValues = 24;
enum BodyMaterialValue : int {
  kBmNumber = 0,
  kBmTexture = 1,  // in a body material table: the record to use; -n animation n
  kBmAmbient = 2,
  kBmDiffuse = 5,
  kBmSpecular = 8,
  kBmRegistry = 11,  // the record found; -1 none
  kBmTransparency = 12,
  kBmSelfIllumination = 13,
  kBmPower = 14,
  kBmParameter = 15,
  kBmFlags = 16,
  kBmFurther = 17,
  kBmSub1 = 18,
  kBmSub1Parameter = 19,
  kBmSub2 = 20,
  kBmSub2Parameter = 21,
  kBmSecondTexture = 22,
  kBmVersion5 = 23,
};
struct BodyMaterial {
  int16_t v[kBodyMaterialValues];
};

struct TextureEntry {
  gfx2d::Ebm* ebm = nullptr;                // null until loaded
  platform::Material* material = nullptr;  // counted block; null until InitTextureTable
  int32_t uses = 0;
  // The picture that could not be had the last time, so that a missing
  // file is looked for once, not at every bind of its texture.
  std::string missing;
};

// A texture format of the display: kind 1 a 256-colour palette, 2 a
// 16-colour palette, 4 true colour; 0 none.
struct TextureFormat {
  int32_t kind = 0;
  int32_t depth = 0;
};

// What the registry is built on. A registry without a bitmap context has no
// display device: it loads nothing and InitTextureTable answers 0.
struct RegistryHost {
  const foundation::GeneralConfig* config = nullptr;  // options, font scale, patterns
  gfx2d::EbmContext* ebm = nullptr;
  bool hardwareDevice = false;  // adds the device's texture-memory bit to requests
  // Textures of opaque and of translucent records. The second is used for
  // records below full opacity unless the display has no separate format
  // for them (VideoD3DFlags bit 0x1000000).
  TextureFormat opaque{4, 32};
  TextureFormat translucent{4, 32};
  // Loads a picture by its name within the file layer (EbmLoadImage when
  // null). `flags` is the request as computed; a loader must not keep it.
  gfx2d::Ebm* (*loadImage)(void* user, gfx2d::EbmContext& ctx, uint32_t flags,
                           std::string_view name) = nullptr;
  // The player's logo picture name, "" or null when none.
  const char* (*logoName)(void* user) = nullptr;
  void* user = nullptr;
};

struct TextureRegistry {
  std::array<MaterialRecord, kMaterialCount> records;
  std::array<TextureEntry, kMaterialCount> slots;
  int32_t count = kMaterialCount;
  gfx2d::Ebm* fallbackPalette[2] = {nullptr, nullptr};  // opaque, translucent
  RegistryHost host;
};

// The program's registry (records as DefaultMaterialRecords, no host until
// SetRegistryHost).
TextureRegistry& TextureRegistryInstance();
void SetRegistryHost(const RegistryHost& host);

// The table of slots, and the number of records in use (always 922).
std::array<TextureEntry, kTextureCount>& TextureTable();
int32_t& MaterialRecordCount();

// Start-up and after every display reset: 0 without a display device;
// clears kMatLowResolution on screens wider than 640 or with font scale
// above 1; makes every record's device material; then, with the developer
// option "-generaterdf", writes the texture bundle descriptions into the
// working directory. 0 when a device material cannot be made, else 1.
int InitTextureTable(TextureRegistry& reg);
int InitTextureTable(int flag);
// Frees every slot's bitmap and device material and both fallback palette
// bitmaps (with a display device), then resets records with a positive
// reference count.
void FreeTextureTable(TextureRegistry& reg);
// Zeroes every slot (no release).
void ClearTextureTable(TextureRegistry& reg);

// The device material of a record, as InitTextureTable fills it.
void SetMaterialFromTable(const MaterialRecord& record, platform::Material& out);

// The distance of two colours (0-255 components) in hue, saturation and
// value.
int32_t ColourDistance(const uint8_t a[3], const uint8_t b[3]);
// The score of record `index` for `material` (opacity from its
// transparency), as FindOrAddMaterial compares them.
double MaterialScore(const TextureRegistry& reg, const BodyMaterial& material, int index);
// The nearest record (lowest index on equal scores), stored in
// v[kBmRegistry]; sets kMatTranslucent in v[kBmFlags] below full opacity.
int32_t FindOrAddMaterial(TextureRegistry& reg, BodyMaterial& material);
// Releases a record's sub-materials and counts a non-permanent record down,
// clearing it at zero. Permanent records and indices outside the table are
// untouched.
void ReleaseMaterial(TextureRegistry& reg, int32_t index);
int32_t FindMaterialByTexture(const TextureRegistry& reg, int32_t texture);

// The bitmap flags and picture name LoadTexture asks for record `index`
// and texture number `texture`; false when the record's format kind gives
// no name (the name of a run-time page is empty).
struct TextureRequest {
  uint32_t flags = 0;
  std::string name;
  TextureFormat format;
  int32_t width = 0, height = 0;  // run-time pages
};
bool DescribeTextureLoad(const TextureRegistry& reg, int32_t index, int32_t texture,
                         TextureRequest& out);
// Loads or makes the slot's bitmap; 1 on success or when loaded, 0 when
// textures are off, there is no display, the index is outside the table or
// the picture cannot be had (asked for again only under another name, or
// after the table is freed or cleared).
int LoadTexture(TextureRegistry& reg, int32_t index, int32_t texture);
// The slot's bitmap, loading it first; null when it cannot be had.
gfx2d::Ebm* GetTexture(TextureRegistry& reg, int32_t index);
gfx2d::Ebm* GetTexture(int32_t index);
gfx2d::Ebm* AddTextureUse(TextureRegistry& reg, int32_t index);
// At zero uses the bitmap of a textured kMatFreeWhenUnused record goes.
void ReleaseTextureUse(TextureRegistry& reg, int32_t index);

// The file names "-generaterdf" writes, and the writer itself (1 when both
// main files could be opened).
inline constexpr const char* kBundleDescriptionFile = "tex.rdf";
inline constexpr const char* kBundleBatchFile = "makexpr.bat";
int GenerateTextureBundles(const TextureRegistry& reg);

// Test hook: records back to their defaults, slots empty, no host.
void ResetTextureRegistryForTests();

}  // namespace b3d
