// The draw list: everything a screen renderer draws in one frame, flat, in
// drawing order, collected from the engine's component lists by the screen
// (screen.h) in frame step 7. A renderer takes the list and never looks at
// the scene.
//
// What it holds, all in world space unless said otherwise:
//   - the background: the camera picture behind everything (or none);
//   - the lit lights, in scene order;
//   - the enabled cameras on active objects, lowest depth first (equal
//     depths in scene order), each with its pose, lens and culling mask;
//   - the visible renderers off the UI layer, in scene order: each with its
//     layer, world matrix, world bounds and what it draws (a model mesh with
//     its joint matrices and morph weights, or its bounds as a box);
//   - the pages the tracker sees, as sheets with their pictures, and beside
//     a page the facing page of its spread where it has one;
//   - the UI in scene order (roots in creation order, depth first): for each
//     object, its sprites, its progress bar, its label's text.
// Screen positions of the UI are pixels from the bottom-left corner.
//
// The list points into the components it was collected from (mesh joint
// matrices, morph weights): it is valid until the scene changes, which is to
// say for the frame step that collected it. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/color.h"
#include "platform/core/layers.h"
#include "platform/core/math.h"
#include "platform/media/renderer.h"
#include "platform/view/camera.h"

namespace quandelle {

class Engine;
class MeshAsset;

// A picture to show behind the scene (the camera's): rows from the top down,
// `channels` bytes per pixel (1: grey, 3: RGB), no padding.
struct ScreenPicture {
  int width = 0, height = 0, channels = 3;
  std::vector<uint8_t> pixels;
};

struct DrawList {
  struct Light {
    Vec3 direction;  // the way its light travels: the object's +Z
    Color color;
    float intensity = 1;
  };
  struct View {
    CameraView lens;
    int32_t cullingMask = Layers::kEverything;
    bool Draws(int layer) const { return Layers::Contains(cullingMask, layer); }
  };
  struct Mesh {
    int layer = 0;
    Mat4 world;
    Bounds bounds;       // world-space box around localBounds
    Bounds localBounds;  // the renderer's, in the object's space
    // A model node's mesh (null for geometry without one, which is drawn as
    // its bounds); `unloaded`: the node has a mesh that is not loaded, so
    // nothing is drawn for it.
    std::shared_ptr<const MeshAsset> mesh;
    bool unloaded = false;
    bool preview = false;                         // a target's preview geometry
    const std::vector<Mat4>* joints = nullptr;    // the node's joint matrices when it is skinned
    const std::vector<float>* weights = nullptr;  // morph-target weights when any is not 0
  };
  // A page the tracker sees: a sheet one unit wide in the target's XZ plane.
  struct Page {
    int layer = 0;
    Mat4 world;           // the sheet's: unit square to the page
    std::string picture;  // file of the page's picture; empty: a plain sheet
  };
  struct Ui {
    enum class Kind { Sprite, Bar, Text };
    Kind kind = Kind::Sprite;
    // Sprite: the area it covers. Bar: the track's area.
    float xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    Color color;  // Sprite: its colour. Text: the text's.
    // Sprite: the button on its object is held down, or cannot be used.
    bool held = false, unusable = false;
    // Bar: the filled share of the track; `bare`: no sprite is its track.
    float fill = 0;
    bool bare = false;
    // Text: centred on (x, y) at `size` pixels, wrapped at `wrap` pixels
    // (0: four fifths of the picture's width).
    std::string text;
    float x = 0, y = 0;
    int size = 0, wrap = 0;
  };

  double time = 0;  // the engine's time when collected
  std::shared_ptr<const ScreenPicture> background;
  std::vector<Light> lights;
  std::vector<View> cameras;
  std::vector<Mesh> meshes;
  std::vector<Page> pages;
  std::vector<Ui> ui;

  // Empties the list and fills it from `engine`'s active and persistent
  // scenes (the background is left to the caller).
  void Collect(const Engine& engine);
  // A hash of everything the list draws (not its time): two lists with the
  // same fingerprint draw the same picture, so a window need not draw the
  // second again. A new background picture counts as a change even with
  // the same pixels.
  uint64_t Fingerprint() const;
};

}  // namespace quandelle
