// The fixed layer table and layer masks.
#include "platform/core/layers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quandelle {
namespace {

// Pins the layer numbers and names, the lookups in both directions and the bit arithmetic of the
// masks, including what happens outside the valid range.
TEST(LayersTest, NamesAndNumbersOfTheTable) {
  struct Row {
    const char* name;
    int number;
  };
  const std::vector<Row> table{{"Default", 0}, {"IgnoreRaycast", 2}, {"UI", 5},    {"Model", 8},
                               {"Lock", 9},    {"Ground", 10},       {"Target", 11}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Layers::NameToLayer(row.name), row.number);
    EXPECT_EQ(Layers::LayerToName(row.number), row.name);
  }
  EXPECT_EQ(Layers::kModel, Layers::NameToLayer("Model"));
  for (const char* unknown : {"model", "", "Water", "Model "}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(Layers::NameToLayer(unknown), -1) << "names are case-sensitive and exact";
  }
  // Unnamed layers and numbers out of range both give an empty name, not an error.
  for (int unnamed : {1, 3, 31, -1, 32}) EXPECT_EQ(Layers::LayerToName(unnamed), "") << unnamed;
}

TEST(LayersTest, Masks) {
  EXPECT_EQ(Layers::Bit(0), 1);
  EXPECT_EQ(Layers::Bit(8), 256);
  // Masks are signed 32-bit values, so the top layer's bit makes a negative number.
  EXPECT_EQ(Layers::Bit(31), static_cast<int32_t>(0x80000000u));
  EXPECT_EQ(Layers::Bit(32), 0);
  EXPECT_EQ(Layers::Bit(-1), 0);
  EXPECT_EQ(Layers::GetMask({"Default", "Model"}), 1 | 256);
  EXPECT_EQ(Layers::GetMask({}), 0);
  // Stricter than NameToLayer, which answers -1: one unknown name refuses the whole mask.
  EXPECT_THROW(Layers::GetMask({"Default", "Nope"}), std::invalid_argument);

  // The AR camera's masks: -1 draws everything, 1 only the first layer.
  for (int layer = 0; layer < Layers::kCount; ++layer) {
    EXPECT_TRUE(Layers::Contains(Layers::kEverything, layer)) << layer;
    EXPECT_EQ(Layers::Contains(1, layer), layer == 0) << layer;
    // The default ray cast mask has every bit but that of layer 2.
    EXPECT_EQ(Layers::Contains(Layers::kDefaultRaycastMask, layer), layer != Layers::kIgnoreRaycast) << layer;
  }
  // Even a mask with all bits set does not contain a layer beyond 31.
  EXPECT_FALSE(Layers::Contains(Layers::kEverything, 32));
}

}  // namespace
}  // namespace quandelle
