/*
 * Flattens the engine's present state into lists a renderer can draw from, and hashes those lists
 * so that two collections can be compared. Collect() drops the previous contents, then reads
 * lights, cameras, meshes, pages and UI from the engine's components. Fingerprint() reads the
 * collected lists, not the engine, so it describes the state at the last Collect(). Mesh entries
 * point into live components for joints and weights, so a list must not outlive them.
 */
#include "platform/view/draw_list.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "platform/core/engine.h"
#include "platform/media/model_package.h"
#include "platform/media/skin.h"
#include "platform/view/light.h"
#include "platform/view/page_sheet.h"
#include "platform/view/ui.h"

namespace quandelle {
namespace {

bool Shown(const SceneObject& object) { return object.ActiveInHierarchy() && !object.IsDestroyed(); }

// The parts of one UI object, first of each kind in the order they were
// added (sprites: all of them).
struct UiObject {
  SceneObject* object = nullptr;
  std::vector<const Sprite*> sprites;
  const Slider* slider = nullptr;
  const Label* label = nullptr;
};

// Works in two passes: it gathers and sorts the shown widgets, then walks each run of entries that
// share an object. One object yields its visible sprites, then at most one bar, then at most one
// text.
void CollectUi(const Engine& engine, std::vector<DrawList::Ui>& out) {
  // One entry per widget, sorted by its object's place in the scene: the
  // widgets of one object end up side by side, each kind in creation order.
  struct Entry {
    // Keys compare element by element, so {0, 2} sorts before {0, 10}, and both before {1}.
    std::vector<size_t> key;
    SceneObject* object;
    const Component* widget;
    int kind;  // 0 sprite, 1 slider, 2 label
  };
  std::vector<Entry> entries;
  auto add = [&](const auto& widgets, int kind) {
    for (const Component* w : widgets)
      if (Shown(w->Object())) entries.push_back({engine.SceneOrderKey(w->Object()), &w->Object(), w, kind});
  };
  add(engine.ComponentsOf<Sprite>(), 0);
  add(engine.ComponentsOf<Slider>(), 1);
  add(engine.ComponentsOf<Label>(), 2);
  // The sort must be stable: entries with equal key and kind stay in the order they were added,
  // and the choice of the first sprite, slider and label below depends on that.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.kind < b.kind;
  });

  // The header has no increment because the inner loop advances i. It takes at least one entry
  // each time, as the first always matches its own object.
  for (size_t i = 0; i < entries.size();) {
    UiObject o;
    o.object = entries[i].object;
    for (; i < entries.size() && entries[i].object == o.object; ++i) {
      const Entry& e = entries[i];
      // The kind number is the sole record of the widget's real type, so these casts must agree
      // with the add() calls above.
      if (e.kind == 0) o.sprites.push_back(static_cast<const Sprite*>(e.widget));
      if (e.kind == 1 && !o.slider) o.slider = static_cast<const Slider*>(e.widget);
      if (e.kind == 2 && !o.label) o.label = static_cast<const Label*>(e.widget);
    }
    // The first sprite counts here even if it is invisible: it is then not drawn itself, but still
    // sets the bar's track and the text's wrap width.
    const Sprite* sprite = o.sprites.empty() ? nullptr : o.sprites.front();
    const Button* button = o.object->GetComponent<Button>();
    Vec3 at = o.object->WorldPosition();
    for (const Sprite* s : o.sprites) {
      if (!s->IsVisible()) continue;
      Sprite::Area a = s->ScreenArea();
      DrawList::Ui item;
      item.kind = DrawList::Ui::Kind::Sprite;
      item.xMin = a.xMin, item.yMin = a.yMin, item.xMax = a.xMax, item.yMax = a.yMax;
      item.color = s->color;
      item.held = button && button->IsHeld();
      item.unusable = button && !button->interactable;
      out.push_back(std::move(item));
    }
    if (o.slider) {
      // A progress bar: its sprite is the track; without one, a bar of its own.
      float range = o.slider->maxValue - o.slider->minValue;
      // Without a sprite the bar is 480 x 18, centred on the object's position.
      Sprite::Area track = sprite ? sprite->ScreenArea() : Sprite::Area{at.x - 240, at.y - 9, at.x + 240, at.y + 9};
      DrawList::Ui item;
      item.kind = DrawList::Ui::Kind::Bar;
      item.xMin = track.xMin, item.yMin = track.yMin, item.xMax = track.xMax, item.yMax = track.yMax;
      // A slider from 0 to 200 at 50 gives 0.25. An empty or reversed range gives 0 instead of a
      // division by zero, and the clamp covers limits changed after the value was set.
      item.fill = range > 0 ? std::clamp((o.slider->Value() - o.slider->minValue) / range, 0.0f, 1.0f) : 0.0f;
      item.bare = !sprite;
      out.push_back(std::move(item));
    }
    if (o.label && !o.label->text.empty() && o.label->color.a > 0) {
      Vec3 scale = o.object->LossyScale();
      DrawList::Ui item;
      item.kind = DrawList::Ui::Kind::Text;
      item.text = o.label->text;
      item.color = o.label->color;
      item.x = at.x, item.y = at.y;
      // Scale 1 gives size 24; scale 0.1 gives 2, raised to 8; scale 10 gives 240, cut to 160. A
      // mirrored object's negative scale counts by its magnitude.
      item.size = std::clamp(static_cast<int>(std::lround(24 * std::fabs(scale.y))), 8, 160);
      // A sprite 200 wide at scale 0.5 gives 100 - 8 = 92; narrow sprites stop at 16, and 0 stands
      // for no sprite.
      item.wrap = sprite ? std::max(static_cast<int>(sprite->width * std::fabs(scale.x)) - 8, 16) : 0;
      out.push_back(std::move(item));
    }
  }
}

}  // namespace

void DrawList::Collect(const Engine& engine) {
  time = engine.Time();
  // Nothing below sets the background again, so a caller that wants one has to set it after
  // Collect().
  background.reset();
  lights.clear();
  cameras.clear();
  meshes.clear();
  pages.clear();
  ui.clear();

  // The qualified name is needed because Light alone means DrawList's own entry type here. The
  // direction is the object's +Z axis turned by its world rotation.
  for (const quandelle::Light* l : engine.ComponentsInSceneOrder<quandelle::Light>())
    if (l->IsLit()) lights.push_back({l->Object().WorldRotation() * Vec3{0, 0, 1}, l->color, l->intensity});

  std::vector<const Camera*> enabled;
  for (const Camera* c : engine.ComponentsInSceneOrder<Camera>())
    if (c->enabled && c->Object().ActiveInHierarchy()) enabled.push_back(c);
  std::stable_sort(enabled.begin(), enabled.end(), [](const Camera* a, const Camera* b) { return a->depth < b->depth; });
  for (const Camera* c : enabled) cameras.push_back({c->View(), c->cullingMask});

  for (const Renderer* r : engine.ComponentsInSceneOrder<Renderer>()) {
    const SceneObject& o = r->Object();
    // Renderers on the UI layer are left out here; CollectUi() gathers widgets by component type,
    // whatever their layer.
    if (!r->IsVisible() || o.Layer() == Layers::kUI) continue;
    Mesh m;
    m.layer = o.Layer();
    m.world = o.LocalToWorld();
    m.bounds = r->WorldBounds();
    m.localBounds = r->localBounds;
    m.preview = r->meshName == "TargetPreview";
    if (const ModelMesh* model = o.GetComponent<ModelMesh>()) {
      // While the model is not loaded, the entry is still listed with its bounds, but gets no
      // mesh, joints or weights from it.
      m.unloaded = !model->IsLoaded();
      if (!m.unloaded) {
        m.mesh = model->mesh;
        // This stores the address of the component's matrices, not a copy, so later changes to
        // them show through the list.
        if (const SkinnedMesh* skin = o.GetComponent<SkinnedMesh>()) m.joints = &skin->JointMatrices();
        // Weights that are all zero are left out, so such a mesh is listed like one without
        // weights.
        if (std::any_of(model->weights.begin(), model->weights.end(), [](float w) { return w != 0; }))
          m.weights = &model->weights;
      }
    }
    meshes.push_back(std::move(m));
  }

  for (const PageSheet* p : engine.ComponentsInSceneOrder<PageSheet>()) {
    const SceneObject& o = p->Object();
    if (!p->seen || !Shown(o)) continue;
    // A hair below y = 0, so that what stands on the page is not cut.
    Mat4 sheet = Mat4::TRS({0, -0.001f, 0}, Quat::Identity(), {1, 1, p->aspect});
    // The sheet matrix applies first, in the object's own space, so its offset grows with the
    // object: at scale 210 the 0.001 becomes 0.21 world units. Aspect stretches the sheet along z.
    pages.push_back({o.Layer(), o.LocalToWorld() * sheet, p->picture});
    // The facing page of a spread, one page width to its side.
    if (!p->facing.empty())
      pages.push_back({o.Layer(), o.LocalToWorld() * Mat4::TRS({p->facingSide, -0.001f, 0}, Quat::Identity(),
                                                               {1, 1, p->aspect}),
                       p->facing});
  }

  CollectUi(engine, ui);
}

namespace {

// FNV-1a over the values given, field by field (structs may have padding).
class Fingerprinter {
 public:
  template <class T>
  void Add(const T& value) {
    // Refusing other types keeps a struct from being hashed whole, padding included. Plain
    // pointers are hashed by address.
    static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T>);
    Bytes(&value, sizeof value);
  }
  void Add(const std::string& text) {
    // The length goes in first, so that the end of the text cannot be confused with the value that
    // follows.
    Add(text.size());
    Bytes(text.data(), text.size());
  }
  void Add(const Vec3& v) { Add(v.x), Add(v.y), Add(v.z); }
  void Add(const Quat& q) { Add(q.x), Add(q.y), Add(q.z), Add(q.w); }
  void Add(const Color& c) { Add(c.r), Add(c.g), Add(c.b), Add(c.a); }
  void Add(const Mat4& m) { Bytes(m.m, sizeof m.m); }
  void Add(const Bounds& b) { Add(b.center), Add(b.size); }
  template <class T>
  void Add(const std::vector<T>* values) {
    // Being more specialised, this overload takes vector pointers ahead of the general one and
    // hashes the contents. Null and an empty vector both count as size 0.
    Add(values ? values->size() : size_t{0});
    if (values)
      for (const T& v : *values) Add(v);
  }
  uint64_t Value() const { return hash_; }

 private:
  // Each byte is mixed into the running hash, so order matters, and values that compare equal but
  // differ in bytes, such as 0.0 and -0.0, hash differently.
  void Bytes(const void* data, size_t size) {
    for (const auto* p = static_cast<const unsigned char*>(data); size--; ++p) hash_ = (hash_ ^ *p) * 1099511628211ULL;
  }
  uint64_t hash_ = 1469598103934665603ULL;
};

}  // namespace

// Compare values within one run only, since addresses go into the hash. The background and meshes
// count by address, so a change made in place to either goes unnoticed. Time is left out: lists
// that differ in nothing else hash the same.
uint64_t DrawList::Fingerprint() const {
  Fingerprinter f;
  f.Add(background.get());
  f.Add(lights.size());
  for (const Light& l : lights) f.Add(l.direction), f.Add(l.color), f.Add(l.intensity);
  f.Add(cameras.size());
  for (const View& v : cameras) {
    f.Add(v.lens.position), f.Add(v.lens.rotation), f.Add(v.lens.fieldOfView);
    f.Add(v.lens.lensShift.x), f.Add(v.lens.lensShift.y), f.Add(v.lens.nearClipPlane), f.Add(v.lens.farClipPlane);
    f.Add(v.cullingMask);
  }
  f.Add(meshes.size());
  for (const Mesh& m : meshes) {
    f.Add(m.layer), f.Add(m.world), f.Add(m.bounds), f.Add(m.localBounds), f.Add(m.mesh.get());
    // Joints and weights go in by content, because an animated mesh can change them while their
    // address stays the same.
    f.Add(m.unloaded), f.Add(m.preview), f.Add(m.joints), f.Add(m.weights);
  }
  f.Add(pages.size());
  for (const Page& p : pages) f.Add(p.layer), f.Add(p.world), f.Add(p.picture);
  f.Add(ui.size());
  for (const Ui& u : ui) {
    f.Add(static_cast<int>(u.kind)), f.Add(u.xMin), f.Add(u.yMin), f.Add(u.xMax), f.Add(u.yMax), f.Add(u.color);
    f.Add(u.held), f.Add(u.unusable), f.Add(u.fill), f.Add(u.bare), f.Add(u.text), f.Add(u.x), f.Add(u.y);
    f.Add(u.size), f.Add(u.wrap);
  }
  return f.Value();
}

}  // namespace quandelle
