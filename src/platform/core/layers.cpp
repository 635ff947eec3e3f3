/*
 * Translates between layer names and numbers by scanning one constant table, and builds masks from
 * names through the same lookup.
 */
#include "platform/core/layers.h"

#include <array>
#include <stdexcept>
#include <string>

namespace quandelle {
namespace {

struct NamedLayer {
  int number;
  std::string_view name;
};

// The size must match the rows: a spare element would read as layer 0 with an empty name.
constexpr std::array<NamedLayer, 7> kTable{{
    {Layers::kDefault, "Default"},
    {Layers::kIgnoreRaycast, "IgnoreRaycast"},
    {Layers::kUI, "UI"},
    {Layers::kModel, "Model"},
    {Layers::kLock, "Lock"},
    {Layers::kGround, "Ground"},
    {Layers::kTarget, "Target"},
}};

}  // namespace

int Layers::NameToLayer(std::string_view name) {
  for (const auto& l : kTable)
    if (l.name == name) return l.number;
  return -1;
}

std::string_view Layers::LayerToName(int layer) {
  for (const auto& l : kTable)
    if (l.number == layer) return l.name;
  return {};
}

int32_t Layers::GetMask(std::initializer_list<std::string_view> names) {
  int32_t mask = 0;
  for (auto name : names) {
    int layer = NameToLayer(name);
    // Bit(-1) is 0, so without this check an unknown name would silently drop out of the mask.
    if (layer < 0) throw std::invalid_argument("no render layer named \"" + std::string(name) + "\"");
    // "UI" and "Model" give 32 | 256 = 288.
    mask |= Bit(layer);
  }
  return mask;
}

}  // namespace quandelle
