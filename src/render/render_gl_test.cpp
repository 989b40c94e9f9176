// The depth range on a real OpenGL context: after SetDepthRange the near
// and far distances are the planes at depth 0 and 1, so what lies just
// inside them is drawn and what lies just outside is clipped.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/display_gl.h"
#include "platform/gl_test_support.h"
#include "render/render_device.h"

Q7_MESA_LEAK_SUPPRESSIONS()

namespace render {
namespace {

using namespace platform;

struct ColourVertex {  // XYZ | DIFFUSE
  float x, y, z;
  uint32_t colour;
};

TEST(RenderGl, NearAndFarPlanesAfterSetDepthRange) {
  if (const std::string why = gltest::StartOffscreenVideo(); !why.empty()) {
    gltest::NoContext(why);
    GTEST_SKIP() << why;
  }
  SDL_Window* window = SDL_CreateWindow("depth", 0, 0, 64, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr);
  Display* display = CreateGlDisplay();
  PresentParameters p;
  p.backBufferWidth = 64;
  p.backBufferHeight = 16;
  p.backBufferFormat = kFmtX8R8G8B8;
  p.windowed = true;
  p.enableAutoDepthStencil = true;
  p.autoDepthStencilFormat = kFmtD24S8;
  p.deviceWindow = window;
  DisplayDevice* device = nullptr;
  if (display->createDevice(0, kDeviceHal, window, 0x80, p, &device) != kDisplayOk) {
    display->release();
    SDL_DestroyWindow(window);
    gltest::NoContext("no OpenGL 3.3 core context");
    GTEST_SKIP() << "no OpenGL 3.3 core context";
  }
  devices::VideoDevice video;
  devices::RenderDevice record;
  record.device = device;
  devices::ResetStateCache(record);
  video.renderDevice = &record;
  RenderContext ctx;
  ctx.host.video = &video;

  // A projection whose w is the camera distance.
  Matrix projection;
  projection.m[2][3] = 1;
  projection.m[3][3] = 0;
  device->setTransform(kTransformProjection, projection);
  ASSERT_EQ(SetDepthRange(ctx, 1.0f, 100.0f), 1);
  device->clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
  device->beginScene();
  SetState(ctx, rs::kLighting, 0);
  SetState(ctx, rs::kZFunc, kCmpLess);
  device->setVertexShader(fvf::kXyz | fvf::kDiffuse);
  const float distances[] = {0.999f, 1.001f, 99.9f, 100.1f};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(device->setViewport({static_cast<uint32_t>(i) * 16, 0, 16, 16, 0, 1}), kDisplayOk);
    const float z = distances[i];
    // Covers the viewport at distance z.
    const ColourVertex v[3] = {{-z, z, z, 0xFFFFFFFF}, {3 * z, z, z, 0xFFFFFFFF},
                               {-z, -3 * z, z, 0xFFFFFFFF}};
    ASSERT_EQ(device->drawPrimitiveUP(kTriangleList, 1, v, sizeof v[0]), kDisplayOk);
  }
  device->endScene();
  DisplaySurface* back = nullptr;
  ASSERT_EQ(device->getBackBuffer(0, &back), kDisplayOk);
  LockedRect lr;
  ASSERT_EQ(back->lockRect(&lr, nullptr, kLockReadOnly), kDisplayOk);
  auto at = [&](int x) {
    uint32_t c;
    std::memcpy(&c, lr.bits + 8 * lr.pitch + x * 4, 4);
    return c & 0xFFFFFF;
  };
  EXPECT_EQ(at(8), 0u) << "just in front of the near plane: clipped";
  EXPECT_EQ(at(24), 0xFFFFFFu) << "just behind the near plane: drawn at depth near 0";
  EXPECT_EQ(at(40), 0xFFFFFFu) << "just in front of the far plane: drawn at depth below 1";
  EXPECT_EQ(at(56), 0u) << "beyond the far plane: clipped";
  back->unlockRect();
  back->release();
  device->release();
  display->release();
  SDL_DestroyWindow(window);
}

}  // namespace
}  // namespace render
