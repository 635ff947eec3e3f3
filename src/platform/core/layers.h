// Render layers: the fixed table of layer numbers and names, and layer masks.
//
// A scene object sits on one layer (SceneObject::Layer, 0 to 31). Cameras
// draw the layers of their culling mask and ray casts test the layers of
// their layer mask; a mask is a 32-bit set with bit n for layer n, so -1 is
// every layer and 1 is layer 0 only. The table is fixed at build time:
//
//   0  Default        everything that names no layer
//   2  IgnoreRaycast  drawn, but never hit by a ray cast or a tap
//   5  UI             the on-screen controls
//   8  Model          placed actor models (the AR camera stops drawing it
//                     while the screen is locked)
//   9  Lock           the lock camera's rig and what only it shows
//  10  Ground         the AR ground that animals walk on
//  11  Target         image-target objects and their preview geometry
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace quandelle {

class Layers {
 public:
  static constexpr int kDefault = 0;
  static constexpr int kIgnoreRaycast = 2;
  static constexpr int kUI = 5;
  static constexpr int kModel = 8;
  static constexpr int kLock = 9;
  static constexpr int kGround = 10;
  static constexpr int kTarget = 11;
  static constexpr int kCount = 32;

  // Masks.
  static constexpr int32_t kEverything = -1;
  static constexpr int32_t kNothing = 0;
  // What a ray cast tests unless told otherwise: all but IgnoreRaycast.
  static constexpr int32_t kDefaultRaycastMask = ~(int32_t{1} << kIgnoreRaycast);

  // The layer of that name, or -1 when the table has none (names are
  // case-sensitive).
  static int NameToLayer(std::string_view name);
  // The name of `layer`, or "" for a number the table leaves unnamed.
  static std::string_view LayerToName(int layer);
  // The mask of one layer; 0 for a number outside 0..31.
  static constexpr int32_t Bit(int layer) {
    return layer >= 0 && layer < kCount ? static_cast<int32_t>(uint32_t{1} << layer) : 0;
  }
  // Whether `mask` holds `layer`.
  static constexpr bool Contains(int32_t mask, int layer) { return (mask & Bit(layer)) != 0; }
  // The mask of the named layers. Throws std::invalid_argument naming the
  // first unknown name.
  static int32_t GetMask(std::initializer_list<std::string_view> names);
};

}  // namespace quandelle
