#include "game/b3d_collision.h"

#include "b3d/bodies/body.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/tables/type_tables.h"
#include "collision/instance_collision.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "b3d/scene/transform.h"

namespace game {
namespace {

using b3d::B3DInst;

// The engine's records as the collision library's InstanceWorld. A body
// keeps its model as an untyped pointer; while the library works on it the
// view holds it in the library's owning pointer and gives it back after.
constexpr int32_t kLastTableBody = 10999;

class View {
 public:
  using Inst = B3DInst;
  struct Body {
    b3d::B3DBody* record = nullptr;
    collision::CollisionModelPtr model;
  };

  explicit View(b3d::B3DEngine& engine) : engine_(engine) {}
  ~View() {
    for (const std::unique_ptr<Body>& b : bodies_) b->record->collisionModel = b->model.release();
  }
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  uint32_t flags(const Inst& i) const { return i.flags; }
  void setFlags(Inst& i, uint32_t f) { i.flags = f; }
  foundation::Units size(const Inst& i) const { return i.size; }
  foundation::Units totalSize(Inst& i) { return b3d::B3D_InstGetTotalSize(&i); }
  foundation::Vector3 worldPosition(const Inst& i) const { return i.worldPosition; }
  foundation::Matrix3 worldRotation(const Inst& i) const { return i.worldRotation; }
  foundation::Vector3 localPosition(const Inst& i) const { return i.position; }
  foundation::Matrix3 localRotation(const Inst& i) const { return i.rotation; }
  Inst* firstChild(Inst& i) { return Of(i.children.head()); }
  Inst* nextSibling(Inst& i) { return i.parent != nullptr ? Of(i.link.next) : nullptr; }
  // Model making writes no contacts; the queries keep theirs elsewhere.
  foundation::Vector3& contactPoint(Inst&) { return unusedPoint_; }
  Inst*& contactPartner(Inst&) { return unusedPartner_; }
  void setCollisionMesh(Inst& i, int32_t mesh) { i.collisionMesh = mesh; }

  int32_t bodyNumber(const Inst& i) const { return i.bodyId; }
  // Each body the view meets holds its model here until the view goes.
  Body* body(Inst& i) {
    b3d::B3DBody* record = b3d::B3D_GetBody(engine_, i.bodyId);
    if (record == nullptr) return nullptr;
    for (const std::unique_ptr<Body>& b : bodies_)
      if (b->record == record) return b.get();
    auto b = std::make_unique<Body>();
    b->record = record;
    b->model.reset(static_cast<collision::CollisionModel*>(record->collisionModel));
    record->collisionModel = nullptr;
    bodies_.push_back(std::move(b));
    return bodies_.back().get();
  }
  collision::CollisionModelPtr& collisionModel(Body& b) { return b.model; }

  int32_t meshCount(Body& b) { return b.record->meshCount; }
  int32_t pointCount(Body& b, int32_t m) { return Mesh(b, m).pointCount; }
  foundation::Vector3 point(Body& b, int32_t m, int32_t p) {
    const b3d::BodyPoint& q = Mesh(b, m).points[p];
    return foundation::Vector3{q.x, q.y, q.z};
  }
  int32_t partCount(Body& b, int32_t m) { return Mesh(b, m).partCount; }
  uint32_t partFlags(Body& b, int32_t m, int32_t p) { return Part(b, m, p).flags; }
  int32_t groupCount(Body& b, int32_t m, int32_t p) { return Part(b, m, p).groupCount; }
  bool groupTranslucent(Body& b, int32_t m, int32_t p, int32_t g) {
    return Part(b, m, p).groups[g].translucent != 0;
  }
  int32_t faceCount(Body& b, int32_t m, int32_t p, int32_t g) {
    return Part(b, m, p).groups[g].faceCount;
  }
  std::array<int32_t, 3> face(Body& b, int32_t m, int32_t p, int32_t g, int32_t f) {
    const b3d::BodyFace& face = Part(b, m, p).groups[g].faces[f];
    return {face.p[0], face.p[1], face.p[2]};
  }

  // Numbers between the table's two ranges have no entry and leave the
  // mesh to the caller (-2); above them the builder takes mesh 0.
  int32_t collisionsEntry(int32_t number) {
    if (number > kLastTableBody) return 0;
    return b3d::IdTableLookup(engine_.collisions, number, b3d::kIdNoValue);
  }
  void setCollisionsEntry(int32_t number, int32_t value) {
    const int index = b3d::IdTableIndex(number);
    if (index >= 0) engine_.collisions[static_cast<size_t>(index)] = value;
  }

 private:
  static Inst* Of(foundation::ListNode* node) {
    return node == nullptr || foundation::ListHead::isEnd(node) ? nullptr
                                                                : reinterpret_cast<Inst*>(node);
  }
  static b3d::BodyMesh& Mesh(Body& b, int32_t m) { return *b.record->meshes[m]; }
  static b3d::BodyPart& Part(Body& b, int32_t m, int32_t p) { return *Mesh(b, m).parts[p]; }

  b3d::B3DEngine& engine_;
  std::vector<std::unique_ptr<Body>> bodies_;
  foundation::Vector3 unusedPoint_{};
  Inst* unusedPartner_ = nullptr;
};

static_assert(collision::InstanceWorld<View>);

// The view for the queries between instances: each instance's contact
// point and partner are kept for the query's length and, when the view
// goes, written into the instance (the first three contact results and
// the partner), where the space simulation reads them: impacts show at
// the point, a shield flares on the part that was struck.
class ContactView : public View {
 public:
  using View::View;
  ~ContactView() {
    for (const Contact& c : contacts_) {
      c.inst->contactResults[0] = c.point.x;
      c.inst->contactResults[1] = c.point.y;
      c.inst->contactResults[2] = c.point.z;
      c.inst->contactPartner = c.partner;
    }
  }
  ContactView(const ContactView&) = delete;
  ContactView& operator=(const ContactView&) = delete;
  foundation::Vector3& contactPoint(Inst& i) { return Entry(i).point; }
  Inst*& contactPartner(Inst& i) { return Entry(i).partner; }

 private:
  struct Contact {
    Inst* inst = nullptr;
    foundation::Vector3 point{};
    Inst* partner = nullptr;
  };
  Contact& Entry(Inst& i) {
    for (Contact& c : contacts_)
      if (c.inst == &i) return c;
    contacts_.push_back(Contact{&i, {}, nullptr});
    return contacts_.back();
  }
  std::deque<Contact> contacts_;  // stable references
};

static_assert(collision::InstanceWorld<ContactView>);


}  // namespace

void MakeCollisionBox(b3d::B3DEngine& engine, collision::CollisionContext& context, B3DInst& inst,
                      int32_t mesh) {
  View view(engine);
  collision::InstMakeRapidBox(context, view, inst, mesh);
}

void MakeCollisionCross(b3d::B3DEngine& engine, collision::CollisionContext& context, B3DInst& inst,
                        int32_t a, int32_t b, int32_t c) {
  View view(engine);
  collision::InstMakeRapidCross(context, view, inst, a, b, c, 0);
}

void MakeCollisionDiamond(b3d::B3DEngine& engine, collision::CollisionContext& context,
                          B3DInst& inst, int32_t a, int32_t b, int32_t c) {
  View view(engine);
  collision::InstMakeRapidDiamond(context, view, inst, a, b, c, 0);
}

int CollideInstTrees(b3d::B3DEngine& engine, collision::CollisionContext& context, B3DInst& a,
                     B3DInst& b, foundation::Units radiusA, foundation::Units radiusB) {
  ContactView view(engine);
  return collision::CollideTrees(context, view, a, b, radiusA, radiusB);
}

int CollideInstWithTree(b3d::B3DEngine& engine, collision::CollisionContext& context,
                        B3DInst& probe, B3DInst& tree, foundation::Units range,
                        foundation::Units* distance, foundation::Units treeRadius) {
  ContactView view(engine);
  if (collision::CollideInstWithTree(context, view, probe, tree,
                                     std::max(range, foundation::Units(0)), treeRadius) == 0)
    return 0;
  if (distance != nullptr) *distance = foundation::Units(view.contactPoint(probe).z);
  return 1;
}

b3d::B3DBody* BodyThroughCache(b3d::B3DEngine& engine, int32_t id) {
  return b3d::B3D_GetBody(engine, id);
}

void FreeBodyCollisionModel(void* model) {
  collision::DeleteCollisionModel(static_cast<collision::CollisionModel*>(model));
}

}  // namespace game
