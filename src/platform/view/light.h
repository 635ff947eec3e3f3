// Lights: components that make scene objects lights, switched on and off
// with their enabled flag or with their object's active flag (the AR scene
// keeps one light for the page view and one for the locked view, and swaps
// them).
//
// A light is plain data on its object. Headless, the screen renderer
// (screen.h) brightens what it draws by the summed intensity of the lights
// that are lit; the desktop backend lights its meshes with them. Owned by
// their objects; main thread only.
#pragma once

#include <vector>

#include "platform/core/color.h"
#include "platform/core/scene_object.h"

namespace quandelle {

class Light : public Component {
 public:
  Light();

  bool enabled = true;
  float intensity = 1;
  Color color;

  // Enabled, on an object that is active in the hierarchy and not destroyed.
  bool IsLit() const;

  // Every lit light of `engine`'s active scene and its persistent one, in
  // scene order (roots in creation order, depth first).
  static std::vector<Light*> AllLit(const Engine& engine);

 private:
  ComponentListing listing_;
};

}  // namespace quandelle
