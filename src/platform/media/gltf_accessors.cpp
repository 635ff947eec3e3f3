/*
 * Copies glTF accessors out of a parsed model into plain float or index vectors, checking every
 * reference and range on the way. A read looks up the accessor, takes its element size from the
 * component type, has Locate turn the buffer view into a bounded pointer and stride, and charges
 * the output to a budget before allocating it. The budget is shared by all reads through one
 * object, so earlier reads reduce what later ones may take. Sparse values are laid over the dense
 * floats last. Bad data ends in an exception that begins with the source's name.
 */
#include "platform/media/gltf_accessors.h"

#include <algorithm>
#include <cstring>

#include "platform/media/model_package.h"

namespace quandelle {

// Only builds the exception; the caller has to throw it.
std::runtime_error PackageError(const std::string& source, const std::string& what) {
  return std::runtime_error(source + ": " + what);
}

GltfAccessors::GltfAccessors(const tinygltf::Model& model, const std::string& source, size_t fileSize)
    : m_(model), source_(source), fileSize_(fileSize), budget_(ModelPackage::DecodeBudget(fileSize)) {}

std::vector<float> GltfAccessors::Floats(int index, int components, const std::string& what) {
  const tinygltf::Accessor& a = Get(index, what);
  std::string where = what + ": accessor " + std::to_string(index);
  int have = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
  if (have != components)
    throw PackageError(
        source_, where + " has " + std::to_string(have) + " components, " + std::to_string(components) + " expected");
  size_t size = ComponentSize(a.componentType, where);
  size_t elementSize = size * static_cast<size_t>(components);
  // Locate comes before the allocation, so a count that its buffer view cannot hold is refused
  // first. An accessor without a view passes with any count, and then Charge alone bounds the
  // vector.
  View data = Locate(a.bufferView, a.byteOffset, a.count, elementSize, true, where);
  Charge(a.count, static_cast<size_t>(components) * sizeof(float), where);
  std::vector<float> out(a.count * static_cast<size_t>(components), 0.0f);
  // With no buffer view the base is null and the elements stay zero, which is the glTF starting
  // point for a purely sparse accessor.
  if (data.base)
    for (size_t i = 0; i < a.count; ++i)
      for (int c = 0; c < components; ++c)
        out[i * components + c] = Component(a.componentType, a.normalized, data.base + i * data.stride + c * size);
  if (a.sparse.isSparse) ApplySparse(a, components, size, where, out);
  return out;
}

std::vector<uint32_t> GltfAccessors::Indices(int index, size_t vertexCount, const std::string& what) {
  const tinygltf::Accessor& a = Get(index, what);
  std::string where = what + ": accessor " + std::to_string(index);
  if (a.type != TINYGLTF_TYPE_SCALAR) throw PackageError(source_, what + ": indices must be scalars");
  size_t size = IndexSize(a.componentType, what + ": indices");
  if (a.sparse.isSparse) throw PackageError(source_, where + ": sparse indices are not supported");
  View data = Locate(a.bufferView, a.byteOffset, a.count, size, true, where);
  // Floats may fall back to zeros here, but indices may not: a missing view is an error.
  if (!data.base) throw PackageError(source_, where + ": indices need a buffer view");
  Charge(a.count, sizeof(uint32_t), where);
  std::vector<uint32_t> out(a.count, 0);
  for (size_t i = 0; i < a.count; ++i) {
    uint32_t v = ReadIndex(data.base + i * data.stride, size);
    // Callers can use the result to index vertex arrays without another check. With 24 vertices,
    // 23 passes and 24 throws.
    if (v >= vertexCount)
      throw PackageError(
          source_, what + ": index " + std::to_string(v) + " beyond " + std::to_string(vertexCount) + " vertices");
    out[i] = v;
  }
  return out;
}

// Must run before the matching allocation. Dividing what is left avoids overflow in count *
// elementBytes: with 600 bytes left and 12 per element, 50 elements pass and 51 throw. A passing
// charge never lifts spent_ above budget_, so the subtraction cannot wrap.
void GltfAccessors::Charge(size_t count, size_t elementBytes, const std::string& where) {
  if (count > (budget_ - spent_) / elementBytes)
    throw PackageError(source_, where + ": " + std::to_string(count) + " elements of " + std::to_string(elementBytes) +
                                    " bytes, more than the reader allows for a package of " +
                                    std::to_string(fileSize_) + " bytes");
  spent_ += count * elementBytes;
}

const tinygltf::Accessor& GltfAccessors::Get(int index, const std::string& what) const {
  if (index < 0 || static_cast<size_t>(index) >= m_.accessors.size())
    throw PackageError(source_, what + ": no accessor " + std::to_string(index));
  return m_.accessors[static_cast<size_t>(index)];
}

// Also the gate for Component: a type not listed here throws before any value is read.
size_t GltfAccessors::ComponentSize(int componentType, const std::string& where) const {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return 4;
    default: throw PackageError(source_, where + ": unsupported component type " + std::to_string(componentType));
  }
}

size_t GltfAccessors::IndexSize(int componentType, const std::string& where) const {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return 4;
    default: throw PackageError(source_, where + " must be unsigned integers");
  }
}

// memcpy is used because the address may not be aligned for the wider type. Sizes other than 1 and
// 2 are read as four bytes, so the size should come from IndexSize.
uint32_t GltfAccessors::ReadIndex(const unsigned char* p, size_t size) {
  if (size == 1) return *p;
  if (size == 2) {
    uint16_t s;
    std::memcpy(&s, p, 2);
    return s;
  }
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Normalized integers are divided by their type's largest value, giving 0..1 for unsigned and
// -1..1 for signed types; others are converted as they are.
float GltfAccessors::Component(int componentType, bool normalized, const unsigned char* p) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized ? *p / 255.0f : *p;
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      auto v = static_cast<int8_t>(*p);
      // The signed range has one more negative value: -128 / 127 is about -1.008, so it is clamped
      // to -1.
      return normalized ? std::max(v / 127.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return normalized ? v / 65535.0f : v;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return normalized ? std::max(v / 32767.0f, -1.0f) : v;
    }
    // Unsigned int is the one type left after ComponentSize; its normalized flag has no effect.
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return static_cast<float>(v);
    }
  }
}

// Checks run from the outside in: view index, buffer index, view within buffer, then elements
// within view. Each subtraction follows a test that keeps it from wrapping below zero.
GltfAccessors::View GltfAccessors::Locate(int bufferView, size_t byteOffset, size_t count, size_t elementSize,
                                          bool strided, const std::string& where) const {
  if (bufferView < 0) return {};
  if (static_cast<size_t>(bufferView) >= m_.bufferViews.size())
    throw PackageError(source_, where + " names no buffer view");
  const tinygltf::BufferView& v = m_.bufferViews[static_cast<size_t>(bufferView)];
  if (v.buffer < 0 || static_cast<size_t>(v.buffer) >= m_.buffers.size())
    throw PackageError(source_, where + ": its buffer view names no buffer");
  const auto& data = m_.buffers[static_cast<size_t>(v.buffer)].data;
  if (v.byteOffset > data.size() || v.byteLength > data.size() - v.byteOffset)
    throw PackageError(source_, where + ": its buffer view lies outside the buffer");
  // A byteStride of 0 means tightly packed. Sparse data passes strided as false and ignores any
  // stride of the view.
  size_t stride = strided && v.byteStride ? v.byteStride : elementSize;
  if (stride < elementSize) throw PackageError(source_, where + ": stride smaller than an element");
  // Returning early keeps count - 1 below from wrapping around.
  if (count == 0) return {data.data(), stride};
  // count <= byteLength keeps the products below from overflowing.
  if (byteOffset > v.byteLength || count > v.byteLength ||
      (count - 1) * stride + elementSize > v.byteLength - byteOffset)
    throw PackageError(source_, where + " reads past its buffer view");
  return {data.data() + v.byteOffset + byteOffset, stride};
}

void GltfAccessors::ApplySparse(const tinygltf::Accessor& a, int components, size_t size, const std::string& where,
                                std::vector<float>& out) const {
  const auto& s = a.sparse;
  // The sign is tested before the cast, which would turn a negative count into a huge one.
  if (s.count < 1 || static_cast<size_t>(s.count) > a.count)
    throw PackageError(source_, where + ": " + std::to_string(s.count) + " sparse values for " +
                                    std::to_string(a.count) + " elements");
  auto n = static_cast<size_t>(s.count);
  size_t indexSize = IndexSize(s.indices.componentType, where + ": sparse indices");
  size_t valueSize = size * static_cast<size_t>(components);
  // Locate answers a negative view with a null base, which the loop below would read through, so
  // it is refused here.
  if (s.indices.bufferView < 0 || s.values.bufferView < 0 || s.indices.byteOffset < 0 || s.values.byteOffset < 0)
    throw PackageError(source_, where + ": sparse indices and values need buffer views");
  View indices = Locate(s.indices.bufferView, static_cast<size_t>(s.indices.byteOffset), n, indexSize, false,
                        where + " sparse indices");
  View values = Locate(s.values.bufferView, static_cast<size_t>(s.values.byteOffset), n, valueSize, false,
                       where + " sparse values");
  uint32_t previous = 0;
  for (size_t k = 0; k < n; ++k) {
    uint32_t i = ReadIndex(indices.base + k * indexSize, indexSize);
    // Indices must rise strictly, so no element is replaced twice: 2, 5, 5 throws at the third.
    // The k > 0 test lets the first index be 0.
    if (i >= a.count || (k > 0 && i <= previous))
      throw PackageError(
          source_, where + ": sparse index " + std::to_string(i) + " is out of order or beyond the accessor's count");
    previous = i;
    for (int c = 0; c < components; ++c)
      out[i * components + c] = Component(a.componentType, a.normalized, values.base + k * valueSize + c * size);
  }
}

}  // namespace quandelle
