// Test support for the desktop backend: one offscreen OpenGL window for the
// whole test process (SDL's offscreen driver, Mesa llvmpipe), a fresh
// engine and renderer per test, and small scene helpers: cameras, lights,
// and meshes made in code.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/view/camera.h"
#include "platform/desktop/gl_renderer.h"
#include "platform/desktop/window.h"
#include "platform/core/engine.h"
#include "platform/view/light.h"
#include "platform/core/log.h"
#include "platform/media/model_package.h"
#include "platform/media/renderer.h"
#include "platform/view/screen.h"

namespace quandelle::testing {

// A box from `lo` to `hi` in one colour: 24 vertices with face normals,
// wound like the meshes of model packages.
inline MeshAsset::Primitive BoxPrimitive(Vec3 lo, Vec3 hi, std::shared_ptr<const Material> material = nullptr) {
  MeshAsset::Primitive p;
  // Centre and half size: lo (0,0,0) and hi (2,4,6) give (1,2,3) for both, so a corner at -1 or 1
  // on an axis lands on lo or hi.
  Vec3 c = (lo + hi) * 0.5f, e = (hi - lo) * 0.5f;
  const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int axis = 0; axis < 3; ++axis)
    for (float side : {1.0f, -1.0f}) {
      Vec3 n = axes[axis] * side;
      Vec3 u = axes[(axis + 1) % 3], w = axes[(axis + 2) % 3];
      // Faces share no vertices, because each needs its own normal. This is the index of the
      // face's first corner: 0, 4, 8 and so on up to 20.
      auto base = static_cast<uint32_t>(p.positions.size());
      // The corners go round the edge of the face, so the triangles 0,1,2 and 0,2,3 split it along
      // one diagonal.
      for (auto [su, sw] : {std::pair{-1.f, -1.f}, std::pair{1.f, -1.f}, std::pair{1.f, 1.f}, std::pair{-1.f, 1.f}}) {
        Vec3 v = n * 1.0f + u * su + w * sw;
        p.positions.push_back(c + Vec3{v.x * e.x, v.y * e.y, v.z * e.z});
        p.normals.push_back(n);
        // Maps -1..1 to 0..1 with the second coordinate turned over: corner (-1,-1) gets (0,1) and
        // corner (1,1) gets (1,0).
        p.uvs.push_back({(su + 1) / 2, (1 - sw) / 2});
      }
      // Clockwise seen from outside: the front winding of the engine's axes.
      Vec3 face = Vec3::Cross(p.positions[base + 1] - p.positions[base], p.positions[base + 2] - p.positions[base]);
      // The cross product of u and w points along the positive axis on both sides of the box. It
      // therefore agrees with n for side 1, which keeps the corner order, and opposes it for side
      // -1, which swaps the last two corners of each triangle.
      if (Vec3::Dot(face, n) > 0) p.indices.insert(p.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
      else p.indices.insert(p.indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
    }
  p.material = std::move(material);
  return p;
}

inline std::shared_ptr<Material> Plain(float r, float g, float b, float a = 1) {
  auto m = std::make_shared<Material>();
  m->baseColorFactor = {r, g, b, a};
  m->metallicFactor = 0;
  m->roughnessFactor = 0.8f;
  if (a < 1) m->alphaMode = AlphaMode::Blend;
  return m;
}

class DesktopTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320, kHeight = 180;

  static Window& OffscreenWindow() {
    // A function static is built on the first call and kept until the process ends, so all tests
    // draw through the same window.
    static std::unique_ptr<Window> window = [] {
      Window::Options o;
      o.headless = true;
      o.width = kWidth;
      o.height = kHeight;
      return Window::Open(o);
    }();
    return *window;
  }

  DesktopTest() {
    // Set before the engine and renderer are built, so that what they log while starting is caught
    // too. The sink holds this, so it must not outlive the fixture.
    Log::SetSink([this](bool error, std::string_view line) { (error ? errors : lines).emplace_back(line); });
    engine = std::make_unique<Engine>();
    renderer = std::make_unique<GlRenderer>(OffscreenWindow());
  }
  ~DesktopTest() override {
    // The renderer goes while the engine still exists, and the log is reset last, so messages from
    // the teardown still reach the vectors, which are destroyed after this body.
    renderer.reset();
    engine.reset();
    Log::Reset();
  }

  // Builds the scene `name` as the active scene.
  Scene& Start(Engine::SceneBuilder builder) {
    engine->RegisterScene("test", std::move(builder));
    engine->StartWith("test");
    return *engine->ActiveScene();
  }

  RgbImage Draw(int width = kWidth, int height = kHeight) {
    RgbImage image(width, height);
    // The draw list is collected anew on each call, but no frame is run here; a test that depends
    // on updates has to run the engine first.
    renderer->Draw(ScreenBuffer::Of(*engine).CollectDrawList(), image);
    return image;
  }

  // The mask -1 has all 32 bits set, so no layer is left out by default. lookAt must differ from
  // position, or there is no direction to turn to.
  static SceneObject& AddCamera(Scene& scene, Vec3 position, Vec3 lookAt, int32_t mask = -1, float depth = 0) {
    SceneObject& o = scene.CreateObject("Camera");
    o.SetLocalPosition(position);
    o.SetLocalRotation(Quat::LookRotation(lookAt - position));
    auto& camera = o.AddComponent<Camera>();
    camera.cullingMask = mask;
    camera.depth = depth;
    camera.nearClipPlane = 1;
    camera.farClipPlane = 5000;
    return o;
  }

  static SceneObject& AddLight(Scene& scene, Vec3 eulerDegrees, float intensity = 1) {
    SceneObject& o = scene.CreateObject("Light");
    o.SetLocalEuler(eulerDegrees);
    o.AddComponent<Light>().intensity = intensity;
    return o;
  }

  // An object drawing `primitives` on `layer`.
  static SceneObject& AddMesh(SceneObject& object, std::vector<MeshAsset::Primitive> primitives, int layer = 0) {
    // The bounds start inside out, so the first vertex replaces both ends. They have to be
    // finished before the primitives are moved into the mesh below.
    Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (auto& p : primitives)
      for (auto& v : p.positions) {
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
      }
    auto mesh = std::make_shared<MeshAsset>("mesh", std::move(primitives), lo, hi);
    object.SetLayer(layer);
    object.AddComponent<ModelMesh>(mesh);
    auto& r = object.AddComponent<Renderer>();
    r.localBounds = Bounds::FromMinMax(lo, hi);
    return object;
  }

  static Rgb8 At(const RgbImage& image, int x, int y) { return image.GetPixel(x, y); }

  std::vector<std::string> lines, errors;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<GlRenderer> renderer;
};

}  // namespace quandelle::testing
