#include "render/standard_scene.h"

#include <algorithm>
#include <cmath>

#include "b3d/bodies/body.h"
#include "b3d/frame/draw_list.h"
#include "b3d/frame/frame.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "render/camera_transforms.h"

namespace render {
namespace {

constexpr int32_t kOne = 0x10000;
// Registry records of the program's own table: untextured colours and a
// translucent pair.
constexpr int32_t kGridColour = 18;
constexpr int32_t kPlanetColour = 20;
constexpr int32_t kPaneColours[] = {906, 901, 906};
// The planet: a sphere 600,000,000 units across, 1,000,000,000 ahead.
constexpr int32_t kPlanetSize = 600'000'000;
constexpr int32_t kPlanetDistance = 1000000000;

q7body::Body Scaled(q7body::Body body, double sx, double sy, double sz) {
  for (q7body::Mesh& m : body.meshes) {
    for (q7body::Point& p : m.points) {
      p.x = static_cast<int32_t>(std::lround(p.x * sx));
      p.y = static_cast<int32_t>(std::lround(p.y * sy));
      p.z = static_cast<int32_t>(std::lround(p.z * sz));
    }
  }
  return body;
}

bool Register(b3d::B3DEngine& engine, int32_t id, const q7body::Body& description) {
  const std::vector<uint8_t> bytes = q7body::WriteBob(description);
  return b3d::B3D_LoadBodyBinary(engine, id, bytes.data(), bytes.data() + bytes.size()) != nullptr;
}

// A top-level instance of `body` at `at` with `size` world units.
b3d::B3DInst* Place(b3d::B3DEngine& engine, b3d::B3DScene* scene, int32_t body, int32_t size,
                    foundation::Vector3 at) {
  b3d::B3DInst* o = b3d::B3D_InstAlloc(engine);
  if (o == nullptr) return nullptr;
  b3d::B3D_InstSetBody(engine, o, body);
  b3d::B3D_InstSetSize(o, foundation::Units(size));
  o->position = at;
  b3d::B3D_InstAddToScene(engine, o, scene);
  return o;
}

void Fog(b3d::B3DCamera* camera, int32_t colour, int32_t start, int32_t end) {
  camera->fogColour = colour;
  camera->fogStart = foundation::Units(start);
  camera->fogEnd = foundation::Units(end);
  camera->cameraFlags |= kCameraFog;
}

}  // namespace

q7body::Body StandardSphere(int rings, int segments) {
  return q7body::Sphere(rings, segments, kGridColour);
}

bool LoadStandardBodies(b3d::B3DEngine& engine, const q7body::Body& opaque) {
  q7body::Body planet = q7body::Sphere(12, 16, kPlanetColour);
  planet.meshes[0].header = kPlanetSize;
  q7body::Body pane = Scaled(q7body::Cube(kPaneColours[0]), 1.0, 1.0, 0.02);
  q7body::Body otherPane = pane;
  for (q7body::Group& g : otherPane.meshes[0].parts[0].groups) g.material = kPaneColours[1];
  return Register(engine, kStandardOpaqueBody, opaque) &&
         Register(engine, kStandardPlanetBody, planet) &&
         Register(engine, kStandardPaneBody, pane) &&
         Register(engine, kStandardPaneBody + 1, otherPane);
}

StandardScene BuildStandardScene(b3d::B3DEngine& engine, int instances) {
  StandardScene s;
  s.scene = b3d::B3D_SceneAlloc(engine);
  if (s.scene == nullptr) return s;
  for (int i = 0; i < 3; ++i) s.scene->ambient[i] = 0x40;

  // The main camera at the origin looking along z over the whole screen,
  // and the inset with a narrow view past the top of the panes, which
  // the planet fills behind the grid's top row.
  s.main = b3d::B3D_CameraAlloc(engine);
  s.inset = b3d::B3D_CameraAlloc(engine);
  if (s.main == nullptr || s.inset == nullptr) return s;
  s.main->cameraFlags = kCameraDepthTest | kCameraClearTarget | kCameraClearDepth;
  s.main->background[0] = 16;
  s.main->background[1] = 24;
  s.main->background[2] = 48;
  Fog(s.main, 0x182040, 1500, 6000);
  s.inset->cameraFlags = kCameraDepthTest | kCameraClearDepth | b3d::kCameraBackgroundPass;
  s.inset->priority = 1;
  s.inset->fieldOfView = 0x1000;
  s.inset->position = {0, 600, -600};  // above the panes, on the top row
  s.inset->viewport[0] = kOne / 2;  // top, bottom, left, right
  s.inset->viewport[1] = kOne;
  s.inset->viewport[2] = kOne / 2;
  s.inset->viewport[3] = kOne;
  Fog(s.inset, 0x402818, 2000, 8000);
  b3d::B3D_CameraAddToScene(engine, s.scene, s.main);
  b3d::B3D_CameraAddToScene(engine, s.scene, s.inset);

  // A sun from the upper left behind the cameras and a blue lamp low at
  // the right.
  b3d::B3DLight* sun = b3d::B3D_LightAlloc(engine);
  if (sun != nullptr) {
    b3d::B3D_LightSetColor(engine, sun, 255, 244, 220);
    sun->position = {-3000, 4000, -5000};  // it shines towards the origin
    b3d::B3D_InstAddToScene(engine, sun, s.scene);
  }
  b3d::B3DLight* lamp = b3d::B3D_LightAlloc(engine);
  if (lamp != nullptr) {
    lamp->flags |= b3d::kInstPointLight;
    b3d::B3D_LightSetColor(engine, lamp, 80, 140, 255);
    b3d::B3D_LightSetRange(engine, lamp, foundation::Units(3000));
    lamp->position = {700, -500, 600};
    b3d::B3D_InstAddToScene(engine, lamp, s.scene);
  }

  s.planet = Place(engine, s.scene, kStandardPlanetBody, kPlanetSize, {0, 0, kPlanetDistance});

  // The grid fills the main camera's view at its depth.
  const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(double(instances)))));
  const int rows = (instances + columns - 1) / columns;
  const int32_t depth = 1600;
  const int32_t spacing = 2 * depth * 8 / 10 / columns;
  for (int i = 0; i < instances; ++i) {
    const int c = i % columns, r = i / columns;
    const foundation::Vector3 at{static_cast<int32_t>((2 * c - (columns - 1)) * spacing / 2),
                                 static_cast<int32_t>(((rows - 1) - 2 * r) * spacing * 3 / 8),
                                 depth};
    b3d::B3DInst* o = Place(engine, s.scene, kStandardOpaqueBody, spacing * 45 / 100, at);
    if (o == nullptr) continue;
    b3d::B3D_InstSetRot(o, i * 0x1300, i * 0x0900, i * 0x0500);
    s.opaque.push_back(o);
  }
  for (int i = 0; i < 3; ++i) {
    const foundation::Vector3 at{(i - 1) * 300, (i - 1) * 120, 700 + 120 * i};
    b3d::B3DInst* o = Place(engine, s.scene, kStandardPaneBody + (i % 2), 380, at);
    if (o != nullptr) s.panes.push_back(o);
  }
  b3d::B3D_SceneEnable(engine, s.scene);
  return s;
}

}  // namespace render
