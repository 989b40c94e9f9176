#include "q7cut_sample.h"

#include <array>
#include <cmath>

#include "circle.h"
#include "q7body.h"
#include "q7body_text.h"

namespace q7cut {
namespace {

Record Rec(uint32_t flags, int32_t duration) {
  Record r;
  r.flags = flags;
  r.duration = duration;
  return r;
}

Path CameraPath() {
  Path p;
  p.name = "camera";
  p.notes = {{0, "camera 1"}};
  for (int i = 0; i < 5; ++i) {
    Record r = Rec(0x8 | 0x800 | 0x4000, 1000);
    r.pos[0] = -4000 + 2000 * i;
    r.pos[1] = 500;
    r.pos[2] = -6000 + 500 * i;
    r.target[2] = 2000;
    r.roll = 800 * i;
    r.fov = 70000 + 5000 * i;  // radians, 16.16
    r.posTcb[0] = kOne / 4;
    p.records.push_back(r);
  }
  return p;
}

Path LightPath() {
  Path p;
  p.body = 2500;
  p.name = "lamp";
  const int32_t colours[4][3] = {{kOne, kOne, kOne}, {kOne, kOne / 2, 0}, {0, kOne / 4, kOne}, {kOne, kOne, kOne}};
  for (int i = 0; i < 4; ++i) {
    Record r = Rec(0x20 | 0x200, 1500);
    r.pos[0] = 10000 * (i % 2);
    r.pos[1] = 30000;
    for (int c = 0; c < 3; ++c) r.rgb[c] = colours[i][c];
    p.records.push_back(r);
  }
  return p;
}

Path TurningPath(int32_t body) {
  Path p;
  p.body = body;
  p.name = "turning part";
  p.notes = {{0, "start 2"}, {2000, "event speak hello"}, {4000, "end speak"}, {6000, "end 2"}};
  for (int i = 0; i < 7; ++i) {
    Record r = Rec(0x2 | 0x8000 | (i == 0 ? 0x2000 : 0), 1000);
    r.pos[2] = 5000;
    r.angle = i == 0 ? 0 : 10923;  // a sixth of a turn a key
    r.axis[1] = -kOne;             // stored negated: about +y
    r.rotTcb[0] = kOne / 4;
    r.rotTcb[3] = kOne / 2;
    r.rotTcb[4] = kOne / 2;
    p.records.push_back(r);
  }
  return p;
}

// A path that holds `body` still at (x, y, 0) of the galaxy map.
Path MapPlace(int32_t serial, int32_t body, int32_t x, int32_t y) {
  Path p;
  p.serial = serial;
  p.body = body;
  for (int i = 0; i < 2; ++i) {
    Record r = Rec(0x20, 1000);  // no rotation: the instance keeps its own
    r.pos[0] = x;
    r.pos[1] = y;
    p.records.push_back(r);
  }
  return p;
}

// A path of `body` that circles `radius` units round `centre`, from the
// centre's +x side toward its `towards` axis (y or z), in `keys` steps of
// half a second, and stops where it began.
Path CirclingPath(int32_t serial, int32_t body, const char* name, int keys, int32_t radius,
                  std::array<int32_t, 3> centre, int towards) {
  Path p;
  p.serial = serial;
  p.body = body;
  p.name = name;
  for (int i = 0; i <= keys; ++i) {
    Record r = Rec(0x20, i < keys ? 500 : 0);
    const auto [x, other] = tools::OnCircle(i, keys, radius);
    for (int axis = 0; axis < 3; ++axis) r.pos[axis] = centre[static_cast<size_t>(axis)];
    r.pos[0] += static_cast<int32_t>(std::lround(x));
    r.pos[towards] += static_cast<int32_t>(std::lround(other));
    p.records.push_back(r);
  }
  return p;
}

// A cut of one path that holds `body` still at (x, y, z) of the owner's
// frame, over two records a second apart.
Cut HeldPathCut(int32_t body, int32_t x, int32_t y, int32_t z) {
  Cut c;
  Path held;
  held.serial = 1;
  held.body = body;
  for (int i = 0; i < 2; ++i) {
    Record r = Rec(0x20, 1000);
    r.pos[0] = x;
    r.pos[1] = y;
    r.pos[2] = z;
    held.records.push_back(r);
  }
  c.paths = {held};
  return c;
}

// The galaxy map of the sample's two sectors (0, 0) and (1, 0), 100 units
// apart: a label path per sector, a connection path each way between them
// (above the line for (0, 0) to (1, 0), below for the way back) and a name
// plate path under each label. Path ids as the map looks them up.
Cut GalaxyMapCut() {
  Cut c;
  c.info = "galaxy map";
  for (int32_t x = 0; x < 2; ++x) {
    const int32_t label = (x + 1) * 100 + 1;
    c.paths.push_back(MapPlace(label, 270, 100 * x, 0));
    c.paths.push_back(MapPlace(10'000 + label, 967, 100 * x, -22));
  }
  c.paths.push_back(MapPlace(1'010'201, 551, 50, 6));
  c.paths.push_back(MapPlace(2'010'101, 551, 50, -6));
  return c;
}

// The fighter's parts beyond its body: its main engine jet (body 67, one
// of the engine's jet bodies; jet word 1) held still behind the hull, where
// the engine trail starts. The sample has no picture for it, so only the
// trail shows.
Cut FighterEnginesCut() {
  Cut c = HeldPathCut(67, 0, 0, -1700);
  c.paths[0].custom = 1;
  return c;
}

// A ship's cut that holds its body still as the cut's first path, which
// the ship type's cockpits and gun mounts name: the gunship's (13) and the
// player's carrier's (1).
Cut HullCut(int32_t body) { return HeldPathCut(body, 0, 0, 0); }

// The dock's doorway (body 71) in front of its hangar, 4,600 units ahead
// of the dock's centre on the side its ships leave by (-z), where its
// doors slide; and a beacon (body 91, a red glow) circling 3,000 units
// round the dock's axis, 3,000 above its centre, once in two seconds, over
// and over: a finished part of a visible object's cut starts again.
Cut DockCut() {
  Cut c = HeldPathCut(71, 0, 0, -4600);
  c.paths.push_back(CirclingPath(2, 91, "beacon", 4, 3000, {0, 3000, 0}, 2));
  return c;
}

// A door cut of the doorway: its two leaves (bodies 72 and 73) slide from
// x = -+`from` to -+`to` in `ms` (both the same for the held states).
Cut DoorCut(int32_t from, int32_t to, int32_t ms) {
  Cut c;
  for (int leaf = 0; leaf < 2; ++leaf) {
    Path p;
    p.serial = leaf + 1;
    p.body = 72 + leaf;
    const int32_t sign = leaf == 0 ? -1 : 1;
    for (int32_t x : {from, to}) {
      Record r = Rec(0x20, ms);
      r.pos[0] = sign * x;
      p.records.push_back(r);
    }
    c.paths.push_back(p);
  }
  return c;
}

// A path that holds `body` at (x, y, z) for `ms`, or moves it there from
// `dy` units lower (dy < 0: from there to dy lower).
Path Hold(int32_t serial, int32_t body, int32_t x, int32_t y, int32_t z, int32_t ms, int32_t dy = 0) {
  Path p;
  p.serial = serial;
  p.body = body;
  for (int i = 0; i < 2; ++i) {
    Record r = Rec(0x20, i == 0 ? ms : 0);  // no rotation: facing the eye
    r.pos[0] = x;
    r.pos[1] = y;
    r.pos[2] = z;
    if (dy > 0 && i == 0) r.pos[1] = y - dy;
    if (dy < 0 && i == 1) r.pos[1] = y + dy;
    p.records.push_back(r);
  }
  return p;
}

// The ships' cockpit interior, in the frame of the eye (x right, y up, z
// ahead): a lamp above (light type 5), the console under the view and the
// ticker's screen before it; the scanner's screen at the lower right, the
// gauges at the upper left and the target's texts at the upper right.
Cut InteriorCut() {
  Cut c;
  c.info = "cockpit interior";
  c.paths = {Hold(0, 1005, 0, 200, 300, 1000),   Hold(1, 4003, 0, -470, 810, 1000),
             Hold(2, 4002, 0, -380, 790, 1000),  Hold(3, 4004, 420, -250, 780, 1000),
             Hold(4, 4005, -460, 250, 790, 1000), Hold(5, 4006, 470, 300, 790, 1000)};
  return c;
}

// The message panel at the lower left of the view: bezel, screen and tab
// on paths 1 to 3 (path 0 holds nothing); it rises into place (800), stays
// (801) and sinks away (802).
Cut PanelCut(int32_t rise, int32_t ms) {
  Cut c;
  c.paths = {Hold(0, -1, 0, 0, 0, ms)};
  const int32_t bodies[3] = {258, 60, 482};
  for (int i = 0; i < 3; ++i) c.paths.push_back(Hold(i + 1, bodies[i], -450, -200, 780, ms, rise));
  return c;
}

// The intro take: the player's ship (path body 124, a ship of the
// player's type) flies out ahead of the player, 20,000 units in 2.5 s, off
// to its right and above, out of the way of the player's own flight.
Cut IntroCut() {
  Cut c;
  c.info = "intro";
  Path ship;
  ship.serial = 1;
  ship.body = 124;
  for (int i = 0; i < 2; ++i) {
    Record r = Rec(0x20, i == 0 ? 2500 : 0);  // the ship keeps its own heading
    r.pos[0] = 8000;
    r.pos[1] = 4000;
    r.pos[2] = 2000 + 20000 * i;
    ship.records.push_back(r);
  }
  c.paths = {ship};
  return c;
}

// The tender's cut: its one external docking slot (body 535), 600 units
// under the hull.
Cut TenderCut() { return HeldPathCut(535, 0, -600, 0); }

// The group body's members (body 9 names them): "orbit a" circles 2,000
// units round (-3500, 2200, 9000) in four seconds, "orbit b" swings along
// x through that point and back, so the group, standing at their mean,
// moves too.
Cut GroupMembersCut() {
  Cut c;
  c.info = "group members";
  const Path circling = CirclingPath(1, 89, "orbit a", 8, 2000, {-3500, 2200, 9000}, 1);
  Path swinging;
  swinging.serial = 2;
  swinging.body = 89;
  swinging.name = "orbit b";
  for (int i = 0; i < 3; ++i) {
    Record r = Rec(0x20, i < 2 ? 2000 : 0);
    r.pos[0] = i == 1 ? -2000 : -5000;
    r.pos[1] = 2200;
    r.pos[2] = 9000;
    swinging.records.push_back(r);
  }
  c.paths = {circling, swinging};
  return c;
}

// The joined pair's cut: the cargo platform's body (12) as the pair's own,
// and the shuttle's (13) held under it, clear of its pods.
constexpr int32_t kShuttleBelow = -900;
Cut PairCut() {
  Cut c = HeldPathCut(12, 0, 0, 0);
  Cut shuttle = HeldPathCut(13, 0, kShuttleBelow, 0);
  shuttle.paths[0].serial = 2;
  c.paths.push_back(shuttle.paths[0]);
  return c;
}

// The pair's separation: the paths name the ships they become by their
// types' cuts, 4601 the shuttle (the first of group 1, the ship the
// separation is about) and 4600 the platform. The platform stays where the
// pair stood; the shuttle drops from under it 1,600 units and moves
// 4,000 ahead in two seconds, keeping the pair's heading.
Cut SeparationCut() {
  Cut c;
  c.info = "separation";
  Path shuttle;
  shuttle.serial = 1;
  shuttle.body = 4601;
  shuttle.custom = 1;
  shuttle.name = "shuttle";
  for (int i = 0; i < 2; ++i) {
    Record r = Rec(0x20, i == 0 ? 2000 : 0);
    r.pos[1] = kShuttleBelow - 1600 * i;
    r.pos[2] = 4000 * i;
    shuttle.records.push_back(r);
  }
  Path platform = Hold(2, 4600, 0, 0, 0, 2000);
  platform.name = "platform";
  c.paths = {shuttle, platform};
  return c;
}

}  // namespace

std::vector<std::pair<int32_t, Cut>> SampleCuts() {
  std::vector<std::pair<int32_t, Cut>> out;
  Cut camera;
  camera.info = "sample camera";
  camera.paths = {CameraPath()};
  out.emplace_back(1, camera);
  Cut light;
  light.paths = {LightPath()};
  out.emplace_back(2, light);
  Cut turning;
  turning.paths = {TurningPath(2), CameraPath()};
  turning.paths[1].serial = 1;
  out.emplace_back(3, turning);
  out.emplace_back(749, GalaxyMapCut());
  out.emplace_back(1100, FighterEnginesCut());
  out.emplace_back(1101, HullCut(13));
  out.emplace_back(1102, HullCut(1));
  // The dock and its doors: opening, closing, open and closed.
  out.emplace_back(1400, DockCut());
  out.emplace_back(600, DoorCut(400, 1250, 200));
  out.emplace_back(601, DoorCut(1250, 400, 200));
  out.emplace_back(602, DoorCut(1250, 1250, 100));
  out.emplace_back(603, DoorCut(400, 400, 100));
  out.emplace_back(4001, InteriorCut());
  out.emplace_back(800, PanelCut(700, 600));
  out.emplace_back(801, PanelCut(0, 2000));
  out.emplace_back(802, PanelCut(-700, 600));
  out.emplace_back(2100, IntroCut());
  out.emplace_back(1605, TenderCut());
  out.emplace_back(4, GroupMembersCut());
  // The cargo platform's and the shuttle's own cuts, the pair's, and the
  // separation that makes the two of the pair.
  out.emplace_back(4600, HullCut(12));
  out.emplace_back(4601, HullCut(13));
  out.emplace_back(1607, PairCut());
  out.emplace_back(1606, SeparationCut());
  return out;
}

Cut ExampleCut() {
  Cut c;
  c.info = "example";
  Path body = TurningPath(7);
  body.serial = 1;
  body.bob = q7body::WriteBob(q7body::Tetrahedron());
  body.bodyText = q7body::WriteBod(q7body::TextCube(false));
  Path light = LightPath();
  light.serial = 2;
  light.father = 1;
  light.constraints = {{1, kOne}};
  Path camera = CameraPath();
  camera.serial = 3;
  camera.flags = 2 | 4;
  c.paths = {body, light, camera};
  return c;
}

}  // namespace q7cut
