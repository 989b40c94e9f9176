// The fixed pipeline on a real OpenGL context (Mesa's software renderer
// through SDL's offscreen driver), each picture against the values the
// original device's formulas give, computed here on the CPU, and against
// its golden PNG. The tests skip, saying why, where no context can be made.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/device_3d.h"
#include "platform/display_gl.h"
#include "platform/display_memory.h"
#include "platform/gl_test_support.h"
#include "platform/golden_image.h"

namespace platform {
namespace {

// Most tests here split the target into 16 tiles, draw one case into each through Tile and Cover,
// and read the picture back once at the end. A case's index is also its tile number, so a test has
// room for at most 16 cases.
constexpr int kSize = 64;  // the target; 16 tiles of 16 x 16

// These vertex structs go to drawPrimitiveUP as raw memory with sizeof as the stride, so field
// order and size must match the fvf constant named beside each. A field added or moved here
// without changing the constant shifts everything after it.
struct TlVertex {  // XYZRHW | DIFFUSE
  float x, y, z, rhw;
  uint32_t colour;
};
struct TexturedTl {  // XYZRHW | DIFFUSE | TEX1
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};
struct ColourVertex {  // XYZ | DIFFUSE | SPECULAR | TEX1
  float x, y, z;
  uint32_t diffuse, specular;
  float u, v;
};
struct NormalColourVertex {  // XYZ | NORMAL | DIFFUSE
  float x, y, z, nx, ny, nz;
  uint32_t diffuse;
};
constexpr uint32_t kFvfTl = fvf::kXyzRhw | fvf::kDiffuse;
constexpr uint32_t kFvfTexturedTl = fvf::kXyzRhw | fvf::kDiffuse | fvf::kTex1;
constexpr uint32_t kFvfColour = fvf::kXyz | fvf::kDiffuse | fvf::kSpecular | fvf::kTex1;
constexpr uint32_t kFvfNormalColour = fvf::kXyz | fvf::kNormal | fvf::kDiffuse;

// Shift 24 takes alpha, 16 red, 8 green and 0 blue. The result is a signed int, so two channels
// can be subtracted without wrapping below zero.
int Channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// Channels within 2 of each other (alpha included).
testing::AssertionResult Near(uint32_t got, uint32_t want) {
  // Each byte is compared on its own, so a carry between channels cannot hide or fake a
  // difference: 0x80 against 0x82 passes, 0x83 fails. The message prints both whole words, not
  // just the channel that was off.
  for (int shift = 0; shift < 32; shift += 8) {
    if (std::abs(Channel(got, shift) - Channel(want, shift)) > 2) {
      char text[64];
      std::snprintf(text, sizeof text, "0x%08X, expected 0x%08X", got, want);
      return testing::AssertionFailure() << text;
    }
  }
  return testing::AssertionSuccess();
}

// Arguments come in the order r, g, b, a, but the word is laid out as A8R8G8B8. Values are clamped
// before rounding, so callers may pass sums and products above 1 and get the saturated colour:
// 1.44 gives 255, and 0.5 gives 128.
uint32_t Pack(double r, double g, double b, double a) {
  auto q = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return q(a) << 24 | q(r) << 16 | q(g) << 8 | q(b);
}

// gtest builds a new fixture for each test, so each one starts with its own window and device, and
// render states set by one test do not reach the next.
class Gl3dTest : public testing::Test {
 protected:
  // The steps depend on each other: video first, then the window, the display, and the device on
  // that window. What the machine may lack (video, an OpenGL window, a context) skips the test,
  // while a null display or a failed clear is a failure. Skipping here keeps the test body from
  // running, but TearDown still runs.
  void SetUp() override {
    if (const std::string why = gltest::StartOffscreenVideo(); !why.empty()) {
      gltest::NoContext(why);
      GTEST_SKIP() << why;
    }
    window_ = SDL_CreateWindow("gl 3d", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window_) {
      gltest::NoContext("no OpenGL window");
      GTEST_SKIP() << "no OpenGL window: " << SDL_GetError();
    }
    display_ = CreateGlDisplay();
    ASSERT_NE(display_, nullptr);
    PresentParameters p;
    p.backBufferWidth = p.backBufferHeight = kSize;
    // The alpha channel is needed because tests compare alpha too, and the stencil bits of the
    // depth format below are needed by the shadow volume test, whose counts run up to 255.
    p.backBufferFormat = kFmtA8R8G8B8;
    p.backBufferCount = 1;
    p.windowed = true;
    p.enableAutoDepthStencil = true;
    p.autoDepthStencilFormat = kFmtD24S8;
    p.deviceWindow = window_;
    if (display_->createDevice(0, kDeviceHal, window_, 0x80, p, &device_) != kDisplayOk) {
      gltest::NoContext("no OpenGL 3.3 core context");
      GTEST_SKIP() << "no OpenGL 3.3 core context: " << SDL_GetError();
    }
    // Tests rely on this starting state: pixels never drawn read back as 0xFF000000, depth 1 lets
    // nearer geometry pass, and stencil counts start at 0.
    ASSERT_EQ(device_->clear(0, nullptr, kClearTarget | kClearZBuffer | kClearStencil, 0xFF000000,
                             1.0f, 0),
              kDisplayOk);
    ASSERT_EQ(device_->beginScene(), kDisplayOk);
  }
  // Released in the reverse of the order they were made, since the device renders into the window.
  // The null checks matter when SetUp stopped half way and left the later members unset.
  void TearDown() override {
    if (device_) device_->release();
    if (display_) display_->release();
    if (window_) SDL_DestroyWindow(window_);
  }

  // The back buffer as 0xAARRGGBB words.
  std::vector<uint32_t> Picture() {
    // The checks are EXPECT and not ASSERT because gtest's ASSERT macros return without a value,
    // which a function returning a vector cannot do.
    DisplaySurface* back = nullptr;
    EXPECT_EQ(device_->getBackBuffer(0, &back), kDisplayOk);
    LockedRect lr;
    EXPECT_EQ(back->lockRect(&lr, nullptr, kLockReadOnly), kDisplayOk);
    std::vector<uint32_t> out(kSize * kSize);
    // Rows are copied one at a time because the surface's pitch may be larger than kSize * 4
    // bytes, while the vector is tightly packed, as At and the golden comparison expect.
    for (int y = 0; y < kSize; ++y) std::memcpy(&out[y * kSize], lr.bits + y * lr.pitch, kSize * 4);
    back->unlockRect();
    back->release();
    return out;
  }
  static uint32_t At(const std::vector<uint32_t>& picture, int x, int y) {
    return picture[static_cast<size_t>(y) * kSize + x];
  }
  // Tile i of the 4 x 4 grid becomes the viewport; its centre pixel.
  void Tile(int i) {
    // Tiles run left to right, then down: tile 6 has its corner at (32, 16). A failed ASSERT in
    // this helper leaves only the helper, so the calling test carries on.
    ASSERT_EQ(device_->setViewport({static_cast<uint32_t>(i % 4) * 16,
                                    static_cast<uint32_t>(i / 4) * 16, 16, 16, 0, 1}),
              kDisplayOk);
  }
  // Samples 8 pixels in from the tile's corner, well away from its neighbours: tile 5 is read at
  // (24, 24).
  static uint32_t TileCentre(const std::vector<uint32_t>& picture, int i) {
    return At(picture, (i % 4) * 16 + 8, (i / 4) * 16 + 8);
  }
  // A triangle covering the whole viewport (clip space with identity
  // transforms), clockwise on the screen. Vertex 0 is at (-1, 1, z).
  template <class V>
  void Cover(V v0, uint32_t fvf) {
    // The corners become (-1, 1), (3, 1) and (-1, -3). The long edge passes through (1, -1), so
    // one triangle holds the whole -1..1 square with no seam across the tile. The other fields are
    // copies of v0, which makes colour, depth and texture coordinates the same at all three
    // corners.
    V v[3] = {v0, v0, v0};
    v[1].x = 3;
    v[2].y = -3;
    ASSERT_EQ(device_->setVertexShader(fvf), kDisplayOk);
    ASSERT_EQ(device_->drawPrimitiveUP(kTriangleList, 1, v, sizeof(V)), kDisplayOk);
  }
  void TlQuad(float left, float top, float right, float bottom, float z, uint32_t colour,
              bool clockwise = true) {
    // The strip order is top left, top right, bottom left, bottom right, which is clockwise on a
    // screen with y down. Swapping the middle two reverses both triangles while covering the same
    // rectangle, so the stencil test can draw front and back faces with one helper.
    TlVertex v[4] = {{left, top, z, 1, colour},
                     {right, top, z, 1, colour},
                     {left, bottom, z, 1, colour},
                     {right, bottom, z, 1, colour}};
    if (!clockwise) std::swap(v[1], v[2]);
    ASSERT_EQ(device_->setVertexShader(kFvfTl), kDisplayOk);
    ASSERT_EQ(device_->drawPrimitiveUP(kTriangleStrip, 2, v, sizeof(TlVertex)), kDisplayOk);
  }
  // Stage 0 shows the texels of `t` as they are, unlit.
  void ShowTexture(DisplayTexture* t) {
    // Just the colour side of stage 0 is set, so the tests that use this mask alpha off before
    // comparing.
    device_->setTexture(0, t);
    device_->setRenderState(rs::kLighting, 0);
    device_->setTextureStageState(0, tss::kColorOp, kTopSelectArg1);
    device_->setTextureStageState(0, tss::kColorArg1, kTaTexture);
  }
  // The whole view, the texture stretched over it corner to corner.
  void DrawTexturedView() {
    // Corner positions are 0 and 64 with u and v running from 0 to 1, so each texel of a 4 x 4
    // texture fills exactly 16 x 16 pixels.
    const TexturedTl quad[4] = {{0, 0, 0, 1, 0, 0, 0},
                                {kSize, 0, 0, 1, 0, 1, 0},
                                {0, kSize, 0, 1, 0, 0, 1},
                                {kSize, kSize, 0, 1, 0, 1, 1}};
    ASSERT_EQ(device_->setVertexShader(kFvfTexturedTl), kDisplayOk);
    ASSERT_EQ(device_->drawPrimitiveUP(kTriangleStrip, 2, quad, sizeof quad[0]), kDisplayOk);
  }
  // The tests sample a few pixels per picture; this compares all of it, so errors at tile edges or
  // between the samples show up as well.
  void Golden(const std::vector<uint32_t>& picture, const char* name) {
    // The back buffer is A8R8G8B8: its alpha is drawn and compared.
    EXPECT_TRUE(golden::MatchesGolden(std::string(Q7_GOLDEN_DIR) + "/" + name + ".png", picture,
                                      kSize, kSize, golden::Alpha::kCompared));
  }

  // All three start null so that TearDown can tell what SetUp managed to create.
  SDL_Window* window_ = nullptr;
  Display* display_ = nullptr;
  DisplayDevice* device_ = nullptr;
};

// --- Lighting, computed as the original device lights a vertex -----------

struct Vec {
  double x, y, z;
};
Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back unchanged instead of being divided by zero, for instance when a light
// sits exactly on the vertex.
Vec Unit(Vec a) {
  const double l = std::sqrt(Dot(a, a));
  return l > 0 ? Vec{a.x / l, a.y / l, a.z / l} : a;
}

struct Rgb {
  double r = 0, g = 0, b = 0;
};

// Camera space is model space here (identity world and view); the viewer
// sits at the origin. cd, ca, cs are the colour sources after COLORVERTEX.
uint32_t LitColour(Vec p, Vec n, const ColourValue& cd, const ColourValue& ca,
                   const ColourValue& cs, const ColourValue& ce, float power,
                   const std::vector<Light>& lights, uint32_t globalAmbient, bool specular) {
  // The ambient sum starts from the global ambient and each light adds to it. Material colours are
  // applied once at the end, after all lights are summed.
  Rgb amb{Channel(globalAmbient, 16) / 255.0, Channel(globalAmbient, 8) / 255.0,
          Channel(globalAmbient, 0) / 255.0};
  Rgb dif, spe;
  for (const Light& l : lights) {
    // L points from the vertex towards the light, so a directional light's direction is negated.
    Vec L;
    double k = 1;
    if (l.type == kLightDirectional) {
      L = Unit({-l.direction.x, -l.direction.y, -l.direction.z});
    } else {
      const Vec d = Sub({l.position.x, l.position.y, l.position.z}, p);
      const double dist = std::sqrt(Dot(d, d));
      L = Unit(d);
      // A light out of range adds nothing at all, not even its ambient. A vertex at exactly the
      // range is still lit.
      if (dist > l.range) continue;
      // With the factors Point sets and a distance of 2.5, this is 1 / (0.5 + 0.5 + 0.3125), about
      // 0.76.
      k = 1 / (l.attenuation0 + l.attenuation1 * dist + l.attenuation2 * dist * dist);
      if (l.type == kLightSpot) {
        // rho is the cosine of the angle between the spot's axis and the line from light to
        // vertex. A larger cosine means a smaller angle, hence rho above inner for full strength.
        const double rho = Dot(Unit({l.direction.x, l.direction.y, l.direction.z}),
                               {-L.x, -L.y, -L.z});
        // theta and phi are full cone angles, so half of each is used. With Spot's 0.5 and 1.2, a
        // tilt of 0.45 gives (0.900 - 0.825) / (0.969 - 0.825), about 0.52, and a falloff of 2
        // squares that to about 0.27.
        const double inner = std::cos(l.theta / 2), outer = std::cos(l.phi / 2);
        k *= rho > inner ? 1 : rho <= outer ? 0 : std::pow((rho - outer) / (inner - outer), l.falloff);
      }
    }
    // Added before the facing test below, so a light behind the surface still contributes its
    // ambient part.
    amb = {amb.r + k * l.ambient.r, amb.g + k * l.ambient.g, amb.b + k * l.ambient.b};
    const double nl = Dot(n, L);
    // A surface turned away gets neither diffuse nor specular from this light; without this, a
    // highlight could appear on an unlit side.
    if (nl <= 0) continue;
    dif = {dif.r + k * nl * l.diffuse.r, dif.g + k * nl * l.diffuse.g, dif.b + k * nl * l.diffuse.b};
    if (specular) {
      // The half vector is L plus the unit vector from the vertex to the viewer at the origin,
      // which is why p is subtracted. For p = (-1, 1, 0.5), of length 1.5, that second vector is
      // (0.67, -0.67, -0.33).
      const double nh = Dot(n, Unit({L.x - p.x / std::sqrt(Dot(p, p)), L.y - p.y / std::sqrt(Dot(p, p)),
                                     L.z - p.z / std::sqrt(Dot(p, p))}));
      if (nh > 0) {
        const double s = k * std::pow(nh, power);
        spe = {spe.r + s * l.specular.r, spe.g + s * l.specular.g, spe.b + s * l.specular.b};
      }
    }
  }
  auto sat = [](double v) { return std::clamp(v, 0.0, 1.0); };
  // The sum is saturated before specular is added, and the specular part is saturated on its own
  // first. Clamping just once at the end would give the same colour here, but the steps follow the
  // order in which the two colours are made and then added.
  double r = sat(ce.r + ca.r * amb.r + cd.r * dif.r);
  double g = sat(ce.g + ca.g * amb.g + cd.g * dif.g);
  double b = sat(ce.b + ca.b * amb.b + cd.b * dif.b);
  if (specular) {
    r = sat(r + sat(cs.r * spe.r));
    g = sat(g + sat(cs.g * spe.g));
    b = sat(b + sat(cs.b * spe.b));
  }
  // Alpha comes from the diffuse source alone; lights and specular do not change it.
  return Pack(r, g, b, sat(cd.a));
}

// Every light in these tests gets its colours from here, since Point and Spot build on this. The
// three diffuse channels differ, so a swapped channel would show.
Light Directional(Vec dir) {
  Light l;
  l.type = kLightDirectional;
  l.diffuse = {0.9f, 0.8f, 0.7f, 1};
  l.specular = {0.5f, 0.5f, 0.5f, 1};
  l.ambient = {0.1f, 0.1f, 0.1f, 1};
  l.direction = {static_cast<float>(dir.x), static_cast<float>(dir.y), static_cast<float>(dir.z)};
  return l;
}

// The direction passed here is a placeholder that LitColour does not read for a point light; Spot
// replaces it.
Light Point(Vec at, float range) {
  Light l = Directional({0, 0, 1});
  l.type = kLightPoint;
  l.position = {static_cast<float>(at.x), static_cast<float>(at.y), static_cast<float>(at.z)};
  l.range = range;
  l.attenuation0 = 0.5f;
  l.attenuation1 = 0.2f;
  l.attenuation2 = 0.05f;
  return l;
}

// The range of 100 keeps distance from cutting the light off, so the spot cases differ only by
// their cone. Both cone angles are in radians.
Light Spot(Vec at, Vec dir) {
  Light l = Point(at, 100);
  l.type = kLightSpot;
  l.direction = {static_cast<float>(dir.x), static_cast<float>(dir.y), static_cast<float>(dir.z)};
  l.theta = 0.5f;
  l.phi = 1.2f;
  l.falloff = 2.0f;
  return l;
}

TEST_F(Gl3dTest, VertexLightingOfEveryLightKind) {
  Material m;
  m.diffuse = {0.8f, 0.6f, 0.4f, 1};
  m.ambient = {0.5f, 0.5f, 0.5f, 1};
  m.specular = {1, 1, 1, 1};
  m.emissive = {0.05f, 0, 0.1f, 1};
  m.power = 10;
  const uint32_t ambient = 0xFF202020;
  const uint32_t vertexColour = 0xFF40C080;  // the colour source case's diffuse
  const ColourValue vertex{0x40 / 255.0f, 0xC0 / 255.0f, 0x80 / 255.0f, 1};
  // Vertex 0 of every tile sits at (-1, 1, 0.5) facing the viewer.
  const Vec p{-1, 1, 0.5};
  // The view looks along +z, so a normal of -z faces the viewer, and a light shining along +z
  // strikes the surface head-on.
  const Vec n{0, 0, -1};
  // A spot aimed at the vertex from (-1, 1, -1.5); tilted so that the
  // vertex lies inside the inner cone, in the falloff band, and outside.
  const Vec spotAt{-1, 1, -1.5};
  struct Case {
    const char* name;
    std::vector<Light> lights;
    bool specular = false;
    bool colourSource = false;
    bool lighting = true;
  };
  // Order matters: the index picks the tile, and the checks at the end of the test name cases 6 to
  // 10 by number. The point lights at z -2 are 2.5 away from the vertex, so a range of 2 leaves it
  // dark and 2.6 lights it.
  const std::vector<Case> cases = {
      {"directional head-on", {Directional({0, 0, 1})}},
      {"directional at an angle", {Directional({0.6, 0, 0.8})}},
      {"directional from behind", {Directional({0, 0, -1})}},
      {"point with attenuation", {Point({-1, 1, -2}, 10)}},
      {"point beyond its range", {Point({-1, 1, -2}, 2)}},
      {"point just inside its range", {Point({-1, 1, -2}, 2.6f)}},
      {"spot inside the inner cone", {Spot(spotAt, {0, 0, 1})}},
      {"spot in the falloff", {Spot(spotAt, {std::sin(0.45), 0, std::cos(0.45)})}},
      {"spot outside the cone", {Spot(spotAt, {std::sin(0.8), 0, std::cos(0.8)})}},
      {"specular on", {Directional({0.6, 0, 0.8})}, true},
      {"specular off", {Directional({0.6, 0, 0.8})}, false},
      {"diffuse from the vertex colour", {Directional({0.6, 0, 0.8})}, false, true},
      {"two lights", {Directional({0, 0, 1}), Point({0, 0, -1}, 10)}},
      {"lighting off", {Directional({0, 0, 1})}, false, false, false},
  };
  std::vector<uint32_t> want;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Tile(static_cast<int>(i));
    device_->setMaterial(m);
    device_->setRenderState(rs::kAmbient, ambient);
    // With flat shading the whole tile takes vertex 0's colour. The other two corners lie
    // elsewhere and are lit differently by point and spot lights, so smooth shading would not
    // match the single colour LitColour works out.
    device_->setRenderState(rs::kShadeMode, kShadeFlat);
    device_->setRenderState(rs::kSpecularEnable, c.specular);
    device_->setRenderState(rs::kLighting, c.lighting);
    // Set for all cases. What decides the source is whether the vertex carries a colour: one
    // without it falls back to the material's diffuse.
    device_->setRenderState(rs::kDiffuseMaterialSource, kSourceColor1);
    // Goes through every light slot, not just those of this case, so a second light left on by an
    // earlier case cannot shine into a later one.
    for (uint32_t l = 0; l < kMaxLights; ++l) device_->lightEnable(l, l < c.lights.size());
    for (size_t l = 0; l < c.lights.size(); ++l) {
      ASSERT_EQ(device_->setLight(static_cast<uint32_t>(l), c.lights[l]), kDisplayOk) << c.name;
    }
    // The colour source case uses a vertex with a colour; the others take
    // the material's diffuse.
    NormalColourVertex v{-1, 1, 0.5f, 0, 0, -1, vertexColour};
    // With lighting off the vertex colour is the picture itself, so that case needs the coloured
    // vertex too.
    if (c.colourSource || !c.lighting) {
      Cover(v, kFvfNormalColour);
    } else {
      struct {
        float x, y, z, nx, ny, nz;
      } plain{-1, 1, 0.5f, 0, 0, -1};
      Cover(plain, fvf::kXyz | fvf::kNormal);
    }
    want.push_back(c.lighting ? LitColour(p, n, c.colourSource ? vertex : m.diffuse, m.ambient,
                                          m.specular, m.emissive, m.power, c.lights, ambient,
                                          c.specular)
                              : vertexColour);
  }
  const std::vector<uint32_t> picture = Picture();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(Near(TileCentre(picture, static_cast<int>(i)), want[i])) << cases[i].name;
  }
  // These compare expected values with each other. If a change to the numbers made two
  // neighbouring cases equal, the picture checks above would still pass without telling them
  // apart.
  EXPECT_NE(want[6], want[7]) << "the falloff band differs from the inner cone";
  EXPECT_NE(want[7], want[8]) << "and from the outside";
  EXPECT_NE(want[9], want[10]) << "specular shows";
  Golden(picture, "lighting");
}

TEST_F(Gl3dTest, NormalsAreNormalisedOnlyWhenAsked) {
  Matrix scale;
  scale.m[0][0] = scale.m[1][1] = scale.m[2][2] = 0.5f;
  device_->setTransform(kTransformWorld, scale);
  Material m;
  m.diffuse = {1, 1, 1, 1};
  device_->setMaterial(m);
  device_->setLight(0, Directional({0.6, 0, 0.8}));
  device_->lightEnable(0, true);
  device_->setRenderState(rs::kShadeMode, kShadeFlat);
  // The world matrix halves positions too, so this corner lands at (-1, 1, 0.5). Cover's 3 and -3
  // become 1.5 and -1.5: the triangle no longer fills the tile but still covers its centre, which
  // is what is sampled.
  struct {
    float x, y, z, nx, ny, nz;
  } v{-2, 2, 1, 0, 0, -1};
  // i serves both as the tile and as the value of the state: tile 0 leaves normals as they are,
  // tile 1 normalises them.
  for (int i = 0; i < 2; ++i) {
    Tile(i);
    device_->setRenderState(rs::kNormalizeNormals, i);
    Cover(v, fvf::kXyz | fvf::kNormal);
  }
  const std::vector<uint32_t> picture = Picture();
  // The world halves the normal; its inverse transpose doubles it again,
  // so N.L = 2 x 0.8, saturated, unless normalised back to 0.8.
  EXPECT_TRUE(Near(TileCentre(picture, 0), Pack(0.9 * 1.6, 0.8 * 1.6, 0.7 * 1.6, 1)));
  // Unnormalised, all three channels saturate to 255; normalised, the light's 0.9, 0.8 and 0.7
  // give 184, 163 and 143, so the two tiles are clearly apart.
  EXPECT_TRUE(Near(TileCentre(picture, 1), Pack(0.9 * 0.8, 0.8 * 0.8, 0.7 * 0.8, 1)));
}

TEST_F(Gl3dTest, LinearFogOnCameraDepth) {
  device_->setRenderState(rs::kLighting, 0);
  device_->setRenderState(rs::kFogEnable, 1);
  device_->setRenderState(rs::kFogVertexMode, kFogLinear);
  device_->setRenderState(rs::kFogColor, 0xFF0000FF);
  // Render states are 32-bit words, so a float is passed as its bit pattern. Passing 0.2f directly
  // would convert it to the integer 0.
  device_->setRenderState(rs::kFogStart, FloatBits(0.2f));
  device_->setRenderState(rs::kFogEnd, FloatBits(0.6f));
  // The depths lie before the start, on it, between, on the end and beyond it, so both clamps are
  // tested. With identity transforms, a vertex's z is its camera depth.
  const float depths[] = {0.1f, 0.2f, 0.4f, 0.5f, 0.6f, 0.9f};
  for (int i = 0; i < 6; ++i) {
    Tile(i);
    Cover(ColourVertex{-1, 1, depths[i], 0xFFFFFF00, 0, 0, 0}, kFvfColour);
  }
  const std::vector<uint32_t> picture = Picture();
  for (int i = 0; i < 6; ++i) {
    // Yellow fades into blue, so red and green follow f and blue follows 1 - f. At depth 0.4, f is
    // 0.5 and all three come out as 128; at 0.1, f is 1.25 before the clamp.
    const double f = std::clamp((0.6 - depths[i]) / 0.4, 0.0, 1.0);
    EXPECT_TRUE(Near(TileCentre(picture, i), Pack(f, f, 1 - f, 1))) << "depth " << depths[i];
  }
  Golden(picture, "fog");
}

TEST_F(Gl3dTest, EveryTextureStageOperation) {
  // One texel colour everywhere: a 2 x 2 texture.
  const uint32_t texel = 0x80C04020, diffuse = 0xFF808080, factor = 0x40FF2010,
                 specular = 0x00102030;
  DisplayTexture* t = nullptr;
  // All four texels are equal, so neither the filter nor the exact texture coordinate can affect
  // the expected colours.
  ASSERT_EQ(device_->createTexture(2, 2, 1, 0, kFmtA8R8G8B8, kPoolManaged, &t), kDisplayOk);
  LockedRect lr;
  ASSERT_EQ(t->lockRect(0, &lr, nullptr, 0), kDisplayOk);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) std::memcpy(lr.bits + y * lr.pitch + x * 4, &texel, 4);
  }
  t->unlockRect(0);
  device_->setTexture(0, t);
  device_->setTexture(1, t);
  device_->setRenderState(rs::kLighting, 0);
  device_->setRenderState(rs::kTextureFactor, factor);

  auto f = [](uint32_t c, int shift) { return Channel(c, shift) / 255.0; };
  // Scaling happens before Pack saturates: for modulate 2x, red is 0xC0 times 0x80 doubled, which
  // gives 193.
  auto mod = [&](uint32_t a, uint32_t b, double scale) {
    return Pack(f(a, 16) * f(b, 16) * scale, f(a, 8) * f(b, 8) * scale, f(a, 0) * f(b, 0) * scale,
                f(a, 24) * f(b, 24) * scale);
  };
  auto add = [&](uint32_t a, uint32_t b) {
    return Pack(f(a, 16) + f(b, 16), f(a, 8) + f(b, 8), f(a, 0) + f(b, 0), f(a, 24) + f(b, 24));
  };
  // Both colours are taken from 0..1 to around zero, and the sum is scaled by 4. The diffuse 0x80
  // is barely above 0.5 and the texel's channels sum to a negative value, so the result is about
  // -0.003 and saturates to 0 in all four channels.
  const double dot = 4 * ((f(texel, 16) - 0.5) * (f(diffuse, 16) - 0.5) +
                          (f(texel, 8) - 0.5) * (f(diffuse, 8) - 0.5) +
                          (f(texel, 0) - 0.5) * (f(diffuse, 0) - 0.5));
  const uint32_t dot3 = Pack(dot, dot, dot, dot);
  struct Stage {
    uint32_t op, arg1, arg2, alphaOp, alpha1, alpha2;
  };
  struct Case {
    const char* name;
    std::vector<Stage> stages;
    uint32_t want;
    bool specular = false;
  };
  // In the dot3 case the alpha op selects the diffuse alpha 0x80, yet 0 is expected, because the
  // dot product overrides the alpha op. In the specular case the colours are added and alpha stays
  // the texel's: 0x80D06050.
  const std::vector<Case> cases = {
      {"select texture", {{kTopSelectArg1, kTaTexture, kTaDiffuse, kTopSelectArg1, kTaTexture, kTaDiffuse}}, texel},
      {"select diffuse", {{kTopSelectArg2, kTaTexture, kTaDiffuse, kTopSelectArg2, kTaTexture, kTaDiffuse}}, diffuse},
      {"modulate", {{kTopModulate, kTaTexture, kTaDiffuse, kTopModulate, kTaTexture, kTaDiffuse}}, mod(texel, diffuse, 1)},
      {"modulate 2x", {{kTopModulate2x, kTaTexture, kTaDiffuse, kTopModulate2x, kTaTexture, kTaDiffuse}}, mod(texel, diffuse, 2)},
      {"add", {{kTopAdd, kTaTexture, kTaDiffuse, kTopAdd, kTaTexture, kTaDiffuse}}, add(texel, diffuse)},
      {"dot3 into alpha", {{kTopDotProduct3, kTaTexture, kTaDiffuse, kTopSelectArg1, kTaDiffuse, kTaDiffuse}}, dot3},
      {"texture factor", {{kTopSelectArg1, kTaTFactor, kTaDiffuse, kTopSelectArg1, kTaTFactor, kTaDiffuse}}, factor},
      {"second stage on the current", {{kTopSelectArg1, kTaTexture, kTaDiffuse, kTopSelectArg1, kTaTexture, kTaDiffuse},
                                       {kTopModulate, kTaCurrent, kTaTFactor, kTopModulate, kTaCurrent, kTaTFactor}},
       mod(texel, factor, 1)},
      {"alpha passes through a disabled alpha op", {{kTopSelectArg1, kTaTexture, kTaDiffuse, kTopDisable, kTaTexture, kTaDiffuse}},
       (texel & 0xFFFFFF) | (diffuse & 0xFF000000)},
      {"specular after the stages", {{kTopSelectArg1, kTaTexture, kTaDiffuse, kTopSelectArg1, kTaTexture, kTaDiffuse}},
       (add(texel, specular) & 0xFFFFFF) | (texel & 0xFF000000), true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Tile(static_cast<int>(i));
    device_->setRenderState(rs::kSpecularEnable, c.specular);
    // Three stages are written for each case and those it does not list are disabled, so the
    // second stage of the two-stage case does not carry over into the next tile.
    for (uint32_t s = 0; s < 3; ++s) {
      const Stage st = s < c.stages.size() ? c.stages[s] : Stage{kTopDisable, 0, 0, kTopDisable, 0, 0};
      device_->setTextureStageState(s, tss::kColorOp, st.op);
      device_->setTextureStageState(s, tss::kColorArg1, st.arg1);
      device_->setTextureStageState(s, tss::kColorArg2, st.arg2);
      device_->setTextureStageState(s, tss::kAlphaOp, st.alphaOp);
      device_->setTextureStageState(s, tss::kAlphaArg1, st.alpha1);
      device_->setTextureStageState(s, tss::kAlphaArg2, st.alpha2);
    }
    uint32_t passes = 0;
    EXPECT_EQ(device_->validateDevice(&passes), kDisplayOk) << c.name;
    Cover(ColourVertex{-1, 1, 0.5f, diffuse, specular, 0.25f, 0.25f}, kFvfColour);
  }
  const std::vector<uint32_t> picture = Picture();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(Near(TileCentre(picture, static_cast<int>(i)), cases[i].want)) << cases[i].name;
  }
  Golden(picture, "texture_stages");
  device_->setTextureStageState(0, tss::kColorOp, 6);  // MODULATE4X: not blended here
  // Starts at 1 so that the 0 checked below must have been written by the failing call.
  uint32_t passes = 1;
  EXPECT_EQ(device_->validateDevice(&passes), kErrUnsupportedColorOperation);
  EXPECT_EQ(passes, 0u);
  // Both stages are unbound before the test gives up its reference, so neither still points at the
  // texture.
  device_->setTexture(0, nullptr);
  device_->setTexture(1, nullptr);
  t->release();
}

TEST_F(Gl3dTest, AlphaTestAt127And128) {
  device_->setRenderState(rs::kAlphaTestEnable, 1);
  device_->setRenderState(rs::kAlphaRef, 128);
  device_->setRenderState(rs::kAlphaFunc, kCmpGreaterEqual);
  device_->setTextureStageState(0, tss::kColorOp, kTopSelectArg1);
  device_->setTextureStageState(0, tss::kColorArg1, kTaDiffuse);
  // Alpha is taken from the vertex, so the value tested is the one in the colour word. The left
  // half is rejected and keeps the cleared black; the right half is stored with its alpha of 0x80,
  // as blending is not turned on.
  device_->setTextureStageState(0, tss::kAlphaArg1, kTaDiffuse);
  TlQuad(0, 0, 32, 64, 0, 0x7FFFFFFF);
  TlQuad(32, 0, 64, 64, 0, 0x80FFFFFF);
  const std::vector<uint32_t> picture = Picture();
  EXPECT_EQ(At(picture, 16, 32), 0xFF000000u) << "alpha 127 fails GREATEREQUAL 128";
  EXPECT_EQ(At(picture, 48, 32), 0x80FFFFFFu) << "alpha 128 passes";
}

TEST_F(Gl3dTest, CullingUnderTheFlippedY) {
  // Screen-space triangles of both windings, then the same in clip space.
  struct Case {
    uint32_t cull;
    bool clockwiseShown, counterClockwiseShown;
  };
  const Case cases[] = {{kCullNone, true, true}, {kCullCw, false, true}, {kCullCcw, true, false}};
  for (int i = 0; i < 3; ++i) {
    device_->setRenderState(rs::kCullMode, cases[i].cull);
    const float top = static_cast<float>(i * 16);
    // Top left, top right, bottom left runs clockwise with y down. The copy below swaps the last
    // two corners to reverse the winding and moves 16 pixels right, so each row has both side by
    // side.
    TlVertex cw[3] = {{0, top, 0, 1, 0xFFFFFFFF}, {16, top, 0, 1, 0xFFFFFFFF}, {0, top + 16, 0, 1, 0xFFFFFFFF}};
    TlVertex ccw[3] = {cw[0], cw[2], cw[1]};
    for (TlVertex& v : ccw) v.x += 16;
    device_->setVertexShader(kFvfTl);
    device_->drawPrimitiveUP(kTriangleList, 1, cw, sizeof(TlVertex));
    device_->drawPrimitiveUP(kTriangleList, 1, ccw, sizeof(TlVertex));
    // Clip space, y up: (-1, 1), (1, 1), (-1, -1) runs clockwise on screen.
    Tile(i * 4 + 2);
    device_->setRenderState(rs::kLighting, 0);
    ColourVertex c[3] = {{-1, 1, 0.5f, 0xFFFFFFFF, 0, 0, 0}, {1, 1, 0.5f, 0xFFFFFFFF, 0, 0, 0},
                         {-1, -1, 0.5f, 0xFFFFFFFF, 0, 0, 0}};
    device_->setVertexShader(kFvfColour);
    device_->drawPrimitiveUP(kTriangleList, 1, c, sizeof(ColourVertex));
    Tile(i * 4 + 3);
    std::swap(c[1], c[2]);
    device_->drawPrimitiveUP(kTriangleList, 1, c, sizeof(ColourVertex));
    // Back to the full target, because the next round's screen-space triangles are clipped to the
    // viewport and would vanish outside the last tile.
    device_->setViewport({0, 0, kSize, kSize, 0, 1});
  }
  const std::vector<uint32_t> picture = Picture();
  for (int i = 0; i < 3; ++i) {
    // Each triangle fills the upper left half of its square, and the tile centre falls on the
    // slanted edge, so the samples are taken 4 pixels in from the corner.
    const int y = i * 16 + 4;
    EXPECT_EQ(At(picture, 4, y) == 0xFFFFFFFF, cases[i].clockwiseShown) << "cull " << cases[i].cull;
    EXPECT_EQ(At(picture, 20, y) == 0xFFFFFFFF, cases[i].counterClockwiseShown) << "cull " << cases[i].cull;
    EXPECT_EQ(At(picture, 36, y) == 0xFFFFFFFF, cases[i].clockwiseShown) << "clip space, cull " << cases[i].cull;
    EXPECT_EQ(At(picture, 52, y) == 0xFFFFFFFF, cases[i].counterClockwiseShown) << "clip space, cull " << cases[i].cull;
  }
  Golden(picture, "culling");
}

TEST_F(Gl3dTest, PretransformedQuadInAViewportAwayFromTheOrigin) {
  ASSERT_EQ(device_->setViewport({20, 10, 16, 12, 0, 1}), kDisplayOk);
  TlQuad(0, 0, 64, 64, 0.5f, 0xFF336699);       // clipped to the viewport
  TlQuad(24, 14, 28, 18, 0.5f, 0xFFFFFFFF);     // whole pixels 24..27 x 14..17
  const std::vector<uint32_t> picture = Picture();
  // Pretransformed positions count from the target's origin, not the viewport's: the small quad at
  // x 24 must land at 24, not at 44. Checking each pixel also pins the clipped edges to columns
  // 20..35 and rows 10..21.
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const bool inViewport = x >= 20 && x < 36 && y >= 10 && y < 22;
      const bool inSmall = x >= 24 && x < 28 && y >= 14 && y < 18;
      // The small quad is tested first because it is drawn last and lies on top.
      const uint32_t want = inSmall ? 0xFFFFFFFF : inViewport ? 0xFF336699 : 0xFF000000;
      ASSERT_EQ(At(picture, x, y), want) << "pixel " << x << ", " << y;
    }
  }
  // A viewport outside the target fails and keeps the one before.
  EXPECT_EQ(device_->setViewport({60, 0, 8, 8, 0, 1}), kErrInvalidCall);
  Viewport v;
  device_->getViewport(&v);
  EXPECT_EQ(v.x, 20u);
  EXPECT_EQ(device_->setViewport({0, 0, 8, 8, 0, 1.5f}), kErrInvalidCall) << "depth beyond 1";
}

TEST_F(Gl3dTest, FirstVertexFlatShadingAndBgraColours) {
  device_->setRenderState(rs::kShadeMode, kShadeFlat);
  // A strip of two triangles: each takes its own first vertex's colour.
  TlVertex strip[4] = {{0, 0, 0, 1, 0xFFFF0000}, {32, 0, 0, 1, 0xFF00FF00},
                       {0, 32, 0, 1, 0xFF0000FF}, {32, 32, 0, 1, 0xFFFFFFFF}};
  device_->setVertexShader(kFvfTl);
  // OpenGL's usual rule takes a flat colour from the last vertex, which would make these triangles
  // blue and white rather than red and green.
  device_->drawPrimitiveUP(kTriangleStrip, 2, strip, sizeof(TlVertex));
  device_->setRenderState(rs::kShadeMode, kShadeGouraud);
  // Three different channels, so red and blue swapped on the way through would read back as
  // 0xFF996633.
  TlQuad(32, 32, 64, 64, 0, 0xFF336699);
  const std::vector<uint32_t> picture = Picture();
  EXPECT_EQ(At(picture, 4, 4), 0xFFFF0000u) << "first triangle: its first vertex, red";
  EXPECT_EQ(At(picture, 28, 28), 0xFF00FF00u) << "second triangle: its first vertex, green";
  EXPECT_EQ(At(picture, 48, 48), 0xFF336699u) << "a colour word reads back as written";
  Golden(picture, "flat_and_bgra");
}

TEST_F(Gl3dTest, CylindricalWrapTakesTheShortWayRound) {
  // Four texels across: A, B, C, D for u in quarters.
  const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  DisplayTexture* t = nullptr;
  ASSERT_EQ(device_->createTexture(4, 1, 1, 0, kFmtA8R8G8B8, kPoolManaged, &t), kDisplayOk);
  LockedRect lr;
  ASSERT_EQ(t->lockRect(0, &lr, nullptr, 0), kDisplayOk);
  // The texture is a single row, so one copy fills it whatever the pitch.
  std::memcpy(lr.bits, texels, sizeof texels);
  t->unlockRect(0);
  device_->setTexture(0, t);
  device_->setTextureStageState(0, tss::kColorOp, kTopSelectArg1);
  device_->setTextureStageState(0, tss::kColorArg1, kTaTexture);
  // u runs from 0.8 on the left to 0.2 on the right: straight through the
  // middle of the texture, or the short way round through u = 1.
  for (int wrap = 0; wrap < 2; ++wrap) {
    const float top = static_cast<float>(wrap * 32);
    const TexturedTl quad[4] = {{0, top, 0, 1, 0, 0.8f, 0.5f},
                                {64, top, 0, 1, 0, 0.2f, 0.5f},
                                {0, top + 32, 0, 1, 0, 0.8f, 0.5f},
                                {64, top + 32, 0, 1, 0, 0.2f, 0.5f}};
    // Going from 0.8 to 0.2 is a step of 0.6, more than half the texture, so with wrapping the
    // right edge counts as 1.2 instead. A quarter of the way across, u is then 0.9 rather than
    // 0.65. The top half is drawn without wrapping, the bottom half with it.
    device_->setRenderState(rs::kWrap0, wrap ? kWrapU : 0);
    ASSERT_EQ(device_->setVertexShader(kFvfTexturedTl), kDisplayOk);
    ASSERT_EQ(device_->drawPrimitiveUP(kTriangleStrip, 2, quad, sizeof quad[0]), kDisplayOk);
  }
  const std::vector<uint32_t> picture = Picture();
  EXPECT_EQ(At(picture, 16, 16), texels[2]) << "straight: u 0.65";
  EXPECT_EQ(At(picture, 48, 16), texels[1]) << "straight: u 0.35";
  EXPECT_EQ(At(picture, 16, 48), texels[3]) << "round: u 0.9";
  EXPECT_EQ(At(picture, 48, 48), texels[0]) << "round: u 1.1, that is 0.1";
  Golden(picture, "wrap");
  device_->setTexture(0, nullptr);
  t->release();
}

// A texture written many times between two draws (a page drawn into all
// frame long) goes to the device once, when next drawn with, and shows the
// last write.
TEST_F(Gl3dTest, TextureWritesReachTheDeviceOnceWhenNextDrawnWith) {
  DisplayTexture* t = nullptr;
  ASSERT_EQ(device_->createTexture(2, 2, 1, 0, kFmtA8R8G8B8, kPoolManaged, &t), kDisplayOk);
  auto fill = [t](uint32_t texel) {
    LockedRect lr;
    ASSERT_EQ(t->lockRect(0, &lr, nullptr, 0), kDisplayOk);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 2; ++x) std::memcpy(lr.bits + y * lr.pitch + x * 4, &texel, 4);
    }
    t->unlockRect(0);
  };
  ShowTexture(t);
  // The upload counters belong to the memory texture behind the interface, so the test needs the
  // concrete type to read them.
  auto* memory = static_cast<MemoryTexture*>(t);
  for (const uint32_t texel : {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}) fill(texel);
  EXPECT_EQ(memory->deviceUploads, 0u) << "nothing sent before a draw";
  DrawTexturedView();
  EXPECT_EQ(At(Picture(), 32, 32) & 0xFFFFFF, 0x0000FFu) << "the last write shows";
  // A second draw with no write in between; the count checked next must still be 1.
  DrawTexturedView();
  EXPECT_EQ(memory->deviceUploads, 1u) << "three writes, one upload";
  // One more write makes the memory copy newer than the device's again, so the next draw sends it
  // once more.
  fill(0xFFFFFFFFu);
  DrawTexturedView();
  EXPECT_EQ(At(Picture(), 32, 32) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(memory->deviceUploads, 2u);
  device_->setTexture(0, nullptr);
  t->release();
}

// A page redrawn whole every frame (the radar: its background, rings and
// symbols) mostly writes the pixels it held: once it has been written
// again after its first sending, only the texels that changed go to the
// device, and none when the redraw changed nothing. What is drawn with it
// is the page as last written all the same.
TEST_F(Gl3dTest, ARedrawnTextureSendsOnlyTheTexelsThatChanged) {
  DisplayTexture* t = nullptr;
  ASSERT_EQ(device_->createTexture(4, 4, 1, 0, kFmtX8R8G8B8, kPoolManaged, &t), kDisplayOk);
  // The whole page written: every texel `texel`, except those listed.
  auto redraw = [t](uint32_t texel, std::vector<std::pair<int, uint32_t>> except) {
    LockedRect lr;
    ASSERT_EQ(t->lockRect(0, &lr, nullptr, 0), kDisplayOk);
    // The whole page is locked and all 16 texels are written, so the locked rectangle says nothing
    // about what changed; the device has to compare contents to send less.
    for (int i = 0; i < 16; ++i) {
      uint32_t v = texel;
      for (const auto& [at, other] : except)
        if (at == i) v = other;
      std::memcpy(lr.bits + (i / 4) * lr.pitch + (i % 4) * 4, &v, 4);
    }
    t->unlockRect(0);
  };
  ShowTexture(t);
  // Each texel is magnified 16 times; point sampling keeps neighbours from blending, so a single
  // changed texel can be checked exactly.
  device_->setTextureStageState(0, tss::kMinFilter, kFilterPoint);
  device_->setTextureStageState(0, tss::kMagFilter, kFilterPoint);
  // Texel i of the 4x4 page covers the 16x16 square at (16 (i % 4), 16 (i / 4)).
  auto shown = [&](int i) { return At(Picture(), 16 * (i % 4) + 8, 16 * (i / 4) + 8) & 0xFFFFFF; };
  auto* memory = static_cast<MemoryTexture*>(t);
  struct Frame {
    uint32_t texel;
    std::vector<std::pair<int, uint32_t>> except;
    uint32_t uploads;  // sendings so far
    uint64_t texels;   // texels sent so far
  };
  // Counts add up over the frames. Changes are sent as one bounding rectangle: when the symbol
  // moves, texel 5 returns to the background and 6 turns red, a 2 x 1 area, so 33 becomes 35. In
  // the last frame 0, 6 and 15 change, and their bounds are the full 16 texels.
  const Frame frames[] = {
      {0x102030, {}, 1, 16},                           // first drawing: the whole page
      {0x102030, {}, 2, 32},                           // written again: sent, and kept
      {0x102030, {}, 2, 32},                           // the same pixels: nothing sent
      {0x102030, {{5, 0xFF0000}}, 3, 33},              // one symbol: one texel
      {0x102030, {{5, 0xFF0000}}, 3, 33},              // it stands still
      {0x102030, {{6, 0xFF0000}}, 4, 35},              // it moves right: texels 5 and 6
      {0x102030, {{0, 0x00FF00}, {15, 0x0000FF}}, 5, 51},  // far corners: their bounds, all 16
  };
  for (const Frame& f : frames) {
    // The order is write, draw, then count, since the sending happens at the draw.
    redraw(f.texel, f.except);
    DrawTexturedView();
    EXPECT_EQ(memory->deviceUploads, f.uploads);
    EXPECT_EQ(memory->deviceUploadTexels, f.texels);
    // All texels are checked, including those not sent, which must still show what earlier frames
    // put on the device.
    for (int i = 0; i < 16; ++i) {
      uint32_t want = f.texel;
      for (const auto& [at, other] : f.except)
        if (at == i) want = other;
      EXPECT_EQ(shown(i), want) << "texel " << i << " after " << f.uploads << " sendings";
    }
  }
  device_->setTexture(0, nullptr);
  t->release();
}

TEST_F(Gl3dTest, DepthFailStencilCountsOfBoxVolumes) {
  // The wall: depth 0.5 everywhere, no colour.
  device_->setRenderState(rs::kZFunc, kCmpLessEqual);
  // Lays down the depth the volumes are tested against and the black their columns keep until the
  // counts are drawn.
  TlQuad(0, 0, 64, 64, 0.5f, 0xFF000000);
  // Volumes drawn as the shadow code draws them: back faces counting up
  // where they fail the depth test, front faces counting down.
  device_->setRenderState(rs::kZWriteEnable, 0);
  device_->setRenderState(rs::kStencilEnable, 1);
  device_->setRenderState(rs::kStencilFunc, kCmpAlways);
  // Where a face passes the depth test the stencil stays as it is, so only faces hidden behind the
  // wall are counted.
  device_->setRenderState(rs::kStencilPass, kStencilKeep);
  device_->setRenderState(rs::kAlphaBlendEnable, 1);
  // Zero times the source plus one times the target leaves the picture unchanged, so the volumes
  // mark the stencil without being seen.
  device_->setRenderState(rs::kSrcBlend, blend::kZero);
  device_->setRenderState(rs::kDestBlend, blend::kOne);
  struct Box {
    float left, right, front, back;
  };
  // Columns: in front of the wall, through it, behind it, twice through
  // it, and a lone front face behind the wall (decrement from 0 wraps).
  const Box boxes[] = {{0, 12, 0.1f, 0.3f}, {12, 24, 0.3f, 0.7f}, {24, 36, 0.6f, 0.8f},
                       {36, 48, 0.3f, 0.7f}, {36, 48, 0.2f, 0.9f}};
  // The counterclockwise quads of the next loop survive this cull mode. The back faces at 0.7,
  // 0.8, 0.7 and 0.9 lie behind the wall at 0.5 and add 1 each; the one at 0.3 passes and adds
  // nothing.
  device_->setRenderState(rs::kCullMode, kCullCw);  // back faces only
  device_->setRenderState(rs::kStencilZFail, kStencilIncr);
  for (const Box& b : boxes) TlQuad(b.left, 0, b.right, 64, b.back, 0xFFFFFFFF, false);
  device_->setRenderState(rs::kCullMode, kCullCcw);  // front faces only
  device_->setRenderState(rs::kStencilZFail, kStencilDecr);
  // Of the front faces only the one at 0.6 is behind the wall, so the third column goes from 1
  // back to 0 while the two overlapping boxes keep their 2.
  for (const Box& b : boxes) TlQuad(b.left, 0, b.right, 64, b.front, 0xFFFFFFFF, true);
  TlQuad(48, 0, 64, 64, 0.8f, 0xFFFFFFFF, true);
  // Read the counts back: one full quad per count, drawn where the stencil
  // holds it.
  device_->setRenderState(rs::kAlphaBlendEnable, 0);
  // Without the depth test, the stencil alone decides where the quads below appear.
  device_->setRenderState(rs::kZEnable, 0);
  device_->setRenderState(rs::kCullMode, kCullNone);
  device_->setRenderState(rs::kStencilFunc, kCmpEqual);
  // Reading back must not alter the counts, so the decrement left from the front faces is replaced
  // by keep.
  device_->setRenderState(rs::kStencilZFail, kStencilKeep);
  const uint32_t counts[] = {0, 1, 2, 255};
  for (uint32_t count : counts) {
    // The count is both the stencil reference and the blue byte of the colour, so a pixel's blue
    // value tells its count: 0xFF000002 where two volumes enclose the wall.
    device_->setRenderState(rs::kStencilRef, count);
    TlQuad(0, 0, 64, 64, 0, 0xFF000000 | count);
  }
  const std::vector<uint32_t> picture = Picture();
  const uint32_t want[] = {0, 1, 0, 2, 255};
  // One sample near the middle of each column; the last, at 56, falls on the lone front face,
  // where 0 minus 1 wraps to 255.
  const int columns[] = {6, 18, 30, 42, 56};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(At(picture, columns[i], 32), 0xFF000000u | want[i]) << "column " << i;
  }
}

}  // namespace
}  // namespace platform
